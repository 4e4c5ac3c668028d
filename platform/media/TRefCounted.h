#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/media/MediaDecoder.h"

namespace marvok::media {

// The counting shared by the module's objects. They live on the heap and free themselves at
// the last Release, so they are made only through MakeCounted.
template <class... Interfaces>
class TRefCounted : public Interfaces... {
public:
  std::uint32_t AddRef() override { return ++FCount; }
  std::uint32_t Release() override {
    const std::uint32_t count = --FCount;
    if (count == 0) delete this;   // the counted-object protocol: the last reference frees it
    return count;
  }

protected:
  TRefCounted() = default;
  ~TRefCounted() override = default;

private:
  std::atomic<std::uint32_t> FCount{0};
};

template <class T, class... Args>
TComPtr<T> MakeCounted(Args&&... args) {
  return TComPtr<T>::Share(new T(std::forward<Args>(args)...));
}

}  // namespace marvok::media
