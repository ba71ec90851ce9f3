// Reconstruction-domain frequency extension of a tile: the steps that need
// no other tile of the ring (the scale bands spread over the mv bands, the
// base-band gains, the scale indices coded within the tile or relative to
// channel 0) and the fixed-point gain of a coefficient.
#include <algorithm>
#include <cstdint>

#include "wma/pro/pro.h"
#include "wma/pro_ext/fex.h"

namespace wma {

void fex_rfx_spread(int32_t n_sc, int32_t n_mv, int32_t n_lead, int32_t *n_sc_in_mv) {
  int32_t m = std::max(n_sc, 0);
  for (int32_t i = 0; i < n_mv; ++i) {
    n_sc_in_mv[i] = i < n_lead ? 1 : m / (n_mv - i);
    m -= n_sc_in_mv[i];
  }
}

FastFloat fex_band_rms(const int32_t *x, int32_t n, int32_t fb) {
  if (n < 1 || x == nullptr) return FastFloat{0, 0};
  // A negative fraction-bit count takes no pre-shift; the exponent follows
  // the shift applied.
  const int32_t h = std::min(std::max(fb / 2, 0), 31);
  uint64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t v = x[i] >> h;
    sum += static_cast<uint64_t>(v * v);
  }
  if (sum == 0) return FastFloat{0, 0};
  int32_t F = 2 * (fb - h);
  while (sum < 0x70000000u) sum <<= 1, ++F;
  uint64_t q = sum / static_cast<uint64_t>(n);
  while (q >= (uint64_t{1} << 31)) q >>= 2, F -= 2;
  return fflt_sqrt(FastFloat{F, static_cast<int32_t>(q)});
}

void fex_apply_gain(int32_t *x, int32_t n, FastFloat g) {
  if (g.f < 0) {
    // A gain of 2^31 or more: the product saturates.
    const int32_t up = std::min(-g.f, 62);
    for (int32_t i = 0; i < n; ++i) {
      const __int128 p = static_cast<__int128>(x[i]) * g.m * (static_cast<__int128>(1) << up);
      x[i] = p > INT32_MAX ? INT32_MAX : (p < INT32_MIN ? INT32_MIN : static_cast<int32_t>(p));
    }
    return;
  }
  const int32_t d = g.f > 32 ? g.f - 32 : 0;
  const int32_t m = d >= 31 ? (g.m < 0 ? -1 : 0) : g.m >> d;
  const int32_t s = g.f <= 32 ? g.f : 32;
  for (int32_t i = 0; i < n; ++i)
    x[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(x[i]) * m) >> s)));
}

int32_t fex_rfx_base_gains(const kwmadp_freqex_state *fx, uint8_t mode, int32_t n_base, const int32_t *sizes,
                           int32_t *q, FastFloat *gains, const int32_t *coef, int32_t n_coef, int32_t fb, int32_t step) {
  if (n_base < 0 || n_base > fx->max_coefs) return kErrBrokenFrame;
  if (mode == 5) {
    for (int32_t i = 0; i < n_base; ++i) gains[i] = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(q[i]));
    return 0;
  }
  if (mode != 1) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  int32_t p = 0, pos = 0;
  for (int32_t i = 0; i < n_base; ++i) {
    const int32_t size = sizes[i];
    // The bands lie inside the tile's coefficients.
    if (size < 0 || pos + size > n_coef) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    q[i] += p;
    p = q[i];
    if (p < 1) {
      gains[i] = FastFloat{30, 1 << 30};
    } else {
      const FastFloat e = fex_band_rms(coef + pos, size, fb);
      const FastFloat g = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(p));
      if (e.m == 0) {
        gains[i] = FastFloat{0, 0};
      } else {
        const FastFloat inv = ffltDivide(FastFloat{30, 1 << 30}, e);
        kwmadp_fflt_mpy(g.m, g.f, inv.m, inv.f, &gains[i].m, &gains[i].f);
      }
    }
    pos += size;
  }
  return 0;
}

int32_t fex_rfx_scale_local(const kwmadp_freqex_state *fx, uint8_t mode, int32_t *q, int32_t n, int32_t step,
                            const FastFloat *ch0, FastFloat *scale) {
  if (n < 0 || n > fx->max_coefs) return kErrBrokenFrame;
  if (mode == 1) {
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) q[i] += q[i - 1];
      scale[i] = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(q[i]));
    }
    return 0;
  }
  if (mode == 4) {
    if (ch0 == nullptr) return kErrBrokenFrame;
    for (int32_t i = 0; i < n; ++i) {
      const FastFloat g = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(q[i]));
      kwmadp_fflt_mpy(g.m, g.f, ch0[i].m, ch0[i].f, &scale[i].m, &scale[i].f);
    }
    return 0;
  }
  return mode > 4 ? kErrFail : kErrNotSupported;  // modes 0, 2, 3 predict from other tiles
}

int32_t kwmadp_freqex_set_base_band_config(kwmadp_freqex_state *fx, int32_t n_max, int32_t sample_rate) {
  const int32_t half = sample_rate / 2;
  auto end_of_layout = [&]() {
    int64_t e = half > 0 ? static_cast<int64_t>(fx->r_freq) * fx->tile_size / half : 0;
    if (!fx->base_uncapped) e = std::min<int64_t>(e, fx->start);
    return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(e, fx->tile_size), 0));
  };
  const bool capped = !fx->base_uncapped && !fx->base_relayout;
  int64_t e0 = half > 0 ? static_cast<int64_t>(fx->r_freq) * fx->tile_size / half : 0;
  if (capped) e0 = std::min<int64_t>(e0, fx->start);
  fx->base_end = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(e0, fx->tile_size), 0));
  fx->n_lead_bands = 0;
  fx->lead_band_start[0] = 0;
  int32_t fixed_end = 0;
  const int32_t *tbl = fx->r_size_tbl ? fx->r_size_tbl : kwmadp_tbl_g_rgi_fex_band_sizes_m;
  int32_t count = kwmadp_freqex_set_band_config_loop(n_max, 0, fx->base_end, fx->base_band_size, fx->min_band_size,
                                                     fx->max_band_size, 0, 0, tbl, 0, &fixed_end, fx->max_coefs);
  if (fx->base_relayout) {
    int32_t m = 0, sum = 0;
    while (m < count && sum < fx->start) sum += fx->base_band_size[m++];
    fx->band_start = sum;
    fx->base_end = end_of_layout();
    fx->n_lead_bands = 0;
    fx->lead_band_start[0] = 0;
    count = kwmadp_freqex_set_band_config_loop(m, 0, fx->base_end, fx->base_band_size, fx->min_band_size,
                                               fx->max_band_size, 0, 0, tbl, 0, &fixed_end, fx->max_coefs);
  }
  return count;
}

}  // namespace wma
