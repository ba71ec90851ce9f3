// The long IMDCT and the alias butterflies eight lanes at a time, for x86-64 machines with 256-bit
// integer vectors (chosen at run time by the kernel table; the portable form
// stays the reference). The nine-point sums take each cosine table's eight
// products at once and add them with the signs of their cosines; every add
// wraps, so the order of the adds does not change the sum. Every product is
// truncated exactly as in the portable form.
#include "mpeg_audio/kernels.h"

#ifdef OLMK_MPA_X86
#include "mpeg_audio/avx2_lanes.h"
#include "mpeg_audio/fixed_point.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk::mpa {

using namespace avx2;

namespace {

inline int32_t q31s(int32_t a, int32_t b) { return bits_from(prod(a, b), 31); }

// Sign of cos(k * pi / 18).
constexpr int32_t cos_sign(int k) { return (k % 36 < 9 || k % 36 > 27) ? 1 : -1; }

// The signs of products m = 1..8 in output j's sum, one lane per m.
OLMK_MPA_LANES __m256i signs(int j) {
  const int k = 2 * j + 1;
  return lanes(cos_sign(k), cos_sign(2 * k), cos_sign(3 * k), cos_sign(4 * k), cos_sign(5 * k), cos_sign(6 * k),
               cos_sign(7 * k), cos_sign(8 * k));
}

// Lanes 0, 2, 4, 6 of a and of b, in that order.
OLMK_MPA_LANES __m256i evens(__m256i a, __m256i b) {
  const __m256i idx = lanes(0, 2, 4, 6, 0, 2, 4, 6);
  return _mm256_blend_epi32(permute(a, idx), permute(b, idx), 0xF0);
}
OLMK_MPA_LANES __m256i odds(__m256i a, __m256i b) {
  const __m256i idx = lanes(1, 3, 5, 7, 1, 3, 5, 7);
  return _mm256_blend_epi32(permute(a, idx), permute(b, idx), 0xF0);
}

// The nine-point sums of v[0..8] (v0 and lanes v[1..8]) as lanes 0..7 of the
// result (outputs 0..7) and output 8 in *e8.
OLMK_MPA_LANES __m256i nine_point_sums(const int32_t *v, int32_t v0, __m256i m18, __m256i *tbl, int32_t *e8) {
  const __m256i p0 = mul_q31x8(m18, tbl[0]), p2 = mul_q31x8(m18, tbl[1]), p3 = mul_q31x8(m18, tbl[2]);
  const __m256i h1 = _mm256_hadd_epi32(_mm256_sign_epi32(p0, signs(0)), _mm256_sign_epi32(p0, signs(8)));
  const __m256i h2 = _mm256_hadd_epi32(_mm256_sign_epi32(p2, signs(2)), _mm256_sign_epi32(p2, signs(6)));
  const __m256i h3 = _mm256_hadd_epi32(_mm256_sign_epi32(p3, signs(3)), _mm256_sign_epi32(p3, signs(5)));
  const __m256i g1 = _mm256_hadd_epi32(h1, h2), g3 = _mm256_hadd_epi32(h3, h3);
  // Outputs 0, 8, 2, 6 and 3, 5 (each the sum of its two halves), plus v0.
  const __m128i base = _mm_set1_epi32(v0);
  const __m128i s1 = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(g1), _mm256_extracti128_si256(g1, 1)), base);
  const __m128i s3 = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(g3), _mm256_extracti128_si256(g3, 1)), base);
  *e8 = _mm_extract_epi32(s1, 1);
  // The sums that are not a signed sum of the table products.
  constexpr int32_t kCos30 = 0x6ED9EBA1;  // cos(pi / 6)
  const int32_t b = add_wrap(sub_wrap(v0, v[12]), q31s(sub_wrap(sub_wrap(v[4], v[8]), v[16]), 0x40000000));
  const int32_t odd = q31s(sub_wrap(sub_wrap(v[2], v[10]), v[14]), kCos30);
  const int32_t e4 = add_wrap(sub_wrap(add_wrap(sub_wrap(v0, v[4]), v[8]), v[12]), v[16]);
  __m256i e = permute(_mm256_set_m128i(s3, s1), lanes(0, 0, 2, 4, 0, 5, 3, 0));
  e = _mm256_insert_epi32(e, add_wrap(b, odd), 1);
  e = _mm256_insert_epi32(e, e4, 4);
  return _mm256_insert_epi32(e, sub_wrap(b, odd), 7);
}

OLMK_MPA_LANES __m256i shifts8(const int16_t *s) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
}
OLMK_MPA_LANES void store8(int32_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

}  // namespace

__attribute__((target("avx2"))) void imdct36_avx2(int32_t *lines, int32_t *overlap, const int32_t *window,
                                                  const int16_t *shifts) {
  const __m256i l1 = load8(lines + 2), l2 = load8(lines + 10);
  __m256i tbl[3];
  const int32_t *const mag[3] = {kmp123d_tbl_imdct36_tbl_lp1, kmp123d_tbl_imdct36_tbl_lp2a,
                                 kmp123d_tbl_imdct36_tbl_lp2b};
  for (int t = 0; t < 3; ++t) tbl[t] = evens(load8(mag[t]), load8(mag[t] + 8));
  // Even lines (lines[2m]) and odd lines (lines[2m + 1]), m = 0..8.
  int32_t e8, o8;
  const __m256i e = nine_point_sums(lines, lines[0], evens(l1, l2), tbl, &e8);
  const __m256i o = nine_point_sums(lines + 1, lines[1], odds(l1, l2), tbl, &o8);
  const int32_t *cm = kmp123d_tbl_imdct_cos36_mod;
  const int32_t *cs = kmp123d_tbl_imdct_cos36_shf_int;
  // Lanes j = 0..7: outputs 9 + j forward, 8 - j backward.
  const __m256i c = _mm256_i32gather_epi32(cm, lanes(2, 3, 6, 7, 11, 14, 15, 18), 4);
  const __m256i t = _mm256_sllv_epi32(mul_q31x8(o, c), load8(cs));
  const __m256i p = _mm256_add_epi32(e, t), d = _mm256_sub_epi32(e, t);
  const __m256i pr = reverse(p), dr = reverse(d);
  int32_t *out = lines - 18;
  const __m256i of = load8(overlap + 9), orv = load8(overlap + 1);
  store8(out + 9, _mm256_add_epi32(_mm256_sllv_epi32(mul_q31x8(d, load8(window + 9)), shifts8(shifts + 9)), of));
  store8(out + 1, _mm256_add_epi32(_mm256_sllv_epi32(mul_q31x8(dr, load8(window + 1)), shifts8(shifts + 1)), orv));
  store8(overlap + 1, mul_q31x8(pr, load8(window + 19)));
  store8(overlap + 9, mul_q31x8(p, load8(window + 27)));
  const int32_t t8 = shl_wrap(q31s(o8, cm[19]), cs[8]);
  const int32_t p8 = add_wrap(e8, t8), d8 = sub_wrap(e8, t8);
  out[0] = add_wrap(shl_wrap(q31s(d8, window[0]), shifts[0]), overlap[0]);
  out[17] = add_wrap(shl_wrap(q31s(d8, window[17]), shifts[17]), overlap[17]);
  overlap[0] = q31s(p8, window[18]);
  overlap[17] = q31s(p8, window[35]);
}

// Each boundary's eight butterflies at once: the lines below it reversed into
// lanes, the lines above it as they are.
__attribute__((target("avx2"))) void alias_reduction_avx2(int32_t *lines, int64_t count) {
  const __m256i cs = load8(kmp123d_tbl_ar_csca), ca = load8(kmp123d_tbl_ar_csca + 8);
  for (int64_t k = 0; k < count; ++k) {
    int32_t *lo_p = lines + 18 * k + 10, *hi_p = lines + 18 * k + 18;
    const __m256i lo = reverse(load8(lo_p)), hi = load8(hi_p);
    store8(lo_p, reverse(_mm256_add_epi32(mul_q31x8(cs, lo), mul_q31x8(ca, hi))));
    store8(hi_p, _mm256_sub_epi32(mul_q31x8(cs, hi), mul_q31x8(ca, lo)));
  }
}

}  // namespace olmk::mpa
#endif
