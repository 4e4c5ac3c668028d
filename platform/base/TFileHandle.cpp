/*
 * Passes a descriptor between objects by leaving -1 in the source, so that only the receiver
 * closes it.
 */
#include "platform/base/TFileHandle.h"

#include <unistd.h>

#include <utility>

namespace marvok {

TFileHandle::~TFileHandle() { Close(); }

TFileHandle::TFileHandle(TFileHandle&& other) noexcept : FHandle(std::exchange(other.FHandle, -1)) {}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    FHandle = std::exchange(other.FHandle, -1);
  }
  return *this;
}

void TFileHandle::Close() {
  // FHandle is already -1 when close runs, so a repeated Close does nothing.
  if (FHandle >= 0) ::close(std::exchange(FHandle, -1));
}

}  // namespace marvok
