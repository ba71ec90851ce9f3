// Inverse LPC (all-zero) filter of a lossless channel and the noise-feedback
// scaling of the WMA Pro lossless modes. 32-bit wrapping arithmetic.
#include <cstring>

#include "common/fixed.h"
#include "wma/lossless/arith.h"
#include "wma/lossless/lossless.h"

namespace olmk::wma {

using namespace ll_arith;

void kwmadl_noise_fb_flt_dec(int32_t *x, int32_t n, int16_t q) {
  for (int32_t i = 0; i < n; ++i) x[i] = mul_wrap(x[i], q);
}

void kwmadp_lpc_flt_inv_lp1(int32_t i, const int32_t *out, const int32_t *coef, int16_t order, int32_t *acc) {
  int32_t a = *acc;
  for (int32_t j = 0; j < order; ++j) {
    const int32_t k = i - 1 - j;
    if (k >= 0) a = add_wrap(a, mul_wrap(coef[j], out[k]));
  }
  *acc = a;
}

void kwmadp_lpc_fltring_inv(AudObj *o, int32_t *out, int32_t *history, const int32_t *in, const int32_t *coef, int32_t n,
                            int16_t order) {
  if (n < 1) return;
  if (order < 1) {
    if (out != in) std::memmove(out, in, sizeof(int32_t) * static_cast<size_t>(n));
  } else {
    const int32_t L = order > 32 ? 32 : order;
    const int32_t S = o->ll->lpc_scaling;
    const bool reset = o->ll->reset != 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i < L && reset) {
        if (i == 0) out[0] = in[0];
        else if (i == 1) out[1] = add_wrap(out[0], in[1]);
        else out[i] = sub_wrap(add_wrap(in[i], mul_wrap(2, out[i - 1])), out[i - 2]);
        continue;
      }
      int32_t pred = 0;
      for (int32_t j = 0; j < L; ++j) {
        const int32_t v = j < i ? out[i - 1 - j] : history[j - i];
        pred = add_wrap(pred, mul_wrap(coef[j], v));
      }
      out[i] = sub_wrap(in[i], pred >> S);
    }
  }
  // History: the newest output first. A run shorter than the history keeps
  // the older entries behind its own samples.
  if (n < 40) std::memmove(history + n, history, sizeof(int32_t) * static_cast<size_t>(40 - n));
  const int32_t k = n < 40 ? n : 40;
  for (int32_t j = 0; j < k; ++j) history[j] = out[n - 1 - j];
}

}  // namespace olmk::wma
