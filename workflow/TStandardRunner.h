#pragma once
#include <memory>

#include "workflow/StandardConversion.h"

namespace marvok {

// Runs standard jobs one after another on the calling thread with one set of components,
// made for the first job and kept for the next: the steps set every property they use
// before each run, as the window's do for its own. A batch of short files spent a sixth of
// its time making and freeing them (each output starts a worker thread, and they are made
// and freed under a process-wide lock). A job that fails gets fresh ones for the next.
// Several runners may work at once on different threads. Free a runner before the media
// module is unloaded.
class TStandardRunner {
public:
  TStandardRunner();
  ~TStandardRunner();
  TStandardRunner(const TStandardRunner&) = delete;
  TStandardRunner& operator=(const TStandardRunner&) = delete;

  // The media module must be loaded (LoadWMRuntime) for MP3 input.
  TStandardResult Run(const TStandardJob& job);

private:
  class TChains;
  std::unique_ptr<TChains> FChains;
};

}  // namespace marvok
