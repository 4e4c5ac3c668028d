/*
 * Tests how an owner creates, finds and frees its components, and how the remaining ones learn of
 * a removal. Probe components write each stage of their life to a shared log, and the tests
 * compare that log with the exact expected order. The log outlives the owners, so it can be read
 * after they are gone.
 */
#include "platform/base/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvok {
namespace {

// Each test clears it first, because components freed at the end of an earlier test still add
// entries.
std::vector<std::string> gLog;

// Logs its life and drops a reference to a component when it is told of its removal.
class TProbe : public TComponent {
public:
  TProbe(TComponent* owner, std::string name) : TComponent(owner) { SetName(std::move(name)); }
  ~TProbe() override { gLog.push_back("free " + Name()); }
  void BeforeDestruction() override { gLog.push_back("before " + Name()); }
  TComponent* Watched = nullptr;

protected:
  // Clearing the pointer here keeps it from dangling once the watched component is freed.
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == TOperation::opRemove && component == Watched) {
      gLog.push_back(Name() + " drops " + component->Name());
      Watched = nullptr;
    }
    TComponent::Notification(component, operation);
  }
};

TEST(Component, OwnerFreesLastCreatedFirstAndTellsTheOthers) {
  gLog.clear();
  {
    TComponent owner;
    auto* input = owner.Create<TProbe>("WaveIn1");
    auto* output = owner.Create<TProbe>("WaveOut1");
    // Each watches the other, yet only one drop is logged: WaveOut1 goes first, so nobody is left
    // to be told when WaveIn1 follows.
    input->Watched = output;
    output->Watched = input;
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(owner.FindComponent("WaveIn1"), input);
    EXPECT_EQ(owner.FindComponent("nada"), nullptr);
  }
  // The others hear of a removal before the removed component's destructor runs.
  const std::vector<std::string> expected = {"before WaveOut1", "WaveIn1 drops WaveOut1",
                                             "free WaveOut1", "before WaveIn1", "free WaveIn1"};
  EXPECT_EQ(gLog, expected);
}

TEST(Component, FreeRemovesOneComponentNow) {
  gLog.clear();
  TComponent owner;
  auto* a = owner.Create<TProbe>("a");
  auto* b = owner.Create<TProbe>("b");
  b->Watched = a;
  owner.Free(a);
  EXPECT_EQ(b->Watched, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
  // The pointer is stale by now, so this call may compare its address but must not read through
  // it.
  owner.Free(a);   // no longer owned: nothing happens
  EXPECT_EQ(owner.ComponentCount(), 1);
  // Component b is still alive at this point, so its own entries are not expected.
  const std::vector<std::string> expected = {"before a", "b drops a", "free a"};
  EXPECT_EQ(gLog, expected);
}

}  // namespace
}  // namespace marvok
