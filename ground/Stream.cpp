/*
 * Builds all-or-error transfers on the virtual Read and Write; a zero or negative count does
 * nothing, and a short transfer is not rolled back.
 */
#include "ground/Stream.h"

#include "ground/EAuException.h"

namespace marvok {

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EAuException("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EAuException("Stream write error");
}

}  // namespace marvok
