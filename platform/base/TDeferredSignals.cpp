/*
 * Blocks the signals in the thread's mask, then restores the saved mask whole, so one blocked
 * before stays blocked.
 */
#include "platform/base/TDeferredSignals.h"

#include <pthread.h>

namespace marvok {

TDeferredSignals::TDeferredSignals(std::initializer_list<int> signals) {
  sigset_t held;
  sigemptyset(&held);
  for (int s : signals) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &FPrevious);
}

TDeferredSignals::~TDeferredSignals() { pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr); }

}  // namespace marvok
