#include "audio/core/TAuFileIn.h"

#include <string>

namespace marvok {

TAuFileIn::~TAuFileIn() = default;

int TAuFileIn::GetBitsPerSample() {
  std::lock_guard lock(FileLock);   // the next cycle's OpenFile may be rewriting the format
  OpenFile();
  return BitsPerSample;
}

int TAuFileIn::GetChannels() {
  std::lock_guard lock(FileLock);   // the next cycle's OpenFile may be rewriting the format
  OpenFile();
  return Channels;
}

int TAuFileIn::GetSampleRate() {
  std::lock_guard lock(FileLock);   // the next cycle's OpenFile may be rewriting the format
  OpenFile();
  return SampleRate;
}

void TAuFileIn::SetFileName(const std::string& value) {
  // A block being read on a worker is finished before the stream under it goes away.
  std::lock_guard lock(InputLock);
  CloseFile();
  FFileName = value;
}

bool TAuFileIn::Valid() {
  std::lock_guard lock(FileLock);
  if (FFileName.empty()) return HeaderValid;
  try {
    OpenFile();
  } catch (...) {
    HeaderValid = false;
  }
  // A running cycle keeps its stream (it may read a file that is not valid); its EndRead
  // closes it.
  if (!HeaderValid && !Busy) {
    if (OpenCount != 0) {
      try {
        CloseFile();
      } catch (...) {
      }
    } else {
      Stream.reset();
    }
  }
  return HeaderValid;
}

bool TAuFileIn::Seek(std::int64_t sample) {
  if (TotalSamples != 0 && sample > TotalSamples) return false;
  std::lock_guard lock(InputLock);
  if (!Busy) {
    FStartSample = sample;
    BytesDelivered = sample * FrameBytes;
    FEndSample = -1;
    return true;
  }
  try {
    std::int64_t target = sample + FStartSample;
    const bool result = SeekInternal(target);
    BytesDelivered = (target - FStartSample) * FrameBytes;
    return result;
  } catch (...) {
    return false;
  }
}

void TAuFileIn::BeginReadInternal() {
  if (Busy) throw EAuException("The component is Busy");
  if (FFileName.empty()) throw EAuException("The file name is not assigned");
  Busy = true;
  BytesDelivered = 0;
  FRewindPending = false;
  OpenFile();
  FrameBytes = std::uint16_t(Channels * BitsPerSample / 8);
  // Said as what is wrong with the file, where a division by its fields would fail.
  if (FrameBytes == 0 && !HeaderValid) throw EAuException("no usable audio format in the header");
  if (FrameBytes == 0)
    throw EAuException(std::to_string(Channels) + " channels of " + std::to_string(BitsPerSample) +
                       " bits: no whole byte per frame");
  if (SampleRate <= 0) throw EAuException("sample rate " + std::to_string(SampleRate) + " Hz");
  TotalSamples = TotalBytes / FrameBytes;
  if (FStartSample > 0) {
    Seek(0);
    BytesDelivered = 0;
  }
  if (FStartSample > 0 || FEndSample != -1) {
    if (FEndSample > TotalSamples) FEndSample = -1;
    // A range that runs to the end holds the frames from StartSample to the last one.
    const std::int64_t frames =
        FEndSample == -1 ? TotalSamples - FStartSample : FEndSample - FStartSample + 1;
    TotalSamples = frames > 0 ? frames : 0;
    TotalBytes = TotalSamples * FrameBytes;
    // An empty range delivers nothing (a TotalBytes of 0 alone would mean "unbounded").
    if (TotalSamples == 0) EndOfData = true;
  }
  WindowStart = 1;
  WindowEnd = 0;
}

void TAuFileIn::EndReadInternal() {
  CloseFile();
  FStartSample = 0;
  FEndSample = -1;
  Busy = false;
}

}  // namespace marvok
