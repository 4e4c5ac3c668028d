#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/convert/DownmixMatrix.h"
#include "audio/core/TAuConverter.h"

namespace marvok {

// Stored and published only: the conversion always copies a mono sample into both channels.
enum TMSConverterMode : std::uint8_t { msmMonoToBoth = 0, msmMonoToLeft = 1, msmMonoToRight = 2 };

// Changes the sample width (8, 16, 24, 32 bits) and/or the channel count: mono and stereo into
// each other (the mean of left and right; the mono sample in both), and 3 to 8 channels mixed
// down to mono or stereo by their speaker positions (DownmixMatrix.h). Every sample goes through
// the float form, so 16 bits to 16 bits still rescales by 32767/32768. With both properties 0
// the data passes through untouched (tested on every read).
class TAudioConverter : public TAuConverter {
public:
  explicit TAudioConverter(TComponent* owner = nullptr) : TAuConverter(owner) {}

  int GetBitsPerSample() override;
  int GetChannels() override;
  int GetSampleRate() override;
  // The input's mask while the channels stay as they are; 0 (the usual layout) once changed.
  std::uint32_t ChannelMask() override;
  // A request smaller than one output frame gets 0 bytes and leaves the data open.
  void ReadData(std::uint8_t*& data, std::int32_t& bytes) override;

  TMSConverterMode Mode() const { return FMode; }
  void SetMode(TMSConverterMode value) { FMode = value; }
  std::int32_t OutBitsPerSample() const { return FOutBitsPerSample; }
  void SetOutBitsPerSample(std::int32_t value) { FOutBitsPerSample = value; }
  std::int32_t OutChannels() const { return FOutChannels; }
  void SetOutChannels(std::int32_t value) { FOutChannels = value; }

protected:
  void BeginReadInternal() override;
  void EndReadInternal() override;
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override;

private:
  bool PassesThrough() const { return FOutBitsPerSample == 0 && FOutChannels == 0; }
  void ReleaseBuffers();

  std::atomic<TMSConverterMode> FMode{msmMonoToBoth};
  std::atomic<std::int32_t> FOutBitsPerSample{0};
  std::atomic<std::int32_t> FOutChannels{0};

  // The cycle's format, taken once at its start.
  std::int32_t FInChannels = 0, FOutChannelsOfCycle = 0;
  std::int32_t FInBytesPerSample = 0, FOutBytesPerSample = 0;
  std::int32_t FInBits = 0, FOutBits = 0;
  std::int32_t FFrameCapacity = 0;       // frames the two buffers hold; they only grow
  std::vector<std::uint8_t> FOutBuffer;
  std::vector<float> FFloatBuffer;
  std::vector<float> FMix;   // the cycle's downmix of more than two channels, else empty
};

}  // namespace marvok
