// Inputs that fail or fall short: a WAV file cut before the run, one cut while it is read, a
// read error part-way. The sound that is there is used and said to be short; a failure names
// the input and leaves OUTPUT as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>

#include "ground/LittleEndian.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;

constexpr int Rate = 44100;

Bytes Tone16(int channels, int frames) {
  std::vector<std::int16_t> s;
  s.reserve(std::size_t(channels * frames));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s.push_back(std::int16_t(std::lround(9000.0 * std::sin(0.01 * i + c))));
  return Pcm16(s);
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string FailingRead(const std::string& suffix, std::int64_t after, bool asEnd = false) {
  return FailingReadEnv(suffix, after, asEnd);
}

// The data size of a PCM WAV result, checked against the file (an odd size is padded).
std::int64_t DataBytes(const fs::path& file) {
  const Bytes b = ReadFile(file);
  if (b.size() < 44) return -1;
  const std::uint32_t data = le::U32(&b[40]);
  EXPECT_EQ(44u + data + (data & 1), b.size());
  return data;
}

class InputFaults : public ::testing::Test {
protected:
  std::string Program() const { return ToolPath("marvok-convert"); }
  TempDir FDir, FScratch;
};

// Files of a damaged-file test set, made here from a one-second stereo tone: what is missing
// is missing from the sound, and the header still claims it all.
TEST_F(InputFaults, AWavShorterThanItsHeaderIsConvertedAndSaidSoEverywhere) {
  const Bytes whole = WavBuilder().FmtPcm(2, Rate, 16).Data(Tone16(2, Rate)).Build();
  const std::size_t claimed = std::size_t(Rate) * 4;
  struct TCase {
    const char* Name;
    Bytes File;
    std::size_t Held;   // data bytes there
    bool Said;          // the header claims more than that
  };
  Bytes inside(whole.begin(), whole.begin() + 1000);
  inside.insert(inside.end(), whole.begin() + 1001, whole.end());
  Bytes unstated = whole;
  le::PutU32(&unstated[40], 0xFFFFFFFFu);   // a writer to a pipe: the length is not stated
  unstated.resize(unstated.size() - 2032);
  const TCase cases[] = {
      {"the last byte missing", Bytes(whole.begin(), whole.end() - 1), claimed - 1, true},
      {"the last 2032 bytes missing", Bytes(whole.begin(), whole.end() - 2032), claimed - 2032, true},
      {"one byte missing inside", inside, claimed - 1, true},
      {"whole", whole, claimed, false},
      {"no length stated", unstated, claimed - 2032, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path in = FDir.File("in.wav");
    WriteFile(in, c.File);
    const std::string said = !c.Said ? ""
                                     : "marvok-convert: " + in.string() + ": the file is shorter than its header says: " +
                                           std::to_string(c.Held) + " of " + std::to_string(claimed) +
                                           " data bytes are there\n";
    const TToolResult info = RunTool("marvok-convert", {"info", in.string()}, FScratch.Path());
    EXPECT_EQ(info.Status, 0);
    EXPECT_EQ(info.Err, said);
    EXPECT_NE(info.Out.find("Canais: \t\t2 ch"), std::string::npos) << info.Out;

    const fs::path out = FDir.File("out.wav");
    const TToolResult convert = RunTool("marvok-convert", {"convert", "-q", in.string(), out.string()}, FScratch.Path());
    EXPECT_EQ(convert.Status, 0);
    EXPECT_EQ(convert.Err, said);
    EXPECT_EQ(DataBytes(out), std::int64_t(c.Held - c.Held % 4));   // whole frames of what is there

    const TToolResult standard =
        RunTool("marvok-convert", {"standard", "-q", "-o", FScratch.Path().string(), in.string()}, FScratch.Path());
    EXPECT_EQ(standard.Status, 0);
    EXPECT_EQ(standard.Err, said + "standard: 1 converted, 0 skipped, 0 failed\n");
    EXPECT_EQ(DataBytes(FScratch.File("in.wav")), std::int64_t(c.Held / 4));   // 8-bit mono at the same rate
  }
}

// Another program cuts the file while it is read: standard says it as convert does.
TEST_F(InputFaults, StandardSaysWhenAWavEndsWhileItIsRead) {
  const fs::path in = FDir.File("big.wav");
  WavBuilder().FmtPcm(2, Rate, 16).Data(Tone16(2, 20 * Rate)).WriteTo(in);
  constexpr std::int64_t cutAt = 1000044;
  const TToolResult r =
      RunShell(FailingRead("/big.wav", cutAt, true) + Quoted(Program()) + " standard -q -o " + Quoted(FScratch.Path()) + " " +
                   Quoted(in),
               FScratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "marvok-convert: " + in.string() + ": ended after 250000 of " + std::to_string(20 * Rate) +
                       " frames; the result holds what was there\nstandard: 1 converted, 0 skipped, 0 failed\n");
  EXPECT_EQ(DataBytes(FScratch.File("big.wav")), 250000);
}

// `text` as `pattern` says it, where a '*' stands for a work file's own part of its name.
bool Matches(const std::string& text, const std::string& pattern) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  const std::string before = pattern.substr(0, star), after = pattern.substr(star + 1);
  return text.size() >= before.size() + after.size() && text.compare(0, before.size(), before) == 0 &&
         text.compare(text.size() - after.size(), after.size(), after) == 0 &&
         text.substr(before.size(), text.size() - before.size() - after.size()).find('\n') == std::string::npos;
}

// A message names the file at fault: the input for a read error or a format the chain
// refuses, the file written for a write error. OUTPUT is left as it was in every case.
TEST_F(InputFaults, FailuresNameTheFileAtFaultAndLeaveOutputAsItWas) {
  const fs::path in = FDir.File("in.wav"), rate3 = FDir.File("rate3.wav"), out = FDir.File("out.wav");
  WavBuilder().FmtPcm(2, Rate, 16).Data(Tone16(2, 10 * Rate)).WriteTo(in);
  WavBuilder().FmtPcm(1, 3, 16).Data(Pattern(200)).WriteTo(rate3);
  const Bytes old = WavBuilder().FmtPcm(1, 8000, 8).Data(Pattern(3000)).Build();
  const std::string p = Quoted(Program()) + " ";
  const std::string Failed = "standard: 0 converted, 0 skipped, 1 failed\n";   // the batch's last line
  struct TCase {
    const char* Name;
    std::string Command;
    std::string Said;
  };
  const TCase cases[] = {
      {"a read error in convert", FailingRead("/in.wav", 800000) + p + "convert -q " + Quoted(in) + " " + Quoted(out),
       "marvok-convert: " + in.string() + ": Input/output error\n"},
      {"a read error in standard", FailingRead("/in.wav", 800000) + p + "standard -q -o " + Quoted(FDir.File("std")) +
                                       " " + Quoted(in),
       "marvok-convert: " + in.string() + ": the first pass failed: Input/output error\n" + Failed},
      {"a read error in the header, in standard",
       FailingRead("/in.wav", 20) + p + "standard -q -o " + Quoted(FDir.File("std")) + " " + Quoted(in),
       "marvok-convert: " + in.string() + ": not a WAV file the reader takes: reading it failed: Input/output error\n" +
           Failed},
      {"a rate the chain refuses", p + "convert -q " + Quoted(rate3) + " " + Quoted(out),
       "marvok-convert: " + rate3.string() + ": Unsupported sample rate: 3 Hz (at least 5 Hz expected)\n"},
      {"a write error", "ulimit -f 200; LC_ALL=C exec " + p + "convert -q " + Quoted(in) + " " + Quoted(out),
       "marvok-convert: " + out.string() + ": File too large\n"},
      {"a write error in standard", "ulimit -f 200; LC_ALL=C exec " + p + "standard -q -w " + Quoted(FDir.File("std")) +
                                        " -o " + Quoted(FDir.File("std")) + " " + Quoted(in),
       "marvok-convert: " + in.string() + ": the first pass failed writing " + FDir.File("std").string() +
           "/.marvok-*.wav: File too large\n" + Failed},
  };
  fs::create_directory(FDir.File("std"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(out, old);
    WriteFile(FDir.File("std/in.wav"), old);
    const TToolResult r = RunShell(c.Command, FScratch.Path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Matches(r.Err, c.Said)) << r.Err;
    EXPECT_EQ(ReadFile(out), old);
    EXPECT_EQ(ReadFile(FDir.File("std/in.wav")), old);
    EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{"in.wav", "out.wav", "rate3.wav", "std"}));
    EXPECT_EQ(FolderNames(FDir.File("std")), std::vector<std::string>{"in.wav"});
  }
}

}  // namespace
}  // namespace marvok::test
