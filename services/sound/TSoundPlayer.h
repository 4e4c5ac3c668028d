#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace marvok {

// Plays a WAV file by name in the background, decoded by our own WAV reader so that every
// kind it reads plays. A new sound replaces the one playing; Stop silences it. Failures
// (a missing or unreadable file, no sound server) end the sound quietly.
class TSoundPlayer {
public:
  TSoundPlayer() = default;
  ~TSoundPlayer();
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;

  // Returns at once. A relative name is taken from the current directory at the call.
  void Play(const std::string& fileName);
  void Stop();
  bool Playing() const { return FPlaying; }

private:
  void PlayFile(std::string path);

  std::mutex FControl;              // one Play or Stop at a time
  std::thread FThread;
  std::atomic<bool> FStopRequested{false};
  std::atomic<bool> FPlaying{false};
};

}  // namespace marvok
