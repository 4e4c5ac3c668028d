#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/TFileHandle.h"

namespace marvok {

// The intermediate files of a conversion, which the normalising tool opens by name and which
// a kill can therefore leave behind: ".marvok-PID-XXXXXXXXXX" plus a suffix, in a folder of
// the caller's. Each new one first removes those of the same folder whose process is gone.
//
// The folder may be one that others can write (a group folder without the sticky bit), where
// any name can be given to another file between two calls: a work file is written through
// the handle that created it, never reopened by its name for writing.

struct TWorkFile {
  std::filesystem::path Path;
  TFileHandle Handle;   // open for writing since the call that created the file
  uid_t Owner = 0;      // the owner the file system gave it (not always this user: a squashing mount)
  explicit operator bool() const { return bool(Handle); }
};

// Makes a new empty file of that name (never one that exists); empty and `error` set when
// it cannot. The mode leaves the permissions to the umask, as for any file the program writes.
TWorkFile MakeWorkFile(const std::filesystem::path& folder, const std::string& suffix, std::string& error);

// Creates `path` for writing, never opening a file or a link already there; empty, with the
// system's error number in `error` (EEXIST: the name is taken), when it cannot.
TWorkFile CreateWorkFile(const std::filesystem::path& path, int& error);

// Gives `work` the mode (and the owner and group, where the user may set them) of the regular
// file it is to replace; nothing when there is none. Returns the system's text, empty on success.
std::string TakeLikenessOf(const std::filesystem::path& replaced, const TWorkFile& work);

// Opens for reading a work file that a step outside this process (the normalising tool)
// replaced by its name: only while that name is a regular file of `owner` (the work file's
// Owner), never a link or a file someone else put there. Empty, with the reason in `error`,
// otherwise.
TFileHandle OpenOwnWorkFile(const std::filesystem::path& path, uid_t owner, std::string& error);

// Renames `work` over `to` once its name is seen still to name the file written through its
// handle. Returns the system's text, empty on success.
std::string PutInPlace(const TWorkFile& work, const std::filesystem::path& to);

// Removes the work files in `folder` that belong to the user and name a process that no
// longer exists; returns how many. A file of a live process, or of another user, stays.
int RemoveStaleWorkFiles(const std::filesystem::path& folder);

// Removes the work files that RemoveStaleWorkFiles would in each of `folders`, once in this
// process for each folder: for the folders a run may have used that this one may not make a
// file in (the memory folders, when -w names another), so that what a kill left is still
// removed by the next run.
void RemoveStaleWorkFilesOnce(const std::vector<std::filesystem::path>& folders);

// The memory folders an intermediate file may go to, best first: $XDG_RUNTIME_DIR where it
// is this user's own as the desktop makes it (a folder only the user may enter), then
// /dev/shm; each only where it is on a memory file system, this user may write it, and no
// one else may remove or rename the user's files in it.
std::vector<std::filesystem::path> MemoryWorkFolders();

// What `folder` can still take: its file system's free room or the memory the system has
// available, the lesser (a file there takes memory); 0 when it is not on a memory file system.
std::int64_t MemoryRoom(const std::filesystem::path& folder);

// Copies `from` to `to` through a work file beside `to` and one rename: a copy stopped
// half-way leaves the previous `to` as it was. The copy has `from`'s permissions. Returns
// the system's text, empty on success. With `copy`, it also gets a handle open for reading
// on the file written (the source's own where `to` already is `from`), which reads that file
// whatever `to`'s name names later: in a folder others can write, it may be given to a link.
std::string CopyReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                          TFileHandle* copy = nullptr);

}  // namespace marvok
