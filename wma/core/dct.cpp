// The WMA inverse transforms: a scaled DCT-IV through an n/2-point complex
// FFT, all in 32-bit fixed point, for version 1/2 and version 3 streams alike.
// The version 2 transforms read their twiddles from tables; the others
// regenerate them by the same recurrences from the per-size records.
#include <cmath>
#include <cstring>

#include "wma/core/dct_chains.h"
#include "wma/core/dct_tables.h"
#include "wma/core/kernels.h"
#include "wma/core/records.h"
#include "common/fixed.h"

namespace olmk::wma {

namespace {

using olmk::mul_q30;
using olmk::add_wrap;
using olmk::sub_wrap;

// The rotations and the FFT stage (their 256-bit forms are in
// kernels_avx2.cpp). kMulNegated: the version 3 form, which multiplies
// negated twiddle components where version 1/2 negates products (the results
// differ in their truncation).
template <bool kMulNegated>
__attribute__((always_inline)) inline void fft_stage_body(int32_t *x, int32_t n, int32_t m, const int32_t *cw,
                                                          const int32_t *sw) {
  const int32_t half = m / 2;
  for (int32_t g = 0; g < n; g += m) {
    int32_t *__restrict u = x + 2 * g;
    int32_t *__restrict v = x + 2 * (g + half);
    {
      const int32_t ar = u[0] >> 1, ai = u[1] >> 1, br = v[0] >> 1, bi = v[1] >> 1;
      u[0] = add_wrap(ar, br);
      u[1] = add_wrap(ai, bi);
      v[0] = sub_wrap(ar, br);
      v[1] = sub_wrap(ai, bi);
    }
    for (int32_t k = 1; k < half; ++k) {
      const int32_t ar = u[2 * k] >> 1, ai = u[2 * k + 1] >> 1, br = v[2 * k] >> 1, bi = v[2 * k + 1] >> 1;
      u[2 * k] = add_wrap(ar, br);
      u[2 * k + 1] = add_wrap(ai, bi);
      const int32_t dr = sub_wrap(ar, br), di = sub_wrap(ai, bi);
      const int32_t c = cw[k], s = sw[k];
      if constexpr (kMulNegated)
        v[2 * k] = add_wrap(mul_q30(c, dr), mul_q30(-s, di));
      else
        v[2 * k] = sub_wrap(mul_q30(c, dr), mul_q30(s, di));
      v[2 * k + 1] = add_wrap(mul_q30(c, di), mul_q30(s, dr));
    }
  }
}

// One point of the version 1/2 FFT between its loads and stores, and its
// butterflies: both inputs halved, the difference rotated by (c, s) with
// products truncated to Q30. The parts are held in 64 bits but always as
// int32 values: halved inputs never overflow their sum or difference, so
// only a rotated output is truncated (as the 32-bit wrapping sums of the
// truncated products give it), and the products need no sign extension.
struct Point {
  int64_t r, i;
};
inline Point load_point(const int32_t *p) { return {p[0], p[1]}; }
inline void store_point(int32_t *p, Point v) {
  p[0] = static_cast<int32_t>(v.r);
  p[1] = static_cast<int32_t>(v.i);
}
inline int64_t wrap32(int64_t v) { return static_cast<int32_t>(v); }
inline void bfly(Point &u, Point &v) {
  const int64_t ar = u.r >> 1, ai = u.i >> 1, br = v.r >> 1, bi = v.i >> 1;
  u = {ar + br, ai + bi};
  v = {ar - br, ai - bi};
}
inline void bfly_rot(Point &u, Point &v, int64_t c, int64_t s) {
  const int64_t ar = u.r >> 1, ai = u.i >> 1, br = v.r >> 1, bi = v.i >> 1;
  u = {ar + br, ai + bi};
  const int64_t dr = ar - br, di = ai - bi;
  v = {wrap32(((c * dr) >> 30) - ((s * di) >> 30)), wrap32(((c * di) >> 30) + ((s * dr) >> 30))};
}

// One stage of groups of m points (fft_stage's contract), point by point:
// the walk for groups of four (too short for lanes).
void fft_stage_scalar(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t half = m / 2;
  for (int32_t g = 0; g < n; g += m) {
    int32_t *__restrict u = x + 2 * g;
    int32_t *__restrict v = x + 2 * (g + half);
    Point a = load_point(u), b = load_point(v);
    bfly(a, b);
    store_point(u, a);
    store_point(v, b);
    for (int32_t k = 1; k < half; ++k) {
      a = load_point(u + 2 * k);
      b = load_point(v + 2 * k);
      bfly_rot(a, b, cw[k], sw[k]);
      store_point(u + 2 * k, a);
      store_point(v + 2 * k, b);
    }
  }
}

// A group's first butterflies of both stages (its quarters' points 0, pq
// words apart): of them only stage m's second is rotated, by (c, s).
inline void pair_first(int32_t *p, ptrdiff_t pq, Point a, Point b, Point cc, Point d, int32_t c, int32_t s) {
  bfly(a, cc);
  bfly_rot(b, d, c, s);
  bfly(a, b);
  bfly(cc, d);
  store_point(p, a);
  store_point(p + pq, b);
  store_point(p + 2 * pq, cc);
  store_point(p + 3 * pq, d);
}

// Stages m and m / 2 at once: the four points a stage-m butterfly pair and
// the two stage-m/2 butterflies under it share are loaded and stored once.
// Each butterfly is the one of fft_stage_scalar, so the bits are the same.
// This scalar walk serves groups of eight (too short for lanes).
void fft_stage_pair_scalar(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t q = m / 4;
  // One pointer walks each group's first quarter; the other three quarters,
  // and the twiddles of k + q and of the second stage, sit at fixed
  // distances from the walkers, which keeps the scalar loop's pointers few.
  const ptrdiff_t pq = 2 * q, tq = q;
  for (int32_t g = 0; g < n; g += m) {
    int32_t *p = x + 2 * g;
    const int32_t *c = cw, *s = sw;
    pair_first(p, pq, load_point(p), load_point(p + pq), load_point(p + 2 * pq), load_point(p + 3 * pq), c[tq], s[tq]);
    const int32_t *const end = cw + q;
    for (p += 2, ++c, ++s; c < end; p += 2, ++c, ++s) {
      Point a = load_point(p), cc = load_point(p + 2 * pq);
      bfly_rot(a, cc, c[0], s[0]);
      Point b = load_point(p + pq), d = load_point(p + 3 * pq);
      bfly_rot(b, d, c[tq], s[tq]);
      const int32_t c2 = c[2 * tq], s2 = s[2 * tq];
      bfly_rot(a, b, c2, s2);
      store_point(p, a);
      store_point(p + pq, b);
      bfly_rot(cc, d, c2, s2);
      store_point(p + 2 * pq, cc);
      store_point(p + 3 * pq, d);
    }
  }
}

// bfly_rot in 32-bit words with the products from unsigned ones
// (mul_q30_diff_by_unsigned, mul_q30_sum_by_unsigned), the same bits, so
// that a loop of them vectorises; the difference is left unturned where
// turn is false.
struct Word2 {
  int32_t r, i;
};
inline void bfly_rot_lane(Word2 &u, Word2 &v, int32_t c, int32_t s, bool turn = true) {
  const int32_t ar = u.r >> 1, ai = u.i >> 1, br = v.r >> 1, bi = v.i >> 1;
  u = {ar + br, ai + bi};
  const int32_t dr = ar - br, di = ai - bi;
  const int32_t re = olmk::mul_q30_diff_by_unsigned(c, dr, s, di), im = olmk::mul_q30_sum_by_unsigned(c, di, s, dr);
  v = {turn ? re : dr, turn ? im : di};
}

// Four points k..k + 3 of a group's four quarters (p0..p3) through both
// stages: stage m's butterflies turned by (c0, s0) and (c1, s1), stage
// m/2's by (c2, s2). kFirst: k = 0, whose butterflies of both stages but
// stage m's second take no rotation. A fixed count of points lets the
// compiler take them as one step of four lanes; the quarters and the
// twiddles never overlap.
template <bool kFirst>
__attribute__((always_inline)) inline void pair_step(int32_t *__restrict p0, int32_t *__restrict p1,
                                                     int32_t *__restrict p2, int32_t *__restrict p3,
                                                     const int32_t *__restrict c0, const int32_t *__restrict s0,
                                                     const int32_t *__restrict c1, const int32_t *__restrict s1,
                                                     const int32_t *__restrict c2, const int32_t *__restrict s2) {
  for (int32_t k = 0; k < 4; ++k) {
    const bool turn = !kFirst || k != 0;
    Word2 a{p0[2 * k], p0[2 * k + 1]}, b{p1[2 * k], p1[2 * k + 1]};
    Word2 cc{p2[2 * k], p2[2 * k + 1]}, d{p3[2 * k], p3[2 * k + 1]};
    bfly_rot_lane(a, cc, c0[k], s0[k], turn);
    bfly_rot_lane(b, d, c1[k], s1[k]);
    bfly_rot_lane(a, b, c2[k], s2[k], turn);
    bfly_rot_lane(cc, d, c2[k], s2[k], turn);
    p0[2 * k] = a.r;
    p0[2 * k + 1] = a.i;
    p1[2 * k] = b.r;
    p1[2 * k + 1] = b.i;
    p2[2 * k] = cc.r;
    p2[2 * k + 1] = cc.i;
    p3[2 * k] = d.r;
    p3[2 * k + 1] = d.i;
  }
}

// A step's twiddles of one butterfly column as the known-sign lanes take
// them: magnitudes, and the constants their unsigned products carry
// (flip_sign_bit, q30_of_flipped_by_magnitude) summed for each output.
// The sines of the tables are never above zero; kNegC: the cosines never
// above zero either (else never below).
struct StepTwiddles {
  uint32_t c[4], s[4], re[4], im[4];
};
template <bool kNegC>
__attribute__((always_inline)) inline StepTwiddles step_twiddles(const int32_t *c, const int32_t *s) {
  StepTwiddles t;
  for (int32_t k = 0; k < 4; ++k) {
    t.c[k] = kNegC ? 0u - static_cast<uint32_t>(c[k]) : static_cast<uint32_t>(c[k]);
    t.s[k] = 0u - static_cast<uint32_t>(s[k]);
    t.re[k] = 2u * t.s[k] - 2u * t.c[k];
    t.im[k] = 0u - 2u * t.c[k] - 2u * t.s[k];
  }
  return t;
}

// bfly_rot_lane for a twiddle whose components' signs are known: a product
// of a negative component is the one of its magnitude and the negated
// difference, and the corrections of the unsigned products are the
// twiddle's constants alone. The difference and its negation come with
// their sign bits flipped from one flipped subtrahend (a - (b + 2^31) and
// (b + 2^31) - a), halved inputs keeping both within 32 bits.
template <bool kNegC, bool kNegS>
inline void bfly_rot_known(Word2 &u, Word2 &v, uint32_t c, uint32_t s, uint32_t kre, uint32_t kim) {
  const int32_t ar = u.r >> 1, ai = u.i >> 1, br = v.r >> 1, bi = v.i >> 1;
  u = {ar + br, ai + bi};
  const uint32_t fbr = olmk::flip_sign_bit(br), fbi = olmk::flip_sign_bit(bi);
  const uint32_t dr = static_cast<uint32_t>(ar) - fbr, di = static_cast<uint32_t>(ai) - fbi;
  const uint32_t ndr = fbr - static_cast<uint32_t>(ar), ndi = fbi - static_cast<uint32_t>(ai);
  const uint32_t cr = kNegC ? ndr : dr, ci = kNegC ? ndi : di, sr = kNegS ? ndr : dr, si = kNegS ? ndi : di;
  using olmk::q30_of_flipped_by_magnitude;
  const uint32_t re = q30_of_flipped_by_magnitude(cr, c) - q30_of_flipped_by_magnitude(si, s) + kre;
  const uint32_t im = q30_of_flipped_by_magnitude(ci, c) + q30_of_flipped_by_magnitude(sr, s) + kim;
  v = {static_cast<int32_t>(re), static_cast<int32_t>(im)};
}

// pair_step (not the first) for twiddles of the tables' signs: stage m's
// cosines never below zero in its first quarter (t0), never above in its
// second (t1); stage m/2's (t2) never above where kNegC2, else never below.
template <bool kNegC2>
__attribute__((always_inline)) inline void pair_step_known(int32_t *__restrict p0, int32_t *__restrict p1,
                                                           int32_t *__restrict p2, int32_t *__restrict p3,
                                                           const StepTwiddles &t0, const StepTwiddles &t1,
                                                           const StepTwiddles &t2) {
  for (int32_t k = 0; k < 4; ++k) {
    Word2 a{p0[2 * k], p0[2 * k + 1]}, b{p1[2 * k], p1[2 * k + 1]};
    Word2 cc{p2[2 * k], p2[2 * k + 1]}, d{p3[2 * k], p3[2 * k + 1]};
    bfly_rot_known<false, true>(a, cc, t0.c[k], t0.s[k], t0.re[k], t0.im[k]);
    bfly_rot_known<true, true>(b, d, t1.c[k], t1.s[k], t1.re[k], t1.im[k]);
    bfly_rot_known<kNegC2, true>(a, b, t2.c[k], t2.s[k], t2.re[k], t2.im[k]);
    bfly_rot_known<kNegC2, true>(cc, d, t2.c[k], t2.s[k], t2.re[k], t2.im[k]);
    p0[2 * k] = a.r;
    p0[2 * k + 1] = a.i;
    p1[2 * k] = b.r;
    p1[2 * k + 1] = b.i;
    p2[2 * k] = cc.r;
    p2[2 * k + 1] = cc.i;
    p3[2 * k] = d.r;
    p3[2 * k + 1] = d.i;
  }
}

template <bool kNegC2>
__attribute__((always_inline)) inline void pair_steps_known(int32_t *x, int32_t n, int32_t m, int32_t from,
                                                            int32_t to, const int32_t *cw, const int32_t *sw) {
  const int32_t q = m / 4;
  const ptrdiff_t pq = 2 * q;
  for (int32_t k = from; k < to; k += 4) {
    const StepTwiddles t0 = step_twiddles<false>(cw + k, sw + k), t1 = step_twiddles<true>(cw + q + k, sw + q + k),
                       t2 = step_twiddles<kNegC2>(cw + 2 * q + k, sw + 2 * q + k);
    for (int32_t g = 0; g < n; g += m) {
      int32_t *p = x + 2 * (g + k);
      pair_step_known<kNegC2>(p, p + pq, p + 2 * pq, p + 3 * pq, t0, t1, t2);
    }
  }
}

// Four points k..k + 3 of a group's halves (u, v) through one stage,
// turned by (c, s); kFirst as for pair_step.
template <bool kFirst>
__attribute__((always_inline)) inline void stage_step(int32_t *__restrict u, int32_t *__restrict v,
                                                      const int32_t *__restrict c, const int32_t *__restrict s) {
  for (int32_t k = 0; k < 4; ++k) {
    Word2 a{u[2 * k], u[2 * k + 1]}, b{v[2 * k], v[2 * k + 1]};
    bfly_rot_lane(a, b, c[k], s[k], !kFirst || k != 0);
    u[2 * k] = a.r;
    u[2 * k + 1] = a.i;
    v[2 * k] = b.r;
    v[2 * k + 1] = b.i;
  }
}

// One stage (fft_stage's contract) in steps of four points across every
// group, as the pair below runs.
void fft_stage_v12_body(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t half = m / 2;
  if (half < 4) {
    fft_stage_scalar(x, n, m, cw, sw);
    return;
  }
  for (int32_t g = 0; g < n; g += m) stage_step<true>(x + 2 * g, x + 2 * (g + half), cw, sw);
  for (int32_t k = 4; k < half; k += 4)
    for (int32_t g = 0; g < n; g += m) stage_step<false>(x + 2 * (g + k), x + 2 * (g + half + k), cw + k, sw + k);
}

// Steps of four points across every group (the compiler keeps a step's
// twiddles, ready for the lanes, over the groups): the first, then the
// rest in the general form.
__attribute__((noinline)) void pair_first_steps(int32_t *x, int32_t n, int32_t m, const int32_t *cw,
                                                const int32_t *sw) {
  const int32_t q = m / 4;
  const ptrdiff_t pq = 2 * q;
  for (int32_t g = 0; g < n; g += m) {
    int32_t *p = x + 2 * g;
    pair_step<true>(p, p + pq, p + 2 * pq, p + 3 * pq, cw, sw, cw + q, sw + q, cw + 2 * q, sw + 2 * q);
  }
}

__attribute__((noinline)) void pair_later_steps(int32_t *x, int32_t n, int32_t m, const int32_t *cw,
                                                const int32_t *sw) {
  const int32_t q = m / 4;
  const ptrdiff_t pq = 2 * q;
  for (int32_t k = 4; k < q; k += 4) {
    const int32_t *c = cw + k, *s = sw + k;
    for (int32_t g = 0; g < n; g += m) {
      int32_t *p = x + 2 * (g + k);
      pair_step<false>(p, p + pq, p + 2 * pq, p + 3 * pq, c, s, c + q, s + q, c + 2 * q, s + 2 * q);
    }
  }
}

void fft_stage_pair_body(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  if (m / 4 < 4) {
    fft_stage_pair_scalar(x, n, m, cw, sw);
    return;
  }
  pair_first_steps(x, n, m, cw, sw);
  pair_later_steps(x, n, m, cw, sw);
}

// The sum or difference of two Q31 high-word products (mul_q31_hi) with the
// doubling taken once: wrapping, it gives the same bits as doubling each.
// The high words come from unsigned products, so the rotation loops run in
// vectors where only an unsigned widening multiply exists.
inline int32_t q31_hi_add(int32_t a, int32_t b, int32_t c, int32_t d) {
  return olmk::mul_q31_hi_sum_by_unsigned(a, b, c, d);
}
inline int32_t q31_hi_sub(int32_t a, int32_t b, int32_t c, int32_t d) {
  return olmk::mul_q31_hi_diff_by_unsigned(a, b, c, d);
}

// The rotations read and write the far end's points walking down, which
// keeps the compiler from running their loops in vectors; so they run in
// blocks, the far points copied whole (as 64-bit words) into a block in
// walking order first, and the far results copied back the same way.
constexpr int32_t kRotateBlock = 128;

inline void copy_points_reversed(int32_t *__restrict dst, const int32_t *__restrict src_end, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    uint64_t v;
    std::memcpy(&v, src_end - 2 - 2 * j, sizeof v);
    std::memcpy(dst + 2 * j, &v, sizeof v);
  }
}

// The version 1/2 rotations where the twiddles have the signs of the
// decoder's tables (ta never below zero, tb never above): each product
// takes the signal with its sign bit flipped, once for both of its
// products, and the twiddle by its magnitude, whose correction is its own.
inline uint32_t hi_by_nonneg(uint32_t x_flipped, int32_t t) {
  return olmk::q31_hi_of_flipped_by_nonneg(x_flipped, static_cast<uint32_t>(t));
}
inline uint32_t hi_by_nonpos(uint32_t x_flipped, int32_t t) {
  return olmk::q31_hi_of_flipped_by_nonpos(x_flipped, 0u - static_cast<uint32_t>(t));
}
// x times -t, t never above zero and above -2^31.
inline uint32_t hi_by_negated(uint32_t x_flipped, int32_t t) {
  return olmk::q31_hi_of_flipped_by_nonneg(x_flipped, 0u - static_cast<uint32_t>(t));
}

// kKnownSigns: version 1/2 with twiddles of the tables' signs.
template <bool kMulNegated, bool kKnownSigns = false>
__attribute__((always_inline)) inline void pre_rotate_body(int32_t *__restrict y, const int32_t *__restrict x,
                                                           const int32_t *ta, const int32_t *tb, int32_t half) {
  int32_t far[2 * kRotateBlock];
  for (int32_t k0 = 0; k0 < half; k0 += kRotateBlock) {
    const int32_t len = half - k0 < kRotateBlock ? half - k0 : kRotateBlock;
    copy_points_reversed(far, x + 2 * (half - k0), len);
    const int32_t *__restrict re = x + 2 * k0;
    const int32_t *__restrict a = ta + k0, *__restrict b = tb + k0;
    int32_t *__restrict out = y + 2 * k0;
    for (int32_t k = 0; k < len; ++k) {
      const int32_t r = re[2 * k], im = far[2 * k + 1];
      if constexpr (kKnownSigns) {
        const uint32_t fr = olmk::flip_sign_bit(r), fi = olmk::flip_sign_bit(im);
        out[2 * k] = static_cast<int32_t>(hi_by_nonneg(fr, a[k]) - hi_by_nonpos(fi, b[k]));
        out[2 * k + 1] = static_cast<int32_t>(hi_by_nonpos(fr, b[k]) + hi_by_nonneg(fi, a[k]));
        continue;
      }
      if constexpr (kMulNegated)
        out[2 * k] = q31_hi_add(a[k], r, -b[k], im);
      else
        out[2 * k] = q31_hi_sub(a[k], r, b[k], im);
      out[2 * k + 1] = q31_hi_add(b[k], r, a[k], im);
    }
  }
}

// kReversed: no OR (0 is returned), the block's words left in reverse
// order (each point's two words swapped, and stored at the other end);
// kKnownSigns as for pre_rotate_body.
template <bool kMulNegated, bool kReversed = false, bool kKnownSigns = false>
__attribute__((always_inline)) inline uint32_t post_rotate_body(int32_t *x, const int32_t *ta, const int32_t *tb,
                                                                int32_t half) {
  uint32_t orv = 0;
  auto mag = [](int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); };
  // The front half's points walk up, the back half's down from the end;
  // the two halves never meet.
  int32_t far[2 * kRotateBlock], turned[2 * kRotateBlock];
  for (int32_t j0 = 0; j0 < half / 2; j0 += kRotateBlock) {
    const int32_t len = half / 2 - j0 < kRotateBlock ? half / 2 - j0 : kRotateBlock;
    int32_t *const back_end = x + 2 * (half - j0);
    copy_points_reversed(far, back_end, len);
    int32_t *__restrict front = x + 2 * j0;
    const int32_t *__restrict pa = ta + j0, *__restrict pb = tb + j0;
    for (int32_t j = 0; j < len; ++j) {
      const int32_t a = pa[j], b = pb[j], na = pa[j + 1], nb = pb[j + 1];
      const int32_t fr = front[2 * j], fi = front[2 * j + 1], r = far[2 * j], i = far[2 * j + 1];
      int32_t o0, o1, o2, o3;
      if constexpr (kKnownSigns) {
        const uint32_t ffr = olmk::flip_sign_bit(fr), ffi = olmk::flip_sign_bit(fi);
        const uint32_t fpr = olmk::flip_sign_bit(r), fpi = olmk::flip_sign_bit(i);
        // -b and -nb are never below zero.
        o0 = static_cast<int32_t>(hi_by_nonneg(ffr, a) - hi_by_nonpos(ffi, b));
        o3 = static_cast<int32_t>(hi_by_negated(ffr, b) - hi_by_nonneg(ffi, a));
        o1 = static_cast<int32_t>(hi_by_nonpos(fpi, nb) + hi_by_nonneg(fpr, na));
        o2 = static_cast<int32_t>(hi_by_nonneg(fpi, na) + hi_by_negated(fpr, nb));
      } else {
        if constexpr (kMulNegated) {
          o0 = q31_hi_add(a, fr, -b, fi);
          o3 = sub_wrap(0, q31_hi_add(a, fi, b, fr));
        } else {
          o0 = q31_hi_sub(a, fr, b, fi);
          o3 = q31_hi_sub(-b, fr, a, fi);
        }
        o1 = q31_hi_add(nb, i, na, r);
        o2 = q31_hi_add(na, i, -nb, r);
      }
      if constexpr (kReversed) {
        front[2 * j] = o3;
        front[2 * j + 1] = o2;
        turned[2 * j] = o1;
        turned[2 * j + 1] = o0;
      } else {
        front[2 * j] = o0;
        front[2 * j + 1] = o1;
        turned[2 * j] = o2;
        turned[2 * j + 1] = o3;
        orv |= mag(o0) | mag(o1) | mag(o2) | mag(o3);
      }
    }
    copy_points_reversed(back_end - 2 * len, turned + 2 * len, len);
  }
  return orv;
}

// Version 3 has one form, outside the kernel table (its sizes reach 8192).
void fft_stage_v3(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  fft_stage_body<true>(x, n, m, cw, sw);
}

void pre_rotate_v3(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  pre_rotate_body<true>(y, x, ta, tb, half);
}

uint32_t post_rotate_v3(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  return post_rotate_body<true>(x, ta, tb, half);
}

// What the two versions' pipelines differ in besides their rotation forms:
// the FFT's unit, the largest transform, and whether the pre-twiddles of the
// back half run their own recurrence from the end.
struct Version12 {
  static constexpr int32_t kOne = 1073741823;
  static constexpr int32_t kMaxHalf = 1024;
  static constexpr bool kBackFromEnd = false;
  static const Kernels &forms() { return kernels(); }
};

struct Version3 {
  static constexpr int32_t kOne = 1073741824;
  static constexpr int32_t kMaxHalf = 4096;
  static constexpr bool kBackFromEnd = true;
  static const Kernels &forms() {
    static const Kernels k = {fft_stage_v3, nullptr, pre_rotate_v3, post_rotate_v3, nullptr, nullptr, nullptr};
    return k;
  }
};

// The twiddles of both rotations, from their table or else from their
// serial chains run first, so the rotations themselves run as independent
// lanes. The pre-rotation reads x and writes the FFT's points to y.
template <class V>
void pre_fft(const Twiddles &w, const DctTwiddleTable *tab, int32_t half, const int32_t *x, int32_t *y) {
  int32_t ca[V::kMaxHalf], cb[V::kMaxHalf];
  const int32_t *ta = ca, *tb = cb;
  auto rotate = V::forms().pre_rotate;
  if (tab && tab->pre_a) {
    ta = tab->pre_a;
    tb = tab->pre_b;
    if (rotate == pre_rotate_portable) rotate = pre_rotate_table_signs;
  } else {
    pre_twiddle_chain<V::kBackFromEnd>(w, half, ca, cb);
  }
  rotate(y, x, ta, tb, half);
}

// Every byte with its bits in reverse order.
struct BitReversedBytes {
  uint8_t v[256];
  constexpr BitReversedBytes() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr BitReversedBytes kBitReversed;

// The FFT of x's 2^L points, its result in out (x is left as scratch).
template <class V>
void fft(int32_t *x, int32_t *out, int32_t L, const DctTwiddleTable *tab) {
  const auto stage = V::forms().fft_stage;
  const int32_t N = 1 << L;
  // A stage's butterflies run group by group over contiguous points.
  if (tab) {
    // The table holds each stage's twiddles after the one before's, so a
    // pair of stages reads them as one run.
    auto pair = V::forms().fft_stage_pair;
    if (pair == fft_stage_pair_portable) pair = fft_stage_pair_table_signs;
    const int32_t *c = tab->stage_c, *s = tab->stage_s;
    int32_t m = N;
    for (; m >= 16; m >>= 2) {
      pair(x, N, m, c, s);
      c += m / 2 + m / 4;
      s += m / 2 + m / 4;
    }
    // An odd count of stages ends on the stage of eights alone: a pair of
    // it with the stage of fours has quarters too short for lanes, and the
    // fours then go with the last pass.
    if (m == 8) {
      stage(x, N, m, c, s);
      c += m / 2;
      s += m / 2;
      m = 4;
    }
    if (m == 4) {
      V::forms().fft_last_two(x, out, L, c[1], s[1]);
      return;
    }
  } else {
    int32_t cw[V::kMaxHalf / 2], sw[V::kMaxHalf / 2];
    stage_twiddle_chain(V::kOne, L, kwmad_tbl_cos_pi_by_np[L], kwmad_tbl_sin_pi_by_np[L], cw, sw,
                        [&](int32_t m, const int32_t *c, const int32_t *s) { stage(x, N, m, c, s); });
  }
  // The last pass (no halving, no rotation) writes its sums straight to
  // their bit-reversed places in out: no swaps.
  if (L <= kReversalBits + 1) {
    fft_last_pass(x, out, L);
    return;
  }
  for (int32_t i = 0; i < N; i += 2) {
    int32_t *u = x + 2 * i, *v = x + 2 * i + 2;
    const int32_t ur = u[0], ui = u[1];
    u[0] = add_wrap(ur, v[0]);
    u[1] = add_wrap(ui, v[1]);
    v[0] = sub_wrap(ur, v[0]);
    v[1] = sub_wrap(ui, v[1]);
  }
  // Each point swaps with its bit reversal, as one 64-bit word, reversed by
  // bytes (L <= 16).
  for (int32_t i = 1; i < N - 1; ++i) {
    const int32_t j = (kBitReversed.v[i & 255] << 8 | kBitReversed.v[(i >> 8) & 255]) >> (16 - L);
    if (i < j) {
      uint64_t a, b;
      std::memcpy(&a, x + 2 * i, sizeof a);
      std::memcpy(&b, x + 2 * j, sizeof b);
      std::memcpy(x + 2 * i, &b, sizeof b);
      std::memcpy(x + 2 * j, &a, sizeof a);
    }
  }
  std::memcpy(out, x, sizeof(int32_t) * 2 * static_cast<size_t>(N));
}

// reversed: the words left in reverse order, no OR (0).
template <class V>
uint32_t post_fft(const Twiddles &w, const DctTwiddleTable *tab, int32_t half, int32_t *x, bool reversed) {
  const int32_t quarter = half / 2;
  int32_t ca[V::kMaxHalf / 2 + 1], cb[V::kMaxHalf / 2 + 1];
  const int32_t *ta = ca, *tb = cb;
  auto plain = V::forms().post_rotate_reversed;
  if (tab && tab->post_a) {
    ta = tab->post_a;
    tb = tab->post_b;
    if (plain == post_rotate_reversed_portable) plain = post_rotate_reversed_table_signs;
  } else {
    post_twiddle_chain(w, quarter, ca, cb);
  }
  if (!reversed) return V::forms().post_rotate(x, ta, tb, half);
  plain(x, ta, tb, half);
  return 0;
}

// The DCT-IV of n = 2^L points in place; returns the OR of the outputs'
// magnitudes, or 0 with the words left in reverse order where reversed.
// tab: the size's twiddle tables (their pre- and post-twiddles null where
// the scale is not theirs), or null to run every chain.
template <class V>
uint32_t dct4(const Twiddles &w, const DctTwiddleTable *tab, int32_t L, int32_t *x, bool reversed = false) {
  const int32_t half = 1 << (L - 1);
  // The FFT runs in y, between the rotations' reads of x and the last
  // pass's writes back to it: the coefficients are never copied out first
  // nor the points copied back.
  int32_t y[2 * V::kMaxHalf];
  pre_fft<V>(w, tab, half, x, y);
  fft<V>(y, x, L - 1, tab);
  return post_fft<V>(w, tab, half, x, reversed);
}

// The gain left after the transform: e bits (all of them from 32 on) on the
// outputs and on their OR.
uint32_t shift_out(int32_t *data, int32_t n, int32_t e, uint32_t v) {
  if (e >= 32) {
    // Every bit is shifted out.
    for (int32_t i = 0; i < n; ++i) data[i] = 0;
    return 0;
  }
  if (e > 0) {
    v <<= e;
    for (int32_t i = 0; i < n; ++i) data[i] = static_cast<int32_t>(static_cast<uint32_t>(data[i]) << e);
  }
  return v;
}

// Shifts data[0..n-1] left by up to e bits, keeping every value below 2^30
// (the pre-twiddle adds two products); returns the shift applied.
int32_t pre_shift(int32_t *data, int32_t n, int32_t e) {
  uint32_t orv = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = data[i];
    orv |= v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  }
  int32_t bits = 0;
  while (bits < 32 && (orv >> bits) != 0) ++bits;
  int32_t k = 30 - bits;
  if (k > e) k = e;
  if (k <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) data[i] = static_cast<int32_t>(static_cast<uint32_t>(data[i]) << k);
  return k;
}

// A scale halved until it fits in 32 bits; *e counts the halvings.
double halve_to_fit(double d, int32_t *e) {
  *e = 0;
  while (std::fabs(d) > 2147483647.0) {
    d /= 2.0;
    ++*e;
  }
  return d;
}

int32_t round_q31(double d) { return static_cast<int32_t>(d >= 0 ? d + 0.5 : d - 0.5); }

}  // namespace

void fft_stage_portable(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  fft_stage_v12_body(x, n, m, cw, sw);
}

void fft_last_pass(const int32_t *x, int32_t *out, int32_t L) {
  const int32_t shift = kReversalBits + 1 - L, h = (1 << L) / 2;
  for (int32_t p = 0; p < h; ++p) {
    const int32_t *u = x + 4 * p;
    int32_t *a = out + 2 * (kBitReversal.v[p] >> shift), *b = a + 2 * h;
    a[0] = add_wrap(u[0], u[2]);
    a[1] = add_wrap(u[1], u[3]);
    b[0] = sub_wrap(u[0], u[2]);
    b[1] = sub_wrap(u[1], u[3]);
  }
}

// Group by group: the stage's two butterflies, then the pairs' sums and
// differences straight to their places.
void fft_last_two_portable(int32_t *x, int32_t *out, int32_t L, int32_t c, int32_t s) {
  const int32_t n = 1 << L, shift = kReversalBits + 2 - L;
  auto pair = [](int32_t *lo, int32_t *hi, Point u, Point v) {
    const int32_t ur = static_cast<int32_t>(u.r), ui = static_cast<int32_t>(u.i);
    const int32_t vr = static_cast<int32_t>(v.r), vi = static_cast<int32_t>(v.i);
    lo[0] = add_wrap(ur, vr);
    lo[1] = add_wrap(ui, vi);
    hi[0] = sub_wrap(ur, vr);
    hi[1] = sub_wrap(ui, vi);
  };
  for (int32_t g = 0; g < n / 4; ++g) {
    const int32_t *u = x + 8 * g;
    Point a = load_point(u), b = load_point(u + 2), cc = load_point(u + 4), d = load_point(u + 6);
    bfly(a, cc);
    bfly_rot(b, d, c, s);
    int32_t *o = out + 2 * (kBitReversal.v[g] >> shift);
    pair(o, o + n, a, b);
    pair(o + n / 2, o + 3 * n / 2, cc, d);
  }
}

void fft_stage_pair_portable(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  fft_stage_pair_body(x, n, m, cw, sw);
}

// The first step takes the general form (some of its butterflies are not
// rotated); stage m/2's cosines change sign half way through its quarter,
// which the steps meet whole from quarters of eight points.
void fft_stage_pair_table_signs(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t q = m / 4;
  if (q < 8) {
    fft_stage_pair_body(x, n, m, cw, sw);
    return;
  }
  pair_first_steps(x, n, m, cw, sw);
  pair_steps_known<false>(x, n, m, 4, q / 2, cw, sw);
  pair_steps_known<true>(x, n, m, q / 2, q, cw, sw);
}

void pre_rotate_portable(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  pre_rotate_body<false>(y, x, ta, tb, half);
}

uint32_t post_rotate_portable(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  return post_rotate_body<false>(x, ta, tb, half);
}

void post_rotate_reversed_portable(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  post_rotate_body<false, true>(x, ta, tb, half);
}

void pre_rotate_table_signs(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  pre_rotate_body<false, true>(y, x, ta, tb, half);
}

void post_rotate_reversed_table_signs(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  post_rotate_body<false, true, true>(x, ta, tb, half);
}

namespace {

// orv null: the words left in reverse order, no OR.
int32_t dct4_std_body(int32_t *data, int32_t n, float scale, uint32_t *orv) {
  if (data == nullptr || n < 64 || n > 2048 || (n & (n - 1)) != 0) return KCMN_ERR_ARG;
  const int32_t L = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n)));
  const float f = static_cast<float>(n) * scale;
  // No Q31 step exists for a scale that is not a number, or whose product
  // with n is not: the halving below would never end.
  if (!std::isfinite(f)) return KCMN_ERR_ARG;
  int32_t e;
  const int32_t S = round_q31(halve_to_fit(static_cast<double>(f) * 536870911.75, &e));
  // A gain above what S holds (version 1 transforms, whose scale keeps the
  // coefficients in output units) is applied to the input as far as its
  // headroom allows: scaled after the transform, the truncations of every
  // stage would grow by the same factor and bias the output.
  const int32_t pre = e > 0 ? pre_shift(data, n, e) : 0;
  e -= pre;
  const Twiddles w = table_twiddles(kwmads_tbl_rg_sin_cos_tables[n / 128], S);
  DctTwiddleTable tab = kDctV12Tables[L - kDctTableMinLog2];
  if (S != kDctTableScale) tab.pre_a = tab.pre_b = tab.post_a = tab.post_b = nullptr;
  const uint32_t v = shift_out(data, n, e, dct4<Version12>(w, &tab, L, data, orv == nullptr));
  if (orv) *orv = v;
  return KCMN_OK;
}

}  // namespace

int32_t dct4_std(int32_t *data, int32_t n, float scale, uint32_t *orv) {
  uint32_t v = 0;
  const int32_t r = dct4_std_body(data, n, scale, &v);
  if (orv) *orv = v;
  return r;
}

int32_t dct4_std_reversed(int32_t *data, int32_t n, float scale) { return dct4_std_body(data, n, scale, nullptr); }

}  // namespace olmk::wma

extern "C" {

KCMN_API void kwmad_flip_coeff(int32_t *data, int32_t n) {
  if (data == nullptr || n < 2) return;
  for (int32_t i = 0; i < n / 2; ++i) {
    const int32_t t = data[i];
    data[i] = data[n - 1 - i];
    data[n - 1 - i] = t;
  }
}

KCMN_API uint32_t kwmad_audct4(int32_t *data, int32_t scale, uint32_t *result, int32_t n) {
  if (data == nullptr || n < 16 || n > 8192 || (n & (n - 1)) != 0) return 0;
  const int32_t L = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n)));
  const float f = (static_cast<float>(scale) * 9.313225746154785e-10f) * static_cast<float>(n);
  int32_t e;
  const double d = olmk::wma::halve_to_fit(static_cast<double>(f) * 536870911.75, &e);
  olmk::wma::Twiddles w;
  if (n >= 64 && n <= 2048) {
    w = olmk::wma::table_twiddles(kwmadp_tbl_rg_sin_cos_tables[n / 128], olmk::wma::round_q31(d));
  } else {
    const double pi = 3.14159265358979323846;
    w.a0 = static_cast<int32_t>(d * std::cos(-pi / (4.0 * n)));
    w.b0 = static_cast<int32_t>(d * std::sin(-pi / (4.0 * n)));
    w.a1 = static_cast<int32_t>(d * std::cos(3.0 * pi / (4.0 * n)));
    w.b1 = static_cast<int32_t>(d * std::sin(3.0 * pi / (4.0 * n)));
    w.step = static_cast<int32_t>(std::sin(-pi / n) * 4294967294.0);
    w.c = static_cast<int32_t>(std::cos(-pi / n) * 2147483647.0);
    w.s = (-w.step) >> 1;
  }
  const uint32_t v = olmk::wma::shift_out(data, n, e, olmk::wma::dct4<olmk::wma::Version3>(w, nullptr, L, data));
  if (result) *result = v;
  return v;
}

KCMN_API int32_t kwmad_audst4(int32_t *data, int32_t scale, uint32_t *result, int32_t n, uint8_t reverse_first) {
  if (reverse_first) kwmad_flip_coeff(data, n);
  kwmad_audct4(data, scale, result, n);
  if (data != nullptr && n >= 16)
    for (int32_t i = 1; i < n; i += 2) data[i] = olmk::sub_wrap(0, data[i]);
  return 0;
}

KCMN_API uint32_t kwmad_dct4_std(int32_t *data, int32_t n, uint32_t *result, float scale) {
  uint32_t v = 0;
  if (olmk::wma::dct4_std(data, n, scale, &v) != KCMN_OK) return static_cast<uint32_t>(KCMN_ERR_ARG);
  if (result) *result = v;
  return v;
}

}  // extern "C"
