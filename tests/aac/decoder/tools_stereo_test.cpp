// Noise substitution, M/S and intensity stereo through the spectral stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/pns.h"

namespace {

// 48 kHz long band borders.
const uint16_t kLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                            96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                            480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
const uint16_t kShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};

// Owns the handle and its work area for one test case. The () after each new value-initialises the
// struct, and the tests rely on that: side info they don't set, such as ms_used, and spectral
// lines they don't fill must start at zero.
struct Frame {
  std::unique_ptr<kaacd_hdl> h{new kaacd_hdl()};
  std::unique_ptr<kaacd_work> w{new kaacd_work()};
  // The handle borrows a raw pointer here and w keeps the ownership, so both have to live as long
  // as the Frame.
  Frame() { h->work = w.get(); }
  kaacd_ch_rec &ch(int c) { return w->ch[c]; }
  int32_t *sig(int c) { return w->sig[c]; }
};

// Describes one long window as a single group of length 1, so side info for band b sits at index
// b. The table has 50 borders for 49 bands, and max_sfb may be lower than 49 to leave the upper
// bands uncoded.
void set_long(kaacd_ch_rec &c, int max_sfb) {
  c.window_sequence = KAACD_ONLY_LONG;
  c.num_windows = 1;
  c.num_window_groups = 1;
  c.window_group_length[0] = 1;
  c.num_swb = 49;
  c.max_sfb = max_sfb;
  std::memcpy(c.swb_offset, kLong48, sizeof kLong48);
}

// The group lengths must add up to the eight windows; nothing here checks it. Side info is stored
// once per group at index 16 * g + band, so with groups {3, 5} windows 0 to 2 read entries 0 to 15
// and windows 3 to 7 read entries 16 to 31.
void set_short(kaacd_ch_rec &c, int max_sfb, std::vector<int> groups) {
  c.window_sequence = KAACD_EIGHT_SHORT;
  c.num_windows = 8;
  c.num_window_groups = static_cast<int8_t>(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) c.window_group_length[g] = static_cast<uint8_t>(groups[g]);
  c.num_swb = 14;
  c.max_sfb = max_sfb;
  std::memcpy(c.swb_offset, kShort48, sizeof kShort48);
}

// Marks c and c + 1 as a pair with c on the left. It touches none of the fields written by
// set_long and set_short, so it may run before or after them.
void make_pair(Frame &f, int c) {
  f.ch(c).in_pair = 1;
  f.ch(c).left_of_pair = 1;
  f.ch(c + 1).in_pair = 1;
  f.ch(c + 1).left_of_pair = 0;
}

// Sums in double because the squares outgrow 32 bits quickly: one line of 2^16 already gives 2^32.
double band_energy(const int32_t *x, int lo, int hi) {
  double e = 0;
  for (int k = lo; k < hi; ++k) e += double(x[k]) * x[k];
  return e;
}

TEST(ToolsPns, GeneratorStartsWithTheKnownSequenceAndHitsTheBandEnergy) {
  const int32_t first[4] = {3867, 4564, -2957, -5442};
  // The values 60 to 63 cover the four remainders modulo 4. The amplitude follows 2^(s/4), so each
  // remainder needs its own fractional gain, while 80 and 100 test large levels.
  for (int32_t s : {60, 61, 62, 63, 80, 100}) {
    uint32_t state = 0;
    int32_t lines[4];
    // The state is restarted at 0 for each s, so the same four raw values are drawn each time and
    // just their scale differs.
    olmk::aac::noise_band(lines, 4, s, &state);
    // The scaled band keeps the generator's values in proportion...
    for (int k = 1; k < 4; ++k)
      EXPECT_NEAR(double(lines[k]) / lines[0], double(first[k]) / first[0], 2e-3) << s;
    // ...and has the band energy (sum of squares) 2^(s/2).
    EXPECT_NEAR(10 * std::log10(band_energy(lines, 0, 4)), 10 * std::log10(std::pow(2.0, s / 2.0)), 0.01) << s;
  }
  // Wider band, the usual case.
  uint32_t state = 12345;
  std::vector<int32_t> v(96);
  olmk::aac::noise_band(v.data(), 96, 60, &state);
  EXPECT_NEAR(band_energy(v.data(), 0, 96) / std::pow(2.0, 30), 1.0, 1e-3);
  // Energy -4 (e = -1) halves the gain of energy 0.
  std::vector<int32_t> a(64), b(64);
  // Equal seeds give both bands the same noise shape, which allows a line by line comparison. The
  // scale factors differ by 4, so the amplitude ratio is 2^(-4/4) = 1/2.
  uint32_t s1 = 99, s2 = 99;
  olmk::aac::noise_band(a.data(), 64, 40, &s1);
  olmk::aac::noise_band(b.data(), 64, 36, &s2);
  for (int k = 0; k < 64; ++k) EXPECT_NEAR(b[k], a[k] / 2.0, 1.0);
}

TEST(ToolsPns, SecondChannelOfAPairReusesTheFirstChannelsNoiseWhenMsIsSet) {
  for (int ms : {0, 1}) {
    Frame f;
    f.w->num_ch = 2;
    make_pair(f, 0);
    // Unequal groups show that a group's scale factor and flags reach each of its windows: windows
    // 0 to 2 belong to group 0, windows 3 to 7 to group 1.
    set_short(f.ch(0), 10, {3, 5});
    set_short(f.ch(1), 10, {3, 5});
    for (int g = 0; g < 2; ++g) {
      f.ch(0).sfb_cb[16 * g + 4] = KAACD_NOISE_HCB;
      f.ch(1).sfb_cb[16 * g + 4] = KAACD_NOISE_HCB;
      f.ch(0).sf[16 * g + 4] = 40;
      f.ch(1).sf[16 * g + 4] = 44;  // twice the amplitude
      f.ch(0).ms_used[16 * g + 4] = static_cast<uint8_t>(ms);
    }
    f.h->pns_state = 777;
    olmk::aac::spectral_tools(2, f.h.get());
    // The generator advanced for channel 0's eight bands only when ms is 1.
    uint32_t ref = 777;
    std::vector<int32_t> tmp(4);
    // Noise is drawn per window, not per group. One band in eight windows makes 8 calls for the
    // first channel, and another 8 when the second channel draws its own. The level passed here is
    // 0 instead of 40 or 44, so the comparison relies on the state advancing independently of the
    // level.
    for (int i = 0; i < (ms ? 8 : 16); ++i) olmk::aac::noise_band(tmp.data(), 4, 0, &ref);
    EXPECT_EQ(f.h->pns_state, ref) << "ms " << ms;
    for (int w = 0; w < 8; ++w) {
      const int lo = 128 * w + 16, hi = lo + 4;
      for (int k = lo; k < hi; ++k) {
        if (ms) {
          EXPECT_NEAR(f.sig(1)[k], 2.0 * f.sig(0)[k], 2.0) << "window " << w;
        }
      }
      if (!ms) {
        // With separate noise a 2:1 ratio would be a coincidence. The seed is fixed, so the
        // outcome is the same on each run.
        EXPECT_GT(std::fabs(f.sig(1)[lo] - 2.0 * f.sig(0)[lo]), 2.0) << "window " << w;
      }
      // Guards against a trivial pass, since two silent bands would also satisfy the 2:1 check.
      EXPECT_GT(band_energy(f.sig(0), lo, hi), 0);
    }
  }
}

TEST(ToolsPns, EveryPairCorrelatesWithItsOwnFirstChannel) {
  // Channel configuration 6 style: SCE, CPE, CPE (ignoring the LFE).
  Frame f;
  f.w->num_ch = 5;
  for (int c = 0; c < 5; ++c) {
    set_long(f.ch(c), 20);
    f.ch(c).sfb_cb[7] = KAACD_NOISE_HCB;
    f.ch(c).sf[7] = 50;
  }
  make_pair(f, 1);
  make_pair(f, 3);
  // The flag is set in the left channel of each pair, and ms_mask_present stays 0, so shared noise
  // has to follow from ms_used alone.
  f.ch(1).ms_used[7] = 1;
  f.ch(3).ms_used[7] = 1;
  olmk::aac::spectral_tools(5, f.h.get());
  for (int k = 28; k < 32; ++k) {
    // Equal scale factors make the shared noise identical, so no tolerance is needed here.
    EXPECT_EQ(f.sig(2)[k], f.sig(1)[k]);
    EXPECT_EQ(f.sig(4)[k], f.sig(3)[k]);
    EXPECT_NE(f.sig(1)[k], f.sig(3)[k]);
    EXPECT_NE(f.sig(0)[k], f.sig(1)[k]);
  }
}

TEST(ToolsStereo, MsSkipsIntensityAndNoiseBandsAndWraps) {
  Frame f;
  f.w->num_ch = 2;
  make_pair(f, 0);
  set_long(f.ch(0), 6);
  set_long(f.ch(1), 6);
  f.ch(0).ms_mask_present = 1;
  for (int b = 0; b < 6; ++b) {
    f.ch(0).ms_used[b] = b != 1;
    f.ch(0).sfb_cb[b] = 1;
    f.ch(1).sfb_cb[b] = 1;
  }
  f.ch(1).sfb_cb[2] = KAACD_INTENSITY_HCB;
  f.ch(1).sf[2] = 0;
  f.ch(0).sfb_cb[3] = KAACD_NOISE_HCB;
  f.ch(0).sf[3] = 0;
  for (int k = 0; k < 24; ++k) {
    f.sig(0)[k] = 1000 + k;
    f.sig(1)[k] = 10 * k;
  }
  // Replaces the ramp value on the first line of band 4, an ordinary M/S band, to push the sum
  // past the int32 range.
  f.sig(0)[16] = 1 << 30;
  f.sig(1)[16] = 1 << 30;
  olmk::aac::spectral_tools(2, f.h.get());
  for (int k = 0; k < 4; ++k) {  // band 0: M/S
    EXPECT_EQ(f.sig(0)[k], 1000 + k + 10 * k);
    EXPECT_EQ(f.sig(1)[k], 1000 + k - 10 * k);
  }
  for (int k = 4; k < 8; ++k) {  // band 1: ms_used 0
    EXPECT_EQ(f.sig(0)[k], 1000 + k);
    EXPECT_EQ(f.sig(1)[k], 10 * k);
  }
  for (int k = 8; k < 12; ++k) {  // band 2: intensity, R = L
    EXPECT_EQ(f.sig(0)[k], 1000 + k);
    EXPECT_EQ(f.sig(1)[k], -(1000 + k));  // ms_used set with mask 1 inverts
  }
  EXPECT_EQ(f.sig(0)[16], INT32_MIN);  // 2^30 + 2^30 wraps
  EXPECT_EQ(f.sig(1)[16], 0);
  EXPECT_EQ(f.sig(1)[20], 1000 + 20 - 200);
}

TEST(ToolsStereo, IntensityPositionsAndSigns) {
  // The expected factor is 2^(-pos/4), negated for KAACD_INTENSITY_HCB2 and negated again when
  // mask is 1 and used is set. Position 3 with both negations gives +2^(-0.75), about 0.595.
  struct Case {
    int32_t pos;
    uint8_t cb, mask, used;
    double factor;
  } cases[] = {
      {0, KAACD_INTENSITY_HCB, 0, 0, 1.0},
      {4, KAACD_INTENSITY_HCB, 0, 0, 0.5},
      {-1, KAACD_INTENSITY_HCB, 0, 0, std::pow(2.0, 0.25)},
      {6, KAACD_INTENSITY_HCB, 0, 0, std::pow(2.0, -1.5)},
      {0, KAACD_INTENSITY_HCB2, 0, 0, -1.0},
      {3, KAACD_INTENSITY_HCB2, 1, 1, std::pow(2.0, -0.75)},
      {0, KAACD_INTENSITY_HCB, 1, 1, -1.0},
      {0, KAACD_INTENSITY_HCB, 2, 1, 1.0},  // mask 2: no sign from ms_used
      {200, KAACD_INTENSITY_HCB, 0, 0, 0.0},  // absurd positions stay defined
      {-200, KAACD_INTENSITY_HCB, 0, 0, 0.0},
  };
  for (const Case &c : cases) {
    Frame f;
    f.w->num_ch = 2;
    make_pair(f, 0);
    set_short(f.ch(0), 3, {2, 6});
    set_short(f.ch(1), 3, {2, 6});
    f.ch(0).ms_mask_present = c.mask;
    for (int g = 0; g < 2; ++g) {
      f.ch(0).sfb_cb[16 * g + 1] = 1;
      f.ch(1).sfb_cb[16 * g + 1] = c.cb;
      f.ch(1).sf[16 * g + 1] = c.pos;
      f.ch(0).ms_used[16 * g + 1] = c.used;
    }
    // The values run from 40000 down to 30221 within a window. They are positive and distinct, so
    // a wrong sign or a shifted line shows up.
    for (int k = 0; k < 1024; ++k) f.sig(0)[k] = 40000 - 77 * (k % 128);
    olmk::aac::spectral_tools(2, f.h.get());
    for (int w = 0; w < 8; ++w) {
      for (int k = 128 * w + 4; k < 128 * w + 8; ++k) {
        const double want = c.factor * f.sig(0)[k];
        EXPECT_NEAR(f.sig(1)[k], want, std::fabs(c.factor) > 0 ? 2.0 : 0.0)  // L >> e truncates first
            << "pos " << c.pos << " cb " << int(c.cb) << " window " << w;
      }
      // Checked without a mask only, because with mask 2 M/S may apply to band 2 as well and fill
      // the right channel.
      if (c.mask == 0) {
        EXPECT_EQ(f.sig(1)[128 * w + 8], 0);  // band 2 is no intensity band
      }
    }
    if (c.pos == 0 && c.factor == 1.0) {
      EXPECT_EQ(f.sig(1)[4], f.sig(0)[4]);  // exact copy
    }
  }
}

TEST(ToolsStereo, BandLoopsStayInsideTheBandTable) {
  // max_sfb beyond the short band count: only the table's bands are used.
  Frame f;
  f.w->num_ch = 2;
  make_pair(f, 0);
  set_short(f.ch(0), 15, {8});
  set_short(f.ch(1), 15, {8});
  f.ch(0).num_swb = 12;  // a 96 kHz style table of 12 bands, borders up to 96
  f.ch(1).num_swb = 12;
  f.ch(0).ms_mask_present = 2;
  for (int b = 0; b < 16; ++b) {
    f.ch(0).sfb_cb[b] = KAACD_NOISE_HCB;
    f.ch(1).sfb_cb[b] = KAACD_INTENSITY_HCB;
    f.ch(0).sf[b] = 30;
  }
  olmk::aac::spectral_tools(2, f.h.get());
  for (int w = 0; w < 8; ++w)
    for (int k = 128 * w + kShort48[12]; k < 128 * (w + 1); ++k) {
      ASSERT_EQ(f.sig(0)[k], 0);
      ASSERT_EQ(f.sig(1)[k], 0);
    }
}

}  // namespace

namespace {

TEST(ToolsStereo, BsacFramesRunMsOnFlaggedBandsThenTheirNoiseBands) {
  // The second pass uses the same side info with one channel: M/S must not run and channel 1 must
  // stay as it was filled. No make_pair call is needed, as the pair follows from the channel count
  // passed in.
  for (int channels : {2, 1}) {
    Frame f;
    f.h->cfg.bsac = 1;
    set_long(f.ch(0), 6);
    set_long(f.ch(1), 6);
    f.ch(0).ms_mask_present = 1;
    f.ch(0).ms_used[0] = 1;  // no codebook is consulted
    f.ch(0).bsac_noise_flag[2] = 1;
    f.ch(0).sf[2] = 60;
    // The mode is read from channel 0 although it governs noise in channel 1, so band 3 gets noise
    // there and band 4 doesn't.
    f.ch(0).bsac_noise_mode[3] = 1;
    f.ch(1).bsac_noise_flag[3] = 1;
    f.ch(1).sf[3] = 60;
    f.ch(1).bsac_noise_flag[4] = 1;  // no noise_mode in channel 0: stays 0
    f.ch(1).sf[4] = 60;
    for (int k = 0; k < 8; ++k) {
      f.sig(0)[k] = 100;
      f.sig(1)[k] = 30;
    }
    olmk::aac::spectral_tools(channels, f.h.get());
    const bool pair = channels == 2;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(f.sig(0)[k], pair ? 130 : 100);
      EXPECT_EQ(f.sig(1)[k], pair ? 70 : 30);
    }
    for (int k = 4; k < 8; ++k) EXPECT_EQ(f.sig(0)[k], 100);
    EXPECT_GT(band_energy(f.sig(0), 8, 12), 0.0);
    EXPECT_EQ(band_energy(f.sig(1), 8, 12), 0.0);
    EXPECT_EQ(band_energy(f.sig(1), 12, 16) > 0, pair);
    EXPECT_EQ(band_energy(f.sig(1), 16, 20), 0.0);
  }
}

}  // namespace
