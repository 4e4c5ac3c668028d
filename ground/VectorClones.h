#pragma once

// MARVOK_AVX2_CLONES before a function builds it twice, for AVX2 and for the baseline, and
// lets the loader pick by the processor: the vector loops then take half the instructions.
// Both versions compute the same values: float contraction is off, so no fused operation
// appears in either. ThreadSanitizer instruments the clones' resolver, which the loader runs
// before the sanitizer is set up (the program dies at start): such a build keeps the baseline.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MARVOK_TSAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(MARVOK_TSAN_BUILD)
#define MARVOK_AVX2_CLONES
#else
#define MARVOK_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

// MARVOK_AVX512 before a function builds it for AVX-512 alone; call it only where
// Avx512Usable() (the processor's answer, read once) says so. No resolver runs at load, so
// sanitizer builds keep it too. Elsewhere than x86-64 there is no such version.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MARVOK_HAS_AVX512 1
#define MARVOK_AVX512 [[gnu::target("avx512f")]]
namespace marvok {
inline bool Avx512Usable() {
  static const bool usable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return usable;
}
}  // namespace marvok
#else
#define MARVOK_HAS_AVX512 0
namespace marvok {
inline bool Avx512Usable() { return false; }
}  // namespace marvok
#endif

// MARVOK_AVX2 the same for AVX2, for code written for its registers: call it only where
// Avx2Usable() says so.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MARVOK_HAS_AVX2 1
#define MARVOK_AVX2 [[gnu::target("avx2")]]
namespace marvok {
inline bool Avx2Usable() {
  static const bool usable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return usable;
}
}  // namespace marvok
#else
#define MARVOK_HAS_AVX2 0
namespace marvok {
inline bool Avx2Usable() { return false; }
}  // namespace marvok
#endif
