#pragma once
#include <string>

namespace marvok {

// Why `path` cannot be read as an input file: empty for a regular file (links followed);
// otherwise the system's text (missing, not searchable, a folder) or what the file is
// instead ("a FIFO, not a regular file"). The file is only looked at, never opened: opening a
// FIFO that has no writer waits for one, and opening some devices acts on them.
std::string NotRegularFileReason(const std::string& path);

}  // namespace marvok
