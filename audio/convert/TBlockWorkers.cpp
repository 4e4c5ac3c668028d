/*
 * Runs numbered jobs in rounds on standing threads that sleep between rounds. A changed round
 * number wakes them, and a busy count under the same mutex tells Wait when the last has finished.
 * A thread's exception is kept until Wait.
 */
#include "audio/convert/TBlockWorkers.h"

#include <utility>

namespace marvok {

TBlockWorkers::TBlockWorkers(std::int32_t threads, std::int32_t units, TJob job, bool callerTakesPart)
    : FThreadCount(threads), FUnits(units), FCallerTakesPart(callerTakesPart), FJob(std::move(job)) {
  FThreads.reserve(std::size_t(threads));
  try {
    for (std::int32_t t = 0; t < threads; ++t) FThreads.emplace_back([this, t] { Run(t); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    // No destructor runs after a throwing constructor, and destroying a joinable std::thread
    // terminates the process.
    for (auto& thread : FThreads) thread.join();
    throw;
  }
}

TBlockWorkers::~TBlockWorkers() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWake.notify_all();
  for (auto& thread : FThreads) thread.join();
}

void TBlockWorkers::Post() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    ++FRound;
    FBusy = Threads();
  }
  FWake.notify_all();
}

void TBlockWorkers::RunCallerShare() {
  if (!FCallerTakesPart) return;
  const std::int32_t participants = Participants();
  // With 2 threads and 7 units the stride is 3: the caller runs 2 and 5.
  for (std::int32_t unit = FThreadCount; unit < FUnits; unit += participants) FJob(unit);
}

void TBlockWorkers::Wait() {
  std::unique_lock<std::mutex> lock(FLock);
  FDone.wait(lock, [this] { return FBusy == 0; });
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
}

void TBlockWorkers::Run(std::int32_t thread) {
  std::uint64_t seen = 0;
  const std::int32_t participants = Participants();
  while (true) {
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [&] { return FStop || FRound != seen; });
      // Stop wins over a posted round not yet picked up.
      if (FStop) return;
      seen = FRound;
    }
    std::exception_ptr error;
    try {
      for (std::int32_t unit = thread; unit < FUnits; unit += participants) FJob(unit);
    } catch (...) {
      // The thread's remaining units are skipped, but it still counts down, or Wait would never
      // return.
      error = std::current_exception();
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (error && !FError) FError = error;
      last = --FBusy == 0;
    }
    if (last) FDone.notify_one();
  }
}

}  // namespace marvok
