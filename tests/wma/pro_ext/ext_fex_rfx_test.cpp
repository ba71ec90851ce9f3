// Reconstruction-domain fex of a tile: scale indices predicted along the
// ring of the reconstruction processor (differences from the scale
// reference, from the nearest earlier tile coding each index, and
// interpolation of uncoded indices between an earlier and a later tile; a
// small ring of tiles with consecutive sequence numbers holds each case, the
// expected indices worked by hand from the tiles' coded values, the gains
// compared with 10^(index / 20) in doubles); the hold count of a tile's band
// parameters read from hand-built fields; and the band rebuilding's own
// rules there (vectors held from a tile of another size, the running noise
// offset, mode 2's noise relative to the band scale, mode 4 as a copy)
// against a floating-point model of the copy.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "wma/pro/plus.h"
#include "wma/pro_ext/fex_tile.h"
#include "wma/support/fex_band.h"
#include "wma/support/plus_tables.h"

namespace {

using namespace olmk::wma;

constexpr int32_t kU = 0x7FFF;  // an index the tile does not code

double ff(FastFloat x) { return std::ldexp(static_cast<double>(x.m), -x.f); }

// A ring of up to 8 tiles (sequence numbers 0..n-1), channel 0's records.
struct Ring {
  kwmadp_recon_proc rp{};
  kwmadp_chex_tile tiles[8]{};
  kwmadp_rfx_tile_info info[8]{};
  std::vector<std::vector<int32_t>> q;
  kwmadp_freqex_state fx{};

  Ring(const std::vector<std::vector<int32_t>> &idx, const std::vector<uint8_t> &modes, int32_t ref = 0)
      : q(idx) {
    rp.ring = tiles;
    rp.E = 8;
    fx.max_coefs = 16;
    for (int i = 0; i < 8; ++i) {
      tiles[i].seq = i < static_cast<int>(idx.size()) ? i : 100 + i;
      tiles[i].status = kTileAdd;
      tiles[i].rfx = &info[i];
      tiles[i].size = 256;
    }
    for (size_t i = 0; i < idx.size(); ++i) {
      RfxChRec &r = info[i].ch[0];
      r.scale_q = q[i].empty() ? nullptr : q[i].data();
      r.sc_pred = modes[i];
      r.scale_ref = ref;
    }
  }

  int32_t run(int t, int32_t n, FastFloat *scale, uint8_t *mode = nullptr) {
    return fex_rfx_scale_indices(&fx, &rp, &tiles[t], 0, n, 1, nullptr, scale, mode);
  }
};

TEST(WmaExtFexRfx, ScaleIndicesAlongTheRing) {
  struct Case {
    const char *name;
    std::vector<std::vector<int32_t>> idx;
    std::vector<uint8_t> modes;
    int32_t ref;
    int tile;
    std::vector<double> want;  // the tile's indices (fractional when interpolated)
  };
  const Case cases[] = {
      // Differences from the reference 20: 21, 23, 26.
      {"mode 0", {{1, 2, 3}}, {0}, 20, 0, {21, 23, 26}},
      // From the nearest earlier coding tile: index 2 comes from two tiles
      // back, past a tile with it uncoded and one without fex.
      {"mode 2", {{9, 9, 4}, {5, 7, kU}, {8, 8, 8}, {1, -1, 2}}, {1, 1, 6, 2}, 0, 3, {6, 6, 6}},
      // Index 0 uncoded: 12 two tiles back, the next tile codes 4 in mode 2
      // (a difference on 12): (12 + 16 x 2) / 3 = 14.67. Index 1 coded 3 on
      // the previous coded 5.
      {"mode 3", {{12, 5}, {kU, kU}, {kU, 3}, {4, 0}}, {1, 1, 3, 2}, 0, 2, {(12 + 16.0 * 2) / 3, 8}},
      // The next tile codes 7 in mode 1: the target is the anchor's 7.
      {"mode 3 towards an anchor", {{10}, {kU}, {7}}, {1, 3, 1}, 0, 1, {(10 + 7.0 * 1) / 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring(c.idx, c.modes, c.ref);
    std::vector<FastFloat> scale(c.want.size());
    ASSERT_EQ(ring.run(c.tile, static_cast<int32_t>(c.want.size()), scale.data()), 0);
    for (size_t i = 0; i < c.want.size(); ++i) {
      // The gain of a fractional index: the index in sixteenths of a step
      // (truncated), the gain linear between the whole steps around it; the
      // fast floats within 1e-4.
      const double t = std::floor(c.want[i] * 16), lo = std::floor(t / 16), f = (t - 16 * lo) / 16;
      const double g = (1 - f) * std::pow(10.0, lo / 20.0) + f * std::pow(10.0, (lo + 1) / 20.0);
      EXPECT_NEAR(ff(scale[i]) / g, 1.0, 1e-4) << i;
    }
  }
  // The worked value of the interpolation in fixed point: index
  // ((12 + 16 x 2) x 65536) / 3 = 961194 in 16 fraction bits.
  Ring ring({{12}, {kU}, {kU}, {4}}, {1, 1, 3, 2});
  FastFloat s[1];
  ASSERT_EQ(ring.run(2, 1, s), 0);
  EXPECT_EQ(s[0].m, kwmadp_freqex_inv_quant_scale_v2(&ring.fx, 1, FastFloat{16 + 10, 961194 << 10}).m);
}

TEST(WmaExtFexRfx, InterpolationAtTheEndOfAFramesGroup) {
  // The tile ends its frame's group: an uncoded index takes the earlier
  // tile's value, and the record's mode becomes 0 for the tiles after it.
  Ring ring({{12}, {kU}, {4}}, {1, 3, 2});
  ring.info[1].release = 1;
  FastFloat s[1];
  uint8_t mode = 3;
  ASSERT_EQ(ring.run(1, 1, s, &mode), 0);
  EXPECT_NEAR(ff(s[0]) / std::pow(10.0, 12 / 20.0), 1.0, 1e-4);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(ring.info[1].ch[0].sc_pred, 0);
}

TEST(WmaExtFexRfx, WalksThatFindNothingAreCorrupt) {
  testing::internal::CaptureStdout();
  FastFloat s[2];
  {
    Ring ring({{1, 2}}, {2});  // mode 2 with no earlier tile
    EXPECT_EQ(ring.run(0, 2, s), kErrBrokenFrame);
  }
  {
    Ring ring({{kU, 2}, {3, 4}}, {1, 2});  // index 0 coded by no earlier tile
    ring.tiles[0].status = 0;
    EXPECT_EQ(ring.run(1, 2, s), kErrBrokenFrame);
  }
  {
    Ring ring({{}}, {1});  // no index array
    EXPECT_EQ(ring.run(0, 2, s), kErrBrokenFrame);
  }
  {
    Ring ring({{1, 2}}, {5});
    EXPECT_EQ(ring.run(0, 2, s), kErrFail);
  }
  {
    Ring ring({{1, 2}}, {0});
    EXPECT_EQ(ring.run(0, 17, s), kErrBrokenFrame);  // more indices than the arrays hold
  }
  testing::internal::GetCapturedStdout();
}

// A plus-layer field of the given bits ("0" and "1", spaces ignored).
struct Field {
  std::vector<uint8_t> buf = std::vector<uint8_t>(64, 0);
  PlusState s{};
  explicit Field(const char *bits) {
    int32_t n = 0;
    for (const char *c = bits; *c; ++c) {
      if (*c == ' ') continue;
      if (*c == '1') buf[static_cast<size_t>(n / 8)] |= static_cast<uint8_t>(0x80u >> (n % 8));
      ++n;
    }
    s.buf = buf.data();
    s.cap = static_cast<int32_t>(buf.size()) - 8;
    plus_reader_open(&s, n);
  }
};

TEST(WmaExtFexRfx, HoldCounts) {
  struct Case {
    const char *bits;
    int32_t n1;
    int32_t counter;  // after the read
    int32_t left;     // bits of the field left unread
  };
  const Case cases[] = {
      {"0 1", 4, 4, 1},             // the whole run
      {"1 000", 4, 1, 0},           // this tile alone
      {"1 010 1", 8, 3, 1},         // 2 + 1
      {"1 111 011", 20, 11, 0},     // 7 + 3 + 1
      {"1 111 111 000", 20, 15, 0}, // 7 + 7 + 0 + 1
      {"1 111 1", 5, 8, 1},         // an increment of 7 reaching the run's count ends the code
  };
  kwmadp_rfx_tile_info info{};
  kwmadp_chex_tile tile{};
  tile.status = kTileCodeFx;
  tile.rfx = &info;
  kwmadp_freqex_global_param gp{};
  gp.cb_set = 1;  // fixed mode set: no channel switches follow
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    Field f(c.bits);
    FexTileState t{};
    t.n_fex_ch = 1;
    bool hold = true;
    ASSERT_EQ(rfx_dec_hold(&f.s, &t, 0, c.n1, &tile, &gp, &hold), 0);
    EXPECT_FALSE(hold);
    EXPECT_EQ(t.rfx_hold[0], c.counter);
    EXPECT_EQ(t.rfx_hold_tile[0], &tile);
    EXPECT_EQ(plus_bits_left(&f.s), c.left);
  }
  // With the general mode set the channel switches follow the count.
  {
    Field f("0 1010");
    FexTileState t{};
    t.n_fex_ch = 1;
    gp.cb_set = 0;
    for (uint8_t &x : gp.cb_flags) x = 1;
    bool hold = true;
    ASSERT_EQ(rfx_dec_hold(&f.s, &t, 0, 4, &tile, &gp, &hold), 0);
    EXPECT_EQ(t.ch[0].mode2_allowed, 1);
    EXPECT_EQ(t.ch[0].power_coded, 0);
    EXPECT_EQ(t.ch[0].sign_coded, 1);
    EXPECT_EQ(t.ch[0].reverse_coded, 0);
    EXPECT_EQ(plus_bits_left(&f.s), 0);
    gp.cb_set = 1;
  }
  // A running counter holds without reading; a later channel sharing the
  // parameters follows the first channel's counter, one tile behind.
  {
    Field f("1");
    FexTileState t{};
    t.n_fex_ch = 2;
    t.fx.shared = 1;
    t.rfx_hold[0] = 2;
    t.rfx_hold_tile[0] = &tile;
    bool hold = false;
    ASSERT_EQ(rfx_dec_hold(&f.s, &t, 0, 4, &tile, &gp, &hold), 0);
    EXPECT_TRUE(hold);
    ASSERT_EQ(rfx_dec_hold(&f.s, &t, 1, 4, &tile, &gp, &hold), 0);
    EXPECT_FALSE(hold);
    EXPECT_EQ(t.rfx_hold[1], 3);
    EXPECT_EQ(t.rfx_hold_tile[1], &tile);
    EXPECT_EQ(plus_bits_left(&f.s), 1);
  }
  // Held parameters of a tile without fex, or of none, and cut fields are
  // damaged input.
  testing::internal::CaptureStdout();
  {
    kwmadp_chex_tile no_fx{};
    no_fx.status = kTileNoFx;
    no_fx.rfx = &info;
    for (const kwmadp_chex_tile *h : {static_cast<const kwmadp_chex_tile *>(nullptr), static_cast<const kwmadp_chex_tile *>(&no_fx)}) {
      Field f("");
      FexTileState t{};
      t.n_fex_ch = 1;
      t.rfx_hold[0] = 1;
      t.rfx_hold_tile[0] = h;
      bool hold = false;
      EXPECT_EQ(rfx_dec_hold(&f.s, &t, 0, 4, &tile, &gp, &hold), kErrBrokenFrame);
    }
  }
  for (const char *bits : {"", "1", "1 11", "1 111 01"}) {
    SCOPED_TRACE(bits);
    Field f(bits);
    FexTileState t{};
    t.n_fex_ch = 1;
    bool hold = false;
    EXPECT_LT(rfx_dec_hold(&f.s, &t, 0, 20, &tile, &gp, &hold), 0);
  }
  testing::internal::GetCapturedStdout();
}

// One mv band of a reconstruction-domain tile of 256 coefficients (five
// fraction bits) above a source of varied values.
struct ReconBand : wma_test::FexBand {
  ReconBand(int start, int size) : FexBand(5, start, size) {
    fx.domain = 1;
    fx.version = 3;
    bd.noise_pos = noise_pos.data();
    for (int k = 0; k < start; ++k) coef[static_cast<size_t>(k)] = ((k * 7919) % 2001 - 1000) * 64;
  }
  // Largest difference of the band from src / rms(src) x g, in LSB of the
  // coefficients.
  double off_model(const std::vector<double> &src, double g) const {
    double e = 0;
    for (double v : src) e += v * v;
    const double rms = std::sqrt(e / static_cast<double>(src.size()));
    double worst = 0;
    for (size_t k = 0; k < src.size(); ++k)
      worst = std::max(worst, std::fabs(coef[static_cast<size_t>(fx.start) + k] - src[k] / rms * g * 32));
    return worst;
  }
};

TEST(WmaExtFexRfx, BandsOfAReconstructionDomainTile) {
  const wma_writer::FexTestTables tables;
  ASSERT_EQ(kwmadp_test_set_fex_noise(tables.noise.data()), 0);
  // The gains: 3.5 in fast floats of 24 bits; the bound, one LSB of the
  // rounding of each product and of the fast-float RMS (about 1e-6 of
  // bands of about 10^4 LSB).
  const FastFloat g{22, static_cast<int32_t>(3.5 * (1 << 22))};
  const double bound = 1.0;
  auto copy_src = [](const ReconBand &t, int from, int n) {
    std::vector<double> v;
    for (int k = 0; k < n; ++k) v.push_back(t.coef[static_cast<size_t>(from + k)] / 32.0);
    return v;
  };
  const struct {
    const char *name;
    int32_t mode, mv, num, den, from;
  } copies[] = {
      {"vectors held from a tile of half the size apply at twice the position", kFexCopy, 20, 256, 128, 40},
      {"mode 4 copies plainly (its mix follows in the tile)", kFexPeaks, 30, 0, 0, 30},
  };
  for (const auto &c : copies) {
    SCOPED_TRACE(c.name);
    ReconBand t(160, 48);
    t.mode[0] = c.mode;
    t.mv[0] = c.mv;
    t.scale[0] = g;
    t.scale2[0] = FastFloat{31, 1 << 30};
    t.bc.mv_num = c.num;
    t.bc.mv_den = c.den;
    const std::vector<double> src = copy_src(t, c.from, 48);
    ASSERT_EQ(t.run(), 0);
    EXPECT_LE(t.off_model(src, 3.5), bound);
  }
  {
    SCOPED_TRACE("noise runs on from its offset: 1000 + 30 reads the table from 6");
    ReconBand t(160, 48);
    t.mode[0] = kFexNoise;
    t.mv[0] = 30;
    t.noise_pos[0] = 1000;
    t.scale[0] = g;
    std::vector<double> src;
    for (int k = 0; k < 48; ++k) src.push_back(tables.noise[static_cast<size_t>(6 + k)] / 134217728.0);
    ASSERT_EQ(t.run(), 0);
    EXPECT_LE(t.off_model(src, 3.5), bound);
    EXPECT_EQ(t.noise_pos[0], 1048);
  }
  {
    SCOPED_TRACE("mode 2's noise scale is the second scale times the band's");
    ReconBand t(160, 48);
    t.mode[0] = kFexPeaksNoise;
    t.mv[0] = 30;
    t.mv2[0] = 100;
    t.scale[0] = g;
    t.scale2[0] = FastFloat{31, 1 << 30};  // 0.5
    t.fx.cb_extra = 1;
    ASSERT_EQ(t.run(), 0);
    EXPECT_NEAR(ff(t.noises[0]), 1.75, 1e-6);
  }
  testing::internal::CaptureStdout();
  {
    SCOPED_TRACE("a noise band whose offset was never set is damaged input");
    ReconBand t(160, 48);
    t.mode[0] = kFexNoise;
    t.scale[0] = g;
    EXPECT_EQ(t.run(), kErrBrokenFrame);
  }
  testing::internal::GetCapturedStdout();
  kwmadp_test_set_fex_noise(nullptr);
}

}  // namespace
