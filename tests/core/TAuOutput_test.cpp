#include "audio/core/TAuOutput.h"

#include <gtest/gtest.h>

#include "audio/core/TAuThread.h"
#include "audio/core/TEventHandler.h"
#include "tests/core/CoreFakes.h"

namespace marvok {
namespace {

using testing::PumpUntil;
using testing::TNullOutput;
using testing::TScriptInput;

class OutputRun : public ::testing::Test {
protected:
  void SetUp() override { SetUiThread(); }
};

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
    onUi = IsUiThread() && sender == &out && !out.Busy;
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
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace marvok
