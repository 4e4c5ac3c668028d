/*
 * Adds SampleRate / 3 frames to the announced totals when a call to OpenFile starts from closed.
 */
#include "audio/wm/TMP3In.h"

#include <mutex>

namespace marvok {

void TMP3In::OpenFile() {
  std::lock_guard lock(FileLock);
  const bool wasOpen = OpenCount != 0;
  TWMIn::OpenFile();
  if (wasOpen) return;
  const std::int64_t extra = SampleRate / 3;
  TotalBytes += extra * Channels * (BitsPerSample / 8);
  TotalSamples += extra;
}

}  // namespace marvok
