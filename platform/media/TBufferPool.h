#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace marvok::media {

// Decoded-segment buffers given back by the caller once read, for the next segments to fill:
// reused memory is already mapped (no page faults, no return to the system per segment), and
// the peak stays at what is in flight. Taken by the workers, given back by the caller's thread.
class TBufferPool {
public:
  explicit TBufferPool(std::size_t keep) : FKeep(keep) {}

  // An empty buffer with room for `capacity` bytes, a kept one where there is one.
  std::vector<std::uint8_t> Take(std::size_t capacity);
  // Kept for reuse while fewer than `keep` are kept; freed otherwise.
  void Give(std::vector<std::uint8_t>&& buffer);

private:
  std::mutex FLock;
  std::vector<std::vector<std::uint8_t>> FFree;
  std::size_t FKeep;
};

}  // namespace marvok::media
