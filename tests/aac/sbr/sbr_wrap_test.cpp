// The sinusoid and noise sums of the high band wrap like 32-bit registers
// when a damaged stream drives them past the sample range (found by fuzzing:
// such a sum was a signed overflow).
#include <gtest/gtest.h>

#include <cstdint>

#include "support/test_support.h"
#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"

namespace {

using olmk_test::wrap32;


// The kernel's sum for one band, in 64 bits and wrapped once at the end.
void expected(int32_t k, int32_t phase, int32_t noise_idx, const int32_t x[2], int32_t gf, int32_t qf, int32_t s,
              int32_t out[2]) {
  int64_t re = wrap32((int64_t{x[0]} * gf) >> 19) + ((int64_t{kaacd_tbl_noise[noise_idx]} * qf) >> 32 >> 6);
  int64_t im = wrap32((int64_t{x[1]} * gf) >> 19) + ((int64_t{kaacd_tbl_noise[noise_idx + 1]} * qf) >> 32 >> 6);
  const int64_t sg = (k & 1) ? -int64_t{s} : s;
  if (phase == 0) re += s;
  if (phase == 2) re -= s;
  if (phase == 1) im += sg;
  if (phase == 3) im -= sg;
  out[0] = wrap32(re);
  out[1] = wrap32(im);
}

TEST(SbrHighBand, SinusoidAndNoiseSumsWrapAtTheSampleRange) {
  struct Case {
    int32_t k0, phase, re, im, gf, qf, s;
  } cases[] = {
      {5, 0, 2118811642, 0, 1 << 19, 0, 1073741823},             // re + S above INT32_MAX
      {5, 2, INT32_MIN + 7, 0, 1 << 19, 0, 1073741823},          // re - S below INT32_MIN
      {4, 1, 0, 2100000000, 1 << 19, 0, 0x7FFFFFFF},             // even band adds S to im
      {5, 1, 0, 2100000000, 1 << 19, 0, 0x7FFFFFFF},             // odd band subtracts it
      {4, 3, 0, -2100000000, 1 << 19, 0, 0x7FFFFFFF},            // phase 3 subtracts
      {6, 0, 0x7FFFFFF0, 0x7FFFFFF0, 1 << 19, 0x7FFFFFFF, 0},    // noise pushes both parts over
      {7, 3, INT32_MIN, INT32_MIN, 1 << 19, 0x7FFFFFFF, INT32_MIN},
  };
  for (const Case &c : cases) {
    for (int32_t noise_idx : {0, 2, 1022}) {
      int32_t x[2] = {c.re, c.im};
      int32_t want[2];
      expected(c.k0, c.phase, noise_idx, x, c.gf, c.qf, c.s, want);
      const int32_t next = kaacd_gen_qmf_matrix(c.k0, c.phase, noise_idx, 1, &c.gf, &c.qf, &c.s, x);
      EXPECT_EQ(next, (noise_idx + 2) & 1023);
      EXPECT_EQ(x[0], want[0]) << "k0 " << c.k0 << " phase " << c.phase << " noise " << noise_idx;
      EXPECT_EQ(x[1], want[1]) << "k0 " << c.k0 << " phase " << c.phase << " noise " << noise_idx;
    }
  }
}

// An index at the table's last word (odd, which the decoder never makes)
// or past its end wraps round the table instead of reading beyond it.
TEST(SbrHighBand, NoiseIndexWrapsRoundTheTable) {
  const int32_t gf = 0, qf = 0x7FFFFFFF, s = 0;
  for (int32_t noise_idx : {1023, 1024 + 6, -2}) {
    const int32_t at = noise_idx & 1023;
    int32_t x[2] = {0, 0};
    const int32_t next = kaacd_gen_qmf_matrix(4, 0, noise_idx, 1, &gf, &qf, &s, x);
    EXPECT_EQ(next, (at + 2) & 1023);
    EXPECT_EQ(x[0], olmk::mul_hi32(kaacd_tbl_noise[at], qf) >> 6) << noise_idx;
    EXPECT_EQ(x[1], olmk::mul_hi32(kaacd_tbl_noise[(at + 1) & 1023], qf) >> 6) << noise_idx;
  }
}

}  // namespace
