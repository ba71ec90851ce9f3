// Four 32-bit lanes on every x86-64 processor (SSE2 is part of the
// architecture's baseline): the loads, stores, word picks and signed
// products the 128-bit kernel forms of every family share.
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

// The real and the imaginary parts of four complex values held re/im
// interleaved in a (values 0, 1) and b (values 2, 3), and back to re/im
// interleaved at p.
inline __m128i real_parts(__m128i a, __m128i b) { return pick<kEvenWords>(a, b); }
inline __m128i imag_parts(__m128i a, __m128i b) { return pick<kOddWords>(a, b); }
inline void store_complex(int32_t *p, __m128i re, __m128i im) {
  store(p, _mm_unpacklo_epi32(re, im));
  store(p + 4, _mm_unpackhi_epi32(re, im));
}

// Signed high words of 32x32->64 products. SSE2 multiplies only unsigned
// lanes 0 and 2 into 64 bits; a signed product differs from the unsigned
// one by 2^32 (sa b + sb a) modulo 2^64 (sa, sb the operands' sign bits),
// so a signed high word is the unsigned one less that correction, modulo
// 2^32. High words of several products are summed as 32-bit words before
// they are gathered, their corrections beside them: each result is the
// scalar mul_hi32 sum bit for bit.

// The unsigned 64-bit products of lanes 0, 2 (even) and 1, 3 (odd). Their
// high words add as 32-bit words with no carry between lanes.
struct Wide {
  __m128i even, odd;
};
inline Wide mul_wide(__m128i a, __m128i b) {
  return {_mm_mul_epu32(a, b), _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32))};
}
inline Wide operator+(Wide x, Wide y) { return {_mm_add_epi32(x.even, y.even), _mm_add_epi32(x.odd, y.odd)}; }
inline Wide operator-(Wide x, Wide y) { return {_mm_sub_epi32(x.even, y.even), _mm_sub_epi32(x.odd, y.odd)}; }
// The high words in lane order.
inline __m128i high_words(Wide w) {
  return _mm_shuffle_epi32(pick<kOddWords>(w.even, w.odd), _MM_SHUFFLE(3, 1, 2, 0));
}

// A factor the same in every lane, with its sign mask worked out once.
struct Splat {
  __m128i v, sign;
};
inline Splat splat(int32_t k) { return {_mm_set1_epi32(k), _mm_set1_epi32(k < 0 ? -1 : 0)}; }
inline Wide mul_wide(__m128i a, Splat k) { return {_mm_mul_epu32(a, k.v), _mm_mul_epu32(_mm_srli_epi64(a, 32), k.v)}; }

// What the signed product's high word lacks from the unsigned one.
inline __m128i sign_fix(__m128i a, __m128i b) {
  return _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(a, 31), b), _mm_and_si128(_mm_srai_epi32(b, 31), a));
}
inline __m128i sign_fix(__m128i a, Splat k) {
  return _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(a, 31), k.v), _mm_and_si128(k.sign, a));
}

// mul_hi32 lane by lane (b a register or a Splat).
template <typename B>
inline __m128i mul_hi32_x4(__m128i a, B b) {
  return _mm_sub_epi32(high_words(mul_wide(a, b)), sign_fix(a, b));
}
// mul_hi32(a, b) + mul_hi32(c, d) and mul_hi32(a, b) - mul_hi32(c, d),
// wrapping.
template <typename B, typename D>
inline __m128i mul_hi32_sum_x4(__m128i a, B b, __m128i c, D d) {
  return _mm_sub_epi32(high_words(mul_wide(a, b) + mul_wide(c, d)), _mm_add_epi32(sign_fix(a, b), sign_fix(c, d)));
}
template <typename B, typename D>
inline __m128i mul_hi32_diff_x4(__m128i a, B b, __m128i c, D d) {
  return _mm_sub_epi32(high_words(mul_wide(a, b) - mul_wide(c, d)), _mm_sub_epi32(sign_fix(a, b), sign_fix(c, d)));
}

}  // namespace olmk::sse2

#endif
