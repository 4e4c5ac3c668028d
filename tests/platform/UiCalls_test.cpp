/*
 * Exercises the call queue without Qt: worker threads hand calls to RunOnUiThread and wait, while
 * the test thread, declared the UI thread by the fixture, pumps until the expected results are in.
 * Joins come after the pumping, since a worker can't end before its calls have run. The last test
 * covers the error display, a setting that outlives the test and so is put back at its end.
 */
#include "platform/base/UiCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace marvok {
namespace {

using namespace std::chrono_literals;

class UiCalls : public ::testing::Test {
protected:
  void SetUp() override { SetUiThread(); }
  // Pumps until `done` holds; false if it never does within a few seconds.
  template <class Pred>
  bool PumpUntil(Pred done) {
    // 1000 rounds with a 5 ms wait give about five seconds when no call comes.
    for (int i = 0; i < 1000 && !done(); ++i) WaitAndPumpUiCalls(5ms);
    return done();
  }
};

TEST_F(UiCalls, CallFromTheUiThreadRunsAtOnce) {
  bool ran = false;
  RunOnUiThread([&] { ran = true; });
  EXPECT_TRUE(ran);
  // Nothing was queued: the call ran directly, so the pump finds no work.
  EXPECT_EQ(PumpUiCalls(), 0);
}

TEST_F(UiCalls, CallsFromOtherThreadsRunOnTheUiThreadAndTheCallerWaits) {
  const auto ui = std::this_thread::get_id();
  std::atomic<int> ranOnUi{0}, returned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // A local of the worker, captured by reference; it stays valid because the worker waits
        // inside RunOnUiThread until the call has run.
        bool ran = false;
        RunOnUiThread([&] {
          ran = true;
          if (std::this_thread::get_id() == ui) ++ranOnUi;
        });
        if (ran) ++returned;   // the call has run by the time RunOnUiThread returns
      }
    });
  EXPECT_TRUE(PumpUntil([&] { return returned == 100; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(ranOnUi, 100);
}

TEST_F(UiCalls, ExceptionOfTheCallReachesTheCaller) {
  std::string caught;
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    try {
      RunOnUiThread([] { throw std::runtime_error("bad call"); });
    } catch (const std::runtime_error& e) {
      // A plain string is enough here, as the test thread reads it only after the join.
      caught = e.what();
    }
    finished = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return bool(finished); }));
  caller.join();
  EXPECT_EQ(caught, "bad call");
}

TEST_F(UiCalls, CallThatPumpsFromInsideRunsTheCallsBehindIt) {
  std::atomic<bool> secondRan{false}, firstDone{false};
  std::thread second;
  std::thread first([&] {
    RunOnUiThread([&] {
      // Queued while this call runs; only a nested pump can run it.
      second = std::thread([&] { RunOnUiThread([&] { secondRan = true; }); });
      while (!secondRan) WaitAndPumpUiCalls(5ms);
    });
    firstDone = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return bool(firstDone); }));
  first.join();
  second.join();
  EXPECT_TRUE(secondRan);
}

TEST_F(UiCalls, PumpOnAnotherThreadRunsNothing) {
  // Starts at -1, so the 0 at the end can come only from the sum of the two pumps.
  int ran = -1;
  std::thread other([&] { ran = PumpUiCalls() + WaitAndPumpUiCalls(1ms); });
  other.join();
  EXPECT_EQ(ran, 0);
}

TEST_F(UiCalls, ErrorDisplayDefaultsToStderrAndCanBeReplaced) {
  ::testing::internal::CaptureStderr();
  ShowUiError("Falha no arquivo");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Falha no arquivo\n");
  std::string shown;
  SetUiErrorDisplay([&](const std::string& m) { shown = m; });
  ShowUiError("outra");
  // The display holds a reference to the local string, so it must go before the test returns.
  SetUiErrorDisplay(nullptr);
  EXPECT_EQ(shown, "outra");
}

}  // namespace
}  // namespace marvok
