// Exported Q31 helpers: the special cases and rounding that callers and the
// output stage depend on.
#include <gtest/gtest.h>

#include <cmath>

#include "olmkac/exports/mpeg_audio.h"

namespace {
// In Q31 this is -1.0; its square, +1.0, has no 32-bit signed representation, so each product
// helper's answer for it is pinned separately.
constexpr int32_t MIN = INT32_MIN;
}

TEST(MpegFixedPoint, ProductsAndTheirMinTimesMinCases) {
  // The exact high word of 2^62 is 0x40000000; this special case returns one less.
  EXPECT_EQ(kmp123_mul(MIN, MIN), 0x3FFFFFFF);
  EXPECT_EQ(kmp123_mul(MIN, 0x7FFFFFFF), -0x40000000);
  EXPECT_EQ(kmp123_muldd(MIN, MIN), MIN);
  EXPECT_EQ(kmp123_square(MIN), MIN);
  EXPECT_EQ(kmp123_muldd_m(MIN, MIN), MIN);
  // The shift count plays no part in this case: shifting 2^62 by 5 more bits would give a far
  // smaller number.
  EXPECT_EQ(kmp123_mulddsr(MIN, MIN, 5), 0x3FFFFFFF);
  EXPECT_EQ(kmp123_mulddsr1(MIN, MIN), 0x3FFFFFFF);
  // 0x40000000 doubled twice is 2^32, which leaves 0 in 32 bits.
  EXPECT_EQ(kmp123_mulddsl1(MIN, MIN), 0);
  EXPECT_EQ(kmp123_muldd(0x40000000, 0x40000000), 0x20000000);
  EXPECT_EQ(kmp123_muldd_m(3, 0x7FFFFFFF), 2);  // Q31 product 2.99.. with bit 0 cleared
  EXPECT_EQ(kmp123_mulddsl(0x40000000, 0x40000000, 2), MIN);  // wraps, no saturation
  EXPECT_EQ(kmp123_mulddsl_m(0x40000000, 0x40000000, 1), 0x40000000);
  EXPECT_EQ(kmp123_mul_ss_left_sft(0x40000000, 0x40000000, 1), 0x40000000);
  // The first factor is unsigned: read as signed it would be -1 and the product would turn
  // negative.
  EXPECT_EQ(kmp123_mul_us(0xFFFFFFFFu, 0x40000000), 0x7FFFFFFF);
  EXPECT_EQ(kmp123_mul_ss_1632(1 << 12, 1 << 11), 1);

  // MIN times MIN leaves the low word unwritten, so a caller must not expect it to be set.
  uint32_t lo = 0x1234;
  EXPECT_EQ(kmp123_muldd64(MIN, MIN, &lo), 0x3FFFFFFF);
  EXPECT_EQ(lo, 0x1234u);
  EXPECT_EQ(kmp123_muldd64(-1, 1, &lo), -1);
  EXPECT_EQ(lo, 0xFFFFFFFFu);
  lo = 0x55;
  // The accumulator's 7 is dropped as well in this case.
  EXPECT_EQ(kmp123_mladd64(7, MIN, MIN, &lo), 0x3FFFFFFF);
  EXPECT_EQ(lo, 0x55u);
  // Adding 1 to a full low word must carry into the high word.
  lo = 0xFFFFFFFFu;
  EXPECT_EQ(kmp123_mladd64(0, 1, 1, &lo), 1);
  EXPECT_EQ(lo, 0u);
}

TEST(MpegFixedPoint, RoundingSaturationAndBitCounts) {
  // Rounding adds 0x8000 with saturation and leaves the low half uncleared: -1 becomes 0x7FFF,
  // whose upper 16 bits are 0.
  EXPECT_EQ(kmp123_round_off(0x7FFF7FFF), 0x7FFFFFFF);
  EXPECT_EQ(kmp123_round_off(0x7FFF8000), 0x7FFFFFFF);
  EXPECT_EQ(kmp123_round_off(MIN), static_cast<int32_t>(0x80008000u));
  EXPECT_EQ(kmp123_round_off(-1), 0x7FFF);
  EXPECT_EQ(kmp123_sadd(0x7FFFFFFF, 1), 0x7FFFFFFF);
  EXPECT_EQ(kmp123_sadd(MIN, -1), MIN);
  const int32_t cls_in[] = {0, 1, 0x3FFFFFFF, 0x40000000, -1, MIN};
  // Negative inputs give 0, even -1, whose bits are all copies of the sign.
  const int32_t cls_out[] = {31, 30, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kmp123_cls(cls_in[i]), cls_out[i]) << cls_in[i];
  EXPECT_EQ(kmp123_clz(0), 32);
  EXPECT_EQ(kmp123_clz(1), 31);
  EXPECT_EQ(kmp123_clz(0x7FFFFFFF), 1);
  EXPECT_EQ(kmp123_clz(0x80000001u), 0);
}

TEST(MpegFixedPoint, ReciprocalAndLogarithm) {
  uint8_t e = 0;
  EXPECT_EQ(kmp123_div(1, &e), 0x7FFFFF88);
  EXPECT_EQ(e, 31);
  EXPECT_EQ(kmp123_div(3, &e), 0x55555545);
  EXPECT_EQ(e, 30);
  EXPECT_EQ(kmp123_div(-3, &e), -0x55555545);
  EXPECT_EQ(e, 30);
  EXPECT_EQ(kmp123_div(0x40000000, &e), 0x7FFFFF88);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(kmp123_tbl_div_guess[0], 0x7E07E07E);
  EXPECT_EQ(kmp123_tbl_div_guess[16], 0x54741FAC);
  EXPECT_EQ(kmp123_tbl_div_guess[31], 0x40810204);
  for (int32_t x : {5, 7, 1000, 123456789, 0x7FFFFFFF}) {  // relative error within the stated bound
    int32_t r = kmp123_div(x, &e);
    // The reciprocal is r * 2^(e - 62), so multiplying by x should give 1. For x = 1, r is 120
    // below 2^31, an error of about -5.6e-8, just inside the lower bound.
    double v = std::ldexp(static_cast<double>(r), e - 62) * x;
    EXPECT_LT(v - 1.0, 1e-9) << x;
    EXPECT_GT(v - 1.0, -5.7e-8) << x;
  }

  // ln over the whole normalised range, sampled: within 16 units of Q31.
  double worst = 0;
  for (int64_t x = 1 << 30; x < (int64_t{1} << 31); x += 40961) {
    double err = std::fabs(kmp123_loge(static_cast<int32_t>(x)) - std::log(x / 2147483648.0) * 2147483648.0);
    worst = std::max(worst, err);
  }
  EXPECT_LE(worst, 16.0);
  EXPECT_EQ(kmp123_tbl_loge[0], 0x28BBEAF0);
  EXPECT_EQ(kmp123_tbl_loge[4 * 16 + 1], static_cast<int32_t>(0xD634B586u));
  EXPECT_EQ(kmp123_tbl_loge[4 * 31 + 3], static_cast<int32_t>(0xC514DBCFu));

  uint8_t q = 0;
  EXPECT_EQ(kmp123_log_approx(0x40000000u, &q), -1488522228);
  EXPECT_EQ(q, 0);
  // q is read as the input's integer bits and overwritten with the result's: 31 makes 1000 a plain
  // integer, and 4 leaves 27 fraction bits.
  q = 31;
  EXPECT_NEAR(kmp123_log_approx(1000u, &q), 927143219, 1);  // ln 1000 with 27 fraction bits
  EXPECT_EQ(q, 4);
}
