// The NEON forms of the SBR high band's slot adjustment and band energies
// (AArch64 only): four bands a step, each product the exact 64-bit one, so
// that every output word is the portable form's.
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_NEON
#include <arm_neon.h>

#include "aac/sbr/hf_adj_lanes.h"
#include "common/neon_lanes.h"

namespace olmk::aac {

namespace {

// Bits 19..50 of the 64-bit products, lane by lane.
inline int32x4_t product_bits19(int32x4_t a, int32x4_t b) { return neon::product_bits<19>(a, b); }

// mul_hi32 lane by lane, exact for every pair (-2^31 squared too).
inline int32x4_t mul_hi(int32x4_t a, int32x4_t b) { return neon::product_bits<32>(a, b); }

inline int32x4_t negated_where(int32x4_t v, int32x4_t mask) { return vsubq_s32(veorq_s32(v, mask), mask); }

}  // namespace

int32_t sbr_adjust_slot_neon(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                             const int32_t *qf, const int32_t *s, int32_t *x) {
  if (!sbr_noise_index_vectorisable(noise_idx))
    return sbr_adjust_slot_portable(k0, phase, noise_idx, m, gf, qf, s, x);
  // Where the sinusoid goes: the real part at phases 0 and 2 (negated at
  // 2), the imaginary part at 1 and 3 (negated at 3 and in odd bands).
  static constexpr int32_t kOddFromEven[4] = {0, -1, 0, -1}, kOddFromOdd[4] = {-1, 0, -1, 0};
  const int32x4_t all = vdupq_n_s32(-1), none = vdupq_n_s32(0);
  const int32x4_t odd_bands = vld1q_s32((k0 & 1) ? kOddFromOdd : kOddFromEven);
  const int32x4_t keep_re = phase == 0 || phase == 2 ? all : none, neg_re = phase == 2 ? all : none;
  const int32x4_t keep_im = phase == 1 || phase == 3 ? all : none;
  const int32x4_t neg_im = veorq_s32(odd_bands, phase == 3 ? all : none);
  int32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    int32_t wrapped[8];
    const int32x4x2_t n = vld2q_s32(sbr_noise_words(noise_idx, wrapped));
    const int32x4x2_t v = vld2q_s32(x + 2 * i);
    const int32x4_t g = vld1q_s32(gf + i), q = vld1q_s32(qf + i), sv = vld1q_s32(s + i);
    int32x4x2_t out;
    out.val[0] = vaddq_s32(vaddq_s32(product_bits19(v.val[0], g), vshrq_n_s32(mul_hi(n.val[0], q), 6)),
                           vandq_s32(negated_where(sv, neg_re), keep_re));
    out.val[1] = vaddq_s32(vaddq_s32(product_bits19(v.val[1], g), vshrq_n_s32(mul_hi(n.val[1], q), 6)),
                           vandq_s32(negated_where(sv, neg_im), keep_im));
    vst2q_s32(x + 2 * i, out);
    noise_idx = (noise_idx + 8) & (kSbrNoiseWords - 1);
  }
  if (i < m) noise_idx = sbr_adjust_slot_portable(k0 + i, phase, noise_idx, m - i, gf + i, qf + i, s + i, x + 2 * i);
  return noise_idx;
}

// Four bands a step, the squares summed exactly in 64-bit lanes.
void sbr_band_energies_neon(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    int64x2_t lo = vdupq_n_s64(0), hi = lo;
    for (int32_t r = 0; r < rows; ++r) {
      const int32x4x2_t v = vld2q_s32(x + 128 * r + 2 * b);
      const int32x4_t re = vshrq_n_s32(v.val[0], 5), im = vshrq_n_s32(v.val[1], 5);
      lo = vmlal_s32(vmlal_s32(lo, vget_low_s32(re), vget_low_s32(re)), vget_low_s32(im), vget_low_s32(im));
      hi = vmlal_high_s32(vmlal_high_s32(hi, re, re), im, im);
    }
    vst1q_u64(e + b, vreinterpretq_u64_s64(lo));
    vst1q_u64(e + b + 2, vreinterpretq_u64_s64(hi));
  }
  if (b < bands) sbr_band_energies_from_portable(b, x, bands, rows, e);
}

}  // namespace olmk::aac

#endif
