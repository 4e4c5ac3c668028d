// The WAV writer writes any stream: memory that can be rewritten takes the bytes a file gets,
// memory that cannot takes what a pipe gets, and a pipe handed over as a handle is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/wave/WaveOutFixture.h"

namespace marvok::test {
namespace {

// A stream over `Into`. Unseekable, it refuses every seek as a pipe's lseek does.
class TMemorySink : public TStream {
public:
  TMemorySink(Bytes& into, bool seekable) : FInto(into), FSeekable(seekable) {}

  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, Size() - FAt));
    std::memcpy(buffer, FInto.data() + FAt, std::size_t(n));
    FAt += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (FInto.size() < std::size_t(FAt + count)) FInto.resize(std::size_t(FAt + count));
    std::memcpy(FInto.data() + FAt, buffer, std::size_t(count));
    FAt += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (!FSeekable) throw EAuException("Illegal seek");
    FAt = offset + (origin == TSeekOrigin::soCurrent ? FAt : origin == TSeekOrigin::soEnd ? Size() : 0);
    return FAt;
  }
  std::int64_t Size() override { return std::int64_t(FInto.size()); }
  void SetSize(std::int64_t size) override {
    if (!FSeekable) throw EAuException("Invalid argument");
    FInto.resize(std::size_t(size));
  }
  bool CanSeekBack() const override { return FSeekable; }

private:
  Bytes& FInto;
  bool FSeekable;
  std::int64_t FAt = 0;
};

// A WAV writer whose every run writes `Sink`.
class TWaveOutToMemory : public TWaveOut {
public:
  Bytes Sink;
  bool Seekable = true;

protected:
  std::unique_ptr<TStream> OpenOutStream() override { return std::make_unique<TMemorySink>(Sink, Seekable); }
};

struct TStreamCase {
  const char* Label;
  int Channels, Bits;
  TWavType Type;
  std::int64_t Announced;   // TScriptedInput::AnnounceDataSize: the data's own size
  bool Exact;
  int StopAfter;            // steps before Stop; -1: the run goes to its end
};

// Both writers run the same case on the same data.
template <class TOut>
void RunCase(TOut& out, TScriptedInput& input, const TStreamCase& c) {
  input.Announced = c.Announced;
  input.Exact = c.Exact;
  input.Piece = 3000;
  out.SetInput(&input);
  out.CreateNonMsHeaders = false;
  out.SetWavType(c.Type);
  if (c.StopAfter >= 0) RunStoppedAfter(out, c.StopAfter);
  else RunDirect(out);
}

TEST(WaveOutToAnyStream, MemoryThatCanBeRewrittenGetsTheFilesBytes) {
  const TStreamCase cases[] = {
      {"PCM 16-bit stereo", 2, 16, TWavType::wtPCM, TScriptedInput::AnnounceDataSize, true, -1},
      {"extensible 24-bit 3 channels", 3, 24, TWavType::wtPCM, TScriptedInput::AnnounceDataSize, true, -1},
      {"length unknown, patched", 1, 8, TWavType::wtPCM, -1, false, -1},
      {"estimate too long, patched", 1, 16, TWavType::wtPCM, 90000, false, -1},
      {"exact and short, completed with silence", 1, 8, TWavType::wtPCM, 90001, true, -1},
      {"stopped, patched", 2, 16, TWavType::wtPCM, TScriptedInput::AnnounceDataSize, true, 2},
      {"IMA ADPCM mono", 1, 16, TWavType::wtDVIADPCM, TScriptedInput::AnnounceDataSize, true, -1},
  };
  for (const TStreamCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const Bytes data = Pattern(std::size_t(c.Channels * c.Bits / 8) * 20001);
    TWriterRig file(c.Channels, 22050, c.Bits, data);
    RunCase(file.Output, file.Input, c);
    TScriptedInput input(c.Channels, 22050, c.Bits, data);
    TWaveOutToMemory memory;
    RunCase(memory, input, c);
    ASSERT_EQ(file.Output.ThreadErrorText(), "");
    EXPECT_EQ(memory.ThreadErrorText(), "");
    EXPECT_EQ(memory.Sink, file.File());
    EXPECT_EQ(memory.OutStream, nullptr);
  }
}

// Appending reads the old header back and patches it, through the stream alone.
TEST(WaveOutToAnyStream, AnAppendReadsAndPatchesTheStream) {
  const Bytes old = WavBuilder().FmtPcm(1, 22050, 16).Data(Pattern(1000)).Build();
  const Bytes more = Pattern(3001 * 2, 7);
  TWriterRig file(1, 22050, 16, more);
  WriteFile(file.Path, old);
  file.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(file.Output);
  TScriptedInput input(1, 22050, 16, more);
  TWaveOutToMemory memory;
  memory.Sink = old;
  memory.SetInput(&input);
  memory.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(memory);
  EXPECT_EQ(memory.ThreadErrorText(), "");
  ASSERT_EQ(memory.Sink.size(), old.size() + more.size());
  EXPECT_EQ(memory.Sink, file.File());
}

// What cannot be rewritten is written as a pipe is: the same bytes a FIFO receives, without
// a single seek.
TEST(WaveOutToAnyStream, MemoryThatCannotBeRewrittenGetsAPipesBytes) {
  const TStreamCase cases[] = {
      {"exact length", 1, 8, TWavType::wtPCM, TScriptedInput::AnnounceDataSize, true, -1},
      {"exact and short", 1, 8, TWavType::wtPCM, 90001, true, -1},
      {"estimate, sent as unknown", 2, 16, TWavType::wtPCM, 5000, false, -1},
      {"length unknown", 1, 16, TWavType::wtPCM, -1, false, -1},
      {"stopped", 2, 16, TWavType::wtPCM, TScriptedInput::AnnounceDataSize, true, 2},
  };
  for (const TStreamCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const Bytes data = Pattern(std::size_t(c.Channels * c.Bits / 8) * 20001);
    TWriterRig piped(c.Channels, 22050, c.Bits, data, "pipe.wav");
    TFifoReader pipe(piped.Path);
    RunCase(piped.Output, piped.Input, c);
    TScriptedInput input(c.Channels, 22050, c.Bits, data);
    TWaveOutToMemory memory;
    memory.Seekable = false;
    RunCase(memory, input, c);
    EXPECT_EQ(memory.ThreadErrorText(), "");
    EXPECT_EQ(memory.Sink, pipe.Received());
  }
  TScriptedInput input(1, 22050, 16, Pattern(4000));
  TWaveOutToMemory memory;
  memory.Seekable = false;
  memory.SetInput(&input);
  memory.SetWavType(TWavType::wtDVIADPCM);
  EXPECT_THROW(memory.PrepareOutput(), EAuException);
  EXPECT_EQ(memory.Sink, Bytes());
}

// A pipe the caller holds open, given as the file handle, is written where it stands: it has
// nothing to cut and no start to go back to.
TEST(WaveOutToAnyStream, APipeGivenAsTheHandleIsWritten) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Bytes received;
  std::thread reader([&] {
    std::uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
  });
  const Bytes data = Pattern(2 * 30001);
  TWriterRig file(1, 22050, 16, data), piped(1, 22050, 16, data, "unused.wav");
  RunDirect(file.Output);
  piped.Output.SetFileHandle(ends[1]);
  EXPECT_NO_THROW(RunDirect(piped.Output));
  piped.Output.OutStream.reset();   // so that the reader ends even after a failed open
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(piped.Output.ThreadErrorText(), "");
  EXPECT_EQ(received, file.File());
  EXPECT_FALSE(std::filesystem::exists(piped.Path));
}

}  // namespace
}  // namespace marvok::test
