#pragma once
#include <filesystem>
#include <string>

namespace marvok {

// The intermediate files of a conversion, which the normalising tool opens by name and which
// a kill can therefore leave behind: ".marvok-PID-XXXXXXXXXX" plus a suffix, in a folder of
// the caller's. Each new one first removes those of the same folder whose process is gone.

// Makes a new empty file of that name (never one that exists); empty and `error` set when
// it cannot. The mode leaves the permissions to the umask, as for any file the program writes.
std::filesystem::path MakeWorkFile(const std::filesystem::path& folder, const std::string& suffix,
                                   std::string& error);

// Removes the work files in `folder` that belong to the user and name a process that no
// longer exists; returns how many. A file of a live process, or of another user, stays.
int RemoveStaleWorkFiles(const std::filesystem::path& folder);

// Copies `from` to `to` through a work file beside `to` and one rename: a copy stopped
// half-way leaves the previous `to` as it was. Returns the system's text, empty on success.
std::string CopyReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace marvok
