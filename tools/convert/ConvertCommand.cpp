#include "tools/convert/ConvertCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ground/EAuException.h"
#include "audio/convert/Resamplers.h"
#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/core/TAuFileIn.h"
#include "audio/formats/InputFiles.h"
#include "audio/formats/OutputFormats.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/WaveInfo.h"
#include "audio/wm/wmfintf.h"
#include "platform/base/Component.h"
#include "platform/base/OptionParser.h"
#include "platform/base/UiCalls.h"
#include "platform/base/TStopSignals.h"
#include "platform/base/TTemporaryFile.h"
#include "tools/convert/StandardInput.h"

namespace marvok::convert {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Refuses to write over the input: the same file after resolving links.
bool SameFile(const std::string& input, const std::string& output) {
  std::error_code ec;
  return std::filesystem::equivalent(input, output, ec) && !ec;
}

// A progress bar on standard error, redrawn when the percentage changes.
class TProgressBar {
public:
  explicit TProgressBar(bool quiet) : FEnabled(!quiet && isatty(STDERR_FILENO) == 1) {}
  bool Enabled() const { return FEnabled; }
  void Show(int percent) {
    if (!FEnabled || percent < 0) return;
    if (percent > 100) percent = 100;
    constexpr int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(width - filled), '-').c_str(), percent);
    std::fflush(stderr);
    FShown = true;
  }
  void End() {
    if (FShown) std::fputc('\n', stderr);
    FShown = false;
  }

private:
  bool FEnabled;
  bool FShown = false;
};

// What the writer of OUTPUT is asked besides its format. Standard output is written through
// the handle the shell gave, never reopened by a name: a socket cannot be, and a reopened
// file would lose what `>>` keeps.
TOutputSettings ConfigureWriter(const TConvertOptions& o, const std::string& fileName) {
  TOutputSettings s;
  s.FileName = fileName;
  if (o.Files.size() == 2 && o.Files[1] == "-") s.FileHandle = STDOUT_FILENO;
  s.Append = o.Append;
  s.PlainHeader = o.PlainHeader;
  s.BlockSize = o.BlockSize;
  return s;
}

// Runs the output on its worker; this thread pumps the UI calls until the done record. A
// stop that does not come within the grace time is ended by the signal policy.
std::string RunOutput(TAuOutput& out, bool quiet) {
  TProgressBar bar(quiet);
  bool done = false;
  if (bar.Enabled()) out.SetOnProgress([&bar](TAuOutput* sender) { bar.Show(sender->GetProgress()); });
  out.SetOnDone([&done](TAuOutput*) { done = true; });
  out.Run();
  bool stopped = false;
  while (!done) {
    WaitAndPumpUiCalls(std::chrono::milliseconds(50));
    if (TStopSignals::Requested() && !stopped) {
      out.Stop(true);
      stopped = true;
    }
  }
  bar.End();
  if (stopped && out.ThreadErrorText().empty()) return "interrupted";
  return out.ThreadErrorText();
}

// Where the writer writes, and the temporary file that takes OUTPUT's place on success.
struct TDestination {
  std::string WriterPath;
  std::unique_ptr<TTemporaryFile> Temporary;
};

// A regular OUTPUT (or a new one) is written beside itself and replaced only on success;
// an append writes in place, which is its point; standard output, a FIFO or a device is
// written as it is. A link is followed, so that it stays a link to the new file.
TDestination PrepareDestination(const TConvertOptions& o, const std::string& output) {
  TDestination d;
  struct stat status {};
  if (output == "-") {
    d.WriterPath = "/dev/stdout";
    return d;
  }
  if (::stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    d.WriterPath = output;
    return d;
  }
  if (o.Append) {
    d.WriterPath = output;
    return d;
  }
  std::string target = output;
  std::error_code ec;
  if (std::filesystem::is_symlink(output, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(output, ec);
    if (!ec) target = resolved.string();
  }
  std::optional<struct stat> like;
  if (::stat(target.c_str(), &status) == 0) like = status;
  d.Temporary = std::make_unique<TTemporaryFile>(target, "marvok-convert", like);
  d.WriterPath = d.Temporary->Path();
  return d;
}

// Requests the input or the OUTPUT makes impossible; empty when the run can go ahead.
// Checked before OUTPUT is touched. (An append takes its format from OUTPUT.)
std::string Refusal(const TConvertOptions& o, int inputChannels, int chainChannels, int chainBits,
                    const std::string& output) {
  if (o.Channels != 0 && inputChannels > MaxMixedChannels)
    return "--channels " + std::to_string(o.Channels) + " mixes at most " + std::to_string(MaxMixedChannels) +
           " channels; the input has " + std::to_string(inputChannels);
  struct stat status {};
  if (o.Append && (output == "-" || (::stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode))))
    return "--append needs a regular file as OUTPUT (it reads the old header back)";
  if (output == "-" && isatty(STDOUT_FILENO) == 1)
    return "standard output is a terminal; send OUTPUT '-' to a file or a pipe";
  if (o.Append) return {};
  const std::string refusal = o.Format->Refusal(chainChannels, chainBits, ConfigureWriter(o, output));
  return refusal.empty() ? refusal : "--format " + std::string(o.Format->Name) + ": " + refusal;
}

bool IsPipeLike(const std::string& output) {
  struct stat status {};
  const int found = output == "-" ? ::fstat(STDOUT_FILENO, &status) : ::stat(output.c_str(), &status);
  return found == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

void Warn(const std::string& name, const std::string& text) {
  std::cerr << "marvok-convert: " << name << ": " << text << "\n";
}

int Fail(const std::string& name, const std::string& reason) {
  std::cerr << "marvok-convert: " << name << ": " << reason << "\n";
  return ExitFailed;
}

}  // namespace

int RunConvert(const TConvertOptions& o) {
  const std::string& input = o.Files[0];
  const std::string& output = o.Files[1];
  if (input != "-" && output != "-" && SameFile(input, output)) return Fail(output, "is the input file itself; nothing written");
  TStopSignals::Catch();
  std::string error;
  bool inputFailed = false;
  {
    std::unique_ptr<TTemporaryFile> spool;
    TDestination destination;
    // A forced end leaves no named temporary file behind.
    const TStopSignals::TForcedEndWork abandon([&] {
      if (destination.Temporary) destination.Temporary->Abandon();
      if (spool) spool->Abandon();
      std::fputs("marvok-convert: interrupted while a call was blocked; nothing more written\n", stderr);
    });
    std::string failure;
    std::unique_ptr<TAuFileIn> source;
    try {
      source = OpenInputFile(ReadableInput(input, spool), failure);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!source) return Fail(input, failure);
    TComponent owner;
    // The window's chain: resampler, then width and channel converter, then the writer.
    // The resampler serves up to 8 channels; wider files are copied past it when their rate
    // stays (it would only pass them through).
    TAuInput* chain = source.get();
    if (o.Rate || source->GetChannels() <= TFastResampler::kMaxChannels)
      chain = CreateResampler(owner, o.Resampler, source.get(),
                              std::uint32_t(o.Rate.value_or(source->GetSampleRate())));
    auto* converter = owner.Create<TAudioConverter>();
    converter->SetInput(chain);
    converter->SetOutChannels(o.Channels);
    std::int32_t bits = o.Bits;
    // A format that codes one width (IMA ADPCM: 16 bits) has other widths converted rather
    // than refused.
    if (const std::int32_t coded = o.Format->CodedBits; coded != 0 && bits == 0 && source->GetBitsPerSample() != coded)
      bits = coded;
    converter->SetOutBitsPerSample(bits);
    if (source->GetSampleRate() <= 0) return Fail(input, "sample rate " + std::to_string(source->GetSampleRate()) + " Hz");
    std::string refusal = Refusal(o, source->GetChannels(), converter->GetChannels(), converter->GetBitsPerSample(), output);
    // A header completed at the end of the run (IMA ADPCM's) is more than a pipe can take.
    if (refusal.empty() && !o.Format->WritesToPipes && IsPipeLike(output))
      refusal = "--format " + std::string(o.Format->Name) + " cannot write to a pipe (its header is completed at the end)";
    if (!refusal.empty()) {
      std::cerr << UsageErrorText("marvok-convert", refusal);
      return ExitUsage;
    }
    std::error_code ec;
    if (o.NoClobber && output != "-" && std::filesystem::exists(output, ec)) {
      std::cerr << "marvok-convert: " << output << ": exists; left as it is (--no-clobber)\n";
      return ExitOk;
    }
    try {
      destination = PrepareDestination(o, output);
    } catch (const std::exception& e) {
      return Fail(output, e.what());
    }
    auto* wave = dynamic_cast<TWaveIn*>(source.get());
    if (wave)
      if (const std::string cut = ShorterThanHeaderText(*wave); !cut.empty()) Warn(input, cut);
    TAuFileOut* out = o.Format->Create(owner, ConfigureWriter(o, destination.WriterPath));
    out->SetInput(converter);
    error = RunOutput(*out, o.Quiet);
    // A failure of the input chain (a read error, a format it refuses) is the input's to name.
    inputFailed = converter->ReadFailed;
    // A WAV header states its length; a decoder's length is an estimate from the container,
    // so only a WAV input that ends short has broken a promise worth a word.
    if (error.empty() && wave)
      if (const std::string ended = EndedShortText(*source); !ended.empty())
        Warn(input, ended + "; OUTPUT holds what was there");
    if (error.empty() && destination.Temporary) {
      try {
        destination.Temporary->Commit();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
  }
  if (WMRuntimeLoaded) UnloadWMRuntime();
  if (!error.empty()) {
    if (error == "interrupted")
      error += o.Append || output == "-" ? "; the file holds what was written until then" : "; left as it was";
    return Fail(inputFailed ? input : output, error);
  }
  return ExitOk;
}

}  // namespace marvok::convert
