#include "audio/core/TAuConverter.h"

namespace marvok {

int TAuConverter::GetBitsPerSample() { return FInput ? (FInput->GetBitsPerSample() & ~0x80) : 0; }

int TAuConverter::GetChannels() { return FInput ? FInput->GetChannels() : 0; }

int TAuConverter::GetSampleRate() { return FInput ? FInput->GetSampleRate() : 0; }

void TAuConverter::ReadData(std::uint8_t*& data, std::int32_t& bytes) {
  std::lock_guard<std::recursive_mutex> lock(InputLock);
  if (EndOfData) {
    data = nullptr;
    bytes = 0;
    return;
  }
  try {
    ReadInternal(data, bytes);
  } catch (...) {
    ReadFailed = true;
    throw;
  }
  const std::int64_t delivered = BytesDelivered += bytes;
  // Only an exact length bounds the data: an estimate never cuts what the input still gives.
  const std::int64_t total = TotalBytes;
  if (total > 0 && delivered > total && LengthIsExact()) {
    // BytesDelivered keeps the overshoot; only the count handed out is cut.
    bytes -= std::int32_t(delivered - total);
    EndOfData = true;
  }
  if (bytes == 0) EndOfData = true;
}

void TAuConverter::SetInput(TAuInput* value) {
  if (value == this) return;
  std::lock_guard<std::recursive_mutex> lock(InputLock);
  if (Busy) {
    if (FInput) FInput->EndRead();
    if (value) value->BeginRead();
  }
  FInput = value;
}

void TAuConverter::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FInput && FInput) {
    // Runs inside the removed component's destructor: nothing may escape, and the
    // reference must go even when ending its read cycle failed.
    try {
      SetInput(nullptr);
    } catch (...) {
    }
    FInput = nullptr;
  }
  TAuInput::Notification(component, operation);
}

}  // namespace marvok
