// Lossless channels inside WMA Pro frames, written by the test-side writer
// and decoded through the public API. The writer's encoder model keeps the
// prediction state a decoder must keep and gives the samples it must rebuild:
// the input itself, bit for bit, unless a quantisation factor above 1 makes
// the sub-frames near-lossless. ffmpeg cannot decode these frames, so the
// writer is the only oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "wma/support/pro_cases.h"
#include "wma/support/pro_writer.h"

namespace {

using namespace wma_writer;

// Music-like samples with full-scale peaks, both extremes included.
std::vector<std::vector<int32_t>> source(int channels, int bits, int64_t n, uint32_t rate) {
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
  s[0][1100] = static_cast<int32_t>(-full);
  s[0][1101] = static_cast<int32_t>(full - 1);
  return s;
}

// LPC coefficients of a sub-frame (Levinson-Durbin on its autocorrelation),
// as the decoder's filter subtracts them: coef = -a 2^scaling, clamped.
std::vector<int32_t> lpc_coefs(const std::vector<int32_t> &x, int order, int scaling, int int_bits) {
  std::vector<double> r(static_cast<size_t>(order) + 1, 0.0);
  for (int k = 0; k <= order; ++k)
    for (size_t i = static_cast<size_t>(k); i < x.size(); ++i) r[static_cast<size_t>(k)] += double(x[i]) * x[i - static_cast<size_t>(k)];
  r[0] *= 1.0001;
  std::vector<double> a(static_cast<size_t>(order) + 1, 0.0), t;
  double err = r[0] > 0 ? r[0] : 1.0;
  for (int m = 1; m <= order; ++m) {
    double acc = r[static_cast<size_t>(m)];
    for (int j = 1; j < m; ++j) acc -= a[static_cast<size_t>(j)] * r[static_cast<size_t>(m - j)];
    const double k = acc / err;
    t = a;
    a[static_cast<size_t>(m)] = k;
    for (int j = 1; j < m; ++j) a[static_cast<size_t>(j)] = t[static_cast<size_t>(j)] - k * t[static_cast<size_t>(m - j)];
    err *= 1 - k * k;
  }
  const int32_t lim = int32_t{1} << (int_bits + scaling - 1);
  std::vector<int32_t> c(static_cast<size_t>(order));
  for (int j = 0; j < order; ++j)
    c[static_cast<size_t>(j)] = std::clamp<int32_t>(static_cast<int32_t>(std::lround(-a[static_cast<size_t>(j) + 1] * std::ldexp(1.0, scaling))), -lim, lim - 1);
  return c;
}

struct Case {
  const char *name;
  int channels;
  uint32_t mask;
  int bits;
  uint32_t rate;
  std::vector<int> tiling;  // sub-frame sizes of every frame, every channel
  bool lpc_syntax;
  int verbatim_every;       // 1: every sub-frame verbatim; k > 1: sub-frames 1, 1 + k, ...; 0: none
  int reset_every;          // a reset every k-th sub-frame
  std::vector<CascadeFilter> cascade;  // channel c takes the first 1 + (c + g) mod size filters in sub-frame g
  int c;                    // first-order coefficient (LPC syntax off)
  int q;                    // quantisation factor
  int lpc_order;            // 0: LPC filter off (LPC syntax on)
  int uncoded;              // a channel sent uncoded in every second sub-frame, -1 none
  bool half_rate;
};

std::vector<int32_t> decode(const ProFormat &f, const std::vector<std::vector<uint8_t>> &packets, int out_bytes,
                            bool half_rate, int32_t *first_bad) {
  kwmad_cfg cfg = pro_cfg(f, static_cast<uint32_t>(out_bytes));
  cfg.full_rate = half_rate ? 0 : 1;
  int32_t err = 0;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  EXPECT_NE(h, nullptr) << err;
  std::vector<int32_t> pcm;
  if (!h) return pcm;
  std::vector<uint8_t> buf(393216 + 64);
  for (const auto &p : packets) feed_packet(h, p, f.channels, static_cast<uint32_t>(out_bytes), buf, pcm, first_bad, nullptr);
  kwmad_delete(h);
  return pcm;
}

// The frames of a case and the samples a decoder rebuilds, per channel.
std::vector<FrameSyntax> build(const Case &k, const ProFormat &f, int frames, const std::vector<std::vector<int32_t>> &src,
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
      ll.reset = g % k.reset_every == 0;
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
        const int n = 1 + (c + g) % static_cast<int>(k.cascade.size());
        ll.cascade.emplace_back(k.cascade.begin(), k.cascade.begin() + n);
        if (ll.lpc) ll.lpc_coef.push_back(lpc_coefs(y.back(), ll.lpc_order, ll.lpc_scaling, ll.lpc_int_bits));
      }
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

TEST(WmaProLossless, SubframesDecodeToTheWritersSamples) {
  const std::vector<CascadeFilter> one = {{16, 4}}, four = {{256, 12}, {32, 8}, {16, 5}, {8, 2}}, two = {{64, 10}, {8, 3}};
  const Case cases[] = {
      {"verbatim 16-bit", 2, 0x3, 16, 44100, {2048}, false, 1, 1, one, 0, 1, 0, -1, false},
      {"verbatim 24-bit mono", 1, 0x4, 24, 44100, {2048}, false, 1, 1, one, 0, 1, 0, -1, false},
      {"first-order, one filter", 2, 0x3, 16, 44100, {2048}, false, 0, 1, one, 40, 1, 0, -1, false},
      {"first-order 24-bit, four filters", 2, 0x3, 24, 44100, {2048}, false, 0, 1, four, 63, 1, 0, -1, false},
      {"5.1, several sub-frames, history across sub-frames, verbatim between, uncoded channel", 6, 0x3F, 16, 48000,
       {512, 256, 256, 1024}, false, 4, 3, two, 25, 1, 0, 4, false},
      {"LPC order 8", 2, 0x3, 16, 44100, {1024, 1024}, true, 0, 2, two, 0, 1, 8, -1, false},
      {"LPC order 32 with history, 24-bit 7.1", 8, 0x63F, 24, 48000, {1024, 512, 512}, true, 0, 4, one, 0, 1, 32, -1, false},
      {"LPC off, quantisation factor 5 (near-lossless)", 2, 0x3, 16, 44100, {2048}, true, 0, 1, one, 0, 5, 0, -1, false},
      {"LPC order 4, quantisation factor 3 (near-lossless)", 1, 0x4, 24, 44100, {512, 512, 1024}, true, 0, 2, two, 0, 3, 4, -1,
       false},
      {"half rate, first-order", 2, 0x3, 16, 96000, {4096}, false, 0, 1, one, 50, 1, 0, -1, true},
      {"half rate, verbatim and LPC, several sub-frames", 2, 0x3, 24, 96000, {2048, 1024, 1024}, true, 3, 2, two, 0, 1, 6, 1,
       true},
  };
  for (const Case &k : cases) {
    ProFormat f;
    f.rate = k.rate;
    f.channels = k.channels;
    f.mask = k.mask;
    f.bits = k.bits;
    f.lpc_syntax = k.lpc_syntax;
    const int N = f.frame();
    f.max_sfrm = N / *std::min_element(k.tiling.begin(), k.tiling.end());
    f.block_align = 60000;
    f.avg_bytes = 800000;
    const int frames = 6;
    const auto src = source(f.channels, f.bits, int64_t{N} * frames, f.rate);
    std::vector<std::vector<int32_t>> want;
    const std::vector<FrameSyntax> fs = build(k, f, frames, src, want);
    for (int c = 0; c < f.channels && k.q == 1; ++c) {
      if (c == k.uncoded) continue;
      ASSERT_EQ(want[static_cast<size_t>(c)], src[static_cast<size_t>(c)]) << k.name << ": the model is lossless";
    }
    const int out_bytes = f.bits == 24 ? 3 : 2;
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(f, packetize(f, fs), out_bytes, k.half_rate, &bad);
    EXPECT_EQ(bad, 0) << k.name;
    ASSERT_FALSE(pcm.empty()) << k.name;
    // No start skip is coded: the output begins half the first sub-frame
    // into the stream, and the decoder holds the last frame's second half
    // for a frame that never comes. At half rate each output sample is the
    // mean of two coded ones.
    const int r = k.half_rate ? 2 : 1, first = k.tiling[0];
    const size_t got = pcm.size() / static_cast<size_t>(f.channels);
    EXPECT_EQ(got, static_cast<size_t>((N * frames - first / 2 - N / 2) / r)) << k.name;
    const int64_t full = int64_t{1} << (f.bits - 1);
    size_t bad_at = got;
    int bad_ch = 0;
    for (size_t i = 0; i < got && bad_at == got; ++i)
      for (int c = 0; c < f.channels; ++c) {
        const auto &w = want[static_cast<size_t>(c)];
        const size_t t = static_cast<size_t>(first / 2) + static_cast<size_t>(r) * i;
        const int64_t sum = r == 2 ? int64_t{w[t]} + w[t + 1] : 2 * int64_t{w[t]};
        // Near-lossless samples may pass full scale; the output saturates.
        const int32_t expect = static_cast<int32_t>(std::clamp<int64_t>(sum >> 1, -full, full - 1));
        if (pcm[i * static_cast<size_t>(f.channels) + static_cast<size_t>(c)] != expect && bad_at == got) bad_at = i, bad_ch = c;
      }
    EXPECT_EQ(bad_at, got) << k.name << ": first difference at sample " << bad_at << " channel " << bad_ch;
  }
}

}  // namespace
