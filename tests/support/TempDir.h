#pragma once
#include <filesystem>
#include <string>

namespace marvok::test {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes out of scope.
class TempDir {
public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);   // made in `parent` instead
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path File(const std::string& name) const { return FPath / name; }

private:
  std::filesystem::path FPath;
};

}  // namespace marvok::test
