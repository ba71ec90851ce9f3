// Layer structure of ER BSAC frames: where each layer ends, which window
// group it serves, and the share of the frame's bits it gets.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aac/decoder/aacd_stages.h"

namespace {

struct Layout {
  std::unique_ptr<kaacd_work> w{new kaacd_work()};
  kaacd_bsac_ctx &k() { return w->bsac; }
  int T = 0;
  Layout(uint32_t rate, int seq, int max_sfb, int sfg, int base_band, int top_layer, int channels = 1,
         int frame_bytes = 0, int header_bits = 64) {
    kaacd_ch_rec &c = w->ch[0];
    c.window_sequence = seq;
    c.max_sfb = max_sfb;
    c.scale_factor_grouping = sfg;
    olmk::aac::bsac_grouping_info(static_cast<int32_t>(olmk::aac::band_rate_index(rate)), &c, &w->bsac);
    k().base_band = static_cast<uint8_t>(base_band);
    k().top_layer = static_cast<uint8_t>(top_layer);
    k().frame_bits = static_cast<int16_t>(8 * frame_bytes);
    for (int ch = 0; ch < channels; ++ch) {
      k().cband_si_type[ch] = 22;
      k().max_sfb_si_len[ch] = 3;
    }
    T = olmk::aac::bsac_layer_table(&c, &w->bsac, rate, channels, static_cast<int16_t>(header_bits));
  }
  std::vector<int> ends(int from, int count) {
    std::vector<int> v;
    for (int L = from; L < from + count; ++L) v.push_back(k().lay_end_line[L]);
    return v;
  }
};

TEST(BsacLayers, LongWindowsAt48kHz) {
  Layout l(48000, 0, 49, 0, 20, 12);
  EXPECT_EQ(l.k().nbase, 20);
  EXPECT_EQ(l.T, 32);
  EXPECT_EQ(l.ends(0, 3), (std::vector<int>{32, 64, 96}));
  EXPECT_EQ(l.k().lay_end_line[19], 640);
  EXPECT_EQ(l.ends(20, 9), (std::vector<int>{652, 664, 672, 684, 696, 704, 716, 728, 736}));
  EXPECT_EQ(l.k().lay_end_cband[20], 21);
  EXPECT_EQ(l.k().lay_start_line[20], 640);
  EXPECT_EQ(l.k().lay_start_cband[21], 21);
}

TEST(BsacLayers, StepsByRate) {
  struct Case {
    uint32_t rate;
    int step;
  } cases[] = {{8000, 64}, {96000, 64}, {11025, 32}, {16000, 32}, {22050, 16}, {32000, 16}};
  for (const auto &c : cases) {
    Layout l(c.rate, 0, 40, 0, 2, 3);
    EXPECT_EQ(l.k().nbase, 2) << c.rate;
    EXPECT_EQ(l.ends(2, 3), (std::vector<int>{64 + c.step, 64 + 2 * c.step, 64 + 3 * c.step})) << c.rate;
  }
}

TEST(BsacLayers, NoBaseLayersStartEnhancementAtLineZero) {
  for (auto [base_band, max_sfb] : {std::pair<int, int>{0, 49}, {10, 0}}) {
    Layout l(48000, 0, max_sfb, 0, base_band, 4);
    EXPECT_EQ(l.k().nbase, 0);
    EXPECT_EQ(l.T, 4);
    const std::vector<int> want = max_sfb ? std::vector<int>{12, 24, 32, 44} : std::vector<int>{0, 0, 0, 0};
    EXPECT_EQ(l.ends(0, 4), want);
    EXPECT_EQ(l.k().lay_start_line[0], 0);
  }
}

// scale_factor_grouping 0x5B: groups of 2, 3 and 3 windows; base_band 5 at
// 48 kHz gives Bg = 4 * 5 * n adjusted: 40 -> 40 - 8 + 8 = 40, 60 -> 52.
TEST(BsacLayers, ShortWindowGroups) {
  Layout l(48000, 2, 14, 0x5B, 5, 16);
  const kaacd_ch_rec &c = l.w->ch[0];
  ASSERT_EQ(c.num_window_groups, 3);
  EXPECT_EQ(c.window_group_length[0], 2);
  EXPECT_EQ(c.window_group_length[1], 3);
  EXPECT_EQ(c.window_group_length[2], 3);
  EXPECT_EQ(l.k().band_off[1][c.num_swb], 384);
  // base layers: group 0 ends 32, 40; groups 1 and 2 end 32, 52
  EXPECT_EQ(l.k().nbase, 6);
  EXPECT_EQ(l.ends(0, 6), (std::vector<int>{32, 40, 32, 52, 32, 52}));
  const int groups[16] = {0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 1, 1, 1, 2, 2, 2};
  for (int m = 0; m < 16; ++m) EXPECT_EQ(l.k().lay_group[6 + m], groups[m]) << m;
  // group 1 runs on from 52 by 12 until a step of 8 reaches a multiple of 32
  EXPECT_EQ(l.k().lay_end_line[8], 64);
  EXPECT_EQ(l.k().lay_end_line[9], 76);
  EXPECT_EQ(l.k().lay_end_line[10], 88);
  EXPECT_EQ(l.k().lay_end_line[16], 96);
  EXPECT_EQ(l.k().lay_start_line[8], 52);
}

// Bit positions depend only on header values: the layer lengths add up to
// the last boundary less the header, the base layers share out the spare
// bits evenly, and each enhancement boundary stays within its rate limit.
TEST(BsacLayers, BitBudgetsFromTheHeader) {
  for (int channels : {1, 2})
    for (int top : {0, 5, 40, 63}) {
      Layout l(48000, 0, 49, 0, 3, top, channels, 400, 72);
      const int nb = l.k().nbase;
      int32_t sum = 0;
      for (int L = 0; L < l.T; ++L) sum += l.k().lay_len[L];
      const int n = channels;
      auto lb = [&](int m) { return 8 * n * ((1024000 * (16 + m) / 48000) / 8); };
      EXPECT_EQ(sum + 72, std::max(3200, lb(top))) << channels << " " << top;
      for (int L = nb > 0 ? nb : 1; L < l.T; ++L) {
        int32_t p = 72;
        for (int j = 0; j < L; ++j) p += l.k().lay_len[j];
        EXPECT_LE(p, lb(L - nb)) << L;
      }
    }
}

// When the headers end past where the base data would have to start, the
// first boundaries move up at the cost of the top enhancement layers, and
// the first layer still starts at the header's end.
TEST(BsacLayers, HeaderPastTheBaseStart) {
  Layout l(48000, 0, 49, 0, 31, 3, 2, 0, 2000);
  int32_t p = 2000;
  for (int L = 0; L < l.T; ++L) p += l.k().lay_len[L];
  EXPECT_EQ(p, 8 * 2 * ((1024000 * 19 / 48000) / 8));
  // 31 base layers up to line 992, then 1004, 1016 and 1024: the deficit
  // leaves each of those three exactly its side-information estimate (20
  // bits for coding band 31 in two channels, then nothing)
  ASSERT_EQ(l.T, 34);
  EXPECT_EQ(l.k().lay_len[31], 20);
  EXPECT_EQ(l.k().lay_len[32], 0);
  EXPECT_EQ(l.k().lay_len[33], 0);
}

}  // namespace
