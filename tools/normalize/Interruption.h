#pragma once

namespace marvok {

// SIGINT, SIGTERM and SIGHUP only raise a flag, so that the file being rewritten can be
// abandoned cleanly; SIGXFSZ is ignored, so that a file-size limit fails the write instead
// of killing the process with its temporary file in place.
void InstallInterruptionHandlers();
bool Interrupted();
// For tests of the module: raise or clear the flag by hand.
void SetInterrupted(bool value);

}  // namespace marvok
