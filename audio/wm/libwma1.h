#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/wm/TAudioStream.h"
#include "ground/Stream.h"
#include "platform/media/MediaDecoder.h"

namespace marvok {

// The reader bridge: drives the media runtime's synchronous reader over a pipeline stream,
// chooses an audio output and its PCM format, and hands out decoded data piece by piece.
// One record per open input; not for two threads at once.
struct wma_sync_reader {
  TAudioStream* adapter = nullptr;   // kept alive by adapter_stream (and the runtime's references)
  media::TComPtr<media::IWMSyncReader> reader;   // present while the record is open
  media::TComPtr<media::INSSBuffer> sample;
  media::TComPtr<media::IWMHeaderInfo> header_info;
  std::uint32_t sample_offset = 0;
  media::TComPtr<media::IStream> adapter_stream;
  std::uint16_t stream_number = 0;
  std::uint32_t output_number = 0;
  bool has_audio = false;
  bool is_protected = false;
  std::int32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::int32_t bits_per_sample = 0;
  std::uint64_t duration = 0;   // 100-ns units; 0 when the attribute could not be read
  std::string read_failure;     // why the last open failed, when a read of the source did
};

// `channelsRequest`: -1 the widest format, 0 the source's own layout and rate, 6 or 8 that
// many channels.
void sync_reader_open(wma_sync_reader& r, TStream* source, bool highPrecision, std::int8_t channelsRequest);
void sync_reader_format(wma_sync_reader& r, std::uint16_t& channels, std::uint16_t& bitsPerSample,
                        std::uint32_t& sampleRate);
std::int64_t sync_reader_duration_cs(wma_sync_reader& r);
std::u16string sync_reader_text(wma_sync_reader& r, std::u16string_view name);
// A pointer into the held decoded buffer and at most `bytes` of it; null and 0 at the end of
// the data. A reader that fails instead (a read of the source failed, the decoder could not go
// on) raises EAuException with the reason: a failure is never the end of the data.
void sync_reader_read(wma_sync_reader& r, std::uint8_t*& data, std::uint32_t& bytes);
media::HRESULT sync_reader_seek(wma_sync_reader& r, std::uint32_t positionCs);
// The same to a time in 100-ns units.
media::HRESULT sync_reader_seek_time(wma_sync_reader& r, std::uint64_t position100ns);
void sync_reader_close(wma_sync_reader& r);

inline std::u16string sync_reader_author(wma_sync_reader& r) { return sync_reader_text(r, u"Author"); }
inline std::u16string sync_reader_title(wma_sync_reader& r) { return sync_reader_text(r, u"Title"); }
inline std::u16string sync_reader_album(wma_sync_reader& r) { return sync_reader_text(r, u"WM/AlbumTitle"); }
inline std::u16string sync_reader_genre(wma_sync_reader& r) { return sync_reader_text(r, u"WM/Genre"); }
inline std::u16string sync_reader_track(wma_sync_reader& r) { return sync_reader_text(r, u"WM/Track"); }
inline std::u16string sync_reader_year(wma_sync_reader& r) { return sync_reader_text(r, u"WM/Year"); }
inline std::u16string sync_reader_copyright(wma_sync_reader& r) { return sync_reader_text(r, u"Copyright"); }

}  // namespace marvok
