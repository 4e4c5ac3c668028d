#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/wave/TWavFormat.h"
#include "ground/Stream.h"

namespace marvok {

// How one kind of WAV data is read: TWaveIn picks the reader once, when it opens a file, and
// from then on every refill, seek and length question goes to it. The reader keeps all the
// state of its kind (block sizes, counts, decoder state). All calls come from TWaveIn under
// its locks; the reader may keep read-ahead of its own (a seek drops it).
class TWavDataReader {
public:
  static constexpr std::int32_t BufferSize = 16384;   // the refill buffer most kinds fill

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
  // The refill buffer the reader fills: BufferSize bytes, or more for a reader that decodes
  // many blocks at once.
  virtual std::size_t RefillBytes() const { return BufferSize; }
  // Writes the next whole frames into `buffer` (RefillBytes() bytes); returns the bytes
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

// What a reader is made from: the open file, its fmt chunk and where its header put the data.
// The reader copies what it keeps.
struct TWavDataSource {
  TStream& File;
  const TWavFormat& Format;
  std::int64_t DataOffset = 0;    // file offset of the first data byte
  std::int64_t DataSize = 0;      // payload bytes the file holds
  std::uint32_t FactFrames = 0;   // the fact chunk's frame count; 0 where there is none
};

// The part readers of the data chunk share: what is left of it, so that reading stops at its
// end (chunks after the data are never sound), and seeks to a byte offset into it.
class TDataChunkReader : public TWavDataReader {
public:
  explicit TDataChunkReader(const TWavDataSource& source)
      : File(source.File), FDataOffset(source.DataOffset), FDataSize(source.DataSize), FLeft(source.DataSize) {}
  bool LengthIsExact() const override { return true; }

protected:
  // Reading resumes `offset` bytes into the data.
  bool SeekTo(std::int64_t offset) {
    FLeft = std::max<std::int64_t>(FDataSize - offset, 0);
    File.SetPosition(FDataOffset + offset);
    return true;
  }
  // Reads up to `count` bytes of the data (fewer at its end or the file's); returns the bytes read.
  std::int64_t ReadData(std::uint8_t* into, std::int64_t count) {
    const std::int64_t got = std::max<std::int64_t>(File.Read(into, std::min(count, FLeft)), 0);
    FLeft -= got;
    return got;
  }

  TStream& File;
  const std::int64_t FDataOffset;
  const std::int64_t FDataSize;
  std::int64_t FLeft;   // data bytes not yet read from the file
};

// The readers of each kind, made for a format the header scan took.
// Integer PCM of 8, 16, 24 or 32 bits (big-endian samples swapped), and IEEE float.
std::unique_ptr<TWavDataReader> MakePcmDataReader(const TWavDataSource& source);
std::unique_ptr<TWavDataReader> MakeFloatDataReader(const TWavDataSource& source);
// G.711 A-law (`aLaw`) or µ-law.
std::unique_ptr<TWavDataReader> MakeG711DataReader(const TWavDataSource& source, bool aLaw);
// IMA or Microsoft ADPCM, by the format tag; for a format AdpcmFormatFits takes.
std::unique_ptr<TWavDataReader> MakeAdpcmDataReader(const TWavDataSource& source);
// Whether the decoders can serve the blocks of this IMA or Microsoft ADPCM header within
// their buffers (the header scan refuses the others as broken).
bool AdpcmFormatFits(const TWavFormat& format);
// MPEG Layer III data inside a WAV file (format tag 0x55), decoded through the media module as
// they are read, with a length counted from the frame headers at open; without the module
// the file is described but not valid.
std::unique_ptr<TWavDataReader> MakeMp3DataReader(const TWavDataSource& source);

}  // namespace marvok
