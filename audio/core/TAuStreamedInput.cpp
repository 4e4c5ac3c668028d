#include "audio/core/TAuStreamedInput.h"

namespace marvok {

// The end rule of a streamed input: where TotalBytes bounds the data, they end as soon as it
// is reached and BytesDelivered never passes it; otherwise they end when the reader has no more.
void TAuStreamedInput::ApplyEndRule(std::int32_t& bytes) {
  const std::int64_t total = TotalBytes;
  if (bytes == 0) {
    EndOfData = true;
    if (total > 0 && BytesDelivered < total) EndedShort = true;
    return;
  }
  const std::int64_t delivered = BytesDelivered + bytes;
  BytesDelivered = delivered;
  if (total > 0 && delivered >= total && TotalBytesEndsData()) {
    EndOfData = true;
    if (delivered > total) {
      bytes -= std::int32_t(delivered - total);
      BytesDelivered = total;
    }
  }
}

void TAuStreamedInput::ReadMarkingFailure(std::uint8_t*& data, std::int32_t& bytes) {
  try {
    ReadInternal(data, bytes);
  } catch (...) {
    ReadFailed = true;
    throw;
  }
}

void TAuStreamedInput::ReadData(std::uint8_t*& data, std::int32_t& bytes) {
  std::lock_guard lock(InputLock);
  if (EndOfData) {
    data = nullptr;
    bytes = 0;
    return;
  }
  if (FRewindPending) {
    FRewindPending = false;
    SeekInternal(FStartSample);
    BytesDelivered = 0;
  }
  const std::int32_t requested = bytes;
  ReadMarkingFailure(data, bytes);
  ApplyEndRule(bytes);
  if (!EndOfData || !FLoop) return;
  if (bytes > 0) {
    // The block that reached the end of the range is delivered now; the rewind waits for
    // the next call, so no pass loses its last block.
    EndOfData = false;
    FRewindPending = true;
    return;
  }
  // The range ended with nothing more to give: start again at once. When the restarted read
  // ends the range again at once, the end stands and looping stops.
  EndOfData = false;
  SeekInternal(FStartSample);
  BytesDelivered = 0;
  bytes = requested;
  ReadMarkingFailure(data, bytes);
  ApplyEndRule(bytes);
  if (EndOfData && bytes > 0) {
    EndOfData = false;
    FRewindPending = true;
  }
}

}  // namespace marvok
