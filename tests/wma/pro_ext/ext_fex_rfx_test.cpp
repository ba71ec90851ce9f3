// Reconstruction-domain scale indices predicted along the ring of the
// reconstruction processor: differences from the scale reference, from the
// nearest earlier tile coding each index, and interpolation of uncoded
// indices between an earlier and a later tile. A small ring of tiles with
// consecutive sequence numbers holds each case; the expected indices are
// worked by hand from the tiles' coded values, and the gains are compared
// with 10^(index / 20) in doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "wma/pro/plus.h"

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

}  // namespace
