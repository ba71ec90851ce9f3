// NEON forms of the AAC kernels (AArch64 only). The FFT pass takes four
// butterflies at a time (those of two groups in the eight-point pass); its
// rounded Q32 products are the rounding narrowing shift of the exact 64-bit
// product. The SBR window's
// saturating doubling products are exactly the doubling high multiply, and
// so are the analysis window's high-word products halved (neither window
// holds -2^31).
#include "aac/decoder/kernels.h"
#include "aac/decoder/rad4_lanes.h"
#include "olmkac/exports/aac.h"

#ifdef OLMK_AAC_NEON
#include <arm_neon.h>

#include <cstring>
#include <initializer_list>

#include "aac/sbr/sbr_tables.h"

namespace olmk::aac {

namespace {

// (a * b + 2^31) >> 32 per lane.
inline int32x4_t mulhi_r(int32x4_t a, int32x4_t b) {
  return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 32),
                      vrshrn_n_s64(vmull_high_s32(a, b), 32));
}

// (x + jy)(c - js), doubled.
inline void twiddle(int32x4_t &x, int32x4_t &y, int32x4_t c, int32x4_t s) {
  const int32x4_t re = vaddq_s32(mulhi_r(y, s), mulhi_r(x, c));
  const int32x4_t im = vsubq_s32(mulhi_r(y, c), mulhi_r(x, s));
  x = vshlq_n_s32(re, 1);
  y = vshlq_n_s32(im, 1);
}

}  // namespace

namespace {

// Four radix-4 butterflies on the points a, b, c, d (re, im) with their
// twiddles t (sin and cos of each of the three turned outputs).
inline void butterflies(int32x4x2_t &a, int32x4x2_t &b, int32x4x2_t &c, int32x4x2_t &d, const int32x4_t *t) {
  const int32x4_t acr = vsubq_s32(a.val[0], c.val[0]), aci = vsubq_s32(a.val[1], c.val[1]);
  const int32x4_t apcr = vaddq_s32(a.val[0], c.val[0]), apci = vaddq_s32(a.val[1], c.val[1]);
  const int32x4_t bdr = vsubq_s32(b.val[0], d.val[0]), bdi = vsubq_s32(b.val[1], d.val[1]);
  const int32x4_t bpdr = vaddq_s32(b.val[0], d.val[0]), bpdi = vaddq_s32(b.val[1], d.val[1]);
  a.val[0] = vaddq_s32(apcr, bpdr);
  a.val[1] = vaddq_s32(apci, bpdi);
  b.val[0] = vaddq_s32(acr, bdi);
  b.val[1] = vsubq_s32(aci, bdr);
  c.val[0] = vsubq_s32(apcr, bpdr);
  c.val[1] = vsubq_s32(apci, bpdi);
  d.val[0] = vsubq_s32(acr, bdi);
  d.val[1] = vaddq_s32(aci, bdr);
  twiddle(b.val[0], b.val[1], t[1], t[0]);
  twiddle(c.val[0], c.val[1], t[3], t[2]);
  twiddle(d.val[0], d.val[1], t[5], t[4]);
}

// The FFT pass's lanes: re and im of four points.
struct Rad4Lanes {
  using Point = int32x4x2_t;
  using Vec = int32x4_t;
  static Vec load_run(const int32_t *t) { return vld1q_s32(t); }
  static Vec load_pair_run(const int32_t *t) { return vcombine_s32(vld1_s32(t), vld1_s32(t)); }
  static Point load_points(const int32_t *p) { return vld2q_s32(p); }
  static void store_points(int32_t *p, const Point &v) { vst2q_s32(p, v); }
  // Two points at p and two at p + 2 g.
  static Point load_pairs(const int32_t *p, int g) { return vuzpq_s32(vld1q_s32(p), vld1q_s32(p + 2 * g)); }
  static void store_pairs(int32_t *p, int g, const Point &v) {
    const int32x4x2_t z = vzipq_s32(v.val[0], v.val[1]);
    vst1q_s32(p, z.val[0]);
    vst1q_s32(p + 2 * g, z.val[1]);
  }
  static void butterflies(Point &a, Point &b, Point &c, Point &d, const Vec *t) {
    olmk::aac::butterflies(a, b, c, d, t);
  }
};

}  // namespace

void rad4_pass_neon(int32_t *x, int m, int len, const int32_t *tw) { rad4_pass_lanes<Rad4Lanes>(x, m, len, tw); }

void sbr_syn_sums_neon(const int32_t *win, const int32_t *g, int32_t *sums) {
  for (int a = 0; a < 4; ++a) {
    const int32_t *wa = win + 160 * a;
    for (int r = 0; r < 16; r += 4) {
      const int n = 16 * a + r;
      int32x4_t acc = vdupq_n_s32(0);
      for (int j = 0; j < 5; ++j) {
        acc = vaddq_s32(acc, vshrq_n_s32(vqdmulhq_s32(vld1q_s32(wa + 32 * j + r), vld1q_s32(g + 256 * j + n)), 1));
        acc = vaddq_s32(acc,
                        vshrq_n_s32(vqdmulhq_s32(vld1q_s32(wa + 32 * j + 16 + r), vld1q_s32(g + 256 * j + 192 + n)), 1));
      }
      vst1q_s32(sums + n, acc);
    }
  }
}

// Outputs 8a .. 8a + 7 take the even taps of 16 side-by-side window words.
void sbr_ana_sums_neon(const int32_t *win, const int32_t *x, int32_t *u) {
  for (int a = 0; a < 8; ++a) {
    int32x4_t acc0 = vdupq_n_s32(0), acc1 = vdupq_n_s32(0);
    for (int j = 0; j < 5; ++j) {
      const int32_t *w = win + 160 * (a & 3) + 16 * ((a >> 2) + 2 * j);
      const int32x4_t w0 = vld2q_s32(w).val[0], w1 = vld2q_s32(w + 8).val[0];
      const int32_t *xj = x + 8 * a + 64 * j;
      acc0 = vaddq_s32(acc0, vshrq_n_s32(vqdmulhq_s32(w0, vld1q_s32(xj)), 1));
      acc1 = vaddq_s32(acc1, vshrq_n_s32(vqdmulhq_s32(w1, vld1q_s32(xj + 4)), 1));
    }
    vst1q_s32(u + 8 * a, acc0);
    vst1q_s32(u + 8 * a + 4, acc1);
  }
}

namespace {

// a +- (p >> 31) per lane (p the exact 64-bit products of lanes 0-1 and
// 2-3), halved when Sh: floor((a + (p >> 31)) / 2) is (a >> 1) + (p >> 32)
// plus the carry of the two low bits, as the portable form takes it.
template <int Sh>
inline void fft_out(int32x4_t a, int64x2_t p0, int64x2_t p1, int32x4_t &sum, int32x4_t &diff) {
  const int32x4_t lo = vcombine_s32(vshrn_n_s64(p0, 31), vshrn_n_s64(p1, 31));
  if (Sh == 0) {
    sum = vaddq_s32(a, lo);
    diff = vsubq_s32(a, lo);
  } else {
    const int32x4_t hi = vcombine_s32(vshrn_n_s64(p0, 32), vshrn_n_s64(p1, 32)), h = vshrq_n_s32(a, 1);
    const int32x4_t one = vdupq_n_s32(1);
    sum = vaddq_s32(vaddq_s32(h, hi), vandq_s32(vandq_s32(a, lo), one));
    diff = vsubq_s32(vsubq_s32(h, hi), vandq_s32(vbicq_s32(lo, a), one));
  }
}

// One radix-2 stage of groups of len points over the four lanes; the
// table's twiddles are exact at the angles the portable form folds.
template <int Sh>
void fft_stage(int32_t *t, int len) {
  const int half = len / 2, step = 32 / len;
  for (int g = 0; g < 32; g += len) {
    for (int k = 0; k < half; ++k) {
      int32_t *pa = t + 8 * (g + k), *pb = pa + 8 * half;
      const int32_t c = kaacd_tbl_sbr_fft32_w[2 * k * step], sn = kaacd_tbl_sbr_fft32_w[2 * k * step + 1];
      const int32x4_t ar = vld1q_s32(pa), ai = vld1q_s32(pa + 4), b0 = vld1q_s32(pb), b1 = vld1q_s32(pb + 4);
      const int64x2_t p0 = vmlal_n_s32(vmull_n_s32(vget_low_s32(b0), c), vget_low_s32(b1), sn);
      const int64x2_t p1 = vmlal_high_n_s32(vmull_high_n_s32(b0, c), b1, sn);
      const int64x2_t q0 = vmlsl_n_s32(vmull_n_s32(vget_low_s32(b1), c), vget_low_s32(b0), sn);
      const int64x2_t q1 = vmlsl_high_n_s32(vmull_high_n_s32(b1, c), b0, sn);
      int32x4_t sr, dr, si, di;
      fft_out<Sh>(ar, p0, p1, sr, dr);
      fft_out<Sh>(ai, q0, q1, si, di);
      vst1q_s32(pa, sr);
      vst1q_s32(pa + 4, si);
      vst1q_s32(pb, dr);
      vst1q_s32(pb + 4, di);
    }
  }
}

constexpr uint8_t kRev32[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

}  // namespace

// The four transforms one per lane.
void sbr_fft32_x4_neon(int32_t *z) {
  int32_t t[256];
  for (int i = 0; i < 32; ++i) std::memcpy(t + 8 * i, z + 8 * kRev32[i], 8 * sizeof(int32_t));
  fft_stage<0>(t, 2);
  fft_stage<0>(t, 4);
  fft_stage<1>(t, 8);
  fft_stage<1>(t, 16);
  fft_stage<1>(t, 32);
  for (int l = 0; l < 4; ++l) {
    for (int i = 0; i < 32; ++i) {
      z[64 * l + 2 * i] = t[8 * i + l];
      z[64 * l + 2 * i + 1] = t[8 * i + 4 + l];
    }
  }
}

namespace {

// (a * b) >> 33 per lane, exact: the high word of the product halved.
inline int32x4_t mul_shift33(int32x4_t a, int32x4_t b) {
  return vshrq_n_s32(vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 32),
                                  vshrn_n_s64(vmull_high_s32(a, b), 32)),
                     1);
}

inline int32x4_t reverse4(int32x4_t v) {
  const int32x4_t r = vrev64q_s32(v);
  return vextq_s32(r, r, 2);
}

// Lane by lane stores of four points, stride 8 (the FFT kernel's lanes).
inline void store_lanes(int32_t *p, int32x4_t v) {
  vst1q_lane_s32(p, v, 0);
  vst1q_lane_s32(p + 8, v, 1);
  vst1q_lane_s32(p + 16, v, 2);
  vst1q_lane_s32(p + 24, v, 3);
}

}  // namespace

// Four k at a time: row's words 4k .. 4k + 3 de-interleaved by four, and
// the mirrored words 126 - 4k, 127 - 4k as the reversed upper pair of the
// block that ends at them; bands past nb masked to zero.
void sbr_syn_pre_tw_neon(const int32_t *row, int32_t nb, int32_t *a, int32_t *b) {
  const int32x4_t nbv = vdupq_n_s32(nb), step = {0, 2, 4, 6};
  for (int k = 0; k < 32; k += 4) {
    const int32x4x2_t cs = vld2q_s32(kaacd_tbl_sbr_pre_tw + 2 * k);
    const int32x4x4_t lo4 = vld4q_s32(row + 4 * k), hi4 = vld4q_s32(row + 112 - 4 * k);
    const int32x4_t even = vaddq_s32(vdupq_n_s32(2 * k), step);
    const int32x4_t lo = vreinterpretq_s32_u32(vcltq_s32(even, nbv));
    const int32x4_t hi = vreinterpretq_s32_u32(vcltq_s32(vsubq_s32(vdupq_n_s32(63), even), nbv));
    const int32x4_t ar = vandq_s32(lo4.val[0], lo), bi = vandq_s32(lo4.val[1], lo);
    const int32x4_t ai = vandq_s32(reverse4(hi4.val[2]), hi), br = vandq_s32(reverse4(hi4.val[3]), hi);
    const int32x4_t c = cs.val[0], sn = cs.val[1];
    store_lanes(a + 8 * k, vaddq_s32(mul_shift33(ar, c), mul_shift33(ai, sn)));
    store_lanes(a + 8 * k + 4, vsubq_s32(mul_shift33(ai, c), mul_shift33(ar, sn)));
    store_lanes(b + 8 * k, vaddq_s32(mul_shift33(br, c), mul_shift33(bi, sn)));
    store_lanes(b + 8 * k + 4, vsubq_s32(mul_shift33(bi, c), mul_shift33(br, sn)));
  }
}

// The four outputs of every m first, then interleaved: v(2m) with
// v(63 - 2m') and v(64 + 2m) with v(127 - 2m'), m' = 31 - m mirrored.
void sbr_syn_post_tw_neon(const int32_t *a, const int32_t *b, int32_t *v) {
  int32_t X[32], Y[32], Z[32], W[32];
  for (int m = 0; m < 32; m += 4) {
    const int32x4x2_t cs = vld2q_s32(kaacd_tbl_sbr_post_tw + 2 * m), A = vld2q_s32(a + 2 * m), B = vld2q_s32(b + 2 * m);
    const int32x4_t c = cs.val[0], s = cs.val[1];
    const int32x4_t arc = mul_shift33(A.val[0], c), aic = mul_shift33(A.val[1], c);
    const int32x4_t brc = mul_shift33(B.val[0], c), bic = mul_shift33(B.val[1], c);
    const int32x4_t ars = mul_shift33(A.val[0], s), ais = mul_shift33(A.val[1], s);
    const int32x4_t brs = mul_shift33(B.val[0], s), bis = mul_shift33(B.val[1], s);
    vst1q_s32(X + m, vaddq_s32(vsubq_s32(brc, arc), vsubq_s32(bis, ais)));
    vst1q_s32(Y + m, vsubq_s32(vsubq_s32(bic, aic), vsubq_s32(brs, ars)));
    vst1q_s32(Z + m, vaddq_s32(vaddq_s32(brc, arc), vaddq_s32(bis, ais)));
    vst1q_s32(W + m, vsubq_s32(vaddq_s32(bic, aic), vaddq_s32(brs, ars)));
  }
  for (int m = 0; m < 32; m += 4) {
    int32x4x2_t lo, hi;
    lo.val[0] = vld1q_s32(X + m);
    lo.val[1] = reverse4(vld1q_s32(W + 28 - m));
    hi.val[0] = vld1q_s32(Y + m);
    hi.val[1] = reverse4(vld1q_s32(Z + 28 - m));
    for (int32_t *at : {v, v + kSbrSynDelayCopy}) {
      vst2q_s32(at + 2 * m, lo);
      vst2q_s32(at + 64 + 2 * m, hi);
    }
  }
}

// Four h at a time: the even bands 2h from F(h) de-interleaved, the odd
// bands 2h + 1 from the mirrored block reversed and conjugated, each with
// its twiddle pairs (h for 2h, h + 1 for 2h + 1), and the four words of
// each h interleaved by four into the row.
void sbr_ana_post_tw_neon(const int32_t *t, int32_t nb, int32_t *row) {
  const int32x4_t nbv = vdupq_n_s32(nb), step = {0, 2, 4, 6};
  for (int q = 0; q < 4; ++q) {
    const int32x4x2_t e = vld2q_s32(t + 8 * q), o = vld2q_s32(t + 56 - 8 * q);
    const int32x4x2_t tw_e = vld2q_s32(kaacd_tbl_sbr_post_tw + 8 * q), tw_o = vld2q_s32(kaacd_tbl_sbr_post_tw + 8 * q + 2);
    const int32x4_t er = e.val[0], ei = e.val[1];
    const int32x4_t orr = reverse4(o.val[0]), oi = vnegq_s32(reverse4(o.val[1]));
    const int32x4_t even = vaddq_s32(vdupq_n_s32(8 * q), step);
    const int32x4_t live_e = vreinterpretq_s32_u32(vcltq_s32(even, nbv));
    const int32x4_t live_o = vreinterpretq_s32_u32(vcltq_s32(vaddq_s32(even, vdupq_n_s32(1)), nbv));
    int32x4x4_t out;
    out.val[0] = vandq_s32(vaddq_s32(mul_shift33(er, tw_e.val[0]), mul_shift33(ei, tw_e.val[1])), live_e);
    out.val[1] = vandq_s32(vsubq_s32(mul_shift33(ei, tw_e.val[0]), mul_shift33(er, tw_e.val[1])), live_e);
    out.val[2] = vandq_s32(vaddq_s32(mul_shift33(orr, tw_o.val[0]), mul_shift33(oi, tw_o.val[1])), live_o);
    out.val[3] = vandq_s32(vsubq_s32(mul_shift33(oi, tw_o.val[0]), mul_shift33(orr, tw_o.val[1])), live_o);
    vst4q_s32(row + 16 * q, out);
  }
  for (int i = 64; i < 128; i += 4) vst1q_s32(row + i, vdupq_n_s32(0));
}

namespace {

// The 4 x 4 words of a, b, c, d transposed (a takes the first words).
inline void transpose4(int32x4_t &a, int32x4_t &b, int32x4_t &c, int32x4_t &d) {
  const int32x4x2_t ab = vtrnq_s32(a, b), cd = vtrnq_s32(c, d);
  a = vcombine_s32(vget_low_s32(ab.val[0]), vget_low_s32(cd.val[0]));
  b = vcombine_s32(vget_low_s32(ab.val[1]), vget_low_s32(cd.val[1]));
  c = vcombine_s32(vget_high_s32(ab.val[0]), vget_high_s32(cd.val[0]));
  d = vcombine_s32(vget_high_s32(ab.val[1]), vget_high_s32(cd.val[1]));
}

}  // namespace

// Four k of each slot a step, the folded values read backwards (for k = 0,
// lane 0 takes v(0) in place of v(64)), then the four slots' vectors
// transposed so that each k's real and imaginary words go out in a store
// each.
void sbr_ana_pre_tw_neon(const int32_t *u, int32_t *t) {
  for (int m = 0; m < 8; ++m) {
    const int32x4x2_t cs = vld2q_s32(kaacd_tbl_sbr_pre_tw + 8 * m);
    int32x4_t re_out[4], im_out[4];
    for (int l = 0; l < 4; ++l) {
      const int32_t *v = u + 64 * l;
      int32x4_t re;
      if (m == 0) {
        const int32x4_t r = reverse4(vld1q_s32(v + 60));
        re = vsetq_lane_s32(v[0] >> 1, vnegq_s32(vshrq_n_s32(vextq_s32(r, r, 3), 1)), 0);
      } else {
        re = vnegq_s32(vshrq_n_s32(reverse4(vld1q_s32(v + 61 - 4 * m)), 1));
      }
      const int32x4_t im = vshrq_n_s32(reverse4(vld1q_s32(v + 29 - 4 * m)), 1);
      re_out[l] = vaddq_s32(mul_shift33(re, cs.val[0]), mul_shift33(im, cs.val[1]));
      im_out[l] = vsubq_s32(mul_shift33(im, cs.val[0]), mul_shift33(re, cs.val[1]));
    }
    transpose4(re_out[0], re_out[1], re_out[2], re_out[3]);
    transpose4(im_out[0], im_out[1], im_out[2], im_out[3]);
    for (int i = 0; i < 4; ++i) {
      vst1q_s32(t + 8 * (4 * m + i), re_out[i]);
      vst1q_s32(t + 8 * (4 * m + i) + 4, im_out[i]);
    }
  }
}

namespace {

// (a * b) >> 32 per lane, exact: the high words of the 64-bit products.
inline int32x4_t mulhi(int32x4_t a, int32x4_t b) {
  return vuzp2q_s32(vreinterpretq_s32_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b))),
                    vreinterpretq_s32_s64(vmull_high_s32(a, b)));
}

// The same for a window tap in [0, 2^31): the doubling high multiply cannot
// saturate then, and halving it floors exactly as the product's high word.
inline int32x4_t mul_tap(int32x4_t w, int32x4_t y) { return vshrq_n_s32(vqdmulhq_s32(w, y), 1); }

// A block shift as a lane shift count: the shift instructions take counts
// from their low byte, and every count of 32 and more in either direction
// gives what 64 gives.
inline int32x4_t shift_count(int32_t s) { return vdupq_n_s32(s < -64 ? -64 : (s > 64 ? 64 : s)); }

}  // namespace

// Four values a step; the mirrored spectrum values are the odd words of the
// block that ends at them, reversed. The rounding lane shift is the
// wrapping left shift for counts >= 0 and the rounded right shift, taken
// without overflow, below.
void imdct_pre_tw_neon(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                       const int32_t *sin_t) {
  const int32x4_t sh = shift_count(shift);
  for (int32_t p = 0; p < n / 4; p += 4) {
    const int32x4_t a = vld2q_s32(spectrum + 2 * p).val[0];
    const int32x4_t b = reverse4(vld2q_s32(spectrum + n / 2 - 8 - 2 * p).val[1]);
    const int32x4_t c = vld1q_s32(cos_t + p), s = vld1q_s32(sin_t + p);
    int32x4x2_t o;
    o.val[0] = vrshlq_s32(vnegq_s32(vaddq_s32(mulhi_r(a, c), mulhi_r(b, s))), sh);
    o.val[1] = vrshlq_s32(vsubq_s32(mulhi_r(a, s), mulhi_r(b, c)), sh);
    vst2q_s32(out + 2 * p, o);
  }
}

// Four j a step: the rotations of points n/8 + j on and of the four below
// n/8 - j (reversed), stored as pairs into the four quarters of out, the
// descending quarters reversed. The plain lane shift right by shift is
// arithmetic (sign-filling from 32 on) and wraps leftwards.
void imdct_post_tw_neon(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                        const int32_t *sin_t) {
  const int32x4_t sh = shift_count(-shift);
  const int32_t n8 = n / 8;
  auto rotate = [&](int32_t q, int32x4_t &re, int32x4_t &im) {
    const int32x4x2_t v = vld2q_s32(in + 2 * q);
    const int32x4_t c = vld1q_s32(cos_t + q), s = vld1q_s32(sin_t + q);
    re = vshlq_s32(vaddq_s32(mulhi(v.val[0], c), mulhi(v.val[1], s)), sh);
    im = vshlq_s32(vsubq_s32(mulhi(v.val[0], s), mulhi(v.val[1], c)), sh);
  };
  for (int32_t j = 0; j < n8; j += 4) {
    int32x4_t ra, ia, rb, ib;
    rotate(n8 + j, ra, ia);
    rotate(n8 - 4 - j, rb, ib);
    rb = reverse4(rb);
    ib = reverse4(ib);
    int32x4x2_t o;
    o.val[0] = vnegq_s32(ra);
    o.val[1] = vnegq_s32(ib);
    vst2q_s32(out + 2 * j, o);
    o.val[0] = reverse4(ib);
    o.val[1] = reverse4(ra);
    vst2q_s32(out + n / 2 - 8 - 2 * j, o);
    o.val[0] = ia;
    o.val[1] = rb;
    vst2q_s32(out + n / 2 + 2 * j, o);
    o.val[0] = reverse4(rb);
    o.val[1] = reverse4(ia);
    vst2q_s32(out + n - 8 - 2 * j, o);
  }
}

void win_ola_rise_neon(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; i += 4)
    vst1q_s32(out + i, vaddq_s32(vld1q_s32(ovl + i), mul_tap(vld1q_s32(w + i), vld1q_s32(y + i))));
}

void win_fall_neon(int32_t n, const int32_t *w, const int32_t *y, int32_t *out) {
  for (int32_t i = 0; i < n; i += 4) vst1q_s32(out + i, mul_tap(reverse4(vld1q_s32(w + n - 4 - i)), vld1q_s32(y + i)));
}

void win_ola_fall_neon(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; i += 4)
    vst1q_s32(out + i,
              vaddq_s32(vld1q_s32(ovl + i), mul_tap(reverse4(vld1q_s32(w + n - 4 - i)), vld1q_s32(y + i))));
}

// Each complex value a 64-bit half.
void fft_last_long_neon(const int32_t *fft, int32_t *dst) {
  for (int b = 0; b < 64; ++b) {
    const int base = kaacd_tbl_bit_rev_l[b] / 8;
    const int32_t *p = fft + 16 * b;
    for (int d3 = 0; d3 < 4; ++d3) {
      const int32x2_t x0 = vld1_s32(p + 4 * d3), x1 = vld1_s32(p + 4 * d3 + 2);
      int32_t *f0 = dst + 2 * (base + 64 * d3);
      vst1_s32(f0, vadd_s32(x0, x1));
      vst1_s32(f0 + 2 * 256, vsub_s32(x0, x1));
    }
  }
}

// Four samples of each channel a step: the shift (rounded on the magnitude,
// as the portable form does), the saturating narrowing to 16 bits, which
// is sat16, and the interleaving store.
void pcm16_pair_neon(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out) {
  const int32x4_t down = vdupq_n_s32(-s);
  const uint32x4_t half = vdupq_n_u32(uint32_t{1} << (s - 1));
  auto shift = [&](int32x4_t x) {
    if (!round) return vshlq_s32(x, down);
    const uint32x4_t sign = vreinterpretq_u32_s32(vshrq_n_s32(x, 31));
    const uint32x4_t mag = vsubq_u32(veorq_u32(vreinterpretq_u32_s32(x), sign), sign);
    const uint32x4_t v = vshlq_u32(vaddq_u32(mag, half), down);
    return vreinterpretq_s32_u32(vsubq_u32(veorq_u32(v, sign), sign));
  };
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    int16x4x2_t v;
    v.val[0] = vqmovn_s32(shift(vld1q_s32(l + i)));
    v.val[1] = vqmovn_s32(shift(vld1q_s32(r + i)));
    int16_t pcm[8];
    vst2_s16(pcm, v);
    std::memcpy(out + 4 * static_cast<size_t>(i), pcm, sizeof pcm);
  }
  if (i < n) pcm16_pair_portable(l + i, r + i, n - i, s, round, out + 4 * static_cast<size_t>(i));
}

}  // namespace olmk::aac

#endif
