/*
 * Tests an event that holds at most one pending signal and clears it when a wait succeeds, first
 * on one thread and then with waiters and a signaller on others.
 */
#include "platform/base/AutoResetEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace marvok {
namespace {

using namespace std::chrono_literals;

TEST(AutoResetEvent, SignalIsKeptUntilOneWaitTakesIt) {
  AutoResetEvent e;
  EXPECT_FALSE(e.WaitFor(1ms));   // created clear
  e.Signal();
  e.Signal();                     // signals do not add up
  EXPECT_TRUE(e.WaitFor(0ms));
  EXPECT_FALSE(e.WaitFor(1ms));   // closed again after letting one through
  e.Signal();
  e.Reset();
  EXPECT_FALSE(e.WaitFor(1ms));
}

TEST(AutoResetEvent, EachSignalReleasesExactlyOneWaiter) {
  AutoResetEvent e;
  std::atomic<int> through{0};
  auto waiter = [&] {
    e.Wait();
    ++through;
  };
  std::thread a(waiter), b(waiter);
  // The second signal waits until one thread is through; sent together, the two could merge and
  // leave a thread blocked.
  e.Signal();
  while (through < 1) std::this_thread::yield();
  // Gives a wrongly released second waiter time to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(through, 1);
  e.Signal();
  a.join();
  b.join();
  EXPECT_EQ(through, 2);
}

TEST(AutoResetEvent, TimedWaitWakesOnSignalFromAnotherThread) {
  AutoResetEvent e;
  std::thread signaller([&] {
    std::this_thread::sleep_for(5ms);
    e.Signal();
  });
  // Ten seconds is only a ceiling; the wait normally ends after about 5 ms.
  EXPECT_TRUE(e.WaitFor(10s));
  signaller.join();
}

}  // namespace
}  // namespace marvok
