#pragma once
#include <atomic>
#include <chrono>
#include <functional>

namespace marvok {

// The command-line programs' one answer to SIGINT, SIGTERM and SIGHUP. The first asks the
// run to stop: Requested() turns true, and blocking calls return EINTR instead of being
// restarted. The run then ends within Grace whatever it is doing: a second signal, or a stop
// that has not ended the run by then (an open or a write that waits for a peer), runs the
// forced-end work and ends the program at once. A program that stopped ends as the signal
// would have ended it (EndAsSignalled), so that a shell sees 130, 143 or 129 and a script's
// loop stops too. Commands that write nothing keep the default dispositions, which end them
// at once the same way. SIGPIPE and SIGXFSZ are ignored, so that a reader that leaves a pipe
// and a file-size limit become write errors (EPIPE, EFBIG).
class TStopSignals {
public:
  static constexpr std::chrono::milliseconds Grace{2000};

  // Installs the handlers and starts the thread that watches them; once per process.
  static void Catch();
  static bool Requested();
  // The flag the workers poll (set by the first signal).
  static const std::atomic<bool>& Flag();
  // Ends the program by the first signal caught (SIGTERM when none was).
  [[noreturn]] static void EndAsSignalled();
  // For tests of what a stop does: raises or clears the request by hand.
  static void SetRequested(bool requested);

  // While one lives, its work runs before a forced end (on the watching thread), to leave the
  // files consistent: a named temporary file removed, say. One at a time.
  class TForcedEndWork {
  public:
    explicit TForcedEndWork(std::function<void()> work);
    ~TForcedEndWork();
    TForcedEndWork(const TForcedEndWork&) = delete;
    TForcedEndWork& operator=(const TForcedEndWork&) = delete;
  };
};

}  // namespace marvok
