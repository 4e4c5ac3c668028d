#pragma once
#include <cstdint>
#include <string>

#include "audio/wm/TAuTaggedFileIn.h"
#include "audio/wm/TChannelsNumber.h"
#include "audio/wm/libwma1.h"

namespace marvok {

// A tagged file input whose data the media decoder delivers through the reader bridge: the
// bridge negotiates a PCM format, the file's announced length comes from its "Duration"
// attribute, and its text attributes fill the ID3v2 container. That length is an estimate for
// progress and the file's properties (a VBR file without an index, a damaged frame count, a
// stream without a play time): the data run until the decoder has no more.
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
  // The same without the field's limit (about 497 days, which a damaged header can claim).
  std::int64_t PlayTimeCs() const { return FPlayTimeCs; }
  // The frames of the play time at the output rate, held at 2^44 so that no length in bytes
  // made from it can overflow.
  std::int64_t PlayTimeFrames() const;

  // Why the last open left the file not valid, when the reason is known (protected content, a
  // decoder module that cannot be loaded); empty otherwise.
  const std::string& FailureReason() const { return FFailureReason; }
  // The open file's codec as the decoder names it ("mp3", "flac", "vorbis"), and the bits per
  // sample it codes (0 for a lossy codec); empty and 0 when unknown.
  const std::string& CodecName() const { return FCodecName; }
  int CodedBitsPerSample() const { return FCodedBits; }

protected:
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override;
  bool SeekInternal(std::int64_t& sample) override;
  bool TotalBytesEndsData() const override;

  wma_sync_reader Reader;
  std::int64_t FPlayTimeCs = 0;

private:
  void CopyTags();
  void Reopen();

  std::string FFailureReason;
  std::string FCodecName;
  int FCodedBits = 0;
  bool FHighPrecision = false;
  TChannelsNumber FOutputChannels = TChannelsNumber::cnMonoOrStereo;
};

}  // namespace marvok
