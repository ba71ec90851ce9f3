// 256-bit forms of the parametric-stereo kernels: the real and imaginary
// parts of eight bands or slots in two registers where the kernel runs
// along bands or slots, every product the signed 64-bit one, so that every
// output word is the portable form's.
#include "common/avx2_tail.h"
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_X86
#include "aac/sbr/avx2_lanes.h"
#include "aac/sbr/ps.h"
#include "common/sse2_lanes.h"

namespace olmk::aac {

namespace {

using namespace olmk::aac::avx2;

// Eight bands a step. The parts are split within each 128-bit half, which
// leaves the bands in the order 0 1 4 5 2 3 6 7; the per-band constants are
// put in that order too, and the parts meet again in memory order.
struct Lanes8 {
  using V = __m256i;
  static constexpr int kBands = 8;
  OLMK_AAC_LANES static V konst(const int32_t *p) { return _mm256_permute4x64_epi64(load_x8(p), 0xD8); }
  OLMK_AAC_LANES static V load(const int32_t *p) { return load_x8(p); }
  OLMK_AAC_LANES static void store(int32_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  OLMK_AAC_LANES static void split(const int32_t *p, V &re, V &im) {
    const __m256 a = _mm256_castsi256_ps(load_x8(p)), b = _mm256_castsi256_ps(load_x8(p + 8));
    re = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    im = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  OLMK_AAC_LANES static void join(int32_t *p, V re, V im) {
    store(p, _mm256_unpacklo_epi32(re, im));
    store(p + 8, _mm256_unpackhi_epi32(re, im));
  }
  OLMK_AAC_LANES static V mul_hi(V a, V c) { return mul_hi32_x8(a, c); }
  OLMK_AAC_LANES static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  OLMK_AAC_LANES static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  OLMK_AAC_LANES static V shl(V a, int s) { return _mm256_slli_epi32(a, s); }
};

// Four bands a step (the rest of a slot), in memory order, the parts split
// and joined as the 128-bit forms do it.
struct Lanes4 {
  using V = __m128i;
  static constexpr int kBands = 4;
  OLMK_AAC_LANES static V load(const int32_t *p) { return olmk::sse2::load(p); }
  OLMK_AAC_LANES static V konst(const int32_t *p) { return load(p); }
  OLMK_AAC_LANES static void store(int32_t *p, V v) { olmk::sse2::store(p, v); }
  OLMK_AAC_LANES static void split(const int32_t *p, V &re, V &im) {
    re = olmk::sse2::real_parts(load(p), load(p + 4));
    im = olmk::sse2::imag_parts(load(p), load(p + 4));
  }
  OLMK_AAC_LANES static void join(int32_t *p, V re, V im) { olmk::sse2::store_complex(p, re, im); }
  OLMK_AAC_LANES static V mul_hi(V a, V c) {
    const V even = _mm_mul_epi32(a, c);
    const V odd = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(c, 32));
    return _mm_blend_epi32(_mm_srli_epi64(even, 32), odd, 0xA);
  }
  OLMK_AAC_LANES static V add(V a, V b) { return _mm_add_epi32(a, b); }
  OLMK_AAC_LANES static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  OLMK_AAC_LANES static V shl(V a, int s) { return _mm_slli_epi32(a, s); }
};

// One all-pass link on a step of bands, as ps_link_step does it per band.
template <typename L>
OLMK_AAC_LANES void link_step(typename L::V cg, typename L::V qr, typename L::V qi, int32_t *w, typename L::V &rr,
                              typename L::V &ri) {
  typename L::V wr, wi;
  L::split(w, wr, wi);
  const auto yr = L::sub(L::shl(L::add(L::mul_hi(wi, qi), L::mul_hi(wr, qr)), 2), L::shl(L::mul_hi(cg, rr), 1));
  const auto yi = L::sub(L::shl(L::sub(L::mul_hi(wi, qr), L::mul_hi(wr, qi)), 2), L::shl(L::mul_hi(cg, ri), 1));
  L::join(w, L::add(rr, L::shl(L::mul_hi(cg, yr), 1)), L::add(ri, L::shl(L::mul_hi(cg, yi), 1)));
  rr = yr;
  ri = yi;
}

// Bands b .. b + L::kBands - 1 of the slot.
template <typename L>
OLMK_AAC_LANES void allpass_step(int32_t b, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                                 int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g) {
  const int32_t p = 2 * b;
  typename L::V dr, di;
  L::split(d + p, dr, di);
  L::store(d + p, L::shl(L::load(s + p), 4));
  L::store(d + p + L::kBands, L::shl(L::load(s + p + L::kBands), 4));
  const auto pr = L::konst(k->phase_re + b), pi = L::konst(k->phase_im + b);
  auto rr = L::shl(L::add(L::mul_hi(di, pi), L::mul_hi(dr, pr)), 2);
  auto ri = L::shl(L::sub(L::mul_hi(di, pr), L::mul_hi(dr, pi)), 2);
  link_step<L>(L::konst(k->decay[2] + b), L::konst(k->link_re[2] + b), L::konst(k->link_im[2] + b), w2 + p, rr, ri);
  link_step<L>(L::konst(k->decay[1] + b), L::konst(k->link_re[1] + b), L::konst(k->link_im[1] + b), w1 + p, rr, ri);
  link_step<L>(L::konst(k->decay[0] + b), L::konst(k->link_re[0] + b), L::konst(k->link_im[0] + b), w0 + p, rr, ri);
  const auto gain = L::konst(g + b);
  L::join(o + p, L::mul_hi(rr, gain), L::mul_hi(ri, gain));
}

}  // namespace

// Eight bands a step, then four, the last one to three through the
// portable body.
__attribute__((target("avx2"))) void ps_allpass_slot_avx2(int32_t bands, const PsAllpassBands *k, const int32_t *s,
                                                          int32_t *o, int32_t *d, int32_t *w2, int32_t *w1,
                                                          int32_t *w0, const int32_t *g) {
  int32_t b = 0;
  for (; b + 8 <= bands; b += 8) allpass_step<Lanes8>(b, k, s, o, d, w2, w1, w0, g);
  if (b + 4 <= bands) {
    allpass_step<Lanes4>(b, k, s, o, d, w2, w1, w0, g);
    b += 4;
  }
  if (b < bands) olmk::portable_tail(ps_allpass_bands_portable, b, bands, k, s, o, d, w2, w1, w0, g);
}

// Four bands a step, re/im interleaved as they are stored: each band's
// gain widened to the 64-bit lane of its two words, whose low word the
// signed multiply reads for both.
__attribute__((target("avx2"))) void ps_delay_slot_avx2(int32_t bands, const int32_t *s, int32_t *o, int32_t *d,
                                                        const int32_t *g) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const int32_t p = 2 * b;
    const __m256i gain = _mm256_cvtepi32_epi64(olmk::sse2::load(g + b));
    const __m256i v = load_x8(d + p);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + p), _mm256_slli_epi32(load_x8(s + p), 4));
    const __m256i re = _mm256_srli_epi64(_mm256_mul_epi32(v, gain), 32);
    const __m256i im = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), gain);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + p), _mm256_blend_epi32(re, im, 0xAA));
  }
  if (b < bands) olmk::portable_tail(ps_delay_slot_portable, bands - b, s + 2 * b, o + 2 * b, d + 2 * b, g + b);
}

// One band a step, its four values' sixteen products in two registers:
// with the matrix put in the order h0 h2 h1 h3 h4 h6 h5 h7 and the values
// in the order lr rr lr rr li ri li ri (and li ri li ri lr rr lr rr), the
// products that make each output lie side by side, the real parts'
// imaginary terms in the upper half, negated. Pairs summed, then the
// halves, give lr' rr' li' ri', all wrapping as the portable sums do.
__attribute__((target("avx2"))) void ps_mix_narrow_avx2(int32_t stride, int32_t slots, int32_t bands,
                                                        const int32_t *inc, int32_t *h, int32_t *l, int32_t *r) {
  const __m256i order = _mm256_setr_epi32(0, 2, 1, 3, 4, 6, 5, 7);  // its own inverse
  const __m256i pick_x = _mm256_setr_epi32(0, 2, 0, 2, 1, 3, 1, 3), pick_y = _mm256_setr_epi32(1, 3, 1, 3, 0, 2, 0, 2);
  const __m256i upper_neg = _mm256_setr_epi32(1, 1, 1, 1, -1, -1, -1, -1);
  __m256i m = _mm256_permutevar8x32_epi32(load_x8(h), order);
  const __m256i step = _mm256_permutevar8x32_epi32(load_x8(inc), order);
  for (int32_t t = 0; t < slots; ++t) {
    m = _mm256_add_epi32(m, step);
    for (int32_t b = 0; b < bands; ++b) {
      __m128i *lp = reinterpret_cast<__m128i *>(l + t * stride + 2 * b);
      __m128i *rp = reinterpret_cast<__m128i *>(r + t * stride + 2 * b);
      const __m256i v = _mm256_castsi128_si256(_mm_unpacklo_epi64(_mm_loadl_epi64(lp), _mm_loadl_epi64(rp)));
      const __m256i p = _mm256_sign_epi32(mul_hi32_x8(_mm256_permutevar8x32_epi32(v, pick_x), m), upper_neg);
      const __m256i q = mul_hi32_x8(_mm256_permutevar8x32_epi32(v, pick_y), m);
      const __m256i pairs = _mm256_hadd_epi32(p, q);
      const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
      const __m128i out = _mm_slli_epi32(_mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 1, 2, 0)), 4);
      _mm_storel_epi64(lp, out);
      _mm_storel_epi64(rp, _mm_unpackhi_epi64(out, out));
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(h), _mm256_permutevar8x32_epi32(m, order));
}

namespace {

// The power terms of eight words (four bands' parts).
OLMK_AAC_LANES __m256i power_terms(const int32_t *p) {
  const __m256i s = _mm256_srli_epi32(_mm256_add_epi32(_mm256_abs_epi32(load_x8(p)), _mm256_set1_epi32(512)), 10);
  return _mm256_mullo_epi32(s, s);
}

}  // namespace

// Eight bands a step: both parts' terms, summed in pairs (which leaves the
// bands in the order 0 1 4 5 2 3 6 7, put right by one exchange of the
// middle quarters), then the running sum in three shifted additions and
// the carry from the steps before; the rest one band at a time.
__attribute__((target("avx2"))) void ps_power_prefix_avx2(const int32_t *row, int32_t bands, uint32_t *prefix) {
  __m256i carry = _mm256_setzero_si256();
  prefix[0] = 0;
  int32_t j = 0;
  for (; j + 8 <= bands; j += 8) {
    __m256i x = _mm256_permute4x64_epi64(_mm256_hadd_epi32(power_terms(row + 2 * j), power_terms(row + 2 * j + 8)), 0xD8);
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i low_total = _mm256_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
    x = _mm256_add_epi32(_mm256_add_epi32(x, _mm256_permute2x128_si256(low_total, low_total, 0x08)), carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(prefix + 1 + j), x);
    carry = _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7));
  }
  uint32_t sum = prefix[j];
  for (; j < bands; ++j) {
    sum += ps_power_term(row[2 * j]) + ps_power_term(row[2 * j + 1]);
    prefix[j + 1] = sum;
  }
}

namespace {

// mul_hi32 lane by lane by a factor the same in every lane: the signed
// multiply reads the low word of each 64-bit lane, so the factor needs no
// shift, and a's odd words, shifted down once, serve every product of a.
OLMK_AAC_LANES __m256i mul_hi32_splat(__m256i a, __m256i a_odd, __m256i k) {
  return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epi32(a, k), 32), _mm256_mul_epi32(a_odd, k), 0xAA);
}
OLMK_AAC_LANES __m256i odd_words(__m256i a) { return _mm256_srli_epi64(a, 32); }

}  // namespace

// Eight slots a step, tap by tap, from the input's real and imaginary parts
// gathered once in slot order.
__attribute__((target("avx2"))) void ps_hybrid_band_avx2(const int32_t *c, const int32_t *s, const int32_t *g,
                                                         const int32_t *x, int32_t *out) {
  constexpr int kTaps = 13, kSlots = 32, kIn = kSlots + kTaps - 1;
  alignas(32) int32_t xr[kIn], xi[kIn];
  for (int n = 0; n < kIn; n += 4) {
    const __m128i lo = olmk::sse2::load(x + 2 * n), hi = olmk::sse2::load(x + 2 * n + 4);
    olmk::sse2::store(xr + n, olmk::sse2::real_parts(lo, hi));
    olmk::sse2::store(xi + n, olmk::sse2::imag_parts(lo, hi));
  }
  for (int n = 0; n < kSlots; n += 8) {
    __m256i sr = _mm256_setzero_si256(), si = sr;
    for (int k = 0; k < kTaps; ++k) {
      const __m256i ck = _mm256_set1_epi32(c[k]), sk = _mm256_set1_epi32(s[k]);
      const __m256i gk = _mm256_set1_epi32(g[k < kTaps - 1 - k ? k : kTaps - 1 - k]);
      const __m256i re = load_x8(xr + n + k), im = load_x8(xi + n + k);
      const __m256i re_odd = odd_words(re), im_odd = odd_words(im);
      const __m256i tr = _mm256_slli_epi32(
          _mm256_sub_epi32(mul_hi32_splat(re, re_odd, ck), mul_hi32_splat(im, im_odd, sk)), 1);
      const __m256i ti = _mm256_slli_epi32(
          _mm256_add_epi32(mul_hi32_splat(im, im_odd, ck), mul_hi32_splat(re, re_odd, sk)), 1);
      sr = _mm256_add_epi32(sr, _mm256_slli_epi32(mul_hi32_splat(tr, odd_words(tr), gk), 1));
      si = _mm256_add_epi32(si, _mm256_slli_epi32(mul_hi32_splat(ti, odd_words(ti), gk), 1));
    }
    // Interleaved within each half, then the halves put in slot order.
    const __m256i lo = _mm256_unpacklo_epi32(_mm256_slli_epi32(sr, 1), _mm256_slli_epi32(si, 1));
    const __m256i hi = _mm256_unpackhi_epi32(_mm256_slli_epi32(sr, 1), _mm256_slli_epi32(si, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * n), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * n + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

// Sub-band by sub-band through the one-band form, whose products are
// single signed widening multiplies.
void ps_hybrid_bands_avx2(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                          int32_t *out) {
  ps_hybrid_bands_each(ps_hybrid_band_avx2, bands, c, s, g, x, out);
}

namespace {

// mul_hi32 on four lanes (the 256-bit helper's 128-bit half).
OLMK_AAC_LANES __m128i mul_hi32_x4_avx2(__m128i a, __m128i c) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epi32(a, c), 32);
  const __m128i odd = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(c, 32));
  return _mm_blend_epi32(even, odd, 0xA);
}

}  // namespace

// Both parts of each band alike: four bands a step with the factors in
// every lane, then two, then a band left over with l and r side by side
// (lanes lr li rr ri against h0 h0 h3 h3 and, swapped, h2 h2 h1 h1).
__attribute__((target("avx2"))) void ps_mix_real_avx2(int32_t stride, int32_t slots, int32_t bands,
                                                      const int32_t *inc, int32_t *h, int32_t *l, int32_t *r) {
  PsRealMatrixLanes m = ps_real_matrix_lanes(h);
  const PsRealMatrixLanes step = ps_real_matrix_lanes(inc);
  __m128i &a = m.a, &b = m.b;
  const int32_t words = 2 * bands;
  for (int32_t t = 0; t < slots; ++t) {
    a = _mm_add_epi32(a, step.a);
    b = _mm_add_epi32(b, step.b);
    int32_t *lt = l + t * stride, *rt = r + t * stride;
    int32_t i = 0;
    if (words >= 4) {
      const __m128i s0 = _mm_shuffle_epi32(a, 0x00), s3 = _mm_shuffle_epi32(a, 0xFF);
      const __m128i s2 = _mm_shuffle_epi32(b, 0x00), s1 = _mm_shuffle_epi32(b, 0xFF);
      const __m256i h0 = _mm256_broadcastd_epi32(s0), h1 = _mm256_broadcastd_epi32(s1);
      const __m256i h2 = _mm256_broadcastd_epi32(s2), h3 = _mm256_broadcastd_epi32(s3);
      for (; i + 8 <= words; i += 8) {
        const __m256i x = load_x8(lt + i), y = load_x8(rt + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lt + i),
                            _mm256_slli_epi32(_mm256_add_epi32(mul_hi32_x8(x, h0), mul_hi32_x8(y, h2)), 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rt + i),
                            _mm256_slli_epi32(_mm256_add_epi32(mul_hi32_x8(x, h1), mul_hi32_x8(y, h3)), 4));
      }
      for (; i + 4 <= words; i += 4) {
        const __m128i x = olmk::sse2::load(lt + i), y = olmk::sse2::load(rt + i);
        olmk::sse2::store(lt + i, _mm_slli_epi32(_mm_add_epi32(mul_hi32_x4_avx2(x, s0), mul_hi32_x4_avx2(y, s2)), 4));
        olmk::sse2::store(rt + i, _mm_slli_epi32(_mm_add_epi32(mul_hi32_x4_avx2(x, s1), mul_hi32_x4_avx2(y, s3)), 4));
      }
    }
    if (i < words) {
      const __m128i v = ps_load_band_pair(lt + i, rt + i), vs = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
      ps_store_band_pair(lt + i, rt + i,
                         _mm_slli_epi32(_mm_add_epi32(mul_hi32_x4_avx2(v, a), mul_hi32_x4_avx2(vs, b)), 4));
    }
  }
  ps_store_real_matrix(m, h);
}

}  // namespace olmk::aac

#endif
