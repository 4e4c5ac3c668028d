// Compressed inputs whose reads fail part-way, decoded by the media module on several threads
// and on one: the run fails naming the input, instead of ending the sound where the read
// failed; OUTPUT is left as it was.
#include <gtest/gtest.h>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(InputFaultsMp3, AReadErrorPartWayFailsTheRunAndLeavesOutputAsItWas) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  if (!fs::exists(ToolPath("marvok_media.so"))) GTEST_SKIP() << "the media decoder module is not built";
  TempDir dir, scratch;
  const fs::path in = dir.File("in.mp3"), out = dir.File("out.wav");
  fs::create_directory(dir.File("std"));
  // A minute at 128 kbit/s, 960 KB, as in the case reported.
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ac", "2",
                        "-b:a", "128k", in.string()}),
            0);
  const Bytes old = WavBuilder().FmtPcm(1, 8000, 8).Data(Pattern(3000)).Build();
  const std::string program = ToolPath("marvok-convert");
  // One core: the module decodes in line; more: in segments fed by a thread of its own.
  const bool oneCore = HaveProgram("taskset");
  struct TCase {
    const char* Name;
    std::string Run;
    std::string Said;
  };
  std::vector<TCase> cases;
  // taskset runs first and env after it, so that only our program loads the fixture (taskset
  // itself cannot, in a build whose fixture needs the sanitizers' runtime).
  for (const std::string& cores : oneCore ? std::vector<std::string>{"", "taskset -c 0 env "} : std::vector<std::string>{""})
    for (const std::int64_t after : {150000, 700000}) {
      const std::string fault = cores + FailingReadEnv("/in.mp3", after) + Quoted(program);
      cases.push_back({"convert", fault + " convert -q " + Quoted(in) + " " + Quoted(out),
                       "marvok-convert: " + in.string() + ": Input/output error\n"});
      cases.push_back({"standard", fault + " standard -q -o " + Quoted(dir.File("std")) + " " + Quoted(in),
                       "marvok-convert: " + in.string() + ": the first pass failed: Input/output error\n"
                       "standard: 0 converted, 0 skipped, 1 failed\n"});
    }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Run);
    WriteFile(out, old);
    WriteFile(dir.File("std/in.wav"), old);
    const TToolResult r = RunShell(c.Run, scratch.Path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.Said);
    EXPECT_TRUE(ReadFile(out) == old);
    EXPECT_TRUE(ReadFile(dir.File("std/in.wav")) == old);
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"in.mp3", "out.wav", "std"}));
    EXPECT_EQ(FolderNames(dir.File("std")), std::vector<std::string>{"in.wav"});
  }
  // Without the fault, the same runs replace what was there.
  ASSERT_EQ(RunTool("marvok-convert", {"convert", "-q", in.string(), out.string()}, scratch.Path()).Status, 0);
  EXPECT_GE(ReadFile(out).size(), 44u + 2640000u * 4u) << "about a minute of 16-bit stereo";
}

}  // namespace
}  // namespace marvok::test
