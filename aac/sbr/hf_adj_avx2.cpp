// The 256-bit forms of the SBR high band's slot adjustment and band
// energies: four bands a register with their real and imaginary parts side
// by side as x holds them, each product the signed 64-bit one, so that
// every output word is the portable form's.
#include "common/avx2_tail.h"
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_X86
#include "aac/sbr/avx2_lanes.h"
#include "aac/sbr/hf_adj_lanes.h"

namespace olmk::aac {

namespace {

using namespace olmk::aac::avx2;

OLMK_AAC_LANES __m256i load_four_wide(const int32_t *p) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Four bands of x (re/im interleaved) with the noise words n beside them:
// gains, noise levels and the sinusoid levels where keep says, negated where
// neg says.
OLMK_AAC_LANES __m256i adjust_four(__m256i v, __m256i n, const int32_t *gf, const int32_t *qf, const int32_t *s,
                                   __m256i keep, __m256i neg) {
  const __m256i g = load_four_wide(gf), q = load_four_wide(qf);
  const __m256i sv = _mm256_permutevar8x32_epi32(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))),
      _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  // Bits 19..50 of the products: the real parts' into the low words, the
  // imaginary parts' into the high ones.
  const __m256i gain = _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epi32(v, g), 19),
                                          _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), g), 13), 0xAA);
  const __m256i noise = _mm256_srai_epi32(
      _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epi32(n, q), 32), _mm256_mul_epi32(_mm256_srli_epi64(n, 32), q),
                         0xAA),
      6);
  const __m256i sin = _mm256_and_si256(_mm256_sub_epi32(_mm256_xor_si256(sv, neg), neg), keep);
  return _mm256_add_epi32(_mm256_add_epi32(gain, noise), sin);
}

}  // namespace

__attribute__((target("avx2"))) int32_t sbr_adjust_slot_avx2(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m,
                                                             const int32_t *gf, const int32_t *qf, const int32_t *s,
                                                             int32_t *x) {
  if (!sbr_noise_index_vectorisable(noise_idx))
    return sbr_adjust_slot_portable(k0, phase, noise_idx, m, gf, qf, s, x);
  // Where the sinusoid goes: the real part at phases 0 and 2 (negated at
  // 2), the imaginary part at 1 and 3 (negated at 3 and in odd bands).
  const int32_t kr = phase == 0 || phase == 2 ? -1 : 0, ki = phase == 1 || phase == 3 ? -1 : 0;
  const int32_t nr = phase == 2 ? -1 : 0, n3 = phase == 3 ? -1 : 0;
  const int32_t ne = n3 ^ ((k0 & 1) ? -1 : 0), no = ~ne;  // bands k0, k0 + 2 and k0 + 1, k0 + 3
  const __m256i keep = _mm256_setr_epi32(kr, ki, kr, ki, kr, ki, kr, ki);
  const __m256i neg = _mm256_setr_epi32(nr, ne, nr, no, nr, ne, nr, no);
  int32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    int32_t wrapped[8];
    const __m256i n = load_x8(sbr_noise_words(noise_idx, wrapped));
    const __m256i v = adjust_four(load_x8(x + 2 * i), n, gf + i, qf + i, s + i, keep, neg);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + 2 * i), v);
    noise_idx = (noise_idx + 8) & (kSbrNoiseWords - 1);
  }
  if (i < m) noise_idx = olmk::portable_tail(sbr_adjust_slot_portable, k0 + i, phase, noise_idx, m - i, gf + i, qf + i, s + i, x + 2 * i);
  return noise_idx;
}

// Eight bands a step (four for the last ones), a register of four bands'
// 64-bit sums for each half.
__attribute__((target("avx2"))) void sbr_band_energies_avx2(const int32_t *x, int32_t bands, int32_t rows,
                                                            uint64_t *e) {
  int32_t b = 0;
  for (; b + 8 <= bands; b += 8) {
    __m256i lo = _mm256_setzero_si256(), hi = lo;
    for (int32_t r = 0; r < rows; ++r) {
      const __m256i v0 = _mm256_srai_epi32(load_x8(x + 128 * r + 2 * b), 5);
      const __m256i v1 = _mm256_srai_epi32(load_x8(x + 128 * r + 2 * b + 8), 5);
      const __m256i w0 = _mm256_srli_epi64(v0, 32), w1 = _mm256_srli_epi64(v1, 32);
      lo = _mm256_add_epi64(lo, _mm256_add_epi64(_mm256_mul_epi32(v0, v0), _mm256_mul_epi32(w0, w0)));
      hi = _mm256_add_epi64(hi, _mm256_add_epi64(_mm256_mul_epi32(v1, v1), _mm256_mul_epi32(w1, w1)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(e + b), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(e + b + 4), hi);
  }
  if (b + 4 <= bands) {
    __m256i acc = _mm256_setzero_si256();
    for (int32_t r = 0; r < rows; ++r) {
      const __m256i v = _mm256_srai_epi32(load_x8(x + 128 * r + 2 * b), 5), w = _mm256_srli_epi64(v, 32);
      acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_mul_epi32(v, v), _mm256_mul_epi32(w, w)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(e + b), acc);
    b += 4;
  }
  if (b < bands) olmk::portable_tail(sbr_band_energies_from_portable, b, x, bands, rows, e);
}

}  // namespace olmk::aac

#endif
