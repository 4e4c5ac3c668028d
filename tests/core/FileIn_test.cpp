#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;

// 16-bit mono PCM, `frames` frames of a byte ramp.
Bytes MonoFile(std::size_t frames, std::uint32_t rate = 8000) {
  return test::WavBuilder().FmtPcm(1, rate, 16).Data(test::Pattern(frames * 2)).Build();
}

struct FileInTest : ::testing::Test {
  test::TempDir dir;
  std::string Write(const std::string& name, const Bytes& bytes) {
    test::WriteFile(dir.File(name), bytes);
    return dir.File(name).string();
  }
};

TEST_F(FileInTest, ValidOpensOnceAndKeepsAGoodFileOpen) {
  const auto path = Write("a.wav", MonoFile(100, 8000));
  TWaveIn in;
  EXPECT_FALSE(in.Valid());   // no name yet: nothing is opened
  in.SetFileName(path);
  EXPECT_TRUE(in.Valid());
  EXPECT_EQ(in.OpenCount, 1);
  // The header is not read again while the file stays open.
  test::WriteFile(path, MonoFile(100, 22050));
  EXPECT_TRUE(in.Valid());
  EXPECT_EQ(in.GetSampleRate(), 8000);
  // A new name closes the file first; the next query scans afresh.
  in.SetFileName(path);
  EXPECT_EQ(in.OpenCount, 0);
  EXPECT_EQ(in.Stream, nullptr);
  EXPECT_EQ(in.GetSampleRate(), 22050);
}

TEST_F(FileInTest, FailedValidLeavesNothingOpen) {
  TWaveIn in;
  in.SetFileName(dir.File("missing.wav").string());
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.Stream, nullptr);
  EXPECT_EQ(in.OpenCount, 0);
  EXPECT_THROW(in.GetChannels(), EAuException);   // the format queries let the error through

  in.SetFileName(Write("junk.wav", test::Pattern(500)));
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.Stream, nullptr);
  EXPECT_EQ(in.OpenCount, 0);
}

TEST_F(FileInTest, BeginReadFailures) {
  TWaveIn in;
  try {
    in.BeginRead();
    FAIL() << "no file name";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "The file name is not assigned");
  }
  EXPECT_TRUE(in.EndOfData);
  in.EndRead();

  // A header without a usable format leaves no frame size.
  in.SetFileName(Write("bad.wav", test::WavBuilder().Fmt(0x1234, 1, 8000, 16).Data(Bytes(8)).Build()));
  try {
    in.BeginRead();
    FAIL() << "no frame size";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "no usable audio format in the header");
  }
  in.EndRead();

  in.SetFileName(Write("good.wav", MonoFile(10)));
  in.BeginRead();
  try {
    in.BeginRead();
    FAIL() << "already reading";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "The component is Busy");
  }
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 100;
  in.ReadData(data, bytes);   // the failed begin ended the open cycle's data
  EXPECT_EQ(bytes, 0);
  in.EndRead();
  EXPECT_FALSE(in.Busy);
  EXPECT_EQ(in.OpenCount, 0);   // the end of a cycle closes the file
}

TEST_F(FileInTest, SampleRangeBoundsTheCycleAndIsResetAfterIt) {
  const Bytes file = MonoFile(1000);
  const Bytes pcm(file.end() - 2000, file.end());
  TWaveIn in;
  in.SetFileName(Write("a.wav", file));

  in.SetStartSample(100);
  in.SetEndSample(199);
  Bytes got = test::ReadAll(in);
  EXPECT_EQ(got, Bytes(pcm.begin() + 200, pcm.begin() + 400));
  EXPECT_EQ(in.StartSample(), 0);
  EXPECT_EQ(in.EndSample(), -1);

  in.SetStartSample(100);
  in.SetEndSample(199);
  in.BeginRead();
  EXPECT_EQ(in.TotalSamples, 100);
  EXPECT_EQ(in.TotalBytes, 200);
  in.EndRead();

  // An end beyond the file runs to the end; a range running to the end holds exactly the
  // frames from the start on.
  in.SetStartSample(900);
  in.SetEndSample(5000);
  in.BeginRead();
  EXPECT_EQ(in.TotalSamples, 100);
  in.EndRead();
  in.SetStartSample(900);
  in.SetEndSample(5000);
  EXPECT_EQ(test::ReadAll(in), Bytes(pcm.begin() + 1800, pcm.end()));

  // A start past the end gives an empty cycle, not a read past the data.
  in.SetStartSample(1500);
  EXPECT_TRUE(test::ReadAll(in).empty());
}

TEST_F(FileInTest, SeekRulesIdleAndReading) {
  const Bytes file = MonoFile(1000);
  const Bytes pcm(file.end() - 2000, file.end());
  TWaveIn in;
  in.SetFileName(Write("a.wav", file));

  // Not reading: only the next cycle's start moves.
  EXPECT_TRUE(in.Seek(250));
  EXPECT_EQ(in.StartSample(), 250);
  EXPECT_EQ(test::ReadAll(in), Bytes(pcm.begin() + 500, pcm.end()));

  in.BeginRead();
  EXPECT_TRUE(in.Seek(1000));    // the frame just past the last one
  EXPECT_FALSE(in.Seek(1001));
  EXPECT_TRUE(in.Seek(10));
  EXPECT_EQ(in.BytesDelivered, 20);
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 6;
  in.ReadData(data, bytes);
  ASSERT_EQ(bytes, 6);
  EXPECT_EQ(Bytes(data, data + 6), Bytes(pcm.begin() + 20, pcm.begin() + 26));
  in.EndRead();
}

// The user-interface thread asks for the format while a worker runs read cycles on the same
// input: every answer is the file's, and every cycle delivers the whole file.
TEST_F(FileInTest, FormatQueriesWhileAWorkerReads) {
  const Bytes file = test::WavBuilder().FmtPcm(2, 22050, 16).Data(test::Pattern(40000)).Build();
  TWaveIn in;
  in.SetFileName(Write("a.wav", file));
  std::atomic<bool> done{false};
  std::atomic<int> shortCycles{0};
  std::thread worker([&] {
    for (int i = 0; i < 30; ++i)
      if (test::ReadAll(in, 4096).size() != 40000) ++shortCycles;
    done = true;
  });
  int queries = 0;
  while (!done || queries < 100) {
    ASSERT_TRUE(in.Valid());
    ASSERT_EQ(in.GetChannels(), 2);
    ASSERT_EQ(in.GetSampleRate(), 22050);
    ASSERT_EQ(in.WavType(), TWavType::wtPCM);
    ++queries;
  }
  worker.join();
  EXPECT_EQ(shortCycles, 0);
}

}  // namespace
}  // namespace marvok
