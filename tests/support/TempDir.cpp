/*
 * Makes a uniquely named folder with mkdtemp and deletes its whole tree on destruction, where file
 * errors are collected and dropped because a destructor must not throw.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace marvok::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "marvok-test-XXXXXX").string();
  // The six X are replaced in place, so the string must be writable and holds the real name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  FPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The folder itself comes first, since the walk below has to list it.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // Tests may leave read-only files or folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(FPath, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(FPath, ignored);
}

}  // namespace marvok::test
