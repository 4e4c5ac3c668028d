/*
 * Starts a program directly through posix_spawnp, optionally collects its standard output through
 * a pipe, and waits for its exit status. A second function looks for an executable along PATH
 * without starting it.
 */
#include "tests/support/Programs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace marvok::test {

int RunProgram(const std::vector<std::string>& args, std::string* output) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    if (pipe(pipeFds) != 0) return -1;
    // In the child, standard output becomes the write end; both original descriptors are then
    // closed there.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // The parent must drop its own write end before it reads, or the read would never see the end
    // of the output.
    close(pipeFds[1]);
    if (rc == 0) {
      char buffer[65536];
      ssize_t n;
      while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, std::size_t(n));
    }
    close(pipeFds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  // The output has been read to its end by now, so the child can't be stuck on a full pipe while
  // it is waited for.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH stands for the current folder.
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace marvok::test
