#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ground/Stream.h"

namespace marvok {

// How one kind of WAV data is read: TWaveIn picks the reader once, when it opens a file, and
// from then on every refill, seek and length question goes to it. All calls come from TWaveIn
// under its locks; the reader may keep read-ahead of its own (a seek drops it).
class TWavDataReader {
public:
  // The PCM form the reader delivers.
  struct TDelivery {
    std::int32_t Channels = 0;
    std::int32_t SampleRate = 0;
    std::int32_t BitsPerSample = 0;
    std::int64_t TotalBytes = 0;   // as the file announces it (0: unknown)
    bool Valid = true;             // false: the file is described but cannot be read
    std::string Failure;           // why not, when Valid is false and the reader knows
  };

  virtual ~TWavDataReader() = default;
  // Called once, after the header scan, with the stream at the first data byte.
  virtual TDelivery Open() = 0;
  // Writes the next whole frames into `buffer` (TWaveIn::BufferSize bytes); returns the bytes
  // written, 0 at the end of the data.
  virtual std::int32_t Refill(std::span<std::uint8_t> buffer) = 0;
  // Refill for a reader that decodes ahead into buffers of its own (on other threads): it may
  // exchange `buffer` for one it filled, of any size. By default, Refill into `buffer`.
  virtual std::int32_t RefillExchange(std::vector<std::uint8_t>& buffer) { return Refill(buffer); }
  // Positions the data so that the next refill starts at `frame`, moving `frame` to where
  // reading really resumes (the start of a compressed block); false: this data cannot seek.
  virtual bool Seek(std::int64_t& frame) = 0;
  // True when TotalBytes is what the data really hold (PCM as the header states it, clamped
  // to the file); false when it is an estimate that the data may contradict. An estimate's
  // reader answers true once the end of the data has shown it right.
  virtual bool LengthIsExact() const = 0;
  // The PCM bytes a reader that decodes the data as a stream (MPEG) has made since the open;
  // 0 for the others.
  virtual std::int64_t DecodedBytes() const { return 0; }
};

// What a reader is made from: the open file and where its header put the data.
struct TWavDataSource {
  TStream& File;
  std::span<const std::uint8_t> Format;   // the fmt payload
  std::int64_t DataOffset = 0;             // file offset of the first data byte
  std::int64_t DataSize = 0;               // payload bytes the file holds
  std::int32_t Channels = 0;               // of the fmt chunk
  std::int32_t SampleRate = 0;
};

// MPEG Layer III data inside a WAV file (format tag 0x55), decoded through the media module as
// they are read, with a length counted from the frame headers at open; without the module
// the file is described but not valid.
std::unique_ptr<TWavDataReader> MakeMp3DataReader(const TWavDataSource& source);

}  // namespace marvok
