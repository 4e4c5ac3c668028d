// Several outputs driven through thousands of runs, stops and rebuilds in a seeded random
// order: nothing may hang, every run that was not stopped synchronously delivers exactly one
// done, and no event of an output arrives after it is gone.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/core/TEventHandler.h"
#include "tests/core/CoreFakes.h"

namespace marvok {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;
using testing::TNullOutput;
using testing::TScriptInput;

// What the test knows of one output object, shared with its handlers.
struct TLife {
  bool Alive = true;
  bool Running = false;          // a run was started and has not been concluded
  bool StoppedSync = false;      // the current run was ended by Stop(false)
  int RunsStarted = 0;
  int DonesDelivered = 0;
  int DonesExpected = 0;         // runs not stopped synchronously
  int LateEvents = 0;            // events after the output was freed
  int DoubleDones = 0;           // a second done for one run, or one after Stop(false)
};

struct TSlot {
  std::unique_ptr<TScriptInput> Input = std::make_unique<TScriptInput>();
  TNullOutput* Output = nullptr;
  std::shared_ptr<TLife> Life;
};

class PipelineStress : public ::testing::Test {
protected:
  void SetUp() override { SetUiThread(); }

  void Build(TSlot& slot) {
    slot.Output = FOwner.Create<TNullOutput>();
    slot.Output->SetInput(slot.Input.get());
    slot.Life = std::make_shared<TLife>();
    std::shared_ptr<TLife> life = slot.Life;
    slot.Output->SetOnDone([life](TAuOutput*) {
      if (!life->Alive) ++life->LateEvents;
      if (!life->Running || life->StoppedSync) ++life->DoubleDones;
      ++life->DonesDelivered;
      life->Running = false;
    });
    slot.Output->SetOnProgress([life](TAuOutput*) { life->LateEvents += !life->Alive; });
    slot.Output->SetOnThreadException([life](TAuOutput*) { life->LateEvents += !life->Alive; });
  }

  void Conclude(TSlot& slot) { FDead.push_back(slot.Life); }

  void StartRun(TSlot& slot, std::mt19937& rng) {
    TScriptInput& in = *slot.Input;
    const int kind = int(rng() % 8);
    in.Endless = kind == 0;                        // runs until stopped
    in.Chunks.assign(rng() % 6, std::int32_t(1 + rng() % 20000));
    in.Total = kind == 1 ? -1 : 0;
    slot.Output->FailPrepare = kind == 2 ? "Cannot create file" : "";
    slot.Output->Run();
    TLife& life = *slot.Life;
    life.Running = true;
    life.StoppedSync = false;
    ++life.RunsStarted;
    ++life.DonesExpected;
  }

  TComponent FOwner;
  std::vector<std::shared_ptr<TLife>> FDead;
};

TEST_F(PipelineStress, SeededRunsStopsAndRebuilds) {
  std::mt19937 rng(20261222);
  std::vector<TSlot> slots(4);
  for (TSlot& s : slots) Build(s);
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  int cycles = 0;
  for (; cycles < 4000 && std::chrono::steady_clock::now() < deadline; ++cycles) {
    TSlot& slot = slots[rng() % slots.size()];
    TLife& life = *slot.Life;
    switch (rng() % 6) {
      case 0:
      case 1:
        if (!life.Running) StartRun(slot, rng);
        break;
      case 2:
        slot.Output->Stop(true);
        break;
      case 3:
      case 4: {
        const bool wasRunning = life.Running;
        TAuOutput* gone = slot.Output;
        const bool destroy = rng() % 2 == 0;
        if (destroy)
          FOwner.Free(gone);   // stops synchronously first
        else
          slot.Output->Stop(false);
        // A done already on its way may arrive during the wait; none may come afterwards.
        if (wasRunning && life.Running) {
          life.Running = false;
          life.StoppedSync = true;
          --life.DonesExpected;
        }
        if (!destroy) break;
        life.Alive = false;
        // No record of it is queued or being delivered, and none is delivered later.
        ASSERT_FALSE(Dispatcher()->HasRecordOf(gone));
        Conclude(slot);
        Build(slot);
        break;
      }
      default:
        WaitAndPumpUiCalls(std::chrono::milliseconds(rng() % 2));
        break;
    }
  }
  // Let every run still going end, then check each output's account.
  for (TSlot& s : slots) s.Output->Stop(true);
  ASSERT_TRUE(PumpUntil([&] {
    for (TSlot& s : slots)
      if (s.Life->Running) return false;
    return true;
  }, 10s)) << "a run never delivered its done";
  PumpUntil([] { return false; }, 50ms);
  for (TSlot& s : slots) {
    FOwner.Free(s.Output);
    s.Life->Alive = false;
    Conclude(s);
  }
  EXPECT_EQ(Dispatcher(), nullptr);
  PumpUntil([] { return false; }, 20ms);
  int runs = 0;
  for (const auto& life : FDead) {
    runs += life->RunsStarted;
    EXPECT_EQ(life->LateEvents, 0);
    EXPECT_EQ(life->DoubleDones, 0);
    EXPECT_EQ(life->DonesDelivered, life->DonesExpected);
  }
  RecordProperty("cycles", cycles);
  RecordProperty("runs", runs);
  std::printf("stress: %d cycles, %d runs, %zu outputs\n", cycles, runs, FDead.size());
}

}  // namespace
}  // namespace marvok
