#pragma once
// What every fuzz target shares: the bytes as a file our readers can open by name (an
// anonymous memory file, so nothing touches the disk), and a bounded read cycle.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/core/TAuFileIn.h"
#include "audio/core/TAuInput.h"
#include "ground/EAuException.h"

namespace marvok::fuzz {

class TMemoryFile {
public:
  TMemoryFile(const std::uint8_t* data, std::size_t size)
      : FHandle(memfd_create("marvok-fuzz", MFD_CLOEXEC)) {
    for (std::size_t done = 0; FHandle >= 0 && done < size;) {
      const ssize_t n = ::write(FHandle, data + done, size - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    ::lseek(FHandle, 0, SEEK_SET);
  }
  ~TMemoryFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  int Handle() const { return FHandle; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(FHandle); }

private:
  int FHandle;
};

// Names the memory file in the input and asks whether it reads it; pipeline errors are a
// refusal like any other.
inline bool OpensAsValid(TAuFileIn& input, const TMemoryFile& file) {
  input.SetFileName(file.Path());
  try {
    return input.Valid();
  } catch (const EAuException&) {
    return false;
  }
}

// Reads a whole cycle, stopping after `limit` bytes: a hostile length must not make one
// input run for minutes. Pipeline errors are the expected answer to bad bytes.
inline std::int64_t DrainInput(TAuInput& input, std::int64_t limit = 1 << 18) {
  std::int64_t total = 0;
  try {
    input.BeginRead();
    for (;;) {
      std::uint8_t* data = nullptr;
      std::int32_t bytes = 16384;
      input.ReadData(data, bytes);
      if (bytes <= 0 || (total += bytes) >= limit) break;
      volatile std::uint8_t touch = data[bytes - 1];   // the delivered memory must be readable
      (void)touch;
    }
  } catch (const EAuException&) {
  }
  try {
    input.EndRead();
  } catch (const EAuException&) {
  }
  return total;
}

}  // namespace marvok::fuzz
