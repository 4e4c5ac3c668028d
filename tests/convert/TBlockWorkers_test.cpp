// The block workers on their own: every unit once a round on its one thread, what the jobs
// write seen after Wait, a job's failure raised by Wait, and an end at any moment; each with
// rounds that follow at once (the threads find them while spinning) and with pauses longer
// than the spin (the threads have gone to sleep).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/convert/TBlockWorkers.h"

namespace marvok {
namespace {

using namespace std::chrono_literals;

struct TShape {
  std::int32_t Threads, Units;
  bool CallerTakesPart;
  std::chrono::microseconds Pause;   // between rounds
};

const std::vector<TShape> Shapes = {
    {1, 1, false, 0us}, {2, 5, false, 0us},   {3, 4, true, 0us},
    {2, 3, true, 500us}, {1, 4, false, 500us}, {4, 9, true, 2ms},
};

// Each unit adds its round's number to its own slot; the caller reads the slots after Wait
// (not atomics: a missing ordering shows under ThreadSanitizer) and checks which thread ran it.
TEST(TBlockWorkers, EveryUnitRunsOnceARoundOnItsOwnThreadAndItsWritesAreSeen) {
  for (const TShape& s : Shapes) {
    std::vector<std::int64_t> sums(std::size_t(s.Units), 0);
    std::vector<std::thread::id> ranOn(std::size_t(s.Units));
    std::int64_t round = 0;
    TBlockWorkers workers(s.Threads, s.Units, [&](std::int32_t unit) {
      sums[std::size_t(unit)] += round;
      const std::thread::id me = std::this_thread::get_id();
      if (ranOn[std::size_t(unit)] == std::thread::id()) ranOn[std::size_t(unit)] = me;
      EXPECT_EQ(ranOn[std::size_t(unit)], me) << "unit " << unit << " changed threads";
    }, s.CallerTakesPart);
    ASSERT_EQ(workers.Threads(), s.Threads);
    std::int64_t want = 0;
    for (round = 1; round <= 40; ++round) {
      workers.Post();
      workers.RunCallerShare();
      workers.Wait();
      want += round;
      for (std::int32_t u = 0; u < s.Units; ++u)
        ASSERT_EQ(sums[std::size_t(u)], want) << s.Threads << " threads, unit " << u << ", round " << round;
      if (s.Pause.count() > 0) std::this_thread::sleep_for(s.Pause);
    }
    const std::int32_t participants = s.Threads + (s.CallerTakesPart ? 1 : 0);
    for (std::int32_t u = 0; u < s.Units; ++u) {
      const bool callers = s.CallerTakesPart && u % participants == s.Threads;
      EXPECT_EQ(ranOn[std::size_t(u)] == std::this_thread::get_id(), callers) << "unit " << u;
    }
  }
}

TEST(TBlockWorkers, AJobsFailureIsRaisedByWaitAndTheNextRoundRuns) {
  for (const TShape& s : Shapes) {
    std::atomic<int> failIn{3}, ran{0};
    int round = 0;
    TBlockWorkers workers(s.Threads, s.Units, [&](std::int32_t unit) {
      ++ran;
      if (unit == s.Units - 1 && round == failIn.load()) throw std::runtime_error("unit failed");
    }, s.CallerTakesPart);
    for (round = 1; round <= 5; ++round) {
      ran = 0;
      workers.Post();
      if (round == failIn.load()) {
        EXPECT_THROW(
            {
              workers.RunCallerShare();
              workers.Wait();
            },
            std::runtime_error);
        workers.Wait();   // a caller's own unit may have thrown first: the round is over either way
      } else {
        workers.RunCallerShare();
        EXPECT_NO_THROW(workers.Wait()) << "round " << round;
      }
      EXPECT_EQ(ran.load(), s.Units) << "round " << round;
      if (s.Pause.count() > 0) std::this_thread::sleep_for(s.Pause);
    }
  }
}

// Ended with no round, right after one, and after its threads have gone to sleep: each end
// returns (a thread still spinning must see it too).
TEST(TBlockWorkers, EndsAtAnyMoment) {
  for (const auto pause : {0us, 50us, 2000us}) {
    for (const bool afterRound : {false, true}) {
      std::atomic<int> ran{0};
      {
        TBlockWorkers workers(3, 3, [&](std::int32_t) { ++ran; });
        if (afterRound) {
          workers.Post();
          workers.Wait();
        }
        std::this_thread::sleep_for(pause);
      }
      EXPECT_EQ(ran.load(), afterRound ? 3 : 0);
    }
  }
}

}  // namespace
}  // namespace marvok
