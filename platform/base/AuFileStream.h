#pragma once
#include <cstdint>
#include <string>

#include "ground/Stream.h"

namespace marvok {

// A stream over an operating-system file handle.
class THandleStream : public TStream {
public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  void Flush() override;
  // False for a pipe, a FIFO, a socket, a terminal, and a handle open to append.
  bool CanSeekBack() const override;
  int Handle() const { return FHandle; }

protected:
  int FHandle = -1;
};

// Opens a file by name and 16-bit mode: 0xFFFF creates (replacing) for writing only;
// otherwise bits 0-1 are the access (0 read, 1 write, 2 both) and bits 4-7 the sharing.
// Raises EAuException with the operating system's text when the file cannot be opened.
class TAuFileStream : public THandleStream {
public:
  static constexpr std::uint16_t fmCreate = 0xFFFF;
  TAuFileStream(const std::string& fileName, std::uint16_t mode);
  // A stream of its own over the file open as `Handle` (a duplicate, closed with the stream,
  // which shares the file position with `Handle`): a file the caller created is written
  // through the handle that created it, never reopened by a name someone may have swapped.
  struct TDuplicate {
    int Handle;
  };
  explicit TAuFileStream(TDuplicate source);
  ~TAuFileStream() override;
  TAuFileStream(const TAuFileStream&) = delete;
  TAuFileStream& operator=(const TAuFileStream&) = delete;
};

}  // namespace marvok
