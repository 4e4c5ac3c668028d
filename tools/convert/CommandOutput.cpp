#include "tools/convert/CommandOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "audio/convert/TAudioConverter.h"
#include "audio/core/TAuOutput.h"
#include "platform/base/Messages.h"
#include "platform/base/TStopSignals.h"
#include "platform/base/UiCalls.h"
#include "tools/convert/TProgressLine.h"

namespace marvok::convert {

bool SameFile(const std::string& input, const std::string& output) {
  std::error_code ec;
  return std::filesystem::equivalent(input, output, ec) && !ec;
}

// What the writer of OUTPUT is asked besides its format. Standard output is written through
// the handle the shell gave, never reopened by a name: a socket cannot be, and a reopened
// file would lose what `>>` keeps.
TOutputSettings ConfigureWriter(const TConvertOptions& o, const std::string& fileName) {
  TOutputSettings s;
  s.FileName = fileName;
  if (o.Files.size() == 2 && o.Files[1] == "-") s.FileHandle = STDOUT_FILENO;
  s.Append = o.Append;
  s.PlainHeader = o.PlainHeader;
  s.BlockSize = o.BlockSize;
  return s;
}

TRunEnd RunOutput(TAuOutput& out, bool quiet) {
  TProgressLine bar(quiet);
  bool done = false;
  if (bar.Enabled()) out.SetOnProgress([&bar](TAuOutput* sender) { bar.Progress(sender->GetProgress()); });
  out.SetOnDone([&done](TAuOutput*) { done = true; });
  out.Run();
  bool stopped = false;
  while (!done) {
    WaitAndPumpUiCalls(std::chrono::milliseconds(50));
    if (TStopSignals::Requested() && !stopped) {
      out.Stop(true);
      stopped = true;
    }
  }
  bar.End();
  return {out.ThreadErrorText(), stopped && out.ThreadErrorText().empty()};
}

// A regular OUTPUT (or a new one) is written beside itself and replaced only on success;
// an append writes in place, which is its point; standard output, a FIFO or a device is
// written as it is. A link is followed, so that it stays a link to the new file.
TDestination PrepareDestination(const TConvertOptions& o, const std::string& output) {
  TDestination d;
  struct stat status {};
  if (output == "-") {
    d.WriterPath = "/dev/stdout";
    return d;
  }
  if (::stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    d.WriterPath = output;
    return d;
  }
  if (o.Append) {
    d.WriterPath = output;
    return d;
  }
  std::string target = output;
  std::error_code ec;
  if (std::filesystem::is_symlink(output, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(output, ec);
    if (!ec) target = resolved.string();
  }
  std::optional<struct stat> like;
  if (::stat(target.c_str(), &status) == 0) like = status;
  d.Temporary = std::make_unique<TTemporaryFile>(target, "marvok-convert", like);
  d.WriterPath = d.Temporary->Path();
  return d;
}

std::string OutputRefusal(const TConvertOptions& o, int inputChannels, int chainChannels, int chainBits,
                    const std::string& output) {
  if (o.Channels != 0 && inputChannels > MaxMixedChannels)
    return Filled(_("--channels {0} mixes at most {1} channels; the input has {2}"),
                  {std::to_string(o.Channels), std::to_string(MaxMixedChannels), std::to_string(inputChannels)});
  struct stat status {};
  if (o.Append && (output == "-" || (::stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode))))
    return _("--append needs a regular file as OUTPUT (it reads the old header back)");
  if (output == "-" && isatty(STDOUT_FILENO) == 1)
    return _("standard output is a terminal; send OUTPUT '-' to a file or a pipe");
  if (o.Append) return {};
  const std::string refusal = o.Format->Refusal(chainChannels, chainBits, ConfigureWriter(o, output));
  return refusal.empty() ? refusal : "--format " + std::string(o.Format->Name) + ": " + refusal;
}

bool IsPipeLike(const std::string& output) {
  struct stat status {};
  const int found = output == "-" ? ::fstat(STDOUT_FILENO, &status) : ::stat(output.c_str(), &status);
  return found == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

void Warn(const std::string& name, const std::string& text) {
  std::cerr << "marvok-convert: " << name << ": " << text << "\n";
}

int Fail(const std::string& name, const std::string& reason) {
  std::cerr << "marvok-convert: " << name << ": " << reason << "\n";
  return ExitFailed;
}

}  // namespace marvok::convert
