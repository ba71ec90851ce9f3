// 128-bit forms of the parametric-stereo all-pass decorrelator, mixing and
// hybrid filter for every x86-64 processor: four bands or slots a step, the
// products built as common/sse2_lanes.h describes, so that every output
// word is the portable form's.
#include "aac/sbr/ps.h"
#include "common/sse2_lanes.h"

#ifdef OLMK_AAC_SSE2

namespace olmk::aac {

namespace {

using namespace olmk::sse2;

inline __m128i shl(__m128i v, int s) { return _mm_slli_epi32(v, s); }

// One all-pass link on four bands: decay cg, phase (qr, qi), delayed values
// at w (re/im interleaved, updated), (rr, ri) in and out.
inline void link_step_x4(__m128i cg, __m128i qr, __m128i qi, int32_t *w, __m128i &rr, __m128i &ri) {
  const __m128i w_lo = load(w), w_hi = load(w + 4);
  const __m128i wr = real_parts(w_lo, w_hi), wi = imag_parts(w_lo, w_hi);
  const __m128i yr = _mm_sub_epi32(shl(mul_hi32_sum_x4(wi, qi, wr, qr), 2), shl(mul_hi32_x4(cg, rr), 1));
  const __m128i yi = _mm_sub_epi32(shl(mul_hi32_diff_x4(wi, qr, wr, qi), 2), shl(mul_hi32_x4(cg, ri), 1));
  store_complex(w, _mm_add_epi32(rr, shl(mul_hi32_x4(cg, yr), 1)), _mm_add_epi32(ri, shl(mul_hi32_x4(cg, yi), 1)));
  rr = yr;
  ri = yi;
}

// Four gains of one (2^28 in Q28: no transient, most slots), whose product
// high words are the values shifted down by 4, exactly.
inline bool unit_gains(__m128i gain) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(gain, _mm_set1_epi32(1 << 28))) == 0xFFFF;
}

}  // namespace

// Four bands a step, real and imaginary parts in separate registers; the
// last one to three bands through the portable body.
void ps_allpass_slot_sse2(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                          int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const int32_t p = 2 * b;
    const __m128i d_lo = load(d + p), d_hi = load(d + p + 4);
    const __m128i dr = real_parts(d_lo, d_hi), di = imag_parts(d_lo, d_hi);
    store(d + p, shl(load(s + p), 4));
    store(d + p + 4, shl(load(s + p + 4), 4));
    const __m128i pr = load(k->phase_re + b), pi = load(k->phase_im + b);
    __m128i rr = shl(mul_hi32_sum_x4(di, pi, dr, pr), 2);
    __m128i ri = shl(mul_hi32_diff_x4(di, pr, dr, pi), 2);
    link_step_x4(load(k->decay[2] + b), load(k->link_re[2] + b), load(k->link_im[2] + b), w2 + p, rr, ri);
    link_step_x4(load(k->decay[1] + b), load(k->link_re[1] + b), load(k->link_im[1] + b), w1 + p, rr, ri);
    link_step_x4(load(k->decay[0] + b), load(k->link_re[0] + b), load(k->link_im[0] + b), w0 + p, rr, ri);
    const __m128i gain = load(g + b);
    if (unit_gains(gain))
      store_complex(o + p, _mm_srai_epi32(rr, 4), _mm_srai_epi32(ri, 4));
    else
      store_complex(o + p, mul_hi32_x4(rr, gain), mul_hi32_x4(ri, gain));
  }
  if (b < bands) ps_allpass_bands_portable(b, bands, k, s, o, d, w2, w1, w0, g);
}

// Two bands a step, re/im interleaved as they are stored: the even lanes'
// products (real parts) and the odd lanes' (imaginary parts) are summed in
// the two halves of one wide value, whose high words then fall in order.
void ps_mix_slot_sse2(int32_t bands, const int32_t *h, int32_t *l, int32_t *r) {
  Splat hk[8];
  for (int i = 0; i < 8; ++i) hk[i] = splat(h[i]);
  // The swapped values' corrections count negatively in the real lanes.
  const __m128i even_neg = _mm_set_epi32(0, -1, 0, -1);
  // One channel's output from matrix entries a (with a + 2) and c (with c + 2).
  auto out = [&](__m128i x, __m128i y, __m128i xo, __m128i yo, __m128i xs, __m128i ys, int a, int c) {
    const Wide w = {_mm_sub_epi32(_mm_add_epi32(_mm_mul_epu32(x, hk[a].v), _mm_mul_epu32(y, hk[a + 2].v)),
                                  _mm_add_epi32(_mm_mul_epu32(xo, hk[c].v), _mm_mul_epu32(yo, hk[c + 2].v))),
                    _mm_add_epi32(_mm_add_epi32(_mm_mul_epu32(xo, hk[a].v), _mm_mul_epu32(yo, hk[a + 2].v)),
                                  _mm_add_epi32(_mm_mul_epu32(x, hk[c].v), _mm_mul_epu32(y, hk[c + 2].v)))};
    const __m128i direct = _mm_add_epi32(sign_fix(x, hk[a]), sign_fix(y, hk[a + 2]));
    const __m128i swapped = _mm_add_epi32(sign_fix(xs, hk[c]), sign_fix(ys, hk[c + 2]));
    const __m128i signed_swapped = _mm_sub_epi32(_mm_xor_si128(swapped, even_neg), even_neg);
    return shl(_mm_sub_epi32(high_words(w), _mm_add_epi32(direct, signed_swapped)), 4);
  };
  int32_t b = 0;
  for (; b + 2 <= bands; b += 2) {
    const __m128i x = load(l + 2 * b), y = load(r + 2 * b);
    const __m128i xo = _mm_srli_epi64(x, 32), yo = _mm_srli_epi64(y, 32);
    const __m128i xs = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)), ys = _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 0, 1));
    store(l + 2 * b, out(x, y, xo, yo, xs, ys, 0, 4));
    store(r + 2 * b, out(x, y, xo, yo, xs, ys, 1, 5));
  }
  if (b < bands) ps_mix_slot_portable(bands - b, h, l + 2 * b, r + 2 * b);
}

// Four slots a step, tap by tap, from the input's real and imaginary parts
// gathered once.
void ps_hybrid_band_sse2(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x, int32_t *out) {
  constexpr int kTaps = 13, kSlots = 32, kIn = kSlots + kTaps - 1;
  alignas(16) int32_t xr[kIn], xi[kIn];
  for (int n = 0; n < kIn; n += 4) {
    const __m128i lo = load(x + 2 * n), hi = load(x + 2 * n + 4);
    store(xr + n, real_parts(lo, hi));
    store(xi + n, imag_parts(lo, hi));
  }
  Splat ck[kTaps], sk[kTaps], gk[kTaps];
  for (int k = 0; k < kTaps; ++k) {
    ck[k] = splat(c[k]);
    sk[k] = splat(s[k]);
    gk[k] = splat(g[k < kTaps - 1 - k ? k : kTaps - 1 - k]);
  }
  for (int n = 0; n < kSlots; n += 4) {
    __m128i sr = _mm_setzero_si128(), si = sr;
    for (int k = 0; k < kTaps; ++k) {
      const __m128i re = load(xr + n + k), im = load(xi + n + k);
      const __m128i tr = shl(mul_hi32_diff_x4(re, ck[k], im, sk[k]), 1);
      const __m128i ti = shl(mul_hi32_sum_x4(im, ck[k], re, sk[k]), 1);
      sr = _mm_add_epi32(sr, shl(mul_hi32_x4(tr, gk[k]), 1));
      si = _mm_add_epi32(si, shl(mul_hi32_x4(ti, gk[k]), 1));
    }
    store_complex(out + 2 * n, shl(sr, 1), shl(si, 1));
  }
}

namespace {

constexpr int kHybIn = 44;

// The taps' sums of every sub-band from the shared products. Where no gain
// is negative (the decoder's prototypes but one), the gains' half of each
// sign correction is zero.
template <bool kSignedGains>
void hybrid_sums_sse2(int32_t bands, const PsHybridPlan &plan, const int32_t (*re)[kHybIn],
                      const int32_t (*im)[kHybIn], const Splat *gk, int32_t *out) {
  constexpr int kTaps = PsHybridPlan::kTaps, kSlots = 32;
  auto fix = [](__m128i a, const Splat &k) {
    return kSignedGains ? sign_fix(a, k) : _mm_and_si128(_mm_srai_epi32(a, 31), k.v);
  };
  for (int32_t q = 0; q < bands; ++q) {
    const int32_t *xc[kTaps], *yc[kTaps], *xs[kTaps], *ys[kTaps];
    for (int k = 0; k < kTaps; ++k) {
      const int ic = plan.c_index[kTaps * q + k], is = plan.s_index[kTaps * q + k];
      xc[k] = re[ic] + k;
      yc[k] = im[ic] + k;
      xs[k] = re[is] + k;
      ys[k] = im[is] + k;
    }
    for (int n = 0; n < kSlots; n += 4) {
      const __m128i zero = _mm_setzero_si128();
      Wide wr = {zero, zero}, wi = {zero, zero};
      __m128i fr = zero, fi = zero;
      for (int k = 0; k < kTaps; ++k) {
        const __m128i tr = shl(_mm_sub_epi32(load(xc[k] + n), load(ys[k] + n)), 1);
        const __m128i ti = shl(_mm_add_epi32(load(yc[k] + n), load(xs[k] + n)), 1);
        wr = wr + mul_wide(tr, gk[k]);
        wi = wi + mul_wide(ti, gk[k]);
        fr = _mm_add_epi32(fr, fix(tr, gk[k]));
        fi = _mm_add_epi32(fi, fix(ti, gk[k]));
      }
      const __m128i sr = shl(_mm_sub_epi32(high_words(wr), fr), 2), si = shl(_mm_sub_epi32(high_words(wi), fi), 2);
      const __m128i lo = _mm_unpacklo_epi32(sr, si), hi = _mm_unpackhi_epi32(sr, si);
      int32_t *o = out + 64 * n + 2 * q;
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), lo);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 64), _mm_unpackhi_epi64(lo, lo));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 128), hi);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 192), _mm_unpackhi_epi64(hi, hi));
    }
  }
}

}  // namespace

// The plan's products four inputs a step; then four slots a step, tap by
// tap, the gain products' high words summed in the wide products and their
// sign corrections beside them, both gathered once after the last tap.
void ps_hybrid_bands_sse2(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                          int32_t *out) {
  PsHybridPlan plan;
  if (!ps_hybrid_plan(bands, c, s, plan)) {
    ps_hybrid_bands_each(ps_hybrid_band_sse2, bands, c, s, g, x, out);
    return;
  }
  constexpr int kTaps = PsHybridPlan::kTaps, kIn = kHybIn;
  alignas(16) int32_t xr[kIn], xi[kIn];
  for (int n = 0; n < kIn; n += 4) {
    const __m128i lo = load(x + 2 * n), hi = load(x + 2 * n + 4);
    store(xr + n, real_parts(lo, hi));
    store(xi + n, imag_parts(lo, hi));
  }
  alignas(16) int32_t re[PsHybridPlan::kMaxValues][kIn], im[PsHybridPlan::kMaxValues][kIn];
  for (int32_t v = 0; v < plan.count; ++v) {
    const Splat value = splat(plan.values[v]);
    for (int n = 0; n < kIn; n += 4) {
      store(re[v] + n, mul_hi32_x4(load(xr + n), value));
      store(im[v] + n, mul_hi32_x4(load(xi + n), value));
    }
  }
  Splat gk[kTaps];
  bool gains_signed = false;
  for (int k = 0; k < kTaps; ++k) {
    gk[k] = splat(g[k < kTaps - 1 - k ? k : kTaps - 1 - k]);
    gains_signed |= g[k < kTaps - 1 - k ? k : kTaps - 1 - k] < 0;
  }
  if (gains_signed)
    hybrid_sums_sse2<true>(bands, plan, re, im, gk, out);
  else
    hybrid_sums_sse2<false>(bands, plan, re, im, gk, out);
}

// One band a step: with the matrix in the orders h0 h2 h1 h3 and h4 h6 h5
// h7 and the values in lr rr lr rr and li ri li ri, the products that make
// each output lie side by side; pair sums give lr' rr' li' ri', all
// wrapping as the portable sums do.
void ps_mix_narrow_sse2(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                        int32_t *r) {
  constexpr int kOrder = _MM_SHUFFLE(3, 1, 2, 0);  // its own inverse
  __m128i ha = _mm_shuffle_epi32(load(h), kOrder), hb = _mm_shuffle_epi32(load(h + 4), kOrder);
  const __m128i sa = _mm_shuffle_epi32(load(inc), kOrder), sb = _mm_shuffle_epi32(load(inc + 4), kOrder);
  for (int32_t t = 0; t < slots; ++t) {
    ha = _mm_add_epi32(ha, sa);
    hb = _mm_add_epi32(hb, sb);
    for (int32_t b = 0; b < bands; ++b) {
      __m128i *lp = reinterpret_cast<__m128i *>(l + t * stride + 2 * b);
      __m128i *rp = reinterpret_cast<__m128i *>(r + t * stride + 2 * b);
      const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(lp), _mm_loadl_epi64(rp));
      const __m128i x = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 0, 2, 0)), y = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128i d = mul_hi32_diff_x4(x, ha, y, hb), e = mul_hi32_sum_x4(y, ha, x, hb);
      const __m128i sums = _mm_add_epi32(real_parts(d, e), imag_parts(d, e));  // lr' rr' li' ri'
      const __m128i out = shl(_mm_shuffle_epi32(sums, kOrder), 4);
      _mm_storel_epi64(lp, out);
      _mm_storel_epi64(rp, _mm_unpackhi_epi64(out, out));
    }
  }
  store(h, _mm_shuffle_epi32(ha, kOrder));
  store(h + 4, _mm_shuffle_epi32(hb, kOrder));
}

// Both parts of each band alike. Two bands a step with the factors in
// every lane; a band left over (and one-band groups) with l and r side by
// side, lanes lr li rr ri against h0 h0 h3 h3 and, swapped, h2 h2 h1 h1.
void ps_mix_real_sse2(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                      int32_t *r) {
  PsRealMatrixLanes m = ps_real_matrix_lanes(h);
  const PsRealMatrixLanes step = ps_real_matrix_lanes(inc);
  __m128i &a = m.a, &b = m.b;
  for (int32_t t = 0; t < slots; ++t) {
    a = _mm_add_epi32(a, step.a);
    b = _mm_add_epi32(b, step.b);
    int32_t *lt = l + t * stride, *rt = r + t * stride;
    int32_t i = 0;
    if (bands >= 2) {
      const __m128i s0 = _mm_shuffle_epi32(a, 0x00), s3 = _mm_shuffle_epi32(a, 0xFF);
      const __m128i s2 = _mm_shuffle_epi32(b, 0x00), s1 = _mm_shuffle_epi32(b, 0xFF);
      const Splat h0 = {s0, _mm_srai_epi32(s0, 31)}, h1 = {s1, _mm_srai_epi32(s1, 31)};
      const Splat h2 = {s2, _mm_srai_epi32(s2, 31)}, h3 = {s3, _mm_srai_epi32(s3, 31)};
      for (; i + 4 <= 2 * bands; i += 4) {
        const __m128i x = load(lt + i), y = load(rt + i);
        store(lt + i, shl(mul_hi32_sum_x4(x, h0, y, h2), 4));
        store(rt + i, shl(mul_hi32_sum_x4(x, h1, y, h3), 4));
      }
    }
    if (i < 2 * bands) {
      const __m128i v = ps_load_band_pair(lt + i, rt + i);
      ps_store_band_pair(lt + i, rt + i, shl(mul_hi32_sum_x4(v, a, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)), b), 4));
    }
  }
  ps_store_real_matrix(m, h);
}

namespace {

// The power terms of four words (two bands' parts): the squares' low words
// from the unsigned products of the even and the odd lanes.
inline __m128i power_terms(const int32_t *p) {
  const __m128i v = load(p), sign = _mm_srai_epi32(v, 31);
  const __m128i s = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(v, sign), sign), _mm_set1_epi32(512)), 10);
  const __m128i even = _mm_mul_epu32(s, s), odd = _mm_mul_epu32(_mm_srli_epi64(s, 32), _mm_srli_epi64(s, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace

// Four bands a step: both parts' terms summed in pairs, then the running
// sum in two shifted additions and the carry from the steps before; the
// rest one band at a time.
void ps_power_prefix_sse2(const int32_t *row, int32_t bands, uint32_t *prefix) {
  __m128i carry = _mm_setzero_si128();
  prefix[0] = 0;
  int32_t j = 0;
  for (; j + 4 <= bands; j += 4) {
    const __m128i a = power_terms(row + 2 * j), b = power_terms(row + 2 * j + 4);
    __m128i x = real_parts(_mm_add_epi32(a, _mm_srli_epi64(a, 32)), _mm_add_epi32(b, _mm_srli_epi64(b, 32)));
    x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi32(x, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(prefix + 1 + j), x);
    carry = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
  }
  uint32_t sum = prefix[j];
  for (; j < bands; ++j) {
    sum += ps_power_term(row[2 * j]) + ps_power_term(row[2 * j + 1]);
    prefix[j + 1] = sum;
  }
}

// Four bands a step, re/im interleaved as they are stored, each band's
// gain in both its lanes.
void ps_delay_slot_sse2(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const int32_t p = 2 * b;
    const __m128i gain = load(g + b);
    const __m128i lo = load(d + p), hi = load(d + p + 4);
    store(d + p, shl(load(s + p), 4));
    store(d + p + 4, shl(load(s + p + 4), 4));
    if (unit_gains(gain)) {
      store(o + p, _mm_srai_epi32(lo, 4));
      store(o + p + 4, _mm_srai_epi32(hi, 4));
    } else {
      store(o + p, mul_hi32_x4(lo, _mm_unpacklo_epi32(gain, gain)));
      store(o + p + 4, mul_hi32_x4(hi, _mm_unpackhi_epi32(gain, gain)));
    }
  }
  if (b < bands) ps_delay_slot_portable(bands - b, s + 2 * b, o + 2 * b, d + 2 * b, g + b);
}

}  // namespace olmk::aac

#endif
