// Eight 32-bit lanes on x86-64 machines with 256-bit integer vectors: the
// wrapping and saturating operations of common/fixed.h, lane by lane, for the
// MPEG audio kernels compiled for those machines. The Q31 products come in
// even and odd lanes from the signed 32x32->64 multiply, the only way to have
// them several at a time here.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace olmk::mpa::avx2 {

#define OLMK_MPA_LANES __attribute__((target("avx2"), always_inline)) inline

OLMK_MPA_LANES __m256i load8(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
OLMK_MPA_LANES __m256i lanes(int a, int b, int c, int d, int e, int f, int g, int h) {
  return _mm256_setr_epi32(a, b, c, d, e, f, g, h);
}
OLMK_MPA_LANES __m256i permute(__m256i v, __m256i idx) { return _mm256_permutevar8x32_epi32(v, idx); }
OLMK_MPA_LANES __m256i reverse(__m256i v) { return permute(v, lanes(7, 6, 5, 4, 3, 2, 1, 0)); }

// Where the sign bit of pick is set, alt; elsewhere v.
OLMK_MPA_LANES __m256i select(__m256i v, __m256i alt, __m256i pick) {
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(v), _mm256_castsi256_ps(alt), _mm256_castsi256_ps(pick)));
}
// The bound an overflow from a saturates to: INT32_MAX for a >= 0, INT32_MIN below.
OLMK_MPA_LANES __m256i bound(__m256i a) { return _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX)); }

OLMK_MPA_LANES __m256i sat_add8(__m256i a, __m256i b) {
  const __m256i r = _mm256_add_epi32(a, b);
  // Overflow: both operands' signs differ from the result's.
  const __m256i ov = _mm256_and_si256(_mm256_xor_si256(a, r), _mm256_xor_si256(b, r));
  return select(r, bound(a), ov);
}
OLMK_MPA_LANES __m256i sat_sub8(__m256i a, __m256i b) {
  const __m256i r = _mm256_sub_epi32(a, b);
  const __m256i ov = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, r));
  return select(r, bound(a), ov);
}
// v << s clamped to the int32 range (s 0..31 per lane).
OLMK_MPA_LANES __m256i sat_shl8(__m256i v, __m256i s) {
  const __m256i r = _mm256_sllv_epi32(v, s);
  const __m256i kept = _mm256_cmpeq_epi32(_mm256_srav_epi32(r, s), v);
  return select(bound(v), r, kept);
}
// floor(a * c / 2^31) wrapped to 32 bits, per lane.
OLMK_MPA_LANES __m256i mul_q31x8(__m256i a, __m256i c) {
  const __m256i even = _mm256_mul_epi32(a, c);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(c, 32));
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 31), _mm256_slli_epi64(odd, 1), 0xAA);
}

}  // namespace olmk::mpa::avx2
