#include "platform/base/TStopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace marvok {
namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> GRequested{false};
std::atomic<int> GFirstSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");
int GWake[2] = {-1, -1};   // the handler writes a byte per signal; the watcher reads them

std::mutex& WorkLock() {
  static std::mutex lock;
  return lock;
}
std::function<void()>& Work() {
  static std::function<void()> work;
  return work;
}

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  int none = 0;
  GFirstSignal.compare_exchange_strong(none, signal);
  GRequested.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(GWake[1], &byte, 1);
  errno = saved;
}

[[noreturn]] void EndBy(int signal) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);   // not reached: the default action of these signals ends the process
}

// Wakes at the first signal, then waits for a second one or the end of the grace time; the
// run normally ends first, and the process with it.
void Watch() {
  pollfd wake = {GWake[0], POLLIN, 0};
  while (::poll(&wake, 1, -1) <= 0) {
  }
  char bytes[16];
  [[maybe_unused]] const ssize_t first = ::read(GWake[0], bytes, 1);
  const auto deadline = std::chrono::steady_clock::now() + TStopSignals::Grace;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&wake, 1, int(left.count()) + 1) > 0) break;
  }
  {
    std::lock_guard lock(WorkLock());
    if (Work()) Work()();
  }
  EndBy(GFirstSignal.load());
}

}  // namespace

void TStopSignals::Catch() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(GWake, O_CLOEXEC | O_NONBLOCK) != 0) GWake[0] = GWake[1] = -1;
    sigset_t held, previous;
    sigemptyset(&held);
    for (const int s : StopSignals) sigaddset(&held, s);
    // The watcher keeps the signals blocked, so that they interrupt the threads doing the work.
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    if (GWake[0] >= 0) std::thread(Watch).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: a blocked open, read or write returns where it can
    for (const int s : StopSignals) ::sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
  });
}

bool TStopSignals::Requested() { return GRequested.load(); }

const std::atomic<bool>& TStopSignals::Flag() { return GRequested; }

void TStopSignals::SetRequested(bool requested) { GRequested.store(requested); }

void TStopSignals::EndAsSignalled() {
  std::cout.flush();
  std::fflush(nullptr);
  const int signal = GFirstSignal.load();
  EndBy(signal != 0 ? signal : SIGTERM);
}

TStopSignals::TForcedEndWork::TForcedEndWork(std::function<void()> work) {
  std::lock_guard lock(WorkLock());
  Work() = std::move(work);
}

TStopSignals::TForcedEndWork::~TForcedEndWork() {
  std::lock_guard lock(WorkLock());
  Work() = nullptr;
}

}  // namespace marvok
