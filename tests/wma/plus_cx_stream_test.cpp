// Plus-mode 3 streams from the test-side WMA Pro writer with channel
// extension: a mono base rebuilt to stereo by the reconstruction processor.
// The decoded PCM is compared with a floating-point model of the
// channel-extension stage applied to the writer's float model of the base.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "olmkac/wma.h"
#include "wma/support/pro_cases.h"

namespace {

using namespace wma_writer;

void put_bits(std::vector<uint8_t> &b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>((v >> i) & 1u));
}
void put_code(std::vector<uint8_t> &b, const char *code) {
  for (const char *c = code; *c; ++c) b.push_back(*c == '1');
}

// Equal tiling of m = 4 tiles a frame (option code 2), an anchor pool of 17
// (code 3), channel extension on.
constexpr uint16_t kAdv = 0x4000 | 0x4 | (2 << 3) | (3 << 10);
// Layout after channel extension: stereo.
constexpr uint32_t kAdv2 = 1;
constexpr int kTilesPerFrame = 4;

// The level index at the edge of the value quantiser (33 levels: 32) takes
// the largest or smallest level of the coarse table, with ratio 1 and no
// angle: the rebuilt pair carries no decorrelated part.
constexpr int32_t kLevelHigh = 1579128576, kLevelLow = 11140;  // Q22

struct Params {
  bool cx = true;  // the super-frame carries channel-extension parameters
  bool high = true;
};

// The plus layer of a channel-extension stream: frame header at a frame's
// first sub-frame, super-frame header and the tiles' parameters at its last.
struct CxWriter {
  std::function<Params(int64_t frame)> params;

  void operator()(PlusSfrm &p) {
    std::vector<uint8_t> &b = p.s->fill_data;
    b.clear();
    const Params q = params(p.frame);
    if (p.tile == 0) put_bits(b, 0b1000, 4);  // present; no peaks, no base plus, no fex
    if (p.tile != p.tiles - 1) return;
    put_bits(b, q.cx ? 1 : 0, 1);  // cx coded
    put_bits(b, 0, 1);             // no rfx
    if (q.cx) {
      put_bits(b, 0, 3);     // band configuration 0: one band
      put_bits(b, 0, 1);     // configuration fixed
      put_bits(b, 0, 1);     // start band fixed
      put_bits(b, 0, 1);     // angle parameter set
      put_bits(b, 0, 2);     // energy-limit index 0
      put_code(b, "0");      // anchor flag mode 0
      put_bits(b, 0, 2);     // matrix scale 3.0
      put_code(b, "00");     // anchor selector mode 0
      put_bits(b, 1, 1);     // no angle
      put_bits(b, 0, 2);     // value quantiser of 33 levels
      put_bits(b, 0, 2);     // ratio quantiser of 6 levels
      put_code(b, "00");     // band flag mode 0: every band's flag 1
      put_code(b, "10");     // equal tiling
    }
    put_bits(b, 1, 1);  // explicit presence bits
    if (!q.cx) return;
    put_bits(b, 1, 1);  // the sub-frame carries cx parameters
    for (int t = 0; t < kTilesPerFrame; ++t) {
      put_bits(b, 1, 1);     // a new set in every tile
      put_bits(b, 0, 1);     // position bit
      put_code(b, "11");     // level coded directly
      put_code(b, "1");      // ratio from the previous band
      // Level index +-32: the escape symbol, then 20 of 21 values.
      put_code(b, "011111010111");
      put_code(b, "11111");
      put_bits(b, q.high ? 1 : 0, 1);
    }
  }
};

// Direct gains of a pair rebuilt with coherence 1 and no angle from a level
// P: 2P/(1+P) and 2/(1+P).
void gains(int32_t level, double *g0, double *g1) {
  const double p = level / 4194304.0;
  *g0 = 2 * p / (1 + p);
  *g1 = 2 / (1 + p);
}

struct Stream {
  Recipe rc;
  ProStream ps;
};

Stream make_stream(const std::function<Params(int64_t)> &params, uint32_t seed) {
  Stream s;
  Recipe &rc = s.rc;
  rc.fmt.channels = 1;
  rc.fmt.mask = 0x4;
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = kAdv;
  rc.fmt.block_align = 6000;
  rc.tiling = Tiling::kUniform;
  rc.uniform_size = 1024;  // two base tiles a frame
  rc.qstep = 40;
  rc.seed = seed;
  std::vector<std::vector<double>> src(1, std::vector<double>(rc.fmt.rate));
  for (size_t i = 0; i < src[0].size(); ++i) {
    const double t = static_cast<double>(i) / rc.fmt.rate;
    src[0][i] = 5000 * std::sin(2 * M_PI * 330 * t) + 2500 * std::sin(2 * M_PI * 1250 * t + 1);
  }
  CxWriter w{params};
  rc.plus = w;
  s.ps = encode_pro(rc, src);
  return s;
}

kwmad_cfg cx_cfg(const Recipe &rc, uint16_t adv) {
  kwmad_cfg c = pro_cfg(rc.fmt, 2, adv);
  c.adv_options2 = kAdv2;
  return c;
}

// Interleaved output of a whole stream; the first negative code in *bad.
std::vector<int32_t> decode(const ProStream &ps, const kwmad_cfg &cfg, int channels, int32_t *bad) {
  std::vector<int32_t> pcm;
  *bad = 0;
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  if (h == nullptr) {
    *bad = -1;
    return pcm;
  }
  std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
  for (const auto &p : ps.packets) feed_packet(h, p, channels, 2, buf, pcm, bad, nullptr);
  kwmad_delete(h);
  return pcm;
}

TEST(WmaPlusCx, MonoBaseWithoutParametersGivesTheBaseOnBothChannels) {
  const Stream s = make_stream([](int64_t) { return Params{false, true}; }, 3);
  int32_t bad = 0;
  const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv), 2, &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_GE(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
  double worst = 0;
  for (int64_t i = 0; i < s.ps.samples; ++i)
    for (int c = 0; c < 2; ++c)
      worst = std::max(worst, std::fabs(pcm[static_cast<size_t>(2 * i + c)] - s.ps.expected[0][static_cast<size_t>(i)]));
  std::printf("no parameters: max |out - base model| %.2f\n", worst);
  // The base layer's own bound (2 LSB) and the tiles' fixed-point analysis
  // and synthesis.
  EXPECT_LE(worst, 3.0);
}

TEST(WmaPlusCx, ConstantParametersScaleThePair) {
  for (bool high : {true, false}) {
    SCOPED_TRACE(high);
    const Stream s = make_stream([high](int64_t) { return Params{true, high}; }, 4);
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv), 2, &bad);
    EXPECT_EQ(bad, 0) << pcm.size();
    ASSERT_GE(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
    double g[2];
    gains(high ? kLevelHigh : kLevelLow, &g[0], &g[1]);
    double worst = 0;
    for (int64_t i = 0; i < s.ps.samples; ++i)
      for (int c = 0; c < 2; ++c)
        worst = std::max(worst, std::fabs(pcm[static_cast<size_t>(2 * i + c)] -
                                          g[c] * s.ps.expected[0][static_cast<size_t>(i)]));
    std::printf("constant gains %.4f %.4f: max |out - model| %.2f\n", g[0], g[1], worst);
    // The base model's 2 LSB scaled by a gain up to 2, and the tiles'
    // fixed-point analysis, gains and synthesis.
    EXPECT_LE(worst, 5.0);
    // With the plus layer switched off the same stream is its mono base.
    const std::vector<int32_t> base = decode(s.ps, cx_cfg(s.rc, kAdv & 0x1FFF), 1, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_GE(static_cast<int64_t>(base.size()), s.ps.samples);
    double off = 0;
    for (int64_t i = 0; i < s.ps.samples; ++i)
      off = std::max(off, std::fabs(base[static_cast<size_t>(i)] - s.ps.expected[0][static_cast<size_t>(i)]));
    EXPECT_LE(off, 2.0);
  }
}

}  // namespace
