// A run hands the files it made and no longer needs to its host for removal (a window
// removes them off its interface thread); it removes nothing itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/TWaveOut.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/ChildProcess.h"
#include "platform/base/Component.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "workflow/StandardSteps.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;
using TStep = TStandardHost::TStep;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs each output here and the real tool, or fails the tool or stops where told; records
// what it is asked to remove and whether those files were still there then.
class TRecordingHost : public TStandardHost {
public:
  bool FailTool = false;
  std::optional<TStep> StopAt;
  std::vector<std::vector<fs::path>> Removals;
  bool AllThereWhenAsked = true;

  void Before(TStep step, TInputKind) override { FStopped = FStopped || StopAt == step; }
  void RunOutput(TWaveOut& out) override { out.RunHere([] { return false; }, [](int) {}); }
  TToolResult Normalize(const fs::path& workDir, const std::string& fileName, TInputKind) override {
    if (FailTool) {
      TToolResult failed;
      failed.Started = true;
      failed.ExitCode = 3;
      return failed;
    }
    return RunProgramAndWait(MARVOK_BIN_DIR "/normalize", {"-m", "100%", "--", fileName}, workDir.string());
  }
  bool Stopping() const override { return FStopped; }
  void Remove(const std::vector<fs::path>& made) override {
    Removals.push_back(made);
    for (const fs::path& path : made)
      AllThereWhenAsked = AllThereWhenAsked && fs::is_regular_file(path);
    TStandardHost::Remove(made);
  }

private:
  bool FStopped = false;
};

// The normalised file has served once the result is in place: it goes the same way.
TEST(MadeFiles, ARunHandsWhatItMadeAndNoLongerNeedsToTheHostAndNothingElse) {
  struct Case {
    const char* Label;
    bool FailTool;
    std::optional<TStep> StopAt;
    std::vector<std::string> Suffixes;   // of the files handed over, in the order made
    std::set<std::string> Left;          // in the working folder at the end
  };
  const Case cases[] = {
      {"the tool fails", true, std::nullopt, {".wav"}, {"kept.wav"}},
      {"stopped before the second pass runs", false, TStep::SecondPassRun, {".wav", ".part"}, {"kept.wav"}},
      {"the result is put in place", false, std::nullopt, {".wav"}, {"kept.wav", "song.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    const fs::path work = dir.File("work");
    fs::create_directory(work);
    std::vector<std::int16_t> tone;
    for (int i = 0; i < 22050; ++i) tone.push_back(std::int16_t((i * 3 % 400 - 200) * 30));
    WavBuilder().FmtPcm(1, 22050, 16).Data(Pcm16(tone)).WriteTo(dir.File("song.wav"));
    WriteFile(work / "kept.wav", Bytes{'k'});

    TComponent owner;
    TStandardChains chains{*owner.Create<TMP3In>(), *owner.Create<TWaveOut>(), *owner.Create<TWaveIn>(),
                           *owner.Create<TFastResampler>(), *owner.Create<TAudioConverter>(),
                           *owner.Create<TWaveOut>()};
    TRecordingHost host;
    host.FailTool = c.FailTool;
    host.StopAt = c.StopAt;
    const TStandardFiles files{dir.File("song.wav"), work / "song.wav", work, ""};
    const TStandardOutcome outcome = RunStandardSteps(chains, host, files, TInputKind::Wave);

    EXPECT_EQ(outcome.Ok(), c.Left.count("song.wav") == 1) << StandardFailureText(outcome);
    ASSERT_EQ(host.Removals.size(), 1u);
    const std::vector<fs::path>& made = host.Removals[0];
    ASSERT_EQ(made.size(), c.Suffixes.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].parent_path(), work);
      EXPECT_EQ(made[i].filename().string().rfind(".marvok-", 0), 0u) << made[i];
      EXPECT_EQ(made[i].extension(), c.Suffixes[i]) << made[i];
    }
    EXPECT_TRUE(host.AllThereWhenAsked) << "the steps removed a file themselves";
    EXPECT_EQ(Names(work), c.Left);
  }
}

}  // namespace
}  // namespace marvok::test
