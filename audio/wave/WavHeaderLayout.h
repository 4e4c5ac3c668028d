#pragma once
#include <cstdint>
#include <cstring>

#include "ground/LittleEndian.h"

namespace marvok {

// Where the headers the writer makes keep the fields it fills and later patches (file
// offsets). Every header is the RIFF frame, a fmt chunk at 12, an optional fact chunk and
// the data chunk's header; the data payload starts at Bytes.
struct TWavHeaderLayout {
  std::uint32_t Bytes;          // header length
  std::uint32_t FmtBytes;       // fmt payload size
  std::uint32_t FrameCountAt;   // the fact chunk's frame count; 0: no fact chunk
  std::uint32_t DataSizeAt;

  static constexpr std::uint32_t RiffSizeAt = 4;
  static constexpr std::uint32_t FmtAt = 20;   // first fmt payload byte

  // The RIFF size for `dataBytes` of data (pad byte included).
  constexpr std::uint32_t RiffSizeFor(std::uint32_t dataBytes) const {
    return dataBytes + (dataBytes & 1) + Bytes - 8;
  }
};

inline constexpr TWavHeaderLayout PcmHeaderLayout{44, 16, 0, 40};
inline constexpr TWavHeaderLayout ExtensibleHeaderLayout{68, 40, 0, 64};
inline constexpr TWavHeaderLayout ImaHeaderLayout{60, 20, 48, 56};

// The chunk identifiers and sizes of a layout, with the given sizes; the fmt fields stay for
// the caller. `header` holds layout.Bytes bytes.
inline void PutHeaderFrame(std::uint8_t* header, const TWavHeaderLayout& layout, std::uint32_t riffSize,
                           std::uint32_t dataBytes, std::uint32_t frames) {
  std::memcpy(header, "RIFF", 4);
  le::PutU32(header + TWavHeaderLayout::RiffSizeAt, riffSize);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  le::PutU32(header + TWavHeaderLayout::FmtAt - 4, layout.FmtBytes);
  if (layout.FrameCountAt != 0) {
    std::memcpy(header + layout.FrameCountAt - 8, "fact", 4);
    le::PutU32(header + layout.FrameCountAt - 4, 4);
    le::PutU32(header + layout.FrameCountAt, frames);
  }
  std::memcpy(header + layout.DataSizeAt - 4, "data", 4);
  le::PutU32(header + layout.DataSizeAt, dataBytes);
}

}  // namespace marvok
