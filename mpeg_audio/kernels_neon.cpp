// NEON forms of the MPEG audio synthesis kernels (AArch64 only). The DCT's
// first three stages run four lanes at a time (wrapping adds, saturating
// adds and shifts, and the doubling high multiply, which is exactly the
// truncating Q31 product for factors below 1); its last stage and output sums
// are shared with the portable form. The window sums both outputs of a ring
// row from one load of the row, in 64-bit lanes.
#include "mpeg_audio/kernels.h"

#ifdef OLMK_MPA_NEON
#include <arm_neon.h>

#include "mpeg_audio/synth_dct.h"

namespace olmk::mpa {

namespace {

inline int32x4_t rev4(int32x4_t v) {
  const int32x4_t r = vrev64q_s32(v);
  return vextq_s32(r, r, 2);
}

inline int64_t dot16(const int32x4_t *row, const int32_t *w) {
  int64x2_t a0 = vdupq_n_s64(0), a1 = vdupq_n_s64(0);
  for (int q = 0; q < 4; ++q) {
    const int32x4_t c = vld1q_s32(w + 4 * q);
    a0 = vmlal_s32(a0, vget_low_s32(row[q]), vget_low_s32(c));
    a1 = vmlal_high_s32(a1, row[q], c);
  }
  return vaddvq_s64(vaddq_s64(a0, a1));
}

inline int32_t fin(int64_t s) { return sat_shl(static_cast<int32_t>(s >> 32), 6); }

}  // namespace

void sf_dct64_neon(const int32_t *in, int32_t *out_a, int32_t *out_b) {
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  int32_t x[32];
  for (int k = 0; k < 32; ++k) x[k] = in[18 * k];
  int32x4_t v[8], t[8];
  for (int q = 0; q < 8; ++q) v[q] = vld1q_s32(x + 4 * q);
  // Stage 1: x[i] with x[31 - i].
  for (int q = 0; q < 4; ++q) {
    const int32x4_t a = v[q], b = rev4(v[7 - q]);
    t[q] = vaddq_s32(a, b);
    t[4 + q] = vshlq_s32(vqdmulhq_s32(vsubq_s32(a, b), vld1q_s32(C + 4 * q)),
                         vld1q_s32(kmp123d_tbl_sf_dct64_shf16 + 4 * q));
  }
  // Stage 2: within each 16, i with 15 - i.
  for (int g = 0; g < 8; g += 4) {
    for (int q = 0; q < 2; ++q) {
      const int32x4_t a = t[g + q], b = rev4(t[g + 3 - q]);
      v[g + q] = vqaddq_s32(a, b);
      v[g + 2 + q] = vshlq_s32(vqdmulhq_s32(vqsubq_s32(a, b), vld1q_s32(C + 16 + 4 * q)),
                               vld1q_s32(kmp123d_tbl_sf_dct64_shf8 + 4 * q));
    }
  }
  // Stage 3: within each 8, i with 7 - i.
  const int32x4_t c3 = vld1q_s32(C + 24), s3 = vld1q_s32(kmp123d_tbl_sf_dct64_shf4);
  for (int g = 0; g < 8; g += 2) {
    const int32x4_t a = v[g], b = rev4(v[g + 1]);
    t[g] = vqaddq_s32(a, b);
    t[g + 1] = vqshlq_s32(vqdmulhq_s32(vqsubq_s32(a, b), c3), s3);
  }
  for (int q = 0; q < 8; ++q) vst1q_s32(x + 4 * q, t[q]);
  sf_dct64_finish(x, out_a, out_b);
}

void sf_wndowing_neon(const int32_t *half, int32_t index, int32_t *out) {
  const int i = index & 15;
  const int32_t *W = kmp123d_tbl_sf_win;
  for (int r = 0; r < 16; ++r) {
    const int32_t *rp = half + 16 * r;
    const int32x4_t row[4] = {vld1q_s32(rp), vld1q_s32(rp + 4), vld1q_s32(rp + 8), vld1q_s32(rp + 12)};
    out[18 * r] = fin(dot16(row, W + 32 * r + 16 - i));
    if (r != 0) out[18 * (32 - r)] = fin(dot16(row, W + 32 * (16 + r) + 16 - i));
  }
  const int32_t *row16 = half + 16 * 16;
  const int32_t *w16 = W + 512 + 16 - i;
  int64_t s = 0;
  for (int j = 1 - (i & 1); j < 16; j += 2) s += static_cast<int64_t>(row16[j]) * w16[j];
  out[18 * 16] = fin(s);
}

}  // namespace olmk::mpa

#endif
