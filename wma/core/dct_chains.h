// The twiddle recurrences of the WMA DCT-IV. Each chain is serial
// (t(k+1) = t(k-1) -/+ step * t(k), every product truncated), so the tables
// of the version 2 transforms are these chains run once by their generator;
// the transform runs them itself for any other scale.
#pragma once

#include <cstdint>

#include "common/fixed.h"

namespace olmk::wma {

// The scaled twiddles a transform starts from: the pre-twiddle's first two
// (a0, b0), (a1, b1), the recurrence step, and the post-twiddle's second (c, s).
struct Twiddles {
  int32_t a0, b0, a1, b1, step, c, s;
};

// From a size's sine/cosine record R and the Q31 scale S.
inline Twiddles table_twiddles(const int32_t *R, int32_t S) {
  using olmk::mul_q31_hi;
  return {mul_q31_hi(R[1], S), -mul_q31_hi(R[0], S), mul_q31_hi(R[3], S), mul_q31_hi(R[2], S), -R[10], R[5], R[4]};
}

// count twiddles of t(k+1) = t(k-1) + i step t(k) from t(-1) = (pa, pb) and
// t(0) = (a, b) into ta, tb.
inline void rotation_chain(int32_t pa, int32_t pb, int32_t a, int32_t b, int32_t step, int32_t count, int32_t *ta,
                           int32_t *tb) {
  using olmk::add_wrap;
  using olmk::mul_q31_hi;
  using olmk::sub_wrap;
  for (int32_t k = 0; k < count; ++k) {
    ta[k] = a;
    tb[k] = b;
    const int32_t na = sub_wrap(pa, mul_q31_hi(step, b)), nb = add_wrap(pb, mul_q31_hi(step, a));
    pa = a;
    pb = b;
    a = na;
    b = nb;
  }
}

// The pre-twiddles ta[k], tb[k], k < half. kBackFromEnd: the back half runs
// its own chain from the end.
template <bool kBackFromEnd>
void pre_twiddle_chain(const Twiddles &w, int32_t half, int32_t *ta, int32_t *tb) {
  using olmk::add_wrap;
  using olmk::mul_q31_hi;
  using olmk::sub_wrap;
  const int32_t front = kBackFromEnd ? half / 2 : half;
  rotation_chain(w.a1, w.b1, w.a0, w.b0, w.step, front, ta, tb);
  if constexpr (kBackFromEnd) {
    int32_t pc = w.b0, ps = -w.a0, c = w.b1, s = -w.a1;
    for (int32_t k = half - 1; k >= front; --k) {
      ta[k] = c;
      tb[k] = s;
      const int32_t nc = add_wrap(pc, mul_q31_hi(s, w.step)), ns = sub_wrap(ps, mul_q31_hi(c, w.step));
      pc = c;
      ps = s;
      c = nc;
      s = ns;
    }
  }
}

// The post-twiddles ta[j], tb[j], j <= quarter.
inline void post_twiddle_chain(const Twiddles &w, int32_t quarter, int32_t *ta, int32_t *tb) {
  rotation_chain(w.c, w.s, 2147483647, 0, w.step, quarter + 1, ta, tb);
}

// The rotations of every radix-2 stage of the 2^L-point FFT of unit kOne
// (the largest group first, m = 2^L down to 4), from the size's cosine and
// sine cT, sT: cw[k], sw[k], k < m / 2, handed to stage(m, cw, sw).
template <class Stage>
void stage_twiddle_chain(int32_t kOne, int32_t L, int32_t cT, int32_t sT, int32_t *cw, int32_t *sw, Stage stage) {
  using olmk::add_wrap;
  using olmk::mul_q30;
  using olmk::sub_wrap;
  const int32_t N = 1 << L;
  int32_t C = sub_wrap(kOne, mul_q30(sT, sT >> 1)), Sg = mul_q30(sT, cT >> 1);
  for (int32_t m = N; m >= 4; m >>= 1) {
    if (m != N) {
      const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(Sg) << 1);
      const int32_t nc = sub_wrap(kOne, mul_q30(t, Sg)), ns = mul_q30(t, C);
      C = nc;
      Sg = ns;
    }
    const int32_t half = m / 2;
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(Sg) << 1);
    cw[0] = kOne;
    sw[0] = 0;
    cw[1] = C;
    sw[1] = Sg;
    for (int32_t k = 2; k < half; ++k) {
      cw[k] = sub_wrap(cw[k - 2], mul_q30(t, sw[k - 1]));
      sw[k] = add_wrap(sw[k - 2], mul_q30(t, cw[k - 1]));
    }
    stage(m, cw, sw);
  }
}

}  // namespace olmk::wma
