// NEON forms of the WMA kernels (AArch64 only). The FFT stage takes four
// butterflies at a time (a group's first takes no rotation), groups of four
// points two at a time; the stage pair takes four points of each quarter of
// a group through both stages. Their Q30 products are the exact 64-bit
// products shifted and narrowed, truncating as the portable form does. The twiddle rotations take four pairs at a time; their products
// are the high words of the exact 64-bit products, doubled with wrap, as the
// portable form's, and every sum wraps as there.
#include "wma/core/kernels.h"

#ifdef OLMK_WMA_NEON
#include <arm_neon.h>

#include <cstddef>

#include "common/fixed.h"
#include "common/neon_lanes.h"

namespace olmk::wma {

namespace {

inline int32x4_t r30(int32x4_t a, int32x4_t b) { return neon::product_bits<30>(a, b); }
inline int32_t r30(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 30); }
using olmk::add_wrap;
using olmk::sub_wrap;

// High word of each exact product, doubled (wrapping).
inline int32x4_t q31_hi(int32x4_t a, int32x4_t b) {
  const int32x4_t lo = vreinterpretq_s32_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)));
  const int32x4_t hi = vreinterpretq_s32_s64(vmull_high_s32(a, b));
  return vshlq_n_s32(vuzp2q_s32(lo, hi), 1);
}

// The four lanes in reverse order.
inline int32x4_t reversed(int32x4_t v) {
  const int32x4_t r = vrev64q_s32(v);
  return vextq_s32(r, r, 2);
}

// Unsigned magnitudes (-2^31 gives 2^31, as the portable form's).
inline uint32x4_t mag(int32x4_t v) { return vreinterpretq_u32_s32(vabsq_s32(v)); }

inline void butterfly(int32_t *u, int32_t *v, int32_t c, int32_t s, bool rotate) {
  const int32_t ar = u[0] >> 1, ai = u[1] >> 1, br = v[0] >> 1, bi = v[1] >> 1;
  u[0] = add_wrap(ar, br);
  u[1] = add_wrap(ai, bi);
  const int32_t dr = sub_wrap(ar, br), di = sub_wrap(ai, bi);
  v[0] = rotate ? sub_wrap(r30(c, dr), r30(s, di)) : dr;
  v[1] = rotate ? add_wrap(r30(c, di), r30(s, dr)) : di;
}

// Four butterflies of halved points (real parts in val[0], imaginary in
// val[1]), the differences turned by (c, s); with kFirst lane 0 (a group's
// first butterfly) is not turned.
template <bool kFirst>
inline void butterflies(int32x4x2_t &u, int32x4x2_t &v, int32x4_t c, int32x4_t s) {
  const int32x4_t dr = vsubq_s32(u.val[0], v.val[0]), di = vsubq_s32(u.val[1], v.val[1]);
  u.val[0] = vaddq_s32(u.val[0], v.val[0]);
  u.val[1] = vaddq_s32(u.val[1], v.val[1]);
  v.val[0] = vsubq_s32(r30(c, dr), r30(s, di));
  v.val[1] = vaddq_s32(r30(c, di), r30(s, dr));
  if constexpr (kFirst) {
    static constexpr uint32_t kFirstLane[4] = {~0u, 0u, 0u, 0u};
    const uint32x4_t first = vld1q_u32(kFirstLane);
    v.val[0] = vbslq_s32(first, dr, v.val[0]);
    v.val[1] = vbslq_s32(first, di, v.val[1]);
  }
}

inline int32x4x2_t halved(int32x4x2_t v) {
  v.val[0] = vshrq_n_s32(v.val[0], 1);
  v.val[1] = vshrq_n_s32(v.val[1], 1);
  return v;
}

// Both stages of a pair on points k..k+3 of a group's four quarters (p at
// the first quarter's point k, pq words between quarters; c and s at twiddle
// k, tq twiddles between the first stage's halves and on to the second's).
template <bool kFirst>
inline void pair_step(int32_t *p, ptrdiff_t pq, const int32_t *c, const int32_t *s, ptrdiff_t tq) {
  int32x4x2_t a = halved(vld2q_s32(p)), b = halved(vld2q_s32(p + pq));
  int32x4x2_t cc = halved(vld2q_s32(p + 2 * pq)), d = halved(vld2q_s32(p + 3 * pq));
  butterflies<kFirst>(a, cc, vld1q_s32(c), vld1q_s32(s));
  butterflies<false>(b, d, vld1q_s32(c + tq), vld1q_s32(s + tq));
  const int32x4_t c2 = vld1q_s32(c + 2 * tq), s2 = vld1q_s32(s + 2 * tq);
  a = halved(a);
  b = halved(b);
  cc = halved(cc);
  d = halved(d);
  butterflies<kFirst>(a, b, c2, s2);
  butterflies<kFirst>(cc, d, c2, s2);
  vst2q_s32(p, a);
  vst2q_s32(p + pq, b);
  vst2q_s32(p + 2 * pq, cc);
  vst2q_s32(p + 3 * pq, d);
}

}  // namespace

void fft_stage_neon(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t half = m / 2;
  if (half >= 4) {
    static constexpr uint32_t kFirst[4] = {~0u, 0u, 0u, 0u};
    const uint32x4_t first = vld1q_u32(kFirst);
    for (int32_t g = 0; g < n; g += m) {
      int32_t *u = x + 2 * g, *v = x + 2 * (g + half);
      for (int32_t k = 0; k < half; k += 4) {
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
        // A group's first difference is not rotated.
        if (k == 0) {
          dv.val[0] = vbslq_s32(first, dr, dv.val[0]);
          dv.val[1] = vbslq_s32(first, di, dv.val[1]);
        }
        vst2q_s32(u + 2 * k, su);
        vst2q_s32(v + 2 * k, dv);
      }
    }
    return;
  }
  if (n < 8) {
    for (int32_t g = 0; g < n; g += m) {
      int32_t *u = x + 2 * g, *v = x + 2 * (g + half);
      for (int32_t k = 0; k < half; ++k) butterfly(u + 2 * k, v + 2 * k, cw[k], sw[k], k > 0);
    }
    return;
  }
  // Groups of four points, two groups a step, each register two points of
  // the same place in their groups; the second butterfly of each group is
  // rotated by (cw[1], sw[1]).
  static constexpr uint32_t kRealLanes[4] = {~0u, 0u, ~0u, 0u};
  const uint32x4_t real = vld1q_u32(kRealLanes);
  const int32x4_t c = vdupq_n_s32(cw[1]), s = vdupq_n_s32(sw[1]);
  auto points = [](const int32_t *p) { return vreinterpretq_s64_s32(vld1q_s32(p)); };
  auto join_lo = [](int32x4_t a, int32x4_t b) {
    return vreinterpretq_s32_s64(vzip1q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
  };
  auto join_hi = [](int32x4_t a, int32x4_t b) {
    return vreinterpretq_s32_s64(vzip2q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
  };
  for (int32_t g = 0; g < n; g += 8) {
    int32_t *p = x + 2 * g;
    const int64x2_t p0 = points(p), p1 = points(p + 4), q0 = points(p + 8), q1 = points(p + 12);
    const int32x4_t a0 = vshrq_n_s32(vreinterpretq_s32_s64(vzip1q_s64(p0, q0)), 1);
    const int32x4_t a1 = vshrq_n_s32(vreinterpretq_s32_s64(vzip2q_s64(p0, q0)), 1);
    const int32x4_t b0 = vshrq_n_s32(vreinterpretq_s32_s64(vzip1q_s64(p1, q1)), 1);
    const int32x4_t b1 = vshrq_n_s32(vreinterpretq_s32_s64(vzip2q_s64(p1, q1)), 1);
    const int32x4_t sum0 = vaddq_s32(a0, b0), sum1 = vaddq_s32(a1, b1);
    const int32x4_t d0 = vsubq_s32(a0, b0), d1 = vsubq_s32(a1, b1);
    const int32x4_t pc = r30(c, d1), qs = r30(s, vrev64q_s32(d1));
    const int32x4_t r = vbslq_s32(real, vsubq_s32(pc, qs), vaddq_s32(pc, qs));
    vst1q_s32(p, join_lo(sum0, sum1));
    vst1q_s32(p + 4, join_lo(d0, r));
    vst1q_s32(p + 8, join_hi(sum0, sum1));
    vst1q_s32(p + 12, join_hi(d0, r));
  }
}

// Quarters of four points or more run both stages per load; smaller groups
// take the stages one by one.
void fft_stage_pair_neon(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t q = m / 4;
  if (q < 4) {
    fft_stage_neon(x, n, m, cw, sw);
    fft_stage_neon(x, n, m / 2, cw + m / 2, sw + m / 2);
    return;
  }
  for (int32_t g = 0; g < n; g += m) {
    int32_t *p = x + 2 * g;
    pair_step<true>(p, 2 * q, cw, sw, q);
    for (int32_t k = 4; k < q; k += 4) pair_step<false>(p + 2 * k, 2 * q, cw + k, sw + k, q);
  }
}

// Four rotations a step (the contract's sizes are multiples of four); the
// imaginary parts come from the far end, four points read and reversed.
void pre_rotate_neon(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  for (int32_t k = 0; k < half; k += 4) {
    const int32x4_t a = vld1q_s32(ta + k), b = vld1q_s32(tb + k);
    const int32x4_t r = vld2q_s32(x + 2 * k).val[0], i = reversed(vld2q_s32(x + 2 * (half - 4 - k)).val[1]);
    int32x4x2_t o;
    o.val[0] = vsubq_s32(q31_hi(a, r), q31_hi(b, i));
    o.val[1] = vaddq_s32(q31_hi(b, r), q31_hi(a, i));
    vst2q_s32(y + 2 * k, o);
  }
}

// Four pairs of rotations a step (the contract's sizes are multiples of
// four); the back points are read and written four at a time, reversed.
uint32_t post_rotate_neon(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  const int32_t pairs = half / 2;
  uint32x4_t acc = vdupq_n_u32(0);
  for (int32_t j = 0; j < pairs; j += 4) {
    int32_t *back = x + 2 * (half - 4 - j);
    const int32x4x2_t bk = vld2q_s32(back);
    const int32x4_t a = vld1q_s32(ta + j), b = vld1q_s32(tb + j);
    const int32x4_t na = vld1q_s32(ta + j + 1), nb = vld1q_s32(tb + j + 1);
    const int32x4x2_t f = vld2q_s32(x + 2 * j);
    const int32x4_t r = reversed(bk.val[0]), i = reversed(bk.val[1]);
    int32x4x2_t o;
    o.val[0] = vsubq_s32(q31_hi(a, f.val[0]), q31_hi(b, f.val[1]));
    o.val[1] = vaddq_s32(q31_hi(nb, i), q31_hi(na, r));
    const int32x4_t o2 = vaddq_s32(q31_hi(na, i), q31_hi(vnegq_s32(nb), r));
    const int32x4_t o3 = vsubq_s32(q31_hi(vnegq_s32(b), f.val[0]), q31_hi(a, f.val[1]));
    vst2q_s32(x + 2 * j, o);
    int32x4x2_t ob;
    ob.val[0] = reversed(o2);
    ob.val[1] = reversed(o3);
    vst2q_s32(back, ob);
    acc = vorrq_u32(vorrq_u32(acc, vorrq_u32(mag(o.val[0]), mag(o.val[1]))), vorrq_u32(mag(o2), mag(o3)));
  }
  const uint32x2_t h = vorr_u32(vget_low_u32(acc), vget_high_u32(acc));
  return vget_lane_u32(h, 0) | vget_lane_u32(h, 1);
}

// Four pairs a step: hi's four run downwards, so they are reversed after
// loading and before storing.
void window_turn_neon(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift) {
  const int32x4_t sh = vdupq_n_s32(-shift);
  int32_t j = 0;
  for (; j + 4 <= len; j += 4) {
    const int32x4_t x = vld1q_s32(lo + j), y = reversed(vld1q_s32(hi - j - 3));
    const int32x4_t c = vld1q_s32(wc + j), s = vld1q_s32(ws + j);
    vst1q_s32(lo + j, vshlq_s32(vaddq_s32(r30(x, c), r30(y, vnegq_s32(s))), sh));
    vst1q_s32(hi - j - 3, reversed(vshlq_s32(vaddq_s32(r30(x, s), r30(y, c)), sh)));
  }
  if (j < len) window_turn_portable(lo + j, hi - j, wc + j, ws + j, len - j, shift);
}

}  // namespace olmk::wma

#endif
