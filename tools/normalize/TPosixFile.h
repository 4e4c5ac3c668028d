#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

namespace marvok {

// An owned file descriptor with whole-buffer reads and writes; failures raise EAuException
// with the system's text, and a stop request (TStopSignals) raises one as well.
class TPosixFile {
public:
  TPosixFile() = default;
  TPosixFile(int handle, std::string name) : FHandle(handle), FName(std::move(name)) {}
  ~TPosixFile();
  TPosixFile(TPosixFile&& other) noexcept;
  TPosixFile& operator=(TPosixFile&& other) noexcept;

  static TPosixFile OpenForReading(const std::string& name);

  int Handle() const { return FHandle; }
  const std::string& Name() const { return FName; }
  struct stat Status() const;

  // Reads exactly `buffer.size()` bytes at `offset`; fewer only at the end of the file.
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) const;
  // Writes the whole buffer at `offset`, leaving the file position as it was.
  void WriteAllAt(std::int64_t offset, std::span<const std::uint8_t> buffer);
  void Sync();
  void Close();

private:
  int FHandle = -1;
  std::string FName;
};

// "name: what: system text", the form of every file error of the tool.
[[noreturn]] void RaiseSystemError(const std::string& what, int error);

}  // namespace marvok
