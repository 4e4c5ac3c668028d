#pragma once
#include <cstdint>
#include <memory>

#include "audio/core/TAuInput.h"
#include "ground/Stream.h"

namespace marvok {

// Delivers data out of a stream, with an optional sample range and looping.
class TAuStreamedInput : public TAuInput {
public:
  explicit TAuStreamedInput(TComponent* owner = nullptr) : TAuInput(owner) {}
  void ReadData(std::uint8_t*& data, std::int32_t& bytes) override;

  // The range of frames a read cycle delivers: StartSample to EndSample, both included; an
  // EndSample of -1 runs to the end of the data. Both go back to 0 and -1 when the cycle
  // ends (EndRead), so a range holds for one cycle; set it before BeginRead. With Loop the
  // range starts again at its first frame each time it ends, until the reader stops.
  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  std::int64_t StartSample() const { return FStartSample; }
  void SetStartSample(std::int64_t value) { FStartSample = value; }
  std::int64_t EndSample() const { return FEndSample; }
  void SetEndSample(std::int64_t value) { FEndSample = value; }

  std::unique_ptr<TStream> Stream;
  std::atomic<std::int64_t> TotalSamples{0};

protected:
  // Positions the stream so that the next ReadInternal delivers from `sample` on; may move
  // `sample` to where it really positioned (the start of a compressed block).
  virtual bool SeekInternal(std::int64_t& sample) = 0;
  // Whether the data end once TotalBytes are delivered. A decoder whose length is only an
  // estimate answers false (unless a range end was asked for): its data end where the sound does.
  virtual bool TotalBytesEndsData() const { return true; }

  std::int64_t FStartSample = 0;
  std::int64_t FEndSample = -1;
  bool FLoop = false;
  bool FRewindPending = false;   // Loop: the range ended on a delivered block; rewind next call

private:
  void ApplyEndRule(std::int32_t& bytes);
  void ReadMarkingFailure(std::uint8_t*& data, std::int32_t& bytes);
};

}  // namespace marvok
