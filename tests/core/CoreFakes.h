#pragma once
// Small pipeline parts for the core tests: a scripted input, a scripted converter and a
// null output whose steps can be held, counted and made to fail.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/core/PullProcs.h"
#include "audio/core/TAuConverter.h"
#include "audio/core/TAuOutput.h"
#include "audio/core/TAuThread.h"
#include "platform/base/UiCalls.h"
#include "tests/support/PlainInput.h"

namespace marvok::testing {

// Hands out the next scripted size, at most `wanted`; what is left of a chunk comes next time.
inline std::int32_t TakeChunk(std::vector<std::int32_t>& chunks, std::size_t& next, std::int32_t wanted) {
  if (next >= chunks.size()) return 0;
  const std::int32_t n = std::min(wanted, chunks[next]);
  if ((chunks[next] -= n) == 0) ++next;
  return n;
}

// Delivers blocks of the sizes in `Chunks` (capped by the request; the rest of a block comes
// next), bytes 0,1,2,... mod 251. Each read cycle starts the script again.
class TScriptInput : public test::TPlainInput {
public:
  using TPlainInput::TPlainInput;
  std::vector<std::int32_t> Chunks;
  std::int64_t Total = -1;
  bool Endless = false;            // every call delivers what is asked
  std::vector<std::int32_t> Requests;
  std::atomic<int> Begins{0}, Ends{0};
  std::string FailBegin;           // BeginReadInternal raises this text when not empty
  bool Exact = false;              // whether Total is announced as exact

  bool LengthIsExact() override { return Exact; }

  int GetBitsPerSample() override { return 16; }
  int GetChannels() override { return 2; }
  int GetSampleRate() override { return 44100; }

protected:
  void BeginReadInternal() override {
    ++Begins;
    if (!FailBegin.empty()) throw std::runtime_error(FailBegin);
    Busy = true;
    BytesDelivered = 0;
    TotalBytes = Total;
    FNext = 0;
    FLeft = Chunks;
    FProduced = 0;
  }
  void EndReadInternal() override {
    ++Ends;
    Busy = false;
  }
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override {
    if (!Endless) Requests.push_back(bytes);
    std::int32_t n = bytes;
    if (!Endless) n = TakeChunk(FLeft, FNext, bytes);
    FBuffer.resize(std::size_t(std::max(n, 1)));
    if (!Endless)
      for (std::int32_t i = 0; i < n; ++i) FBuffer[std::size_t(i)] = std::uint8_t((FProduced + i) % 251);
    FProduced += n;
    data = FBuffer.data();
    bytes = n;
  }

private:
  std::vector<std::uint8_t> FBuffer;
  std::vector<std::int32_t> FLeft;
  std::size_t FNext = 0;
  std::int64_t FProduced = 0;
};

// A converter whose own production is scripted: each ReadInternal hands out the next size.
class TScriptConverter : public TAuConverter {
public:
  using TAuConverter::TAuConverter;
  std::vector<std::int32_t> Chunks;
  std::int64_t Total = 0;
  int InternalReads = 0;

protected:
  void BeginReadInternal() override {
    if (!FInput) throw EAuException("Input is not assigned");
    FInput->BeginRead();
    Busy = true;
    BytesDelivered = 0;
    TotalBytes = Total;
    FNext = 0;
    FLeft = Chunks;
  }
  void EndReadInternal() override {
    if (FInput) FInput->EndRead();
    Busy = false;
  }
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override {
    ++InternalReads;
    bytes = TakeChunk(FLeft, FNext, bytes);
    FBuffer.assign(std::size_t(std::max(bytes, 1)), 7);
    data = FBuffer.data();
  }

private:
  std::vector<std::uint8_t> FBuffer;
  std::vector<std::int32_t> FLeft;
  std::size_t FNext = 0;
};

// Pulls 16384-byte blocks from its input and drops them.
class TNullOutput : public TAuOutput {
public:
  using TAuOutput::TAuOutput;
  ~TNullOutput() override { BeforeDestruction(); }

  std::atomic<int> Prepares{0}, Steps{0}, Finishes{0};
  std::atomic<std::int64_t> Moved{0};
  std::atomic<bool> Hold{false};     // steps wait while set (a long run)
  std::atomic<bool> SawStopRequested{false};
  std::string FailPrepare;           // PrepareOutput raises this text when not empty
  std::string FailFinish;

  bool OutputStep(bool abort) override {
    if (abort) return false;
    ++Steps;
    while (Hold && !Worker()->StopPending) std::this_thread::yield();
    const std::int32_t n = ReadFromInput(*Input(), FBlock.data(), std::int32_t(FBlock.size()));
    Moved += n;
    return n > 0;
  }
  void PrepareOutput() override {
    ++Prepares;
    if (!FailPrepare.empty()) throw EAuException(FailPrepare);
    Input()->BeginRead();
  }
  void FinishOutput() override {
    ++Finishes;
    SawStopRequested = bool(StopRequested);
    Input()->EndRead();
    if (!FailFinish.empty()) throw EAuException(FailFinish);
  }

private:
  std::vector<std::uint8_t> FBlock = std::vector<std::uint8_t>(16384);
};

// Runs UI calls on this (the UI) thread until `done` holds or `limit` passes.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    WaitAndPumpUiCalls(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace marvok::testing
