// WMA Pro set-up: plus-layer modes, the layout after channel extension, LFE
// cut-offs, the multichannel inverse transforms, the bark resample matrix,
// band-mask resampling and the continuous-decode adjustment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "wma/pro/pro.h"

namespace {

using namespace olmk::wma;

struct Obj {
  DecCtx ctx{};
  AudObj o{};
  std::vector<PcInfo> pc;
  std::vector<SfrmConfig> cfg;
  kwmad_cfg c{};

  Obj(int channels, int rate, int frame, uint32_t options, uint32_t options2) : pc(channels), cfg(channels) {
    o.version = 3;
    o.channels = static_cast<uint16_t>(channels);
    o.channel_mask = channels == 1 ? 0x4u : 0x3u;
    o.sample_rate = rate;
    o.valid_bits = 16;
    o.frame = frame;
    o.dbl_frame = 2 * frame;
    o.size_count = 4;
    o.pc = pc.data();
    o.ctx = &ctx;
    ctx.obj = &o;
    // Bands of size index i: edges of size 0 scaled down by 2^i, merged where they meet.
    const int base[] = {0, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048};
    for (int i = 0; i < o.size_count; ++i) {
      int n = 0;
      o.band_edges[i][0] = 0;
      for (int b = 1; b < 19; ++b) {
        const int e = (base[b] * frame / 2048) >> i;
        if (e > o.band_edges[i][n]) o.band_edges[i][++n] = e;
      }
      o.band_counts[i] = n;
    }
    for (int ch = 0; ch < channels; ++ch) {
      cfg[ch].sizes = cfg[ch].buf + 1;
      pc[ch].cfg = &cfg[ch];
    }
    c.adv_options = options;
    c.adv_options2 = options2;
  }
  ~Obj() { pro_teardown(&o); }
};

TEST(WmaProSetup, LayoutAfterChannelExtension) {
  uint16_t ch = 2;
  uint32_t mask = 3;
  kwmadp_adjust_ch_for_cx(0x2004, 5, 2, &ch, 3, &mask);
  EXPECT_EQ(ch, 6);
  EXPECT_EQ(mask, 0x3Fu);
  kwmadp_adjust_ch_for_cx(0x4004, 6, 2, &ch, 3, &mask);
  EXPECT_EQ(mask, 0x60Fu);
  ch = 1;
  mask = 4;
  kwmadp_adjust_ch_for_cx(0x2000, 5, 1, &ch, 4, &mask);  // no channel-extension bit: untouched
  EXPECT_EQ(ch, 1);
  kwmadp_adjust_ch_for_cx(0x2004, 0, 1, &ch, 4, &mask);
  EXPECT_EQ(ch, 1);
  EXPECT_EQ(mask, 4u);
}

TEST(WmaProSetup, PlusModesAndFlags) {
  struct Case {
    uint32_t options, options2;
    int channels;
    int32_t result, mode;
    uint8_t mode1, mode23, fex, rfx, chex, rp, bp;
  };
  const Case cases[] = {
      {0x2004, 5, 2, kErrNotSupported, 2, 0, 1, 1, 0, 1, 1, 0},
      {0x2004, 1, 2, 0, 2, 0, 1, 1, 0, 1, 1, 0},
      {0x4003, 0, 2, 0, 3, 0, 1, 1, 1, 0, 1, 1},
      {0x8007, 0, 2, 0, 1, 1, 0, 1, 0, 0, 0, 0},
      {0x6000, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x2004, 0, 1, 0, 2, 0, 1, 1, 0, 0, 0, 0},
      // A mono base rebuilt to stereo: channel extension counts the layout after it.
      {0x4004, 1, 1, 0, 3, 0, 1, 1, 0, 1, 1, 0},
      // Channel extension adds channels: a layout after it narrower than the
      // coded one (three coded channels, a stereo layout) is refused.
      {0x4004, 1, 3, kErrNotSupported, 3, 0, 1, 1, 0, 1, 1, 0},
      // A base wider than a pair in plus mode 2 or 3 is refused with or
      // without channel extension: the modes allow two channels after it.
      {0x4000, 0, 3, kErrNotSupported, 3, 0, 1, 1, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Obj t(c.channels, 44100, 2048, c.options, c.options2);
    const int32_t r = pro_setup(&t.o, t.c);
    const ProState *p = t.o.pro;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->plus_mode, c.mode);
    EXPECT_EQ(p->mode1, c.mode1);
    EXPECT_EQ(p->mode23, c.mode23);
    EXPECT_EQ(p->fex_on, c.fex);
    EXPECT_EQ(p->rfx_on, c.rfx);
    EXPECT_EQ(p->chex_on, c.chex);
    EXPECT_EQ(p->rp_on, c.rp);
    EXPECT_EQ(p->bp_on, c.bp);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(p->plus != nullptr, r == 0 && (c.mode1 || c.mode23));
  }
}

TEST(WmaProSetup, LfeCutOffs) {
  const int want44[] = {21, 11, 6, 4, 4, 4}, want8[] = {114, 57, 29, 15, 8, 5};
  Obj a(2, 44100, 2048, 0, 0), b(1, 8000, 2048, 0, 0);
  ASSERT_EQ(pro_setup(&a.o, a.c), 0);
  ASSERT_EQ(pro_setup(&b.o, b.c), 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a.o.pro->lfe_cut[i], want44[i]) << i;
    EXPECT_EQ(b.o.pro->lfe_cut[i], want8[i]) << i;
  }
  EXPECT_EQ(a.o.pro->cur_lfe_cut, 21);
}

TEST(WmaProSetup, MultichannelInverseTransforms) {
  Obj t(8, 48000, 2048, 0, 0);
  ASSERT_EQ(pro_setup(&t.o, t.c), 0);
  int32_t ***m = t.o.pro->mct;
  EXPECT_EQ(m[1][0][0], 256 << 22);
  EXPECT_EQ(m[2][1][0], 181 << 22);
  EXPECT_EQ(m[3][2][2], -209 * (1 << 22));
  EXPECT_EQ(m[6][5][5], -38 * (1 << 22));
  for (int c = 7; c <= 8; ++c) {
    for (int r = 0; r < c; ++r) {
      if (c == 7) {
        EXPECT_EQ(m[c][r][0], 0x18000000);  // sqrt(2/7)/sqrt(2) = 0.378 rounded to 3/8
      }
      // Rows are a DCT-II basis rounded to eighths: nearly orthonormal.
      double dot = 0;
      for (int k = 0; k < c; ++k) dot += std::ldexp(m[c][r][k], -30) * std::ldexp(m[c][r][k], -30);
      EXPECT_NEAR(dot, 1.0, 0.15);
      for (int k = 0; k < c; ++k) EXPECT_EQ(m[c][r][k] % (1 << 27), 0);
    }
  }
}

TEST(WmaProSetup, BarkResampleMatrixTakesTheBandAtTheMidpoint) {
  Obj t(1, 44100, 2048, 0, 0);
  ASSERT_EQ(pro_setup(&t.o, t.c), 0);
  const AudObj &o = t.o;
  for (int i = 0; i < o.size_count; ++i)
    for (int k = 0; k < o.size_count; ++k)
      for (int b = 0; b < o.band_counts[i]; ++b) {
        // Midpoint of band b of size i, in units of the full size.
        const double mid = (o.band_edges[i][b] + o.band_edges[i][b + 1] - 1) * std::ldexp(1.0, i) / 2.0;
        const int j = bark_at(o.pro, o.size_count, i, k, b);
        ASSERT_LT(j, o.band_counts[k]);
        EXPECT_GE(o.band_edges[k][j + 1] * std::ldexp(1.0, k), std::trunc(mid));
        if (j > 0) {
          EXPECT_LT(o.band_edges[k][j] * std::ldexp(1.0, k), std::trunc(mid));
        }
      }

  // A mask coded at size F/2, used at F/8.
  Obj u(1, 44100, 2048, 0, 0);
  ASSERT_EQ(pro_setup(&u.o, u.c), 0);
  ProPc &pp = u.o.pro->pc[0];
  for (int b = 0; b < 28; ++b) pp.mask[0][b] = 100 + b;
  pp.resample = 1;
  pp.coded_size = 1024;
  pp.mask_first = 1;
  u.pc[0].sfrm_size = 256;
  u.o.cur_bands = u.o.band_counts[3];
  ASSERT_EQ(kwmadp_prep_resamp_mask_v3_ch(&u.o, &u.pc[0]), 0);
  EXPECT_EQ(pp.mask_first, 0);
  int mx = 0;
  for (int b = 0; b < u.o.cur_bands; ++b) {
    EXPECT_EQ(pp.mask[1][b], 100 + bark_at(u.o.pro, 4, 3, 1, b));
    mx = std::max(mx, pp.mask[1][b]);
  }
  EXPECT_EQ(u.pc[0].max_mask, mx);
  pp.resample = 0;
  pp.mask_first = 1;
  pp.mask[1][0] = -7;
  ASSERT_EQ(kwmadp_prep_resamp_mask_v3_ch(&u.o, &u.pc[0]), 0);
  EXPECT_EQ(pp.mask_first, 1);
  EXPECT_EQ(pp.mask[1][0], -7);
}

TEST(WmaProSetup, ContinuousDecodeAdjustment) {
  Obj t(2, 44100, 2048, 0, 0);
  ASSERT_EQ(pro_setup(&t.o, t.c), 0);
  auto set = [&](int ch, int prev, int first) {
    t.cfg[ch].sizes[-1] = static_cast<int16_t>(prev);
    t.cfg[ch].sizes[0] = static_cast<int16_t>(first);
  };
  set(0, 2048, 2048);
  set(1, 2048, 2048);
  EXPECT_EQ(kwmadp_cont_dec_adj(&t.o), 2048);
  set(0, 256, 2048);
  set(1, 256, 512);
  EXPECT_EQ(kwmadp_cont_dec_adj(&t.o), 1152);
  t.o.pro->reduced_rate = 1;
  t.o.pro->rate_shift = 1;
  EXPECT_EQ(kwmadp_cont_dec_adj(&t.o), 576);
  t.o.pro->pure_lossless = 1;
  EXPECT_EQ(kwmadp_cont_dec_adj(&t.o), 0);
}

}  // namespace
