#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/core/TAuStreamedInput.h"

namespace marvok {

// A streamed input that names a file and opens and closes it through OpenFile/CloseFile,
// which each format defines. The format queries open the file when needed.
class TAuFileIn : public TAuStreamedInput {
public:
  static constexpr std::uint16_t OpenMode = 32;   // read, others may read
  explicit TAuFileIn(TComponent* owner = nullptr) : TAuStreamedInput(owner) {}
  ~TAuFileIn() override;   // formats call CloseFile in their own destructor, while they exist

  int GetBitsPerSample() override;
  int GetChannels() override;
  int GetSampleRate() override;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value);

  bool Valid();
  // During a read cycle, moves to `sample` frames past StartSample. On an idle input it
  // sets where the next cycle starts (StartSample) and clears EndSample, so that cycle runs
  // to the end of the data. False where `sample` lies past the end or the reader cannot seek.
  bool Seek(std::int64_t sample);

  std::recursive_mutex FileLock;
  std::string FFileName;
  std::int32_t OpenCount = 0;
  bool HeaderValid = false;
  std::int32_t BitsPerSample = 0;
  std::int32_t SampleRate = 0;
  std::int32_t Channels = 0;

  virtual void OpenFile() = 0;    // under FileLock; opens Stream with OpenMode when OpenCount is 0
  virtual void CloseFile() = 0;   // under FileLock; safe at any time, also twice

protected:
  void BeginReadInternal() override;
  void EndReadInternal() override;
};

}  // namespace marvok
