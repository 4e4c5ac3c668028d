/*
 * Plays one WAV file at a time on a worker thread. Starting and stopping begin alike: under the
 * mutex they raise the stop flag and join the old worker, so the flag is lowered only when no
 * worker is left to miss it. The worker decodes blocks, writes them in pieces and checks the flag
 * before each piece.
 */
#include "services/sound/TSoundPlayer.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "audio/wave/TWaveIn.h"
#include "platform/sound/TPulseSink.h"

namespace marvok {

TSoundPlayer::~TSoundPlayer() { Stop(); }

void TSoundPlayer::Play(const std::string& fileName) {
  std::error_code error;
  // Resolved before the thread starts, as a later change of the current directory would redirect a
  // relative name.
  std::string path = std::filesystem::absolute(fileName, error).string();
  if (error)
    path = fileName;
  std::lock_guard guard(FControl);
  FStopRequested = true;
  if (FThread.joinable())
    FThread.join();
  FStopRequested = false;
  // Set before the thread starts: a very short sound could otherwise clear it first and then be
  // shown as playing.
  FPlaying = true;
  FThread = std::thread(&TSoundPlayer::PlayFile, this, std::move(path));
}

void TSoundPlayer::Stop() {
  std::lock_guard guard(FControl);
  FStopRequested = true;
  if (FThread.joinable())
    FThread.join();
  FPlaying = false;
}

void TSoundPlayer::PlayFile(std::string path) {
  try {
    TWaveIn input;
    input.SetFileName(path);
    TPulseSink sink;
    if (input.Valid() &&
        sink.Open(input.GetBitsPerSample(), input.GetChannels(), input.GetSampleRate())) {
      input.BeginRead();
      bool ended = false;
      while (!FStopRequested && !ended) {
        std::uint8_t* data = nullptr;
        std::int32_t bytes = 16384;
        input.ReadData(data, bytes);
        // The count passed in as the block size comes back as what was delivered.
        ended = bytes <= 0;
        // Small pieces, so that a stop is heard within a few milliseconds.
        for (std::int32_t done = 0; done < bytes && !FStopRequested;) {
          const auto piece = std::int32_t(std::min<std::size_t>(sink.PieceBytes(), std::size_t(bytes - done)));
          if (!sink.Write(data + done, std::size_t(piece))) {
            ended = true;
            break;
          }
          done += piece;
        }
      }
      input.EndRead();
      // A stop drops what the server still holds; a sound that ended by itself is played out
      // before the sink closes.
      if (FStopRequested)
        sink.Flush();
      else
        sink.Drain();
    }
  } catch (const std::exception&) {
    // Playback failures are not reported.
  }
  FPlaying = false;
}

}  // namespace marvok
