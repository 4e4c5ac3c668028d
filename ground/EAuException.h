#pragma once
#include <stdexcept>
#include <string>

namespace marvok {

// The one exception class of the audio pipeline: a message text and nothing else.
class EAuException : public std::runtime_error {
public:
  explicit EAuException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace marvok
