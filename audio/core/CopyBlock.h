#pragma once
#include <cstdint>

namespace marvok {

// The process-wide block copy, chosen once at start-up by SelectCopyBlock(). The regions
// never overlap; a count of 0 or less copies nothing.
using TCopyBlockProc = void (*)(void* destination, const void* source, std::int64_t count);

bool HasSse();
void SelectCopyBlock();          // call once before any pipeline object exists
void CopyBlock(void* destination, const void* source, std::int64_t count);

// The two candidates, exposed for tests and benchmarks.
void CopyBlockSse(void* destination, const void* source, std::int64_t count);
void CopyBlockPlain(void* destination, const void* source, std::int64_t count);

}  // namespace marvok
