/*
 * Has worker threads hand calls to RunOnUiThread and checks that they run on the thread that owns
 * the Qt application while Qt processes its events. The fixture creates the application before it
 * installs the Qt hook, and removes the hook after each test. The test thread plays the UI thread:
 * it drives Qt through processEvents or exec, then joins the workers before it reads the final
 * results.
 */
#include "platform/qt/QtUiCalls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/UiCalls.h"

namespace marvok {
namespace {

// One application object for the whole program, as in the window.
QCoreApplication& App() {
  // QCoreApplication keeps references to argc and argv, so they are static and live as long as the
  // application.
  static int argc = 1;
  static char name[] = "marvok_tests_platform";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

class QtUiCalls : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    InstallQtUiCalls();
  }
  void TearDown() override { RemoveQtUiCalls(); }
};

// Runs Qt's own event processing only, never our pump, for at most a few seconds.
template <class Pred>
bool ProcessEventsUntil(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST_F(QtUiCalls, ProcessEventsRunsQueuedCallsOnTheUiThread) {
  const auto ui = std::this_thread::get_id();
  std::atomic<int> onUi{0}, returned{0};
  std::thread a([&] {
    for (int i = 0; i < 20; ++i) {
      // Adds 1 only when the call runs on the UI thread, so the final 40 needs all 2 * 20 calls
      // there.
      RunOnUiThread([&] { onUi += std::this_thread::get_id() == ui; });
      ++returned;
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i) {
      RunOnUiThread([&] { onUi += std::this_thread::get_id() == ui; });
      ++returned;
    }
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return returned == 40; }));
  a.join();
  b.join();
  EXPECT_EQ(onUi, 40);
}

TEST_F(QtUiCalls, CallSpinningANestedEventLoopDoesNotStrandTheCallsBehindIt) {
  std::atomic<bool> innerRan{false}, outerDone{false};
  std::thread inner;
  std::thread outer([&] {
    RunOnUiThread([&] {
      // This thread starts while the outer call still runs, so its call can run only inside the
      // nested event processing.
      inner = std::thread([&] { RunOnUiThread([&] { innerRan = true; }); });
      // The workflow's waiting loops look like this.
      ProcessEventsUntil([&] { return bool(innerRan); });
    });
    outerDone = true;
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return bool(outerDone); }));
  outer.join();
  inner.join();
  EXPECT_TRUE(innerRan);
}

TEST_F(QtUiCalls, EventLoopExecRunsQueuedCalls) {
  std::atomic<bool> ran{false};
  std::thread caller([&] {
    RunOnUiThread([&] {
      ran = true;
      QCoreApplication::quit();
    });
  });
  // Returns through the quit in the queued call, so exec itself must run that call.
  App().exec();
  caller.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace marvok
