#pragma once
// A scripted input and helpers for the WAV writer's tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ground/LittleEndian.h"
#include "audio/core/TAuInput.h"
#include "audio/wave/TWaveOut.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {

// Delivers `Data` in pieces of at most `Piece` bytes, announcing `Announced` as its size
// (the data's own size when left at AnnounceDataSize); raises after `FailAfter` bytes.
class TScriptedInput : public TAuInput {
public:
  static constexpr std::int64_t AnnounceDataSize = -2;
  TScriptedInput(int channels, int rate, int bits, Bytes data)
      : Channels(channels), Rate(rate), Bits(bits), Data(std::move(data)) {}

  int GetBitsPerSample() override { return Bits; }
  int GetChannels() override { return Channels; }
  int GetSampleRate() override { return Rate; }
  bool LengthIsExact() override { return Exact; }

  void ReadData(std::uint8_t*& data, std::int32_t& bytes) override {
    std::lock_guard lock(InputLock);
    LargestRequest = std::max(LargestRequest, bytes);
    if (EndOfData) {
      bytes = 0;
      return;
    }
    ReadInternal(data, bytes);
    if (bytes == 0) EndOfData = true;
    BytesDelivered += bytes;
  }

  int Channels, Rate, Bits;
  Bytes Data;
  std::int64_t Announced = AnnounceDataSize;
  bool Exact = true;   // the announced length is one a writer may complete with silence
  std::int32_t Piece = 1 << 30;
  std::int64_t FailAfter = -1;
  std::int32_t LargestRequest = 0;
  int Begins = 0, Ends = 0;

protected:
  void BeginReadInternal() override {
    ++Begins;
    Busy = true;
    BytesDelivered = 0;
    FPos = 0;
    TotalBytes = Announced == AnnounceDataSize ? std::int64_t(Data.size()) : Announced;
  }
  void EndReadInternal() override {
    ++Ends;
    Busy = false;
  }
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override {
    if (FailAfter >= 0 && std::int64_t(FPos) >= FailAfter) throw EAuException("read failed");
    std::size_t n = std::min<std::size_t>({std::size_t(bytes), std::size_t(Piece), Data.size() - FPos});
    if (FailAfter >= 0) n = std::min<std::size_t>(n, std::size_t(FailAfter) - FPos);
    data = Data.data() + FPos;
    FPos += n;
    bytes = std::int32_t(n);
  }

private:
  std::size_t FPos = 0;
};

// A writer run on the calling thread, in the worker's order.
inline void RunDirect(TWaveOut& out) {
  out.PrepareOutput();
  while (out.OutputStep(false)) {
  }
  out.FinishOutput();
}

// A run whose input fails: steps until one raises, then the end of the run. True when a step
// raised the pipeline's exception.
inline bool RunUntilAStepFails(TWaveOut& out) {
  out.PrepareOutput();
  bool raised = false;
  try {
    while (out.OutputStep(false)) {
    }
  } catch (const EAuException&) {
    raised = true;
  }
  out.FinishOutput();
  return raised;
}

// A run that `Stop` ends after `steps` blocks.
inline void RunStoppedAfter(TWaveOut& out, int steps) {
  out.PrepareOutput();
  for (int i = 0; i < steps; ++i)
    if (!out.OutputStep(false)) break;
  out.OutputStep(true);
  out.StopRequested = true;
  out.FinishOutput();
}

inline std::uint32_t U32At(const Bytes& b, std::size_t offset) {
  (void)b.at(offset + 3);
  return le::U32(b.data() + offset);
}
inline std::uint16_t U16At(const Bytes& b, std::size_t offset) {
  (void)b.at(offset + 1);
  return le::U16(b.data() + offset);
}
inline std::string IdAt(const Bytes& b, std::size_t offset) {
  return std::string(b.begin() + std::ptrdiff_t(offset), b.begin() + std::ptrdiff_t(offset + 4));
}
inline Bytes Slice(const Bytes& b, std::size_t from, std::size_t count = std::string::npos) {
  const std::size_t end = count == std::string::npos ? b.size() : from + count;
  return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(end));
}
inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A writer wired to a scripted input, writing `name` in a temporary folder.
struct TWriterRig {
  TWriterRig(int channels, int rate, int bits, Bytes data, const std::string& name = "out.wav")
      : Input(channels, rate, bits, std::move(data)), Path(Dir.File(name)) {
    Output.SetInput(&Input);
    Output.SetFileName(Path.string());
  }
  Bytes File() const { return ReadFile(Path); }

  TempDir Dir;
  TScriptedInput Input;
  std::filesystem::path Path;
  TWaveOut Output;
};

// A FIFO at `path` whose bytes a thread collects: an output the writer cannot seek back in.
class TFifoReader {
public:
  explicit TFifoReader(const std::filesystem::path& path) : FPath(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + path.string());
    FThread = std::thread([this] {
      const int fd = ::open(FPath.c_str(), O_RDONLY);
      FOpened = true;
      if (fd < 0) return;
      std::uint8_t buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) FBytes.insert(FBytes.end(), buffer, buffer + n);
      ::close(fd);
    });
  }
  ~TFifoReader() { Join(); }
  // Every byte sent, once the writer has closed the FIFO.
  Bytes Received() {
    Join();
    return FBytes;
  }

private:
  void Join() {
    if (!FThread.joinable()) return;
    if (!FOpened) {   // nobody opened it for writing: let the reader's open return
      const int fd = ::open(FPath.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    FThread.join();
  }

  std::filesystem::path FPath;
  std::atomic<bool> FOpened{false};
  Bytes FBytes;
  std::thread FThread;
};

}  // namespace marvok::test
