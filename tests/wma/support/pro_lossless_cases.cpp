// WMA Pro streams of lossless sub-frames from the test-side writer.
#include "wma/support/pro_lossless_cases.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace wma_writer {
namespace {

// LPC coefficients of a sub-frame (Levinson-Durbin on its autocorrelation),
// as the decoder's filter subtracts them: coef = -a 2^scaling, clamped.
std::vector<int32_t> lpc_coefs(const std::vector<int32_t> &x, int order, int scaling, int int_bits) {
  std::vector<double> r(static_cast<size_t>(order) + 1, 0.0);
  for (int k = 0; k <= order; ++k)
    for (size_t i = static_cast<size_t>(k); i < x.size(); ++i) r[static_cast<size_t>(k)] += double(x[i]) * x[i - static_cast<size_t>(k)];
  // Raising the zero lag slightly keeps each reflection coefficient below 1 in magnitude, so err
  // stays positive even for a nearly pure tone.
  r[0] *= 1.0001;
  std::vector<double> a(static_cast<size_t>(order) + 1, 0.0), t;
  // A silent block has all lags zero; dividing by 1 instead then gives zero coefficients rather
  // than 0/0.
  double err = r[0] > 0 ? r[0] : 1.0;
  for (int m = 1; m <= order; ++m) {
    double acc = r[static_cast<size_t>(m)];
    for (int j = 1; j < m; ++j) acc -= a[static_cast<size_t>(j)] * r[static_cast<size_t>(m - j)];
    const double k = acc / err;
    // The update reads entries j and m - j of the previous order, so it needs a copy: in place,
    // the later half would read values already changed.
    t = a;
    a[static_cast<size_t>(m)] = k;
    for (int j = 1; j < m; ++j) a[static_cast<size_t>(j)] = t[static_cast<size_t>(j)] - k * t[static_cast<size_t>(m - j)];
    err *= 1 - k * k;
  }
  // The signed field is int_bits + scaling wide, the width write_lossless checks. With 4 and 10
  // that is 14 bits, so -8192..8191.
  const int32_t lim = int32_t{1} << (int_bits + scaling - 1);
  std::vector<int32_t> c(static_cast<size_t>(order));
  for (int j = 0; j < order; ++j)
    c[static_cast<size_t>(j)] = std::clamp<int32_t>(static_cast<int32_t>(std::lround(-a[static_cast<size_t>(j) + 1] * std::ldexp(1.0, scaling))), -lim, lim - 1);
  return c;
}

}  // namespace

// Music-like samples with full-scale peaks, both extremes included.
std::vector<std::vector<int32_t>> lossless_source(int channels, int bits, int64_t n, uint32_t rate) {
  std::mt19937 rng(7u + static_cast<unsigned>(channels * 31 + bits));
  std::normal_distribution<double> noise(0.0, 0.02);
  const double full = std::ldexp(1.0, bits - 1);
  std::vector<std::vector<int32_t>> s(static_cast<size_t>(channels), std::vector<int32_t>(static_cast<size_t>(n)));
  for (int c = 0; c < channels; ++c)
    for (int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double v = 0.6 * std::sin(2 * M_PI * (220.0 + 55 * c) * t) + 0.3 * std::sin(2 * M_PI * 1330.0 * t + c) + noise(rng);
      const long q = std::lround(v * full);
      s[static_cast<size_t>(c)][static_cast<size_t>(i)] =
          static_cast<int32_t>(std::clamp<long>(q, static_cast<long>(-full), static_cast<long>(full - 1)));
    }
  // The tones peak near 0.9 of full scale, so the extremes are set by hand: at 16 bits -32768,
  // then 32767. This needs n of at least 1102.
  s[0][1100] = static_cast<int32_t>(-full);
  s[0][1101] = static_cast<int32_t>(full - 1);
  return s;
}

ProFormat lossless_format(const LosslessRecipe &k) {
  ProFormat f;
  f.rate = k.rate;
  f.channels = k.channels;
  f.mask = k.mask;
  f.bits = k.bits;
  f.lpc_syntax = k.lpc_syntax;
  // The smallest sub-frame sets the limit: a 2048-sample frame with a smallest size of 512 gives
  // 4. The tiling must not be empty.
  f.max_sfrm = f.frame() / *std::min_element(k.tiling.begin(), k.tiling.end());
  f.block_align = 60000;
  f.avg_bytes = 800000;
  return f;
}

// One model runs through all the sub-frames, so they must be encoded in stream order. g counts
// sub-frames across frames, and src must hold frames times the tiling's sum in samples per
// channel.
std::vector<FrameSyntax> lossless_frames(const LosslessRecipe &k, const ProFormat &f, int frames, const std::vector<std::vector<int32_t>> &src,
                               std::vector<std::vector<int32_t>> &rebuilt) {
  LosslessModel model(f.channels, f.bits, f.lpc_syntax);
  rebuilt.assign(static_cast<size_t>(f.channels), {});
  std::vector<FrameSyntax> fs;
  int64_t at = 0;
  int g = 0;
  for (int i = 0; i < frames; ++i) {
    FrameSyntax fr;
    fr.tiling.assign(static_cast<size_t>(f.channels), k.tiling);
    fr.shared_tiling = f.max_sfrm > 1;
    for (int size : k.tiling) {
      SubframeSyntax s;
      s.size = size;
      s.lossless = true;
      LosslessSyntax &ll = s.ll;
      // Sub-frame 0 is a reset for any non-zero reset_every, which the model needs before it can
      // predict.
      ll.reset = g % k.reset_every == 0;
      // A period of 1 needs its own test because g % 1 is never 1. A period of 3 picks sub-frames
      // 1, 4, 7.
      ll.verbatim = k.verbatim_every == 1 || (k.verbatim_every > 1 && g % k.verbatim_every == 1);
      ll.c = k.c;
      ll.q = k.q;
      ll.lpc = k.lpc_order > 0;
      ll.lpc_order = std::max(1, k.lpc_order);
      ll.lpc_scaling = 10;
      ll.lpc_int_bits = 4;
      std::vector<std::vector<int32_t>> y;
      for (int c = 0; c < f.channels; ++c) {
        s.channels.push_back(c);
        const auto &x = src[static_cast<size_t>(c)];
        y.emplace_back(x.begin() + at, x.begin() + at + size);
        ll.coded.push_back(!(c == k.uncoded && g % 2 == 1));
        // With three filters, channel 1 in sub-frame 2 takes 1 + 3 % 3 = 1 filter. The model reads
        // this list only at non-verbatim resets; other sub-frames keep the earlier filters.
        const int n = 1 + (c + g) % static_cast<int>(k.cascade.size());
        ll.cascade.emplace_back(k.cascade.begin(), k.cascade.begin() + n);
        // Pushed for uncoded channels too, since the model and writer index the coefficients by
        // channel.
        if (ll.lpc) ll.lpc_coef.push_back(lpc_coefs(y.back(), ll.lpc_order, ll.lpc_scaling, ll.lpc_int_bits));
      }
      // This also fills the coded values and Rice parameters in s through ll, so it must come
      // before s is moved away. Uncoded channels come back as zeros.
      const auto out = model.encode(ll, y);
      for (int c = 0; c < f.channels; ++c)
        rebuilt[static_cast<size_t>(c)].insert(rebuilt[static_cast<size_t>(c)].end(), out[static_cast<size_t>(c)].begin(),
                                               out[static_cast<size_t>(c)].end());
      fr.subframes.push_back(std::move(s));
      at += size;
      ++g;
    }
    fs.push_back(std::move(fr));
  }
  return fs;
}

}  // namespace wma_writer
