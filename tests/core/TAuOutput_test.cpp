// Runs of one output on its worker, and the delivery of their events on the UI thread.
#include "audio/core/TAuOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/core/TAuThread.h"
#include "audio/core/TEventHandler.h"
#include "tests/core/CoreFakes.h"

namespace marvok {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;
using testing::TNullOutput;
using testing::TScriptInput;

// Gives late events the chance to show up.
void Settle() { PumpUntil([] { return false; }, 60ms); }

class OutputRun : public ::testing::Test {
protected:
  void SetUp() override { SetUiThread(); }
  static std::string RunError(TAuOutput& out) {
    try {
      out.Run();
    } catch (const EAuException& e) {
      return e.what();
    }
    return "";
  }
};

TEST(OutputProgress, TableOfCountsAndRounding) {
  struct Case {
    std::int64_t delivered, total;
    bool exact;
    int progress;
  };
  // An exact length gives the share, never above 100; an estimate holds at 99 until the data
  // really end, however far the input ran past it.
  const Case cases[] = {{5, -1, true, -1}, {5, 0, true, 0}, {200, 400, true, 50}, {1, 8, true, 12},
                        {3, 8, true, 38}, {5, 8, true, 62}, {7, 8, true, 88}, {400, 400, true, 100},
                        {410, 400, true, 100}, {200, 400, false, 50}, {399, 400, false, 99},
                        {400, 400, false, 99}, {4000, 400, false, 99}, {5, 0, false, 0}};
  TNullOutput out;
  EXPECT_EQ(out.GetProgress(), 0);   // no input
  TScriptInput in;
  out.SetInput(&in);
  for (const Case& c : cases) {
    in.BytesDelivered = c.delivered;
    in.TotalBytes = c.total;
    in.Exact = c.exact;
    EXPECT_EQ(out.GetProgress(), c.progress) << c.delivered << "/" << c.total << (c.exact ? "" : " estimated");
  }
}

// Progress against a wrong estimate: it never passes 100 nor goes back, and reaches 100 when the
// data end, whether they end before the estimate, after it, or with no estimate at all.
TEST_F(OutputRun, ProgressAgainstAWrongEstimateEndsAt100) {
  struct Case {
    std::int64_t total;
    int chunks;
  };
  for (const Case c : {Case{100000, 10}, Case{1000, 50}, Case{0, 20}}) {
    SCOPED_TRACE(c.total);
    TScriptInput in;
    in.Chunks = std::vector<std::int32_t>(std::size_t(c.chunks), 1000);
    in.Total = c.total;
    TNullOutput out;
    out.SetInput(&in);
    std::vector<int> seen;
    bool done = false;
    out.SetOnProgress([&](TAuOutput* sender) { seen.push_back(sender->GetProgress()); });
    out.SetOnDone([&](TAuOutput*) { done = true; });
    out.Run();
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 100);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(out.GetProgress(), 100);   // also once the input has closed
  }
}

TEST_F(OutputRun, MovesEveryByteAndDeliversOneDoneOnTheUiThread) {
  TScriptInput in;
  in.Chunks = {1000, 20000, 5};
  in.Total = 21005;
  TNullOutput out;
  out.SetInput(&in);
  int done = 0;
  bool onUi = false;
  out.SetOnDone([&](TAuOutput* sender) {
    ++done;
    onUi = IsUiThread() && sender == &out && !out.Busy();
  });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return done > 0; }));
  EXPECT_EQ(out.Moved, 21005);
  EXPECT_TRUE(onUi);
  EXPECT_EQ(out.Prepares, 1);
  EXPECT_EQ(out.Finishes, 1);
  EXPECT_EQ(in.Begins, 1);
  EXPECT_EQ(in.Ends, 1);
  EXPECT_EQ(out.ThreadErrorText(), "");
  EXPECT_FALSE(out.SawStopRequested);
  Settle();
  EXPECT_EQ(done, 1);
}

TEST_F(OutputRun, ProgressEachPercentThenDone) {
  TScriptInput in;
  in.Chunks = std::vector<std::int32_t>(100, 1000);
  in.Total = 100000;
  in.Exact = true;
  TNullOutput out;
  out.SetInput(&in);
  std::vector<int> seen;
  bool done = false;
  out.SetOnProgress([&](TAuOutput*) { seen.push_back(out.LastProgress); });
  out.SetOnDone([&](TAuOutput*) { done = true; });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  // 0 is the starting value, so it raises nothing; then one event per change up to 100.
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  // A second run starts at 0, which differs from the last run's 100: raised at once. Its
  // empty input is done as soon as it ends: 100.
  seen.clear();
  done = false;
  in.Chunks = {};
  in.Total = 0;
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(out.LastProgress, 100);
}

// A run on the calling thread goes through the worker's own steps: the same prepare, finish
// and state, a stop that the finish sees, a failure in ThreadErrorText, and no event posted.
TEST_F(OutputRun, RunHereIsTheWorkersRunOnTheCallingThread) {
  TScriptInput in;
  in.Chunks = std::vector<std::int32_t>(50, 1000);
  in.Total = 50000;
  in.Exact = true;
  TNullOutput out;
  out.SetInput(&in);
  int events = 0;
  out.SetOnDone([&](TAuOutput*) { ++events; });
  out.SetOnProgress([&](TAuOutput*) { ++events; });
  std::vector<int> seen;
  out.RunHere(nullptr, [&](int p) { seen.push_back(p); });
  EXPECT_EQ(out.Moved, 50000);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(out.Prepares, 1);
  EXPECT_EQ(out.Finishes, 1);
  EXPECT_FALSE(out.Busy());
  EXPECT_FALSE(out.Prepared());
  EXPECT_EQ(out.ThreadErrorText(), "");

  // Stopped after three steps: the finish sees the stop, and the output ends idle.
  in.Endless = true;
  const int before = out.Steps;
  out.RunHere([&] { return out.Steps >= before + 3; }, nullptr);
  EXPECT_EQ(out.Steps, before + 3);
  EXPECT_TRUE(out.SawStopRequested);
  EXPECT_FALSE(out.StopRequested);
  EXPECT_EQ(out.Finishes, 2);
  EXPECT_FALSE(out.Busy());

  // A failing prepare is left in ThreadErrorText; the finish still runs once.
  out.FailPrepare = "Cannot create file";
  out.RunHere(nullptr, nullptr);
  EXPECT_EQ(out.ThreadErrorText(), "Cannot create file");
  EXPECT_EQ(out.Finishes, 3);
  EXPECT_FALSE(out.Busy());
  Settle();
  EXPECT_EQ(events, 0);
}

TEST_F(OutputRun, RunRefusesABusyOutputAndOneWithoutInput) {
  TNullOutput out;
  EXPECT_EQ(RunError(out), "Input is not assigned");
  EXPECT_FALSE(out.Busy());
  TScriptInput in;
  in.Endless = true;
  out.SetInput(&in);
  bool done = false;
  out.SetOnDone([&](TAuOutput*) { done = true; });
  out.Run();
  EXPECT_EQ(RunError(out), "Component is Busy");
  EXPECT_TRUE(out.Busy());
  out.Stop(true);
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_TRUE(out.SawStopRequested);
  EXPECT_FALSE(out.StopRequested);   // cleared after the run's FinishOutput
}

TEST_F(OutputRun, DoneHandlerCanStartTheNextRun) {
  TScriptInput in;
  in.Chunks = {500};
  in.Total = 500;
  TNullOutput out;
  out.SetInput(&in);
  int done = 0;
  out.SetOnDone([&](TAuOutput* sender) {
    if (++done < 3) sender->Run();
  });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return done == 3; }));
  Settle();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(out.Moved, 1500);
  EXPECT_EQ(out.Finishes, 3);
}

TEST_F(OutputRun, FailingPrepareReportsThenFinishesOnceAndEndsIdle) {
  TScriptInput in;
  TNullOutput out;
  out.SetInput(&in);
  out.FailPrepare = "Cannot create file";
  std::vector<std::string> log;
  out.SetOnThreadException([&](TAuOutput* s) { log.push_back("exception: " + s->ThreadErrorText()); });
  out.SetOnDone([&](TAuOutput* s) { log.push_back("done: " + s->ThreadErrorText()); });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
  const std::vector<std::string> expected = {"exception: Cannot create file", "done: Cannot create file"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(out.Finishes, 1);
  EXPECT_EQ(out.Steps, 0);
  EXPECT_FALSE(out.Busy());
  EXPECT_FALSE(out.Prepared());

  // The next run clears the text and succeeds.
  out.FailPrepare.clear();
  log.clear();
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
  EXPECT_EQ(log[0], "done: ");
}

TEST_F(OutputRun, FailingStepAndFailingFinish) {
  class TBadInput : public TScriptInput {
  public:
    void ReadData(std::uint8_t*&, std::int32_t&) override { throw EAuException("Read error"); }
  } in;
  TNullOutput out;
  out.SetInput(&in);
  out.FailFinish = "Close failed";   // swallowed: the output becomes idle
  int exceptions = 0, done = 0;
  out.SetOnThreadException([&](TAuOutput*) { ++exceptions; });
  out.SetOnDone([&](TAuOutput*) { ++done; });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
  EXPECT_EQ(exceptions, 1);
  EXPECT_EQ(out.ThreadErrorText(), "Read error");
  EXPECT_FALSE(out.Busy());
}

TEST_F(OutputRun, SynchronousStopEndsALongRunWithoutDone) {
  TScriptInput in;
  in.Endless = true;
  TNullOutput out;
  out.SetInput(&in);
  out.Hold = true;
  int done = 0, progress = 0;
  out.SetOnDone([&](TAuOutput*) { ++done; });
  out.SetOnProgress([&](TAuOutput*) { ++progress; });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return out.Steps > 0; }));
  out.Stop(false);
  EXPECT_TRUE(out.Worker()->Parked || out.Worker()->DonePosted);
  EXPECT_FALSE(out.Busy());
  EXPECT_EQ(out.Finishes, 1);
  EXPECT_TRUE(out.SawStopRequested);
  EXPECT_FALSE(Dispatcher()->HasRecordOf(&out));
  Settle();
  EXPECT_EQ(done, 0);

  // The output runs again afterwards, and that run's done arrives.
  out.Hold = false;
  in.Endless = false;
  in.Chunks = {100};
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
  EXPECT_EQ(out.Finishes, 2);
}

TEST_F(OutputRun, SynchronousStopFromItsOwnProgressHandlerReturns) {
  TScriptInput in;
  in.Endless = true;
  in.Total = 1 << 30;
  TNullOutput out;
  out.SetInput(&in);
  int done = 0;
  bool stopped = false;
  out.SetOnProgress([&](TAuOutput* s) {
    if (stopped) return;
    s->Stop(false);   // the dispatcher is blocked on this very record meanwhile
    stopped = true;
  });
  out.SetOnDone([&](TAuOutput*) { ++done; });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return stopped; }));
  EXPECT_FALSE(out.Busy());
  Settle();
  EXPECT_EQ(done, 0);
}

TEST_F(OutputRun, AsynchronousStopStillDeliversDone) {
  TScriptInput in;
  in.Endless = true;
  TNullOutput out;
  out.SetInput(&in);
  out.Hold = true;
  int done = 0;
  out.SetOnDone([&](TAuOutput*) { ++done; });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return out.Steps > 0; }));
  out.Stop(true);
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
  EXPECT_FALSE(out.Busy());
  Settle();
  EXPECT_EQ(done, 1);
}

TEST_F(OutputRun, StopWhileIdleIsSeenByTheNextRunsFinish) {
  TScriptInput in;
  in.Chunks = {300};
  TNullOutput out;
  out.SetInput(&in);
  bool done = false;
  out.SetOnDone([&](TAuOutput*) { done = true; });
  out.Stop(true);
  out.Run();   // clears the pending stop: the run moves its data
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_EQ(out.Moved, 300);
  EXPECT_TRUE(out.SawStopRequested);
}

TEST_F(OutputRun, HandlerThatThrowsIsReportedAndDeliveryGoesOn) {
  TScriptInput in;
  in.Chunks = std::vector<std::int32_t>(4, 100);
  in.Total = 400;
  in.Exact = true;
  TNullOutput out;
  out.SetInput(&in);
  int progress = 0;
  bool done = false;
  out.SetOnProgress([&](TAuOutput*) {
    if (++progress == 1) throw EAuException("Access violation in handler");
  });
  out.SetOnDone([&](TAuOutput*) { done = true; });
  ::testing::internal::CaptureStderr();
  out.Run();
  const bool finished = PumpUntil([&] { return done; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_EQ(progress, 4);
  EXPECT_NE(err.find("Access violation in handler"), std::string::npos) << err;
}

TEST_F(OutputRun, RemovingTheInputOfABusyOutputStopsItWithoutEscaping) {
  TComponent owner;
  auto* in = owner.Create<TScriptInput>();
  in->Endless = true;
  auto* out = owner.Create<TNullOutput>();
  out->SetInput(in);
  out->Hold = true;
  out->Run();
  ASSERT_TRUE(PumpUntil([&] { return out->Steps > 0; }));
  // The restart without input fails with "Input is not assigned"; that stays inside.
  EXPECT_NO_THROW(owner.Free(in));
  EXPECT_EQ(out->Input(), nullptr);
  EXPECT_FALSE(out->Busy());
  EXPECT_EQ(out->Finishes, 1);
}

TEST_F(OutputRun, SettingInputOnABusyOutputRestartsOnTheNewOne) {
  TScriptInput first, second;
  first.Endless = true;
  second.Chunks = {700};
  TNullOutput out;
  out.SetInput(&first);
  out.Hold = true;
  int done = 0;
  out.SetOnDone([&](TAuOutput*) { ++done; });
  out.Run();
  ASSERT_TRUE(PumpUntil([&] { return out.Steps > 0; }));
  out.Hold = false;
  const std::int64_t before = out.Moved;
  out.SetInput(&second);
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));   // only the new run's done
  EXPECT_GE(out.Moved - before, 700);
  EXPECT_EQ(second.Begins, 1);
  EXPECT_EQ(second.Ends, 1);
  EXPECT_EQ(first.Ends, 1);
  Settle();
  EXPECT_EQ(done, 1);
}

TEST_F(OutputRun, TwoOutputsDeliverOneAtATimeInPostingOrder) {
  TScriptInput inA, inB;
  inA.Chunks = inB.Chunks = std::vector<std::int32_t>(100, 64);
  inA.Total = inB.Total = 6400;
  TNullOutput a, b;
  a.SetInput(&inA);
  b.SetInput(&inB);
  int inside = 0, overlaps = 0, offUi = 0, done = 0;
  std::vector<std::pair<TAuOutput*, bool>> order;   // sender, is done
  auto track = [&](TAuOutput* s, bool isDone) {
    overlaps += inside++ > 0;
    offUi += !IsUiThread();
    order.emplace_back(s, isDone);
    --inside;
  };
  for (TNullOutput* o : {&a, &b}) {
    o->SetOnProgress([&](TAuOutput* s) { track(s, false); });
    o->SetOnDone([&](TAuOutput* s) {
      track(s, true);
      ++done;
    });
  }
  a.Run();
  b.Run();
  ASSERT_TRUE(PumpUntil([&] { return done == 2; }));
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(offUi, 0);
  // Each output: its 100 progress events, then its done as the last of its events.
  for (TAuOutput* o : {static_cast<TAuOutput*>(&a), static_cast<TAuOutput*>(&b)}) {
    std::vector<bool> mine;
    for (const auto& [sender, isDone] : order)
      if (sender == o) mine.push_back(isDone);
    ASSERT_EQ(mine.size(), 101u);
    EXPECT_EQ(std::count(mine.begin(), mine.end(), true), 1);
    EXPECT_TRUE(mine.back());
  }
}

TEST(Dispatcher, DeliversRecordsOfAllOutputsInPostingOrder) {
  SetUiThread();
  TNullOutput a, b;
  std::mutex postLock;
  int next = 0;
  std::vector<int> delivered;
  auto poster = [&](TAuOutput* out) {
    for (int i = 0; i < 200; ++i) {
      std::lock_guard<std::mutex> lock(postLock);   // numbers follow the posting order
      const int seq = next++;
      PostProgress(out, [&delivered, seq](TAuOutput*) { delivered.push_back(seq); });
    }
  };
  std::thread pa(poster, &a), pb(poster, &b);
  pa.join();
  pb.join();
  ASSERT_TRUE(PumpUntil([&] { return delivered.size() == 400; }));
  for (int i = 0; i < 400; ++i) ASSERT_EQ(delivered[std::size_t(i)], i);
}

TEST(Dispatcher, BlockedOutputLosesItsRecordsAndRemoveEventsKeepsTheOthers) {
  SetUiThread();
  TNullOutput a, b;
  std::vector<std::string> got;
  auto record = [&](std::string what) { return [&got, what](TAuOutput*) { got.push_back(what); }; };
  // Hold the UI thread's pump back so that records stay queued.
  BlockOutput(&a);
  PostProgress(&a, record("a1"));
  UnblockOutput();
  std::thread poster([&] {
    PostProgress(&b, record("b1"));   // the dispatcher takes it and waits for the UI thread
    PostProgress(&a, record("a2"));
    PostProgress(&b, record("b2"));
    PostProgress(&a, record("a3"));
  });
  poster.join();
  RemoveEvents(&a);
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2; }));
  Settle();
  // b1 may have been taken before RemoveEvents; only a's queued records go.
  const std::vector<std::string> expected = {"b1", "b2"};
  EXPECT_EQ(got, expected);
}

TEST(Dispatcher, LastOutputEndsTheDispatcherAndAFreshOneStartsAgain) {
  SetUiThread();
  EXPECT_EQ(Dispatcher(), nullptr);
  {
    TNullOutput a;   // never runs: its worker still ends with it
    EXPECT_NE(Dispatcher(), nullptr);
    EXPECT_EQ(DispatcherUsers(), 1);
    {
      TNullOutput b;
      EXPECT_EQ(DispatcherUsers(), 2);
    }
    EXPECT_EQ(DispatcherUsers(), 1);
  }
  EXPECT_EQ(Dispatcher(), nullptr);
  EXPECT_EQ(DispatcherUsers(), 0);

  TScriptInput in;
  TNullOutput c;
  c.SetInput(&in);
  bool done = false;
  c.SetOnDone([&](TAuOutput*) { done = true; });
  c.Run();
  EXPECT_TRUE(PumpUntil([&] { return done; }));
}

TEST(Dispatcher, OutputFreedInsideItsOwnDoneHandler) {
  SetUiThread();
  TComponent owner;
  TScriptInput in;
  auto* out = owner.Create<TNullOutput>();
  out->SetInput(&in);
  bool freed = false;
  out->SetOnDone([&](TAuOutput* s) {
    owner.Free(s);   // the last output: its dispatcher is the one delivering this
    freed = true;
  });
  out->Run();
  ASSERT_TRUE(PumpUntil([&] { return freed; }));
  EXPECT_EQ(Dispatcher(), nullptr);
  // The next output works with a new dispatcher.
  TNullOutput next;
  next.SetInput(&in);
  bool done = false;
  next.SetOnDone([&](TAuOutput*) { done = true; });
  next.Run();
  EXPECT_TRUE(PumpUntil([&] { return done; }));
}

}  // namespace
}  // namespace marvok
