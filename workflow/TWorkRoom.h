#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace marvok {

// Room held in a memory folder for one conversion's intermediate files, given back when the
// object goes. The conversions of one process count the room the others hold, so that jobs
// running at once do not all count on the same free room.
class TWorkRoom {
public:
  TWorkRoom() = default;
  ~TWorkRoom();
  TWorkRoom(TWorkRoom&& other) noexcept;
  TWorkRoom& operator=(TWorkRoom&& other) noexcept;
  TWorkRoom(const TWorkRoom&) = delete;
  TWorkRoom& operator=(const TWorkRoom&) = delete;

  // The first of `folders` (memory folders, MemoryWorkFolders) in which an intermediate file
  // of `bytes` fits: it and the normalising tool's copy of it, held with what this process
  // holds there already, take at most half of the folder's room (MemoryRoom). None when no
  // folder has that room, or `bytes` is not known (0).
  static TWorkRoom Take(const std::vector<std::filesystem::path>& folders, std::int64_t bytes);

  const std::filesystem::path& Folder() const { return FFolder; }
  explicit operator bool() const { return !FFolder.empty(); }

private:
  void GiveBack();

  std::filesystem::path FFolder;
  std::int64_t FHeld = 0;
};

}  // namespace marvok
