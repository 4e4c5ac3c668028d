/*
 * Keeps spare buffers in a list under a mutex; the one given back last is reused first.
 */
#include "platform/media/TBufferPool.h"

#include <utility>

namespace marvok::media {

std::vector<std::uint8_t> TBufferPool::Take(std::size_t capacity) {
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard lock(FLock);
    if (!FFree.empty()) {
      buffer = std::move(FFree.back());
      FFree.pop_back();
    }
  }
  // Clearing keeps the capacity, so reserve allocates only when the reused buffer is too small.
  buffer.clear();
  buffer.reserve(capacity);
  return buffer;
}

void TBufferPool::Give(std::vector<std::uint8_t>&& buffer) {
  if (buffer.capacity() == 0) return;
  std::vector<std::uint8_t> dropped;   // freed outside the lock
  std::lock_guard lock(FLock);
  if (FFree.size() < FKeep)
    FFree.push_back(std::move(buffer));
  else
    dropped = std::move(buffer);
}

}  // namespace marvok::media
