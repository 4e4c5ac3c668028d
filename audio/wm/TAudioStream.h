#pragma once
#include <mutex>
#include <string>

#include "ground/Stream.h"
#include "platform/media/TRefCounted.h"

namespace marvok {

// Presents a pipeline stream to the decoder as a counted IStream, so the decoder reads the
// file through the pipeline's own stream and never opens it by name. The adapter does not
// own `Source`; the input that opened it closes it.
class TAudioStream final : public media::TRefCounted<media::IStream> {
public:
  using HRESULT = media::HRESULT;
  explicit TAudioStream(TStream* source) : Source(source) {}

  HRESULT QueryInterface(const media::GUID& iid, void** object) override;
  HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override;
  HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override;
  HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition) override;
  HRESULT SetSize(std::uint64_t size) override;
  HRESULT CopyTo(media::IStream* target, std::uint64_t count, std::uint64_t* read,
                 std::uint64_t* written) override;
  HRESULT Commit(std::uint32_t flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
  HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
  HRESULT Stat(media::STATSTG* description, std::uint32_t flags) override;
  HRESULT Clone(media::IStream** stream) override;

  // The text of the first read of Source that failed (the system's, as the stream raised
  // it); empty while none has. The decoder may read on threads of its own.
  std::string ReadFailure() const;

  TStream* Source;

private:
  mutable std::mutex FLock;
  std::string FReadFailure;
};

}  // namespace marvok
