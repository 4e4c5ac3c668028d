/*
 * Carries out the standard command from parsed words to exit status. Options become a run; the run
 * prepares the folders, plans one job per input, then either shows the plan or converts it on a
 * group of threads. The threads share the finished plan, which they only read, an atomic index
 * into it, one tally and one progress line, while each has a runner of its own. A job yields a
 * report, and the tally, the messages and the JSON line are drawn from that report. Folders come
 * before the plan and the threads are joined before the final summary.
 */
#include "tools/convert/StandardCommand.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/formats/InputFiles.h"
#include "audio/wave/TWaveIn.h"
#include "platform/base/MediaModule.h"
#include "platform/base/Messages.h"
#include "platform/base/TStopSignals.h"
#include "tools/convert/OutputText.h"
#include "tools/convert/StandardPlan.h"
#include "tools/convert/TProgressLine.h"
#include "workflow/StandardConversion.h"
#include "workflow/TStandardRunner.h"
#include "workflow/WorkFiles.h"

namespace marvok::convert {
namespace {

namespace fs = std::filesystem;

// The link /proc/self/exe names the running executable itself, so the result does not depend on
// how the program was called. RunStandard looks for the normalize program in this folder.
fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

// The window's copy of the chosen file, replacing an older copy of the same name.
std::string KeepOriginal(const TFileJob& job) {
  std::error_code ec;
  fs::create_directories(job.KeepCopy.parent_path(), ec);
  // An error in making the folder is reported in place of trying the copy; the empty string means
  // the copy is there.
  const std::string error = ec ? ec.message() : CopyReplacing(job.Input, job.KeepCopy);
  return error.empty() ? std::string() : Filled(_("cannot copy it to {0}: {1}"), {job.KeepCopy.parent_path().string(), error});
}

// NotDone is what a job cut short by a stop ends with. A job no worker took has no report at all,
// and shows only in the remainder that TTally::Summary works out.
enum class TJobStatus { NotDone, Converted, Skipped, Failed };

// What became of one input, for the summary and the JSON line.
struct TJobReport {
  TJobStatus Status = TJobStatus::NotDone;
  std::string Error;
  std::vector<std::string> Warnings;   // a WAV input that ended early, say
  // These three are set for a converted file alone; for any other status they stay empty and
  // JsonLine writes null.
  std::optional<std::int64_t> Frames;
  std::optional<double> PeakDb, GainDb;
};

// The frames of a finished result, from its header.
std::optional<std::int64_t> ResultFrames(const fs::path& result) {
  TWaveIn in;
  if (!OpenWaveFile(in, result.string()).empty()) return std::nullopt;
  // Bytes of one frame over all channels: 16-bit stereo gives 2 * (16 / 8) = 4, so 4000 data bytes
  // are 1000 frames. The test below keeps a header with no channels, or fewer than 8 bits, from
  // dividing by zero.
  const std::int64_t frameBytes = std::int64_t(in.GetChannels()) * (in.GetBitsPerSample() / 8);
  return frameBytes > 0 ? std::optional(in.TotalBytes / frameBytes) : std::nullopt;
}

// Converts one planned input (its -k copy first, its result's folder made).
TJobReport RunJob(TStandardRunner& runner, const TFileJob& job, const TStandardOptions& o, const fs::path& normalize,
                  int workers, const std::vector<fs::path>& memoryFolders, const std::function<void(int)>& progress) {
  TJobReport report;
  // Failed is the starting value, so each early return below needs only its Error filled in; the
  // other endings set their own status.
  report.Status = TJobStatus::Failed;
  // Refused and skipped jobs return before anything is written: no copy is kept and no folder made
  // for them.
  if (!job.Refusal.empty()) {
    report.Error = job.Refusal;
    return report;
  }
  if (job.Skip) {
    report.Status = TJobStatus::Skipped;
    return report;
  }
  // The copy comes before the conversion because with --in-place the result replaces the input. If
  // the copy fails the job ends below, before the runner starts, and the input keeps its content.
  if (!job.KeepCopy.empty()) report.Error = KeepOriginal(job);
  std::error_code ec;
  // A result beside an input named without a folder goes in the current one, which exists.
  const fs::path folder = job.Output.parent_path();
  // create_directories returns false both for a folder that was already there and for a failure,
  // so only `ec` tells the two apart.
  if (report.Error.empty() && !folder.empty() && !fs::create_directories(folder, ec) && ec)
    report.Error = Filled(_("cannot make the folder {0}: {1}"), {folder.string(), ec.message()});
  if (!report.Error.empty()) return report;
  TStandardJob standard;
  standard.Input = job.Input;
  standard.Output = job.Output;
  standard.NormalizeProgram = normalize;
  standard.WorkDir = o.WorkDir;
  standard.MemoryFolders = memoryFolders;
  // The flag is handed over so that a stop can reach a conversion under way; the loop in
  // RunStandard looks at it only between files.
  standard.Stop = &TStopSignals::Flag();
  standard.Resampler = o.Resampler;
  standard.OnProgress = progress;
  // The number of threads really started, not the -j value, which may be larger than the number of
  // files.
  standard.JobsAtOnce = workers;
  const TStandardResult result = runner.Run(standard);
  report.Warnings = result.Warnings;
  // A stop is not a failure of the file: Error stays empty, so no message is printed, and the job
  // is counted as not done.
  if (result.Outcome.Failure == TStandardFailure::Stopped) {
    report.Status = TJobStatus::NotDone;
  } else if (!result.Ok) {
    report.Error = result.Error;
  } else {
    report.Status = TJobStatus::Converted;
    report.Frames = ResultFrames(job.Output);
    report.PeakDb = result.PeakDb;
    report.GainDb = result.GainDb;
  }
  return report;
}

// A dry run uses the same statuses as a real one, so Converted there means the job would go ahead,
// and reads "planned".
const char* StatusName(TJobStatus status, bool dryRun) {
  switch (status) {
    case TJobStatus::Converted: return dryRun ? "planned" : "converted";
    case TJobStatus::Skipped: return "skipped";
    case TJobStatus::Failed: return "failed";
    case TJobStatus::NotDone: break;
  }
  return "not done";
}

// Two decimals are kept, so -3.456 is written as -3.46; a missing value becomes null, which leaves
// the key in place.
std::string JsonNumber(const std::optional<double>& value) {
  if (!value) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *value);
  return text;
}

// One JSON object for `job`, on one line.
std::string JsonLine(const TFileJob& job, const TJobReport& r, bool dryRun) {
  std::string line = "{\"input\": " + JsonString(job.Input.string()) + ", \"output\": " + JsonString(job.Output.string()) +
                     ", \"status\": \"" + StatusName(r.Status, dryRun) + "\"";
  // JsonString puts U+FFFD for a byte that is not UTF-8, and the name could not be recovered from
  // that. This extra key spells such bytes out: a lone byte 0x92 becomes \x92, whose backslash
  // JsonString then doubles.
  if (!IsUtf8(job.Input.string())) line += ", \"input_bytes\": " + JsonString(EscapedBytes(job.Input.string()));
  line += ", \"frames\": " + (r.Frames ? std::to_string(*r.Frames) : std::string("null"));
  line += ", \"peak\": " + JsonNumber(r.PeakDb) + ", \"gain\": " + JsonNumber(r.GainDb);
  line += ", \"error\": " + (r.Error.empty() ? std::string("null") : JsonString(r.Error));
  // Unlike "error", which is null when there is none, the "warnings" key is left out when the list
  // is empty.
  if (!r.Warnings.empty()) {
    line += ", \"warnings\": [";
    for (std::size_t i = 0; i < r.Warnings.size(); ++i) line += (i ? ", " : "") + JsonString(r.Warnings[i]);
    line += "]";
  }
  return line + "}\n";
}

// The counts of a batch; printed last, on standard error.
struct TTally {
  // Atomic because the workers count their jobs at the same time without a lock.
  std::atomic<std::size_t> Converted{0}, Skipped{0}, Failed{0};
  // Call it once at most for each job; NotDone adds to no counter, since Summary finds that number
  // by subtraction.
  void Count(TJobStatus status) {
    if (status == TJobStatus::Converted) ++Converted;
    if (status == TJobStatus::Skipped) ++Skipped;
    if (status == TJobStatus::Failed) ++Failed;
  }
  std::string Summary(std::size_t total, bool dryRun) const {
    // With 10 jobs, 6 converted, 1 skipped and 1 failed, 2 are left as not done. The counters must
    // have settled and their sum must not pass `total`, as the subtraction is unsigned;
    // RunStandard therefore calls this after the joins.
    const std::size_t notDone = total - Converted - Skipped - Failed;
    const std::size_t converted = Converted, skipped = Skipped, failed = Failed;
    // The counts in the words of the user's language, whose forms may depend on the number.
    const char* convertedText = dryRun ? TranslatedCount("{0} to convert", "{0} to convert", converted)
                                       : TranslatedCount("{0} converted", "{0} converted", converted);
    const char* failedText = dryRun ? TranslatedCount("{0} refused", "{0} refused", failed)
                                    : TranslatedCount("{0} failed", "{0} failed", failed);
    std::string text = "standard: " + Filled(convertedText, {std::to_string(converted)}) + ", " +
                       Filled(TranslatedCount("{0} skipped", "{0} skipped", skipped), {std::to_string(skipped)}) +
                       ", " + Filled(failedText, {std::to_string(failed)});
    if (notDone > 0)
      text += ", " + Filled(TranslatedCount("{0} not done (interrupted)", "{0} not done (interrupted)", notDone),
                            {std::to_string(notDone)});
    return text + (dryRun ? _(" (dry run: nothing written)") : "") + "\n";
  }
};

// What a dry run says of one job: its plan, and on standard error its refusal.
void ShowPlan(const TFileJob& job, const TStandardOptions& o, TTally& tally) {
  TJobReport report;
  // A refusal outranks a skip, in the same order as RunJob tests them.
  report.Status = !job.Refusal.empty() ? TJobStatus::Failed : job.Skip ? TJobStatus::Skipped : TJobStatus::Converted;
  report.Error = job.Refusal;
  tally.Count(report.Status);
  if (o.Json) {
    std::cout << JsonLine(job, report, true);
  } else if (report.Status != TJobStatus::Failed) {
    std::cout << PrintableName(job.Input.string()) << " -> " << PrintableName(job.Output.string())
              << (job.Skip ? _(" (exists; left as it is)") : "") << "\n";
  }
  // Printed with --json too, so a refusal then appears both in the JSON line and on standard
  // error.
  if (report.Status == TJobStatus::Failed)
    std::cerr << "marvok-convert: " << PrintableName(job.Input.string()) << ": " << job.Refusal << "\n";
}

}  // namespace

// Translators: the standard command's line in the overview's usage, after "marvok-convert ".
std::string StandardSynopsis() { return _("standard [OPTION...] FILE|DIR..."); }

std::string StandardSummary() {
  return _("  standard FILE|DIR...\n"
           "                       the window's job on each file or folder, without the window:\n"
           "                       decoded, levelled, made 8-bit mono 44100 Hz\n");
}

std::string StandardHelp() {
  return std::string(_("Usage: marvok-convert standard [OPTION...] FILE|DIR...\n"
                       "The window's job on each file convert reads (chosen by content), without the window:\n"
                       "decoded, levelled by normalize -m 100%, made 8-bit mono 44100 Hz; the result takes the\n"
                       "file's name with .wav, and the same bytes as the window's; a file is never replaced by\n"
                       "its own result unless --in-place asks for it. A folder is taken whole (its WAV and MP3\n"
                       "files and every file that starts as sound, hidden ones left out), its tree kept under\n"
                       "-o and -k.\n")) +
         "\n" +
         _("  -j, --jobs=N         files converted at once (default: the cores this process may use)\n"
           "  -o, --out-dir=DIR    where the results go (default: beside each file)\n"
           "      --in-place       a WAV file whose result takes its own name is replaced by it\n"
           "                       (without it such a file is refused: give -o DIR); -k DIR keeps\n"
           "                       a copy\n"
           "  -k, --keep-original=DIR  copy each file into DIR first, as the window keeps its\n"
           "                       \"Audio Original\"\n"
           "  -w, --work-dir=DIR   where the intermediate files go (default: a memory folder,\n"
           "                       $XDG_RUNTIME_DIR or /dev/shm, where they fit; else beside each\n"
           "                       result)\n"
           "  -n, --no-clobber     leave an existing result alone and say so (default: replace it)\n"
           "  -q, --quiet          no progress line (it shows only on a terminal), and no word of the\n"
           "                       results -n leaves alone\n"
           "      --dry-run        print each input and its result (IN -> OUT), and the refusals;\n"
           "                       convert and write nothing\n"
           "      --json           one JSON object per input and line on standard output: input,\n"
           "                       output, status (converted, skipped, failed; planned in a dry run),\n"
           "                       frames, peak (dBFS before levelling), gain (dB), error; in English\n"
           "                       whatever the locale, messages included\n"
           "      --resampler=R    builtin (default) or soxr (libsoxr at its very high quality)\n"
           "  -h, --help           print this text\n") +
         "\n" +
         _("-o and -k are made when missing, -w must exist; each is checked once, before any work.\n"
           "A file that fails is reported and the others go on; the last line on standard error\n"
           "counts the files converted, skipped and failed, and the exit status is 1 if any failed.\n"
           "Inputs must be regular files (a FIFO or a device is refused). Ctrl-C, SIGTERM or SIGHUP\n"
           "stops the batch, leaving the files not done as they were; a second one ends it at once.\n") +
         "\n" +
         _("Exit status: 0 done, 1 a file failed or was refused, 2 usage error; a run stopped by a\n"
           "signal ends as by that signal (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n");
}

TCommandRun ParseStandard(const std::vector<std::string>& args) {
  const std::optional<TStandardOptions> options = ParseStandardOptions(args);
  // An empty run stands for a request for help.
  if (!options) return {};
  // The options are copied into the function returned, because the local `options` is gone by the
  // time it is called.
  return [o = *options] {
    // A script reads what --json prints, and the messages beside it, in one language.
    if (o.Json) UseEnglishMessages();
    return RunStandard(o);
  };
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails, for one, when the kernel's mask is larger than cpu_set_t; one core is then
  // assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int RunStandard(const TStandardOptions& o) {
  if (const std::string problem = PrepareStandardFolders(o); !problem.empty()) {
    std::cerr << "marvok-convert: " << Filled(_("{0}; nothing converted"), {problem}) << "\n";
    return 1;
  }
  const std::vector<TFileJob> jobs = PlanStandardJobs(o);
  TTally tally;
  if (o.DryRun) {
    for (const TFileJob& job : jobs) ShowPlan(job, o, tally);
    // Flushed before the summary goes to standard error, so that the counts come after the plan
    // where both streams share a terminal.
    std::cout.flush();
    std::cerr << tally.Summary(jobs.size(), true);
    return tally.Failed > 0 ? 1 : 0;
  }
  // No more workers than files: 8 cores and 3 files give 3, while -j 2 and 3 files give 2. An
  // empty plan, such as a folder without sound files, still gets an upper bound of 1, since
  // std::clamp needs its bounds in order.
  const int workers = std::clamp<int>(o.Jobs > 0 ? o.Jobs : UsableCores(), 1, int(std::max<std::size_t>(jobs.size(), 1)));
  const fs::path normalize = ProgramFolder() / "normalize";
  const std::vector<fs::path> memoryFolders = MemoryWorkFolders();   // intermediates in memory where they fit
  TStopSignals::Catch();
  TProgressLine line(o.Quiet, jobs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    TStandardRunner runner;   // its components serve each of this thread's files
    // The stop is tested before an index is taken, so a stopped worker claims no further file. The
    // atomic increment gives each index to one worker only.
    for (std::size_t i; !TStopSignals::Requested() && (i = next++) < jobs.size();) {
      const TFileJob& job = jobs[i];
      const TJobReport report = RunJob(runner, job, o, normalize, workers, memoryFolders,
                                       [&](int percent) { line.Progress(job.Input, percent); });
      tally.Count(report.Status);
      if (report.Status == TJobStatus::Failed)
        line.Message("marvok-convert: " + job.Input.string() + ": " + report.Error + "\n");
      if (report.Status == TJobStatus::Skipped && !o.Quiet)
        line.Message("marvok-convert: " + job.Output.string() + ": " + _("exists; left as it is (--no-clobber)") + "\n");
      for (const std::string& warning : report.Warnings)
        line.Message("marvok-convert: " + job.Input.string() + ": " + warning + "\n");
      // With several workers the lines come in the order the files finish, which need not be the
      // order of the inputs. A job cut short by a stop gets no line.
      if (o.Json && report.Status != TJobStatus::NotDone) line.Output(JsonLine(job, report, false));
      line.FileDone();
    }
  };
  std::vector<std::thread> threads;
  // Counting starts at 1 because the calling thread is a worker too, through the work() call
  // below.
  for (int w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  line.End();
  // Done only after the joins, when no worker can still be reading through the module.
  UnloadMediaModule();   // loaded by the first MP3 opened, if any
  if (TStopSignals::Requested())
    std::fprintf(stderr, "marvok-convert: %s\n", _("interrupted; the files not done were left as they were"));
  std::fputs(tally.Summary(jobs.size(), false).c_str(), stderr);
  // A stop gives 1 even when no file failed, as part of the batch may be undone.
  return tally.Failed > 0 || TStopSignals::Requested() ? 1 : 0;
}

}  // namespace marvok::convert
