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

// Only the sums over all lanes matter here, so the even and odd products'
// high words gather in one register and their sign corrections in another.
struct LaneSum {
  __m128i high = _mm_setzero_si128(), fix = _mm_setzero_si128();
};

void sbr_cov_lags_sse2(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums) {
  LaneSum r01, i01, r02, i02, p11;
  const __m128i count = _mm_cvtsi32_si128(sh);
  // A vector of values with its odd lanes moved down and its sign masks.
  struct Lanes {
    __m128i v, odd, sign;
  };
  auto at = [count](const int32_t *p) {
    const __m128i v = _mm_sll_epi32(load(p), count);
    return Lanes{v, _mm_srli_epi64(v, 32), _mm_srai_epi32(v, 31)};
  };
  auto add = [](LaneSum &acc, const Lanes &a, const Lanes &b) {
    acc.high = _mm_add_epi32(acc.high, _mm_add_epi32(_mm_mul_epu32(a.v, b.v), _mm_mul_epu32(a.odd, b.odd)));
    acc.fix = _mm_add_epi32(acc.fix, _mm_add_epi32(_mm_and_si128(a.sign, b.v), _mm_and_si128(b.sign, a.v)));
  };
  auto sub = [](LaneSum &acc, const Lanes &a, const Lanes &b) {
    acc.high = _mm_sub_epi32(acc.high, _mm_add_epi32(_mm_mul_epu32(a.v, b.v), _mm_mul_epu32(a.odd, b.odd)));
    acc.fix = _mm_sub_epi32(acc.fix, _mm_add_epi32(_mm_and_si128(a.sign, b.v), _mm_and_si128(b.sign, a.v)));
  };
  int32_t n = 2;
  for (; n + 4 <= rows; n += 4) {
    const Lanes r0 = at(re + n), r1 = at(re + n - 1), r2 = at(re + n - 2);
    const Lanes m0 = at(im + n), m1 = at(im + n - 1), m2 = at(im + n - 2);
    add(r01, r0, r1);
    add(r01, m0, m1);
    add(i01, m0, r1);
    sub(i01, r0, m1);
    add(r02, r0, r2);
    add(r02, m0, m2);
    add(i02, m0, r2);
    sub(i02, r0, m2);
    add(p11, r1, r1);
    add(p11, m1, m1);
  }
  int32_t rest[5] = {0, 0, 0, 0, 0};
  if (n < rows) sbr_cov_lags_portable(re + n - 2, im + n - 2, rows - n + 2, sh, rest);
  const LaneSum *all[5] = {&r01, &i01, &r02, &i02, &p11};
  for (int j = 0; j < 5; ++j) {
    // The high words sit in lanes 1 and 3.
    const __m128i high = _mm_srli_epi64(all[j]->high, 32);
    const uint32_t total = static_cast<uint32_t>(lane_sum(high)) - static_cast<uint32_t>(lane_sum(all[j]->fix));
    sums[j] = static_cast<int32_t>(total + static_cast<uint32_t>(rest[j]));
  }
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
