#include "tools/normalize/Normalize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "ground/EAuException.h"
#include "audio/wave/WavTypes.h"
#include "platform/base/Messages.h"
#include "tools/normalize/TLoudnessMeter.h"
#include "tools/normalize/TPosixFile.h"
#include "tools/normalize/TReplacementFile.h"
#include "tools/normalize/WavLayout.h"

namespace marvok {
namespace {

// A mebibyte keeps the system calls few; the size is rounded down to whole frames.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// The part of the file that holds whole frames of samples.
struct TSampleRange {
  std::int64_t Start = 0;
  std::int64_t Bytes = 0;
  std::int32_t FrameBytes = 0;
};

void RequireLevelledKind(const TWavLayout& layout) {
  if (layout.WavType == TWavType::wtUnsupported)
    throw EAuException(_("not a supported WAV file (unknown format or damaged header); file left as it was"));
  const bool pcm = layout.WavType == TWavType::wtPCM || layout.WavType == TWavType::wtExtPCM;
  if (!pcm)
    throw EAuException(Filled(_("{0} data are not supported; file left as it was"), {WavKindName(layout.WavType)}));
  // The levels are measured and written little-endian, in place.
  if (layout.BigEndian) throw EAuException(_("big-endian (RIFX) data are not supported; file left as it was"));
  if (!LevelWidthSupported(layout.BitsPerSample))
    throw EAuException(Filled(_("PCM with {0} bits per sample is not supported; file left as it was"),
                              {std::to_string(layout.BitsPerSample)}));
  if (!layout.Valid || layout.Channels <= 0)
    throw EAuException(_("the WAV header cannot be read; file left as it was"));
}

TSampleRange SampleRangeOf(const TWavLayout& layout) {
  TSampleRange range;
  range.Start = layout.DataOffset;
  range.FrameBytes = layout.Channels * (layout.BitsPerSample / 8);
  range.Bytes = layout.DataSize - layout.DataSize % range.FrameBytes;   // a partial last frame stays as it is
  return range;
}

// At most kBlockBytes, and no more than the file needs: each page of the buffer costs a fault
// when first touched, and a short file's 4 MiB took a third of the tool's time.
std::size_t BlockBytesFor(std::int32_t frameBytes, std::int64_t fileBytes) {
  const std::size_t wanted = std::min<std::size_t>(kBlockBytes, std::size_t(std::max<std::int64_t>(fileBytes, 0)));
  return std::max<std::size_t>(wanted - wanted % std::size_t(frameBytes), std::size_t(frameBytes));
}

// Reads [start, start + bytes) in blocks and hands each to `use`.
template <class Use>
void ForEachBlock(const TPosixFile& file, std::int64_t start, std::int64_t bytes, std::vector<std::uint8_t>& buffer,
                  Use&& use) {
  for (std::int64_t done = 0; done < bytes;) {
    const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(buffer.size()), bytes - done));
    const std::span<std::uint8_t> block(buffer.data(), want);
    if (file.ReadAt(start + done, block) != want) throw EAuException(_("the file became shorter while being read"));
    use(block);
    done += std::int64_t(want);
  }
}

struct TLevels {
  TPeak Peak;
  std::optional<double> Loudness;
};

TLevels MeasureLevels(const TPosixFile& file, const TWavLayout& layout, const TSampleRange& range, bool loudness,
                      std::vector<std::uint8_t>& buffer) {
  TLevels levels;
  std::unique_ptr<TLoudnessMeter> meter;
  if (loudness) meter = std::make_unique<TLoudnessMeter>(layout.Channels, layout.SampleRate, layout.BitsPerSample);
  ForEachBlock(file, range.Start, range.Bytes, buffer, [&](std::span<std::uint8_t> block) {
    ScanPeak(block, layout.BitsPerSample, levels.Peak);
    if (meter) meter->AddFrames(block);
  });
  if (meter) levels.Loudness = meter->Integrated();
  return levels;
}

// The gain that meets the peak ceiling and, with -l, the loudness target, whichever is lower.
double ChooseGain(const TLevels& levels, int bitsPerSample, const TNormalizeOptions& options) {
  double gain = PeakGain(levels.Peak, bitsPerSample, options.PeakPercent / 100);
  if (options.TargetLoudness && std::isfinite(*levels.Loudness))
    gain = std::min(gain, std::pow(10.0, (*options.TargetLoudness - *levels.Loudness) / 20));
  return gain;
}

void Rewrite(const std::string& target, const TPosixFile& source, const TWavLayout& layout, const TSampleRange& range,
             double gain, std::vector<std::uint8_t>& buffer) {
  const struct stat status = source.Status();
  TReplacementFile replacement(target, status);
  auto copy = [&](std::span<std::uint8_t> block) { replacement.Write(block); };
  ForEachBlock(source, 0, range.Start, buffer, copy);
  ForEachBlock(source, range.Start, range.Bytes, buffer, [&](std::span<std::uint8_t> block) {
    ApplyGain(block, layout.BitsPerSample, gain);
    replacement.Write(block);
  });
  const std::int64_t tail = range.Start + range.Bytes;
  ForEachBlock(source, tail, std::int64_t(status.st_size) - tail, buffer, copy);
  replacement.Commit();
}

std::string Decibels(double ratio) {
  if (ratio <= 0) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 20 * std::log10(ratio));
  return text;
}

// The reader finds a header some way into a file too; only a file that is a WAV file from
// its first byte is rewritten, so that a tar or anything else holding one stays as it is.
bool StartsAsRiffWave(const TPosixFile& file) {
  std::uint8_t head[12] = {};
  return file.ReadAt(0, head) == sizeof head && marvok::StartsAsRiffWave(head);
}

}  // namespace

TNormalizeReport NormalizeFile(const std::string& fileName, const TNormalizeOptions& options) {
  // Opened first so that a missing or unreadable file is reported with the system's reason.
  const TPosixFile source = TPosixFile::OpenForReading(fileName);
  if (!options.AnalyseOnly && !StartsAsRiffWave(source))
    throw EAuException(_("does not begin with a RIFF/WAVE header; left as it was"));
  // The header of the very file open, whatever its name now names.
  const TWavLayout layout = ProbeWavLayout("/proc/self/fd/" + std::to_string(source.Handle()));
  RequireLevelledKind(layout);
  const TSampleRange range = SampleRangeOf(layout);

  std::vector<std::uint8_t> buffer(BlockBytesFor(range.FrameBytes, source.Status().st_size));
  const TLevels levels = MeasureLevels(source, layout, range, options.TargetLoudness.has_value(), buffer);

  TNormalizeReport report;
  report.FileName = fileName;
  report.Peak = levels.Peak;
  report.PeakFraction = PeakFraction(levels.Peak, layout.BitsPerSample);
  report.Loudness = levels.Loudness;
  report.Gain = ChooseGain(levels, layout.BitsPerSample, options);
  if (report.PeakFraction == 0) {
    report.Outcome = TNormalizeOutcome::noSilent;
    report.Gain = 1;
  } else if (GainChangesNothing(levels.Peak, report.Gain)) {
    report.Outcome = TNormalizeOutcome::noAtTarget;
  } else if (options.AnalyseOnly) {
    report.Outcome = TNormalizeOutcome::noAnalysed;
  } else {
    Rewrite(fileName, source, layout, range, report.Gain, buffer);
    report.Outcome = TNormalizeOutcome::noRewritten;
  }
  return report;
}

std::string FormatReport(const TNormalizeReport& report) {
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.2f%%", 100 * report.PeakFraction);
  std::string line = report.FileName + ": peak " + Decibels(report.PeakFraction) + " dBFS (" + percent + ")";
  if (report.Loudness) {
    char loudness[32];
    std::snprintf(loudness, sizeof loudness, "%.2f", *report.Loudness);
    line += std::string(", loudness ") + (std::isfinite(*report.Loudness) ? loudness : "-inf") + " LUFS";
  }
  if (report.Outcome == TNormalizeOutcome::noSilent) return line + ", silent, left as it is";
  std::string gain = Decibels(report.Gain);
  if (gain[0] != '-') gain = "+" + gain;
  line += ", gain " + gain + " dB";
  switch (report.Outcome) {
    case TNormalizeOutcome::noAtTarget: return line + " changes no sample, left as it is";
    case TNormalizeOutcome::noAnalysed: return line + ", not applied (-n)";
    default: return line;
  }
}

}  // namespace marvok
