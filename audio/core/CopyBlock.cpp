/*
 * Copies byte blocks through a process-wide function pointer, which starts at the memcpy version
 * and moves to the SSE version during static initialisation if the processor supports it. The SSE
 * version uses aligned 16-byte moves when both addresses share the same offset within 16 bytes,
 * and memcpy otherwise.
 */
#include "audio/core/CopyBlock.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define MARVOK_X86 1
#endif

namespace marvok {
namespace {

// Constant-initialised, so a copy made by another file's static initialiser before the selection
// still finds a valid function.
std::atomic<TCopyBlockProc> gCopyBlock{CopyBlockPlain};

// Copies `count` bytes in units of `Unit` bytes, then whatever is left byte by byte.
template <int Unit>
void CopyUnits(std::uint8_t*& d, const std::uint8_t*& s, std::int64_t count) {
  for (; count >= Unit; count -= Unit, d += Unit, s += Unit) std::memcpy(d, s, Unit);
  for (; count > 0; --count) *d++ = *s++;
}

// Chosen before main, so that every pipeline object sees its final value.
[[maybe_unused]] const bool gSelectedAtStartUp = (SelectCopyBlock(), true);

}  // namespace

bool HasSse() {
#ifdef MARVOK_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse");
#else
  return false;
#endif
}

void SelectCopyBlock() { gCopyBlock = HasSse() ? CopyBlockSse : CopyBlockPlain; }

void CopyBlock(void* destination, const void* source, std::int64_t count) {
  // Relaxed order is enough: the pointer publishes no other data, and both candidates copy the
  // same bytes.
  gCopyBlock.load(std::memory_order_relaxed)(destination, source, count);
}

void CopyBlockPlain(void* destination, const void* source, std::int64_t count) {
  if (count > 0) std::memcpy(destination, source, std::size_t(count));
}

void CopyBlockSse(void* destination, const void* source, std::int64_t count) {
#ifdef MARVOK_X86
  if (count <= 0) return;
  auto* d = static_cast<std::uint8_t*>(destination);
  auto* s = static_cast<const std::uint8_t*>(source);
  const unsigned remainder = unsigned(reinterpret_cast<std::uintptr_t>(d) & 15);
  // With different offsets no head length aligns both pointers, and the aligned loads and stores
  // below would fault.
  if (remainder != unsigned(reinterpret_cast<std::uintptr_t>(s) & 15)) {
    std::memcpy(d, s, std::size_t(count));
    return;
  }
  // Bytes up to the next 16-byte boundary: offset 4 gives 12, and the mask turns offset 0's 16
  // into 0.
  std::int64_t head = (16 - remainder) & 15;
  if (head > count) head = count;
  if (remainder % 4 == 0)
    CopyUnits<4>(d, s, head);
  else if (remainder % 2 == 0)
    CopyUnits<2>(d, s, head);
  else
    CopyUnits<1>(d, s, head);
  std::int64_t rest = count - head;
  // Four 16-byte blocks per turn keep the load and store units busy.
  for (; rest >= 64; rest -= 64, d += 64, s += 64) {
    const auto* from = reinterpret_cast<const float*>(s);
    auto* to = reinterpret_cast<float*>(d);
    const __m128 a = _mm_load_ps(from), b = _mm_load_ps(from + 4);
    const __m128 c = _mm_load_ps(from + 8), e = _mm_load_ps(from + 12);
    _mm_store_ps(to, a);
    _mm_store_ps(to + 4, b);
    _mm_store_ps(to + 8, c);
    _mm_store_ps(to + 12, e);
  }
  for (; rest >= 16; rest -= 16, d += 16, s += 16)
    _mm_store_ps(reinterpret_cast<float*>(d), _mm_load_ps(reinterpret_cast<const float*>(s)));
  CopyUnits<1>(d, s, rest);
#else
  CopyBlockPlain(destination, source, count);
#endif
}

}  // namespace marvok
