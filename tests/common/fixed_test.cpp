// The shared fixed-point helpers at the edges where a plain C++ expression
// would overflow or shift out of range.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/fixed.h"

namespace {

TEST(FixedPoint, WrapsLikeRegisters) {
  EXPECT_EQ(olmk::wrap32(int64_t{1} << 32), 0);
  EXPECT_EQ(olmk::wrap32(int64_t{INT32_MAX} + 1), INT32_MIN);
  EXPECT_EQ(olmk::wrap32(-(int64_t{1} << 40) - 5), -5);
  EXPECT_EQ(olmk::neg_wrap(INT32_MIN), INT32_MIN);
  EXPECT_EQ(olmk::neg_wrap(-7), 7);
  EXPECT_EQ(olmk::add_wrap(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(olmk::sub_wrap(INT32_MIN, 1), INT32_MAX);
  EXPECT_EQ(olmk::shl_wrap(-1, 31), INT32_MIN);
  EXPECT_EQ(olmk::shl_wrap(0x40000000, 1), INT32_MIN);
  EXPECT_EQ(olmk::mul_wrap(0x10000, 0x10000), 0);
  EXPECT_EQ(olmk::mul_wrap(INT32_MAX, 2), -2);
  EXPECT_EQ(olmk::shl_wrap64(-1, 63), INT64_MIN);
  EXPECT_EQ(olmk::shl_u32(1u, 31), 0x80000000u);
  EXPECT_EQ(olmk::shl_u32(1u, 32), 0u);
  EXPECT_EQ(olmk::shr_u32(0x80000000u, 31), 1u);
  EXPECT_EQ(olmk::shr_u32(0xFFFFFFFFu, 40), 0u);
  EXPECT_EQ(olmk::low_mask32(0), 0u);
  EXPECT_EQ(olmk::low_mask32(5), 31u);
  EXPECT_EQ(olmk::low_mask32(32), 0xFFFFFFFFu);
}

TEST(FixedPoint, SaturatesAtBothEnds) {
  EXPECT_EQ(olmk::sat_add(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(olmk::sat_add(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(olmk::sat_add(INT32_MAX, INT32_MIN), -1);
  EXPECT_EQ(olmk::sat_sub(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(olmk::sat_sub(INT32_MAX, -1), INT32_MAX);
  EXPECT_EQ(olmk::sat_sub(0, INT32_MIN), INT32_MAX);
  EXPECT_EQ(olmk::sat_shl(0x40000000, 1), INT32_MAX);
  EXPECT_EQ(olmk::sat_shl(-0x40000000, 1), INT32_MIN);
  EXPECT_EQ(olmk::sat_shl(-0x40000001, 1), INT32_MIN);
  EXPECT_EQ(olmk::sat_shl(3, 4), 48);
}

TEST(FixedPoint, ShiftWrapTakesEitherDirectionAndAnyCount) {
  struct Case {
    int32_t v;
    int s;
    int32_t want;
  };
  const Case cases[] = {
      {3, 2, 12},          {0x40000000, 1, INT32_MIN}, {5, 32, 0},   {5, 40, 0},
      {-8, -2, -2},        {-1, -31, -1},              {-5, -32, -1}, {5, -32, 0},
      {INT32_MIN, -31, -1}, {7, 0, 7},
  };
  for (const Case &c : cases) EXPECT_EQ(olmk::shift_wrap(c.v, c.s), c.want) << c.v << " by " << c.s;
}

// A 64-bit value brought to 32 bits by a shift either way: the right shift
// sees the high word (unlike shift_wrap of the low word), the left shift wraps.
TEST(FixedPoint, WideShiftKeepsTheLowWord) {
  struct Case {
    int64_t v;
    int s;
    int32_t want;
  };
  const Case cases[] = {
      {int64_t{1} << 40, -9, INT32_MIN}, {int64_t{3} << 33, -33, 3},    {-(int64_t{1} << 50), -62, -1},
      {-(int64_t{1} << 50), -63, -1},     {INT64_MAX, -70, 0},           {(int64_t{1} << 32) + 5, 2, 20},
      {0x40000000, 1, INT32_MIN},         {5, 32, 0},                    {-7, 0, -7},
  };
  for (const Case &c : cases) EXPECT_EQ(olmk::shift_wrap32(c.v, c.s), c.want) << c.v << " by " << c.s;
  EXPECT_EQ(olmk::shl_wrap_mod32(3, 33), 6);
  EXPECT_EQ(olmk::shl_wrap_mod32(-1, 63), INT32_MIN);
  EXPECT_EQ(olmk::shl_wrap_mod32(9, 32), 9);
}

// A right shift of a 64-bit product by a fraction count from the stream:
// 63 and more leave the sign, a negative count shifts left and saturates.
TEST(FixedPoint, RightShiftOfAnyCountSaturates) {
  struct Case {
    int64_t v;
    int s;
    int64_t want;
  };
  const Case cases[] = {
      {int64_t{1} << 40, 8, int64_t{1} << 32}, {-(int64_t{1} << 40), 40, -1}, {-5, 1, -3},
      {12345, 63, 0},                          {-12345, 64, -1},             {-1, 200, -1},
      {3, -4, 48},                             {int64_t{1} << 60, -3, INT64_MAX},
      {-(int64_t{1} << 60), -3, INT64_MIN},    {0, -70, 0},                  {1, -63, INT64_MAX},
  };
  for (const Case &c : cases) EXPECT_EQ(olmk::shr_sat64(c.v, c.s), c.want) << c.v << " by " << c.s;
}

TEST(FixedPoint, ProductsKeepTheirNamedBits) {
  EXPECT_EQ(olmk::mul_q31(INT32_MIN, INT32_MIN), INT32_MIN);  // wraps
  EXPECT_EQ(olmk::mul_q31_sat(INT32_MIN, INT32_MIN), INT32_MAX);
  EXPECT_EQ(olmk::mul_hi32(INT32_MIN, INT32_MIN), 0x40000000);
  EXPECT_EQ(olmk::mul_q31_hi(0x40000000, 0x40000001), 0x20000000);
  EXPECT_EQ(olmk::mul_q28_hi(1 << 28, 1 << 28), 1 << 28);
  EXPECT_EQ(olmk::mul_q28_hi(INT32_MIN, INT32_MIN), 0);  // 2^30 shifted up by four wraps out
  EXPECT_EQ(olmk::mul_q30(1 << 30, -(1 << 30)), -(1 << 30));
  EXPECT_EQ(olmk::mul_q30_hi(1 << 30, 1 << 30), 1 << 30);
  EXPECT_EQ(olmk::mul_q30_hi(INT32_MIN, INT32_MIN), 0);  // 2^30 shifted up by two wraps out
}

// The high word floors: a product just below zero gives -1, and the extreme
// factors stay inside 32 bits.
TEST(FixedPoint, HighWordOfTheProductFloors) {
  EXPECT_EQ(olmk::mul_hi32(-1, 1), -1);
  EXPECT_EQ(olmk::mul_hi32(1, 1), 0);
  EXPECT_EQ(olmk::mul_hi32(-(1 << 16), 1 << 16), -1);
  EXPECT_EQ(olmk::mul_hi32(-(1 << 16), (1 << 16) + 1), -2);
  EXPECT_EQ(olmk::mul_hi32(INT32_MAX, INT32_MAX), (1 << 30) - 1);
  EXPECT_EQ(olmk::mul_hi32(INT32_MIN, INT32_MAX), -(1 << 30));
  EXPECT_EQ(olmk::mul_hi32(INT32_MIN, 1), -1);
}

TEST(FixedPoint, RoundedProductsRoundHalfUp) {
  EXPECT_EQ(olmk::mul_q31_round(1, 1 << 30), 1);    // 1/2 rounds up
  EXPECT_EQ(olmk::mul_q31_round(-1, 1 << 30), 0);   // -1/2 rounds up too
  EXPECT_EQ(olmk::mul_q31_round(-3, 1 << 30), -1);  // -3/2
  EXPECT_EQ(olmk::mul_q31_round(INT32_MIN, INT32_MIN), INT32_MIN);  // 2^31 wraps
  EXPECT_EQ(olmk::mul_hi32_round(1, INT32_MIN), 0);  // -1/2
  EXPECT_EQ(olmk::mul_hi32_round(6, 1 << 30), 2);  // 3/2
  EXPECT_EQ(olmk::mul_hi32_round(3, INT32_MIN), -1);  // -3/2
  EXPECT_EQ(olmk::mul_hi32_round(INT32_MIN, INT32_MIN), 1 << 30);
  EXPECT_EQ(olmk::wrap16(0x12345678), 0x5678);
  EXPECT_EQ(olmk::wrap16(0x8000), INT16_MIN);
  EXPECT_EQ(olmk::wrap16(-1), -1);
  EXPECT_EQ(olmk::wrap16(0x1FFFF), -1);
}

// The unsigned-product forms give the signed products' bits: at the
// corners of the range and on random pairs.
TEST(FixedPoint, HighWordsFromUnsignedProductsMatchSignedOnes) {
  const int32_t corners[] = {0, 1, -1, 2, -2, 3, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1,
                             1 << 30, -(1 << 30), 0x7FFF, -0x8000, 0x12345678, -0x12345678};
  auto check = [](int32_t a, int32_t b) {
    ASSERT_EQ(olmk::mul_hi32_by_unsigned(a, b), olmk::mul_hi32(a, b)) << a << " x " << b;
    ASSERT_EQ(olmk::mul_hi32_round_by_unsigned(a, b), olmk::mul_hi32_round(a, b)) << a << " x " << b;
    for (int s : {1, 13, 19, 31, 32}) {
      ASSERT_EQ(olmk::mul_shift_by_unsigned(a, b, s), olmk::wrap32((static_cast<int64_t>(a) * b) >> s))
          << a << " x " << b << " >> " << s;
    }
    if (a != INT32_MIN || b != INT32_MIN) {
      ASSERT_EQ(olmk::mul_hi32_by_flipped(static_cast<uint32_t>(a) ^ 0x80000000u, b), olmk::mul_hi32(a, b))
          << a << " x " << b;
    }
    if (b >= 0) {
      ASSERT_EQ(olmk::mul_hi32_by_unsigned_nonneg_b(a, b), olmk::mul_hi32(a, b)) << a << " x " << b;
      ASSERT_EQ(olmk::mul_hi32_round_by_unsigned_nonneg_b(a, b), olmk::mul_hi32_round(a, b)) << a << " x " << b;
    }
    ASSERT_EQ(olmk::mul_q30_sum_by_unsigned(a, b, b, a), olmk::add_wrap(olmk::mul_q30(a, b), olmk::mul_q30(b, a)))
        << a << " x " << b;
    {
      // Four different operands, so a sign slip in either correction shows.
      const int32_t c = a ^ 0x5A5A5A5A, d = b ^ 0x3C3C3C3C;
      ASSERT_EQ(olmk::mul_q30_diff_by_unsigned(a, b, c, d), olmk::sub_wrap(olmk::mul_q30(a, b), olmk::mul_q30(c, d)))
          << a << " x " << b;
      ASSERT_EQ(olmk::mul_q31_hi_sum_by_unsigned(a, b, c, d),
                olmk::add_wrap(olmk::mul_q31_hi(a, b), olmk::mul_q31_hi(c, d)))
          << a << " x " << b;
      ASSERT_EQ(olmk::mul_q31_hi_diff_by_unsigned(a, b, c, d),
                olmk::sub_wrap(olmk::mul_q31_hi(a, b), olmk::mul_q31_hi(c, d)))
          << a << " x " << b;
      ASSERT_EQ(olmk::q31_hi_less_half_of_flipped(olmk::flip_sign_bit(a), olmk::flip_sign_bit(b)),
                olmk::flip_sign_bit(olmk::mul_q31_hi(a, b)))
          << a << " x " << b;
    }
    // The known-sign high words hold for every a (a negative b takes the
    // complement, not -a).
    ASSERT_EQ(b >= 0 ? olmk::q31_hi_of_flipped_by_nonneg(olmk::flip_sign_bit(a), olmk::magnitude_u32(b))
                     : olmk::q31_hi_of_flipped_by_nonpos(olmk::flip_sign_bit(a), olmk::magnitude_u32(b)),
              static_cast<uint32_t>(olmk::mul_q31_hi(a, b)))
        << a << " x " << b;
    if (b == 0) {
      ASSERT_EQ(olmk::q31_hi_of_flipped_by_nonpos(olmk::flip_sign_bit(a), 0u), 0u) << a;
    }
    if (b >= 0) {
      ASSERT_EQ(olmk::q30_of_flipped_by_nonneg(olmk::flip_sign_bit(a), static_cast<uint32_t>(b)),
                static_cast<uint32_t>(olmk::mul_q30(a, b)))
          << a << " x " << b;
      ASSERT_EQ(olmk::q30_of_flipped_by_negated(olmk::flip_sign_bit(a), static_cast<uint32_t>(b)),
                static_cast<uint32_t>(olmk::mul_q30(a, olmk::neg_wrap(b))))
          << a << " x -" << b;
    }
    // The magnitude form holds where -a fits (a negative b negates a).
    if (b >= 0 || a != INT32_MIN) {
      ASSERT_EQ(olmk::mul_q30_by_magnitude(a, b), olmk::mul_q30(a, b)) << a << " x " << b;
    }
  };
  for (int32_t a : corners)
    for (int32_t b : corners) check(a, b);
  uint64_t s = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200000; ++i) {
    s = s * 6364136223846793005u + 1442695040888963407u;
    check(static_cast<int32_t>(s >> 32), static_cast<int32_t>(s));
  }
}

}  // namespace
