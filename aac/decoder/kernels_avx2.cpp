// 256-bit forms of the AAC IMDCT kernels for x86-64 processors that have
// them (chosen at init). The points stay interleaved as the portable form
// keeps them: four complex points to a register, each 64-bit lane one
// point, its real part the low word. The signed 32x32->64 multiply of the
// even words then gives every product exactly, with no sign correction and
// no shuffles to split real from imaginary parts.
#include "common/avx2_tail.h"
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_X86
#include "aac/sbr/avx2_lanes.h"

namespace olmk::aac {

namespace {

using avx2::load_x8;

OLMK_AAC_LANES void store(int32_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
OLMK_AAC_LANES __m128i load_half(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// Two points at p and two at p2, one pair a 128-bit half.
OLMK_AAC_LANES __m256i load_halves(const int32_t *p, const int32_t *p2) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load_half(p)), load_half(p2), 1);
}
OLMK_AAC_LANES void store_halves(int32_t *p, int32_t *p2, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p2), _mm256_extracti128_si256(v, 1));
}

// (x + jy)(c - js) of each point v, c and s sign-extended into the lanes:
// products rounded to nearest (2^31 added to each before its high word is
// taken), summed as words, doubled, all wrapping as the portable form does.
OLMK_AAC_LANES __m256i turn(__m256i v, __m256i c, __m256i s) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 31);
  const __m256i y = _mm256_srli_epi64(v, 32);
  const __m256i xc = _mm256_add_epi64(_mm256_mul_epi32(v, c), half);
  const __m256i ys = _mm256_add_epi64(_mm256_mul_epi32(y, s), half);
  const __m256i xs = _mm256_add_epi64(_mm256_mul_epi32(v, s), half);
  const __m256i yc = _mm256_add_epi64(_mm256_mul_epi32(y, c), half);
  // The high words: the real sum moved down into the low word, the
  // imaginary difference left in the high one.
  const __m256i re = _mm256_srli_epi64(_mm256_add_epi32(ys, xc), 32);
  const __m256i im = _mm256_sub_epi32(yc, xs);
  return _mm256_slli_epi32(_mm256_blend_epi32(re, im, 0xAA), 1);
}

// Four radix-4 butterflies, a point of each in a, b, c, d; t the twiddles
// s1, c1, s2, c2, s3, c3.
OLMK_AAC_LANES void butterflies(__m256i &a, __m256i &b, __m256i &c, __m256i &d, const __m256i *t) {
  // -j (b - d): (im, -re), the negation wrapping as sign_epi32's does.
  const __m256i neg_odd = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
  const __m256i ac = _mm256_sub_epi32(a, c), apc = _mm256_add_epi32(a, c);
  const __m256i bd = _mm256_sub_epi32(b, d), bpd = _mm256_add_epi32(b, d);
  const __m256i jbd = _mm256_sign_epi32(_mm256_shuffle_epi32(bd, _MM_SHUFFLE(2, 3, 0, 1)), neg_odd);
  a = _mm256_add_epi32(apc, bpd);
  b = turn(_mm256_add_epi32(ac, jbd), t[1], t[0]);
  c = turn(_mm256_sub_epi32(apc, bpd), t[3], t[2]);
  d = turn(_mm256_sub_epi32(ac, jbd), t[5], t[4]);
}

// The block shifts, as the 128-bit forms take them: before the FFT, left
// (wrapping, 32 and more clear) or right rounded to nearest, taken as
// ceil(x / 2) of x = v >> (s - 1) so nothing overflows; after it,
// arithmetic right (32 and more fill the sign) or left.
inline __m128i count(int32_t s) { return _mm_cvtsi32_si128(s > 32 ? 32 : s); }
struct Left {
  __m128i n;
  OLMK_AAC_LANES __m256i operator()(__m256i v) const { return _mm256_sll_epi32(v, n); }
};
struct RightRound {
  __m128i n1;  // the count less one
  OLMK_AAC_LANES __m256i operator()(__m256i v) const {
    const __m256i x = _mm256_sra_epi32(v, n1);
    return _mm256_add_epi32(_mm256_srai_epi32(x, 1), _mm256_and_si256(x, _mm256_set1_epi32(1)));
  }
};
struct Right {
  __m128i n;
  OLMK_AAC_LANES __m256i operator()(__m256i v) const { return _mm256_sra_epi32(v, n); }
};

// Four words sign-extended into the 64-bit lanes.
OLMK_AAC_LANES __m256i widen(const int32_t *p) { return _mm256_cvtepi32_epi64(load_half(p)); }
// The eight words in reverse order, and the four 64-bit lanes.
OLMK_AAC_LANES __m256i reverse_words(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}
OLMK_AAC_LANES __m256i reverse_points(__m256i v) { return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(0, 1, 2, 3)); }
// Low words from lo's high words, high words from hi's: the high words of
// two sets of 64-bit sums as one point each.
OLMK_AAC_LANES __m256i join_high(__m256i lo, __m256i hi) {
  return _mm256_blend_epi32(_mm256_srli_epi64(lo, 32), hi, 0xAA);
}

// Points p .. p + 3: a the even spectrum values from 2p on, b the odd ones
// from the far end down, each product rounded.
template <class Shift>
OLMK_AAC_LANES void pre_tw(int32_t n, Shift shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                           const int32_t *sin_t) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 31);
  for (int32_t p = 0; p < n / 4; p += 4) {
    const __m256i a = load_x8(spectrum + 2 * p);
    const __m256i b = _mm256_srli_epi64(reverse_points(load_x8(spectrum + n / 2 - 8 - 2 * p)), 32);
    const __m256i c = widen(cos_t + p), s = widen(sin_t + p);
    const __m256i ac = _mm256_add_epi64(_mm256_mul_epi32(a, c), half);
    const __m256i bs = _mm256_add_epi64(_mm256_mul_epi32(b, s), half);
    const __m256i as = _mm256_add_epi64(_mm256_mul_epi32(a, s), half);
    const __m256i bc = _mm256_add_epi64(_mm256_mul_epi32(b, c), half);
    const __m256i re = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_add_epi32(ac, bs));
    store(out + 2 * p, shift(join_high(re, _mm256_sub_epi32(as, bc))));
  }
}

// Points q .. q + 3 of the transform turned, products truncated, shifted.
template <class Shift>
OLMK_AAC_LANES __m256i post_turn(Shift shift, const int32_t *in, const int32_t *cos_t, const int32_t *sin_t,
                                 int32_t q) {
  const __m256i v = load_x8(in + 2 * q), y = _mm256_srli_epi64(v, 32);
  const __m256i c = widen(cos_t + q), s = widen(sin_t + q);
  const __m256i re = _mm256_add_epi32(_mm256_mul_epi32(v, c), _mm256_mul_epi32(y, s));
  const __m256i im = _mm256_sub_epi32(_mm256_mul_epi32(v, s), _mm256_mul_epi32(y, c));
  return shift(join_high(re, im));
}

// Points j .. j + 3 of each half, each put in its four places.
template <class Shift>
OLMK_AAC_LANES void post_tw(int32_t n, Shift shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                            const int32_t *sin_t) {
  const int32_t n8 = n / 8;
  for (int32_t j = 0; j < n8; j += 4) {
    const __m256i up = post_turn(shift, in, cos_t, sin_t, n8 + j);  // (ra, ia) of points j ..
    // (rb, ib) of their mirrors, in the same order
    const __m256i down = reverse_points(post_turn(shift, in, cos_t, sin_t, n8 - 4 - j));
    const __m256i ra_ib = _mm256_blend_epi32(up, down, 0xAA), rb_ia = _mm256_blend_epi32(up, down, 0x55);
    store(out + 2 * j, _mm256_sub_epi32(_mm256_setzero_si256(), ra_ib));
    store(out + n / 2 - 8 - 2 * j, reverse_words(ra_ib));
    store(out + n / 2 + 2 * j, _mm256_shuffle_epi32(rb_ia, _MM_SHUFFLE(2, 3, 0, 1)));
    store(out + n - 8 - 2 * j, reverse_points(rb_ia));
  }
}

}  // namespace

// Groups of four butterflies under one run of twiddles; in the eight-point
// pass (runs of two) the two butterflies of two groups a step. The pass
// without twiddles goes through the portable form.
__attribute__((target("avx2"))) void rad4_pass_avx2(int32_t *x, int m, int len, const int32_t *tw) {
  const int q = len / 4;
  if (q < 2) {
    rad4_pass_portable(x, m, len, tw);
    return;
  }
  __m256i t[6];
  if (q == 2) {
    for (int k = 0; k < 6; ++k)
      t[k] = _mm256_cvtepi32_epi64(_mm_castpd_si128(_mm_loaddup_pd(reinterpret_cast<const double *>(tw + 2 * k))));
    for (int g0 = 0; g0 < m; g0 += 2 * len) {
      int32_t *p = x + 2 * g0, *p2 = p + 2 * len;
      __m256i a = load_halves(p, p2), b = load_halves(p + 4, p2 + 4), c = load_halves(p + 8, p2 + 8),
              d = load_halves(p + 12, p2 + 12);
      butterflies(a, b, c, d, t);
      store_halves(p, p2, a);
      store_halves(p + 4, p2 + 4, b);
      store_halves(p + 8, p2 + 8, c);
      store_halves(p + 12, p2 + 12, d);
    }
    return;
  }
  for (int j = 0; j < q; j += 4) {
    for (int k = 0; k < 6; ++k) t[k] = _mm256_cvtepi32_epi64(load_half(tw + 6 * j + 4 * k));
    for (int g0 = j; g0 < m; g0 += len) {
      int32_t *p = x + 2 * g0;
      __m256i a = load_x8(p), b = load_x8(p + 2 * q), c = load_x8(p + 4 * q), d = load_x8(p + 6 * q);
      butterflies(a, b, c, d, t);
      store(p, a);
      store(p + 2 * q, b);
      store(p + 4 * q, c);
      store(p + 6 * q, d);
    }
  }
}

__attribute__((target("avx2"))) void imdct_pre_tw_avx2(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out,
                                                        const int32_t *cos_t, const int32_t *sin_t) {
  if (shift >= 0)
    pre_tw(n, Left{count(shift)}, spectrum, out, cos_t, sin_t);
  else
    pre_tw(n, RightRound{count(shift < -32 ? 31 : -shift - 1)}, spectrum, out, cos_t, sin_t);
}

__attribute__((target("avx2"))) void imdct_post_tw_avx2(int32_t n, int32_t shift, const int32_t *in, int32_t *out,
                                                         const int32_t *cos_t, const int32_t *sin_t) {
  if (shift >= 0)
    post_tw(n, Right{count(shift)}, in, out, cos_t, sin_t);
  else
    post_tw(n, Left{count(shift < -32 ? 32 : -shift)}, in, out, cos_t, sin_t);
}

// Eight values a step, each product's high word (the window taps' sign
// needs no care: the product is the signed one).
__attribute__((target("avx2"))) void win_ola_rise_avx2(int32_t n, const int32_t *w, const int32_t *y,
                                                        const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; i += 8)
    store(out + i, _mm256_add_epi32(load_x8(ovl + i), avx2::mul_hi32_x8(load_x8(w + i), load_x8(y + i))));
}

__attribute__((target("avx2"))) void win_ola_fall_avx2(int32_t n, const int32_t *w, const int32_t *y,
                                                        const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; i += 8)
    store(out + i, _mm256_add_epi32(load_x8(ovl + i),
                                    avx2::mul_hi32_x8(reverse_words(load_x8(w + n - 8 - i)), load_x8(y + i))));
}

__attribute__((target("avx2"))) void win_fall_avx2(int32_t n, const int32_t *w, const int32_t *y, int32_t *out) {
  for (int32_t i = 0; i < n; i += 8)
    store(out + i, avx2::mul_hi32_x8(reverse_words(load_x8(w + n - 8 - i)), load_x8(y + i)));
}

// Eight samples of each channel a step, shifted as the 128-bit form shifts
// them. Interleaving and packing both work within 128-bit halves, which
// leaves the samples in order: each half holds four of each channel.
__attribute__((target("avx2"))) void pcm16_pair_avx2(const int32_t *l, const int32_t *r, int32_t n, int32_t s,
                                                      int32_t round, uint8_t *out) {
  const __m128i count = _mm_cvtsi32_si128(s);
  const __m256i half = _mm256_set1_epi32(static_cast<int32_t>(uint32_t{1} << (s - 1)));
  auto shift = [&](__m256i x) __attribute__((target("avx2"))) {
    if (!round) return _mm256_sra_epi32(x, count);
    const __m256i sign = _mm256_srai_epi32(x, 31);
    const __m256i mag = _mm256_sub_epi32(_mm256_xor_si256(x, sign), sign);
    return _mm256_sub_epi32(_mm256_xor_si256(_mm256_srl_epi32(_mm256_add_epi32(mag, half), count), sign), sign);
  };
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = shift(load_x8(l + i)), b = shift(load_x8(r + i));
    const __m256i pcm = _mm256_packs_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * static_cast<size_t>(i)), pcm);
  }
  if (i < n) olmk::portable_tail(pcm16_pair_portable, l + i, r + i, n - i, s, round, out + 4 * static_cast<size_t>(i));
}

}  // namespace olmk::aac

#endif
