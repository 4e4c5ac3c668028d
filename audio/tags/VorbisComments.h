/*
 * Gives the Vorbis-comment field names as compile-time constants, inline so that every including
 * source shares one definition. The spellings are lower case, whereas the format treats field
 * names as case-insensitive, so an exact comparison needs the file's name folded first.
 */
#pragma once
#include <string_view>

namespace marvok {

// Names of Vorbis-comment fields.
inline constexpr std::string_view VorbisAlbum = "album";
inline constexpr std::string_view VorbisArtist = "artist";
inline constexpr std::string_view VorbisDate = "date";
inline constexpr std::string_view VorbisGenre = "genre";
inline constexpr std::string_view VorbisTitle = "title";
inline constexpr std::string_view VorbisTrackNumber = "tracknumber";
inline constexpr std::string_view VorbisDiscNumber = "discnumber";
inline constexpr std::string_view VorbisReplayGainReferenceLoudness = "replaygain_reference_loudness";
// Gains are decibel adjustments, while peaks are linear amplitudes.
inline constexpr std::string_view VorbisReplayGainTrackGain = "replaygain_track_gain";
inline constexpr std::string_view VorbisReplayGainTrackPeak = "replaygain_track_peak";
inline constexpr std::string_view VorbisReplayGainAlbumGain = "replaygain_album_gain";
inline constexpr std::string_view VorbisReplayGainAlbumPeak = "replaygain_album_peak";

}  // namespace marvok
