#include "tools/convert/InfoCommand.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>

#include "audio/core/TAuFileIn.h"
#include "audio/formats/InputFiles.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/WaveInfo.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/Messages.h"
#include "platform/base/OptionParser.h"
#include "tools/convert/OutputText.h"
#include "tools/convert/StandardInput.h"

namespace marvok::convert {
namespace {

struct TFileFacts {
  int Channels = 0;
  int Rate = 0;
  int Bits = 0;         // as delivered to the pipeline
  int CodedBits = 0;    // as the file codes them; 0 for a lossy codec or unknown
  std::string Codec;    // a stable name ("pcm_s16le", "ima_adpcm", "mp3", "flac"); empty if unknown
  std::string Format;   // the window's words
  std::int64_t Frames = 0;
  bool FramesExact = true;   // false where the length is the container's estimate
  std::vector<std::pair<std::string, std::string>> Tags;   // name, UTF-8 value; only those set

  // A rate of 0 gives a length of 0 instead of a division by zero.
  double Seconds() const { return Rate > 0 ? double(Frames) / Rate : 0; }
};

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // A high surrogate counts only with a low one right after it; ++i then consumes both. D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;   // a lone surrogate
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// What the decoder's input holds, by its first bytes: MP3 (an ID3v2 tag or a Layer III
// frame header) or some other compressed kind.
std::string CompressedFormatName(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Zeroed, so that a file that cannot be read or is shorter than four bytes matches neither test
  // and is named "compressed".
  unsigned char head[4] = {};
  f.read(reinterpret_cast<char*>(head), sizeof head);
  const bool id3 = head[0] == 'I' && head[1] == 'D' && head[2] == '3';
  // Eleven set sync bits, then the two layer bits, where 1 stands for Layer III: for FF FB, (0xFB
  // >> 1) & 3 is 1.
  const bool layer3 = head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && ((head[1] >> 1) & 3) == 1;
  return id3 || layer3 ? "MPEG Layer III" : "compressed";
}

// The codec of WAV data, named as FFmpeg names it (ADPCM kinds in the shorter usual form).
std::string WaveCodec(TWavType type, int codedBits, bool bigEndian) {
  const char* order = bigEndian ? "be" : "le";
  switch (type) {
    case TWavType::wtPCM:
    case TWavType::wtExtPCM:
      if (codedBits <= 8) return "pcm_u8";
      return "pcm_s" + std::to_string(codedBits <= 16 ? 16 : codedBits <= 24 ? 24 : 32) + order;
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat: return std::string(codedBits == 64 ? "pcm_f64" : "pcm_f32") + order;
    case TWavType::wtALaw: return "pcm_alaw";
    case TWavType::wtMuLaw: return "pcm_mulaw";
    case TWavType::wtDVIADPCM: return "ima_adpcm";
    case TWavType::wtMSADPCM: return "ms_adpcm";
    case TWavType::wtACM: return "mp3";
    default: return {};
  }
}

TFileFacts WaveFacts(TWaveIn& in) {
  TFileFacts facts;
  facts.Channels = in.GetChannels();
  facts.Rate = in.GetSampleRate();
  facts.Bits = in.GetBitsPerSample();
  facts.Format = WavFormatText(in);
  facts.CodedBits = in.CodedBitsPerSample();
  facts.Codec = WaveCodec(in.WavType(), facts.CodedBits, in.BigEndian());
  facts.FramesExact = in.LengthIsExact();
  const std::int64_t frameBytes = std::int64_t(facts.Channels) * (facts.Bits / 8);
  facts.Frames = frameBytes > 0 ? in.TotalBytes / frameBytes : 0;
  return facts;
}

TFileFacts CompressedFacts(TMP3In& in, const std::string& path) {
  TFileFacts facts;
  facts.Channels = in.GetChannels();
  facts.Rate = in.GetSampleRate();
  facts.Bits = in.GetBitsPerSample();
  facts.Format = CompressedFormatName(path);
  facts.Codec = in.CodecName();
  facts.CodedBits = in.CodedBitsPerSample();
  facts.FramesExact = false;
  // The play time of the file, exactly: in 128 bits, since a damaged header may claim any.
  const auto frames = static_cast<unsigned __int128>(in.PlayTimeCs()) * std::uint32_t(std::max(facts.Rate, 0)) / 100;
  facts.Frames = std::int64_t(std::min<unsigned __int128>(frames, INT64_MAX));
  TId3v2Tags& tags = in.Id3v2Tags();
  const std::pair<const char*, std::string> all[] = {
      {"title", Utf8(tags.Title())},   {"artist", Utf8(tags.Artist())}, {"album", Utf8(tags.Album())},
      {"genre", Utf8(tags.Genre())},   {"track", tags.Track()},         {"year", tags.Year()},
      {"comment", Utf8(tags.Comment())},
  };
  for (const auto& [name, value] : all)
    if (!value.empty()) facts.Tags.emplace_back(name, value);
  return facts;
}

std::string Duration(double seconds) {
  // Rounded to whole milliseconds before the split, so that a carry reaches the minutes: 59.9996 s
  // becomes 60000 ms and prints as 1:00.000, not as 0:60.000.
  const auto ms = std::int64_t(seconds * 1000 + 0.5);
  char text[48];
  if (ms >= 3600000)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", (long long)(ms / 60000), (long long)(ms / 1000 % 60),
                  (long long)(ms % 1000));
  return text;
}

// The five lines of the window's file information, and the duration.
void PrintText(const TFileFacts& f, const std::string& path) {
  // The name as given, so that d1/a.wav and d2/a.wav are told apart (the window, which lists
  // one folder, shows the base name).
  std::cout << FileInformationText(PrintableName(path), f.Channels, f.Rate, f.Bits, f.Format)
            << "\n"
            << "Duração: \t" << Duration(f.Seconds()) << "\n";
}

// The name, and where it is not UTF-8 (which JSON text must be) its bytes escaped as well.
std::string JsonFile(const std::string& path) {
  std::string text = "\"file\": " + JsonString(path);
  if (!IsUtf8(path)) text += ", \"file_bytes\": " + JsonString(EscapedBytes(path));
  return text;
}

void PrintJson(const TFileFacts& f, const std::string& path) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", f.Seconds());
  std::cout << "{" << JsonFile(path) << ", \"channels\": " << f.Channels << ", \"rate\": " << f.Rate
            << ", \"bits\": " << f.Bits << ", \"coded_bits\": " << (f.CodedBits > 0 ? std::to_string(f.CodedBits) : "null")
            << ", \"codec\": " << (f.Codec.empty() ? "null" : JsonString(f.Codec))
            << ", \"format\": " << JsonString(f.Format) << ", \"frames\": " << f.Frames
            << ", \"frames_exact\": " << (f.FramesExact ? "true" : "false") << ", \"duration\": " << seconds;
  if (!f.Tags.empty()) {
    std::cout << ", \"tags\": {";
    for (std::size_t i = 0; i < f.Tags.size(); ++i)
      std::cout << (i ? ", " : "") << JsonString(f.Tags[i].first) << ": " << JsonString(f.Tags[i].second);
    std::cout << "}";
  }
  std::cout << "}\n";
}

enum TOptionId { oJson };
constexpr TOptionRule InfoRules[] = {{"json", 0, false, oJson}};

}  // namespace

// Translators: the info command's line in the overview's usage, after "marvok-convert ".
std::string InfoSynopsis() { return _("info [--json] FILE..."); }

std::string InfoSummary() {
  return _("  info FILE...         channels, sample rate, bits, data format and duration of each\n"
           "                       file convert reads; '-' reads standard input\n");
}

std::string InfoHelp() {
  return std::string(_("Usage: marvok-convert info [--json] FILE...\n"
                       "Prints the channels, sample rate, bits, data format and duration of each FILE that\n"
                       "convert reads: the window's text, with the name as given and its control characters\n"
                       "escaped. '-' reads standard input.\n")) +
         "\n" +
         _("      --json           one JSON object per file and line instead: file, channels, rate,\n"
           "                       bits (as delivered), coded_bits (as coded; null for lossy codecs),\n"
           "                       codec (pcm_s16le, ima_adpcm, mp3, flac, ...), format (the window's\n"
           "                       words), frames, frames_exact (false where the container estimates\n"
           "                       them), duration in seconds, tags where the file has any; file_bytes\n"
           "                       (the name's bytes escaped) where the name is not UTF-8; a file that\n"
           "                       cannot be read gets {\"file\", \"error\"}; in English whatever the\n"
           "                       locale, messages included\n"
           "  -h, --help           print this text\n") +
         "\n" + _("Exit status: 0 done, 1 a file could not be read, 2 usage error.\n");
}

TCommandRun ParseInfo(const std::vector<std::string>& args) {
  const TParsedLine line = ParseCommandOptions(args, InfoRules, false);
  if (AskedForHelp(line)) return {};
  bool json = false;
  for (const TParsedOption& option : line.Options)
    if (option.Id == oJson) json = true;
  if (line.Operands.empty()) throw EUsageError(_("info needs at least one FILE"));
  return [files = line.Operands, json] {
    // A script reads what --json prints, and the messages beside it, in one language.
    if (json) UseEnglishMessages();
    return RunInfo(files, json);
  };
}

int RunInfo(const std::vector<std::string>& files, bool json) {
  int status = 0;
  bool first = true;
  for (const std::string& path : files) {
    std::string failure;
    std::unique_ptr<TTemporaryFile> spool;
    const std::unique_ptr<TAuFileIn> in = OpenCommandInput(path, spool, failure);
    if (!in) {
      if (json) std::cout << "{" << JsonFile(path) << ", \"error\": " << JsonString(failure) << "}\n";
      std::cout.flush();
      std::cerr << "marvok-convert: " << PrintableName(path) << ": " << failure << "\n";
      status = 1;
      continue;
    }
    auto* wave = dynamic_cast<TWaveIn*>(in.get());
    const TFileFacts facts = wave ? WaveFacts(*wave) : CompressedFacts(static_cast<TMP3In&>(*in), in->FileName());
    if (json) {
      PrintJson(facts, path);
    } else {
      if (!first) std::cout << "\n";
      PrintText(facts, path);
    }
    first = false;
    // The facts above are those of the sound that is there; the warning goes beside them.
    if (const std::string cut = wave ? ShorterThanHeaderText(*wave) : std::string(); !cut.empty()) {
      std::cout.flush();
      std::cerr << "marvok-convert: " << PrintableName(path) << ": " << cut << "\n";
    }
  }
  return status;
}

}  // namespace marvok::convert
