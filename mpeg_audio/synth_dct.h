// The last stage and the output sums of the synthesis DCT, shared by its
// portable and vector forms: x holds the 32 values after stage 3.
#pragma once

#include <cstdint>

#include "common/fixed.h"
#include "mpeg_audio/fixed_point.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk::mpa {

// The factors are below 1, so the Q31 products never saturate.
using olmk::mul_q31;

// Wrapping sum of any number of terms.
template <typename... T>
inline int32_t wsum(T... v) {
  return static_cast<int32_t>((0u + ... + static_cast<uint32_t>(v)));
}
// 2v clamped to the int32 range.
inline int32_t sat_double(int32_t v) { return sat_add(v, v); }

// Stage 4 in groups of four, then the pairs p (branch bits of stages 1..4
// from the top) at 2p and 2p + 1 into sums S and scaled differences D.
inline void sf_dct64_stage4(const int32_t *x, int32_t *S, int32_t *D) {
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  for (int p = 0; p < 16; p += 2) {
    const int32_t *g = x + 2 * p;
    const int32_t a0 = g[0], a1 = g[1], a2 = g[2], a3 = g[3];
    const int32_t u0 = sat_add(a0, a3), v0 = sat_add(a1, a2);
    const int32_t u1 = mul_q31(sat_sub(a0, a3), C[28]);
    const int32_t v1 = sat_double(mul_q31(sat_sub(a1, a2), C[29]));
    S[p] = sat_add(u0, v0);
    D[p] = mul_q31(sat_sub(u0, v0), C[30]);
    S[p + 1] = sat_add(u1, v1);
    D[p + 1] = mul_q31(sat_sub(v1, u1), C[31]);
  }
}

// The output sums of S and D into A[0..15] and B[0..16] at stride 16.
inline void sf_dct64_sums(const int32_t *S, const int32_t *D, int32_t *out_a, int32_t *out_b) {
  // The output sums wrap, so any grouping gives the same bits: shared
  // partial sums are taken once.
  const int32_t d1514 = wsum(D[15], D[14]);
  const int32_t d76 = wsum(D[7], D[6]);
  const int32_t d1513 = wsum(D[15], D[13]);
  const int32_t d1110 = wsum(D[11], D[10]);
  int32_t A[16];
  A[0] = D[0];
  A[1] = wsum(d1514, D[12], D[8]);
  A[2] = wsum(d76, D[4]);
  A[3] = wsum(d1514, D[12], d1110);
  A[4] = wsum(D[3], D[2]);
  A[5] = wsum(d1514, D[13], d1110);
  A[6] = wsum(d76, D[5]);
  A[7] = wsum(d1514, D[13], D[9]);
  A[8] = D[1];
  A[9] = wsum(d1513, D[9]);
  A[10] = wsum(D[7], D[5]);
  A[11] = wsum(d1513, D[11]);
  A[12] = D[3];
  A[13] = wsum(D[15], D[11]);
  A[14] = D[7];
  A[15] = D[15];
  const int32_t s1514 = wsum(S[15], S[14]);
  const int32_t s76 = wsum(S[7], S[6]);
  const int32_t s1110 = wsum(S[11], S[10]);
  int32_t B[17];
  B[0] = D[0];
  B[1] = wsum(A[1], S[15]);
  B[2] = wsum(A[2], S[7]);
  B[3] = wsum(A[3], S[15], S[11]);
  B[4] = wsum(A[4], S[3]);
  B[5] = wsum(A[5], S[15], S[13], S[11]);
  B[6] = wsum(A[6], S[7], S[5]);
  B[7] = wsum(A[7], S[15], S[13], S[9]);
  B[8] = wsum(A[8], S[1]);
  B[9] = wsum(A[9], s1514, S[13], S[9]);
  B[10] = wsum(A[10], s76, S[5]);
  B[11] = wsum(A[11], s1514, S[13], s1110);
  B[12] = wsum(A[12], S[3], S[2]);
  B[13] = wsum(A[13], s1514, S[12], s1110);
  B[14] = wsum(A[14], s76, S[4]);
  B[15] = wsum(A[15], s1514, S[12], S[8]);
  B[16] = S[0];
  for (int r = 0; r < 16; ++r) out_a[16 * r] = A[r];
  for (int r = 0; r < 17; ++r) out_b[16 * r] = B[r];
}

inline void sf_dct64_finish(const int32_t *x, int32_t *out_a, int32_t *out_b) {
  int32_t S[16], D[16];
  sf_dct64_stage4(x, S, D);
  sf_dct64_sums(S, D, out_a, out_b);
}

}  // namespace olmk::mpa
