#pragma once
#include <memory>

#include "audio/core/TAuOutput.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

// An output that writes a stream it creates in PrepareOutput and frees in FinishOutput.
class TAuStreamedOutput : public TAuOutput {
public:
  explicit TAuStreamedOutput(TComponent* owner = nullptr) : TAuOutput(owner) {}
  std::unique_ptr<TAuFileStream> OutStream;
};

}  // namespace marvok
