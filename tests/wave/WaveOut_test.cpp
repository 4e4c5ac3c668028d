// The WAV writer's PCM and extensible paths: headers, completion, append mode, failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "platform/base/UiCalls.h"
#include "tests/wave/WaveOutFixture.h"

namespace marvok::test {
namespace {

struct THeaderCase {
  int channels, rate, bits;
  bool nonMsHeaders;
  std::size_t headerBytes;
  TWavType typeAfter;
  std::uint32_t channelMask;   // extensible only
};

// A case's name, for the test's own name and for gtest's report of its parameter.
std::string Label(const THeaderCase& c) {
  return std::to_string(c.channels) + "ch_" + std::to_string(c.rate) + "Hz_" + std::to_string(c.bits) +
         "bit" + (c.nonMsHeaders ? "_plain" : "");
}
void PrintTo(const THeaderCase& c, std::ostream* os) { *os << Label(c); }

class WaveOutHeader : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(WaveOutHeader, FieldsDescribeTheInputAndTheDataFollow) {
  const THeaderCase c = GetParam();
  const std::uint16_t align = std::uint16_t(c.channels * c.bits / 8);
  const Bytes data = Pattern(std::size_t(align) * 37);
  TWriterRig rig(c.channels, c.rate, c.bits, data);
  rig.Output.CreateNonMsHeaders = c.nonMsHeaders;
  RunDirect(rig.Output);

  const Bytes f = rig.File();
  const std::size_t pad = data.size() & 1;   // odd data are followed by a pad byte
  ASSERT_EQ(f.size(), c.headerBytes + data.size() + pad);
  EXPECT_EQ(rig.Output.WavType(), c.typeAfter);
  EXPECT_EQ(IdAt(f, 0), "RIFF");
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
  EXPECT_EQ(IdAt(f, 8), "WAVE");
  EXPECT_EQ(IdAt(f, 12), "fmt ");
  EXPECT_EQ(U16At(f, 22), c.channels);
  EXPECT_EQ(U32At(f, 24), std::uint32_t(c.rate));
  EXPECT_EQ(U32At(f, 28), std::uint32_t(c.rate) * align);
  EXPECT_EQ(U16At(f, 32), align);
  EXPECT_EQ(U16At(f, 34), c.bits);
  if (c.headerBytes == 44) {
    EXPECT_EQ(U32At(f, 16), 16u);
    EXPECT_EQ(U16At(f, 20), 1);
  } else {
    EXPECT_EQ(U32At(f, 16), 40u);
    EXPECT_EQ(U16At(f, 20), 0xFFFE);
    EXPECT_EQ(U16At(f, 36), 22);
    EXPECT_EQ(U16At(f, 38), c.bits);
    EXPECT_EQ(U32At(f, 40), c.channelMask);
    EXPECT_EQ(Slice(f, 44, 16), WavBuilder::SubFormatPcm());
  }
  EXPECT_EQ(IdAt(f, c.headerBytes - 8), "data");
  EXPECT_EQ(U32At(f, c.headerBytes - 4), data.size());
  EXPECT_EQ(Slice(f, c.headerBytes, data.size()), data);
  if (pad) {
    EXPECT_EQ(f.back(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WaveOutHeader,
    ::testing::Values(
        THeaderCase{2, 44100, 16, false, 44, TWavType::wtPCM, 0},   // align 4, 176400 B/s
        THeaderCase{1, 8000, 8, false, 44, TWavType::wtPCM, 0},
        THeaderCase{2, 48000, 16, true, 44, TWavType::wtPCM, 0},
        THeaderCase{1, 44100, 24, false, 68, TWavType::wtExtPCM, 0x1},
        THeaderCase{2, 96000, 32, false, 68, TWavType::wtExtPCM, 0x3},
        THeaderCase{3, 44100, 16, false, 68, TWavType::wtExtPCM, 0x0},
        THeaderCase{6, 48000, 16, false, 68, TWavType::wtExtPCM, 0x3F},
        THeaderCase{8, 48000, 16, false, 68, TWavType::wtExtPCM, 0xFF},
        THeaderCase{3, 44100, 24, true, 44, TWavType::wtPCM, 0},
        THeaderCase{2, 44100, 24, true, 44, TWavType::wtPCM, 0}),
    [](const auto& info) { return Label(info.param); });

TEST(WaveOut, CanonicalHeaderBytesExactly) {
  TWriterRig rig(2, 44100, 16, Bytes(8, 0));
  RunDirect(rig.Output);
  const Bytes expected = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                          16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,
                          4, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0};
  EXPECT_EQ(Slice(rig.File(), 0, 44), expected);
}

TEST(WaveOut, UndeterminedSizeIsAnnouncedAsMaximumThenPatched) {
  const Bytes data = Pattern(1000);
  TWriterRig rig(1, 22050, 16, data);
  rig.Input.Announced = -1;
  rig.Input.Piece = 300;
  rig.Output.PrepareOutput();
  const Bytes first = rig.File();
  EXPECT_EQ(U32At(first, 4), 0xFFFFFFFFu);   // not wrapped to 35: every size unknown
  EXPECT_EQ(U32At(first, 40), 0xFFFFFFFFu);
  while (rig.Output.OutputStep(false)) {
  }
  rig.Output.FinishOutput();
  const Bytes f = rig.File();
  ASSERT_EQ(f.size(), 44 + data.size());
  EXPECT_EQ(U32At(f, 4), 36 + data.size());
  EXPECT_EQ(U32At(f, 40), data.size());
  EXPECT_EQ(Slice(f, 44), data);
  EXPECT_EQ(rig.Output.OutStream, nullptr);
  EXPECT_EQ(rig.Input.Ends, 1);
}

// An input that delivers more than it announced (or announced 0): the header is patched so
// that no reader loses the rest.
TEST(WaveOut, LongerInputThanAnnouncedIsPatched) {
  for (std::int64_t announced : {0, 100}) {
    const Bytes data = Pattern(1000);
    TWriterRig rig(1, 8000, 8, data);
    rig.Input.Announced = announced;
    RunDirect(rig.Output);
    const Bytes f = rig.File();
    ASSERT_EQ(f.size(), 44 + data.size());
    EXPECT_EQ(U32At(f, 40), data.size());
    EXPECT_EQ(U32At(f, 4), f.size() - 8);
  }
}

// An input that ends early: the file reaches the announced length, padded with the format's
// silence (0x80 for unsigned 8-bit data, so that a short file does not end in a click).
TEST(WaveOut, ShortInputIsPaddedWithSilenceToTheAnnouncedLength) {
  struct TCase {
    int channels, bits;
    bool nonMs;
    std::size_t header;
    std::uint8_t silence;
  };
  for (const TCase c : {TCase{1, 8, true, 44, 0x80}, TCase{2, 16, true, 44, 0x00},
                        TCase{1, 24, false, 68, 0x00}, TCase{3, 8, false, 68, 0x80}}) {
    SCOPED_TRACE(c.bits);
    const std::size_t frame = std::size_t(c.channels * c.bits / 8), extra = frame * 1000;
    const Bytes data = Pattern(frame * 10);
    TWriterRig rig(c.channels, 44100, c.bits, data);
    rig.Output.CreateNonMsHeaders = c.nonMs;
    rig.Input.Announced = std::int64_t(data.size() + extra);
    RunDirect(rig.Output);
    const Bytes f = rig.File();
    ASSERT_EQ(f.size(), c.header + data.size() + extra);
    EXPECT_EQ(U32At(f, c.header - 4), data.size() + extra);
    EXPECT_EQ(Slice(f, c.header, data.size()), data);
    EXPECT_EQ(Slice(f, c.header + data.size()), Bytes(extra, c.silence));
  }
}

TEST(WaveOut, StoppedRunDescribesExactlyTheBytesWritten) {
  TWriterRig rig(2, 44100, 16, Pattern(100000));
  rig.Input.Piece = 4000;
  RunStoppedAfter(rig.Output, 2);
  const Bytes f = rig.File();
  ASSERT_EQ(f.size(), 44u + 8000u);
  EXPECT_EQ(U32At(f, 40), 8000u);
  EXPECT_EQ(U32At(f, 4), 8000u + 36u);
}

TEST(WaveOut, AsksForWholeFramesOnly) {
  TWriterRig rig(2, 44100, 24, Pattern(60000));
  RunDirect(rig.Output);
  EXPECT_EQ(rig.Input.LargestRequest, 16380);   // 16384 less the part of a 6-byte frame
}

// Data that end in part of a frame (a converter's length rounded in bytes) give whole frames
// only: one byte of a 16-bit frame is no sample to any reader.
TEST(WaveOut, ThePartOfAFrameAtTheEndIsNotWritten) {
  struct Case {
    int channels, bits;
    std::size_t bytes;
    std::int32_t piece;
    std::uint32_t data;
  };
  for (const Case& c : {Case{1, 16, 1, 1 << 30, 0}, Case{1, 16, 5, 1 << 30, 4}, Case{2, 16, 7, 3, 4},
                        Case{2, 24, 17, 5, 12}, Case{1, 8, 3, 1 << 30, 3}}) {
    SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.bits) + ", " + std::to_string(c.bytes));
    TWriterRig rig(c.channels, 44100, c.bits, Pattern(c.bytes));
    rig.Input.Piece = c.piece;
    RunDirect(rig.Output);
    const Bytes f = rig.File();
    EXPECT_EQ(U32At(f, 40), c.data);
    ASSERT_EQ(f.size(), 44u + c.data + (c.data & 1));
    EXPECT_EQ(Slice(f, 44, c.data), Slice(Pattern(c.bytes), 0, c.data));
  }
}

// A failing input ends the run with its message; the header then describes what was written.
TEST(WaveOut, ReadFailureEndsTheRunAndLeavesAConsistentFile) {
  TWriterRig rig(1, 44100, 16, Pattern(50000));
  rig.Input.Piece = 1000;
  rig.Input.FailAfter = 3000;
  EXPECT_TRUE(RunUntilAStepFails(rig.Output));
  const Bytes f = rig.File();
  ASSERT_EQ(f.size(), 44u + 3000u);
  EXPECT_EQ(U32At(f, 40), 3000u);
  EXPECT_EQ(U32At(f, 4), 3036u);
}

// ---- a pipe -----------------------------------------------------------------------------

// Through a pipe the header cannot be patched at the end: an estimated length (short, long,
// none, undetermined) is sent as unknown, every byte follows, and nothing fails for want of
// a seek. Odd data get no pad byte, which a reader taking data to the end would play.
TEST(WaveOutToPipe, AnEstimatedLengthIsSentAsUnknownAndEveryByteFollows) {
  for (const std::int64_t announced : {100, 5000, 0, -1}) {
    for (const int bits : {8, 16}) {
      SCOPED_TRACE(std::to_string(announced) + ", " + std::to_string(bits) + " bits");
      const Bytes data = Pattern(bits == 8 ? 1001 : 2000);
      TWriterRig rig(1, 22050, bits, data, "pipe.wav");
      TFifoReader pipe(rig.Path);
      rig.Input.Announced = announced;
      rig.Input.Exact = false;
      rig.Input.Piece = 300;
      RunDirect(rig.Output);
      const Bytes f = pipe.Received();
      ASSERT_EQ(f.size(), 44 + data.size());
      EXPECT_EQ(U32At(f, 4), 0xFFFFFFFFu);
      EXPECT_EQ(U32At(f, 40), 0xFFFFFFFFu);
      EXPECT_EQ(Slice(f, 44), data);
      EXPECT_EQ(rig.Output.ThreadErrorText(), "");
      EXPECT_EQ(rig.Input.Ends, 1);
    }
  }
}

// An exact length is stated as in a file, completed with silence and a pad byte alike.
TEST(WaveOutToPipe, AnExactLengthIsSentAsTheFileWouldHoldIt) {
  for (const std::int64_t extra : {0, 500}) {
    SCOPED_TRACE(extra);
    const Bytes data = Pattern(1001);
    TWriterRig file(1, 8000, 8, data), piped(1, 8000, 8, data, "pipe.wav");
    TFifoReader pipe(piped.Path);
    for (TWriterRig* rig : {&file, &piped}) {
      rig->Input.Announced = std::int64_t(data.size()) + extra;
      RunDirect(rig->Output);
      EXPECT_EQ(rig->Output.ThreadErrorText(), "");
    }
    const Bytes f = pipe.Received();
    EXPECT_EQ(f, file.File());
    ASSERT_EQ(f.size(), 44 + data.size() + extra + 1);
    EXPECT_EQ(U32At(f, 40), data.size() + extra);
  }
}

// A stopped or failed run sends what it wrote after the header as it was sent; only the
// run's own reason (if any) is told, never a seek the pipe refused.
TEST(WaveOutToPipe, ARunCutShortSendsWhatItWroteWithoutASeek) {
  for (const bool exact : {true, false}) {
    for (const bool stop : {true, false}) {
      SCOPED_TRACE(std::string(exact ? "exact" : "estimate") + (stop ? ", stopped" : ", read failure"));
      const Bytes data = Pattern(100000);
      TWriterRig rig(2, 44100, 16, data, "pipe.wav");
      TFifoReader pipe(rig.Path);
      rig.Input.Exact = exact;
      rig.Input.Piece = 4000;
      if (stop) {
        RunStoppedAfter(rig.Output, 2);
      } else {
        rig.Input.FailAfter = 8000;
        EXPECT_TRUE(RunUntilAStepFails(rig.Output));
      }
      EXPECT_EQ(rig.Output.ThreadErrorText(), "");
      const Bytes f = pipe.Received();
      ASSERT_EQ(f.size(), 44u + 8000u);
      EXPECT_EQ(U32At(f, 40), exact ? data.size() : 0xFFFFFFFFu);
      EXPECT_EQ(Slice(f, 44), Slice(data, 0, 8000));
    }
  }
}

// IMA ADPCM counts its blocks and frames in the header at the end: refused before a byte.
TEST(WaveOutToPipe, ImaAdpcmIsRefusedBeforeAnythingIsSent) {
  TWriterRig rig(1, 22050, 16, Pattern(4000), "pipe.wav");
  TFifoReader pipe(rig.Path);
  rig.Output.SetWavType(TWavType::wtDVIADPCM);
  try {
    rig.Output.PrepareOutput();
    ADD_FAILURE() << "no exception";
    rig.Output.FinishOutput();   // closes the FIFO, so that its reader ends
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "An IMA ADPCM header is completed at the end of the run, which a pipe cannot take.");
  }
  EXPECT_EQ(pipe.Received(), Bytes());
  EXPECT_EQ(rig.Output.OutStream, nullptr);
  EXPECT_EQ(rig.Input.Begins, rig.Input.Ends);
}

// ---- append mode ----------------------------------------------------------------------

Bytes Written(int channels, int rate, int bits, const Bytes& data) {
  TWriterRig rig(channels, rate, bits, data);
  RunDirect(rig.Output);
  return rig.File();
}

TEST(WaveOutAppend, SameFormatAppendsAtTheEndAndPatchesSizes) {
  const Bytes a = Pattern(3000, 1), b = Pattern(1000, 9);
  TWriterRig rig(2, 44100, 16, b);
  WriteFile(rig.Path, Written(2, 44100, 16, a));
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(rig.Output);
  const Bytes f = rig.File();
  ASSERT_EQ(f.size(), 44 + a.size() + b.size());
  EXPECT_EQ(U32At(f, 40), a.size() + b.size());
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
  EXPECT_EQ(Slice(f, 44), Concat(a, b));
  EXPECT_EQ(rig.Output.FileMode(), TFileOutputMode::foAppend);
}

// Offsets come from the existing file's own layout (a LIST chunk before the data), and the
// pad byte after odd data is replaced by the appended data instead of becoming a sample.
TEST(WaveOutAppend, FollowsTheExistingLayout) {
  const Bytes a = Pattern(7, 1), b = Pattern(5, 9);
  TWriterRig rig(1, 8000, 8, b);
  const Bytes existing = WavBuilder().FmtPcm(1, 8000, 8).List("x").Data(a).Build();
  const std::size_t start = existing.size() - a.size() - 1;   // odd data: one pad byte
  WriteFile(rig.Path, existing);
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(rig.Output);
  const Bytes f = rig.File();
  ASSERT_EQ(f.size(), start + a.size() + b.size());
  EXPECT_EQ(Slice(f, 8, start - 12), Slice(existing, 8, start - 12));
  EXPECT_EQ(U32At(f, start - 4), a.size() + b.size());
  EXPECT_EQ(Slice(f, start), Concat(a, b));
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
}

TEST(WaveOutAppend, UnfinishedExistingDataRunToTheEndOfTheFile) {
  const Bytes a = Pattern(400, 1), b = Pattern(200, 9);
  for (std::uint32_t declared : {0u, 0xFFFFFFFFu}) {
    TWriterRig rig(1, 44100, 16, b);
    WriteFile(rig.Path, WavBuilder().FmtPcm(1, 44100, 16).Data(a, declared).Build());
    rig.Output.SetFileMode(TFileOutputMode::foAppend);
    RunDirect(rig.Output);
    const Bytes f = rig.File();
    EXPECT_EQ(U32At(f, 40), a.size() + b.size());
    EXPECT_EQ(Slice(f, 44), Concat(a, b));
  }
}

// Existing data ending in a cut frame: the appended frames must still start on a frame
// boundary, or every sample after the seam would be read shifted by the cut bytes.
TEST(WaveOutAppend, CutLastFrameIsDroppedSoAppendedFramesStayAligned) {
  const Bytes a = Pattern(403, 1), b = Pattern(200, 9);   // 100 stereo 16-bit frames and 3 bytes
  TWriterRig rig(2, 44100, 16, b);
  WriteFile(rig.Path, WavBuilder().FmtPcm(2, 44100, 16).Data(a).Build());
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(rig.Output);
  const Bytes f = rig.File();
  EXPECT_EQ(U32At(f, 40), 400u + b.size());
  EXPECT_EQ(Slice(f, 44), Concat(Slice(a, 0, 400), b));
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
}

TEST(WaveOutAppend, MissingOrEmptyFileGetsAFreshHeader) {
  const Bytes data = Pattern(1200);
  for (bool empty : {false, true}) {
    TWriterRig rig(2, 44100, 16, data);
    if (empty) WriteFile(rig.Path, Bytes{});
    rig.Output.SetFileMode(TFileOutputMode::foAppend);
    RunDirect(rig.Output);
    const Bytes f = rig.File();
    ASSERT_EQ(f.size(), 44 + data.size());
    EXPECT_EQ(U32At(f, 40), data.size());
    EXPECT_EQ(Slice(f, 44), data);
  }
}

// Refused appends leave the file byte for byte as it was, the input's read ended and no
// stream open.
TEST(WaveOutAppend, RefusalsLeaveTheFileUntouched) {
  struct TCase {
    const char* what;
    Bytes existing;
    const char* message;
  };
  const char* const differ = "Cannot append data in different audio format.";
  const char* const cannot = "Cannot append data to this .wav file.";
  const Bytes pcm = Pattern(64);
  const std::vector<TCase> cases = {
      {"other rate", WavBuilder().FmtPcm(2, 48000, 16).Data(pcm).Build(), differ},
      {"other bits", WavBuilder().FmtPcm(2, 44100, 8).Data(pcm).Build(), differ},
      {"other channels", WavBuilder().FmtPcm(1, 44100, 16).Data(pcm).Build(), differ},
      {"float", WavBuilder().FmtFloat(2, 44100, 32).Data(pcm).Build(), cannot},
      {"extensible",
       WavBuilder().FmtExtensible(2, 44100, 16, WavBuilder::SubFormatPcm()).Data(pcm).Build(), cannot},
      {"not a WAV file", Pattern(5000), cannot},
      // Its samples are big-endian: appended little-endian ones would be noise.
      {"big-endian (RIFX)", WavBuilder().BigEndian().FmtPcm(2, 44100, 16).Data(pcm).Build(), cannot},
      {"no data chunk", WavBuilder().FmtPcm(2, 44100, 16).List("only").Build(), cannot},
      {"chunk after the data", WavBuilder().FmtPcm(2, 44100, 16).Data(pcm).List("tag").Build(), cannot},
      {"header cut short", Slice(WavBuilder().FmtPcm(2, 44100, 16).Data(pcm).Build(), 0, 30), cannot},
      {"huge chunk size",
       WavBuilder().FmtPcm(2, 44100, 16).Chunk("junk", Bytes(10, 0), true, 0xFFFFFFF0u).Data(pcm).Build(), cannot},
      {"IMA ADPCM with a fact chunk too short to patch",
       WavBuilder().FmtImaAdpcm(2, 44100, 512, 505).Chunk("fact", Bytes(2, 0)).Data(Bytes(512, 0)).Build(), cannot},
      // The reader takes such files from their blocks; an append needs a count to update.
      {"IMA ADPCM without a fact chunk",
       WavBuilder().FmtImaAdpcm(2, 44100, 512, 505).Data(Bytes(512, 0)).Build(), cannot},
      {"IMA ADPCM with its fact chunk after the data",
       WavBuilder().FmtImaAdpcm(2, 44100, 512, 505).Data(Bytes(512, 0)).Fact(505).Build(), cannot},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TWriterRig rig(2, 44100, 16, Pattern(100));
    WriteFile(rig.Path, c.existing);
    rig.Output.SetFileMode(TFileOutputMode::foAppend);
    try {
      rig.Output.PrepareOutput();
      ADD_FAILURE() << "no exception";
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    rig.Output.FinishOutput();
    EXPECT_EQ(rig.File(), c.existing);
    EXPECT_EQ(rig.Output.OutStream, nullptr);
    EXPECT_FALSE(rig.Input.Busy);
  }
}

// ---- failures, setters, the worker ------------------------------------------------------

TEST(WaveOut, EmptyFileNameFailsBeforeTheInputIsRead) {
  TScriptedInput in(1, 44100, 16, Pattern(10));
  TWaveOut out;
  out.SetInput(&in);
  try {
    out.PrepareOutput();
    ADD_FAILURE() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "File name is not assigned.");
  }
  EXPECT_EQ(in.Begins, 0);
  EXPECT_EQ(out.OutStream, nullptr);
}

TEST(WaveOut, UncreatableFileRaisesTheSystemsText) {
  TempDir dir;
  TScriptedInput in(1, 44100, 16, Pattern(10));
  TWaveOut out;
  out.SetInput(&in);
  out.SetFileName((dir.Path() / "missing" / "out.wav").string());
  try {
    out.PrepareOutput();
    ADD_FAILURE() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOENT));
  }
  EXPECT_EQ(in.Begins, 0);
}

TEST(WaveOut, WriteFailureRaisesTheSystemsTextAndClosesTheFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TScriptedInput in(1, 44100, 16, Pattern(10));
  TWaveOut out;
  out.SetInput(&in);
  out.SetFileName("/dev/full");
  try {
    out.PrepareOutput();
    ADD_FAILURE() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOSPC));
  }
  EXPECT_EQ(out.OutStream, nullptr);
  EXPECT_FALSE(in.Busy);
}

// Writes that fail (here beyond a file size limit) end the run with the system's text, also
// when they happen while the file is completed, which the worker would otherwise swallow.
class WaveOutSizeLimit : public ::testing::Test {
protected:
  static constexpr rlim_t Limit = 100000;
  void SetUp() override {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FSavedHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = FSaved;
    limited.rlim_cur = Limit;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    signal(SIGXFSZ, FSavedHandler);
  }
  rlimit FSaved{};
  sighandler_t FSavedHandler = SIG_DFL;
};

TEST_F(WaveOutSizeLimit, FailedStepWriteEndsTheRun) {
  TWriterRig rig(2, 44100, 16, Pattern(400000));
  rig.Output.PrepareOutput();
  try {
    while (rig.Output.OutputStep(false)) {
    }
    ADD_FAILURE() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), std::strerror(EFBIG));
  }
  rig.Output.FinishOutput();
  const Bytes f = rig.File();
  EXPECT_LE(f.size(), Limit);
  EXPECT_EQ(U32At(f, 40), f.size() - 44);   // the header describes what reached the file
  EXPECT_EQ(rig.Output.OutStream, nullptr);
}

TEST_F(WaveOutSizeLimit, FailedCompletionIsReported) {
  TWriterRig rig(1, 44100, 8, Pattern(1000));
  rig.Input.Announced = 2 * Limit;   // the silence padding cannot reach this length
  rig.Output.PrepareOutput();
  while (rig.Output.OutputStep(false)) {
  }
  rig.Output.FinishOutput();
  EXPECT_EQ(rig.Output.ThreadErrorText(), std::strerror(EFBIG));
  EXPECT_EQ(rig.Output.OutStream, nullptr);
  EXPECT_EQ(rig.Input.Ends, 1);
}

// An output whose busy state the test sets, as a run would.
struct TBusySettableWaveOut : TWaveOut {
  using TWaveOut::FBusy;
};

TEST(WaveOut, SettersKeepTheirRules) {
  TBusySettableWaveOut out;
  EXPECT_EQ(out.WavType(), TWavType::wtPCM);
  EXPECT_EQ(out.BlockSize(), 512);
  EXPECT_TRUE(out.CreateNonMsHeaders);
  EXPECT_EQ(out.FileMode(), TFileOutputMode::foRewrite);
  for (std::uint16_t ignored : {0, 510, 3, 1022}) {
    out.SetBlockSize(ignored);
    EXPECT_EQ(out.BlockSize(), 512) << ignored;
  }
  out.SetBlockSize(1024);
  EXPECT_EQ(out.BlockSize(), 1024);
  for (TWavType ignored : {TWavType::wtMSADPCM, TWavType::wtExtPCM, TWavType::wtIEEEFloat}) {
    out.SetWavType(ignored);
    EXPECT_EQ(out.WavType(), TWavType::wtPCM);
  }
  out.SetWavType(TWavType::wtDVIADPCM);
  EXPECT_EQ(out.WavType(), TWavType::wtDVIADPCM);
  out.FBusy = true;
  out.SetWavType(TWavType::wtPCM);
  out.SetBlockSize(256);
  EXPECT_EQ(out.WavType(), TWavType::wtDVIADPCM);
  EXPECT_EQ(out.BlockSize(), 1024);
  out.FBusy = false;
}

// The whole run on the output's own worker, as programs use it.
TEST(WaveOut, RunsOnItsWorkerAndReportsFailures) {
  SetUiThread();
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    TWriterRig rig(1, 44100, 16, Pattern(40000));
    rig.Input.Piece = 5000;
    if (failing) rig.Input.FailAfter = 10000;
    bool done = false;
    rig.Output.SetOnDone([&done](TAuOutput*) { done = true; });
    rig.Output.Run();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < limit)
      WaitAndPumpUiCalls(std::chrono::milliseconds(20));
    ASSERT_TRUE(done);
    const Bytes f = rig.File();
    if (failing) {
      EXPECT_EQ(rig.Output.ThreadErrorText(), "read failed");
      EXPECT_EQ(U32At(f, 40), 10000u);
    } else {
      EXPECT_EQ(rig.Output.ThreadErrorText(), "");
      EXPECT_EQ(Slice(f, 44), rig.Input.Data);
    }
    EXPECT_EQ(U32At(f, 4), f.size() - 8);
  }
}

}  // namespace
}  // namespace marvok::test
