/*
 * Turns an input named on the command line into an open reader, with '-' standing for standard
 * input. OpenCommandInput gets a name from ReadableInput, opens it, and turns exceptions into the
 * text in `failure`. Piped data is copied to a file owned by the caller's `spool`, which must
 * therefore outlive the use of the name.
 */
#include "tools/convert/StandardInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "ground/EAuException.h"
#include "audio/core/TAuFileIn.h"
#include "audio/formats/InputFiles.h"
#include "platform/base/Messages.h"
#include "platform/base/TStopSignals.h"

namespace marvok::convert {

std::string ReadableInput(const std::string& input, std::unique_ptr<TTemporaryFile>& spool) {
  if (input != "-") return input;
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) return "/dev/stdin";
  const char* folder = std::getenv("TMPDIR");
  spool = std::make_unique<TTemporaryFile>(std::string(folder && *folder ? folder : "/tmp") + "/stdin",
                                           "marvok-stdin", std::nullopt);
  std::vector<char> buffer(std::size_t(1) << 20);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    // A signal that asks for no stop just repeats the read, so EINTR on the next line means a
    // stop.
    if (got < 0 && errno == EINTR && !TStopSignals::Requested()) continue;
    if (got < 0) throw EAuException(errno == EINTR ? _("interrupted") : std::system_category().message(errno));
    if (got == 0) break;
    // write may take only part of the block: if 400000 of 1048576 bytes go, the next turn offers
    // the other 648576.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(spool->Handle(), buffer.data() + done, std::size_t(got - done));
      if (put < 0 && errno == EINTR && !TStopSignals::Requested()) continue;
      if (put < 0) throw EAuException(Filled(_("cannot keep standard input: {0}"), {std::system_category().message(errno)}));
      done += put;
    }
  }
  return spool->Path();
}

std::unique_ptr<TAuFileIn> OpenCommandInput(const std::string& input, std::unique_ptr<TTemporaryFile>& spool,
                                            std::string& failure) {
  try {
    return OpenInputFile(ReadableInput(input, spool), failure);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  return nullptr;
}

}  // namespace marvok::convert
