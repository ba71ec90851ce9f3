// The synthesis window for x86-64 machines with 256-bit vectors and fused
// multiply-add (chosen at run time by the kernel table; the portable form
// stays the reference). The sums are those of the portable form, in doubles
// and exact by the same argument (every tap a multiple of 2^14, every partial
// sum a multiple of 2^14 below 1.37 * 2^62), so a fused multiply-add rounds
// nothing either. Four outputs are finished at once: their four sums side by
// side, the top word of each by an exact floor of the scaled sum, the output
// shift clamped in doubles.
#include "mpeg_audio/kernels.h"

#ifdef OLMK_MPA_X86
#include <immintrin.h>

namespace olmk::mpa {

namespace {

#define OLMK_MPA_FMA __attribute__((target("avx2,fma"), always_inline)) inline

// A ring row as four vectors of doubles.
OLMK_MPA_FMA void widen16(const int32_t *p, __m256d *v) {
  for (int q = 0; q < 4; ++q) v[q] = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * q)));
}
// The row's 16 products with taps w, as four partial sums.
OLMK_MPA_FMA __m256d dot16(const __m256d *v, const double *w) {
  __m256d a = _mm256_mul_pd(v[0], _mm256_loadu_pd(w));
  a = _mm256_fmadd_pd(v[1], _mm256_loadu_pd(w + 4), a);
  a = _mm256_fmadd_pd(v[2], _mm256_loadu_pd(w + 8), a);
  return _mm256_fmadd_pd(v[3], _mm256_loadu_pd(w + 12), a);
}
// The four outputs of partial sums a, b, c, d: sat_shl(floor(sum / 2^32), 6).
OLMK_MPA_FMA __m128i finish4(__m256d a, __m256d b, __m256d c, __m256d d) {
  const __m256d ab = _mm256_hadd_pd(a, b), cd = _mm256_hadd_pd(c, d);
  const __m256d s = _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
  const __m256d top = _mm256_floor_pd(_mm256_mul_pd(s, _mm256_set1_pd(0x1p-32)));
  const __m256d shifted = _mm256_mul_pd(top, _mm256_set1_pd(64.0));
  const __m256d clamped =
      _mm256_min_pd(_mm256_max_pd(shifted, _mm256_set1_pd(INT32_MIN)), _mm256_set1_pd(INT32_MAX));
  return _mm256_cvtpd_epi32(clamped);
}
OLMK_MPA_FMA void put4(__m128i v, int32_t *o0, int32_t *o1, int32_t *o2, int32_t *o3) {
  *o0 = _mm_cvtsi128_si32(v);
  *o1 = _mm_extract_epi32(v, 1);
  *o2 = _mm_extract_epi32(v, 2);
  *o3 = _mm_extract_epi32(v, 3);
}

}  // namespace

__attribute__((target("avx2,fma"))) void sf_wndowing_avx2(const int32_t *half, int32_t index, int32_t *out) {
  const int i = index & 15;
  const double *W = sf_window_f64() + 16 - i;
  __m256d v[4], u[4];
  // Rows r and r + 1, two outputs each.
  for (int r = 1; r < 15; r += 2) {
    widen16(half + 16 * r, v);
    widen16(half + 16 * (r + 1), u);
    const __m128i o = finish4(dot16(v, W + 32 * r), dot16(v, W + 32 * (16 + r)), dot16(u, W + 32 * (r + 1)),
                              dot16(u, W + 32 * (17 + r)));
    put4(o, out + 18 * r, out + 18 * (32 - r), out + 18 * (r + 1), out + 18 * (31 - r));
  }
  // Row 0 (one output), row 15 (two) and row 16 (one, from every other tap:
  // the others are multiplied by zero, which adds nothing).
  widen16(half, v);
  widen16(half + 16 * 15, u);
  const __m256d a = dot16(v, W), b = dot16(u, W + 32 * 15), c = dot16(u, W + 32 * 31);
  widen16(half + 16 * 16, v);
  const __m256d keep = _mm256_castsi256_pd(
      (i & 1) ? _mm256_setr_epi64x(-1, 0, -1, 0) : _mm256_setr_epi64x(0, -1, 0, -1));
  const double *w16 = W + 512;
  __m256d d = _mm256_mul_pd(v[0], _mm256_and_pd(_mm256_loadu_pd(w16), keep));
  for (int q = 1; q < 4; ++q) d = _mm256_fmadd_pd(v[q], _mm256_and_pd(_mm256_loadu_pd(w16 + 4 * q), keep), d);
  put4(finish4(a, b, c, d), out, out + 18 * 15, out + 18 * 17, out + 18 * 16);
}

}  // namespace olmk::mpa
#endif
