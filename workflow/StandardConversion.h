#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/convert/Resamplers.h"
#include "workflow/StandardSteps.h"

namespace marvok {

// One file in the standard form without the window, on the calling thread. Several may run
// at once on different threads; each makes its own pipeline (a batch keeps one for each of
// its threads: TStandardRunner).
struct TStandardJob {
  std::filesystem::path Input;              // any sound file `convert` reads (the content decides)
  std::filesystem::path Output;             // replaced in one step when the conversion succeeds
  // Where the intermediate file is made; it wins over MemoryFolders. Empty: the first of
  // MemoryFolders with room for it, else Output's folder.
  std::filesystem::path WorkDir;
  // Memory folders (MemoryWorkFolders) for the intermediate file: there it is written and
  // read back without waiting on a disk, and the tool's flush to the disk costs nothing.
  std::vector<std::filesystem::path> MemoryFolders;
  std::filesystem::path NormalizeProgram;   // the normalising tool
  std::function<void(int)> OnProgress;      // 0..100 over the whole job, on the calling thread
  const std::atomic<bool>* Stop = nullptr;  // set to end the job early; nothing is left behind
  TResamplerKind Resampler = TResamplerKind::Builtin;
  // How many jobs run at the same time. With one a processor or more, the job's links start
  // no threads of their own: the other jobs keep the processors busy, and a short file's
  // threads and their buffers cost more than they gain.
  int JobsAtOnce = 1;
};

struct TStandardResult {
  bool Ok = false;
  std::string Error;   // one English line, empty when Ok
  // What the input's reading found worth a word, as "convert" says it: a WAV file shorter
  // than its header, or one that ended early while it was read. One English phrase each.
  std::vector<std::string> Warnings;
  TStandardOutcome Outcome;
  // The level the normalising tool found and the gain it applied, in dB, where it reported them.
  std::optional<double> PeakDb, GainDb;
};

// The media module must be loaded (LoadMediaModule) for MP3 input.
TStandardResult RunStandardConversion(const TStandardJob& job);

}  // namespace marvok
