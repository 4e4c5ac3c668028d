#include "audio/core/TAuFileOut.h"

#include <filesystem>
#include <system_error>

#include "ground/EAuException.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

namespace {
constexpr std::uint16_t fmReadWrite = 2;
}  // namespace

std::unique_ptr<TStream> TAuFileOut::OpenOutStream() {
  if (FFileHandle >= 0) {
    auto stream = std::make_unique<TAuFileStream>(TAuFileStream::TDuplicate{FFileHandle});
    // A pipe, or a file open to append, is written where it stands: there is no start to go
    // back to, nor anything to cut. A device (/dev/null) has nothing to cut either.
    if (stream->CanSeekBack()) {
      if (FFileMode == TFileOutputMode::foRewrite && stream->Size() > 0) stream->SetSize(0);
      stream->SetPosition(0);
    }
    return stream;
  }
  if (FFileName.empty()) throw EAuException("File name is not assigned.");
  std::error_code ec;
  if (FFileMode != TFileOutputMode::foRewrite && std::filesystem::exists(FFileName, ec))
    return std::make_unique<TAuFileStream>(FFileName, std::uint16_t(FShareMode | fmReadWrite));
  return std::make_unique<TAuFileStream>(FFileName, TAuFileStream::fmCreate);
}

}  // namespace marvok
