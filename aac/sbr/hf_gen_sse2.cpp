// The 128-bit forms of the SBR high band's covariance sums and predictor for
// every x86-64 processor: four values or bands a step, the products built as
// common/sse2_lanes.h describes, so that every sum is the portable form's.
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_SSE2
#include "common/sse2_lanes.h"

namespace olmk::aac {

namespace {

using namespace olmk::sse2;

// The high words of products summed lane by lane, and the sign corrections
// they still lack.
struct HighSum {
  Wide wide = {_mm_setzero_si128(), _mm_setzero_si128()};
  __m128i fix = _mm_setzero_si128();
  void add(__m128i a, __m128i b) {
    wide = wide + mul_wide(a, b);
    fix = _mm_add_epi32(fix, sign_fix(a, b));
  }
  void sub(__m128i a, __m128i b) {
    wide = wide - mul_wide(a, b);
    fix = _mm_sub_epi32(fix, sign_fix(a, b));
  }
  __m128i lanes() const { return _mm_sub_epi32(high_words(wide), fix); }
};

inline int32_t lane_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

}  // namespace

void sbr_cov_lags_sse2(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums) {
  HighSum r01, i01, r02, i02, p11;
  const __m128i count = _mm_cvtsi32_si128(sh);
  auto at = [count](const int32_t *p) { return _mm_sll_epi32(load(p), count); };
  int32_t n = 2;
  for (; n + 4 <= rows; n += 4) {
    const __m128i r0 = at(re + n), r1 = at(re + n - 1), r2 = at(re + n - 2);
    const __m128i m0 = at(im + n), m1 = at(im + n - 1), m2 = at(im + n - 2);
    r01.add(r0, r1);
    r01.add(m0, m1);
    i01.add(m0, r1);
    i01.sub(r0, m1);
    r02.add(r0, r2);
    r02.add(m0, m2);
    i02.add(m0, r2);
    i02.sub(r0, m2);
    p11.add(r1, r1);
    p11.add(m1, m1);
  }
  int32_t rest[5] = {0, 0, 0, 0, 0};
  if (n < rows) sbr_cov_lags_portable(re + n - 2, im + n - 2, rows - n + 2, sh, rest);
  const HighSum *all[5] = {&r01, &i01, &r02, &i02, &p11};
  for (int j = 0; j < 5; ++j)
    sums[j] = static_cast<int32_t>(static_cast<uint32_t>(lane_sum(all[j]->lanes())) + static_cast<uint32_t>(rest[j]));
}

void sbr_lpc_apply_sse2(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src, int32_t *dst) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const __m128i a0r = load(k->a0r + b), a0i = load(k->a0i + b), a1r = load(k->a1r + b), a1i = load(k->a1i + b);
    const int32_t *s = src + 2 * b;
    int32_t *d = dst + 2 * b;
    __m128i lo = load(s), hi = load(s + 4);
    __m128i x0r = real_parts(lo, hi), x0i = imag_parts(lo, hi);
    lo = load(s + 128);
    hi = load(s + 132);
    __m128i x1r = real_parts(lo, hi), x1i = imag_parts(lo, hi);
    for (int32_t l = 0; l < n; ++l) {
      lo = load(s + 128 * (l + 2));
      hi = load(s + 128 * (l + 2) + 4);
      HighSum sr, si;
      sr.add(a0r, x1r);
      sr.sub(a0i, x1i);
      sr.add(a1r, x0r);
      sr.sub(a1i, x0i);
      si.add(a0r, x1i);
      si.add(a0i, x1r);
      si.add(a1r, x0i);
      si.add(a1i, x0r);
      const __m128i yr = _mm_slli_epi32(sr.lanes(), 4), yi = _mm_slli_epi32(si.lanes(), 4);
      store(d + 128 * l, _mm_add_epi32(lo, _mm_unpacklo_epi32(yr, yi)));
      store(d + 128 * l + 4, _mm_add_epi32(hi, _mm_unpackhi_epi32(yr, yi)));
      x0r = x1r;
      x0i = x1i;
      x1r = real_parts(lo, hi);
      x1i = imag_parts(lo, hi);
    }
  }
  if (b < bands) sbr_lpc_apply_bands_portable(b, bands, n, k, src, dst);
}

}  // namespace olmk::aac

#endif
