#pragma once
#include <cstdint>

namespace marvok {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The platform's stream: read, write, seek and size. Read and Write return the bytes moved;
// the Buffer forms raise EAuException when fewer bytes could be moved.
class TStream {
public:
  virtual ~TStream() = default;
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size() = 0;
  virtual void SetSize(std::int64_t size) = 0;
  // Puts what was written on the storage device; streams without one have nothing to do.
  virtual void Flush() {}
  // False where what was written cannot be gone back to and rewritten (a pipe, a FIFO, a
  // terminal): a writer then sends its header final, with nothing to patch at the end.
  virtual bool CanSeekBack() const { return true; }

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
};

}  // namespace marvok
