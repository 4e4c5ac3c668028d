/*
 * Converts PCM blocks to another sample width or channel count by way of a float buffer. Starting
 * a read cycle fixes the input and output formats, the downmix matrix and the output size; each
 * read then pulls the matching number of input frames, converts them and hands out a pointer into
 * the object's own buffer. The delivered data is therefore overwritten by the next converting
 * read.
 */
#include "audio/convert/TAudioConverter.h"

#include <algorithm>
#include <string>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/SampleProcs.h"

namespace marvok {

int TAudioConverter::GetBitsPerSample() {
  if (!FInput) return 0;
  // The atomic is read once, so the value tested is the value returned even if the setter runs in
  // between.
  const std::int32_t bits = FOutBitsPerSample;
  return bits != 0 ? bits : FInput->GetBitsPerSample();
}

int TAudioConverter::GetChannels() {
  if (!FInput) return 0;
  const int in = FInput->GetChannels();
  const std::int32_t out = FOutChannels;
  // Mono and stereo are made from 1 to 8 channels; wider inputs stay as they are.
  return (out == 1 || out == 2) && in >= 1 && in <= MaxMixedChannels ? out : in;
}

std::uint32_t TAudioConverter::ChannelMask() {
  if (!FInput) return 0;
  return GetChannels() == FInput->GetChannels() ? FInput->ChannelMask() : 0;
}

int TAudioConverter::GetSampleRate() { return FInput ? FInput->GetSampleRate() : 0; }

void TAudioConverter::ReadData(std::uint8_t*& data, std::int32_t& bytes) {
  std::lock_guard<std::recursive_mutex> lock(InputLock);
  if (!EndOfData && Busy && !PassesThrough() && FOutBytesPerSample > 0 &&
      bytes < FOutBytesPerSample * FOutChannelsOfCycle) {
    // Asking the input for 0 bytes is not allowed, and an empty answer through the base
    // would end the data; callers ask for whole frames, so this is only a guard.
    data = nullptr;
    bytes = 0;
    return;
  }
  TAuConverter::ReadData(data, bytes);
}

void TAudioConverter::BeginReadInternal() {
  if (!FInput) throw EAuException("Input is not assigned");
  FInput->BeginRead();
  Busy = true;
  BytesDelivered = 0;
  FFrameCapacity = 0;

  FOutBits = GetBitsPerSample();
  FOutChannelsOfCycle = GetChannels();
  FInBits = FInput->GetBitsPerSample();
  FInChannels = FInput->GetChannels();
  RequireSampleWidth(FInBits, "input");
  RequireSampleWidth(FOutBits, "output");
  RequireChannels(FInChannels, 65535);
  FInBytesPerSample = FInBits >> 3;
  FOutBytesPerSample = FOutBits / 8;
  FMix.clear();
  // Mono to stereo and stereo to mono leave the matrix empty; ReadInternal has direct routines for
  // them.
  if (FInChannels > 2 && FOutChannelsOfCycle < FInChannels)
    FMix = DownmixMatrix(SpeakerLayout(FInput->ChannelMask(), FInChannels), FInChannels, FOutChannelsOfCycle);

  const std::int64_t inputSize = FInput->TotalBytes;
  // A negative input size gives nothing to scale, so the output size is reported as -1.
  if (inputSize < 0) {
    TotalBytes = -1;
    return;
  }
  const std::int64_t outFrameBits = std::int64_t(FOutBits) * FOutChannelsOfCycle;
  // 1002 bytes of 16-bit stereo to 24-bit mono: 1002 * 24 / 32 = 751.5 rounds to 752, then the cut
  // to 3-byte frames leaves 750.
  std::int64_t size = DivideRoundHalfEven(inputSize * outFrameBits,
                                          std::int64_t(FInBits) * FInChannels);
  size -= size % (outFrameBits / 8);   // whole output frames only
  TotalBytes = size;
}

void TAudioConverter::ReleaseBuffers() {
  FOutBuffer = {};
  FFloatBuffer = {};
  FFrameCapacity = 0;
}

void TAudioConverter::EndReadInternal() {
  // The destructor does the clean-up, so the buffers and Busy are reset even when the input's
  // EndRead throws.
  struct Cleanup {
    TAudioConverter& self;
    ~Cleanup() {
      self.ReleaseBuffers();
      self.Busy = false;
    }
  } cleanup{*this};
  if (FInput) FInput->EndRead();
}

void TAudioConverter::ReadInternal(std::uint8_t*& data, std::int32_t& bytes) {
  if (PassesThrough()) {
    FInput->ReadData(data, bytes);
    return;
  }
  // Outside a cycle there is no format to convert to (and nothing to divide by).
  if (!Busy) throw EAuException("The Stream is not opened");
  // For 16-bit stereo output from 24-bit mono input, 4096 bytes are 1024 frames, so 3072 bytes are
  // asked of the input.
  std::int32_t frames = (bytes / FOutBytesPerSample) / FOutChannelsOfCycle;
  std::uint8_t* in = nullptr;
  std::int32_t got = frames * FInBytesPerSample * FInChannels;
  FInput->ReadData(in, got);
  if (got <= 0) {
    data = nullptr;
    bytes = 0;
    return;
  }
  frames = (got / FInBytesPerSample) / FInChannels;   // a trailing part of a frame is dropped

  if (frames > FFrameCapacity) {
    // Emptied first so that growing does not copy old samples.
    ReleaseBuffers();
    FOutBuffer.resize(std::size_t(frames) * FOutBytesPerSample * FOutChannelsOfCycle);
    // The channel change works in place, so a frame needs room for the wider side: six floats for
    // 6 channels to 2.
    FFloatBuffer.resize(std::size_t(frames) * std::max(FInChannels, FOutChannelsOfCycle));
    FFrameCapacity = frames;
  }
  float* work = FFloatBuffer.data();
  PcmToFloat(FInBytesPerSample, in, work, frames * FInChannels);
  if (FOutChannelsOfCycle == 2 && FInChannels == 1)
    MonoToStereo(work, frames);
  else if (FOutChannelsOfCycle == 1 && FInChannels == 2)
    StereoToMono(work, frames);
  else if (!FMix.empty())
    MixChannels(work, frames, FInChannels, FMix.data(), FOutChannelsOfCycle);
  FloatToPcm(FOutBytesPerSample, work, FOutBuffer.data(), frames * FOutChannelsOfCycle);

  data = FOutBuffer.data();
  bytes = frames * FOutBytesPerSample * FOutChannelsOfCycle;
}

}  // namespace marvok
