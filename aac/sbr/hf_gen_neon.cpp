// The NEON forms of the SBR high band's covariance sums and predictor
// (AArch64 only): four values or bands a step, each product the exact
// 64-bit one, its high word summed word by word, so that every sum is the
// portable form's.
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_NEON
#include <arm_neon.h>

namespace olmk::aac {

namespace {

// The 64-bit products of lanes 0, 1 and of lanes 2, 3 as words: their high
// words (the odd words) are the high words wanted, and sum as words.
struct Products {
  int32x4_t lo, hi;
};
inline Products products(int32x4_t a, int32x4_t b) {
  return {vreinterpretq_s32_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b))),
          vreinterpretq_s32_s64(vmull_high_s32(a, b))};
}
inline Products operator+(Products x, Products y) { return {vaddq_s32(x.lo, y.lo), vaddq_s32(x.hi, y.hi)}; }
inline Products operator-(Products x, Products y) { return {vsubq_s32(x.lo, y.lo), vsubq_s32(x.hi, y.hi)}; }
inline int32x4_t high_words(Products p) { return vuzp2q_s32(p.lo, p.hi); }

}  // namespace

void sbr_cov_lags_neon(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums) {
  const int32x4_t zero = vdupq_n_s32(0);
  Products r01 = {zero, zero}, i01 = r01, r02 = r01, i02 = r01, p11 = r01;
  const int32x4_t count = vdupq_n_s32(sh);
  auto at = [count](const int32_t *p) { return vshlq_s32(vld1q_s32(p), count); };
  int32_t n = 2;
  for (; n + 4 <= rows; n += 4) {
    const int32x4_t r0 = at(re + n), r1 = at(re + n - 1), r2 = at(re + n - 2);
    const int32x4_t m0 = at(im + n), m1 = at(im + n - 1), m2 = at(im + n - 2);
    r01 = r01 + products(r0, r1) + products(m0, m1);
    i01 = i01 + products(m0, r1) - products(r0, m1);
    r02 = r02 + products(r0, r2) + products(m0, m2);
    i02 = i02 + products(m0, r2) - products(r0, m2);
    p11 = p11 + products(r1, r1) + products(m1, m1);
  }
  int32_t rest[5] = {0, 0, 0, 0, 0};
  if (n < rows) sbr_cov_lags_portable(re + n - 2, im + n - 2, rows - n + 2, sh, rest);
  const Products all[5] = {r01, i01, r02, i02, p11};
  for (int j = 0; j < 5; ++j)
    sums[j] = static_cast<int32_t>(static_cast<uint32_t>(vaddvq_s32(high_words(all[j]))) +
                                   static_cast<uint32_t>(rest[j]));
}

void sbr_lpc_apply_neon(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src, int32_t *dst) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const int32x4_t a0r = vld1q_s32(k->a0r + b), a0i = vld1q_s32(k->a0i + b);
    const int32x4_t a1r = vld1q_s32(k->a1r + b), a1i = vld1q_s32(k->a1i + b);
    const int32_t *s = src + 2 * b;
    int32_t *d = dst + 2 * b;
    int32x4x2_t x0 = vld2q_s32(s), x1 = vld2q_s32(s + 128);
    for (int32_t l = 0; l < n; ++l) {
      const int32x4x2_t x2 = vld2q_s32(s + 128 * (l + 2));
      const int32x4_t sr = high_words(products(a0r, x1.val[0]) - products(a0i, x1.val[1]) +
                                      products(a1r, x0.val[0]) - products(a1i, x0.val[1]));
      const int32x4_t si = high_words(products(a0r, x1.val[1]) + products(a0i, x1.val[0]) +
                                      products(a1r, x0.val[1]) + products(a1i, x0.val[0]));
      int32x4x2_t y;
      y.val[0] = vaddq_s32(x2.val[0], vshlq_n_s32(sr, 4));
      y.val[1] = vaddq_s32(x2.val[1], vshlq_n_s32(si, 4));
      vst2q_s32(d + 128 * l, y);
      x0 = x1;
      x1 = x2;
    }
  }
  if (b < bands) sbr_lpc_apply_bands_portable(b, bands, n, k, src, dst);
}

}  // namespace olmk::aac

#endif
