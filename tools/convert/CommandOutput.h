#pragma once
#include <memory>
#include <string>

#include "audio/formats/OutputFormats.h"
#include "platform/base/TTemporaryFile.h"
#include "tools/convert/ConvertOptions.h"

namespace marvok {
class TAuOutput;
}

namespace marvok::convert {

// What the commands that write an OUTPUT share: the checks before it is touched, where the
// writer writes, the run with its progress and its stop, and the messages. A command that
// writes a file (convert, and any like it) is its own file over these.

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Refuses to write over the input: the same file after resolving links.
bool SameFile(const std::string& input, const std::string& output);

// The settings of the writer of OUTPUT (the options' OUTPUT '-' is standard output's handle).
TOutputSettings ConfigureWriter(const TConvertOptions& options, const std::string& fileName);

// Requests the input or the OUTPUT makes impossible; empty when the run can go ahead.
// Checked before OUTPUT is touched. (An append takes its format from OUTPUT.)
std::string OutputRefusal(const TConvertOptions& options, int inputChannels, int chainChannels, int chainBits,
                          const std::string& output);

// A FIFO or a socket, also as standard output.
bool IsPipeLike(const std::string& output);

// Where the writer writes, and the temporary file that takes OUTPUT's place on success.
struct TDestination {
  std::string WriterPath;
  std::unique_ptr<TTemporaryFile> Temporary;
};
TDestination PrepareDestination(const TConvertOptions& options, const std::string& output);

// How a run ended: its failure's text (empty when it wrote all), or a stop by a signal.
struct TRunEnd {
  std::string Error;
  bool Stopped = false;
};

// Runs `out` on its worker, with the progress bar unless quiet, while this thread pumps the
// UI calls until the done record. The first stop signal stops the run; one that does not end
// it within the grace time is ended by the signal policy (TStopSignals).
TRunEnd RunOutput(TAuOutput& out, bool quiet);

// "marvok-convert: NAME: TEXT" on standard error; Fail returns ExitFailed.
void Warn(const std::string& name, const std::string& text);
int Fail(const std::string& name, const std::string& reason);

}  // namespace marvok::convert
