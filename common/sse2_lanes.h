// Four 32-bit lanes on every x86-64 processor (SSE2 is part of the
// architecture's baseline): the loads, stores and word picks the 128-bit
// kernel forms of every family share.
#pragma once

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace olmk::sse2 {

inline __m128i load(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(int32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Four words picked from two registers: lanes i0, i1 of a, then i2, i3 of b.
template <int kImm>
inline __m128i pick(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), kImm));
}
constexpr int kEvenWords = _MM_SHUFFLE(2, 0, 2, 0);
constexpr int kOddWords = _MM_SHUFFLE(3, 1, 3, 1);

}  // namespace olmk::sse2

#endif
