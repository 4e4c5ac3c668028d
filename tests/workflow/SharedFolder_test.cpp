// The standard steps in a folder that others may write without the sticky bit (a group
// folder of mode 2775, or 0777), where another user can give the name of each file the steps
// make to a link to one of the user's private files. Here the swap happens at the worst
// moment for each file: between its creation and its write, or between the normalising
// tool's rewrite and the second pass's read. The private file stays as it was, the
// conversion fails, and nothing of what the link names reaches the result.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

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

// The one file in `folder` whose name starts with `prefix` and ends with `suffix`.
std::optional<fs::path> Find(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return entry.path();
  }
  return std::nullopt;
}

// The other user's move: the name now names a link to `target`.
void SwapForLink(const fs::path& name, const fs::path& target) {
  const fs::path link = name.string() + ".swap";
  fs::create_symlink(target, link);
  fs::rename(link, name);
}

// Runs each output on the calling thread and the real normalising tool; before `At` it
// swaps the file `Name` finds.
class TSwappingHost : public TStandardHost {
public:
  TStep At;
  std::function<std::optional<fs::path>()> Name;
  fs::path Target;
  bool Swapped = false;

  void Before(TStep step, TInputKind) override {
    if (step != At) return;
    if (const std::optional<fs::path> name = Name()) {
      SwapForLink(*name, Target);
      Swapped = true;
    }
  }
  void RunOutput(TWaveOut& out) override {
    out.RunHere([] { return false; }, [](int) {});
  }
  TToolResult Normalize(const fs::path& workDir, const std::string& fileName, TInputKind) override {
    return RunProgramAndWait(MARVOK_BIN_DIR "/normalize", {"-m", "100%", "--", fileName}, workDir.string());
  }
  bool Stopping() const override { return false; }
};

Bytes Tone(int frames, int step) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < frames; ++i) s.push_back(std::int16_t((i * step % 400 - 200) * 30));
  return Pcm16(s);
}

TEST(SharedFolder, AFileTheStepsMadeAndAnotherUserSwappedForALinkNeverReachesWhatTheLinkNames) {
  struct Case {
    const char* Label;
    const char* FirstPassName;   // the window's fixed name, or empty for a fresh one
    TStep At;
    const char* Prefix;   // of a fresh name
    const char* Suffix;
    TStandardFailure Failure;
  };
  const Case cases[] = {
      {"the window's temp.wav before its write", "temp.wav", TStep::FirstPassRun, "", "", TStandardFailure::NormalizeFailed},
      {"a fresh first-pass file before its write", "", TStep::FirstPassRun, ".marvok-", ".wav", TStandardFailure::NormalizeFailed},
      {"the normalised file before its read", "", TStep::SecondPass, ".marvok-", ".wav", TStandardFailure::Unreadable},
      {"the result's file before its write", "", TStep::SecondPassRun, ".marvok-", ".part", TStandardFailure::Replace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    const fs::path shared = dir.File("shared"), secret = dir.File("secret.wav");
    fs::create_directory(shared);
    WavBuilder().FmtPcm(1, 22050, 16).Data(Tone(22050, 3)).WriteTo(dir.File("song.wav"));
    // A WAV file, so that a pass which read it would make a result of it.
    const Bytes secretBytes = WavBuilder().FmtPcm(1, 44100, 16).Data(Tone(8000, 7)).Build();
    WriteFile(secret, secretBytes);
    ::chmod(secret.c_str(), 0600);
    const Bytes old = {'o', 'l', 'd'};
    WriteFile(shared / "song.wav", old);

    TComponent owner;
    TStandardChains chains{*owner.Create<TMP3In>(), *owner.Create<TWaveOut>(), *owner.Create<TWaveIn>(),
                           *owner.Create<TFastResampler>(), *owner.Create<TAudioConverter>(),
                           *owner.Create<TWaveOut>()};
    TSwappingHost host;
    host.At = c.At;
    // The fixed name is taken over whether or not the file is there yet.
    host.Name = [&]() -> std::optional<fs::path> {
      if (*c.FirstPassName) return shared / c.FirstPassName;
      return Find(shared, c.Prefix, c.Suffix);
    };
    host.Target = secret;
    TStandardFiles files{dir.File("song.wav"), shared / "song.wav", shared, c.FirstPassName};
    const TStandardOutcome outcome = RunStandardSteps(chains, host, files, TInputKind::Wave);

    if (!host.Swapped) {
      ADD_FAILURE() << "no file to swap";
      continue;
    }
    EXPECT_EQ(outcome.Failure, c.Failure) << StandardFailureText(outcome);
    EXPECT_EQ(ReadFile(secret), secretBytes);
    struct stat status {};
    ASSERT_EQ(::stat(secret.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::is_symlink(shared / "song.wav"));
    EXPECT_EQ(ReadFile(shared / "song.wav"), old);
  }
}

}  // namespace
}  // namespace marvok::test
