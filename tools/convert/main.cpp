// marvok-convert: the pipeline without the window, for batch work, tests and benchmarks.
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "audio/core/CopyBlock.h"
#include "audio/core/EAuException.h"
#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/TWaveOut.h"
#include "audio/wm/TMP3In.h"
#include "audio/wm/wmfintf.h"
#include "platform/base/Component.h"
#include "platform/base/UiCalls.h"
#include "tools/convert/ConvertOptions.h"

namespace marvok::convert {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The five lines of the window's file information, one file.
void PrintInfo(TWaveIn& in, const std::string& path) {
  std::cout << "Arquivo: \t" << BaseName(path) << "\n"
            << "Canais: \t\t" << in.GetChannels() << " ch\n"
            << "Amostragem: \t" << in.GetSampleRate() << " hz\n"
            << "Bits: \t\t" << in.GetBitsPerSample() << " bits\n"
            << "Formato: \t" << WavTypeName(in.WavType()) << "\n";
}

// Opens `path` in `in`; on failure returns the reason (the system's text when there is one).
std::string OpenWave(TWaveIn& in, const std::string& path) {
  in.SetFileName(path);
  std::string reason;
  try {
    in.GetChannels();   // opens the file; a missing or unreadable one raises
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (in.Valid()) return {};
  return reason.empty() ? "not a usable WAV file" : reason;
}

int RunInfo(const TConvertOptions& o) {
  int status = ExitOk;
  bool first = true;
  for (const std::string& path : o.Files) {
    TWaveIn in;
    const std::string failure = OpenWave(in, path);
    if (!failure.empty()) {
      std::cout.flush();
      std::cerr << path << ": " << failure << "\n";
      status = ExitFailed;
      continue;
    }
    if (!first) std::cout << "\n";
    first = false;
    PrintInfo(in, path);
  }
  return status;
}

bool LooksLikeRiffWave(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::uint8_t head[12] = {};
  if (!f.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  return SameChunkId(head, "RIFF") && SameChunkId(head + 8, "WAVE");
}

// Refuses to write over the input: the same file after resolving links.
bool SameFile(const std::string& input, const std::string& output) {
  std::error_code ec;
  return std::filesystem::equivalent(input, output, ec) && !ec;
}

// A progress bar on standard error, redrawn when the percentage changes.
class TProgressBar {
public:
  TProgressBar() : FEnabled(isatty(STDERR_FILENO) == 1) {}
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

void ConfigureWriter(TWaveOut& out, const TConvertOptions& o) {
  out.SetFileName(o.Files[1]);
  out.SetFileMode(o.Append ? TFileOutputMode::foAppend : TFileOutputMode::foRewrite);
  out.CreateNonMsHeaders = o.PlainHeader;
  out.SetWavType(o.Format == TOutputFormat::ImaAdpcm ? TWavType::wtDVIADPCM : TWavType::wtPCM);
  if (o.BlockSize) out.SetBlockSize(*o.BlockSize);
}

volatile std::sig_atomic_t Interrupted = 0;
extern "C" void OnInterrupt(int) { Interrupted = 1; }

// Ctrl-C or a termination request stops the run the way Stop does, so that the file is
// left with a header that describes what was written.
void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Runs the output on its worker; this thread pumps the UI calls until the done record.
std::string RunOutput(TWaveOut& out) {
  TProgressBar bar;
  bool done = false;
  if (bar.Enabled())
    out.SetOnProgress([&bar](TAuOutput* sender) { bar.Show(sender->GetProgress()); });
  out.SetOnDone([&done](TAuOutput*) { done = true; });
  CatchInterrupts();
  out.Run();
  bool stopping = false;
  while (!done) {
    WaitAndPumpUiCalls(std::chrono::milliseconds(100));
    if (Interrupted && !stopping) {
      out.Stop(true);
      stopping = true;
    }
  }
  bar.End();
  if (stopping && out.ThreadErrorText().empty()) return "interrupted; the file holds what was written until then";
  return out.ThreadErrorText();
}

// The source of the chain: the WAV reader, or for a file that is not RIFF/WAVE the input
// of the media decoder. Checked before OUTPUT is opened, so that a bad input leaves OUTPUT
// as it was. Returns nullptr after telling why.
TAuFileIn* OpenSource(TComponent& owner, const std::string& input) {
  auto* wave = owner.Create<TWaveIn>();
  const std::string failure = OpenWave(*wave, input);
  if (failure.empty()) return wave;
  if (LooksLikeRiffWave(input) || failure != "not a usable WAV file") {
    std::cerr << input << ": " << failure << "\n";
    return nullptr;
  }
  auto* compressed = owner.Create<TMP3In>();
  compressed->SetFileName(input);
  if (compressed->Valid()) return compressed;
  if (!WMRuntimeLoaded)
    std::cerr << input << ": not a WAV file, and the media decoder module (" << WMRuntimeModulePath()
              << ") is missing\n";
  else
    std::cerr << input << ": neither a WAV file nor a sound file the media decoder reads\n";
  return nullptr;
}

// An IMA ADPCM request that the channel count of the chain makes impossible; empty when it
// can be served. Checked before the writer replaces OUTPUT, which a failed run would leave
// empty. (An append keeps OUTPUT's content on failure and takes its format from OUTPUT.)
std::string ImaAdpcmRefusal(const TConvertOptions& o, int channels) {
  if (o.Format != TOutputFormat::ImaAdpcm || o.Append) return {};
  if (channels > 2)
    return "--format ima-adpcm takes 1 or 2 channels; the input has " + std::to_string(channels);
  const std::uint16_t blockSize = o.BlockSize.value_or(512);
  if (channels == 2 && blockSize % 8 != 0)
    return "--block-size must be a multiple of 8 for stereo IMA ADPCM, not " +
           std::to_string(blockSize);
  return {};
}

int RunConvert(const TConvertOptions& o) {
  const std::string& input = o.Files[0];
  const std::string& output = o.Files[1];
  if (SameFile(input, output)) {
    std::cerr << output << ": is the input file itself; nothing written\n";
    return ExitFailed;
  }
  std::string error;
  {
    TComponent owner;
    TAuFileIn* source = OpenSource(owner, input);
    if (!source) return ExitFailed;
    // The window's chain: resampler, then width and channel converter, then the writer.
    // The resampler serves up to 8 channels; wider files are copied past it when their rate
    // stays (it would only pass them through).
    TAuInput* chain = source;
    if (o.Rate || source->GetChannels() <= TFastResampler::kMaxChannels) {
      auto* resampler = owner.Create<TFastResampler>();
      resampler->SetInput(source);
      resampler->SetOutSampleRate(std::uint32_t(o.Rate.value_or(source->GetSampleRate())));
      chain = resampler;
    }
    auto* converter = owner.Create<TAudioConverter>();
    converter->SetInput(chain);
    converter->SetOutChannels(o.Channels);
    std::int32_t bits = o.Bits;
    // IMA ADPCM codes 16-bit samples: other widths are converted rather than refused.
    if (o.Format == TOutputFormat::ImaAdpcm && bits == 0 && source->GetBitsPerSample() != 16) bits = 16;
    converter->SetOutBitsPerSample(bits);
    if (const std::string refusal = ImaAdpcmRefusal(o, converter->GetChannels()); !refusal.empty()) {
      std::cerr << "marvok-convert: " << refusal << "\n" << UsageText;
      return ExitUsage;
    }
    auto* out = owner.Create<TWaveOut>();
    out->SetInput(converter);
    ConfigureWriter(*out, o);
    error = RunOutput(*out);
  }
  if (WMRuntimeLoaded) UnloadWMRuntime();
  if (!error.empty()) {
    std::cerr << output << ": " << error << "\n";
    return ExitFailed;
  }
  return ExitOk;
}

int Main(int argc, char** argv) {
  SetUiThread();
  SelectCopyBlock();
  TConvertOptions options;
  try {
    options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    std::cerr << "marvok-convert: " << e.Message << "\n" << UsageText;
    return ExitUsage;
  }
  try {
    switch (options.Command) {
      case TCommand::Help:
        std::cout << UsageText << "\n" << HelpText;
        return ExitOk;
      case TCommand::Info:
        return RunInfo(options);
      case TCommand::Convert:
        return RunConvert(options);
    }
  } catch (const std::exception& e) {
    std::cerr << "marvok-convert: " << e.what() << "\n";
  }
  return ExitFailed;
}

}  // namespace
}  // namespace marvok::convert

int main(int argc, char** argv) { return marvok::convert::Main(argc, argv); }
