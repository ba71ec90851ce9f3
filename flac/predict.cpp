// Predictors, the wasted-bits shift and the stereo decorrelations. Every
// kernel works over whole blocks of any length; samples wrap at 32 bits as
// the registers of the encoder's reference arithmetic do.
#include "common/fixed.h"
#include "flac/flac_internal.h"
#include "flac/kernels.h"

namespace {

using olmk::add_wrap;
using olmk::mul_wrap;
using olmk::shl_wrap;
using olmk::sub_wrap;

}  // namespace

extern "C" {

KCMN_API void kflac_pred_const(int32_t value, uint32_t n, int32_t *x) {
  for (uint32_t i = 0; i < n; ++i) x[i] = value;
}

// The fixed predictors add to the residual x1, 2 x1 - x2, 3 (x1 - x2) + x3
// and 4 (x1 + x3) - 6 x2 - x4 (xk the sample k places back), every step
// wrapping as the encoder's 32-bit arithmetic does.
KCMN_API void kflac_pred_fixed_o1(int32_t *x, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) x[i] = add_wrap(x[i], x[i - 1]);
}

KCMN_API void kflac_pred_fixed_o2(int32_t *x, uint32_t n) {
  for (uint32_t i = 2; i < n; ++i) x[i] = add_wrap(x[i], sub_wrap(mul_wrap(2, x[i - 1]), x[i - 2]));
}

KCMN_API void kflac_pred_fixed_o3(int32_t *x, uint32_t n) {
  for (uint32_t i = 3; i < n; ++i)
    x[i] = add_wrap(add_wrap(x[i], mul_wrap(3, sub_wrap(x[i - 1], x[i - 2]))), x[i - 3]);
}

KCMN_API void kflac_pred_fixed_o4(int32_t *x, uint32_t n) {
  for (uint32_t i = 4; i < n; ++i) {
    const int32_t outer = mul_wrap(4, add_wrap(x[i - 1], x[i - 3]));
    const int32_t inner = add_wrap(mul_wrap(6, x[i - 2]), x[i - 4]);
    x[i] = add_wrap(x[i], sub_wrap(outer, inner));
  }
}

// coef holds the order's coefficients oldest-sample first: coef[order - 1]
// weighs x[i - 1]. Products and the sum are exact in 64 bits; only the final
// addition to the residual wraps.
KCMN_API void kflac_pred_lpc(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift) {
  if (order < 1 || n <= order) return;
  const int s = shift & 63;
  for (int32_t i = order; i < n; ++i) {
    const int32_t *h = x + i - order;
    int64_t sum = 0;
    for (int32_t j = 0; j < order; ++j) sum += static_cast<int64_t>(coef[j]) * h[j];
    x[i] = add_wrap(x[i], static_cast<int32_t>(sum >> s));
  }
}

}  // extern "C"

namespace {

// Sum of order products in 32 bits, wrapping; exact while the true sum fits.
template <int kOrder>
inline int32_t dot32(const int32_t *coef, const int32_t *h, int32_t) {
  int32_t sum = 0;
  for (int j = 0; j < kOrder; ++j) sum = add_wrap(sum, mul_wrap(coef[j], h[j]));
  return sum;
}
template <>
inline int32_t dot32<0>(const int32_t *coef, const int32_t *h, int32_t order) {
  int32_t sum = 0;
  for (int32_t j = 0; j < order; ++j) sum = add_wrap(sum, mul_wrap(coef[j], h[j]));
  return sum;
}

template <int kOrder>
int32_t lpc_narrow(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t limit) {
  const int32_t lo = -limit, hi = limit;
  for (int32_t i = order; i < n; ++i) {
    const int32_t v = add_wrap(x[i], dot32<kOrder>(coef, x + i - order, order) >> shift);
    x[i] = v;
    if (v < lo || v > hi) return i + 1;
  }
  return n;
}

// The 64-bit sums with the order known to the compiler.
template <int kOrder>
void lpc_wide(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift) {
  const int s = shift & 63;
  for (int32_t i = order; i < n; ++i) {
    const int32_t *h = x + i - order;
    int64_t sum = 0;
    for (int j = 0; j < kOrder; ++j) sum += static_cast<int64_t>(coef[j]) * h[j];
    x[i] = add_wrap(x[i], static_cast<int32_t>(sum >> s));
  }
}

}  // namespace

namespace olmk::flac {

void lpc_wide_portable(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift) {
  if (order < 1 || n <= order) return;
  switch (order) {
#define OLMK_LPC_ORDER(k) \
  case k:                 \
    return lpc_wide<k>(x, coef, n, order, shift);
    OLMK_LPC_ORDER(1) OLMK_LPC_ORDER(2) OLMK_LPC_ORDER(3) OLMK_LPC_ORDER(4) OLMK_LPC_ORDER(5) OLMK_LPC_ORDER(6)
    OLMK_LPC_ORDER(7) OLMK_LPC_ORDER(8) OLMK_LPC_ORDER(9) OLMK_LPC_ORDER(10) OLMK_LPC_ORDER(11) OLMK_LPC_ORDER(12)
#undef OLMK_LPC_ORDER
    default:
      return kflac_pred_lpc(x, coef, n, order, shift);
  }
}

int32_t lpc_narrow_portable(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t limit) {
  switch (order) {
#define OLMK_LPC_ORDER(k) \
  case k:                 \
    return lpc_narrow<k>(x, coef, n, order, shift, limit);
    OLMK_LPC_ORDER(1) OLMK_LPC_ORDER(2) OLMK_LPC_ORDER(3) OLMK_LPC_ORDER(4) OLMK_LPC_ORDER(5) OLMK_LPC_ORDER(6)
    OLMK_LPC_ORDER(7) OLMK_LPC_ORDER(8) OLMK_LPC_ORDER(9) OLMK_LPC_ORDER(10) OLMK_LPC_ORDER(11) OLMK_LPC_ORDER(12)
#undef OLMK_LPC_ORDER
    default:
      return lpc_narrow<0>(x, coef, n, order, shift, limit);
  }
}

// Every partial sum of the prediction is at most sum(|coef|) * max|x| in
// magnitude, so while the samples stay within +-limit, limit being the
// largest value that keeps that below 2^31 (and within the samples' width),
// the sums are taken in 32 bits. Each new sample is checked against the
// limit: from the first outside it (loud passages, damaged streams) the
// block goes on in 64 bits, so the output is the same.
void pred_lpc(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t width,
              int32_t precision) {
  if (order < 1 || n <= order) return;
  const Kernels &k = kernels();
  int32_t done = order;
  if (shift >= 0 && shift < 32 && width >= 1 && width <= 32 && precision >= 1) {
    int64_t sum_abs = 0;
    for (int32_t j = 0; j < order; ++j) sum_abs += coef[j] < 0 ? -static_cast<int64_t>(coef[j]) : coef[j];
    const int64_t width_max = int64_t{1} << (width - 1);
    int64_t limit = sum_abs > 0 ? INT32_MAX / sum_abs : width_max;
    if (limit > width_max) limit = width_max;
    if (limit > INT32_MAX) limit = INT32_MAX;
    bool warm_ok = limit >= 1;
    for (int32_t j = 0; j < order && warm_ok; ++j) warm_ok = x[j] >= -limit && x[j] <= limit;
    if (warm_ok) done = k.lpc_narrow(x, coef, n, order, shift, static_cast<int32_t>(limit));
  }
  if (done < n) k.lpc_wide(x + done - order, coef, n - done + order, order, shift);
}

}  // namespace olmk::flac

extern "C" {

KCMN_API void kflacd_recon_sft_left(int32_t *x, int32_t n, int32_t shift) {
  const int s = shift & 31;
  for (int32_t i = 0; i < n; ++i) x[i] = shl_wrap(x[i], s);
}

KCMN_API void kflacd_recon_left_side(int32_t **ch, uint32_t n) {
  int32_t *l = ch[0], *s = ch[1];
  for (uint32_t i = 0; i < n; ++i) s[i] = sub_wrap(l[i], s[i]);
}

KCMN_API void kflacd_recon_right_side(int32_t **ch, uint32_t n) {
  int32_t *s = ch[0], *r = ch[1];
  for (uint32_t i = 0; i < n; ++i) s[i] = add_wrap(s[i], r[i]);
}

KCMN_API void kflacd_recon_mid_side(int32_t **ch, uint32_t n) {
  int32_t *m = ch[0], *s = ch[1];
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t side = s[i];
    const int32_t right = sub_wrap(m[i], side >> 1);
    s[i] = right;
    m[i] = add_wrap(right, side);
  }
}

}  // extern "C"
