// A band of a fex tile for the band-reconstruction tests: a channel's
// coefficients, the band arrays and the fex state around one mv band.
#pragma once

#include <cstdint>
#include <vector>

#include "wma/pro/plus.h"

namespace wma_test {

using olmk::wma::FastFloat;
using olmk::wma::kFexMaxBandSize;
using olmk::wma::kFexNoiseLen;
using olmk::wma::kFexPowerOne;

// One channel of a tile of 256 coefficients with its band arrays: mv bands
// of one scale band each (the reconstruction domain's running noise offsets
// beside, not in use until a test points the arrays at them).
struct FexBand {
  static constexpr int kN = 256;
  std::vector<int32_t> coef = std::vector<int32_t>(kN, 0);
  std::vector<int32_t> sc = std::vector<int32_t>(16, 0), mvs = std::vector<int32_t>(16, 0),
                       in_mv = std::vector<int32_t>(16, 1), lead = std::vector<int32_t>(17, 0);
  std::vector<FastFloat> scale = std::vector<FastFloat>(16), scale2 = std::vector<FastFloat>(16),
                         peaks = std::vector<FastFloat>(16), noises = std::vector<FastFloat>(16);
  std::vector<int32_t> q = std::vector<int32_t>(16), mv = std::vector<int32_t>(16), mv2 = std::vector<int32_t>(16),
                       mode = std::vector<int32_t>(16), power = std::vector<int32_t>(16, kFexPowerOne),
                       sign = std::vector<int32_t>(16, 1), noise_pos = std::vector<int32_t>(16, -1);
  std::vector<uint8_t> rev = std::vector<uint8_t>(16), peak_mask = std::vector<uint8_t>(kFexMaxBandSize);
  std::vector<int32_t> win = std::vector<int32_t>(2 * kFexNoiseLen);
  olmk::wma::kwmadp_freqex_state fx{};
  olmk::wma::FexChBands bd{};
  olmk::wma::FexBandCtx bc{};
  int32_t headroom = 0;

  FexBand(int fb, int band_start, int band_size) {
    fx.size = fx.tile_size = kN;
    fx.band_start = fx.start = band_start;
    fx.band_size = band_size;
    fx.n_sc_bands = fx.n_mv_bands = 1;
    sc[0] = mvs[0] = band_size;
    fx.sc_band_size = sc.data();
    fx.mv_band_size = mvs.data();
    fx.n_sc_in_mv = in_mv.data();
    fx.lead_band_start = lead.data();
    fx.max_coefs = 16;
    fx.max_band_size = kFexMaxBandSize;
    fx.peak_mask = peak_mask.data();
    fx.peak_scales = peaks.data();
    fx.noise_scales = noises.data();
    fx.need_mv = 1;
    bd = olmk::wma::FexChBands{scale.data(), scale2.data(), q.data(), mv.data(), mv2.data(), mode.data(), power.data(),
                    sign.data(), rev.data(), 0, 0, nullptr};
    bc.fx = &fx;
    bc.fb = fb;
    headroom = fb;
    bc.headroom = &headroom;
    bc.buf = coef.data();
    bc.buf_len = kN;
    bc.n = kN;
    bc.noise_win = win.data();
  }
  int32_t run() {
    fx.sb_idx = fx.sb_count = 0;
    return olmk::wma::kwmadp_freqex_recon_band(&bc, bd, 0, coef.data() + fx.band_start, coef.data(), FastFloat{0, 0});
  }
};

}  // namespace wma_test
