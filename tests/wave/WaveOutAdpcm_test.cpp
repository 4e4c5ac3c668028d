// The WAV writer's IMA ADPCM path: the 60-byte header, blocks, the final patch, append mode.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/wave/WaveOutFixture.h"

namespace marvok::test {
namespace {

// A sine of `frames` frames, left and right in different phases, as 16-bit bytes.
Bytes Sine16(int channels, int frames, double amplitude = 12000.0) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s.push_back(std::int16_t(std::lround(amplitude * std::sin(0.031 * i + 1.3 * c))));
  return Pcm16(s);
}

std::uint16_t SamplesPerBlock(int channels, int blockSize) {
  return std::uint16_t(channels == 1 ? 2 * (blockSize - 4) + 1 : blockSize - 7);
}

void MakeImaWriter(TWriterRig& rig, std::uint16_t blockSize = 512) {
  rig.Output.SetWavType(TWavType::wtDVIADPCM);
  rig.Output.SetBlockSize(blockSize);
}

struct TLayoutCase {
  int channels, rate;
  std::uint16_t blockSize;
  int frames;
};

std::string Label(const TLayoutCase& c) {
  return std::to_string(c.channels) + "ch_" + std::to_string(c.rate) + "Hz_block" +
         std::to_string(c.blockSize) + "_" + std::to_string(c.frames) + "frames";
}
void PrintTo(const TLayoutCase& c, std::ostream* os) { *os << Label(c); }

class WaveOutImaLayout : public ::testing::TestWithParam<TLayoutCase> {};

// The header written first announces (frames / samples per block, to the nearest integer)
// blocks; the one patched at the end describes the blocks written and the frames delivered.
TEST_P(WaveOutImaLayout, HeaderAnnouncesThenDescribesWhatWasWritten) {
  const TLayoutCase c = GetParam();
  const std::uint16_t spb = SamplesPerBlock(c.channels, c.blockSize);
  TWriterRig rig(c.channels, c.rate, 16, Sine16(c.channels, c.frames));
  MakeImaWriter(rig, c.blockSize);
  rig.Output.PrepareOutput();
  const Bytes first = rig.File();
  ASSERT_EQ(first.size(), 60u);
  EXPECT_EQ(IdAt(first, 12), "fmt ");
  EXPECT_EQ(U32At(first, 16), 20u);
  EXPECT_EQ(U16At(first, 20), 0x11);
  EXPECT_EQ(U16At(first, 22), c.channels);
  EXPECT_EQ(U32At(first, 24), std::uint32_t(c.rate));
  EXPECT_EQ(U32At(first, 28), std::uint32_t(c.rate / spb) * c.blockSize);
  EXPECT_EQ(U16At(first, 32), c.blockSize);
  EXPECT_EQ(U16At(first, 34), 4);
  EXPECT_EQ(U16At(first, 36), 2);
  EXPECT_EQ(U16At(first, 38), spb);
  EXPECT_EQ(IdAt(first, 40), "fact");
  EXPECT_EQ(U32At(first, 44), 4u);
  EXPECT_EQ(U32At(first, 48), std::uint32_t(c.frames));
  EXPECT_EQ(IdAt(first, 52), "data");
  const auto announcedBlocks = std::uint32_t(std::nearbyint(double(c.frames) / spb));
  EXPECT_EQ(U32At(first, 56), announcedBlocks * c.blockSize);
  EXPECT_EQ(U32At(first, 4), announcedBlocks * c.blockSize + 52);

  while (rig.Output.OutputStep(false)) {
  }
  rig.Output.FinishOutput();
  const Bytes f = rig.File();
  const std::size_t blocks = std::size_t(c.frames) / spb + 1;   // the last one completed with silence
  ASSERT_EQ(f.size(), 60 + blocks * c.blockSize);
  EXPECT_EQ(U32At(f, 56), blocks * c.blockSize);
  EXPECT_EQ(U32At(f, 48), std::uint32_t(c.frames));
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
  // Every block starts with the exact first frame it codes.
  const Bytes pcm = rig.Input.Data;
  for (std::size_t k = 0; k * spb < std::size_t(c.frames); ++k) {
    const std::size_t block = 60 + k * c.blockSize;
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_EQ(U16At(f, block + 4 * std::size_t(ch)), U16At(pcm, (k * spb * c.channels + ch) * 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WaveOutImaLayout,
                         ::testing::Values(TLayoutCase{1, 44100, 512, 3000},    // avg 43 x 512
                                           TLayoutCase{1, 22050, 256, 2 * 505 + 253},  // rounds up
                                           TLayoutCase{1, 22050, 256, 2 * 505 + 252},  // rounds down
                                           TLayoutCase{2, 44100, 512, 1500},
                                           TLayoutCase{2, 8000, 2048, 100}),
                         [](const auto& info) { return Label(info.param); });

// Read back through the reader: the frame count of the fact chunk, and samples that follow
// the input closely.
TEST(WaveOutIma, FilesDecodeToTheInput) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const int frames = 4000;
    TWriterRig rig(channels, 44100, 16, Sine16(channels, frames));
    MakeImaWriter(rig);
    RunDirect(rig.Output);
    TWaveIn in;
    in.SetFileName(rig.Path.string());
    ASSERT_TRUE(in.Valid());
    EXPECT_EQ(in.WavType(), TWavType::wtDVIADPCM);
    const Bytes decoded = test::ReadAll(in);
    ASSERT_EQ(decoded.size(), rig.Input.Data.size());
    // After the step index has adapted (a few dozen frames) the code follows closely.
    const std::size_t settled = 64 * 2 * std::size_t(channels);
    int worst = 0;
    for (std::size_t i = settled; i < decoded.size(); i += 2)
      worst = std::max(worst, std::abs(int(std::int16_t(U16At(decoded, i))) -
                                       int(std::int16_t(U16At(rig.Input.Data, i)))));
    EXPECT_LT(worst, 300);
  }
}

TEST(WaveOutIma, SilentTailAndAnInputEndingOnABlockBoundary) {
  const std::uint16_t spb = SamplesPerBlock(1, 512);   // 1017
  TWriterRig rig(1, 44100, 16, Sine16(1, spb));
  MakeImaWriter(rig);
  RunDirect(rig.Output);
  const Bytes f = rig.File();
  // The input ends exactly at a block's end: one more block, coded from silence, follows.
  ASSERT_EQ(f.size(), 60u + 2 * 512u);
  EXPECT_EQ(U32At(f, 48), spb);
  // The extra block starts from silence; the decoded silence stays near zero.
  const Bytes last = Slice(f, 60 + 512);
  EXPECT_EQ(U16At(last, 0), 0);
  TDVIState state{};
  state[0].Predictor = 0;
  state[0].StepIndex = last[2];
  Bytes samples(2 * spb);
  std::int32_t count = 508;
  DecodeDVIMono(Slice(last, 4), samples, count, state);
  ASSERT_EQ(count, spb);
  for (std::size_t i = 200; i < samples.size(); i += 2)
    EXPECT_LE(std::abs(int(std::int16_t(U16At(samples, i)))), 8) << i;
}

TEST(WaveOutIma, StoppedRunDescribesTheBlocksWritten) {
  TWriterRig rig(2, 44100, 16, Sine16(2, 5000));
  MakeImaWriter(rig);
  RunStoppedAfter(rig.Output, 2);
  const Bytes f = rig.File();
  ASSERT_EQ(f.size(), 60u + 2 * 512u);
  EXPECT_EQ(U32At(f, 56), 1024u);
  EXPECT_EQ(U32At(f, 48), 2u * 505u);
}

// Appending takes the block align of the file, whatever BlockSize says, and counts the
// frames of the existing blocks plus those delivered.
TEST(WaveOutIma, AppendsBlocksOfTheFilesOwnSize) {
  TWriterRig first(1, 22050, 16, Sine16(1, 700));
  MakeImaWriter(first, 256);
  RunDirect(first.Output);
  const Bytes existing = first.File();
  const std::size_t existingBlocks = (existing.size() - 60) / 256;

  TWriterRig rig(1, 22050, 16, Sine16(1, 1200));
  WriteFile(rig.Path, existing);
  MakeImaWriter(rig, 1024);
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(rig.Output);
  EXPECT_EQ(rig.Output.BlockSize(), 256);
  const Bytes f = rig.File();
  const std::size_t blocks = existingBlocks + 1200 / 505 + 1;
  ASSERT_EQ(f.size(), 60 + blocks * 256);
  EXPECT_EQ(Slice(f, 60, existing.size() - 60), Slice(existing, 60));
  EXPECT_EQ(U32At(f, 56), blocks * 256);
  EXPECT_EQ(U32At(f, 48), existingBlocks * 505 + 1200);
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
}

// An existing file cut inside a block: the block is completed with zeros (as every reader
// decodes a short block), so the appended blocks start on a block boundary.
TEST(WaveOutIma, AppendCompletesACutLastBlock) {
  const Bytes input = Sine16(1, 600);
  TWriterRig fresh(1, 22050, 16, input);
  MakeImaWriter(fresh, 256);
  RunDirect(fresh.Output);
  const Bytes freshData = Slice(fresh.File(), 60);

  const Bytes cut = Pattern(256 + 100, 5);   // one whole block and 100 bytes of the next
  TWriterRig rig(1, 22050, 16, input);
  WriteFile(rig.Path, WavBuilder().FmtImaAdpcm(1, 22050, 256, 505).Fact(700).Data(cut).Build());
  MakeImaWriter(rig, 256);
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(rig.Output);
  const Bytes f = rig.File();
  const std::size_t start = f.size() - freshData.size() - 512;
  EXPECT_EQ(Slice(f, start, cut.size()), cut);
  EXPECT_EQ(Slice(f, start + cut.size(), 512 - cut.size()), Bytes(512 - cut.size(), 0));
  EXPECT_EQ(Slice(f, start + 512), freshData);
  EXPECT_EQ(U32At(f, start - 4), 512 + freshData.size());
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
}

TEST(WaveOutIma, AppendToPcmFileWritesPcm) {
  const Bytes a = Pattern(400);
  TWriterRig rig(1, 44100, 16, Sine16(1, 100));
  WriteFile(rig.Path, WavBuilder().FmtPcm(1, 44100, 16).Data(a).Build());
  MakeImaWriter(rig);
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(rig.Output);
  EXPECT_EQ(rig.Output.WavType(), TWavType::wtPCM);
  EXPECT_EQ(rig.File().size(), 44 + a.size() + 200);
}

// Requests the encoder cannot serve fail when the run prepares, and write nothing.
TEST(WaveOutIma, UnservableRequestsAreRefused) {
  struct TCase {
    const char* what;
    int channels, bits;
    std::uint16_t blockSize;
    bool nonMsHeaders;
    const char* message;   // empty: any message
  };
  const std::vector<TCase> cases = {
      {"8-bit input", 1, 8, 512, true, "Cannot encode 8 bit sound into ADPCM."},
      {"24-bit input", 2, 24, 512, true, "Cannot encode 8 bit sound into ADPCM."},
      // without plain headers a 24-bit input must not silently become extensible PCM
      {"24-bit input, extensible allowed", 1, 24, 512, false, "Cannot encode 8 bit sound into ADPCM."},
      {"three channels", 3, 16, 512, true, "Cannot encode more than 2 channels into ADPCM."},
      {"mono block of 4 bytes", 1, 16, 4, true, ""},
      {"stereo block of 8 bytes", 2, 16, 8, true, ""},
      {"stereo block not a multiple of 8", 2, 16, 12, true, ""},
      {"mono block of more frames than the header counts", 1, 16, 32772, true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TWriterRig rig(c.channels, 44100, c.bits, Pattern(4000));
    MakeImaWriter(rig, c.blockSize);
    rig.Output.CreateNonMsHeaders = c.nonMsHeaders;
    try {
      rig.Output.PrepareOutput();
      ADD_FAILURE() << "no exception";
    } catch (const EAuException& e) {
      if (*c.message) EXPECT_STREQ(e.what(), c.message);
      else EXPECT_NE(std::string(e.what()).find("block size"), std::string::npos) << e.what();
    }
    rig.Output.FinishOutput();
    EXPECT_EQ(rig.Output.OutStream, nullptr);
    EXPECT_FALSE(rig.Input.Busy);
    EXPECT_EQ(rig.File().size(), 0u);
  }
}

// The check callers make before they touch a file gives what the run would raise, and
// nothing for what the run serves.
TEST(WaveOutIma, FormatRefusalTellsWhatTheRunWouldRaise) {
  struct TCase {
    int channels, bits;
    std::uint16_t blockSize;
  };
  const std::vector<TCase> refused = {{1, 8, 512}, {2, 24, 512}, {3, 16, 512}, {1, 16, 4},
                                      {2, 16, 8},  {2, 16, 12},  {1, 16, 32772}};
  for (const TCase& c : refused) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits, block " +
                 std::to_string(c.blockSize));
    TWriterRig rig(c.channels, 44100, c.bits, Pattern(4000));
    MakeImaWriter(rig, c.blockSize);
    const std::string refusal = TWaveOut::FormatRefusal(TWavType::wtDVIADPCM, c.channels, c.bits, c.blockSize);
    EXPECT_FALSE(refusal.empty());
    try {
      rig.Output.PrepareOutput();
      ADD_FAILURE() << "no exception";
    } catch (const EAuException& e) {
      EXPECT_EQ(e.what(), refusal);
    }
    rig.Output.FinishOutput();
  }
  for (const TCase& c : std::vector<TCase>{{1, 16, 512}, {2, 16, 1024}, {1, 16, 8}, {2, 16, 16}})
    EXPECT_EQ(TWaveOut::FormatRefusal(TWavType::wtDVIADPCM, c.channels, c.bits, c.blockSize), "");
  EXPECT_EQ(TWaveOut::FormatRefusal(TWavType::wtPCM, 12, 24), "");
}

TEST(WaveOutIma, AppendRefusesAnotherRateOrChannelCount) {
  TWriterRig first(1, 22050, 16, Sine16(1, 700));
  MakeImaWriter(first);
  RunDirect(first.Output);
  const Bytes existing = first.File();
  for (auto [channels, rate] : {std::pair{2, 22050}, std::pair{1, 44100}}) {
    TWriterRig rig(channels, rate, 16, Sine16(channels, 100));
    WriteFile(rig.Path, existing);
    MakeImaWriter(rig);
    rig.Output.SetFileMode(TFileOutputMode::foAppend);
    EXPECT_THROW(rig.Output.PrepareOutput(), EAuException);
    rig.Output.FinishOutput();
    EXPECT_EQ(rig.File(), existing);
  }
}

}  // namespace
}  // namespace marvok::test
