#include "platform/base/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/base/TFileHandle.h"

extern char** environ;

namespace marvok {
namespace {

// The actions and attributes of one spawn, released on every path.
struct TSpawnSetup {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  TSpawnSetup() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;
};

// Decodes a wait status: exit(3) gives ExitCode 3 and Crashed false, while death by SIGTERM gives
// Crashed true and ExitCode -1.
TToolResult Ended(int status) {
  TToolResult result;
  result.Started = true;
  result.Crashed = WIFSIGNALED(status);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Sleeps until `child` may have ended or `pause` has passed. The child's process descriptor
// wakes the wait the moment it ends (a short tool ran 4 ms and was noticed up to 5 ms late);
// without one (an older kernel) the pause is slept out.
void AwaitChild(const TFileHandle& process, std::chrono::microseconds pause) {
  if (process) {
    pollfd ready{process.Get(), POLLIN, 0};
    ::poll(&ready, 1, int(std::max<std::int64_t>(1, pause.count() / 1000)));
    return;
  }
  std::this_thread::sleep_for(pause);
}

// Waits for `child`; while a stop may come, it looks at least every 5 ms, so that the stop
// is noticed within a few ms.
int WaitForChild(pid_t child, const std::atomic<bool>* stop) {
  int status = 0;
  if (!stop) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  // The system call itself: the C library's wrapper is not declared for C++ in every release.
  const TFileHandle process(int(::syscall(SYS_pidfd_open, child, 0)));
  bool terminated = false;
  auto killAt = std::chrono::steady_clock::time_point::max();
  for (auto pause = std::chrono::microseconds(process ? 5000 : 200);;) {
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child || (got < 0 && errno != EINTR))
      return status;
    if (*stop && !terminated) {
      kill(child, SIGTERM);
      terminated = true;
      killAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    if (terminated && std::chrono::steady_clock::now() >= killAt)
      kill(child, SIGKILL);
    AwaitChild(process, pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

// A pipe for the child's standard output, both ends closed on every path.
struct TOutputPipe {
  int Ends[2] = {-1, -1};
  ~TOutputPipe() {
    for (const int end : Ends)
      if (end >= 0) ::close(end);
  }
  void CloseWriteEnd() {
    ::close(Ends[1]);
    Ends[1] = -1;
  }
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(Ends[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      text.append(buffer, std::size_t(got));
    }
    return text;
  }
};

}  // namespace

TToolResult RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workDir, const std::atomic<bool>* stop, std::string* output) {
  TSpawnSetup setup;
  TOutputPipe pipe;
  if (output && ::pipe2(pipe.Ends, O_CLOEXEC) != 0) {
    TToolResult result;
    result.ErrorText = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output)
    posix_spawn_file_actions_adddup2(&setup.Actions, pipe.Ends[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&setup.Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!workDir.empty())
    posix_spawn_file_actions_addchdir_np(&setup.Actions, workDir.c_str());
  // The child starts with the default signal dispositions, whatever the caller ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.Attributes, &defaults);
  posix_spawnattr_setflags(&setup.Attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), &setup.Actions, &setup.Attributes, argv.data(), environ);
  if (error != 0) {
    TToolResult result;
    result.ErrorText = std::strerror(error);
    return result;
  }
  if (!output) return Ended(WaitForChild(child, stop));
  pipe.CloseWriteEnd();
  const int status = WaitForChild(child, stop);
  *output = pipe.ReadAll();
  return Ended(status);
}

}  // namespace marvok
