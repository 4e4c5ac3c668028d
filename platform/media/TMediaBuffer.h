#pragma once
#include <memory>
#include <vector>

#include "platform/media/TBufferPool.h"
#include "platform/media/TRefCounted.h"

namespace marvok::media {

// A buffer of decoded PCM handed to the reader's caller. With a pool, its memory goes back
// there when the caller releases it.
class TMediaBuffer final : public TRefCounted<INSSBuffer> {
public:
  TMediaBuffer() = default;
  explicit TMediaBuffer(std::shared_ptr<TBufferPool> pool) : Pool(std::move(pool)) {}
  ~TMediaBuffer() override {
    if (Pool) Pool->Give(std::move(Data));
  }
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<INSSBuffer*>(this);
    return S_OK;
  }
  HRESULT GetBufferAndLength(std::uint8_t** buffer, std::uint32_t* length) override {
    if (buffer) *buffer = Data.data();
    if (length) *length = std::uint32_t(Data.size());
    return S_OK;
  }
  std::vector<std::uint8_t> Data;
  std::shared_ptr<TBufferPool> Pool;
};

}  // namespace marvok::media
