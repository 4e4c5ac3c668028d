#pragma once

namespace marvok {

// An open file descriptor that is closed with the object; -1 holds none.
class TFileHandle {
public:
  TFileHandle() = default;
  explicit TFileHandle(int handle) : FHandle(handle) {}
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept;
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return FHandle; }
  explicit operator bool() const { return FHandle >= 0; }
  void Close();

private:
  int FHandle = -1;
};

}  // namespace marvok
