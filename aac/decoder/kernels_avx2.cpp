// 256-bit forms of the AAC IMDCT kernels for x86-64 processors that have
// them (chosen at init). The points stay interleaved as the portable form
// keeps them: four complex points to a register, each 64-bit lane one
// point, its real part the low word. The signed 32x32->64 multiply of the
// even words then gives every product exactly, with no sign correction and
// no shuffles to split real from imaginary parts.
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

}  // namespace olmk::aac

#endif
