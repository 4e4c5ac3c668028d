// The header walk reads its stream in blocks, not byte by byte, and leaves it at the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio/wave/TWavHeaderWalk.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {

// Bytes in memory that count the reads asked of them.
class TCountingStream : public TStream {
public:
  explicit TCountingStream(Bytes bytes) : FBytes(std::move(bytes)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    ++Reads;
    const std::int64_t n = std::clamp<std::int64_t>(std::int64_t(FBytes.size()) - FPos, 0, count);
    if (n > 0) std::memcpy(buffer, FBytes.data() + FPos, std::size_t(n));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FPos = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size()) + offset;
    return FPos;
  }
  std::int64_t Size() override { return std::int64_t(FBytes.size()); }
  void SetSize(std::int64_t) override {}
  int Reads = 0;

private:
  Bytes FBytes;
  std::int64_t FPos = 0;
};

// An MP3 (or any file that is not WAV) is searched for "RIFF" over the whole scan limit; that
// costs a read per look-ahead block, where it once cost one per byte.
TEST(HeaderWalkReads, AFileThatIsNotWavIsSearchedInBlocks) {
  Bytes mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  mp3.resize(std::size_t(HeaderScanLimit) * 4, 0xAA);
  TCountingStream stream(mp3);
  TWavHeaderWalk walk(stream);
  std::vector<std::uint8_t> fmt;
  EXPECT_FALSE(walk.FindFormat(fmt));
  EXPECT_LE(stream.Reads, int(HeaderScanLimit / TChunkCursor::LookAhead) + 1);
}

// Wherever the walk ends, the stream stands at the first data byte, for the data reader: after
// a skipped chunk larger than the look-ahead, and after the look past an empty data chunk.
TEST(HeaderWalkReads, TheStreamIsLeftAtTheData) {
  const Bytes sound = Pattern(400);
  struct TCase {
    const char* Name;
    Bytes File;
    std::int64_t Held;
  };
  const TCase cases[] = {
      {"plain", WavBuilder().FmtPcm(1, 8000, 16).Data(sound).Build(), 400},
      {"a large chunk before fmt",
       WavBuilder().Chunk("JUNK", Bytes(3 * TChunkCursor::LookAhead + 1, 0)).FmtPcm(1, 8000, 16).Data(sound).Build(),
       400},
      {"an empty data chunk and a LIST after it",
       WavBuilder().FmtPcm(1, 8000, 16).Data({}).List("x").Build(), 0},
      {"a data size of 0, never finalised", WavBuilder().FmtPcm(1, 8000, 16).Data(sound, 0).Build(), 400},
      // 12 + 24 + 8 + 4044 + 8: the payload starts where the first look-ahead ends, so the look
      // past the empty chunk reads the stream on.
      {"an empty data chunk at the end of a look-ahead block",
       WavBuilder().FmtPcm(1, 8000, 16).Chunk("JUNK", Bytes(TChunkCursor::LookAhead - 52, 0)).Data({}).List("x").Build(),
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCountingStream stream(c.File);
    TWavHeaderWalk walk(stream);
    std::vector<std::uint8_t> fmt;
    ASSERT_TRUE(walk.FindFormat(fmt));
    TRiffChunk data;
    ASSERT_TRUE(walk.FindData(data));
    EXPECT_EQ(walk.HeldDataBytes(data), c.Held);
    EXPECT_EQ(stream.Position(), data.PayloadAt());
    std::uint8_t first[2] = {};
    if (c.Held > 0) {
      ASSERT_EQ(stream.Read(first, 2), 2);
      EXPECT_TRUE(std::equal(first, first + 2, sound.begin()));
    }
  }
}

// The writer's walk, which appends little-endian data, does not take a RIFX file for its own.
TEST(HeaderWalk, OnlyAWalkThatTakesBigEndianFilesFindsOne) {
  const Bytes image = WavBuilder().BigEndian().FmtPcm(2, 8000, 16).List("x").Data(test::Pattern(40)).Build();
  for (const bool take : {false, true}) {
    SCOPED_TRACE(take);
    TCountingStream stream(image);
    TWavHeaderWalk walk(stream, take);
    std::vector<std::uint8_t> fmt;
    ASSERT_EQ(walk.FindFormat(fmt), take);
    if (!take) continue;
    EXPECT_TRUE(walk.BigEndian());
    EXPECT_EQ(fmt.size(), 16u);
    TRiffChunk data;
    ASSERT_TRUE(walk.FindData(data));
    EXPECT_EQ(data.Size, 40u);
    EXPECT_EQ(walk.HeldDataBytes(data), 40);
  }
}

}  // namespace
}  // namespace marvok::test
