#include "audio/formats/InputFiles.h"

#include <algorithm>
#include <array>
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

namespace {

// The media decoder's try at a file the WAV reader did not take; raises its refusal.
void OpenCompressed(TMP3In& compressed, const std::string& path, const THead& head) {
  compressed.SetFileName(path);
  bool valid = false;
  try {
    valid = compressed.Valid();
  } catch (const std::exception& e) {
    compressed.SetFileName("");
    throw EInputRefused(TInputRefusal::Unreadable, e.what(), e.what());
  }
  if (valid) return;
  const std::string reason = compressed.FailureReason();
  compressed.SetFileName("");
  // The decoder's own reason when it has one: protected content, a module that cannot be loaded.
  if (!reason.empty()) throw EInputRefused(TInputRefusal::Compressed, "not a WAV file, and " + reason, reason);
  if (!MediaModuleLoaded())
    throw EInputRefused(TInputRefusal::Compressed,
                        "not a WAV file, and the media decoder module (" + MediaModulePath() + ") is missing");
  throw EInputRefused(StartsAsCompressedSound(head) ? TInputRefusal::Compressed : TInputRefusal::NotSound,
                      "not a WAV file, nor a sound file the media decoder reads");
}

}  // namespace

TInputKind ChooseInput(TWaveIn& wave, TMP3In& compressed, const std::string& path) {
  compressed.SetFileName("");
  wave.SetFileName("");
  // Before any open: a FIFO's would wait for a writer.
  if (std::string reason = NotRegularFileReason(path); !reason.empty())
    throw EInputRefused(TInputRefusal::NotRegular, reason, reason);
  const THead head = HeadOf(path);
  wave.SetFileName(path);
  try {
    wave.GetChannels();   // opens the file; an unreadable one raises
  } catch (const std::exception& e) {
    const std::string reason = wave.FailureReason().empty() ? e.what() : wave.FailureReason();
    wave.SetFileName("");
    throw EInputRefused(TInputRefusal::Unreadable, e.what(), reason);
  }
  if (wave.Valid()) return TInputKind::Wave;
  const std::string reason = wave.FailureReason();
  const bool formatOnly = wave.FormatNotDecoded();
  wave.SetFileName("");
  // A WAV file (its header at the start, or a reason that names its format) is the WAV
  // reader's to refuse; the media decoder would read RIFX byte-swapped, so only RIFF data of
  // a format the reader cannot decode go on to it.
  if (StartsAsWave(head) || !reason.empty()) {
    if (formatOnly && StartsAsRiffWave(head.data())) {
      try {
        OpenCompressed(compressed, path, head);
        return TInputKind::Compressed;
      } catch (const EInputRefused&) {
        // the reader's named reason stands
      }
    }
    throw EInputRefused(TInputRefusal::Wave, reason.empty() ? NotUsableWav : reason, reason);
  }
  OpenCompressed(compressed, path, head);
  return TInputKind::Compressed;
}

std::unique_ptr<TAuFileIn> OpenInputFile(const std::string& path, std::string& failure) {
  failure.clear();
  auto wave = std::make_unique<TWaveIn>();
  auto compressed = std::make_unique<TMP3In>();
  try {
    if (ChooseInput(*wave, *compressed, path) == TInputKind::Wave) return wave;
    return compressed;
  } catch (const EInputRefused& e) {
    failure = e.what();
  }
  return nullptr;
}

}  // namespace marvok
