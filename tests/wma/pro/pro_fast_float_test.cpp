// The WMA number format against double precision, and its exact corner values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "wma/pro/pro.h"

namespace {

using olmk::wma::FastFloat;

// The value is m * 2^-f, so m = 1 << 30 with f = 30 reads as 1.0. A double holds any 32-bit
// mantissa exactly, so this adds no rounding of its own.
double val(FastFloat x) { return std::ldexp(static_cast<double>(x.m), -x.f); }

// Zero has one accepted form, with f = 0 as well. Otherwise |m| must lie in [2^30, 2^31 - 1]. The
// magnitude is taken in unsigned arithmetic, so INT32_MIN becomes 0x80000000 and is rejected
// without signed overflow.
bool normalised(FastFloat x) {
  if (x.m == 0) return x.f == 0;
  const uint32_t a = x.m < 0 ? 0u - static_cast<uint32_t>(x.m) : static_cast<uint32_t>(x.m);
  return a >= 0x40000000u && a <= 0x7FFFFFFFu;
}

FastFloat ff(int32_t f, int32_t m) { return FastFloat{f, m}; }

void expect_ff(FastFloat got, int32_t f, int32_t m) {
  EXPECT_EQ(got.f, f);
  EXPECT_EQ(got.m, m);
}

TEST(WmaProFastFloat, ExactValues) {
  expect_ff(olmk::wma::fast_float_from_int(1), 30, 1 << 30);
  expect_ff(olmk::wma::fast_float_from_int(-1), 30, -(1 << 30));
  expect_ff(olmk::wma::fast_float_from_int(0), 0, 0);
  expect_ff(olmk::wma::fast_float_from_float_pro(1.0f), 30, 1 << 30);
  expect_ff(olmk::wma::fast_float_from_float_pro(128.0f), 23, 1 << 30);
  // 100 is 0x64, and 0x64 * 2^24 already fills the mantissa, hence f = 24.
  expect_ff(olmk::wma::fast_float_from_float_pro(100.0f), 24, 0x64000000);
  // Negative, zero, tiny and NaN inputs must all collapse to the plain zero.
  for (float f : {-3.0f, 0.0f, 1e-9f, NAN}) expect_ff(olmk::wma::fast_float_from_float_pro(f), 0, 0);
  // FLT_MAX is (2^24 - 1) * 2^104; the mantissa holds (2^24 - 1) * 2^7, which leaves f = 7 - 104 =
  // -97.
  expect_ff(olmk::wma::fast_float_from_float_pro(FLT_MAX), -97, 0x7FFFFF80);
  expect_ff(olmk::wma::fast_float_from_float_std(1.0f), 30, 1 << 30);

  const FastFloat x = ff(30, 0x5A827999);
  // The sum loses the lowest bit: 0x5A827999 halved is 0x2D413CCC, and twice that is 0x5A827998.
  // Adding zero below costs the same bit.
  expect_ff(olmk::wma::fflt_add(x, x), 29, 0x5A827998);
  expect_ff(olmk::wma::fflt_add(ff(30, 0x5A827998), ff(30, -0x5A827998)), 0, 0);
  expect_ff(olmk::wma::fflt_add(x, ff(0, 0)), 30, 0x5A827998);
  const FastFloat q = olmk::wma::fflt_mpy(x, 3, 2);
  EXPECT_NEAR(val(q), val(x) * 0.75, 1e-9);
  int32_t m = 0, f = 0;
  // The raw call takes each mantissa before its exponent, the reverse of FastFloat's field order.
  kwmadp_fflt_mpy(1 << 30, 30, 1 << 30, 30, &m, &f);
  EXPECT_EQ(m, 1 << 30);
  EXPECT_EQ(f, 30);

  // The divisor 1.0 is given normalised and as the bare m = 1, f = 0; both must return x
  // unchanged.
  const FastFloat d1 = olmk::wma::ffltDivide(x, ff(30, 1 << 30)), d2 = olmk::wma::ffltDivide(x, ff(0, 1));
  expect_ff(d1, x.f, x.m);
  expect_ff(d2, x.f, x.m);
  const FastFloat two_thirds = olmk::wma::ffltDivide(ff(30, 1 << 30), ff(30, 3 << 29));
  EXPECT_NEAR(val(two_thirds), 2.0 / 3.0, 1e-7);  // the quotient keeps whole bytes
  // A zero dividend keeps its f of 7, so this result is not in the form normalised() accepts.
  expect_ff(olmk::wma::ffltDivide(ff(7, 0), x), 7, 0);
  EXPECT_EQ(olmk::wma::fflt_div(x, 0, 3).m, 0);

  expect_ff(olmk::wma::fflt_sqrt(ff(30, 1 << 30)), 30, 1 << 30);
  EXPECT_NEAR(val(olmk::wma::fflt_sqrt(ff(28, 1 << 30))), 2.0, 2e-4);
  EXPECT_NEAR(val(olmk::wma::fflt_sqrt(ff(31, 1 << 30))), std::sqrt(0.5), 2e-4);

  const uint32_t in[] = {0, 1, 2, 3, 4, 15, 16, 0xFFFFFFFFu};
  const uint32_t out[] = {0, 1, 1, 1, 2, 3, 4, 65535};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kwmad_isqrt32(in[i]), out[i]);
  EXPECT_EQ(kwmad_isqrt64(~uint64_t{0}), 0xFFFFFFFFu);

  // The listed entries equal 16384 / sqrt(1 + i / 64), truncated: i = 64 gives 16384 / sqrt(2) =
  // 11585.
  const uint16_t rows[][2] = {{0, 16384}, {1, 16257}, {2, 16133}, {32, 13377}, {64, 11585}, {128, 9459}, {191, 8208}, {192, 8192}};
  for (const auto &r : rows) EXPECT_EQ(kwmad_tbl_fflt_inv_sqrt[r[0]], r[1]);
}

TEST(WmaProFastFloat, AgreesWithDoublePrecision) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> e(-40.0, 40.0);
  auto rnd = [&] { return std::exp2(e(rng)) * ((rng() & 1) ? 1 : -1); };
  // frexp's fraction times 2^31 puts |m| in [2^30, 2^31). For v = 1, fr = 0.5 and ex = 1 give m =
  // 2^30, f = 30.
  auto make = [&](double v) {
    int ex;
    const double fr = std::frexp(v, &ex);  // |fr| in [0.5, 1)
    return FastFloat{31 - ex, static_cast<int32_t>(std::ldexp(fr, 31))};
  };
  for (int i = 0; i < 20000; ++i) {
    const double a = rnd(), b = rnd();
    const FastFloat fa = make(a), fb = make(b);
    // Later references use these values, not a and b, so the truncation in make() is not charged
    // to the library.
    const double va = val(fa), vb = val(fb);
    EXPECT_NEAR(va / a, 1.0, 1e-9);
    ASSERT_TRUE(normalised(fa));
    const float af = static_cast<float>(std::fabs(a));
    // From 128 up the conversion must be exact; below that only an absolute error of 2^-24 is
    // allowed for.
    if (af >= 128.0f) EXPECT_EQ(val(olmk::wma::fast_float_from_float_pro(af)), static_cast<double>(af));
    else EXPECT_NEAR(val(olmk::wma::fast_float_from_float_pro(af)), af, std::ldexp(1.0, -24));

    int32_t m, f;
    kwmadp_fflt_mpy(fa.m, fa.f, fb.m, fb.f, &m, &f);
    EXPECT_TRUE(normalised(FastFloat{f, m}));
    EXPECT_NEAR(val(FastFloat{f, m}) / (va * vb), 1.0, 1e-8);

    const FastFloat s = olmk::wma::fflt_add(fa, fb);
    EXPECT_TRUE(normalised(s));
    // Headroom and alignment drop up to a few units of the coarser operand's 2^-29.
    EXPECT_LE(std::fabs(val(s) - (va + vb)), std::max(std::fabs(va), std::fabs(vb)) * 8e-9);

    const FastFloat q = olmk::wma::ffltDivide(fa, fb);
    EXPECT_NEAR(val(q) / (va / vb), 1.0, 1.2e-7);

    // Adding 1 keeps n off zero, which the quotient's reference divides by.
    const int32_t n = static_cast<int32_t>(rng() % 100000) + 1;
    const uint32_t k = kwmad_log2(static_cast<uint32_t>(n)) + 1;
    const FastFloat p = olmk::wma::fflt_mpy(fa, n, k);
    EXPECT_NEAR(val(p) / (va * n / std::ldexp(1.0, static_cast<int>(k))), 1.0, 1e-8);
    const FastFloat dv = olmk::wma::fflt_div(fa, n, 3);
    EXPECT_NEAR(val(dv) / (va * 8.0 / n), 1.0, 1.2e-7);

    // Negating m cannot overflow, since the normalised check above has ruled out INT32_MIN.
    const FastFloat r = olmk::wma::fflt_sqrt(FastFloat{fa.f, fa.m < 0 ? -fa.m : fa.m});
    EXPECT_TRUE(normalised(r));
    EXPECT_NEAR(val(r) / std::sqrt(std::fabs(va)), 1.0, 1.3e-4);

    const uint64_t x64 = (static_cast<uint64_t>(rng()) << 32) | rng();
    // A floor root r satisfies r * r <= x < (r + 1) * (r + 1); for x = 15, r = 3 because 9 <= 15 <
    // 16.
    const uint32_t r64 = kwmad_isqrt64(x64);
    EXPECT_LE(static_cast<unsigned __int128>(r64) * r64, x64);
    EXPECT_GT((static_cast<unsigned __int128>(r64) + 1) * (r64 + 1), x64);
    const uint32_t x32 = rng();
    const uint32_t r32 = kwmad_isqrt32(x32);
    EXPECT_LE(uint64_t{r32} * r32, x32);
    EXPECT_GT((uint64_t{r32} + 1) * (r32 + 1), x32);
  }
}

}  // namespace
