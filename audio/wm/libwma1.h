#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ground/Stream.h"
#include "platform/media/MediaDecoder.h"

namespace marvok {

// The reader bridge: opens the media module's decoder over a pipeline stream with a channel
// request, reports the chosen format, play time and texts, and hands out decoded data piece by
// piece. One record per open input; not for two threads at once.
struct wma_sync_reader {
  std::unique_ptr<media::IMediaDecoder> reader;   // present while the record is open
  std::uint8_t* sample = nullptr;   // the decoded block being handed out, the decoder's
  std::uint32_t sample_length = 0;
  std::uint32_t sample_offset = 0;  // bytes of it already handed out
  std::uint32_t output_number = 0;  // the chosen stream
  bool has_audio = false;
  bool is_protected = false;
  std::int32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::int32_t bits_per_sample = 0;
  std::uint64_t duration = 0;   // 100-ns units; 0 when the file does not say
  std::string codec_name;       // the chosen stream's codec ("mp3", "flac"); empty without audio
  int coded_bits = 0;           // the bits per sample it codes; 0 for a lossy codec
  std::string failure;          // why the last open left no reader, when that is known
};

// `channelsRequest`: -1 the widest format, 0 the source's own layout and rate, 6 or 8 that
// many channels. A source the decoder does not open from where it stands is tried once more
// from its byte 30.
void sync_reader_open(wma_sync_reader& r, TStream* source, bool highPrecision, std::int8_t channelsRequest);
void sync_reader_format(wma_sync_reader& r, std::uint16_t& channels, std::uint16_t& bitsPerSample,
                        std::uint32_t& sampleRate);
std::int64_t sync_reader_duration_cs(wma_sync_reader& r);
// The text of a header attribute ("Author", "Title", "WM/AlbumTitle", "WM/Genre", "WM/Track",
// "WM/Year", "Copyright"); empty when the file has none, for any other name and without audio.
std::u16string sync_reader_text(wma_sync_reader& r, std::u16string_view name);
// A pointer into the held decoded block and at most `bytes` of it; null and 0 at the end of
// the data. A decoder that fails instead (a read of the source failed, the decoder could not
// go on) raises EAuException with the reason: a failure is never the end of the data.
void sync_reader_read(wma_sync_reader& r, std::uint8_t*& data, std::uint32_t& bytes);
// Positions at a time in hundredths of a second; false when the decoder could not.
bool sync_reader_seek(wma_sync_reader& r, std::uint32_t positionCs);
// The same at a frame of the chosen format.
bool sync_reader_seek_frames(wma_sync_reader& r, std::int64_t frame);
void sync_reader_close(wma_sync_reader& r);

inline std::u16string sync_reader_author(wma_sync_reader& r) { return sync_reader_text(r, u"Author"); }
inline std::u16string sync_reader_title(wma_sync_reader& r) { return sync_reader_text(r, u"Title"); }
inline std::u16string sync_reader_album(wma_sync_reader& r) { return sync_reader_text(r, u"WM/AlbumTitle"); }
inline std::u16string sync_reader_genre(wma_sync_reader& r) { return sync_reader_text(r, u"WM/Genre"); }
inline std::u16string sync_reader_track(wma_sync_reader& r) { return sync_reader_text(r, u"WM/Track"); }
inline std::u16string sync_reader_year(wma_sync_reader& r) { return sync_reader_text(r, u"WM/Year"); }
inline std::u16string sync_reader_copyright(wma_sync_reader& r) { return sync_reader_text(r, u"Copyright"); }

// Where sync_reader_open gets its decoders: by default the media module's factory, with the
// module loaded on first need. Tests put a factory of their own; null puts the module's back.
using TMediaDecoderFactory = std::unique_ptr<media::IMediaDecoder> (*)();
void SetMediaDecoderFactory(TMediaDecoderFactory factory);

}  // namespace marvok
