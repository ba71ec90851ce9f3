// Eight 32-bit lanes on x86-64 machines with 256-bit integer vectors, for the
// SBR and parametric-stereo kernels compiled for them. The products come in
// even and odd lanes from the signed 32x32->64 multiply, the only way to have
// them several at a time here.
#pragma once

#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_X86
#include <immintrin.h>

#include <cstdint>

#define OLMK_AAC_LANES __attribute__((target("avx2"), always_inline)) inline

namespace olmk::aac::avx2 {

OLMK_AAC_LANES __m256i load_x8(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// The high words of the signed 64-bit products (mul_hi32).
OLMK_AAC_LANES __m256i mul_hi32_x8(__m256i a, __m256i c) {
  const __m256i even = _mm256_mul_epi32(a, c);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(c, 32));
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

}  // namespace olmk::aac::avx2
#endif
