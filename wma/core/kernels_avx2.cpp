// 256-bit forms of the WMA kernels for x86-64 processors that have them
// (chosen at init; the portable forms stay the reference and what other
// processors run). The FFT stage keeps the points interleaved: four complex
// points to a register, each 64-bit lane one point. A lane's real part is
// its low word, so the exact signed products of the even words give each
// Q30 result as a 64-bit shift: right by 30 leaves the real result in the
// low word, left by 2 the imaginary one in the high word, and a blend joins
// them without crossing lanes. Every sum wraps as in the portable form.
#include "common/avx2_tail.h"
#include "wma/core/kernels.h"

#ifdef OLMK_WMA_X86
#include <immintrin.h>

#include <cstddef>

namespace olmk::wma {

namespace {

#define OLMK_AVX2 __attribute__((target("avx2"), always_inline)) inline

OLMK_AVX2 __m256i load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
OLMK_AVX2 void store(int32_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// d rotated by (c, s), each a 64-bit lane's sign-extended word: the real
// part c dr - s di, the imaginary c di + s dr, products truncated to Q30.
OLMK_AVX2 __m256i rotate_q30(__m256i d, __m256i c, __m256i s) {
  const __m256i di = _mm256_srli_epi64(d, 32);
  const __m256i re = _mm256_sub_epi32(_mm256_srli_epi64(_mm256_mul_epi32(d, c), 30),
                                      _mm256_srli_epi64(_mm256_mul_epi32(di, s), 30));
  const __m256i im = _mm256_add_epi32(_mm256_slli_epi64(_mm256_mul_epi32(di, c), 2),
                                      _mm256_slli_epi64(_mm256_mul_epi32(d, s), 2));
  return _mm256_blend_epi32(re, im, 0xAA);
}

OLMK_AVX2 __m256i widen(const int32_t *p) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// a b + c d of Q30 products in all eight words, wrapping: the even words'
// products leave their Q30 words low, the odd words' high.
OLMK_AVX2 __m256i q30_sum(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i even = _mm256_add_epi32(_mm256_srli_epi64(_mm256_mul_epi32(a, b), 30),
                                        _mm256_srli_epi64(_mm256_mul_epi32(c, d), 30));
  const __m256i odd =
      _mm256_add_epi32(_mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 2),
                       _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(c, 32), _mm256_srli_epi64(d, 32)), 2));
  return _mm256_blend_epi32(even, odd, 0xAA);
}

}  // namespace

__attribute__((target("avx2"))) void fft_stage_avx2(int32_t *x, int32_t n, int32_t m, const int32_t *cw,
                                                    const int32_t *sw) {
  const int32_t half = m / 2;
  if (half >= 4) {
    for (int32_t g = 0; g < n; g += m) {
      int32_t *u = x + 2 * g, *v = x + 2 * (g + half);
      for (int32_t k = 0; k < half; k += 4) {
        const __m256i a = _mm256_srai_epi32(load(u + 2 * k), 1), b = _mm256_srai_epi32(load(v + 2 * k), 1);
        store(u + 2 * k, _mm256_add_epi32(a, b));
        const __m256i d = _mm256_sub_epi32(a, b);
        __m256i r = rotate_q30(d, widen(cw + k), widen(sw + k));
        // A group's first difference is not rotated.
        if (k == 0) r = _mm256_blend_epi32(r, d, 0x03);
        store(v + 2 * k, r);
      }
    }
    return;
  }
  if (n < 8) {
    fft_stage_portable(x, n, m, cw, sw);
    return;
  }
  // Groups of four points, two groups a step: their front pairs in one
  // register, their back pairs in another; the second butterfly of each
  // group is rotated by (cw[1], sw[1]).
  const __m256i c = _mm256_set_epi64x(cw[1], 0, cw[1], 0), s = _mm256_set_epi64x(sw[1], 0, sw[1], 0);
  for (int32_t g = 0; g < n; g += 8) {
    const __m256i p = load(x + 2 * g), q = load(x + 2 * g + 8);
    const __m256i a = _mm256_srai_epi32(_mm256_permute2x128_si256(p, q, 0x20), 1);
    const __m256i b = _mm256_srai_epi32(_mm256_permute2x128_si256(p, q, 0x31), 1);
    const __m256i sum = _mm256_add_epi32(a, b), d = _mm256_sub_epi32(a, b);
    const __m256i r = _mm256_blend_epi32(rotate_q30(d, c, s), d, 0x33);
    store(x + 2 * g, _mm256_permute2x128_si256(sum, r, 0x20));
    store(x + 2 * g + 8, _mm256_permute2x128_si256(sum, r, 0x31));
  }
}

namespace {

// Four butterflies of halved points u and v, the difference turned by the
// twiddles at c and s; with kFirst the first point (a group's first
// butterfly) is not turned.
template <bool kFirst>
OLMK_AVX2 void butterflies(__m256i &u, __m256i &v, __m256i c, __m256i s) {
  const __m256i d = _mm256_sub_epi32(u, v);
  u = _mm256_add_epi32(u, v);
  v = rotate_q30(d, c, s);
  if constexpr (kFirst) v = _mm256_blend_epi32(v, d, 0x03);
}

// Both stages of a pair on points k..k+3 of a group's four quarters (p at
// the first quarter's point k, pq words between quarters; c and s at twiddle
// k, tq twiddles between the first stage's halves and on to the second's).
template <bool kFirst>
OLMK_AVX2 void pair_step(int32_t *p, ptrdiff_t pq, const int32_t *c, const int32_t *s, ptrdiff_t tq) {
  __m256i a = _mm256_srai_epi32(load(p), 1), b = _mm256_srai_epi32(load(p + pq), 1);
  __m256i cc = _mm256_srai_epi32(load(p + 2 * pq), 1), d = _mm256_srai_epi32(load(p + 3 * pq), 1);
  butterflies<kFirst>(a, cc, widen(c), widen(s));
  butterflies<false>(b, d, widen(c + tq), widen(s + tq));
  const __m256i c2 = widen(c + 2 * tq), s2 = widen(s + 2 * tq);
  a = _mm256_srai_epi32(a, 1);
  b = _mm256_srai_epi32(b, 1);
  cc = _mm256_srai_epi32(cc, 1);
  d = _mm256_srai_epi32(d, 1);
  butterflies<kFirst>(a, b, c2, s2);
  butterflies<kFirst>(cc, d, c2, s2);
  store(p, a);
  store(p + pq, b);
  store(p + 2 * pq, cc);
  store(p + 3 * pq, d);
}

}  // namespace

// Quarters of four points or more run both stages per load; smaller groups
// take the stages one by one.
__attribute__((target("avx2"))) void fft_stage_pair_avx2(int32_t *x, int32_t n, int32_t m, const int32_t *cw,
                                                         const int32_t *sw) {
  const int32_t q = m / 4;
  if (q < 4) {
    fft_stage_avx2(x, n, m, cw, sw);
    fft_stage_avx2(x, n, m / 2, cw + m / 2, sw + m / 2);
    return;
  }
  for (int32_t g = 0; g < n; g += m) {
    int32_t *p = x + 2 * g;
    pair_step<true>(p, 2 * q, cw, sw, q);
    for (int32_t k = 4; k < q; k += 4) pair_step<false>(p + 2 * k, 2 * q, cw + k, sw + k, q);
  }
}

// Two groups a step: their stage as fft_stage_avx2's groups of four, then
// their pairs' sums and differences stored point by point.
__attribute__((target("avx2"))) void fft_last_two_avx2(int32_t *x, int32_t *out, int32_t L, int32_t c,
                                                       int32_t s) {
  const int32_t n = 1 << L, shift = kReversalBits + 2 - L;
  const __m256i cv = _mm256_set_epi64x(c, 0, c, 0), sv = _mm256_set_epi64x(s, 0, s, 0);
  auto store_lo = [](int32_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); };
  auto store_hi = [](int32_t *p, __m128i v) { _mm_storeh_pd(reinterpret_cast<double *>(p), _mm_castsi128_pd(v)); };
  for (int32_t g = 0; g < n / 4; g += 2) {
    const __m256i p = load(x + 8 * g), q = load(x + 8 * g + 8);
    const __m256i a = _mm256_srai_epi32(_mm256_permute2x128_si256(p, q, 0x20), 1);
    const __m256i b = _mm256_srai_epi32(_mm256_permute2x128_si256(p, q, 0x31), 1);
    const __m256i sum = _mm256_add_epi32(a, b), d = _mm256_sub_epi32(a, b);
    const __m256i r = _mm256_blend_epi32(rotate_q30(d, cv, sv), d, 0x33);
    // Each group's pairs' first points, then their second: (0, 2), (1, 3).
    const __m256i first = _mm256_unpacklo_epi64(sum, r), second = _mm256_unpackhi_epi64(sum, r);
    const __m256i plus = _mm256_add_epi32(first, second), minus = _mm256_sub_epi32(first, second);
    int32_t *o0 = out + 2 * (kBitReversal.v[g] >> shift), *o1 = out + 2 * (kBitReversal.v[g + 1] >> shift);
    const __m128i p0 = _mm256_castsi256_si128(plus), p1 = _mm256_extracti128_si256(plus, 1);
    const __m128i m0 = _mm256_castsi256_si128(minus), m1 = _mm256_extracti128_si256(minus, 1);
    store_lo(o0, p0);
    store_hi(o0 + n / 2, p0);
    store_lo(o0 + n, m0);
    store_hi(o0 + 3 * n / 2, m0);
    store_lo(o1, p1);
    store_hi(o1 + n / 2, p1);
    store_lo(o1 + n, m1);
    store_hi(o1 + 3 * n / 2, m1);
  }
}

// The rotations' Q31 products are the high words of the exact products,
// doubled: a sum or difference of high words is doubled once, which wraps
// as doubling each would.
// Four rotations a step (the contract's sizes are multiples of four): the
// real parts are the even words of four points, the imaginary parts the odd
// words of four from the far end, their lanes reversed and moved down.
__attribute__((target("avx2"))) void pre_rotate_avx2(int32_t *y, const int32_t *x, const int32_t *ta,
                                                     const int32_t *tb, int32_t half) {
  for (int32_t k = 0; k < half; k += 4) {
    const __m256i a = widen(ta + k), b = widen(tb + k), r = load(x + 2 * k);
    const __m256i i =
        _mm256_srli_epi64(_mm256_permute4x64_epi64(load(x + 2 * (half - 4 - k)), _MM_SHUFFLE(0, 1, 2, 3)), 32);
    const __m256i out_re = _mm256_sub_epi32(_mm256_srli_epi64(_mm256_mul_epi32(a, r), 32),
                                            _mm256_srli_epi64(_mm256_mul_epi32(b, i), 32));
    const __m256i out_im = _mm256_add_epi32(_mm256_mul_epi32(b, r), _mm256_mul_epi32(a, i));
    store(y + 2 * k, _mm256_slli_epi32(_mm256_blend_epi32(out_re, out_im, 0xAA), 1));
  }
}

// Four pairs of rotations a step (the contract's sizes are multiples of
// four); the four back points are read with their order reversed, and
// their results (the imaginary part is worked out in the low word, the real
// in the high) leave with every word's order reversed.
__attribute__((target("avx2"))) uint32_t post_rotate_avx2(int32_t *x, const int32_t *ta, const int32_t *tb,
                                                          int32_t half) {
  const int32_t pairs = half / 2;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i reverse_words = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i acc = zero;
  for (int32_t j = 0; j < pairs; j += 4) {
    int32_t *back = x + 2 * (half - 4 - j);
    const __m256i a = widen(ta + j), b = widen(tb + j), na = widen(ta + j + 1), nb = widen(tb + j + 1);
    const __m256i f = load(x + 2 * j), fi = _mm256_srli_epi64(f, 32);
    const __m256i r = _mm256_permute4x64_epi64(load(back), _MM_SHUFFLE(0, 1, 2, 3)), i = _mm256_srli_epi64(r, 32);
    const __m256i o0 = _mm256_sub_epi32(_mm256_srli_epi64(_mm256_mul_epi32(a, f), 32),
                                        _mm256_srli_epi64(_mm256_mul_epi32(b, fi), 32));
    const __m256i o1 = _mm256_add_epi32(_mm256_mul_epi32(nb, i), _mm256_mul_epi32(na, r));
    const __m256i o2 = _mm256_add_epi32(_mm256_mul_epi32(na, i), _mm256_mul_epi32(_mm256_sub_epi32(zero, nb), r));
    const __m256i o3 = _mm256_sub_epi32(_mm256_srli_epi64(_mm256_mul_epi32(_mm256_sub_epi32(zero, b), f), 32),
                                        _mm256_srli_epi64(_mm256_mul_epi32(a, fi), 32));
    const __m256i front = _mm256_slli_epi32(_mm256_blend_epi32(o0, o1, 0xAA), 1);
    const __m256i turned = _mm256_slli_epi32(_mm256_blend_epi32(o3, o2, 0xAA), 1);
    store(x + 2 * j, front);
    store(back, _mm256_permutevar8x32_epi32(turned, reverse_words));
    acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_abs_epi32(front), _mm256_abs_epi32(turned)));
  }
  const __m128i h = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  const __m128i q = _mm_or_si128(h, _mm_srli_si128(h, 8));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(q, _mm_srli_si128(q, 4))));
}

// Eight pairs a step, hi's eight reversed after loading and before storing.
__attribute__((target("avx2"))) void window_turn_avx2(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws,
                                                      int32_t len, int32_t shift) {
  const __m256i zero = _mm256_setzero_si256(), reverse_words = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i count = _mm_cvtsi32_si128(shift);
  int32_t j = 0;
  for (; j + 8 <= len; j += 8) {
    const __m256i x = load(lo + j), y = _mm256_permutevar8x32_epi32(load(hi - j - 7), reverse_words);
    const __m256i c = load(wc + j), s = load(ws + j);
    store(lo + j, _mm256_sra_epi32(q30_sum(x, c, y, _mm256_sub_epi32(zero, s)), count));
    store(hi - j - 7, _mm256_permutevar8x32_epi32(_mm256_sra_epi32(q30_sum(x, s, y, c), count), reverse_words));
  }
  if (j < len) olmk::portable_tail(window_turn_portable, lo + j, hi - j, wc + j, ws + j, len - j, shift);
}

}  // namespace olmk::wma

#endif
