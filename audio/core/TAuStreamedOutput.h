#pragma once
#include <memory>

#include "audio/core/TAuOutput.h"
#include "ground/Stream.h"

namespace marvok {

// An output that writes a stream: any TStream, a file, a pipe or memory alike. PrepareOutput
// makes it with OpenOutStream and FinishOutput frees it; whether the writer may go back to
// patch what it wrote is the stream's CanSeekBack.
class TAuStreamedOutput : public TAuOutput {
public:
  explicit TAuStreamedOutput(TComponent* owner = nullptr) : TAuOutput(owner) {}
  std::unique_ptr<TStream> OutStream;

protected:
  // The stream of one run, positioned where the run writes from. Raises EAuException with
  // the reason when there is none to write.
  virtual std::unique_ptr<TStream> OpenOutStream() = 0;
};

}  // namespace marvok
