// NEON forms of the parametric-stereo kernels (AArch64 only): four bands
// or slots at a time, each product the high word of the exact 64-bit
// product, as the portable forms take it.
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_NEON
#include <arm_neon.h>

#include <cstring>

#include "aac/sbr/ps.h"
#include "common/neon_lanes.h"

namespace olmk::aac {

namespace {

// (a * k) >> 32 per lane, exact.
inline int32x4_t mulhi_n(int32x4_t a, int32_t k) {
  return vcombine_s32(vshrn_n_s64(vmull_n_s32(vget_low_s32(a), k), 32), vshrn_n_s64(vmull_high_n_s32(a, k), 32));
}

}  // namespace

namespace {

// (a * b) >> 32 per lane, exact.
inline int32x4_t mulhi(int32x4_t a, int32x4_t b) { return neon::product_bits<32>(a, b); }

// One all-pass link on four bands: decay cg, phase (qr, qi), delayed value
// at w (updated), (rr, ri) in and out.
inline void link_step(int32x4_t cg, int32x4_t qr, int32x4_t qi, int32_t *w, int32x4_t &rr, int32x4_t &ri) {
  const int32x4x2_t W = vld2q_s32(w);
  const int32x4_t yr = vsubq_s32(vshlq_n_s32(vaddq_s32(mulhi(W.val[1], qi), mulhi(W.val[0], qr)), 2),
                                 vshlq_n_s32(mulhi(cg, rr), 1));
  const int32x4_t yi = vsubq_s32(vshlq_n_s32(vsubq_s32(mulhi(W.val[1], qr), mulhi(W.val[0], qi)), 2),
                                 vshlq_n_s32(mulhi(cg, ri), 1));
  int32x4x2_t n;
  n.val[0] = vaddq_s32(rr, vshlq_n_s32(mulhi(cg, yr), 1));
  n.val[1] = vaddq_s32(ri, vshlq_n_s32(mulhi(cg, yi), 1));
  vst2q_s32(w, n);
  rr = yr;
  ri = yi;
}

// Bands b .. b + 3 of the slot.
inline void allpass4(const PsAllpassBands &k, int b, const int32_t *s, int32_t *o, int32_t *d, int32_t *w2,
                     int32_t *w1, int32_t *w0, const int32_t *g) {
  const int32x4x2_t D = vld2q_s32(d), S = vld2q_s32(s);
  int32x4x2_t nd;
  nd.val[0] = vshlq_n_s32(S.val[0], 4);
  nd.val[1] = vshlq_n_s32(S.val[1], 4);
  vst2q_s32(d, nd);
  const int32x4_t pr = vld1q_s32(k.phase_re + b), pi = vld1q_s32(k.phase_im + b);
  int32x4_t rr = vshlq_n_s32(vaddq_s32(mulhi(D.val[1], pi), mulhi(D.val[0], pr)), 2);
  int32x4_t ri = vshlq_n_s32(vsubq_s32(mulhi(D.val[1], pr), mulhi(D.val[0], pi)), 2);
  int32_t *w[3] = {w0, w1, w2};
  for (int m = 2; m >= 0; --m)
    link_step(vld1q_s32(k.decay[m] + b), vld1q_s32(k.link_re[m] + b), vld1q_s32(k.link_im[m] + b), w[m], rr, ri);
  const int32x4_t G = vld1q_s32(g);
  int32x4x2_t out;
  out.val[0] = mulhi(rr, G);
  out.val[1] = mulhi(ri, G);
  vst2q_s32(o, out);
}

}  // namespace

// Four bands at a time; the last one to three through the same steps on
// copies padded to four.
void ps_allpass_slot_neon(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                          int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4)
    allpass4(*k, b, s + 2 * b, o + 2 * b, d + 2 * b, w2 + 2 * b, w1 + 2 * b, w0 + 2 * b, g + b);
  const int32_t n = bands - b;
  if (n <= 0) return;
  PsAllpassBands kt;
  int32_t ts[8] = {}, to[8], td[8] = {}, tw2[8] = {}, tw1[8] = {}, tw0[8] = {}, tg[4] = {};
  for (int i = 0; i < 4; ++i) {
    const bool in = i < n;
    kt.phase_re[i] = in ? k->phase_re[b + i] : 0;
    kt.phase_im[i] = in ? k->phase_im[b + i] : 0;
    for (int m = 0; m < 3; ++m) {
      kt.link_re[m][i] = in ? k->link_re[m][b + i] : 0;
      kt.link_im[m][i] = in ? k->link_im[m][b + i] : 0;
      kt.decay[m][i] = in ? k->decay[m][b + i] : 0;
    }
  }
  std::memcpy(ts, s + 2 * b, 2 * n * sizeof(int32_t));
  std::memcpy(td, d + 2 * b, 2 * n * sizeof(int32_t));
  std::memcpy(tw2, w2 + 2 * b, 2 * n * sizeof(int32_t));
  std::memcpy(tw1, w1 + 2 * b, 2 * n * sizeof(int32_t));
  std::memcpy(tw0, w0 + 2 * b, 2 * n * sizeof(int32_t));
  std::memcpy(tg, g + b, n * sizeof(int32_t));
  allpass4(kt, 0, ts, to, td, tw2, tw1, tw0, tg);
  std::memcpy(o + 2 * b, to, 2 * n * sizeof(int32_t));
  std::memcpy(d + 2 * b, td, 2 * n * sizeof(int32_t));
  std::memcpy(w2 + 2 * b, tw2, 2 * n * sizeof(int32_t));
  std::memcpy(w1 + 2 * b, tw1, 2 * n * sizeof(int32_t));
  std::memcpy(w0 + 2 * b, tw0, 2 * n * sizeof(int32_t));
}

// Four slots at a time, tap by tap, the products exact high words.
void ps_hybrid_band_neon(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x, int32_t *out) {
  for (int n = 0; n < 32; n += 4) {
    int32x4_t sr = vdupq_n_s32(0), si = vdupq_n_s32(0);
    for (int k = 0; k < 13; ++k) {
      const int32_t C = c[k], S = s[k], gg = g[k < 12 - k ? k : 12 - k];
      const int32x4x2_t X = vld2q_s32(x + 2 * (n + k));
      const int32x4_t tr = vshlq_n_s32(vsubq_s32(mulhi_n(X.val[0], C), mulhi_n(X.val[1], S)), 1);
      const int32x4_t ti = vshlq_n_s32(vaddq_s32(mulhi_n(X.val[1], C), mulhi_n(X.val[0], S)), 1);
      sr = vaddq_s32(sr, vshlq_n_s32(mulhi_n(tr, gg), 1));
      si = vaddq_s32(si, vshlq_n_s32(mulhi_n(ti, gg), 1));
    }
    int32x4x2_t o;
    o.val[0] = vshlq_n_s32(sr, 1);
    o.val[1] = vshlq_n_s32(si, 1);
    vst2q_s32(out + 2 * n, o);
  }
}

// Four bands at a time, the parts split as they load.
void ps_delay_slot_neon(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const int32x4x2_t D = vld2q_s32(d + 2 * b);
    vst1q_s32(d + 2 * b, vshlq_n_s32(vld1q_s32(s + 2 * b), 4));
    vst1q_s32(d + 2 * b + 4, vshlq_n_s32(vld1q_s32(s + 2 * b + 4), 4));
    const int32x4_t G = vld1q_s32(g + b);
    int32x4x2_t out;
    out.val[0] = mulhi(D.val[0], G);
    out.val[1] = mulhi(D.val[1], G);
    vst2q_s32(o + 2 * b, out);
  }
  if (b < bands) ps_delay_slot_portable(bands - b, s + 2 * b, o + 2 * b, d + 2 * b, g + b);
}

// Four bands a step: both parts' terms summed in pairs, then the running
// sum in two shifted additions and the carry from the steps before; the
// rest one band at a time.
void ps_power_prefix_neon(const int32_t *row, int32_t bands, uint32_t *prefix) {
  const uint32x4_t zero = vdupq_n_u32(0);
  auto terms = [](const int32_t *p) {
    const uint32x4_t s = vshrq_n_u32(vaddq_u32(vreinterpretq_u32_s32(vabsq_s32(vld1q_s32(p))), vdupq_n_u32(512)), 10);
    return vmulq_u32(s, s);
  };
  uint32x4_t carry = zero;
  prefix[0] = 0;
  int32_t j = 0;
  for (; j + 4 <= bands; j += 4) {
    uint32x4_t x = vpaddq_u32(terms(row + 2 * j), terms(row + 2 * j + 4));
    x = vaddq_u32(x, vextq_u32(zero, x, 3));
    x = vaddq_u32(x, vextq_u32(zero, x, 2));
    x = vaddq_u32(x, carry);
    vst1q_u32(prefix + 1 + j, x);
    carry = vdupq_laneq_u32(x, 3);
  }
  uint32_t sum = prefix[j];
  for (; j < bands; ++j) {
    sum += ps_power_term(row[2 * j]) + ps_power_term(row[2 * j + 1]);
    prefix[j + 1] = sum;
  }
}

// One band a step: with the matrix in the orders h0 h2 h1 h3 and h4 h6 h5
// h7 and the values in lr rr lr rr and li ri li ri, the products that make
// each output lie side by side; pair sums give lr' rr' li' ri', all
// wrapping as the portable sums do.
void ps_mix_narrow_neon(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                        int32_t *r) {
  int32x4_t ha = {h[0], h[2], h[1], h[3]}, hb = {h[4], h[6], h[5], h[7]};
  const int32x4_t sa = {inc[0], inc[2], inc[1], inc[3]}, sb = {inc[4], inc[6], inc[5], inc[7]};
  for (int32_t t = 0; t < slots; ++t) {
    ha = vaddq_s32(ha, sa);
    hb = vaddq_s32(hb, sb);
    for (int32_t b = 0; b < bands; ++b) {
      int32_t *lp = l + t * stride + 2 * b, *rp = r + t * stride + 2 * b;
      const int32x2_t lv = vld1_s32(lp), rv = vld1_s32(rp);
      const int32x2_t re = vzip1_s32(lv, rv), im = vzip2_s32(lv, rv);
      const int32x4_t x = vcombine_s32(re, re), y = vcombine_s32(im, im);
      const int32x4_t d = vsubq_s32(mulhi(x, ha), mulhi(y, hb)), e = vaddq_s32(mulhi(y, ha), mulhi(x, hb));
      const int32x4_t sums = vshlq_n_s32(vpaddq_s32(d, e), 4);  // lr' rr' li' ri'
      vst1_s32(lp, vget_low_s32(vuzp1q_s32(sums, sums)));
      vst1_s32(rp, vget_low_s32(vuzp2q_s32(sums, sums)));
    }
  }
  const int32_t out[8] = {vgetq_lane_s32(ha, 0), vgetq_lane_s32(ha, 2), vgetq_lane_s32(ha, 1), vgetq_lane_s32(ha, 3),
                          vgetq_lane_s32(hb, 0), vgetq_lane_s32(hb, 2), vgetq_lane_s32(hb, 1), vgetq_lane_s32(hb, 3)};
  for (int i = 0; i < 8; ++i) h[i] = out[i];
}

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

// Each product is one widening multiply already: sub-band by sub-band.
void ps_hybrid_bands_neon(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                          int32_t *out) {
  ps_hybrid_bands_each(ps_hybrid_band_neon, bands, c, s, g, x, out);
}

// Both parts of each band alike: two bands a step with the factors by
// lane, then a band left over with l and r side by side (lanes lr li rr ri
// against h0 h0 h3 h3 and, swapped, h2 h2 h1 h1).
void ps_mix_real_neon(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                      int32_t *r) {
  int32x4_t a = {h[0], h[0], h[3], h[3]}, b = {h[2], h[2], h[1], h[1]};
  const int32x4_t da = {inc[0], inc[0], inc[3], inc[3]}, db = {inc[2], inc[2], inc[1], inc[1]};
  const int32_t words = 2 * bands;
  for (int32_t t = 0; t < slots; ++t) {
    a = vaddq_s32(a, da);
    b = vaddq_s32(b, db);
    int32_t *lt = l + t * stride, *rt = r + t * stride;
    const int32_t h0 = vgetq_lane_s32(a, 0), h3 = vgetq_lane_s32(a, 3);
    const int32_t h2 = vgetq_lane_s32(b, 0), h1 = vgetq_lane_s32(b, 3);
    int32_t i = 0;
    for (; i + 4 <= words; i += 4) {
      const int32x4_t x = vld1q_s32(lt + i), y = vld1q_s32(rt + i);
      vst1q_s32(lt + i, vshlq_n_s32(vaddq_s32(mulhi_n(x, h0), mulhi_n(y, h2)), 4));
      vst1q_s32(rt + i, vshlq_n_s32(vaddq_s32(mulhi_n(x, h1), mulhi_n(y, h3)), 4));
    }
    if (i < words) {
      const int32x4_t v = vcombine_s32(vld1_s32(lt + i), vld1_s32(rt + i));
      const int32x4_t out = vshlq_n_s32(vaddq_s32(mulhi(v, a), mulhi(vextq_s32(v, v, 2), b)), 4);
      vst1_s32(lt + i, vget_low_s32(out));
      vst1_s32(rt + i, vget_high_s32(out));
    }
  }
  h[0] = vgetq_lane_s32(a, 0);
  h[3] = vgetq_lane_s32(a, 3);
  h[2] = vgetq_lane_s32(b, 0);
  h[1] = vgetq_lane_s32(b, 3);
}

}  // namespace olmk::aac

#endif
