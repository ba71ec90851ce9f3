// NEON form of the parametric-stereo mixing (AArch64 only): four bands at a
// time, each product the high word of the exact 64-bit product, as the
// portable form takes it; the bands past the last four go through the
// portable form.
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_NEON
#include <arm_neon.h>

namespace olmk::aac {

namespace {

// (a * k) >> 32 per lane, exact.
inline int32x4_t mulhi_n(int32x4_t a, int32_t k) {
  return vcombine_s32(vshrn_n_s64(vmull_n_s32(vget_low_s32(a), k), 32), vshrn_n_s64(vmull_high_n_s32(a, k), 32));
}

}  // namespace

void ps_mix_slot_neon(int32_t bands, const int32_t *h, int32_t *l, int32_t *r) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const int32x4x2_t L = vld2q_s32(l + 2 * b), R = vld2q_s32(r + 2 * b);
    const int32x4_t lr = L.val[0], li = L.val[1], rr = R.val[0], ri = R.val[1];
    int32x4x2_t lo, ro;
    lo.val[0] = vshlq_n_s32(vsubq_s32(vaddq_s32(mulhi_n(lr, h[0]), mulhi_n(rr, h[2])),
                                      vaddq_s32(mulhi_n(li, h[4]), mulhi_n(ri, h[6]))), 4);
    lo.val[1] = vshlq_n_s32(vaddq_s32(vaddq_s32(mulhi_n(li, h[0]), mulhi_n(ri, h[2])),
                                      vaddq_s32(mulhi_n(lr, h[4]), mulhi_n(rr, h[6]))), 4);
    ro.val[0] = vshlq_n_s32(vsubq_s32(vaddq_s32(mulhi_n(lr, h[1]), mulhi_n(rr, h[3])),
                                      vaddq_s32(mulhi_n(li, h[5]), mulhi_n(ri, h[7]))), 4);
    ro.val[1] = vshlq_n_s32(vaddq_s32(vaddq_s32(mulhi_n(li, h[1]), mulhi_n(ri, h[3])),
                                      vaddq_s32(mulhi_n(lr, h[5]), mulhi_n(rr, h[7]))), 4);
    vst2q_s32(l + 2 * b, lo);
    vst2q_s32(r + 2 * b, ro);
  }
  if (b < bands) ps_mix_slot_portable(bands - b, h, l + 2 * b, r + 2 * b);
}

}  // namespace olmk::aac

#endif
