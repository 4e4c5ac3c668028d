/*
 * Reads a WAV file of 1000 PCM bytes (500 frames of 2 bytes) through TWaveIn and checks where a
 * read cycle ends, with and without looping. The fixture writes the file and names it before each
 * test. BeginRead must come before ReadData, which sets a data pointer and lowers the asked byte
 * count to what it delivered.
 */
#include <gtest/gtest.h>

#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;

struct StreamedInputTest : ::testing::Test {
  test::TempDir dir;
  Bytes pcm = test::Pattern(1000);
  TWaveIn in;
  void SetUp() override {
    test::WavBuilder().FmtPcm(1, 8000, 16).Data(pcm).WriteTo(dir.File("a.wav"));
    in.SetFileName(dir.File("a.wav").string());
  }
};

TEST_F(StreamedInputTest, EndsAsSoonAsTotalBytesIsReached) {
  in.BeginRead();
  ASSERT_EQ(in.TotalBytes, 1000);
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 600;
  in.ReadData(data, bytes);
  EXPECT_EQ(bytes, 600);
  EXPECT_FALSE(in.EndOfData);
  bytes = 600;
  in.ReadData(data, bytes);
  EXPECT_EQ(bytes, 400);
  EXPECT_TRUE(in.EndOfData);
  EXPECT_EQ(in.BytesDelivered, 1000);
  bytes = 600;
  in.ReadData(data, bytes);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(in.BytesDelivered, 1000);   // never past the total: progress stops at 100
  in.EndRead();
}

TEST_F(StreamedInputTest, OutsideACycleReadingIsRefused) {
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 100;
  try {
    in.ReadData(data, bytes);
    FAIL();
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "The Stream is not opened");
  }
}

TEST_F(StreamedInputTest, LoopRepeatsTheWholeRangeWithoutLosingItsLastBlock) {
  in.SetLoop(true);
  in.BeginRead();
  Bytes got;
  std::uint8_t* data = nullptr;
  for (int i = 0; i < 9; ++i) {   // 600 + 400 per pass
    std::int32_t bytes = 600;
    in.ReadData(data, bytes);
    ASSERT_GT(bytes, 0);
    got.insert(got.end(), data, data + bytes);
    // The count starts again with each pass, though more than 1000 bytes are read in all.
    EXPECT_LE(in.BytesDelivered, 1000);
  }
  in.EndRead();
  Bytes expected;
  // Nine reads are four full passes of 1000 and a block of 600, so five passes are built and then
  // cut to 4600 bytes.
  for (int pass = 0; pass < 5; ++pass) expected.insert(expected.end(), pcm.begin(), pcm.end());
  expected.resize(got.size());
  EXPECT_EQ(got, expected);
}

TEST_F(StreamedInputTest, LoopOverAnEmptyRangeStops) {
  in.SetLoop(true);
  // Nothing is left to repeat, and a loop that kept going back to the start would never return.
  in.SetStartSample(500);   // the last frame is 499
  EXPECT_TRUE(test::ReadAll(in).empty());
}

}  // namespace
}  // namespace marvok
