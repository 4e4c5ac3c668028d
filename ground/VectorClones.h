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
