// NEON forms of the FLAC kernels (AArch64 only). Sums run four coefficients
// at a time with a scalar tail, so no sample past x[i - 1] is ever read.
#include "flac/kernels.h"

#ifdef OLMK_FLAC_NEON
#include <arm_neon.h>

namespace olmk::flac {

void lpc_wide_neon(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift) {
  if (order < 1 || n <= order) return;
  const int s = shift & 63;
  const int32_t quads = order >> 2;
  for (int32_t i = order; i < n; ++i) {
    const int32_t *h = x + i - order;
    int64x2_t acc0 = vdupq_n_s64(0), acc1 = vdupq_n_s64(0);
    int32_t j = 0;
    for (int32_t q = 0; q < quads; ++q, j += 4) {
      const int32x4_t c = vld1q_s32(coef + j), v = vld1q_s32(h + j);
      acc0 = vmlal_s32(acc0, vget_low_s32(c), vget_low_s32(v));
      acc1 = vmlal_high_s32(acc1, c, v);
    }
    int64_t sum = vaddvq_s64(vaddq_s64(acc0, acc1));
    for (; j < order; ++j) sum += static_cast<int64_t>(coef[j]) * h[j];
    x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(static_cast<int32_t>(sum >> s)));
  }
}

int32_t lpc_narrow_neon(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t limit) {
  const int32_t lo = -limit, hi = limit;
  const int32_t quads = order >> 2;
  for (int32_t i = order; i < n; ++i) {
    const int32_t *h = x + i - order;
    uint32x4_t acc = vdupq_n_u32(0);
    int32_t j = 0;
    for (int32_t q = 0; q < quads; ++q, j += 4)
      acc = vmlaq_u32(acc, vreinterpretq_u32_s32(vld1q_s32(coef + j)), vreinterpretq_u32_s32(vld1q_s32(h + j)));
    uint32_t sum = vaddvq_u32(acc);
    for (; j < order; ++j) sum += static_cast<uint32_t>(coef[j]) * static_cast<uint32_t>(h[j]);
    const int32_t v =
        static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift));
    x[i] = v;
    if (v < lo || v > hi) return i + 1;
  }
  return n;
}

// Eight pairs at a time: each channel narrowed to its low 16 bits, the two
// stored interleaved (little-endian lanes are the stream's byte order).
void pack2_s16_neon(const int32_t *a, const int32_t *b, int32_t n, uint8_t *dst) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    int16x8x2_t v;
    v.val[0] = vcombine_s16(vmovn_s32(vld1q_s32(a + i)), vmovn_s32(vld1q_s32(a + i + 4)));
    v.val[1] = vcombine_s16(vmovn_s32(vld1q_s32(b + i)), vmovn_s32(vld1q_s32(b + i + 4)));
    vst2q_s16(reinterpret_cast<int16_t *>(dst + 4 * i), v);
  }
  if (i < n) pack2_s16_portable(a + i, b + i, n - i, dst + 4 * i);
}

}  // namespace olmk::flac

#endif
