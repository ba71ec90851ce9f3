// The synthesis DCT's first four stages eight lanes at a time, for x86-64
// machines with 256-bit integer vectors (chosen at run time by the kernel
// table; the portable form stays the reference). Every lane does exactly what
// the portable form does to its value: the wrapping and saturating sums, the
// Q31 product truncated to bits 31..62 of the 64-bit product, the wrapping or
// saturating shift.
#include "mpeg_audio/kernels.h"

#ifdef OLMK_MPA_X86
#include "mpeg_audio/avx2_lanes.h"
#include "mpeg_audio/synth_dct.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk::mpa {

using namespace avx2;

__attribute__((target("avx2"))) void sf_dct64_avx2(const int32_t *in, int32_t *out_a, int32_t *out_b) {
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  // Inputs inserted lane by lane in registers (from separate words GCC
  // builds the vector through memory, which stalls the loads).
  __m256i x[4];
  for (int q = 0; q < 4; ++q) {
    const int32_t *p = in + 18 * 8 * q;
    __m128i lo = _mm_cvtsi32_si128(p[0]), hi = _mm_cvtsi32_si128(p[72]);
    lo = _mm_insert_epi32(lo, p[18], 1);
    hi = _mm_insert_epi32(hi, p[90], 1);
    lo = _mm_insert_epi32(lo, p[36], 2);
    hi = _mm_insert_epi32(hi, p[108], 2);
    lo = _mm_insert_epi32(lo, p[54], 3);
    hi = _mm_insert_epi32(hi, p[126], 3);
    x[q] = _mm256_set_m128i(hi, lo);
  }
  // Stage 1: i against 31 - i, wrapping.
  __m256i y[4];
  {
    const __m256i r3 = reverse(x[3]), r2 = reverse(x[2]);
    y[0] = _mm256_add_epi32(x[0], r3);
    y[1] = _mm256_add_epi32(x[1], r2);
    y[2] = _mm256_sllv_epi32(mul_q31x8(_mm256_sub_epi32(x[0], r3), load8(C)), load8(kmp123d_tbl_sf_dct64_shf16));
    y[3] = _mm256_sllv_epi32(mul_q31x8(_mm256_sub_epi32(x[1], r2), load8(C + 8)),
                             load8(kmp123d_tbl_sf_dct64_shf16 + 8));
  }
  // Stage 2: within each half, i against 15 - i, saturating.
  {
    const __m256i c = load8(C + 16), s = load8(kmp123d_tbl_sf_dct64_shf8);
    for (int h = 0; h < 4; h += 2) {
      const __m256i r = reverse(y[h + 1]);
      x[h] = sat_add8(y[h], r);
      x[h + 1] = _mm256_sllv_epi32(mul_q31x8(sat_sub8(y[h], r), c), s);
    }
  }
  // Stage 3: within each group of eight, i against 7 - i; sums in lanes
  // 0..3, scaled differences in lanes 4..7.
  {
    const __m256i lo = lanes(0, 1, 2, 3, 0, 1, 2, 3), hi = lanes(7, 6, 5, 4, 7, 6, 5, 4);
    const __m256i c = lanes(0, 0, 0, 0, C[24], C[25], C[26], C[27]);
    const __m256i s = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kmp123d_tbl_sf_dct64_shf4)),
                                       _mm_setzero_si128());
    for (int q = 0; q < 4; ++q) {
      const __m256i l = permute(x[q], lo), r = permute(x[q], hi);
      y[q] = _mm256_blend_epi32(sat_add8(l, r), sat_shl8(mul_q31x8(sat_sub8(l, r), c), s), 0xF0);
    }
  }
  // Stage 4 on the groups of four a0..a3: first u0 v0 u1 v1, then
  // S[p] S[p+1] D[p] D[p+1] (as the portable stage 4).
  alignas(32) int32_t S[16], D[16];
  {
    const __m256i l1 = lanes(0, 1, 0, 1, 4, 5, 4, 5), r1 = lanes(3, 2, 3, 2, 7, 6, 7, 6);
    const __m256i c1 = lanes(0, 0, C[28], C[29], 0, 0, C[28], C[29]);
    const __m256i l2 = lanes(0, 2, 0, 3, 4, 6, 4, 7), r2 = lanes(1, 3, 1, 2, 5, 7, 5, 6);
    const __m256i c2 = lanes(0, 0, C[30], C[31], 0, 0, C[30], C[31]);
    const __m256i sd = lanes(0, 1, 4, 5, 2, 3, 6, 7);
    for (int q = 0; q < 4; ++q) {
      __m256i l = permute(y[q], l1), r = permute(y[q], r1);
      const __m256i m = mul_q31x8(sat_sub8(l, r), c1);
      const __m256i t = _mm256_blend_epi32(_mm256_blend_epi32(sat_add8(l, r), m, 0x44), sat_add8(m, m), 0x88);
      l = permute(t, l2);
      r = permute(t, r2);
      const __m256i o = permute(_mm256_blend_epi32(sat_add8(l, r), mul_q31x8(sat_sub8(l, r), c2), 0xCC), sd);
      _mm_store_si128(reinterpret_cast<__m128i *>(S + 4 * q), _mm256_castsi256_si128(o));
      _mm_store_si128(reinterpret_cast<__m128i *>(D + 4 * q), _mm256_extracti128_si256(o, 1));
    }
  }
  sf_dct64_sums(S, D, out_a, out_b);
}

}  // namespace olmk::mpa
#endif
