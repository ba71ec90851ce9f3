// Version 3 sub-frame header from hand-written bits: fill data, channel
// groups and transforms, coded flags, quantisation, band masks, the lossless
// parameters; every split of the bits into pieces parses alike; damaged bits
// fail without leaving the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "olmkac/exports/wma.h"
#include "support/test_support.h"
#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"

namespace {

using namespace olmk::wma;

constexpr int32_t kBroken = static_cast<int32_t>(0x80040002u), kHold = static_cast<int32_t>(0x80040004u);

struct Bits {
  std::string s;
  Bits &put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1u) ? '1' : '0';
    return *this;
  }
  Bits &code(const char *c) {
    s += c;
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b((s.size() + 7) / 8 + 8, 0);  // room for the decoders' 23-bit look-ahead
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '1') b[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return b;
  }
};

struct Fixture {
  AudObj o{};
  PcInfo pc[8]{};
  SfrmConfig cfg[8]{};
  DecCtx ctx{};
  std::vector<uint8_t> buf;
  explicit Fixture(int ch, int bands = 28) {
    o.version = 3;
    o.channels = static_cast<uint16_t>(ch);
    o.channel_mask = ch == 1 ? 0x4u : (ch == 2 ? 0x3u : (1u << ch) - 1u);
    o.frame = 2048;
    o.dbl_frame = 4096;
    o.size_count = 4;
    o.sample_rate = 44100;
    o.valid_bits = 16;
    o.cur_bands = bands;
    o.pc = pc;
    o.ctx = &ctx;
    ctx.obj = &o;
    ctx.pc = pc;
    for (int c = 0; c < ch; ++c) {
      pc[c].sfrm_size = 2048;
      pc[c].coded_count = 2048;
      pc[c].cfg = &cfg[c];
    }
    kwmad_cfg k{};
    k.channels = static_cast<uint32_t>(ch);
    k.sample_rate = 44100;
    k.bits = 16;
    EXPECT_EQ(pro_setup(&o, k), 0);
    o.sfrm_channels = static_cast<int16_t>(ch);
    for (int c = 0; c < ch; ++c) o.sfrm_ch_idx[c] = static_cast<int16_t>(c);
  }
  ~Fixture() { pro_teardown(&o); }

  // Parses the bits, handing them over in pieces of `step` bytes; returns
  // the result and leaves the bits consumed in *used.
  int32_t parse(const Bits &b, int32_t step, int32_t *used = nullptr) {
    buf = b.bytes();
    const int32_t total = static_cast<int32_t>(buf.size());
    int32_t limit = step < total ? step : total, pos = 0;
    ctx.hdr_state = 0;
    for (;;) {
      kcmn_bsr_init(&ctx.pkt.r, buf.data(), limit, nullptr);
      for (int32_t left = pos; left > 0; left -= 24) kcmn_bsr_skip(&ctx.pkt.r, left < 24 ? left : 24);
      const int32_t r = v3_subframe_header(&ctx, nullptr);
      const int32_t at = static_cast<int32_t>(ctx.pkt.r.next - ctx.pkt.r.start) * 8 - ctx.pkt.r.bits;
      if (r != kHold || limit == total) {
        if (used) *used = at;
        return r;
      }
      pos = at;
      limit = limit + step < total ? limit + step : total;
    }
  }
};

// A stereo lossy header: both channels in one mid/side group, 28 bands;
// with `counts` the coefficient decoders switch to run-level coding after
// 37 and 5 groups of four.
Bits stereo_header(bool counts = false) {
  Bits b;
  b.put(1, 1).put(0, 2).put(3, 4).put(6, 3);  // fill of 7 bits
  b.put(0x55, 7);
  b.put(0, 1);                                 // lossy
  b.put(0, 1);                                 // first stage off: both channels join
  b.put(0, 1);                                 // mid/side
  b.put(0, 1);                                 // not all bands
  for (int i = 0; i < 23; ++i) b.put(i & 1, 1);
  b.put(0x1F, 5);                              // bands 23..27 on
  b.put(1, 1).put(1, 1);                       // coded
  if (counts) b.put(1, 1).put(37, 10).put(5, 10);  // 2048 coefficients: 10-bit counts
  else b.put(0, 1);                            // no vector-coefficient counts
  b.put(3, 6);                                 // step delta +3
  b.put(0, 3).put(0, 1).put(1, 1);             // modifier width 0: ch0 0, ch1 1
  b.put(2, 2).code("1").code("01").code("001");  // ch0: step 3, deltas 0, -1, +1
  for (int i = 3; i < 28; ++i) b.code("1");
  b.put(0, 2);  // ch1: step 1
  for (int i = 0; i < 28; ++i) b.code(i == 5 ? "00010" : "1");  // +2 at band 5
  return b;
}

TEST(WmaV3SfrmHeader, StereoLossyHeader) {
  const Bits b = stereo_header();
  for (int32_t step : {1000, 1, 3}) {
    Fixture f(2);
    int32_t used = 0;
    ASSERT_EQ(f.parse(b, step, &used), 0) << "step " << step;
    EXPECT_EQ(used, static_cast<int32_t>(b.s.size()));
    EXPECT_EQ(f.ctx.hdr_state, 10);
    const ProState *p = f.o.pro;
    ASSERT_EQ(p->group_count, 1);
    const kwmadp_ch_grp_info &g = p->groups[0];
    EXPECT_EQ(g.count, 2u);
    EXPECT_EQ(g.kind, 1);
    EXPECT_EQ(g.matrix[0], 0x2D400000);
    EXPECT_EQ(g.matrix[1], static_cast<int32_t>(0xD2C00000u));
    for (int k = 0; k < 23; ++k) EXPECT_EQ(g.band_on[k], k & 1) << k;
    for (int k = 23; k < 28; ++k) EXPECT_EQ(g.band_on[k], 1) << k;
    EXPECT_EQ(f.pc[0].coded, 1u);
    EXPECT_EQ(f.o.qstep_idx, 93);
    EXPECT_EQ(f.ctx.v3h.ch[0].modifier, 0);
    EXPECT_EQ(f.ctx.v3h.ch[1].modifier, 1);
    const int32_t *m0 = p->pc[0].mask[0], *m1 = p->pc[1].mask[0];
    EXPECT_EQ(m0[0], 15);
    EXPECT_EQ(m0[1], 14);
    EXPECT_EQ(m0[2], 15);
    EXPECT_EQ(m0[27], 15);
    EXPECT_EQ(m1[4], 45);
    EXPECT_EQ(m1[5], 47);
    EXPECT_EQ(m1[27], 47);
    EXPECT_EQ(f.pc[1].max_mask, 47);
    EXPECT_EQ(p->pc[1].resample, 1);
    EXPECT_EQ(p->explicit_switch, 0);
  }
}

TEST(WmaV3SfrmHeader, VectorCountsReachTheCoefficientDecoders) {
  Fixture f(2);
  ASSERT_EQ(f.parse(stereo_header(true), 1000), 0);
  const ProState *p = f.o.pro;
  EXPECT_EQ(p->explicit_switch, 1);
  EXPECT_EQ(p->vector_coding, 1);
  EXPECT_EQ(p->pc[0].switch_count, 37);
  EXPECT_EQ(p->pc[1].switch_count, 5);
}

TEST(WmaV3SfrmHeader, FiveChannelGroupsAndRotations) {
  Fixture f(5, 10);
  Bits b;
  b.put(0, 1).put(0, 1);  // no fill, lossy
  b.put(0, 1);            // first stage off
  b.put(0b11010, 5);      // group 0: channels 0, 1, 3
  b.put(1, 1).put(1, 1);  // coded rotation
  b.put(40, 6).put(20, 6).put(33, 6);  // rotations +8, -12, +1
  b.put(0b101, 3);                     // signs
  b.put(1, 1);                         // all bands
  // Two channels left: they join without bits; identity.
  b.put(1, 1).put(0, 1);
  b.put(0, 5);  // nothing coded: the header ends
  ASSERT_EQ(f.parse(b, 1000), 0);
  const ProState *p = f.o.pro;
  ASSERT_EQ(p->group_count, 2);
  const kwmadp_ch_grp_info &g = p->groups[0];
  EXPECT_EQ(g.count, 3u);
  EXPECT_EQ(g.kind, 0);
  EXPECT_EQ(g.member[0] + g.member[1] + g.member[3], 3);
  EXPECT_EQ(static_cast<int8_t>(g.rot_idx[0]), 8);
  EXPECT_EQ(static_cast<int8_t>(g.rot_idx[1]), -12);
  EXPECT_EQ(static_cast<int8_t>(g.rot_idx[2]), 1);
  EXPECT_EQ(g.sign[0] * 4 + g.sign[1] * 2 + g.sign[2], 5);
  EXPECT_EQ(g.all_bands, 1);
  const kwmadp_ch_grp_info &h = p->groups[1];
  EXPECT_EQ(h.count, 2u);
  EXPECT_EQ(h.member[2] + h.member[4], 2);
  EXPECT_EQ(h.kind, 2);
  EXPECT_EQ(h.band_on[9], 1);
  EXPECT_EQ(h.matrix[0], 0x40000000);
  EXPECT_EQ(h.matrix[3], 0x40000000);
}

TEST(WmaV3SfrmHeader, RunLevelMaskOverThePreviousMask) {
  Fixture f(1, 10);
  f.pc[0].sfrm_idx = 1;  // not the first sub-frame: the update bit is coded
  ProState *p = f.o.pro;
  p->pc[0].resample = 1;
  for (int k = 0; k < 10; ++k) p->pc[0].mask[0][k] = 30 + k;  // the last mask, of the same size
  p->pc[0].coded_size = 2048;
  for (int b = 0; b < 28; ++b) p->bark[b] = static_cast<uint8_t>(b);  // same size: identity
  Bits b;
  b.put(0, 1).put(0, 1);  // no fill, lossy; mono: one group, nothing read
  b.put(1, 1);            // coded
  b.put(0, 1).put(0, 6);  // no counts, step delta 0
  b.put(1, 1);            // mask update
  b.code("100001100").put(0b00000101000111, 14);  // escape: +5 at run 3
  b.code("11").put(0, 1);                          // symbol 3: entry 1 = run 0 level 2, negative
  b.code("01");                                    // end
  ASSERT_EQ(f.parse(b, 1000), 0);
  const int32_t *m = p->pc[0].mask[0];
  EXPECT_EQ(m[3], 33 + 5);
  EXPECT_EQ(m[4], 34 - 2);
  EXPECT_EQ(m[0], 30);
  EXPECT_EQ(m[9], 39);
  EXPECT_EQ(f.pc[0].max_mask, 39);
}

TEST(WmaV3SfrmHeader, MaskRunsOutsideTheMaskAreCorrupt) {
  // An escaped run of 12 from band 0 of a 10-band mask, and a resample of
  // a mask coded at a size without a row in the resample matrix.
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    Fixture f(1, 10);
    f.pc[0].sfrm_idx = 1;
    ProState *p = f.o.pro;
    p->pc[0].resample = 1;
    p->pc[0].coded_size = kind == 0 ? 2048 : 64;  // 2048 / 64 = 32: level 5 of 4 sizes
    Bits b;
    b.put(0, 1).put(0, 1).put(1, 1).put(0, 1).put(0, 6);
    if (kind == 0) b.put(1, 1).code("100001100").put((1u << 6) | (12u << 1) | 1u, 14).code("01");
    else b.put(0, 1);  // no update: the last mask is resampled
    EXPECT_EQ(f.parse(b, 1000), olmk::wma::kErrBrokenFrame);
  }
}

TEST(WmaV3SfrmHeader, RunAndLevelTablesFollowTheirRule) {
  int k = 0;
  auto expect = [&](int run, int level) {
    EXPECT_EQ(kwmad_tbl_g_rgun_run_mask_v3[k], run) << k;
    EXPECT_EQ(kwmad_tbl_g_rgun_level_mask_v3[k], level) << k;
    ++k;
  };
  expect(0, 1);
  for (int l = 2; l <= 5; ++l)
    for (int r = 0; r <= 24; ++r) expect(r, l);
  for (int r = 0; r <= 10; ++r) expect(r, 6);
  for (int l = 7; l <= 9; ++l)
    for (int r = 0; r <= 1; ++r) expect(r, l);
  EXPECT_EQ(k, 118);
}

TEST(WmaV3SfrmHeader, LosslessSubframeParameters) {
  Fixture f(2);
  Bits b;
  b.put(0, 1).put(1, 1);           // no fill, lossless mode
  b.put(1, 1).put(0, 1).put(0, 1).put(1, 1);  // lossless sub-frame, keep 0/0, reset 1
  b.put(0, 1);                     // quantised
  b.put(1, 1).put(0, 1);           // coded flags
  b.put(0, 1);                     // must be zero
  b.put(17, 6);                    // 6-bit value (no lossless option)
  b.put(99, 8);                    // lossless step 100
  b.put(0, 1).put(0, 1).put(0, 1);  // must be zero x3
  for (int c = 0; c < 2; ++c) {
    b.put(1, 3);                   // two filters
    b.put(1, 7).put(31, 7);        // orders 16, 256
    b.put(12, 4).put(3, 4);
  }
  ASSERT_EQ(f.parse(b, 2), 0);
  const V3Hdr &h = f.ctx.v3h;
  // What the lossless channels rebuild by: a predicted reset sub-frame with
  // each channel's cascade.
  const kwmadl_obj *ll = f.o.ll;
  EXPECT_EQ(ll->pred_flag, 1);
  EXPECT_EQ(ll->pred_off1 | ll->pred_off2 | ll->raw_pcm, 0);
  EXPECT_EQ(ll->reset, 1);
  EXPECT_EQ(ll->fo_coef, 17);
  EXPECT_EQ(ll->pro_q, 100);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(ll->ch[c].cascades, 2);
    EXPECT_EQ(ll->ch[c].lms[0].order, 16);
    EXPECT_EQ(ll->ch[c].lms[1].order, 256);
    EXPECT_EQ(ll->ch[c].lms[0].scaling, 12);
    EXPECT_EQ(ll->ch[c].lms[1].scaling, 3);
  }
  EXPECT_EQ(h.ll_sfrm, 1);
  EXPECT_EQ(h.ll_v6, 17);
  EXPECT_EQ(h.ll_qstep, 100);
  EXPECT_EQ(h.ch[1].lms_count, 2);
  EXPECT_EQ(h.ch[1].lms_order[0], 16);
  EXPECT_EQ(h.ch[1].lms_order[1], 256);
  EXPECT_EQ(h.ch[1].lms_scale[0], 12);
  EXPECT_EQ(h.ch[1].lms_scale[1], 3);
  EXPECT_EQ(f.pc[1].coded, 0u);
  EXPECT_EQ(f.o.noise_subst, 0);
}

TEST(WmaV3SfrmHeader, LosslessModeWithLpcOption) {
  Fixture f(2);
  f.o.enc_options = 0x100;  // LPC in the lossless mode
  Bits b;
  b.put(0, 1).put(1, 1);  // no fill, lossless mode
  b.put(0, 1);            // not a lossless sub-frame
  b.put(0, 1);            // quantised
  b.put(1, 1).put(1, 1);  // coded flags
  b.put(1, 1);            // LPC on
  b.put(11, 5).put(7, 4).put(2, 3);  // order 12, scaling 7, 3 integer bits
  b.put(15, 8);                      // lossless step 16
  b.put(0, 1).put(0, 1);             // masks: no update in either channel
  int32_t used = 0;
  ASSERT_EQ(f.parse(b, 1000, &used), 0);
  EXPECT_EQ(used, static_cast<int32_t>(b.s.size()));
  const V3Hdr &h = f.ctx.v3h;
  // Without the sub-frame flag nothing is predicted; the LPC fields reach
  // the lossless channels.
  const kwmadl_obj *ll = f.o.ll;
  EXPECT_EQ(ll->pred_flag, 0);
  EXPECT_EQ(ll->lpc_flag, 1);
  EXPECT_EQ(ll->lpc_order, 12);
  EXPECT_EQ(ll->lpc_scaling, 7);
  EXPECT_EQ(ll->lpc_int_bits, 3);
  EXPECT_EQ(ll->pro_q, 16);
  EXPECT_EQ(h.lpc_on, 1);
  EXPECT_EQ(h.lpc_order, 12);
  EXPECT_EQ(h.lpc_scale, 7);
  EXPECT_EQ(h.lpc_int, 3);
  EXPECT_EQ(h.ll_qstep, 16);
  EXPECT_EQ(h.ll_mode, 1);
  Fixture g(2);
  g.o.enc_options = 0x100;
  Bits c;
  c.put(0, 1).put(1, 1).put(0, 1).put(0, 1).put(0, 2).put(1, 1).put(0, 5).put(13, 4).put(0, 20);
  EXPECT_EQ(g.parse(c, 1000), kBroken);  // LPC scaling above 12
}

TEST(WmaV3SfrmHeader, DamagedFieldsAreRefused) {
  struct Case {
    const char *what;
    Bits bits;
    int32_t want;
  };
  std::vector<Case> cases;
  cases.push_back({"empty group", Bits().put(0, 2).put(0, 1).put(0, 3).put(0, 8), kBroken});
  cases.push_back({"first stage never ends", Bits().put(0, 2).put(1, 1).put(7, 3).put(0, 1).put(1, 1).put(0, 20), kBroken});
  cases.push_back({"must-be-zero bit", Bits().put(0, 1).put(1, 1).put(0b1001, 4).put(0, 1).put(0, 3).put(1, 1).put(0, 30), kBroken});
  cases.push_back({"five filters", Bits().put(0, 1).put(1, 1).put(0b1001, 4).put(0, 1).put(0, 3).put(0, 1).put(0, 6)
                                       .put(0, 8).put(0, 3).put(4, 3).put(0, 30), kBroken});
  for (auto &c : cases) {
    Fixture f(3, 10);
    EXPECT_EQ(f.parse(c.bits, 1000), c.want) << c.what;
  }
  Fixture f(2);
  f.o.pro->mode23 = 1;
  EXPECT_EQ(f.parse(Bits().put(0, 1).put(1, 1).put(0, 30), 1000), -5);
}

TEST(WmaV3SfrmHeader, RandomBitsStayInsideTheBuffer) {
  std::mt19937 g(7);
  for (int i = 0; i < 400; ++i) {
    const int ch = 1 + static_cast<int>(g() % 6);
    Fixture f(ch, 1 + static_cast<int>(g() % 28));
    f.o.sfrm_channels = static_cast<int16_t>(1 + g() % static_cast<uint32_t>(ch));
    for (int c = 0; c < ch; ++c) f.pc[c].sfrm_idx = static_cast<int16_t>(g() % 2);
    Bits b;
    const int n = 8 + static_cast<int>(g() % 400);
    for (int k = 0; k < n; ++k) b.put(g() & 1u, 1);
    const int32_t r = f.parse(b, 1 + static_cast<int32_t>(g() % 8));
    EXPECT_TRUE(r == 0 || r < 0) << r;
    for (int k = 0; k < 28; ++k) {
      EXPECT_GE(f.o.pro->pc[0].mask[0][k], -100000);
    }
  }
}

}  // namespace
