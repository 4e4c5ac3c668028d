/*
 * Serves reads, writes and seeks from one byte vector and a single shared position, with the
 * contents, failure point and seek log open to the caller.
 */
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ground/EAuException.h"
#include "ground/Stream.h"

namespace marvok::testing {

// A stream over bytes in memory that records the seeks it is asked for.
class MemoryStream : public TStream {
public:
  explicit MemoryStream(std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(100)) : Bytes(std::move(bytes)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // Tests the count asked for, before clipping at the end: with FailAt 100, asking 10 bytes at
    // 95 throws and Pos stays 95.
    if (FailAt >= 0 && Pos + count > FailAt) throw EAuException("Input/output error");
    // Past the end the difference is negative, so it is raised to 0 and Pos stays put.
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, std::int64_t(Bytes.size()) - Pos));
    if (n > 0) std::memcpy(buffer, Bytes.data() + Pos, std::size_t(n));
    Pos += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // A gap left by seeking past the end is filled with zeros.
    if (Pos + count > std::int64_t(Bytes.size())) Bytes.resize(std::size_t(Pos + count));
    std::memcpy(Bytes.data() + Pos, buffer, std::size_t(count));
    Pos += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    Seeks.push_back({offset, origin});
    const std::int64_t from = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? Pos
                                                                 : std::int64_t(Bytes.size());
    // Not clamped to the size, so Pos may land past the end.
    Pos = from + offset;
    return Pos;
  }
  std::int64_t Size() override { return std::int64_t(Bytes.size()); }
  // Pos is left alone, even when shrinking puts it past the end.
  void SetSize(std::int64_t size) override { Bytes.resize(std::size_t(size)); }

  std::vector<std::uint8_t> Bytes;
  std::int64_t Pos = 0;
  std::int64_t FailAt = -1;   // a read reaching this offset raises, as a bad sector would
  std::vector<std::pair<std::int64_t, TSeekOrigin>> Seeks;
};

}  // namespace marvok::testing
