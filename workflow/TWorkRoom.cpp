/*
 * Keeps one ledger per process of the bytes reserved in each memory folder. Take adds a
 * reservation under the lock and records it in the returned object; GiveBack, run on destruction
 * and before move assignment, subtracts it. An empty folder marks an object holding nothing.
 */
#include "workflow/TWorkRoom.h"

#include <map>
#include <mutex>
#include <utility>

#include "workflow/WorkFiles.h"

namespace marvok {
namespace {

namespace fs = std::filesystem;

// What the conversions of this process hold in each memory folder.
struct THeldRoom {
  std::mutex Lock;
  std::map<fs::path, std::int64_t> Bytes;
};

THeldRoom& Held() {
  static THeldRoom held;
  return held;
}

}  // namespace

TWorkRoom::~TWorkRoom() { GiveBack(); }

// A moved-from path need not be empty, so exchange clears it; otherwise both objects could give
// back the same bytes.
TWorkRoom::TWorkRoom(TWorkRoom&& other) noexcept
    : FFolder(std::exchange(other.FFolder, {})), FHeld(std::exchange(other.FHeld, 0)) {}

TWorkRoom& TWorkRoom::operator=(TWorkRoom&& other) noexcept {
  if (this != &other) {
    GiveBack();
    FFolder = std::exchange(other.FFolder, {});
    FHeld = std::exchange(other.FHeld, 0);
  }
  return *this;
}

void TWorkRoom::GiveBack() {
  if (FFolder.empty()) return;
  THeldRoom& held = Held();
  std::lock_guard lock(held.Lock);
  if ((held.Bytes[FFolder] -= FHeld) <= 0) held.Bytes.erase(FFolder);
  FFolder.clear();
  FHeld = 0;
}

TWorkRoom TWorkRoom::Take(const std::vector<fs::path>& folders, std::int64_t bytes) {
  TWorkRoom room;
  if (bytes <= 0) return room;
  const std::int64_t needed = 2 * bytes;   // the file, and the tool's copy until it takes its place
  THeldRoom& held = Held();
  std::lock_guard lock(held.Lock);
  for (const fs::path& folder : folders) {
    const auto it = held.Bytes.find(folder);
    const std::int64_t already = it == held.Bytes.end() ? 0 : it->second;
    // With bytes = 100 and 300 already held, 500 must fit in half the room, so MemoryRoom must
    // report at least 1000.
    if (already + needed > MemoryRoom(folder) / 2) continue;
    held.Bytes[folder] = already + needed;
    room.FFolder = folder;
    room.FHeld = needed;
    break;
  }
  return room;
}

}  // namespace marvok
