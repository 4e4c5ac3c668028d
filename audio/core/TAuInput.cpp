#include "audio/core/TAuInput.h"

#include <string>

namespace marvok {

void TAuInput::BeginRead() {
  std::unique_lock<std::recursive_mutex> lock(InputLock);
  EndOfData = false;
  EndedShort = false;
  ReadFailed = false;
  std::string message;
  try {
    BeginReadInternal();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  // Only the message travels on: callers see one exception class whatever the link raised.
  EndOfData = true;
  ReadFailed = true;
  lock.unlock();
  throw EAuException(message);
}

void TAuInput::EndRead() {
  std::lock_guard<std::recursive_mutex> lock(InputLock);
  EndReadInternal();
}

}  // namespace marvok
