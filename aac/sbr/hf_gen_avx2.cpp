// The 256-bit forms of the SBR high band's covariance sums and predictor:
// eight values or four bands (real and imaginary parts side by side, as the
// rows hold them) a step, each product the signed 64-bit one, its high word
// summed word by word, so that every sum is the portable form's.
#include "common/avx2_tail.h"
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_X86
#include "aac/sbr/avx2_lanes.h"

namespace olmk::aac {

namespace {

using namespace olmk::aac::avx2;

// Products of the even lanes (a and b as they are) and of the odd ones, both
// as 64-bit lanes whose high words are the high words wanted.
OLMK_AAC_LANES __m256i products(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
OLMK_AAC_LANES __m256i odd_products(__m256i a, __m256i b) {
  return _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
}
OLMK_AAC_LANES __m256i both_products(__m256i a, __m256i b) {
  return _mm256_add_epi32(products(a, b), odd_products(a, b));
}

// The sum of the high words (the odd words) of v.
OLMK_AAC_LANES int32_t high_word_sum(__m256i v) {
  __m128i h = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_extract_epi32(h, 1);
}

// The live lanes' values at p, shifted left by count; the others zero.
OLMK_AAC_LANES __m256i at(const int32_t *p, __m256i live, __m128i count) {
  return _mm256_sll_epi32(_mm256_maskload_epi32(p, live), count);
}

OLMK_AAC_LANES __m256i load_four_wide(const int32_t *p) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

}  // namespace

__attribute__((target("avx2"))) void sbr_cov_lags_avx2(const int32_t *re, const int32_t *im, int32_t rows,
                                                       int32_t sh, int32_t *sums) {
  __m256i r01 = _mm256_setzero_si256(), i01 = r01, r02 = r01, i02 = r01, p11 = r01;
  const __m128i count = _mm_cvtsi32_si128(sh);
  // The last step's lanes past the rows read nothing and count as zero.
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int32_t n = 2; n < rows; n += 8) {
    const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(rows - n), lane);
    const __m256i r0 = at(re + n, live, count), r1 = at(re + n - 1, live, count), r2 = at(re + n - 2, live, count);
    const __m256i m0 = at(im + n, live, count), m1 = at(im + n - 1, live, count), m2 = at(im + n - 2, live, count);
    r01 = _mm256_add_epi32(r01, _mm256_add_epi32(both_products(r0, r1), both_products(m0, m1)));
    i01 = _mm256_add_epi32(i01, _mm256_sub_epi32(both_products(m0, r1), both_products(r0, m1)));
    r02 = _mm256_add_epi32(r02, _mm256_add_epi32(both_products(r0, r2), both_products(m0, m2)));
    i02 = _mm256_add_epi32(i02, _mm256_sub_epi32(both_products(m0, r2), both_products(r0, m2)));
    p11 = _mm256_add_epi32(p11, _mm256_add_epi32(both_products(r1, r1), both_products(m1, m1)));
  }
  const __m256i all[5] = {r01, i01, r02, i02, p11};
  for (int j = 0; j < 5; ++j) sums[j] = high_word_sum(all[j]);
}

__attribute__((target("avx2"))) void sbr_lpc_apply_avx2(int32_t bands, int32_t n, const SbrLpcBands *k,
                                                        const int32_t *src, int32_t *dst) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    // Each band's coefficients in the low word of its 64-bit lane.
    const __m256i a0r = load_four_wide(k->a0r + b), a0i = load_four_wide(k->a0i + b);
    const __m256i a1r = load_four_wide(k->a1r + b), a1i = load_four_wide(k->a1i + b);
    const int32_t *s = src + 2 * b;
    int32_t *d = dst + 2 * b;
    __m256i x0 = load_x8(s), x1 = load_x8(s + 128);
    for (int32_t l = 0; l < n; ++l) {
      const __m256i x2 = load_x8(s + 128 * (l + 2));
      const __m256i x1i = _mm256_srli_epi64(x1, 32), x0i = _mm256_srli_epi64(x0, 32);
      const __m256i sr = _mm256_add_epi32(_mm256_sub_epi32(products(x1, a0r), products(x1i, a0i)),
                                          _mm256_sub_epi32(products(x0, a1r), products(x0i, a1i)));
      const __m256i si = _mm256_add_epi32(_mm256_add_epi32(products(x1i, a0r), products(x1, a0i)),
                                          _mm256_add_epi32(products(x0i, a1r), products(x0, a1i)));
      const __m256i y = _mm256_blend_epi32(_mm256_srli_epi64(sr, 32), si, 0xAA);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 128 * l), _mm256_add_epi32(x2, _mm256_slli_epi32(y, 4)));
      x0 = x1;
      x1 = x2;
    }
  }
  if (b < bands) olmk::portable_tail(sbr_lpc_apply_bands_portable, b, bands, n, k, src, dst);
}

}  // namespace olmk::aac

#endif
