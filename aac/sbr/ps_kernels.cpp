// Parametric stereo kernels: 12-band hybrid analysis, power estimate and one
// step of the decorrelator's all-pass chain.
#include <algorithm>
#include <cstddef>

#include "aac/decoder/kernels.h"
#include "aac/sbr/ps.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"

namespace {

using olmk::mul_hi32;
using olmk::shl_wrap;
using olmk::add_wrap;
using olmk::sub_wrap;

}  // namespace

extern "C" {

KCMN_API void kaacd_taf_12(int32_t first, const int32_t *proto, const int32_t *in, int32_t *hyb) {
  const auto band = olmk::aac::kernels().ps_hybrid_band;
  for (int q = 0; q < 12; ++q) {
    int32_t out[64];
    band(kaacd_tbl_cos_12chl_real + 13 * q, kaacd_tbl_cos_12chl_imag + 13 * q, proto, in, out);
    for (int n = 0; n < 32; ++n) {
      hyb[64 * n + 2 * (first + q)] = out[2 * n];
      hyb[64 * n + 2 * (first + q) + 1] = out[2 * n + 1];
    }
  }
}

// Always 32 slots, 8 per step; the slot arguments only keep the call shape.
KCMN_API void kaacd_calc_pow(int32_t band, int32_t end, int32_t first_slot, int32_t stride, int32_t last_slot,
                             const int32_t *in, int32_t *power) {
  (void)first_slot;
  (void)last_slot;
  for (int32_t j = band; j < end; ++j) {
    const int32_t *x = in + 2 * (j - band);
    for (int t0 = 0; t0 < 32; t0 += 8) {
      for (int t = t0; t < t0 + 8; ++t) {
        const int32_t *s = x + static_cast<ptrdiff_t>(stride) * t;
        power[34 * t] = static_cast<int32_t>(static_cast<uint32_t>(power[34 * t]) + olmk::aac::ps_power_term(s[0]) + olmk::aac::ps_power_term(s[1]));
      }
    }
  }
}

KCMN_API void kaacd_decor_sum(int32_t j, int32_t kind, int32_t slope, const int32_t *phase2, int32_t pos0,
                              int32_t pos1, int32_t pos2, int32_t *links, int32_t *r) {
  const int32_t row = kind == 1 ? 32 : 64;
  const int32_t pos[3] = {pos0, pos1, pos2};
  int32_t rr = r[0], ri = r[1];
  for (int m = 2; m >= 0; --m) {
    const int32_t cg = shl_wrap(mul_hi32(kaacd_tbl_ap_link_decay[m], slope), 2);
    int32_t *w = links + 2 * (static_cast<ptrdiff_t>(row) * (5 * (2 - m) + pos[m]) + j);
    const int32_t *q = phase2 - 2 * (2 - m);
    olmk::aac::ps_link_step(cg, q[0], q[1], w, rr, ri);
  }
  r[0] = rr;
  r[1] = ri;
}

}  // extern "C"

namespace {

// The hybrid filter's sub-band, tap by tap over the 32 slots. Each tap's
// product with the prototype, shifted down by 31 with its lowest bit
// cleared, is the high word doubled.
__attribute__((always_inline)) inline void hybrid_band_body(const int32_t *c, const int32_t *s, const int32_t *g,
                                                            const int32_t *__restrict x, int32_t *__restrict out) {
  int32_t sr[32] = {}, si[32] = {};
  for (int k = 0; k < 13; ++k) {
    const int32_t C = c[k], S = s[k], gg = g[std::min(k, 12 - k)];
    const int32_t *xk = x + 2 * k;
    for (int n = 0; n < 32; ++n) {
      const int32_t xr = xk[2 * n], xi = xk[2 * n + 1];
      const int32_t tr = shl_wrap(sub_wrap(mul_hi32(xr, C), mul_hi32(xi, S)), 1);
      const int32_t ti = shl_wrap(add_wrap(mul_hi32(xi, C), mul_hi32(xr, S)), 1);
      sr[n] = add_wrap(sr[n], shl_wrap(mul_hi32(tr, gg), 1));
      si[n] = add_wrap(si[n], shl_wrap(mul_hi32(ti, gg), 1));
    }
  }
  for (int n = 0; n < 32; ++n) {
    out[2 * n] = shl_wrap(sr[n], 1);
    out[2 * n + 1] = shl_wrap(si[n], 1);
  }
}

}  // namespace

// The terms first, in a loop the compiler can run on vectors, then the sums.
void olmk::aac::ps_power_prefix_portable(const int32_t *row, int32_t bands, uint32_t *prefix) {
  uint32_t term[128];
  for (int32_t i = 0; i < 2 * bands; ++i) term[i] = ps_power_term(row[i]);
  uint32_t sum = 0;
  prefix[0] = 0;
  for (int32_t j = 0; j < bands; ++j) {
    sum += term[2 * j] + term[2 * j + 1];
    prefix[j + 1] = sum;
  }
}

void olmk::aac::ps_hybrid_band_portable(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                                        int32_t *out) {
  hybrid_band_body(c, s, g, x, out);
}
