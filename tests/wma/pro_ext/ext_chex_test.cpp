// WMA Pro channel extension: band layout tables and the layout of a tile,
// the table cosine, the per-band channel matrix and the reconstruction
// kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "wma/pro_ext/chex.h"

namespace {

using namespace olmk::wma;

TEST(WmaExtChex, LayoutTablesSumToTheSpectrum) {
  for (int mode = 2; mode <= 3; ++mode) {
    const int32_t *entries = mode == 3 ? kwmadp_tbl_g_i_chex_band_mult_msize_v3 : kwmadp_tbl_g_i_chex_band_mult_msize_v2;
    const int16_t *const *lay = mode == 3 ? kwmadp_tbl_g_i_chex_band_sizes_mv3 : kwmadp_tbl_g_i_chex_band_sizes_mv2;
    const int32_t *bands = mode == 3 ? kwmadp_tbl_g_i_cx_bands_v3 : kwmadp_tbl_g_i_cx_bands_v2;
    for (int i = 0; i < 8; ++i) {
      EXPECT_LE(entries[i], bands[i]);
      const int sets = entries[i] >= kwmadp_tbl_g_i_min_cx_bands_for_two_configs ? 2 : 1;
      for (int s = 0; s < sets; ++s) {
        int sum = 0;
        for (int j = 0; j < entries[i]; ++j) {
          sum += lay[i][s * entries[i] + j];
          if (j) {
            EXPECT_LE(lay[i][s * entries[i] + j - 1], lay[i][s * entries[i] + j]);
          }
        }
        EXPECT_EQ(sum, 256) << mode << " " << i << " " << s;
      }
    }
  }
  for (int i = 0; i <= 64; ++i) {
    EXPECT_EQ(kwmadp_tbl_cx_sin_q15[i], std::lround(32768.0 * std::sin(i * std::acos(-1.0) / 128.0))) << i;
  }
}

kwmadp_chex_state make_state(int32_t mode) {
  kwmadp_chex_state c{};
  c.plus_mode = mode;
  c.L = 1024;
  c.max_bands = mode == 3 ? 32 : 64;
  c.m_scale = 3 << 22;
  c.thr4 = static_cast<int32_t>(4.0 / 9.0 * 4194304.0);
  c.thr2 = static_cast<int32_t>(2.0 / 9.0 * 4194304.0);
  c.K = 0x400000;
  return c;
}

TEST(WmaExtChex, TileBandLayouts) {
  kwmadp_chex_state c = make_state(2);
  kwmadp_cx_anchor a{};
  kwmadp_chex_tile t{};
  t.size = 512;
  t.cur = &a;
  // 64 bands: the second 20-entry layout split until 64 entries, then doubled.
  a.band_cfg = 7;
  a.band_cfg_alt = 1;
  ASSERT_EQ(kwmadp_chex_init_tile_config(&c, &t, false, 0), 0);
  EXPECT_EQ(a.n_bands, 64);
  EXPECT_EQ(c.band_starts[64], 512);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(c.band_sizes[i] % 2, 0) << i;
    if (i) {
      EXPECT_LE(c.band_sizes[i - 1], c.band_sizes[i]);
    }
  }
  // A single band of 256 at size 128.
  kwmadp_chex_state c3 = make_state(3);
  a.band_cfg = 0;
  a.band_cfg_alt = 0;
  t.size = 128;
  ASSERT_EQ(kwmadp_chex_init_tile_config(&c3, &t, false, 0), 0);
  EXPECT_EQ(a.n_bands, 1);
  EXPECT_EQ(c3.band_sizes[0], 128);
  // 64 bins over the first 20-entry layout: rounding remainders carry on.
  a.band_cfg = 6;
  t.size = 64;
  ASSERT_EQ(kwmadp_chex_init_tile_config(&c3, &t, false, 0), 0);
  EXPECT_EQ(std::vector<int32_t>(c3.band_sizes, c3.band_sizes + 4), (std::vector<int32_t>{0, 0, 0, 1}));
  EXPECT_EQ(c3.band_starts[20], 64);
  // Every configuration covers the tile exactly at every size.
  for (int mode = 2; mode <= 3; ++mode) {
    kwmadp_chex_state s = make_state(mode);
    for (int cfg = 0; cfg < 8; ++cfg) {
      for (int alt = 0; alt < 2; ++alt) {
        for (int32_t size = 32; size <= 4096; size *= 2) {
          s.cfg_idx = cfg;
          s.cfg_alt = alt;
          ASSERT_EQ(kwmadp_chex_init_tile_config(&s, nullptr, false, size), 0);
          EXPECT_EQ(s.band_starts[s.band_count], size) << mode << " " << cfg << " " << alt << " " << size;
        }
      }
    }
  }
  // Without a tile the largest tile size applies; a band count above the maximum fails.
  kwmadp_chex_state small = make_state(2);
  small.cfg_idx = 7;
  ASSERT_EQ(kwmadp_chex_init_tile_config(&small, nullptr, true, 0), 0);
  EXPECT_EQ(small.cfg_size, 1024);
  small.max_bands = 40;
  EXPECT_EQ(kwmadp_chex_init_tile_config(&small, nullptr, true, 0), -5);
}

TEST(WmaExtChex, TableCosine) {
  const double q = 4194304.0;
  for (int32_t A = -40000000; A <= 40000000; A += 77777) {
    const double want = std::cos(A / q);
    EXPECT_NEAR(chex_cos_q22(A) / q, want, 2e-4) << A;
  }
  EXPECT_EQ(chex_cos_q22(0), 0x400000);
}

TEST(WmaExtChex, MatrixOfUnitPowerAndCoherence) {
  kwmadp_chex_state c = make_state(2);
  kwmadp_cx_anchor nx{};
  kwmadp_chex_tile t{};
  t.next = &nx;
  nx.band_flag[0] = 1;
  int32_t row[12] = {};
  const double q = 4194304.0;
  // P = 1, A = 0, flagged band, no anchor flag: unit direct gains and
  // reverberation weights of +-sqrt(1 - C^2) / (1 + C).
  for (double C : {0.0, 0.3, 0.8}) {
    kwmadp_comp_lr_params_4m_pw_mtx(&c, &t, 0x400000, static_cast<int32_t>(C * q), 0, row);
    EXPECT_EQ(row[0], 0x400000);
    EXPECT_EQ(row[4], 0x400000);
    EXPECT_NEAR(row[8] / q, std::sqrt(1 - C * C) / (1 + C), 1e-3);
    EXPECT_EQ(row[9], -row[8]);
  }
  // Unflagged band, P = 1, C = 0: the general path gives the same unit gains.
  nx.band_flag[0] = 0;
  kwmadp_comp_lr_params_4m_pw_mtx(&c, &t, 0x400000, 0, 0, row);
  EXPECT_EQ(row[0], 0x400000);
  EXPECT_EQ(row[4], 0x400000);
  EXPECT_EQ(row[8], 0x400000);
  EXPECT_EQ(row[9], -0x400000);
  EXPECT_EQ(row[10], 0x400000);
  // P = 4, C = 0.5, A = 0, flagged: k = 2 / sqrt((S + 2C cos A) T).
  nx.band_flag[0] = 1;
  kwmadp_comp_lr_params_4m_pw_mtx(&c, &t, 4 * 0x400000, 0x200000, 0, row);
  const double S = 4.25, T = 5.25, k = 2.0 / std::sqrt((S + 1.0) * T);
  EXPECT_NEAR(row[0] / q, k * 4.5, 1e-4);
  EXPECT_NEAR(row[4] / q, k * 0.75, 1e-4);
  EXPECT_NEAR(row[8] / q, std::sqrt(0.75) / 4.5, 1e-4);
  EXPECT_NEAR(row[9] / q, -std::sqrt(0.75) / 0.75, 1e-3);  // the Q22 root keeps 11 fraction bits
  EXPECT_NEAR(row[11] / q, (k * 0.75) * (k * 0.75), 1e-4);
  // Two-gain form with Y = 0 falls back to unit power and full coherence.
  kwmadp_comp_lr_params_4m_pw_mtx_lmrm(&c, &t, 0x400000, 0, 0, row);
  EXPECT_EQ(row[0], 0x400000);
  EXPECT_EQ(row[8], 0);
}

TEST(WmaExtChex, KernelsMatchPlainLoops) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> d(-(1 << 30), 1 << 30);
  for (int32_t n : {1, 3, 4, 17, 64}) {
    std::vector<int32_t> a(n), b(n), acc(n), want(n);
    for (int32_t i = 0; i < n; ++i) {
      a[i] = d(rng);
      b[i] = d(rng);
      acc[i] = want[i] = d(rng);
    }
    kwmadp_cx_rf_loop(n, kwmadp_tbl_cx_reverb_taps[1], a.data(), b.data(), acc.data());
    int64_t sq = 0, got;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t p = (static_cast<int64_t>(a[i]) - b[i]) * 644245120;
      want[i] = static_cast<int32_t>(static_cast<uint32_t>(want[i]) + static_cast<uint32_t>(p >> 30));
      sq += static_cast<int64_t>(a[i] >> 4) * (a[i] >> 4);
    }
    EXPECT_EQ(acc, want) << n;
    for (int32_t i = 0; i < n; ++i) a[i] >>= 4;
    kwmadp_chex_cbsc(a.data(), n, &got);
    EXPECT_EQ(got, sq);
  }
}

}  // namespace

namespace {

// Two channels rebuilt from one: one band, unit power and zero coherence
// give unit direct gains and reverberation weights of +1 and -1.
struct CxTile {
  kwmadp_chex_state chex = make_state(3);
  kwmadp_cx_anchor a{};
  kwmadp_chex_tile t{};
  ReconEnv env{};
  CxTile() {
    EXPECT_EQ(chex_state_setup(&chex, 3, 256, 16000, 2), 0);
    EXPECT_EQ(chex.cfg_idx, 6);  // the first configuration of 20 bands
    EXPECT_EQ(chex.max_bands, 32);
    EXPECT_EQ(chex.reverb.n_bands, 20);
    a.band_cfg = 0;  // one band
    a.prm0[0] = 0x400000;
    a.band_flag[0] = 1;
    a.valid = 1;
    t.size = 256;
    t.cur = t.next = &a;
    t.since_anchor = 1;
    chex.target = &t;
    chex.before_target = &t;
    env.chex = &chex;
  }
  ~CxTile() { chex_reverb_free(&chex); }
  std::vector<int32_t> run(int32_t ch, const std::vector<int32_t> &in) {
    std::vector<int32_t> c = in, scratch(256);
    EXPECT_EQ(kwmadp_chex_recon_ch(&env, &t, ch, c.data(), scratch.data()), 0);
    return c;
  }
};

TEST(WmaExtChex, ReconstructionMixesTheDelayedCopy) {
  CxTile cx;
  std::vector<int32_t> x(256);
  for (int i = 0; i < 256; ++i) x[i] = static_cast<int32_t>(20000.0 * std::sin(0.3 * i) + 3000 * (i % 7));
  // First tile: the reverberator is empty, both channels carry the input.
  EXPECT_EQ(cx.run(0, x), x);
  EXPECT_EQ(cx.run(1, x), x);
  EXPECT_EQ(cx.chex.matrix[0][8], 0x400000);
  EXPECT_EQ(cx.chex.matrix[0][9], -0x400000);
  // Second tile, same input: the delayed copy has the target energy (g = 1),
  // adding on the first channel and cancelling on the second.
  const std::vector<int32_t> l = cx.run(0, x), r = cx.run(1, x);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(l[i], 2 * x[i], 2) << i;
    EXPECT_NEAR(r[i], 0, 2) << i;
  }
  // Third tile at half the level: the copy holds four times the target
  // energy and is scaled by 0.5.
  std::vector<int32_t> h(256);
  for (int i = 0; i < 256; ++i) h[i] = x[i] / 2;
  const std::vector<int32_t> l3 = cx.run(0, h);
  // The Q22 root of the energy ratio keeps 11 fraction bits.
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(l3[i], h[i] + 0.5 * x[i], 2 + std::abs(x[i]) / 1000.0) << i;
}

TEST(WmaExtChex, ReconstructionRefusesAnInconsistentAnchorChain) {
  CxTile cx;
  kwmadp_cx_anchor other = cx.a;
  std::vector<int32_t> c(256, 1), scratch(256);
  cx.t.next = &other;  // the target's anchors differ from this tile's
  EXPECT_EQ(kwmadp_chex_recon_ch(&cx.env, &cx.t, 0, c.data(), scratch.data()), kErrBrokenFrame);
  cx.t.next = nullptr;
  EXPECT_EQ(kwmadp_chex_recon_ch(&cx.env, &cx.t, 0, c.data(), scratch.data()), kErrBrokenFrame);
  // A target further on needs the tile before it; a tile that is its own
  // target has nothing to interpolate and reads none (the recorded one may
  // be left from an earlier frame or stream).
  kwmadp_chex_tile later{};
  later.cur = later.next = &cx.a;
  later.size = 256;
  cx.t.next = &cx.a;
  cx.chex.target = &later;
  cx.chex.before_target = nullptr;
  EXPECT_EQ(kwmadp_chex_recon_ch(&cx.env, &cx.t, 0, c.data(), scratch.data()), kErrBrokenFrame);
  cx.chex.target = &cx.t;
  cx.chex.alpha = 12345;
  EXPECT_EQ(kwmadp_chex_recon_ch(&cx.env, &cx.t, 0, c.data(), scratch.data()), 0);
  EXPECT_EQ(cx.chex.alpha, 0);
}

TEST(WmaExtChex, AngleInterpolationCrossesTheWrap) {
  CxTile cx;
  kwmadp_cx_anchor from = cx.a, to = cx.a;
  from.prm0[0] = to.prm0[0] = 0x400000;
  from.prm1[0] = to.prm1[0] = 0x200000;
  from.prm2[0] = 26353000;
  to.prm2[0] = 1000;
  // Tile between two sets, halfway: the angle moves by half of the short way.
  kwmadp_chex_tile before{};
  before.since_anchor = 1;
  kwmadp_chex_tile tgt{};
  tgt.cur = tgt.next = &to;
  tgt.size = 256;
  cx.t.cur = &from;
  cx.t.next = &to;
  cx.t.since_anchor = 1;
  cx.chex.target = &tgt;
  cx.chex.before_target = &before;
  from.pos_bit = 1;  // alpha = (-1 + 2) / (1 | 2) = 1/3
  std::vector<int32_t> c(256, 1000), scratch(256);
  ASSERT_EQ(kwmadp_chex_recon_ch(&cx.env, &cx.t, 0, c.data(), scratch.data()), 0);
  EXPECT_EQ(cx.chex.alpha, 0x400000 / 3);
  // Same row as a direct computation at the angle a third of the way across the wrap.
  int32_t want[12] = {};
  const int32_t A = 26353000 + static_cast<int32_t>((static_cast<int64_t>(1590) * (0x400000 / 3)) >> 22);
  kwmadp_comp_lr_params_4m_pw_mtx(&cx.chex, &cx.t, 0x400000, 0x200000, A, want);
  EXPECT_EQ(cx.chex.matrix[0][0], want[0]);
  EXPECT_EQ(cx.chex.matrix[0][4], want[4]);
  EXPECT_EQ(cx.chex.matrix[0][8], want[8]);
}

}  // namespace

namespace {

TEST(WmaExtChex, ChannelRolesOfAGroup) {
  kwmadp_chex_state chex{};
  ReconEnv env{};
  env.frame = 2048;
  env.options = 2u << 3;
  env.channels = env.post_channels = env.coded_channels = 2;
  env.chex_on = 1;
  env.chex = &chex;
  ASSERT_EQ(recon_proc_create(&env), 0);
  kwmadp_recon_proc *rp = env.rp;
  chex.groups = 1;
  chex.grp_mask[0] = 0x3;
  // No fex in the tile: the first member codes, the second is rebuilt.
  ASSERT_EQ(kwmadp_chex_tile_init(&env), 0);
  EXPECT_EQ(rp->ch[0].rebuilt, 0);
  EXPECT_EQ(rp->ch[1].rebuilt, 1);
  EXPECT_EQ(chex.coded_grp[0], 0x3u);
  EXPECT_EQ(chex.coded_grp[1], 0u);
  // Fex on both: channel 0 codes and the later member loses its fex flag.
  env.fex_tile = 1;
  env.some_fex = 1;
  rp->ch[0].fex_coded = rp->ch[1].fex_coded = 1;
  ASSERT_EQ(kwmadp_chex_tile_init(&env), 0);
  EXPECT_EQ(rp->ch[1].fex_coded, 0);
  EXPECT_EQ(env.fex_channels, 1);
  // Fex flagged on the rebuilt member only is refused; a fex flag that
  // disagrees with the count is corruption.
  rp->ch[0].fex_coded = 0;
  rp->ch[1].fex_coded = 1;
  EXPECT_EQ(kwmadp_chex_tile_init(&env), -5);
  rp->ch[1].fex_coded = 0;
  rp->ch[0].fex_coded = 1;
  env.some_fex = 0;
  EXPECT_EQ(kwmadp_chex_tile_init(&env), kErrBrokenFrame);
  kwmadp_recon_proc_free(&env);
}

}  // namespace
