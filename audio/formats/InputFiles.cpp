#include "audio/formats/InputFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "audio/wave/TWaveIn.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/MediaModule.h"
#include "platform/base/RegularFiles.h"

namespace marvok {
namespace {

constexpr const char* NotUsableWav = "not a usable WAV file";

using THead = std::array<std::uint8_t, 12>;

THead HeadOf(const std::string& path) {
  THead head{};
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  return head;
}

// The signatures of the files the media decoder is meant for: an ID3v2 tag or an MPEG audio
// frame, FLAC, Ogg, Matroska/WebM, MP4/M4A, ASF/WMA, and the wave containers the WAV reader
// leaves to it: RF64, Wave64 and AIFF. (Big-endian RIFX is the WAV reader's: the decoder
// reads its samples in the wrong byte order.)
bool StartsAsCompressedSound(const THead& h) {
  const auto is = [&](std::size_t at, std::string_view magic) {
    return std::equal(magic.begin(), magic.end(), h.begin() + std::ptrdiff_t(at),
                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
  };
  return is(0, "ID3") || (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0) || is(0, "fLaC") ||
         is(0, "OggS") || is(0, "\x1A\x45\xDF\xA3") || is(4, "ftyp") ||
         is(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11") || (is(0, "RF64") && is(8, "WAVE")) ||
         is(0, "riff\x2E\x91\xCF\x11") || (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")));
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

bool StartsAsWave(const THead& h) { return StartsAsRiffWave(h.data()) || StartsAsRifxWave(h.data()); }

}  // namespace

bool StartsAsWave(const std::string& path) { return StartsAsWave(HeadOf(path)); }

bool StartsAsSound(const std::string& path) {
  const THead head = HeadOf(path);
  return StartsAsWave(head) || StartsAsCompressedSound(head);
}

std::string OpenWaveFile(TWaveIn& in, const std::string& path) {
  in.SetFileName(path);
  std::string reason;
  try {
    in.GetChannels();   // opens the file; a missing or unreadable one raises
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (in.Valid()) return {};
  // The reader's reason names the file's format ("a GSM 6.10 WAV file: ...").
  if (reason.empty()) reason = in.FailureReason();
  return reason.empty() ? NotUsableWav : reason;
}

TInputKind InputKindOf(const std::string& path) {
  const THead head = HeadOf(path);
  TWaveIn wave;
  std::error_code ec;
  const bool readsAsWave = std::filesystem::is_regular_file(path, ec) && OpenWaveFile(wave, path).empty();
  const std::string ext = LowerExtension(path);
  // The media decoder reads WAV data too: an ".mp3" stays with it whatever it holds.
  if (ext == ".mp3") return TInputKind::Compressed;
  if (ext == ".wav")
    return !readsAsWave && StartsAsCompressedSound(head) ? TInputKind::Compressed : TInputKind::Wave;
  return readsAsWave || StartsAsWave(head) ? TInputKind::Wave : TInputKind::Compressed;
}

std::unique_ptr<TAuFileIn> OpenInputFile(const std::string& path, std::string& failure) {
  failure = NotRegularFileReason(path);   // before any open: a FIFO's would wait for a writer
  if (!failure.empty()) return nullptr;
  auto wave = std::make_unique<TWaveIn>();
  failure = OpenWaveFile(*wave, path);
  if (failure.empty()) return wave;
  if (StartsAsWave(path) || failure != NotUsableWav) return nullptr;
  auto compressed = std::make_unique<TMP3In>();
  compressed->SetFileName(path);
  try {
    if (compressed->Valid()) {
      failure.clear();
      return compressed;
    }
  } catch (const std::exception& e) {
    failure = e.what();
    return nullptr;
  }
  // The decoder's own reason when it has one: protected content, a module that cannot be loaded.
  if (!compressed->FailureReason().empty())
    failure = "not a WAV file, and " + compressed->FailureReason();
  else if (!MediaModuleLoaded())
    failure = "not a WAV file, and the media decoder module (" + MediaModulePath() + ") is missing";
  else
    failure = "not a WAV file, nor a sound file the media decoder reads";
  return nullptr;
}

}  // namespace marvok
