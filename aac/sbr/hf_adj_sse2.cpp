// The 128-bit forms of the SBR high band's slot adjustment and band
// energies for every x86-64 processor: the products built as
// common/sse2_lanes.h describes, so that every output word is the portable
// form's.
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_SSE2
#include "aac/sbr/hf_adj_lanes.h"
#include "common/sse2_lanes.h"

namespace olmk::aac {

namespace {

using namespace olmk::sse2;

// Bits 19..50 of the signed 64-bit products: those of the unsigned ones
// less the correction, which sits at bit 32 and so at bit 13 here.
inline __m128i product_bits19(__m128i a, __m128i b) {
  const Wide w = mul_wide(a, b);
  const __m128i bits = pick<kEvenWords>(_mm_srli_epi64(w.even, 19), _mm_srli_epi64(w.odd, 19));
  return _mm_sub_epi32(_mm_shuffle_epi32(bits, _MM_SHUFFLE(3, 1, 2, 0)), _mm_slli_epi32(sign_fix(a, b), 13));
}

inline __m128i negated_where(__m128i v, __m128i mask) { return _mm_sub_epi32(_mm_xor_si128(v, mask), mask); }

}  // namespace

int32_t sbr_adjust_slot_sse2(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                             const int32_t *qf, const int32_t *s, int32_t *x) {
  if (!sbr_noise_index_vectorisable(noise_idx))
    return sbr_adjust_slot_portable(k0, phase, noise_idx, m, gf, qf, s, x);
  // Where the sinusoid goes: the real part at phases 0 and 2 (negated at
  // 2), the imaginary part at 1 and 3 (negated at 3 and in odd bands).
  const __m128i all = _mm_set1_epi32(-1), none = _mm_setzero_si128();
  const __m128i odd_bands = (k0 & 1) ? _mm_set_epi32(0, -1, 0, -1) : _mm_set_epi32(-1, 0, -1, 0);
  const __m128i keep_re = phase == 0 || phase == 2 ? all : none, neg_re = phase == 2 ? all : none;
  const __m128i keep_im = phase == 1 || phase == 3 ? all : none;
  const __m128i neg_im = _mm_xor_si128(odd_bands, phase == 3 ? all : none);
  int32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    int32_t wrapped[8];
    const int32_t *noise = sbr_noise_words(noise_idx, wrapped);
    const __m128i n_lo = load(noise), n_hi = load(noise + 4);
    const __m128i x_lo = load(x + 2 * i), x_hi = load(x + 2 * i + 4);
    const __m128i g = load(gf + i), q = load(qf + i), sv = load(s + i);
    const __m128i noise_re = _mm_srai_epi32(mul_hi32_x4(real_parts(n_lo, n_hi), q), 6);
    const __m128i noise_im = _mm_srai_epi32(mul_hi32_x4(imag_parts(n_lo, n_hi), q), 6);
    const __m128i re = _mm_add_epi32(_mm_add_epi32(product_bits19(real_parts(x_lo, x_hi), g), noise_re),
                                     _mm_and_si128(negated_where(sv, neg_re), keep_re));
    const __m128i im = _mm_add_epi32(_mm_add_epi32(product_bits19(imag_parts(x_lo, x_hi), g), noise_im),
                                     _mm_and_si128(negated_where(sv, neg_im), keep_im));
    store_complex(x + 2 * i, re, im);
    noise_idx = (noise_idx + 8) & (kSbrNoiseWords - 1);
  }
  if (i < m) noise_idx = sbr_adjust_slot_portable(k0 + i, phase, noise_idx, m - i, gf + i, qf + i, s + i, x + 2 * i);
  return noise_idx;
}

// Eight bands a step (two for the last ones), a register of two bands'
// 64-bit sums for each pair: the squares of the magnitudes, which the
// unsigned products give exactly.
namespace {

// The squares of two bands' values at p, summed per band.
inline __m128i two_band_squares(const int32_t *p) {
  const __m128i v = _mm_srai_epi32(load(p), 5), sign = _mm_srai_epi32(v, 31);
  const __m128i u = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
  return _mm_add_epi64(_mm_mul_epu32(u, u), _mm_mul_epu32(_mm_srli_epi64(u, 32), _mm_srli_epi64(u, 32)));
}

}  // namespace

void sbr_band_energies_sse2(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e) {
  int32_t b = 0;
  for (; b + 8 <= bands; b += 8) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int32_t r = 0; r < rows; ++r)
      for (int j = 0; j < 4; ++j) acc[j] = _mm_add_epi64(acc[j], two_band_squares(x + 128 * r + 2 * b + 4 * j));
    for (int j = 0; j < 4; ++j) _mm_storeu_si128(reinterpret_cast<__m128i *>(e + b + 2 * j), acc[j]);
  }
  for (; b + 2 <= bands; b += 2) {
    __m128i acc = _mm_setzero_si128();
    for (int32_t r = 0; r < rows; ++r) acc = _mm_add_epi64(acc, two_band_squares(x + 128 * r + 2 * b));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(e + b), acc);
  }
  if (b < bands) sbr_band_energies_from_portable(b, x, bands, rows, e);
}

}  // namespace olmk::aac

#endif
