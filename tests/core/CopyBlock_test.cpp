#include "audio/core/CopyBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace marvok {
namespace {

// Every alignment pair of interest and counts around the 16-byte block edges: exactly
// `count` bytes move, nothing before or after the destination range is touched.
TEST(CopyBlock, BothRoutinesCopyExactlyTheCountAtAnyAlignment) {
  const std::int64_t counts[] = {-5, 0, 1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 100, 16384 + 7};
  const int offsets[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 6}, {8, 8},
                            {12, 12}, {15, 15}, {0, 1}, {3, 7}, {16, 0}};
  for (TCopyBlockProc copy : {CopyBlockSse, CopyBlockPlain, CopyBlock}) {
    for (const auto& off : offsets) {
      for (std::int64_t count : counts) {
        SCOPED_TRACE(::testing::Message() << "dst+" << off[0] << " src+" << off[1] << " count " << count);
        std::vector<std::uint8_t> src(16384 + 64), dst(16384 + 64, 0xAA);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 7 + 1);
        // Vector storage from the heap is 16-byte aligned on this platform.
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(dst.data()) % 16, 0u);
        copy(dst.data() + off[0], src.data() + off[1], count);
        const std::int64_t n = count > 0 ? count : 0;
        for (std::int64_t i = 0; i < std::int64_t(dst.size()); ++i) {
          const std::int64_t rel = i - off[0];
          const std::uint8_t want = (rel >= 0 && rel < n) ? src[std::size_t(rel + off[1])] : 0xAA;
          ASSERT_EQ(dst[std::size_t(i)], want) << "byte " << i;
        }
      }
    }
  }
}

TEST(CopyBlock, ChoiceFollowsTheProcessor) {
#if defined(__x86_64__)
  EXPECT_TRUE(HasSse());   // every x86-64 processor has it
#endif
  SelectCopyBlock();
  std::uint8_t a[5] = {1, 2, 3, 4, 5}, b[5] = {};
  CopyBlock(b, a, 5);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 5), std::vector<std::uint8_t>(a, a + 5));
}

}  // namespace
}  // namespace marvok
