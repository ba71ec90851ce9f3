// Version 3 channel-group transforms: rotation matrices against double
// precision, the transform of flagged bands below the coded limit, stages.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "wma/core/v3.h"
#include "wma/pro/pro.h"

namespace {

using namespace olmk::wma;

// A decoder object set up by hand with one 64-sample subframe and two bands, 0..31 and 32..63. Its
// members point at each other (o at pc, ctx and edges, pc at coef), so a Fixture must not be
// copied or moved.
struct Fixture {
  AudObj o{};
  PcInfo pc[4]{};
  DecCtx ctx{};
  std::vector<int32_t> coef[4];
  int32_t edges[3] = {0, 32, 64};
  explicit Fixture(int ch) {
    o.version = 3;
    o.channels = static_cast<uint16_t>(ch);
    o.channel_mask = ch == 2 ? 3u : (1u << ch) - 1u;
    o.frame = 64;
    o.dbl_frame = 128;
    o.size_count = 1;
    o.sample_rate = 44100;
    o.valid_bits = 16;
    o.pc = pc;
    o.ctx = &ctx;
    ctx.obj = &o;
    kwmad_cfg k{};
    k.channels = static_cast<uint32_t>(ch);
    k.sample_rate = 44100;
    k.bits = 16;
    // A constructor cannot use ASSERT, so a failed set-up is recorded here and construction goes
    // on. The writes through o.pro further down need this call to have come first.
    EXPECT_EQ(pro_setup(&o, k), 0);
    o.sfrm_channels = static_cast<int16_t>(ch);
    for (int c = 0; c < ch; ++c) {
      o.sfrm_ch_idx[c] = static_cast<int16_t>(c);
      coef[c].resize(64);
      // Channels differ by 100000 and neighbouring samples by 977, so a swapped channel or shifted
      // index shows up in the results.
      for (int i = 0; i < 64; ++i) coef[c][static_cast<size_t>(i)] = (c + 1) * 100000 + i * 977 - 30000;
      pc[c].coef = coef[c].data();
      pc[c].xform_len = 64;
      pc[c].sfrm_size = 64;
    }
    o.cur_bands = 2;
    o.cur_edges = edges;
    o.pro->coef_bound = 64;
  }
  ~Fixture() { pro_teardown(&o); }
  // Entries are set but not cleared, so reusing an index keeps members, angles and signs that the
  // new lists do not overwrite. Negative angles are stored as their low byte: -32 becomes 224. The
  // count becomes i + 1, so groups must be added in rising order.
  kwmadp_ch_grp_info &group(int i, std::vector<int> members, std::vector<int> rot, std::vector<int> signs) {
    kwmadp_ch_grp_info &g = o.pro->groups[i];
    g.count = static_cast<uint32_t>(members.size());
    for (int m : members) g.member[m] = 1;
    for (size_t k = 0; k < rot.size(); ++k) g.rot_idx[k] = static_cast<uint8_t>(rot[k]);
    for (size_t k = 0; k < signs.size(); ++k) g.sign[k] = static_cast<uint8_t>(signs[k]);
    g.predefined = 0;
    g.kind = 0;
    g.band_on[0] = g.band_on[1] = 1;
    o.pro->group_count = i + 1;
    return g;
  }
};

TEST(WmaV3Mct, QuarterTurnRotationRoundsToEightFractionBits) {
  Fixture f(2);
  // Index 16 means 16 * pi / 64, a quarter of pi. Its cosine times 256 is 181.02, rounded to 181,
  // and 181 << 22 is 0x2D400000, where 0x40000000 stands for 1.
  kwmadp_ch_grp_info &g = f.group(0, {0, 1}, {16}, {1, 1});
  ASSERT_EQ(kwmad_ch_xform(&f.ctx), 0);
  EXPECT_EQ(g.matrix[0], 0x2D400000);
  EXPECT_EQ(g.matrix[1], 0x2D400000);
  EXPECT_EQ(g.matrix[2], -0x2D400000);
  EXPECT_EQ(g.matrix[3], 0x2D400000);
  f.group(0, {0, 1}, {-32}, {1, 0});  // C = 0, S = -1: row 0 = -(old row 1), row 1 = old row 0
  ASSERT_EQ(kwmad_ch_xform(&f.ctx), 0);
  EXPECT_EQ(g.matrix[0], 0);
  EXPECT_EQ(g.matrix[1], 0x40000000);
  EXPECT_EQ(g.matrix[2], 0x40000000);
  EXPECT_EQ(g.matrix[3], 0);
}

TEST(WmaV3Mct, ThreeChannelRotationAppliedBelowTheLimit) {
  Fixture f(3);
  const std::vector<int> rot = {5, -11, 23};
  kwmadp_ch_grp_info &g = f.group(0, {0, 1, 2}, rot, {1, 0, 1});
  // Switching band 1 off excludes samples 32..63, and the bound of 20 cuts band 0 short, so just
  // the samples 0..19 are to change.
  g.band_on[1] = 0;
  f.o.pro->coef_bound = 20;
  ASSERT_EQ(kwmad_ch_xform(&f.ctx), 0);
  // The same product of rotations in double precision.
  double M[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
  int n = 0;
  // The angles are used in the order (1,0), (2,0), (2,1). Starting from the signs on the diagonal
  // (0 means -1), row i has no entries beyond column i yet, which is why k stops at i.
  for (int i = 1; i < 3; ++i)
    for (int j = 0; j < i; ++j) {
      const double a = M_PI * rot[static_cast<size_t>(n++)] / 64, C = std::cos(a), S = std::sin(a);
      for (int k = 0; k <= i; ++k) {
        const double x = M[j][k], y = M[i][k];
        M[j][k] = x * C + y * S;
        M[i][k] = y * C - x * S;
      }
    }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.matrix[r * 3 + c] / 1073741824.0, M[r][c], 1.0 / 256) << r << c;
  const std::vector<int32_t> in[3] = {f.coef[0], f.coef[1], f.coef[2]};
  ASSERT_EQ(kwmad_inv_mct_v3(&f.o, 1), 0);  // a group of the other stage: untouched
  for (int c = 0; c < 3; ++c) EXPECT_EQ(f.coef[c], in[c]);
  ASSERT_EQ(kwmad_inv_mct_v3(&f.o, 0), 0);
  for (int k = 0; k < 64; ++k)
    for (int r = 0; r < 3; ++r) {
      double want = in[r][static_cast<size_t>(k)];
      if (k < 20) {
        want = 0;
        // The expectation uses the rounded matrix, not M. An entry off by 1/256 on a coefficient
        // of 280000 would already miss by about 1094, far beyond the tolerance of 4.
        for (int c = 0; c < 3; ++c) want += g.matrix[r * 3 + c] / 1073741824.0 * in[c][static_cast<size_t>(k)];
      }
      ASSERT_NEAR(f.coef[r][static_cast<size_t>(k)], want, 4.0) << k << " " << r;
    }
}

TEST(WmaV3Mct, FixedMidSideOfAStereoDecoder) {
  Fixture f(2);
  kwmadp_ch_grp_info &g = f.group(0, {0, 1}, {0}, {1, 1});
  // A predefined group of this kind needs no rotation matrix, so kwmad_ch_xform is not called.
  // Channel 0 receives the difference and channel 1 the sum: 70000 and 170000 at k = 0 give
  // -100000 and 240000.
  g.predefined = 1;
  g.kind = 1;
  g.band_on[1] = 0;
  const std::vector<int32_t> a = f.coef[0], b = f.coef[1];
  ASSERT_EQ(kwmad_inv_mct_v3(&f.o, 0), 0);
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(f.coef[0][static_cast<size_t>(k)], a[static_cast<size_t>(k)] - b[static_cast<size_t>(k)]);
    EXPECT_EQ(f.coef[1][static_cast<size_t>(k)], a[static_cast<size_t>(k)] + b[static_cast<size_t>(k)]);
  }
  // The sum and difference above carry no factor of 1/sqrt(2), so the band left out is raised by
  // 362/256, about sqrt(2), to match. At k = 32 the value 101264 becomes 143193.
  for (int k = 32; k < 64; ++k) EXPECT_EQ(f.coef[0][static_cast<size_t>(k)], (int64_t{a[static_cast<size_t>(k)]} * 362) >> 8);
}

TEST(WmaV3Mct, RefusedGroupRecords) {
  Fixture f(2);
  EXPECT_EQ(kwmad_inv_mct_v3(&f.o, 0), -4);  // no groups
  kwmadp_ch_grp_info &g = f.group(0, {0, 1}, {3}, {1, 1});
  // Five members in a two-channel decoder are an invalid argument; the count is put back before
  // the next check.
  g.count = 5;
  EXPECT_EQ(kwmad_ch_xform(&f.ctx), static_cast<int32_t>(0x80070057u));
  g.count = 2;
  f.o.pro->chex_on = 1;  // channel extension takes only one fixed group of every channel
  EXPECT_EQ(kwmad_inv_mct_v3(&f.o, 0), -5);
  g.predefined = 1;
  EXPECT_EQ(kwmad_inv_mct_v3(&f.o, 0), 0);
}

}  // namespace
