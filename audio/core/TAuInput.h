#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ground/EAuException.h"
#include "platform/base/Component.h"

namespace marvok {

// The read-cycle contract of every input: BeginRead, ReadData until it delivers 0 bytes,
// EndRead. `data` points into memory the input owns, valid until the next call.
class TAuInput : public TComponent {
public:
  explicit TAuInput(TComponent* owner = nullptr) : TComponent(owner) {}

  virtual int GetBitsPerSample() = 0;
  virtual int GetChannels() = 0;
  virtual int GetSampleRate() = 0;
  virtual void ReadData(std::uint8_t*& data, std::int32_t& bytes) = 0;

  void BeginRead();
  void EndRead();

  // True when TotalBytes, as announced after BeginRead, is exactly what the input delivers
  // unless it fails: a length a writer may complete with silence. False for an estimate (a
  // decoder's duration, a count the data may contradict) and for an input that found less
  // than it announced. Converters answer for their input.
  virtual bool LengthIsExact() { return false; }

  // The speaker positions of the channels as the bits of a WAV channel mask; 0 when the input
  // does not say (the usual layout for the count applies). Converters answer for their input.
  virtual std::uint32_t ChannelMask() { return 0; }

  std::atomic<std::int64_t> BytesDelivered{0};
  std::atomic<std::int64_t> TotalBytes{0};   // -1 undetermined, 0 empty, >0 a bound
  std::uint16_t FrameBytes = 0;
  std::atomic<bool> Busy{false};
  std::int32_t WindowStart = 1;              // 1-based next byte of a subclass's block buffer
  std::int32_t WindowEnd = 0;
  std::recursive_mutex InputLock;
  bool EndOfData = false;
  // Set when the data ended before TotalBytes (> 0) was delivered: the input held less than
  // it announced (a cut file, a lying count). Cleared by BeginRead. With BytesDelivered and
  // TotalBytes it tells "ended after N of M frames".
  std::atomic<bool> EndedShort{false};
  // Set when this link's BeginRead or ReadData raised (for a converter, also its input's): the
  // failure lies with the input, not with what reads it, so a message names the input. Cleared
  // by BeginRead.
  std::atomic<bool> ReadFailed{false};

protected:
  virtual void BeginReadInternal() = 0;
  virtual void EndReadInternal() = 0;
  virtual void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) = 0;
};

}  // namespace marvok
