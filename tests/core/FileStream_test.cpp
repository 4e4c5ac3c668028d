/*
 * Exercises file streams against real files in a temporary directory, and handle streams against
 * descriptors opened directly with POSIX calls. Each test first puts known pattern bytes on disk,
 * then opens a stream with a numeric mode and checks sizes, bytes or the exception raised. Inner
 * scopes close one stream before the next opens or the file is read back, so each check sees
 * finished writes. The mode's low bits pick the access and the bits from the fourth up the
 * sharing, so 32 is 0 | (2 << 4).
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ground/EAuException.h"
#include "platform/base/AuFileStream.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;

// Taken from the C library at run time, so the expected text follows the platform's own wording.
std::string ErrorText(int error) { return std::strerror(error); }

// Opens the path only for the constructor's outcome: a stream that does open is destroyed on
// leaving the try block.
std::string MessageOf(const std::string& path, std::uint16_t mode) {
  try {
    TAuFileStream stream(path, mode);
  } catch (const EAuException& e) {
    return e.what();
  }
  return "";
}

TEST(FileStream, CreateModeReplacesAnExistingFileForWritingOnly) {
  test::TempDir dir;
  const auto path = dir.File("a.bin");
  test::WriteFile(path, test::Pattern(1000));
  {
    TAuFileStream stream(path.string(), TAuFileStream::fmCreate);
    EXPECT_EQ(stream.Size(), 0);
    const Bytes data = test::Pattern(300, 9);
    stream.WriteBuffer(data.data(), std::int64_t(data.size()));
    // Position 100 lies inside the 300 bytes written, so the read below cannot fail merely for
    // lack of data.
    stream.SetPosition(100);
    // Write-only, so that an output pipe is not held open for reading by the writer itself.
    std::uint8_t back[10];
    EXPECT_THROW(stream.ReadBuffer(back, 10), EAuException);
  }
  EXPECT_EQ(test::ReadFile(path), test::Pattern(300, 9));
}

TEST(FileStream, AccessBitsChooseReadWriteOrBoth) {
  test::TempDir dir;
  const auto path = dir.File("a.bin");
  test::WriteFile(path, test::Pattern(64));
  std::uint8_t byte = 0x5A;
  {
    TAuFileStream reader(path.string(), 32);   // read, others may read
    EXPECT_EQ(reader.Size(), 64);
    EXPECT_THROW(reader.WriteBuffer(&byte, 1), EAuException);
  }
  {
    TAuFileStream writer(path.string(), 1);
    EXPECT_THROW(writer.ReadBuffer(&byte, 1), EAuException);
    writer.WriteBuffer(&byte, 1);
  }
  {
    TAuFileStream both(path.string(), 2 | (4 << 4));
    std::uint8_t first = 0;
    both.ReadBuffer(&first, 1);
    EXPECT_EQ(first, 0x5A);
    // The one-byte read left the position at 1; from the end, the write lands at offset 64 and
    // makes the file 65 bytes long.
    both.Seek(0, TSeekOrigin::soEnd);
    both.WriteBuffer(&byte, 1);
  }
  const Bytes after = test::ReadFile(path);
  ASSERT_EQ(after.size(), 65u);   // opening an existing file never truncates it
  EXPECT_EQ(after[1], test::Pattern(64)[1]);
}

TEST(FileStream, SharingBitsDoNotStopASecondOpener) {
  test::TempDir dir;
  const auto path = dir.File("a.bin");
  test::WriteFile(path, test::Pattern(16));
  TAuFileStream first(path.string(), 2 | (1 << 4));   // read/write, shared with nobody
  TAuFileStream second(path.string(), 32);
  EXPECT_EQ(second.Size(), 16);
}

TEST(FileStream, FailuresCarryTheSystemText) {
  test::TempDir dir;
  test::WriteFile(dir.File("present"), test::Pattern(4));
  EXPECT_EQ(MessageOf(dir.File("missing.wav").string(), 32), ErrorText(ENOENT));
  // A read-only open(2) accepts a directory, so this error needs a check beyond that call.
  EXPECT_EQ(MessageOf(dir.Path().string(), 32), ErrorText(EISDIR));
  EXPECT_EQ(MessageOf(dir.Path().string(), TAuFileStream::fmCreate), ErrorText(EISDIR));
  EXPECT_EQ(MessageOf((dir.File("no") / "x.wav").string(), TAuFileStream::fmCreate),
            ErrorText(ENOENT));
  // Access value 3 is none of read (0), write (1) or both (2).
  EXPECT_EQ(MessageOf(dir.File("present").string(), 3), ErrorText(EINVAL));
  EXPECT_EQ(test::ReadFile(dir.File("present")).size(), 4u);
}

TEST(FileStream, ShortReadAtTheEndIsReportedByReadBuffer) {
  test::TempDir dir;
  const auto path = dir.File("a.bin");
  test::WriteFile(path, test::Pattern(10));
  TAuFileStream stream(path.string(), 32);
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 16), 10);
  EXPECT_EQ(stream.Read(buffer, 16), 0);
  stream.SetPosition(4);
  // From position 4 only 6 of the 10 bytes remain, one fewer than asked.
  EXPECT_THROW(stream.ReadBuffer(buffer, 7), EAuException);
}

// Whether what was written can be rewritten: a file, not a pipe, nor a file open to append
// (every write lands at its end).
TEST(FileStream, CanSeekBackOnlyWhereAWriteCanBeRewritten) {
  test::TempDir dir;
  const std::string path = dir.File("a.bin").string();
  test::WriteFile(path, test::Pattern(10));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const struct {
    const char* Label;
    int Handle;
    bool Expected;
  } cases[] = {
      {"file", ::open(path.c_str(), O_RDWR), true},
      {"file open to append", ::open(path.c_str(), O_WRONLY | O_APPEND), false},
      {"pipe", ends[1], false},
      {"/dev/null", ::open("/dev/null", O_WRONLY), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    ASSERT_GE(c.Handle, 0);
    // The stream is a temporary, gone before the descriptor is closed below.
    EXPECT_EQ(THandleStream(c.Handle).CanSeekBack(), c.Expected);
    ::close(c.Handle);
  }
  ::close(ends[0]);
}

}  // namespace
}  // namespace marvok
