#include "tools/normalize/Interruption.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace marvok {
namespace {

volatile std::sig_atomic_t GInterrupted = 0;

void OnSignal(int) { GInterrupted = 1; }

}  // namespace

void InstallInterruptionHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;   // no SA_RESTART: a blocked read or write returns and the flag is seen
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted() { return GInterrupted != 0; }

void SetInterrupted(bool value) { GInterrupted = value ? 1 : 0; }

}  // namespace marvok
