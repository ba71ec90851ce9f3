// Version 3 coefficient scaling: headroom shifts, inverse weighting by the
// band steps against double precision, post-scaling and the low-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "wma/core/v3.h"
#include "wma/pro/pro.h"

namespace {

using namespace olmk::wma;

// Stereo version 3 decoder state built by hand, with no header parsed, so a test sets the masks,
// steps and shifts it needs itself. The objects point at each other and at the coefficient
// vectors, so a fixture must stay where it was built; a copy would still refer to the original's
// members.
struct Fixture {
  AudObj o{};
  PcInfo pc[2]{};
  DecCtx ctx{};
  std::vector<int32_t> coef[2];
  // Four bands of 64 coefficients, which is why the weighting test finds a coefficient's band as k
  // / 64.
  int32_t edges[5] = {0, 64, 128, 192, 256};
  explicit Fixture(int n = 256, int bits = 16) {
    o.version = 3;
    o.channels = 2;
    o.channel_mask = 3;
    o.frame = n;
    o.dbl_frame = 2 * n;
    o.size_count = 1;
    o.sample_rate = 44100;
    o.valid_bits = static_cast<uint16_t>(bits);
    o.pc = pc;
    o.ctx = &ctx;
    ctx.obj = &o;
    kwmad_cfg k{};
    k.channels = 2;
    k.sample_rate = 44100;
    k.bits = static_cast<uint32_t>(bits);
    // Has to run before the lines below that write through o.pro; the destructor undoes it.
    EXPECT_EQ(pro_setup(&o, k), 0);
    o.sfrm_channels = 2;
    o.sfrm_ch_idx[0] = 0;
    o.sfrm_ch_idx[1] = 1;
    o.cur_bands = 4;
    o.cur_edges = edges;
    for (int c = 0; c < 2; ++c) {
      coef[c].assign(static_cast<size_t>(n), 0);
      pc[c].coef = coef[c].data();
      pc[c].sfrm_size = static_cast<int16_t>(n);
      pc[c].xform_len = static_cast<int16_t>(n);
      o.pro->pc[c].coded_size = n;
      ctx.v3h.ch[c].mask_step = 1;
    }
    // The whole block is weighted unless a test lowers this bound.
    o.pro->coef_bound = static_cast<uint16_t>(n);
  }
  ~Fixture() { pro_teardown(&o); }
};

TEST(WmaV3Weight, FindMaxIsAnOrOfMagnitudes) {
  const int32_t x[2] = {-3, 4};
  // A stale start value shows that the result is overwritten, not merged: 3 | 4 gives 7, and an
  // empty input gives 0.
  uint64_t m = 99;
  kwmad_find_max(x, 2, &m);
  EXPECT_EQ(m, 7u);
  kwmad_find_max(x, 0, &m);
  EXPECT_EQ(m, 0u);
  // The magnitude 2^31 does not fit in int32_t, so it is checked in the unsigned 64-bit result.
  const int32_t y[1] = {INT32_MIN};
  kwmad_find_max(y, 1, &m);
  EXPECT_EQ(m, 0x80000000u);
}

TEST(WmaV3Weight, HeadroomShiftPerChannel) {
  // The target is 29 bits: a peak of 1 can move up 29 places, while 2^29 + 1 must move down one. A
  // silent channel gets shift 0 in this per-channel mode.
  struct Case { int32_t peak; int32_t want; } cases[] = {{1, 29}, {1 << 29, 0}, {(1 << 29) + 1, -1}, {0, 0}};
  for (const auto &c : cases) {
    Fixture f;
    f.coef[0][5] = c.peak;
    f.coef[0][6] = -c.peak;
    ASSERT_EQ(kwmad_pre_scale_coeffs_v3(&f.o, 29, 0, 0), 0);
    EXPECT_EQ(f.ctx.v3h.ch[0].acc_shift, c.want) << c.peak;
    const int64_t shifted = c.want >= 0 ? int64_t{c.peak} << c.want : int64_t{c.peak} >> -c.want;
    EXPECT_EQ(f.coef[0][5], shifted);
    // Only a bound is checked here, because a right shift rounds negative values downwards and the
    // result may differ by one from the mirrored positive value.
    EXPECT_LE(std::llabs(f.coef[0][6]), int64_t{1} << 29);
  }
}

TEST(WmaV3Weight, CommonShiftIsTheSmallestAndZeroChannelsDoNotLowerIt) {
  Fixture f;
  f.coef[0][0] = 1 << 20;  // s = 9
  f.coef[1][0] = 1 << 10;  // s = 19
  ASSERT_EQ(kwmad_pre_scale_coeffs_v3(&f.o, 29, 0, 1), 0);
  EXPECT_EQ(f.coef[0][0], 1 << 29);
  EXPECT_EQ(f.coef[1][0], 1 << 19);
  EXPECT_EQ(f.ctx.v3h.ch[1].acc_shift, 9);
  Fixture z;
  ASSERT_EQ(kwmad_pre_scale_coeffs_v3(&z.o, 29, 0, 1), 0);
  // With the common shift, 64 remains when every channel is silent, unlike the 0 of the
  // per-channel mode.
  EXPECT_EQ(z.ctx.v3h.ch[0].acc_shift, 64);
  for (int32_t v : z.coef[0]) ASSERT_EQ(v, 0);
}

// Band b's coefficients are multiplied by 10^(q_b / 20) / 2^allowance, with
// q_b = modifier - (largest mask - mask_b) x step + step index.
TEST(WmaV3Weight, InverseWeightingByBandSteps) {
  Fixture f;
  f.o.qstep_idx = 90;
  ProPc &pp = f.o.pro->pc[0];
  pp.mask_first = 1;  // new masks in this sub-frame
  const int32_t mask[4] = {40, 38, 45, 30};
  for (int b = 0; b < 4; ++b) pp.mask[0][b] = mask[b];
  // Must equal the largest entry of mask, since the band steps are measured down from it. The four
  // bands get q = 82, 78, 92 and 62.
  f.pc[0].max_mask = 45;
  f.ctx.v3h.ch[0].modifier = 2;
  f.ctx.v3h.ch[0].mask_step = 2;
  for (int k = 0; k < 256; ++k) f.coef[0][static_cast<size_t>(k)] = (k * 37 % 200) - 100;
  // Sets the allowance that the weighting then divides by, so it must come first. Band 3 ends up
  // with a gain of 10^3.1 / 1024, about 1.23.
  ASSERT_EQ(kwmad_pre_scale_quant_v3(&f.o, 0), 0);
  const int32_t allow = f.ctx.v3h.ch[0].allowance;
  // lo = 2 - 30 + 90 = 62: floor(62 log2(10) / 20) = 10.
  EXPECT_EQ(allow, 10);
  // Weighting works in place, so the input is kept for the comparison.
  const std::vector<int32_t> in = f.coef[0];
  ASSERT_EQ(kwmad_inv_weight_spec_v3(&f.o, &f.pc[0], 1), 0);
  for (int k = 0; k < 256; ++k) {
    const int b = k / 64;
    const int q = 2 - (45 - mask[b]) * 2 + 90;
    const double want = in[static_cast<size_t>(k)] * std::pow(10.0, q / 20.0) / std::ldexp(1.0, allow);
    ASSERT_NEAR(f.coef[0][static_cast<size_t>(k)], want, std::fabs(want) * 2e-3 + 1.0) << k;
  }
  f.o.pro->pc[0].coded_size = 0;
  EXPECT_EQ(kwmad_inv_weight_spec_v3(&f.o, &f.pc[0], 1), -5);
}

TEST(WmaV3Weight, WeightingStopsAtTheCodedLimit) {
  Fixture f;
  // The bound falls inside the second band, 64 to 127, so weighting has to stop in mid-band.
  f.o.pro->coef_bound = 100;
  f.o.qstep_idx = 90;
  for (auto &v : f.coef[0]) v = 1000;
  ASSERT_EQ(kwmad_pre_scale_quant_v3(&f.o, 0), 0);
  ASSERT_EQ(kwmad_inv_weight_spec_v3(&f.o, &f.pc[0], 1), 0);
  EXPECT_NE(f.coef[0][99], 1000);
  EXPECT_EQ(f.coef[0][100], 1000);
}

TEST(WmaV3Weight, PostScaleRemovesTheShifts) {
  // The coefficients keep 5 fraction bits for the overlap-add at every
  // sample width (24-bit streams too, whose lossless samples have none).
  for (int bits : {16, 24}) {
    Fixture f(256, bits);
    for (auto &v : f.coef[0]) v = 1 << 20;
    // Net right shift is 12 - 3 - 5 = 4, taking 2^20 to 2^16; the allowance counts against it
    // because weighting has already divided by it. Channel 1 gives 2 - 0 - 5 = -3, so -8 becomes
    // -64.
    f.ctx.v3h.ch[0].acc_shift = 12;
    f.ctx.v3h.ch[0].allowance = 3;
    f.ctx.v3h.ch[1].acc_shift = 2;  // negative net shift: left
    for (auto &v : f.coef[1]) v = -8;
    ASSERT_EQ(kwmad_post_scale_coeffs_v3(&f.o), 0);
    EXPECT_EQ(f.coef[0][0], 1 << 16) << bits;
    EXPECT_EQ(f.coef[1][7], -64) << bits;
    EXPECT_EQ(f.ctx.v3h.ch[0].acc_shift, 0);
    EXPECT_EQ(f.ctx.v3h.ch[0].allowance, 0);
  }
}

TEST(WmaV3Weight, LowPassClearsAboveTheOutputBand) {
  Fixture f(2048);
  std::vector<int32_t> c(2048, 9);
  f.ctx.v3h.ratio_int = 2;
  f.ctx.v3h.ratio_strm = 1;
  kwmad_low_pass2(&f.ctx, c.data(), 1024);
  EXPECT_EQ(c[1023], 9);
  for (int k = 1024; k < 2048; ++k) ASSERT_EQ(c[static_cast<size_t>(k)], 0);
  std::vector<int32_t> d(2048, 9);
  // With equal ratios nothing is cleared, even above index 1024.
  f.ctx.v3h.ratio_int = f.ctx.v3h.ratio_strm = 1;
  kwmad_low_pass2(&f.ctx, d.data(), 1024);
  EXPECT_EQ(d, std::vector<int32_t>(2048, 9));
}

}  // namespace
