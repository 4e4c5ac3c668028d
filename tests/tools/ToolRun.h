#pragma once
// Runs the built command-line programs as users do: no shell, standard output and error
// captured through files, the exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace marvok::test {

struct TToolResult {
  int Status = -1;   // the exit status; 128 + the signal when one ended the program
  std::string Out, Err;
};

inline std::string SlurpText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Waits for `pid` and collects its exit status and the streams captured in `out` and `err`,
// which are removed.
inline TToolResult Finish(pid_t pid, const std::filesystem::path& out, const std::filesystem::path& err) {
  int status = 0;
  waitpid(pid, &status, 0);
  TToolResult r;
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Out = SlurpText(out);
  r.Err = SlurpText(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

inline std::string ToolPath(const std::string& program) { return std::string(MARVOK_BIN_DIR) + "/" + program; }

// `s` as one word for /bin/sh, whatever it holds: the build folder may have spaces in its path.
inline std::string ShellWord(const std::string& s) {
  std::string word = "'";
  for (const char c : s) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// `scratch` holds the captured streams; `input` becomes standard input when not empty.
inline TToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& scratch, const std::string& input = "") {
  const std::string path = ToolPath(program);
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto out = scratch / ".stdout", err = scratch / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? Finish(pid, out, err) : TToolResult{};
}

// Runs `command` with /bin/sh (for limits, pipelines and environment settings); `scratch`
// holds the captured streams.
inline TToolResult RunShell(const std::string& command, const std::filesystem::path& scratch) {
  const auto out = scratch / ".stdout", err = scratch / ".stderr";
  const std::string line = "(" + command + ") >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  std::vector<std::string> args = {"/bin/sh", "-c", line};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return {};
  return Finish(pid, out, err);
}

#ifdef MARVOK_FAILING_READ
// The shell words that preload the failing read() (FailingRead.cpp) into a command: reads of
// the file whose name ends with `suffix` fail with EIO from byte `after` on, or end there with
// `asEnd`. The module is named through the library path, which may hold spaces (LD_PRELOAD
// splits at them); the C locale gives the system's English text.
inline std::string FailingReadEnv(const std::string& suffix, std::int64_t after, bool asEnd = false) {
  const std::filesystem::path module = MARVOK_FAILING_READ;
  return "LC_ALL=C LD_LIBRARY_PATH='" + module.parent_path().string() + "'${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} " +
         "LD_PRELOAD=" + module.filename().string() +
         " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 MARVOK_FAIL_READ_PATH='" + suffix +
         "' MARVOK_FAIL_READ_AFTER=" + std::to_string(after) + (asEnd ? " MARVOK_FAIL_READ_EOF=1 " : " ");
}
#endif

// The names in `folder`, sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// True when process `pid` holds a file with no name in `folder` (an O_TMPFILE file there, or
// one deleted). Sanitizer runtimes hold unnamed files of their own elsewhere.
inline bool HoldsUnnamedFile(pid_t pid, const std::filesystem::path& folder) {
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code readError;
    const std::string target = std::filesystem::read_symlink(entry.path(), readError).string();
    if (!readError && target.rfind(prefix, 0) == 0 && target.size() > 10 &&
        target.compare(target.size() - 10, 10, " (deleted)") == 0)
      return true;
  }
  return false;
}

}  // namespace marvok::test
