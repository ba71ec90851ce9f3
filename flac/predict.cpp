// Predictors, the wasted-bits shift and the stereo decorrelations. Every
// kernel works over whole blocks of any length; samples wrap at 32 bits as
// the registers of the encoder's reference arithmetic do.
#include "common/fixed.h"
#include "flac/flac_internal.h"

namespace {

using olmk::add_wrap;
using olmk::sub_wrap;

inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

extern "C" {

KCMN_API void kflac_pred_const(int32_t value, uint32_t n, int32_t *x) {
  for (uint32_t i = 0; i < n; ++i) x[i] = value;
}

KCMN_API void kflac_pred_fixed_o1(int32_t *x, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) x[i] = add_wrap(x[i], x[i - 1]);
}

KCMN_API void kflac_pred_fixed_o2(int32_t *x, uint32_t n) {
  for (uint32_t i = 2; i < n; ++i) x[i] = wrap(u(x[i]) + 2u * u(x[i - 1]) - u(x[i - 2]));
}

KCMN_API void kflac_pred_fixed_o3(int32_t *x, uint32_t n) {
  for (uint32_t i = 3; i < n; ++i)
    x[i] = wrap(u(x[i]) + 3u * (u(x[i - 1]) - u(x[i - 2])) + u(x[i - 3]));
}

KCMN_API void kflac_pred_fixed_o4(int32_t *x, uint32_t n) {
  for (uint32_t i = 4; i < n; ++i)
    x[i] = wrap(u(x[i]) + 4u * (u(x[i - 1]) + u(x[i - 3])) - 6u * u(x[i - 2]) - u(x[i - 4]));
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

KCMN_API void kflacd_recon_sft_left(int32_t *x, int32_t n, int32_t shift) {
  const int s = shift & 31;
  for (int32_t i = 0; i < n; ++i) x[i] = wrap(u(x[i]) << s);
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
