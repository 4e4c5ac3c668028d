/*
 * Keeps one progress line on standard error while messages and results share the terminal with it.
 * Each update takes the lock, changes the shared state and then calls Draw, which takes no lock of
 * its own and so must be entered with it held. FShown remembers that a line is on the screen;
 * Message clears and End breaks only such a line.
 */
#include "tools/convert/TProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace marvok::convert {

TProgressLine::TProgressLine(bool quiet) : FEnabled(!quiet && isatty(STDERR_FILENO) == 1), FBatch(false), FTotal(1) {}

TProgressLine::TProgressLine(bool quiet, std::size_t total)
    : FEnabled(!quiet && isatty(STDERR_FILENO) == 1), FBatch(true), FTotal(total) {}

void TProgressLine::Progress(int percent) {
  if (percent < 0) return;
  std::lock_guard lock(FLock);
  FPercent = percent > 100 ? 100 : percent;
  Draw();
}

void TProgressLine::Progress(const std::filesystem::path& file, int percent) {
  std::lock_guard lock(FLock);
  FFile = file.filename().string();
  FPercent = percent;
  Draw();
}

void TProgressLine::FileDone() {
  std::lock_guard lock(FLock);
  ++FDone;
  Draw();
}

void TProgressLine::Message(const std::string& text) {
  std::lock_guard lock(FLock);
  if (FShown) std::fputs("\r\033[K", stderr);
  std::fputs(text.c_str(), stderr);
  Draw();
}

void TProgressLine::Output(const std::string& text) {
  std::lock_guard lock(FLock);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void TProgressLine::End() {
  std::lock_guard lock(FLock);
  if (FShown) std::fputc('\n', stderr);
  FShown = false;
}

void TProgressLine::Draw() {
  if (!FEnabled) return;
  if (FBatch) {
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s %3d%%", FDone, FTotal, FFile.c_str(), FPercent);
  } else {
    constexpr int width = 40;
    // The division rounds down: 37 percent gives 37 * 40 / 100 = 14 marks and 26 dashes, so the
    // bar is full only at 100.
    const int filled = FPercent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(width - filled), '-').c_str(), FPercent);
  }
  std::fflush(stderr);
  FShown = true;
}

}  // namespace marvok::convert
