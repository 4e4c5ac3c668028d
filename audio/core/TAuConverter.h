#pragma once
#include "audio/core/TAuInput.h"

namespace marvok {

// An input that reads another input and transforms what it reads.
class TAuConverter : public TAuInput {
public:
  explicit TAuConverter(TComponent* owner = nullptr) : TAuInput(owner) {}

  int GetBitsPerSample() override;
  int GetChannels() override;
  int GetSampleRate() override;
  void ReadData(std::uint8_t*& data, std::int32_t& bytes) override;
  bool LengthIsExact() override { return FInput && FInput->LengthIsExact(); }
  std::uint32_t ChannelMask() override { return FInput ? FInput->ChannelMask() : 0; }

  TAuInput* Input() const { return FInput; }
  virtual void SetInput(TAuInput* value);

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The input, or "Input is not assigned" raised.
  TAuInput& RequireInput() const {
    if (!FInput) throw EAuException("Input is not assigned");
    return *FInput;
  }
  TAuInput* FInput = nullptr;
};

}  // namespace marvok
