#include "tools/convert/StandardPlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "audio/formats/InputFiles.h"
#include "platform/base/Messages.h"
#include "platform/base/RegularFiles.h"
#include "workflow/StandardSteps.h"

namespace marvok::convert {
namespace {

namespace fs = std::filesystem;

using TIdentity = std::pair<dev_t, ino_t>;

// A file's identity (device and inode), where it exists: links and hard links included.
std::optional<TIdentity> FileIdentity(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return TIdentity(status.st_dev, status.st_ino);
}

// An input, and the folder its result takes under -o (and its copy under -k): empty for a
// file named on the command line, the folder's own name and the path below it for a file
// found in a folder.
struct TInputFile {
  fs::path Path;
  fs::path Below;
  std::string Refusal;   // a folder that could not be read
};

// In a folder: what the window lists (by the name) and any file that starts as a sound
// `convert` reads (by the content); other files (covers, playlists, notes) are not inputs.
bool TakenFromFolder(const fs::path& file) {
  return NamedMp3OrWav(file) || StartsAsSound(file.string());
}

// The folder's own name, as `cp -r` keeps it: "in/" and "./in" are "in"; "." and ".." are
// the name of the folder they stand for.
fs::path FolderName(const fs::path& folder) {
  fs::path name = folder.lexically_normal();
  if (!name.has_filename()) name = name.parent_path();
  if (name.filename() == "." || name.filename() == "..") {
    std::error_code ec;
    name = fs::weakly_canonical(folder, ec);
  }
  return name.filename();
}

// The walk of one folder, in name order; hidden entries (our own work files among them) and
// the folders the results go to are left out, and links to folders are not followed.
void Walk(const fs::path& folder, const fs::path& below, const std::set<fs::path>& own, std::vector<TInputFile>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) {
    out.push_back({folder, below, Filled(_("cannot read the folder: {0}"), {ec.message()})});
    return;
  }
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    const fs::path name = entry.path().filename();
    if (name.string().front() == '.') continue;
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (!own.contains(fs::weakly_canonical(entry.path(), ec))) Walk(entry.path(), below / name, own, out);
    } else if (entry.is_regular_file(ec) && TakenFromFolder(entry.path())) {
      out.push_back({entry.path(), below, {}});
    }
  }
}

std::vector<TInputFile> ExpandInputs(const TStandardOptions& o) {
  std::set<fs::path> own;
  for (const std::string& folder : {o.OutDir, o.WorkDir, o.KeepOriginal}) {
    std::error_code ec;
    if (!folder.empty()) own.insert(fs::weakly_canonical(folder, ec));
  }
  std::vector<TInputFile> inputs;
  for (const std::string& argument : o.Files) {
    std::error_code ec;
    if (fs::is_directory(argument, ec))
      Walk(argument, FolderName(argument), own, inputs);
    else
      inputs.push_back({argument, {}, {}});
  }
  return inputs;
}

// Why `job` cannot go ahead, given the inputs of the batch and the results and copies taken
// by the jobs before it; empty when it can.
std::string Refusal(const TFileJob& job, const TStandardOptions& o, const std::set<TIdentity>& inputs,
                    std::map<fs::path, fs::path>& results, std::map<fs::path, fs::path>& copies) {
  if (std::string why = NotRegularFileReason(job.Input.string()); !why.empty()) return why;
  const auto input = FileIdentity(job.Input), output = FileIdentity(job.Output);
  const bool itself = input && output && *input == *output;
  if (itself && !o.InPlace)
    return _("its result would take its own name and replace it; not converted (-o DIR puts the results in another "
             "folder, --in-place replaces the file)");
  if (!itself && output && inputs.contains(*output))
    return Filled(_("its result {0} would replace another input; not converted"), {job.Output.string()});
  std::error_code ec;
  const fs::path key = fs::weakly_canonical(job.Output, ec);
  if (const auto [at, fresh] = results.emplace(ec ? job.Output : key, job.Input); !fresh)
    return Filled(_("its result {0} is also {1}'s; not converted"), {job.Output.string(), at->second.string()});
  if (job.KeepCopy.empty()) return {};
  const fs::path copyKey = fs::weakly_canonical(job.KeepCopy, ec);
  if (const auto [at, fresh] = copies.emplace(ec ? job.KeepCopy : copyKey, job.Input); !fresh)
    return Filled(_("its copy {0} would replace {1}'s; not converted"), {job.KeepCopy.string(), at->second.string()});
  return {};
}

enum class TMissing { Make, Allow, Refuse };

std::string FolderProblem(const std::string& option, const std::string& folder, TMissing missing) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (fs::is_directory(status)) return {};
  if (fs::exists(status)) return Filled(_("{0} {1}: not a folder"), {option, folder});
  if (missing == TMissing::Allow) return {};
  if (missing == TMissing::Refuse) return option + " " + folder + ": " + std::generic_category().message(ENOENT);
  fs::create_directories(folder, ec);
  return ec ? Filled(_("{0} {1}: cannot make it: {2}"), {option, folder, ec.message()}) : std::string();
}

}  // namespace

std::vector<TFileJob> PlanStandardJobs(const TStandardOptions& o) {
  const std::vector<TInputFile> files = ExpandInputs(o);
  std::set<TIdentity> inputs;
  for (const TInputFile& file : files)
    if (const auto identity = FileIdentity(file.Path)) inputs.insert(*identity);
  std::map<fs::path, fs::path> results, copies;
  std::vector<TFileJob> jobs;
  for (const TInputFile& file : files) {
    TFileJob job;
    job.Input = file.Path;
    const fs::path folder = o.OutDir.empty() ? file.Path.parent_path() : fs::path(o.OutDir) / file.Below;
    job.Output = folder / StandardResultName(file.Path);
    if (!o.KeepOriginal.empty()) job.KeepCopy = fs::path(o.KeepOriginal) / file.Below / file.Path.filename();
    job.Refusal = file.Refusal.empty() ? Refusal(job, o, inputs, results, copies) : file.Refusal;
    std::error_code ec;
    if (job.Refusal.empty() && o.NoClobber && fs::exists(job.Output, ec)) job.Skip = true;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::string PrepareStandardFolders(const TStandardOptions& o) {
  // A dry run makes nothing: a missing -o or -k is one it would make.
  const TMissing made = o.DryRun ? TMissing::Allow : TMissing::Make;
  struct TFolder {
    const char* Option;
    const std::string& Name;
    TMissing Missing;
  };
  const TFolder folders[] = {{"-o", o.OutDir, made}, {"-k", o.KeepOriginal, made}, {"-w", o.WorkDir, TMissing::Refuse}};
  // All are looked at before one is made, so that a refusal leaves nothing behind.
  for (const TFolder& f : folders) {
    const TMissing missing = f.Missing == TMissing::Make ? TMissing::Allow : f.Missing;
    if (std::string problem = f.Name.empty() ? "" : FolderProblem(f.Option, f.Name, missing); !problem.empty())
      return problem;
  }
  for (const TFolder& f : folders) {
    const bool make = !f.Name.empty() && f.Missing == TMissing::Make;
    if (std::string problem = make ? FolderProblem(f.Option, f.Name, f.Missing) : ""; !problem.empty()) return problem;
  }
  return {};
}

}  // namespace marvok::convert
