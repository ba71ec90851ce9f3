// Coupling channel gains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/coupling.h"

namespace {

TEST(ToolsCoupling, GainFollowsTwoToTheMinusValueTimesTheStep) {
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(olmk::aac::coupling_gain(0, s), 1024) << s;
    for (int v = -40; v <= 40; ++v) {
      const double want = 1024 * std::pow(2.0, -v * std::pow(2.0, s - 3));
      const int32_t got = olmk::aac::coupling_gain(v, s);
      if (want < 2147483647.0 && want >= 1.0 && -v * std::pow(2.0, s - 3) <= 20) {
        EXPECT_NEAR(got, want, 1.0 + want * 1e-8) << "v " << v << " scale " << s;
      }
    }
  }
  EXPECT_EQ(olmk::aac::coupling_gain(1, 3), 512);
  EXPECT_EQ(olmk::aac::coupling_gain(-1, 3), 2048);
  EXPECT_EQ(olmk::aac::coupling_gain(8, 0), 512);
  EXPECT_EQ(olmk::aac::coupling_gain(1, 0), 939);
  // Attenuation ends at 0 once v >> D reaches 11, amplification saturates.
  EXPECT_EQ(olmk::aac::coupling_gain(88, 0), 0);
  EXPECT_EQ(olmk::aac::coupling_gain(11, 3), 0);
  EXPECT_EQ(olmk::aac::coupling_gain(10, 3), 1);
  EXPECT_EQ(olmk::aac::coupling_gain(-31, 3), 2147483647);
  EXPECT_EQ(olmk::aac::coupling_gain(-25, 3), 2147483647);
  EXPECT_EQ(olmk::aac::coupling_gain(-21, 3), 2147483647);
  EXPECT_EQ(olmk::aac::coupling_gain(-20, 3), 1 << 30);
  EXPECT_EQ(olmk::aac::coupling_gain(INT32_MIN, 1), 2147483647);
}

TEST(ToolsCoupling, GainTableHoldsEighthOctaveSteps) {
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(kaacd_tbl_cc_gain[k], std::lround(std::pow(2.0, k / 8.0) * 536870912.0));
}

}  // namespace

namespace {

const uint16_t kLong48[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64};
const uint16_t kShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};

// A frame with a channel pair (tag 0, channels 0 and 1), a single channel
// (tag 1, channel 2) and one coupling channel whose lines are all 1000.
struct CcFrame {
  std::unique_ptr<kaacd_hdl> h{new kaacd_hdl()};
  std::unique_ptr<kaacd_work> w{new kaacd_work()};
  CcFrame() {
    h->work = w.get();
    h->elem[0] = {KAACD_ID_CPE, 0, 0, 0};
    h->elem[1] = {KAACD_ID_SCE, 1, 2, 0};
    h->elem[2] = {KAACD_ID_CCE, 0, 0, 0};
    h->elem[3] = {KAACD_ID_END, 0, 0, 0};
    h->ref_ch = 3;
    w->num_ch = 3;
    w->num_cc = 1;
    for (int c = 0; c < 3; ++c) w->ch[c].num_window_groups = 1;
    kaacd_ch_rec &ch = w->cc.ch;
    ch.window_sequence = KAACD_ONLY_LONG;
    ch.num_window_groups = 1;
    ch.window_group_length[0] = 1;
    ch.num_swb = 13;
    ch.max_sfb = 3;
    std::memcpy(ch.swb_offset, kLong48, sizeof kLong48);
    ch.sfb_cb[0] = 1;
    ch.sfb_cb[1] = KAACD_ZERO_HCB;  // not coupled
    ch.sfb_cb[2] = 5;
    for (int k = 0; k < 1024; ++k) w->cc.sig[k] = 1000;
    for (int l = 0; l < 8; ++l)
      for (int i = 0; i < 192; ++i) w->cc.gain[l][i] = 1024 >> l;  // list l: 2^-l
  }
  void targets(uint8_t pair_sel, uint8_t single_tag = 1) {
    w->cc.num_coupled_elements = 1;
    w->cc.target_is_cpe[0] = 1;
    w->cc.target_tag_select[0] = 0;
    w->cc.target_sel[0] = pair_sel;
    w->cc.target_is_cpe[1] = 0;
    w->cc.target_tag_select[1] = single_tag;
  }
  // What line k of channel c received.
  int32_t at(int c, int k) const { return w->sig[c][k]; }
};

TEST(ToolsCoupling, PairSelectionsTakeTheirGainListsInOrder) {
  struct Case {
    uint8_t sel;
    int32_t left, right, single;  // per line of a coupled band
  } cases[] = {
      {0, 1000, 1000, 500},  // both channels of the pair share list 0
      {1, 1000, 0, 500},     // cc_l only
      {2, 0, 1000, 500},     // cc_r only
      {3, 1000, 500, 250},   // cc_l and cc_r: lists 0 and 1, the single channel list 2
  };
  for (const Case &c : cases) {
    CcFrame f;
    f.targets(c.sel);
    EXPECT_EQ(olmk::aac::mix_coupling_channel(0, 0, f.h.get()), 0);
    for (int k : {0, 3, 8, 11}) {  // bands 0 and 2
      EXPECT_EQ(f.at(0, k), c.left) << int(c.sel) << " line " << k;
      EXPECT_EQ(f.at(1, k), c.right) << int(c.sel) << " line " << k;
      EXPECT_EQ(f.at(2, k), c.single) << int(c.sel) << " line " << k;
    }
    for (int k : {4, 7, 12, 1023})  // band 1 is ZERO_HCB; lines past max_sfb are not coupled
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(f.at(ch, k), 0) << int(c.sel) << " line " << k;
  }
}

TEST(ToolsCoupling, EachElementCouplesOnlyAtItsPoint) {
  struct Case {
    uint8_t ind_sw, domain;
    bool at[3];  // spectral before TNS, spectral after TNS, time domain
  } cases[] = {{0, 0, {true, false, false}}, {0, 1, {false, true, false}}, {1, 0, {false, false, true}}};
  const int calls[3][2] = {{0, 0}, {0, 1}, {1, 0}};
  for (const Case &c : cases) {
    for (int call = 0; call < 3; ++call) {
      CcFrame f;
      f.targets(1);
      f.w->cc.ind_sw_cce_flag = c.ind_sw;
      f.w->cc.cc_domain = c.domain;
      olmk::aac::mix_coupling_channel(calls[call][0], calls[call][1], f.h.get());
      const int32_t want = c.at[call] ? 1000 : 0;
      EXPECT_EQ(f.at(0, 0), want) << "ind_sw " << int(c.ind_sw) << " domain " << int(c.domain) << " call " << call;
      // The time domain takes every one of the 1024 samples with the list's first gain.
      if (call == 2 && c.at[call]) {
        EXPECT_EQ(f.at(0, 1023), 1000);
        EXPECT_EQ(f.at(0, 5), 1000);
        EXPECT_EQ(f.at(2, 700), 500);
      }
    }
  }
}

TEST(ToolsCoupling, MissingTargetEndsTheCouplingPoint) {
  CcFrame f;
  f.targets(0, 9);  // no single channel with tag 9
  f.w->cc.num_coupled_elements = 1;
  std::swap(f.w->cc.target_is_cpe[0], f.w->cc.target_is_cpe[1]);  // the missing one first
  std::swap(f.w->cc.target_tag_select[0], f.w->cc.target_tag_select[1]);
  EXPECT_EQ(olmk::aac::mix_coupling_channel(0, 0, f.h.get()), KCMN_ERR_SYNTAX);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(f.at(ch, 0), 0);
}

TEST(ToolsCoupling, GroupedShortWindowsUseTheirGroupsGains) {
  CcFrame f;
  f.targets(1);
  kaacd_ch_rec &ch = f.w->cc.ch;
  ch.window_sequence = KAACD_EIGHT_SHORT;
  ch.num_windows = 8;
  ch.num_window_groups = 3;
  ch.window_group_length[0] = 2;
  ch.window_group_length[1] = 3;
  ch.window_group_length[2] = 3;
  ch.num_swb = 14;
  ch.max_sfb = 2;
  std::memcpy(ch.swb_offset, kShort48, sizeof kShort48);
  for (int g = 0; g < 3; ++g) {
    ch.sfb_cb[16 * g] = 1;
    ch.sfb_cb[16 * g + 1] = 1;
    f.w->cc.gain[0][16 * g] = 1024 >> g;       // band 0: 1, 1/2, 1/4 by group
    f.w->cc.gain[0][16 * g + 1] = g == 1 ? 0 : 2048;  // band 1: 2, skipped, 2
  }
  EXPECT_EQ(olmk::aac::mix_coupling_channel(0, 0, f.h.get()), 0);
  const int group_of_window[8] = {0, 0, 1, 1, 1, 2, 2, 2};
  for (int w = 0; w < 8; ++w) {
    const int g = group_of_window[w];
    EXPECT_EQ(f.at(0, 128 * w + 2), 1000 >> g) << "window " << w;
    EXPECT_EQ(f.at(0, 128 * w + 6), g == 1 ? 0 : 2000) << "window " << w;
    EXPECT_EQ(f.at(0, 128 * w + 8), 0) << "window " << w;  // band 2 is past max_sfb
  }
}

}  // namespace
