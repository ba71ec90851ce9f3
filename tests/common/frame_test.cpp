/*
 * Pins down helpers that codec families share: start-up and shut-down flags, 32-byte aligned
 * allocation, integer logarithms and the strided block copy. The tests pass no data to one
 * another, but the init flags are global, and the first test leaves the kflac one set because only
 * kwma is shut down again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/codec_frame.h"
#include "olmkac/exports/common.h"

TEST(FamilyInit, SecondCallKeepsFlag) {
  EXPECT_EQ(kflac_init(), 0);
  EXPECT_EQ(kflac_init(), 0);
  EXPECT_EQ(kflac_inited, 1u);
  EXPECT_EQ(kwma_init(), 0);
  kwma_deinit();
  EXPECT_EQ(kwma_inited, 0u);
}

TEST(FamilyInit, PlatformStubsReportZero) {
  // Starts at 7 so that a stub which leaves the status unwritten fails the check below.
  int status = 7;
  EXPECT_EQ(kaac_platform_init(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kmp123_platform_init(nullptr), 0);
  EXPECT_EQ(kxpcm_platform_init(), 0);
}

TEST(Allocator, AlignedAndReleasable) {
  // Size 0 must still give a non-null block that can be released.
  for (uint32_t n : {0u, 1u, 31u, 32u, 1000u, 65537u}) {
    void *p = kcmn_malloc_align32(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xAB, n);  // the whole area is usable (ASan checks the bounds)
    kcmn_mfree_align32(p);
  }
  kcmn_mfree_align32(nullptr);
  void *q = kcmn_malloc_fast_align32(64);
  ASSERT_NE(q, nullptr);
  kcmn_mfree_fast_align32(q);
}

TEST(Allocator, HugeRequestDoesNotWrap) {
  // n + 40 would wrap in 32 bits; the block must not come back short.
  void *p = kcmn_malloc_align32(0xFFFFFFF0u);
  // A refusal is a valid answer to a request of nearly 4 GiB. A wrapped sum would be 0xFFFFFFF0 +
  // 40 = 24 bytes, and the write to the last byte would land far outside it.
  if (p) {
    static_cast<volatile uint8_t *>(p)[0xFFFFFFEFu] = 1;
    kcmn_mfree_align32(p);
  }
  SUCCEED();
}

TEST(IntegerLog, Table) {
  // Zero has no logarithm, so its row fixes the convention: 32 leading zeros, floor -1, ceiling 0.
  struct Case { uint32_t x; int clz, floor_log, ceil_log; };
  const Case cases[] = {
      {0, 32, -1, 0},           {1, 31, 0, 0},           {2, 30, 1, 1},
      {3, 30, 1, 2},            {0x00010000u, 15, 16, 16}, {0x80000000u, 0, 31, 31},
      {0x80000001u, 0, 31, 32}, {0xFFFFFFFFu, 0, 31, 32}, {0x00F00000u, 8, 23, 24},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kcmn_bsr_clz_in_code(c.x), c.clz) << std::hex << c.x;
    EXPECT_EQ(kcmn_floor_log2(c.x), c.floor_log) << std::hex << c.x;
    EXPECT_EQ(kcmn_ceil_log2(c.x), c.ceil_log) << std::hex << c.x;
  }
  for (int b = 0; b < 32; ++b) EXPECT_EQ(kcmn_bsr_clz_in_code(1u << b), 31 - b);
}

TEST(BlockCopy, StridesRowsAndNegativeStrides) {
  uint8_t src[12], dst[16];
  for (int i = 0; i < 12; ++i) src[i] = static_cast<uint8_t>(i + 1);
  std::memset(dst, 0, sizeof dst);
  // Destination stride 5, source stride 4, width 3, 3 rows: rows are read from offsets 0, 4, 8 and
  // land at 0, 5, 10.
  kcmn_blk_mcpy(dst, src, 5, 4, 3, 3);
  const uint8_t want[16] = {1, 2, 3, 0, 0, 5, 6, 7, 0, 0, 9, 10, 11, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(dst, want, 16));

  std::memset(dst, 0, sizeof dst);
  kcmn_blk_mcpy(dst, src, 5, 4, 3, 0);
  for (uint8_t b : dst) EXPECT_EQ(b, 0);

  // Negative destination stride: rows go upwards in memory.
  std::memset(dst, 0, sizeof dst);
  kcmn_blk_mcpy(dst + 12, src, -6, 4, 2, 3);
  const uint8_t up[16] = {9, 10, 0, 0, 0, 0, 5, 6, 0, 0, 0, 0, 1, 2, 0, 0};
  EXPECT_EQ(0, std::memcmp(dst, up, 16));
}
