/*
 * Tells an MPEG audio stream from other kinds of file by the first bytes alone. Fixed signatures
 * are tried first; only when none matches are leading zeros skipped and a frame header parsed,
 * whose computed length says where a second header or a closing tag has to be. An empty string
 * from the signature check means that nothing matched, while from the public function it means
 * MPEG audio. No state is kept between calls.
 */
#include "audio/tags/TaggedContent.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace marvok {
namespace {

struct TMpegHeader {
  int Version = 0;   // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int Layer = 0;     // 1 to 3
  int SampleRate = 0;
  std::size_t Length = 0;   // 0 for a free-format frame
};

// kbit/s by bit-rate index 1 to 14: MPEG-1 layers I, II, III; MPEG-2/2.5 layer I; layers II and III.
constexpr int Bitrates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
constexpr int SampleRates[3] = {44100, 48000, 32000};

// Empty when four bytes are not left at `at` or they are no valid header. FF FB 90 00, for
// example, is MPEG-1 Layer III, 128 kbit/s, 44100 Hz, so Length is 144 * 128000 / 44100 = 417.
std::optional<TMpegHeader> MpegHeaderAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  // The first test keeps the unsigned subtraction from wrapping.
  if (at > bytes.size() || bytes.size() - at < 4) return {};
  const std::uint8_t* b = bytes.data() + at;
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return {};
  TMpegHeader h;
  h.Version = (b[1] >> 3) & 3;
  h.Layer = 4 - ((b[1] >> 1) & 3);
  const int bitrateIndex = b[2] >> 4, rateIndex = (b[2] >> 2) & 3;
  // Reserved values: version 1, layer 0, bit rate 15, sample rate 3, emphasis 2.
  if (h.Version == 1 || h.Layer == 4 || bitrateIndex == 15 || rateIndex == 3 || (b[3] & 3) == 2) return {};
  // The table holds the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them: 44100, 22050,
  // 11025.
  h.SampleRate = SampleRates[rateIndex] >> (h.Version == 3 ? 0 : h.Version == 2 ? 1 : 2);
  // Free format states no bit rate, so no length follows; returning here also keeps index -1 out
  // of the table.
  if (bitrateIndex == 0) return h;
  const int table = h.Version == 3 ? h.Layer - 1 : h.Layer == 1 ? 3 : 4;
  const long bitrate = Bitrates[table][bitrateIndex - 1] * 1000L;
  const int padding = (b[2] >> 1) & 1;
  if (h.Layer == 1)
    h.Length = std::size_t((12 * bitrate / h.SampleRate + padding) * 4);
  else
    h.Length = std::size_t((h.Layer == 3 && h.Version != 3 ? 72 : 144) * bitrate / h.SampleRate + padding);
  return h;
}

bool At(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin() + std::ptrdiff_t(at),
                    [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

// What follows a frame of a stream: another frame of the same kind or a tag at its end.
bool Continues(std::span<const std::uint8_t> bytes, std::size_t next, const TMpegHeader& first) {
  if (next + 4 > bytes.size()) return true;   // beyond what was read: the first frame decides
  const std::optional<TMpegHeader> h = MpegHeaderAt(bytes, next);
  // Bit rate and padding may differ from frame to frame, so they are not compared.
  if (h) return h->Version == first.Version && h->Layer == first.Layer && h->SampleRate == first.SampleRate;
  return At(bytes, next, "TAG") || At(bytes, next, "APETAGEX") || At(bytes, next, "LYRICS");
}

std::string OggKind(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 27) return "an Ogg file";
  // The page header is 27 bytes, its last one the number of segment sizes that follow; with one
  // segment the packet starts at 28.
  const std::size_t packet = 27 + std::size_t(bytes[26]);
  if (At(bytes, packet, "\x01vorbis")) return "an Ogg Vorbis file";
  if (At(bytes, packet, "OpusHead")) return "an Ogg Opus file";
  // The literal is split because F would otherwise be read as another digit of the hex escape.
  if (At(bytes, packet, "\x7F" "FLAC")) return "an Ogg FLAC file";
  if (At(bytes, packet, "Speex   ")) return "an Ogg Speex file";
  return "an Ogg file";
}

// The kinds whose signature is at a fixed place.
std::string SignedKind(std::span<const std::uint8_t> b) {
  if (At(b, 0, "RIFF") && At(b, 8, "WAVE")) return "a WAV file";
  if (At(b, 0, "RF64") || At(b, 0, "BW64")) return "an RF64 WAV file";
  if (At(b, 0, "RIFX")) return "a big-endian RIFF (RIFX) file";
  if (At(b, 0, "riff") && At(b, 16, "wave")) return "a Wave64 file";
  // Must stay after the WAVE test, which it would otherwise hide.
  if (At(b, 0, "RIFF")) return "a RIFF file";
  if (At(b, 0, "FORM") && (At(b, 8, "AIFF") || At(b, 8, "AIFC"))) return "an AIFF file";
  if (At(b, 0, "fLaC")) return "a FLAC file";
  if (At(b, 0, "OggS")) return OggKind(b);
  if (At(b, 4, "ftyp")) return "an MP4/M4A file";
  if (At(b, 0, "\x1A\x45\xDF\xA3")) return "a Matroska/WebM file";
  if (At(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return "an ASF/WMA file";
  if (At(b, 0, "MAC ")) return "a Monkey's Audio file";
  if (At(b, 0, "wvpk")) return "a WavPack file";
  if (At(b, 0, "MPCK") || At(b, 0, "MP+")) return "a Musepack file";
  if (At(b, 0, "TTA1")) return "a TTA file";
  if (At(b, 0, "caff")) return "a CAF file";
  if (At(b, 0, ".snd")) return "an AU file";
  if (At(b, 0, "DSD ") || At(b, 0, "FRM8")) return "a DSD file";
  if (At(b, 0, "#!AMR")) return "an AMR file";
  if (At(b, 0, "MThd")) return "a MIDI file";
  if (At(b, 0, "ADIF")) return "an AAC (ADIF) file";
  if (At(b, 0, "\x0B\x77")) return "an AC-3 file";
  // The mask leaves the version and protection bits free but wants layer bits of 0, which MPEG
  // audio frames never have.
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return "an AAC (ADTS) file";
  return {};
}

}  // namespace

std::string ForeignContentKind(std::span<const std::uint8_t> start) {
  // Checked before zeros are skipped, since an MP4 file usually begins with zero bytes of its box
  // size.
  if (const std::string kind = SignedKind(start); !kind.empty()) return kind;
  // Some writers leave zeros between the tag and the first frame.
  const auto first = std::find_if(start.begin(), start.end(), [](std::uint8_t b) { return b != 0; });
  if (first == start.end()) return start.empty() ? "a file without sound" : "not an MPEG audio file";
  const std::size_t at = std::size_t(first - start.begin());
  const std::optional<TMpegHeader> header = MpegHeaderAt(start, at);
  // A free-format frame is accepted on its header alone, having no length to find a successor by.
  if (header && (header->Length == 0 || Continues(start, at + header->Length, *header))) return {};
  return "not an MPEG audio file";
}

}  // namespace marvok
