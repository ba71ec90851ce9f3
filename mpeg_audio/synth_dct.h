// The last stage and the output sums of the synthesis DCT, shared by its
// portable and vector forms: x holds the 32 values after stage 3.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/fixed.h"
#include "mpeg_audio/fixed_point.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk::mpa {

// The factors are below 1, so the Q31 products never saturate.
using olmk::mul_q31;

inline void sf_dct64_finish(int32_t *x, int32_t *out_a, int32_t *out_b) {
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  int32_t *y = x;  // stage 4 works pairwise in place
  for (int g = 0; g < 32; g += 4) {
    const int32_t a0 = y[g], a1 = y[g + 1], a2 = y[g + 2], a3 = y[g + 3];
    x[g] = sat_add(a0, a3);
    x[g + 1] = sat_add(a1, a2);
    x[g + 2] = sat_shl(mul_q31(sat_sub(a0, a3), C[28]), 0);
    x[g + 3] = sat_shl(mul_q31(sat_sub(a1, a2), C[29]), 1);
  }
  // Pair p (branch bits of stages 1..4 from the top) sits at 2p, 2p + 1.
  int32_t S[16], D[16];
  for (int p = 0; p < 16; ++p) {
    const int32_t u = x[2 * p], v = x[2 * p + 1];
    S[p] = sat_add(u, v);
    D[p] = (p & 1) ? mul_q31(sat_sub(v, u), C[31]) : mul_q31(sat_sub(u, v), C[30]);
  }

  auto add = [](std::initializer_list<int32_t> l) {
    uint32_t s = 0;
    for (int32_t v : l) s += static_cast<uint32_t>(v);
    return static_cast<int32_t>(s);
  };
  int32_t A[16];
  A[0] = D[0];
  A[1] = add({D[15], D[14], D[12], D[8]});
  A[2] = add({D[7], D[6], D[4]});
  A[3] = add({D[15], D[14], D[12], D[11], D[10]});
  A[4] = add({D[3], D[2]});
  A[5] = add({D[15], D[14], D[13], D[11], D[10]});
  A[6] = add({D[7], D[6], D[5]});
  A[7] = add({D[15], D[14], D[13], D[9]});
  A[8] = D[1];
  A[9] = add({D[15], D[13], D[9]});
  A[10] = add({D[7], D[5]});
  A[11] = add({D[15], D[13], D[11]});
  A[12] = D[3];
  A[13] = add({D[15], D[11]});
  A[14] = D[7];
  A[15] = D[15];
  int32_t B[17];
  B[0] = D[0];
  B[1] = add({A[1], S[15]});
  B[2] = add({A[2], S[7]});
  B[3] = add({A[3], S[15], S[11]});
  B[4] = add({A[4], S[3]});
  B[5] = add({A[5], S[15], S[13], S[11]});
  B[6] = add({A[6], S[7], S[5]});
  B[7] = add({A[7], S[15], S[13], S[9]});
  B[8] = add({A[8], S[1]});
  B[9] = add({A[9], S[15], S[14], S[13], S[9]});
  B[10] = add({A[10], S[7], S[6], S[5]});
  B[11] = add({A[11], S[15], S[14], S[13], S[11], S[10]});
  B[12] = add({A[12], S[3], S[2]});
  B[13] = add({A[13], S[15], S[14], S[12], S[11], S[10]});
  B[14] = add({A[14], S[7], S[6], S[4]});
  B[15] = add({A[15], S[15], S[14], S[12], S[8]});
  B[16] = S[0];
  for (int r = 0; r < 16; ++r) out_a[16 * r] = A[r];
  for (int r = 0; r < 17; ++r) out_b[16 * r] = B[r];
}

}  // namespace olmk::mpa
