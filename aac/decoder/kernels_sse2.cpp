// 128-bit forms of the AAC IMDCT kernels for every x86-64 processor (SSE2 is
// part of the architecture's baseline, so they need no run-time check).
// SSE2 has only an unsigned 32x32->64 product; the signed one differs from
// it by 2^32 (sa b + sb a) modulo 2^64, sa and sb the operands' sign bits,
// so a high word, rounded or not, is the unsigned one less that correction
// modulo 2^32: every result is the portable form's bit for bit. Complex
// points are split into real and imaginary registers, four a step.
#include "aac/decoder/kernels.h"
#include "aac/decoder/rad4_lanes.h"
#include "olmkac/exports/aac.h"

#ifdef OLMK_AAC_SSE2
#include "common/sse2_lanes.h"

namespace olmk::aac {

namespace {

using namespace sse2;  // lanes, loads and the signed products' pieces

inline __m128i reverse(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Each product rounded: 2^31 added, carrying into its high word.
inline Wide rounded(Wide w) {
  const __m128i half = _mm_set1_epi64x(int64_t{1} << 31);
  return {_mm_add_epi64(w.even, half), _mm_add_epi64(w.odd, half)};
}
// mul_hi32_round(a, b) + mul_hi32_round(c, d), and the difference, wrapping.
inline __m128i round_hi_sum(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_sub_epi32(high_words(rounded(mul_wide(a, b)) + rounded(mul_wide(c, d))),
                       _mm_add_epi32(sign_fix(a, b), sign_fix(c, d)));
}
inline __m128i round_hi_diff(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_sub_epi32(high_words(rounded(mul_wide(a, b)) - rounded(mul_wide(c, d))),
                       _mm_sub_epi32(sign_fix(a, b), sign_fix(c, d)));
}
// The high word of a window tap in [0, 2^31) times y: only y's sign needs
// the correction.
inline __m128i mul_tap(__m128i w, __m128i y) {
  return _mm_sub_epi32(high_words(mul_wide(w, y)), _mm_and_si128(_mm_srai_epi32(y, 31), w));
}

// Real and imaginary parts of the four complex points at p.
struct Quad {
  __m128i re, im;
};
inline Quad load_quad(const int32_t *p) {
  const __m128i v0 = load(p), v1 = load(p + 4);
  return {real_parts(v0, v1), imag_parts(v0, v1)};
}

// (x + jy)(c - js), products rounded, doubled.
inline void twiddle(__m128i &x, __m128i &y, __m128i c, __m128i s) {
  const __m128i re = round_hi_sum(y, s, x, c), im = round_hi_diff(y, c, x, s);
  x = _mm_slli_epi32(re, 1);
  y = _mm_slli_epi32(im, 1);
}

// Four radix-4 butterflies on the points a, b, c, d with their twiddles.
inline void butterflies(Quad &a, Quad &b, Quad &c, Quad &d, const __m128i *t) {
  const __m128i acr = _mm_sub_epi32(a.re, c.re), aci = _mm_sub_epi32(a.im, c.im);
  const __m128i apcr = _mm_add_epi32(a.re, c.re), apci = _mm_add_epi32(a.im, c.im);
  const __m128i bdr = _mm_sub_epi32(b.re, d.re), bdi = _mm_sub_epi32(b.im, d.im);
  const __m128i bpdr = _mm_add_epi32(b.re, d.re), bpdi = _mm_add_epi32(b.im, d.im);
  a = {_mm_add_epi32(apcr, bpdr), _mm_add_epi32(apci, bpdi)};
  b = {_mm_add_epi32(acr, bdi), _mm_sub_epi32(aci, bdr)};
  c = {_mm_sub_epi32(apcr, bpdr), _mm_sub_epi32(apci, bpdi)};
  d = {_mm_sub_epi32(acr, bdi), _mm_add_epi32(aci, bdr)};
  twiddle(b.re, b.im, t[1], t[0]);
  twiddle(c.re, c.im, t[3], t[2]);
  twiddle(d.re, d.im, t[5], t[4]);
}

// The FFT pass's lanes.
struct Rad4Lanes {
  using Point = Quad;
  using Vec = __m128i;
  static Vec load_run(const int32_t *t) { return load(t); }
  static Vec load_pair_run(const int32_t *t) {
    const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(t));
    return _mm_unpacklo_epi64(pair, pair);
  }
  static Point load_points(const int32_t *p) { return load_quad(p); }
  static void store_points(int32_t *p, const Point &v) { store_complex(p, v.re, v.im); }
  // Two points at p and two at p + 2 g.
  static Point load_pairs(const int32_t *p, int g) {
    const __m128i v0 = load(p), v1 = load(p + 2 * g);
    return {real_parts(v0, v1), imag_parts(v0, v1)};
  }
  static void store_pairs(int32_t *p, int g, const Point &v) {
    store(p, _mm_unpacklo_epi32(v.re, v.im));
    store(p + 2 * g, _mm_unpackhi_epi32(v.re, v.im));
  }
  static void butterflies(Point &a, Point &b, Point &c, Point &d, const Vec *t) {
    aac::butterflies(a, b, c, d, t);
  }
};

// The block shifts: before the FFT, left (wrapping, 32 and more clear) or
// right rounded to nearest, taken as ceil(x / 2) of x = v >> (s - 1) so
// nothing overflows (from 32 on x is the sign, and the result 0); after
// it, arithmetic right (32 and more fill the sign) or left. A count
// register holds 64 bits, so every count of 32 and more acts as 32.
inline __m128i count(int32_t s) { return _mm_cvtsi32_si128(s > 32 ? 32 : s); }
struct PreLeft {
  __m128i n;
  __m128i operator()(__m128i v) const { return _mm_sll_epi32(v, n); }
};
struct PreRightRound {
  __m128i n1;  // the count less one
  __m128i operator()(__m128i v) const {
    const __m128i x = _mm_sra_epi32(v, n1);
    return _mm_add_epi32(_mm_srai_epi32(x, 1), _mm_and_si128(x, _mm_set1_epi32(1)));
  }
};
struct PostRight {
  __m128i n;
  __m128i operator()(__m128i v) const { return _mm_sra_epi32(v, n); }
};

template <class Shift>
void pre_tw(int32_t n, Shift shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
            const int32_t *sin_t) {
  for (int32_t p = 0; p < n / 4; p += 4) {
    const __m128i a = load_quad(spectrum + 2 * p).re, b = reverse(load_quad(spectrum + n / 2 - 8 - 2 * p).im);
    const __m128i c = load(cos_t + p), s = load(sin_t + p);
    const __m128i re = _mm_sub_epi32(_mm_setzero_si128(), round_hi_sum(a, c, b, s));
    const __m128i im = round_hi_diff(a, s, b, c);
    store_complex(out + 2 * p, shift(re), shift(im));
  }
}

template <class Shift>
void post_tw(int32_t n, Shift shift, const int32_t *in, int32_t *out, const int32_t *cos_t, const int32_t *sin_t) {
  const int32_t n8 = n / 8;
  auto rotate = [&](int32_t q, __m128i &re, __m128i &im) {
    const Quad v = load_quad(in + 2 * q);
    const __m128i c = load(cos_t + q), s = load(sin_t + q);
    re = shift(mul_hi32_sum_x4(v.re, c, v.im, s));
    im = shift(mul_hi32_diff_x4(v.re, s, v.im, c));
  };
  for (int32_t j = 0; j < n8; j += 4) {
    __m128i ra, ia, rb, ib;
    rotate(n8 + j, ra, ia);
    rotate(n8 - 4 - j, rb, ib);
    rb = reverse(rb);
    ib = reverse(ib);
    const __m128i zero = _mm_setzero_si128();
    store_complex(out + 2 * j, _mm_sub_epi32(zero, ra), _mm_sub_epi32(zero, ib));
    store_complex(out + n / 2 - 8 - 2 * j, reverse(ib), reverse(ra));
    store_complex(out + n / 2 + 2 * j, ia, rb);
    store_complex(out + n - 8 - 2 * j, reverse(rb), reverse(ia));
  }
}

}  // namespace

void rad4_pass_sse2(int32_t *x, int m, int len, const int32_t *tw) { rad4_pass_lanes<Rad4Lanes>(x, m, len, tw); }

void imdct_pre_tw_sse2(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                       const int32_t *sin_t) {
  if (shift >= 0)
    pre_tw(n, PreLeft{count(shift)}, spectrum, out, cos_t, sin_t);
  else
    pre_tw(n, PreRightRound{count(shift < -32 ? 31 : -shift - 1)}, spectrum, out, cos_t, sin_t);
}

void imdct_post_tw_sse2(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                        const int32_t *sin_t) {
  if (shift >= 0)
    post_tw(n, PostRight{count(shift)}, in, out, cos_t, sin_t);
  else
    post_tw(n, PreLeft{count(shift < -32 ? 32 : -shift)}, in, out, cos_t, sin_t);
}

void win_ola_rise_sse2(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; i += 4) store(out + i, _mm_add_epi32(load(ovl + i), mul_tap(load(w + i), load(y + i))));
}

void win_ola_fall_sse2(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; i += 4)
    store(out + i, _mm_add_epi32(load(ovl + i), mul_tap(reverse(load(w + n - 4 - i)), load(y + i))));
}

void win_fall_sse2(int32_t n, const int32_t *w, const int32_t *y, int32_t *out) {
  for (int32_t i = 0; i < n; i += 4) store(out + i, mul_tap(reverse(load(w + n - 4 - i)), load(y + i)));
}

// Two groups' first points a step: their sums and differences with the
// second points, each complex value a 64-bit half.
void fft_last_long_sse2(const int32_t *fft, int32_t *dst) {
  auto put = [](int32_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); };
  for (int b = 0; b < 64; ++b) {
    const int base = kaacd_tbl_bit_rev_l[b] / 8;
    const int32_t *p = fft + 16 * b;
    for (int d3 = 0; d3 < 4; d3 += 2) {
      const __m128i v0 = load(p + 4 * d3), v1 = load(p + 4 * d3 + 4);
      const __m128i x0 = _mm_unpacklo_epi64(v0, v1), x1 = _mm_unpackhi_epi64(v0, v1);
      const __m128i sum = _mm_add_epi32(x0, x1), diff = _mm_sub_epi32(x0, x1);
      int32_t *f0 = dst + 2 * (base + 64 * d3), *f1 = f0 + 2 * 256;
      put(f0, sum);
      put(f0 + 2 * 64, _mm_unpackhi_epi64(sum, sum));
      put(f1, diff);
      put(f1 + 2 * 64, _mm_unpackhi_epi64(diff, diff));
    }
  }
}

// Four samples of each channel a step: the shift (rounded on the magnitude,
// as the portable form does), the two channels interleaved as 32-bit
// words, then packed to 16 bits with signed saturation, which is sat16.
void pcm16_pair_sse2(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out) {
  const __m128i count = _mm_cvtsi32_si128(s), half = _mm_set1_epi32(static_cast<int32_t>(uint32_t{1} << (s - 1)));
  auto shift = [&](__m128i x) {
    if (!round) return _mm_sra_epi32(x, count);
    const __m128i sign = _mm_srai_epi32(x, 31);
    const __m128i mag = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
    return _mm_sub_epi32(_mm_xor_si128(_mm_srl_epi32(_mm_add_epi32(mag, half), count), sign), sign);
  };
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i a = shift(load(l + i)), b = shift(load(r + i));
    const __m128i pcm = _mm_packs_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * static_cast<size_t>(i)), pcm);
  }
  if (i < n) pcm16_pair_portable(l + i, r + i, n - i, s, round, out + 4 * static_cast<size_t>(i));
}

}  // namespace olmk::aac

#endif
