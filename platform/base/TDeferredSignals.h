#pragma once
#include <signal.h>

#include <initializer_list>

namespace marvok {

// Holds the given signals back for as long as it lives, on the calling thread: a signal that
// arrives meanwhile is delivered, with its usual effect, when the object goes. For work that
// must not stop halfway, such as moving a file's content in place.
class TDeferredSignals {
public:
  explicit TDeferredSignals(std::initializer_list<int> signals);
  ~TDeferredSignals();
  TDeferredSignals(const TDeferredSignals&) = delete;
  TDeferredSignals& operator=(const TDeferredSignals&) = delete;

private:
  sigset_t FPrevious;
};

}  // namespace marvok
