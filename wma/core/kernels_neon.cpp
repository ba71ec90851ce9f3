// NEON forms of the WMA kernels (AArch64 only). The FFT stage takes four
// butterflies at a time from the second of each group on (the first takes no
// rotation), the few left over one at a time; its Q30 products are the
// exact 64-bit products shifted and narrowed, truncating as the portable
// form does.
#include "wma/core/kernels.h"

#ifdef OLMK_WMA_NEON
#include <arm_neon.h>
#include "common/fixed.h"

namespace wma {

namespace {

inline int32x4_t r30(int32x4_t a, int32x4_t b) {
  return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 30),
                      vshrn_n_s64(vmull_high_s32(a, b), 30));
}
inline int32_t r30(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 30); }
using olmk::add_wrap;
using olmk::sub_wrap;

inline void butterfly(int32_t *u, int32_t *v, int32_t c, int32_t s, bool rotate) {
  const int32_t ar = u[0] >> 1, ai = u[1] >> 1, br = v[0] >> 1, bi = v[1] >> 1;
  u[0] = add_wrap(ar, br);
  u[1] = add_wrap(ai, bi);
  const int32_t dr = sub_wrap(ar, br), di = sub_wrap(ai, bi);
  v[0] = rotate ? sub_wrap(r30(c, dr), r30(s, di)) : dr;
  v[1] = rotate ? add_wrap(r30(c, di), r30(s, dr)) : di;
}

}  // namespace

void fft_stage_neon(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t half = m / 2;
  for (int32_t g = 0; g < n; g += m) {
    int32_t *u = x + 2 * g, *v = x + 2 * (g + half);
    butterfly(u, v, 0, 0, false);
    int32_t k = 1;
    for (; k + 4 <= half; k += 4) {
      const int32x4x2_t a = vld2q_s32(u + 2 * k), b = vld2q_s32(v + 2 * k);
      const int32x4_t ar = vshrq_n_s32(a.val[0], 1), ai = vshrq_n_s32(a.val[1], 1);
      const int32x4_t br = vshrq_n_s32(b.val[0], 1), bi = vshrq_n_s32(b.val[1], 1);
      const int32x4_t dr = vsubq_s32(ar, br), di = vsubq_s32(ai, bi);
      const int32x4_t c = vld1q_s32(cw + k), s = vld1q_s32(sw + k);
      int32x4x2_t su, dv;
      su.val[0] = vaddq_s32(ar, br);
      su.val[1] = vaddq_s32(ai, bi);
      dv.val[0] = vsubq_s32(r30(c, dr), r30(s, di));
      dv.val[1] = vaddq_s32(r30(c, di), r30(s, dr));
      vst2q_s32(u + 2 * k, su);
      vst2q_s32(v + 2 * k, dv);
    }
    for (; k < half; ++k) butterfly(u + 2 * k, v + 2 * k, cw[k], sw[k], true);
  }
}

}  // namespace wma

#endif
