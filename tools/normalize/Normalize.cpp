#include "tools/normalize/Normalize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "ground/EAuException.h"
#include "audio/wave/WavTypes.h"
#include "platform/base/Messages.h"
#include "platform/base/Processors.h"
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
  // Start is a byte offset in the file, and Bytes is a multiple of FrameBytes.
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
  // For 16-bit stereo a frame is 4 bytes, so 1002 bytes of data give a range of 1000; Rewrite
  // copies the other 2 with the tail.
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

// The parts the sample range is taken in at once. A long file's reads, gains and above all
// the writes of its new pages (which the system fills one page at a time) then share the
// processors: two parts took a 106 MB file from 127 to 81 ms, and more saved little and cost
// as much system time again each. A part is at least kMinPartBytes, so short files stay on
// one thread.
constexpr std::int64_t kMinPartBytes = std::int64_t(16) << 20;
constexpr std::int32_t kMaxParts = 2;

struct TPart {
  std::int64_t Start = 0, Bytes = 0;
};

std::vector<TPart> SplitRange(const TSampleRange& range) {
  const std::int64_t byBytes = std::max<std::int64_t>(range.Bytes / kMinPartBytes, 1);
  const auto parts = std::int32_t(std::min<std::int64_t>({byBytes, kMaxParts, UsableProcessors()}));
  const std::int64_t frames = range.Bytes / range.FrameBytes;
  std::vector<TPart> split;
  for (std::int32_t k = 0; k < parts; ++k) {
    const std::int64_t from = frames * k / parts, to = frames * (k + 1) / parts;
    split.push_back({range.Start + from * range.FrameBytes, (to - from) * range.FrameBytes});
  }
  return split;
}

// Runs `use(k, part, buffer)` for every part, the first on this thread with `buffer` and the
// others on threads of their own with buffers of their own; the first failure is raised once
// all have ended.
template <class Use>
void ForEachPart(const std::vector<TPart>& parts, std::vector<std::uint8_t>& buffer, Use&& use) {
  std::vector<std::exception_ptr> errors(parts.size());
  auto run = [&](std::size_t k, std::vector<std::uint8_t>& own) {
    try {
      use(k, parts[k], own);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < parts.size(); ++k)
      threads.emplace_back([&, k] {
        std::vector<std::uint8_t> own(buffer.size());
        run(k, own);
      });
    run(0, buffer);
  }
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

// Loudness is set only when it was asked for, and is not finite when the meter found nothing to
// measure, as in silence.
struct TLevels {
  TPeak Peak;
  std::optional<double> Loudness;
};

TLevels MeasureLevels(const TPosixFile& file, const TWavLayout& layout, const TSampleRange& range, bool loudness,
                      std::vector<std::uint8_t>& buffer) {
  TLevels levels;
  if (loudness) {
    // The meter's filters run through the frames in order: one thread.
    TLoudnessMeter meter(layout.Channels, layout.SampleRate, layout.BitsPerSample);
    ForEachBlock(file, range.Start, range.Bytes, buffer, [&](std::span<std::uint8_t> block) {
      ScanPeak(block, layout.BitsPerSample, levels.Peak);
      meter.AddFrames(block);
    });
    levels.Loudness = meter.Integrated();
    return levels;
  }
  const std::vector<TPart> parts = SplitRange(range);
  std::vector<TPeak> peaks(parts.size());
  ForEachPart(parts, buffer, [&](std::size_t k, const TPart& part, std::vector<std::uint8_t>& own) {
    ForEachBlock(file, part.Start, part.Bytes, own,
                 [&](std::span<std::uint8_t> block) { ScanPeak(block, layout.BitsPerSample, peaks[k]); });
  });
  for (const TPeak& peak : peaks) {
    levels.Peak.MaxPositive = std::max(levels.Peak.MaxPositive, peak.MaxPositive);
    levels.Peak.MinNegative = std::min(levels.Peak.MinNegative, peak.MinNegative);
  }
  return levels;
}

// The gain that meets the peak ceiling and, with -l, the loudness target, whichever is lower.
double ChooseGain(const TLevels& levels, int bitsPerSample, const TNormalizeOptions& options) {
  double gain = PeakGain(levels.Peak, bitsPerSample, options.PeakPercent / 100);
  // MeasureLevels was asked for loudness under this same condition, so the dereference has a
  // value. At -22 with a target of -16 the loudness asks for 10^(6/20), about 2.0; if the peak
  // allows 1.25, the gain is 1.25.
  if (options.TargetLoudness && std::isfinite(*levels.Loudness))
    gain = std::min(gain, std::pow(10.0, (*options.TargetLoudness - *levels.Loudness) / 20));
  return gain;
}

void Rewrite(const std::string& target, const TPosixFile& source, const TWavLayout& layout, const TSampleRange& range,
             double gain, std::vector<std::uint8_t>& buffer) {
  const struct stat status = source.Status();
  TReplacementFile replacement(target, status);
  // Each block goes to its own place in the new file, so the parts may be written in any order.
  auto copy = [&](std::int64_t at, std::int64_t bytes, std::vector<std::uint8_t>& own, bool levelled) {
    ForEachBlock(source, at, bytes, own, [&](std::span<std::uint8_t> block) {
      if (levelled) ApplyGain(block, layout.BitsPerSample, gain);
      replacement.WriteAt(at, block);
      at += std::int64_t(block.size());
    });
  };
  copy(0, range.Start, buffer, false);
  ForEachPart(SplitRange(range), buffer, [&](std::size_t, const TPart& part, std::vector<std::uint8_t>& own) {
    copy(part.Start, part.Bytes, own, true);
  });
  const std::int64_t tail = range.Start + range.Bytes;
  copy(tail, std::int64_t(status.st_size) - tail, buffer, false);
  replacement.Commit();
}

// A ratio of amplitudes, hence the factor 20: 0.5 gives -6.02. Zero has no logarithm and is
// written as "-inf".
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
  // Returns before the gain is printed, as a gain says nothing about silence.
  if (report.Outcome == TNormalizeOutcome::noSilent) return line + ", silent, left as it is";
  std::string gain = Decibels(report.Gain);
  // Decibels writes a sign only for negative values; a gain of 2 becomes "+6.02".
  if (gain[0] != '-') gain = "+" + gain;
  line += ", gain " + gain + " dB";
  switch (report.Outcome) {
    case TNormalizeOutcome::noAtTarget: return line + " changes no sample, left as it is";
    case TNormalizeOutcome::noAnalysed: return line + ", not applied (-n)";
    default: return line;
  }
}

}  // namespace marvok
