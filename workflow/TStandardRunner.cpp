#include "workflow/TStandardRunner.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/convert/TSoxrResampler.h"
#include "audio/formats/InputFiles.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/TWaveOut.h"
#include "audio/wave/WaveInfo.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/ChildProcess.h"
#include "platform/base/Component.h"
#include "platform/base/Processors.h"
#include "platform/base/RegularFiles.h"
#include "workflow/TWorkRoom.h"
#include "workflow/WorkFiles.h"

namespace marvok {
namespace {

namespace fs = std::filesystem;

// Making and freeing outputs counts users of the process-wide dispatcher, which is not made
// for several threads at once: jobs on other threads take turns here.
std::mutex& ComponentLifetimeLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// The components of one runner, owned by one component.
class TStandardRunner::TChains {
public:
  explicit TChains(TResamplerKind resampler) : Kind(resampler) {
    std::lock_guard<std::mutex> lock(ComponentLifetimeLock());
    FOwner = std::make_unique<TComponent>();
    Mp3In = FOwner->Create<TMP3In>();
    Mp3Out = FOwner->Create<TWaveOut>();
    WaveIn = FOwner->Create<TWaveIn>();
    Resampler = FOwner->Create<TFastResampler>();
    Converter = FOwner->Create<TAudioConverter>();
    WaveOut = FOwner->Create<TWaveOut>();
    if (resampler == TResamplerKind::Soxr)
      HighQuality = FOwner->Create<TSoxrResampler>();
  }
  ~TChains() {
    std::lock_guard<std::mutex> lock(ComponentLifetimeLock());
    FOwner.reset();
  }
  TChains(const TChains&) = delete;
  TChains& operator=(const TChains&) = delete;

  TStandardChains Chains() { return {*Mp3In, *Mp3Out, *WaveIn, *Resampler, *Converter, *WaveOut, HighQuality}; }

  const TResamplerKind Kind;
  TMP3In* Mp3In = nullptr;
  TWaveOut* Mp3Out = nullptr;
  TWaveIn* WaveIn = nullptr;
  TFastResampler* Resampler = nullptr;
  TAudioConverter* Converter = nullptr;
  TWaveOut* WaveOut = nullptr;
  TSoxrResampler* HighQuality = nullptr;

private:
  std::unique_ptr<TComponent> FOwner;
};

namespace {

// Runs every step on the calling thread: an output runs through the same runner as on its
// worker (TAuOutput::RunHere), so a run is complete when RunOutput returns and no event goes
// through the dispatcher.
class TSyncHost : public TStandardHost {
public:
  // What the input's reading finds goes to `warnings`.
  TSyncHost(const TStandardJob& job, std::vector<std::string>& warnings) : FJob(job), FWarnings(warnings) {}

  void Before(TStep step, TInputKind) override {
    if (step == TStep::SecondPassRun)
      FPassBase = 50;
  }

  void RunOutput(TWaveOut& out) override {
    out.RunHere([this] { return Stopping(); }, [this](int percent) { Report(percent); });
    if (out.ThreadErrorText().empty() && !Stopping())
      Report(100);
  }

  void Warn(TWarning warning, TWaveIn& input) override {
    const std::string text = warning == TWarning::ShorterThanHeader ? ShorterThanHeaderText(input)
                                                                    : EndedShortText(input);
    if (!text.empty())
      FWarnings.push_back(warning == TWarning::EndedShort ? text + "; the result holds what was there" : text);
  }

  // -w wins; otherwise a memory folder where the file fits, and the output's folder where none.
  // The room stays held until the job ends, when the steps have removed the file.
  fs::path WorkFolder(const TStandardFiles& files, std::int64_t bytes) override {
    // What a killed run left in a memory folder goes even when this one works elsewhere.
    RemoveStaleWorkFilesOnce(FJob.MemoryFolders);
    if (!FJob.WorkDir.empty()) return files.WorkDir;
    FRoom = TWorkRoom::Take(FJob.MemoryFolders, bytes);
    return FRoom ? FRoom.Folder() : files.WorkDir;
  }

  TToolResult Normalize(const fs::path& workDir, const std::string& fileName, TInputKind) override {
    // "--": a name that starts with a dash is still the file.
    return RunProgramAndWait(FJob.NormalizeProgram.string(), {"-m", "100%", "--", fileName},
                             workDir.string(), FJob.Stop, &FNormalizeReport);
  }

  // The tool's line: "NAME: peak -10.46 dBFS (30.00%), gain +10.46 dB".
  const std::string& NormalizeReport() const { return FNormalizeReport; }

  bool Stopping() const override { return FJob.Stop && FJob.Stop->load(); }

private:
  // Each pass is one half of the job.
  void Report(int passPercent) {
    if (!FJob.OnProgress || passPercent < 0)
      return;
    const int percent = FPassBase + std::min(passPercent, 100) / 2;
    if (percent != FLast) {
      FLast = percent;
      FJob.OnProgress(percent);
    }
  }

  const TStandardJob& FJob;
  TWorkRoom FRoom;
  std::string FNormalizeReport;
  std::vector<std::string>& FWarnings;
  int FPassBase = 0;
  int FLast = -1;
};

// The number after `label` in the tool's report; none where it is missing or not finite
// (the peak of a silent file is -inf).
std::optional<double> ReportedFigure(const std::string& report, const std::string& label) {
  const std::size_t at = report.rfind(label);
  if (at == std::string::npos) return std::nullopt;
  const char* begin = report.data() + at + label.size();
  if (*begin == '+') ++begin;
  double value = 0;
  const auto [end, error] = std::from_chars(begin, report.data() + report.size(), value);
  if (error != std::errc() || end == begin || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

TStandardRunner::TStandardRunner() = default;

TStandardRunner::~TStandardRunner() = default;

TStandardResult TStandardRunner::Run(const TStandardJob& job) {
  TStandardResult result;
  // Before any open: a FIFO's would wait for a writer, a device's might act on it.
  if (std::string refusal = NotRegularFileReason(job.Input.string()); !refusal.empty()) {
    result.Outcome.Failure = TStandardFailure::InvalidWav;
    result.Outcome.File = job.Input;
    result.Outcome.Detail = refusal;
    result.Error = std::move(refusal);
    return result;
  }
  TStandardFiles files;
  files.Input = job.Input;
  files.Output = job.Output;
  files.WorkDir = job.WorkDir.empty() ? job.Output.parent_path() : job.WorkDir;
  if (files.WorkDir.empty())
    files.WorkDir = ".";
  try {
    if (!FChains || FChains->Kind != job.Resampler)
      FChains = std::make_unique<TChains>(job.Resampler);
    FChains->Resampler->SetFilterThreads(job.JobsAtOnce >= UsableProcessors() ? 0 : -1);
    TStandardChains chains = FChains->Chains();
    TSyncHost host(job, result.Warnings);
    // The content decides which pass reads the file, as in the window and in `convert`: a WAV
    // file the WAV reader takes goes through the WAV pass, any other sound through the media
    // decoder's (FLAC, Ogg, RF64, GSM 6.10 in WAV, ... whatever its name).
    std::optional<TInputKind> kind;
    try {
      kind = ChooseFirstPassInput(chains, job.Input.string());
    } catch (const EInputRefused& refusal) {
      result.Outcome = RefusedOutcome(refusal, job.Input);
    }
    if (kind) {
      files.InputChosen = true;
      result.Outcome = RunStandardSteps(chains, host, files, *kind);
    }
    result.Error = StandardFailureText(result.Outcome);
    result.PeakDb = ReportedFigure(host.NormalizeReport(), ": peak ");
    result.GainDb = ReportedFigure(host.NormalizeReport(), ", gain ");
  } catch (const std::exception& e) {
    result.Outcome.Failure = TStandardFailure::FirstPassRun;
    result.Outcome.File = job.Input;
    result.Outcome.Detail = e.what();
    result.Error = e.what();
  }
  result.Ok = result.Outcome.Ok();
  if (!result.Ok)
    FChains.reset();   // whatever state a failure left goes with them
  return result;
}

}  // namespace marvok
