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
using olmk::mul_hi32_by_unsigned;
using olmk::shl_wrap;
using olmk::add_wrap;
using olmk::sub_wrap;

}  // namespace

extern "C" {

KCMN_API void kaacd_taf_12(int32_t first, const int32_t *proto, const int32_t *in, int32_t *hyb) {
  olmk::aac::kernels().ps_hybrid_bands(12, kaacd_tbl_cos_12chl_real, kaacd_tbl_cos_12chl_imag, proto, in,
                                       hyb + 2 * first);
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

// Each band's power first (both parts' terms), in a loop the compiler can
// run on vectors, then the running sums.
void olmk::aac::ps_power_prefix_portable(const int32_t *row, int32_t bands, uint32_t *prefix) {
  uint32_t band[64];
  for (int32_t j = 0; j < bands; ++j) band[j] = ps_power_term(row[2 * j]) + ps_power_term(row[2 * j + 1]);
  uint32_t sum = 0;
  prefix[0] = 0;
  for (int32_t j = 0; j < bands; ++j) {
    sum += band[j];
    prefix[j + 1] = sum;
  }
}

void olmk::aac::ps_hybrid_band_portable(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                                        int32_t *out) {
  hybrid_band_body(c, s, g, x, out);
}

// The values in the order they first appear, found through a small open
// hash table (64 places, at most kMaxValues + 1 of them taken, so a probe
// always meets an empty one): a frame looks up every tap of every band.
bool olmk::aac::ps_hybrid_plan(int32_t bands, const int32_t *c, const int32_t *s, PsHybridPlan &plan) {
  constexpr uint32_t kPlaces = 64;
  uint8_t place[kPlaces] = {};  // index of the value + 1; 0 where empty
  plan.count = 0;
  auto index = [&](int32_t v, uint8_t &at) {
    uint32_t h = (static_cast<uint32_t>(v) * 0x9E3779B1u) >> 26;
    for (; place[h] != 0; h = (h + 1) & (kPlaces - 1)) {
      if (plan.values[place[h] - 1] == v) {
        at = static_cast<uint8_t>(place[h] - 1);
        return true;
      }
    }
    if (plan.count == PsHybridPlan::kMaxValues) return false;
    plan.values[plan.count] = v;
    at = static_cast<uint8_t>(plan.count++);
    place[h] = static_cast<uint8_t>(plan.count);
    return true;
  };
  for (int32_t i = 0; i < bands * PsHybridPlan::kTaps; ++i)
    if (!index(c[i], plan.c_index[i]) || !index(s[i], plan.s_index[i])) return false;
  return true;
}

namespace {

// One tap's share of the 32 slots' sums from the shared products. Kept out
// of line: inlined, GCC interleaves two taps and then no longer vectorises.
__attribute__((noinline)) void hybrid_tap_sums(const int32_t *__restrict xc, const int32_t *__restrict yc,
                                               const int32_t *__restrict xs, const int32_t *__restrict ys,
                                               int32_t gg, int32_t *__restrict sr, int32_t *__restrict si) {
  for (int n = 0; n < 32; ++n) {
    const int32_t tr = shl_wrap(sub_wrap(xc[n], ys[n]), 1);
    const int32_t ti = shl_wrap(add_wrap(yc[n], xs[n]), 1);
    sr[n] = add_wrap(sr[n], shl_wrap(mul_hi32_by_unsigned(tr, gg), 1));
    si[n] = add_wrap(si[n], shl_wrap(mul_hi32_by_unsigned(ti, gg), 1));
  }
}

// The same for a prototype value gg that is even and not negative (all the
// decoder's 8- and 12-band ones): the doubled high word of t gg is twice the
// high word of the unsigned (t + 2^31) gg, less gg (gg even, so clearing bit
// 0 commutes with taking gg off). The sums keep only the high words; the
// caller doubles them and takes off the taps' gg once. No sign masks.
__attribute__((noinline)) void hybrid_tap_sums_even(const int32_t *__restrict xc, const int32_t *__restrict yc,
                                                    const int32_t *__restrict xs, const int32_t *__restrict ys,
                                                    int32_t gg, uint32_t *__restrict hr, uint32_t *__restrict hi) {
  const uint64_t ug = static_cast<uint32_t>(gg);
  for (int n = 0; n < 32; ++n) {
    const uint32_t fr = olmk::flip_sign_bit(shl_wrap(sub_wrap(xc[n], ys[n]), 1));
    const uint32_t fi = olmk::flip_sign_bit(shl_wrap(add_wrap(yc[n], xs[n]), 1));
    hr[n] += static_cast<uint32_t>((fr * ug) >> 32);
    hi[n] += static_cast<uint32_t>((fi * ug) >> 32);
  }
}

// Whether every tap's prototype value suits hybrid_tap_sums_even.
bool prototype_even(const int32_t *g) {
  bool even = true;
  for (int k = 0; k < 7; ++k) even &= g[k] >= 0 && (g[k] & 1) == 0;
  return even;
}

}  // namespace

// The products of both parts of the 44 inputs with every value first; then
// each tap's modulated value is a difference or sum of two of them, as the
// one-band body forms it.
void olmk::aac::ps_hybrid_bands_portable(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g,
                                         const int32_t *x, int32_t *out) {
  PsHybridPlan plan;
  if (!ps_hybrid_plan(bands, c, s, plan)) {
    ps_hybrid_bands_each(ps_hybrid_band_portable, bands, c, s, g, x, out);
    return;
  }
  constexpr int kIn = 44;
  int32_t re[PsHybridPlan::kMaxValues][kIn], im[PsHybridPlan::kMaxValues][kIn];
  for (int32_t v = 0; v < plan.count; ++v) {
    const int32_t V = plan.values[v];
    for (int m = 0; m < kIn; ++m) {
      re[v][m] = mul_hi32_by_unsigned(x[2 * m], V);
      im[v][m] = mul_hi32_by_unsigned(x[2 * m + 1], V);
    }
  }
  if (prototype_even(g)) {
    // Each sum is twice its high words less the taps' gg, shifted up by 1.
    uint32_t gsum = 0;
    for (int k = 0; k < PsHybridPlan::kTaps; ++k) gsum += static_cast<uint32_t>(g[std::min(k, 12 - k)]);
    for (int32_t q = 0; q < bands; ++q) {
      uint32_t hr[32] = {}, hi[32] = {};
      for (int k = 0; k < PsHybridPlan::kTaps; ++k) {
        const int ic = plan.c_index[PsHybridPlan::kTaps * q + k], is = plan.s_index[PsHybridPlan::kTaps * q + k];
        hybrid_tap_sums_even(re[ic] + k, im[ic] + k, re[is] + k, im[is] + k, g[std::min(k, 12 - k)], hr, hi);
      }
      for (int n = 0; n < 32; ++n) {
        out[64 * n + 2 * q] = static_cast<int32_t>((4u * hr[n]) - 2u * gsum);
        out[64 * n + 2 * q + 1] = static_cast<int32_t>((4u * hi[n]) - 2u * gsum);
      }
    }
    return;
  }
  for (int32_t q = 0; q < bands; ++q) {
    int32_t sr[32] = {}, si[32] = {};
    for (int k = 0; k < PsHybridPlan::kTaps; ++k) {
      const int ic = plan.c_index[PsHybridPlan::kTaps * q + k], is = plan.s_index[PsHybridPlan::kTaps * q + k];
      const int32_t *xc = re[ic] + k, *yc = im[ic] + k, *xs = re[is] + k, *ys = im[is] + k;
      hybrid_tap_sums(xc, yc, xs, ys, g[std::min(k, 12 - k)], sr, si);
    }
    for (int n = 0; n < 32; ++n) {
      out[64 * n + 2 * q] = shl_wrap(sr[n], 1);
      out[64 * n + 2 * q + 1] = shl_wrap(si[n], 1);
    }
  }
}
