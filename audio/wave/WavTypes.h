#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace marvok {

// The data formats a WAV file can hold, as the reader classifies them.
enum class TWavType : std::uint8_t {
  wtUnsupported,
  wtPCM,
  wtDVIADPCM,
  wtMSADPCM,
  wtACM,
  wtIEEEFloat,
  wtExtPCM,
  wtExtIEEEFloat,
  wtALaw,    // G.711 A-law, plain or extensible; delivered as 16-bit PCM
  wtMuLaw,   // G.711 µ-law, likewise
};

// Format tags of the fmt chunk.
inline constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr std::uint16_t WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr std::uint16_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr std::uint16_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr std::uint16_t WAVE_FORMAT_DVI_ADPCM = 0x0011;
inline constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Sub-format identifiers of extensible headers, 16 bytes as stored in the file
// (a 32-bit, two 16-bit and eight 8-bit fields, each little-endian).
using TWavGuid = std::array<std::uint8_t, 16>;
inline constexpr TWavGuid KSDATAFORMAT_SUBTYPE_PCM = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr TWavGuid KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr TWavGuid KSDATAFORMAT_SUBTYPE_ALAW = {
    0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr TWavGuid KSDATAFORMAT_SUBTYPE_MULAW = {
    0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// What each type is called: `Shown` in the file information (the window's words), `Kind` in
// messages ("IMA ADPCM data are not supported").
struct TWavTypeNames {
  std::string_view Shown;
  std::string_view Kind;
};

constexpr TWavTypeNames NamesOf(TWavType type) {
  switch (type) {
    case TWavType::wtPCM: return {"Windows PCM", "PCM"};
    case TWavType::wtDVIADPCM: return {"DVI IMA ADPCM", "IMA ADPCM"};
    case TWavType::wtMSADPCM: return {"Microsoft ADPCM", "Microsoft ADPCM"};
    case TWavType::wtACM: return {"ACM", "MPEG Layer III"};
    case TWavType::wtIEEEFloat: return {"IEEE Float", "IEEE float"};
    case TWavType::wtExtPCM: return {"WaveFormatExt (PCM)", "extensible PCM"};
    case TWavType::wtExtIEEEFloat: return {"WaveFormatExt (IEEE Float)", "extensible IEEE float"};
    case TWavType::wtALaw: return {"G.711 A-law", "A-law"};
    case TWavType::wtMuLaw: return {"G.711 µ-law", "µ-law"};
    case TWavType::wtUnsupported: break;
  }
  return {"Unsupported", "unknown"};
}

constexpr std::string_view WavTypeName(TWavType type) { return NamesOf(type).Shown; }
constexpr std::string_view WavKindName(TWavType type) { return NamesOf(type).Kind; }

// What the format tags of data the reader does not decode are called, in the message that
// refuses such a file ("a GSM 6.10 WAV file: ..."); empty for a tag without a known name.
constexpr std::string_view FormatTagName(std::uint16_t tag) {
  switch (tag) {
    case 0x0010: return "OKI ADPCM";
    case 0x0017: return "Dialogic OKI ADPCM";
    case 0x0020: return "Yamaha ADPCM";
    case 0x0022: return "TrueSpeech";
    case 0x0031: return "GSM 6.10";
    case 0x0040: return "G.721 ADPCM";
    case 0x0050: return "MPEG Layer I/II";
    case 0x0064: return "G.726 ADPCM";
    case 0x0092: case 0x2000: return "AC-3";
    case 0x00FF: case 0x1610: return "AAC";
    case 0x0160: case 0x0161: case 0x0162: case 0x0163: return "Windows Media Audio";
    case 0x2001: return "DTS";
    case 0x6750: case 0x6751: case 0x6752: case 0x674F: case 0x676F: case 0x6770: case 0x6771: return "Vorbis";
    case 0xF1AC: return "FLAC";
    default: return {};
  }
}

// RIFF identifiers compare without regard to letter case: at each position the difference,
// modulo 256, is 0 or 32 either way (so a space in `expected` also matches a NUL byte).
constexpr bool SameChunkId(const std::uint8_t* fromFile, std::string_view expected) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t d = std::uint8_t(fromFile[i] - std::uint8_t(expected[std::size_t(i)]));
    if (d != 0 && d != 32 && d != 224) return false;
  }
  return true;
}

// Whether the first 12 bytes of a file are a RIFF header of WAVE form.
constexpr bool StartsAsRiffWave(const std::uint8_t* head12) {
  return SameChunkId(head12, "RIFF") && SameChunkId(head12 + 8, "WAVE");
}
// Whether they are the big-endian form's header (RIFX, as sox -B writes it).
constexpr bool StartsAsRifxWave(const std::uint8_t* head12) {
  return SameChunkId(head12, "RIFX") && SameChunkId(head12 + 8, "WAVE");
}

}  // namespace marvok
