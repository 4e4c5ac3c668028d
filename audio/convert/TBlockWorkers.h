#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marvok {

// A fixed set of threads that run a job on every one of `units` work items once per round:
// Post starts a round, Wait blocks until it is done. The caller may take part, as one more
// participant whose items it runs itself between Post and Wait (RunCallerShare): with as many
// busy threads as processors, the scheduler then has no third thread to stack onto a
// processor that already runs one. Item i always runs on participant i % participants (the
// caller last), so whatever state an item keeps stays on one thread. The threads live as long
// as the object (a read cycle), not a round.
class TBlockWorkers {
public:
  using TJob = std::function<void(std::int32_t unit)>;

  TBlockWorkers(std::int32_t threads, std::int32_t units, TJob job, bool callerTakesPart = false);
  ~TBlockWorkers();
  TBlockWorkers(const TBlockWorkers&) = delete;
  TBlockWorkers& operator=(const TBlockWorkers&) = delete;

  // Starts a round; the previous one must have been waited for. What the caller wrote before
  // Post is visible to the jobs, and what the jobs wrote is visible after Wait.
  void Post();
  // The caller's own items of the round posted last (none unless it takes part).
  void RunCallerShare();
  // Waits for the round posted last (returns at once if none); rethrows a job's exception.
  void Wait();
  std::int32_t Threads() const { return FThreadCount; }

private:
  void Run(std::int32_t thread);

  std::int32_t Participants() const { return FThreadCount + (FCallerTakesPart ? 1 : 0); }

  const std::int32_t FThreadCount, FUnits;
  const bool FCallerTakesPart;
  const TJob FJob;
  std::mutex FLock;
  std::condition_variable FWake, FDone;
  std::uint64_t FRound = 0;
  std::int32_t FBusy = 0;   // threads still working on the current round
  // Copies of FRound and FBusy for a short spin before sleeping: rounds come every few hundred
  // microseconds, and a sleeping thread takes tens of them to wake.
  std::atomic<std::uint64_t> FPostedRound{0};
  std::atomic<std::int32_t> FStillBusy{0};
  std::atomic<bool> FStopping{false};
  bool FStop = false;
  std::exception_ptr FError;
  std::vector<std::thread> FThreads;
};

}  // namespace marvok
