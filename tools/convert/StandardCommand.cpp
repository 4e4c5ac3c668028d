#include "tools/convert/StandardCommand.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/MediaModule.h"
#include "workflow/StandardConversion.h"
#include "workflow/WorkFiles.h"

namespace marvok::convert {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> GStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int) { GStop.store(true); }

// The first SIGINT or SIGTERM stops the jobs (each leaves nothing behind); the handler is
// then the default again, so that a second one ends the program at once.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

struct TFileJob {
  fs::path Input;
  fs::path Output;
  std::string Refusal;   // set: the file is not converted, and this is why
  bool Skip = false;     // --no-clobber met an existing output
};

// The result of each input, named as the window names it, in DIR or beside the input. Two
// inputs that would make the same result are refused, since their jobs would race.
std::vector<TFileJob> PlanJobs(const TConvertOptions& o) {
  std::vector<TFileJob> jobs;
  std::map<fs::path, std::string> taken;
  for (const std::string& file : o.Files) {
    TFileJob job;
    job.Input = file;
    const fs::path folder = o.OutDir.empty() ? job.Input.parent_path() : fs::path(o.OutDir);
    job.Output = folder / StandardResultName(job.Input);
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(job.Output, ec);
    const auto [at, fresh] = taken.emplace(ec ? job.Output : key, file);
    if (!fresh) job.Refusal = "its result " + job.Output.string() + " is also " + at->second + "'s; not converted";
    if (job.Refusal.empty() && o.NoClobber && fs::exists(job.Output, ec)) job.Skip = true;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// One progress line on standard error when it is a terminal: files done out of all, and
// the percentage of the file that reported last. Messages clear the line first.
class TProgressLine {
public:
  TProgressLine(bool enabled, std::size_t total) : FEnabled(enabled), FTotal(total) {}
  void Progress(const fs::path& file, int percent) {
    std::lock_guard lock(FLock);
    FFile = file.filename().string();
    FPercent = percent;
    Draw();
  }
  void FileDone() {
    std::lock_guard lock(FLock);
    ++FDone;
    Draw();
  }
  void Message(const std::string& text) {
    std::lock_guard lock(FLock);
    if (FShown) std::fputs("\r\033[K", stderr);
    std::fputs(text.c_str(), stderr);
    Draw();
  }
  void End() {
    std::lock_guard lock(FLock);
    if (FShown) std::fputc('\n', stderr);
    FShown = false;
  }

private:
  void Draw() {
    if (!FEnabled) return;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s %3d%%", FDone, FTotal, FFile.c_str(), FPercent);
    std::fflush(stderr);
    FShown = true;
  }

  std::mutex FLock;
  bool FEnabled;
  std::size_t FTotal;
  std::size_t FDone = 0;
  std::string FFile;
  int FPercent = 0;
  bool FShown = false;
};

// The window's copy of the chosen file, replacing an older copy of the same name.
std::string KeepOriginal(const fs::path& input, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string error = ec ? ec.message() : CopyReplacing(input, folder / input.filename());
  return error.empty() ? std::string() : "cannot copy it to " + folder.string() + ": " + error;
}

}  // namespace

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int RunStandard(const TConvertOptions& o) {
  std::vector<TFileJob> jobs = PlanJobs(o);
  const int workers = std::clamp<int>(o.Jobs > 0 ? o.Jobs : UsableCores(), 1, int(jobs.size()));
  const fs::path normalize = ProgramFolder() / "normalize";
  CatchStopSignals();
  TProgressLine line(!o.Quiet && isatty(STDERR_FILENO) == 1, jobs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> anyFailed{false};
  auto fail = [&](const TFileJob& job, const std::string& why) {
    anyFailed = true;
    line.Message("marvok-convert: " + job.Input.string() + ": " + why + "\n");
  };
  auto work = [&] {
    for (std::size_t i; !GStop && (i = next++) < jobs.size();) {
      const TFileJob& job = jobs[i];
      if (!job.Refusal.empty()) {
        fail(job, job.Refusal);
      } else if (job.Skip) {
        line.Message("marvok-convert: " + job.Output.string() + ": exists; left as it is (--no-clobber)\n");
      } else if (const std::string copy = o.KeepOriginal.empty() ? "" : KeepOriginal(job.Input, o.KeepOriginal);
                 !copy.empty()) {
        fail(job, copy);
      } else {
        TStandardJob standard;
        standard.Input = job.Input;
        standard.Output = job.Output;
        standard.NormalizeProgram = normalize;
        standard.WorkDir = o.WorkDir;
        standard.Stop = &GStop;
        standard.Resampler = o.Resampler;
        standard.OnProgress = [&](int percent) { line.Progress(job.Input, percent); };
        const TStandardResult result = RunStandardConversion(standard);
        for (const std::string& warning : result.Warnings)
          line.Message("marvok-convert: " + job.Input.string() + ": " + warning + "\n");
        if (!result.Ok && result.Outcome.Failure != TStandardFailure::Stopped) fail(job, result.Error);
      }
      line.FileDone();
    }
  };
  std::vector<std::thread> threads;
  for (int w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  line.End();
  UnloadMediaModule();   // loaded by the first MP3 opened, if any
  if (GStop) {
    std::fputs("marvok-convert: interrupted; the files not done were left as they were\n", stderr);
    return 1;
  }
  return anyFailed ? 1 : 0;
}

}  // namespace marvok::convert
