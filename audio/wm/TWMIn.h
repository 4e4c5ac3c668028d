#pragma once
#include <cstdint>

#include "audio/wm/TAuTaggedFileIn.h"
#include "audio/wm/TChannelsNumber.h"
#include "audio/wm/libwma1.h"

namespace marvok {

// A tagged file input whose data the media decoder delivers through the reader bridge: the
// bridge negotiates a PCM format, the file's length comes from its "Duration" attribute, and
// its text attributes fill the ID3v2 container.
class TWMIn : public TAuTaggedFileIn {
public:
  explicit TWMIn(TComponent* owner = nullptr);
  ~TWMIn() override;

  bool HighPrecision() const { return FHighPrecision; }
  void SetHighPrecision(bool value);
  TChannelsNumber OutputChannels() const { return FOutputChannels; }
  void SetOutputChannels(TChannelsNumber value);

  void OpenFile() override;
  void CloseFile() override;

  std::uint32_t DurationCs = 0;   // play time of the open file in hundredths of a second

protected:
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override;
  bool SeekInternal(std::int64_t& sample) override;

  wma_sync_reader Reader;

private:
  void CopyTags();
  void Reopen();

  // The file's frame count from its play time, as OpenFile computed it: seeks convert against
  // it, since TotalSamples may hold an MP3 tail or a sample range instead.
  std::int64_t FFileSamples = 0;
  bool FHighPrecision = false;
  TChannelsNumber FOutputChannels = TChannelsNumber::cnMonoOrStereo;
};

}  // namespace marvok
