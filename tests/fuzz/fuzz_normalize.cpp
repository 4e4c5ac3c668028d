// normalize's layout probe and level pass on any bytes: measured, then rewritten to half
// scale in a private folder, as `normalize -m 50%` does.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "tools/normalize/Normalize.h"
#include "tools/normalize/WavLayout.h"

namespace {

// A private folder on a memory file system where there is one, removed at exit.
class TWorkFolder {
public:
  TWorkFolder() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/marvok-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    FPath = pattern;
  }
  ~TWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

const std::filesystem::path& WorkFolder() {
  static const TWorkFolder folder;
  return folder.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvok;
  const std::string name = (WorkFolder() / "in.wav").string();
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    (void)ProbeWavLayout(name);
  } catch (const EAuException&) {
  }
  for (const bool analyseOnly : {true, false}) {
    TNormalizeOptions options;
    options.PeakPercent = 50;
    options.AnalyseOnly = analyseOnly;
    options.Quiet = true;
    try {
      (void)FormatReport(NormalizeFile(name, options));
    } catch (const EAuException&) {
    }
  }
  return 0;
}
