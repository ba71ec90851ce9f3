// Long-term prediction: history update and the predicted spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "aac/decoder/aacd_stages.h"

namespace {

// Shared by the reference transform and the synthetic history below.
const double kPi = 3.14159265358979323846;
// Fifty edges for 49 bands: band b covers lines [kLong48[b], kLong48[b + 1]), so the last one
// spans 928 to 1023.
const uint16_t kLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                            96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                            480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};

// Owns each buffer the handle points to. The handle keeps raw pointers into both vectors, so they
// must not be resized after construction. Signal, overlap and history start at zero.
struct Dec {
  std::unique_ptr<kaacd_hdl> h{new kaacd_hdl()};
  std::unique_ptr<kaacd_work> w{new kaacd_work()};
  std::vector<int32_t> overlap = std::vector<int32_t>(8 * 1024);
  std::vector<int16_t> ltp = std::vector<int16_t>(8 * 4096);
  Dec() {
    h->work = w.get();
    h->overlap = overlap.data();
    h->ltp_hist = ltp.data();
    h->alloc_ch = 8;
    // With this type history is kept even while ltp_seen is 0; the end of the update test switches
    // to 2 to see the other case.
    h->object_type = 4;
  }
  // Channel c's 4096 samples form four quarters: the frame before last, the last frame, the
  // overlap, and zeros.
  int16_t *hist(int c) { return h->ltp_hist + 4096 * c; }
};

TEST(ToolsLtp, HistoryUpdateRoundsSaturatesAndShifts) {
  Dec d;
  // A ramp gives each slot its own value, so a moved or untouched sample shows where it came from.
  for (int i = 0; i < 4096; ++i) d.hist(0)[i] = static_cast<int16_t>(i - 2000);
  const int32_t t[] = {256, 255, -256, -255, -257, (1 << 24) - 256, (1 << 24) - 769, -(1 << 24) + 256, INT32_MAX,
                       INT32_MIN};
  // One history step is 512 signal units. 256 rounds up to 1 and 255 falls to 0, while negative
  // values lean downwards: -255 gives -1 and -257 gives -2. The later entries reach both 16-bit
  // limits.
  const int16_t want[] = {1, 0, -1, -1, -2, 32767, 32766, -32768, 32767, -32768};
  for (size_t i = 0; i < sizeof t / sizeof t[0]; ++i) {
    d.w->sig[0][i] = t[i];
    // The overlap gets the negated inputs, so swapping the two sources would show. INT32_MIN has
    // no positive counterpart, hence INT32_MAX.
    d.overlap[i] = t[i] == INT32_MIN ? INT32_MAX : -t[i];
  }
  ASSERT_EQ(olmk::aac::ltp_update_history(1, d.h.get()), 0);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(d.hist(0)[i], i + 1024 - 2000);  // the old last frame moved down
  for (size_t i = 0; i < sizeof t / sizeof t[0]; ++i) EXPECT_EQ(d.hist(0)[1024 + i], want[i]) << t[i];
  EXPECT_EQ(d.hist(0)[2048], -1);  // r(-256)
  EXPECT_EQ(d.hist(0)[2049], -1);  // r(-255)
  EXPECT_EQ(d.hist(0)[2050], 1);   // r(256)
  for (int i = 3072; i < 4096; ++i) ASSERT_EQ(d.hist(0)[i], i - 2000);  // the zero quarter is not written
  // Every channel, whichever element carries it, keeps its own history.
  for (int c = 0; c < 8; ++c) d.w->sig[c][5] = 512 * (c + 1);
  ASSERT_EQ(olmk::aac::ltp_update_history(8, d.h.get()), 0);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(d.hist(c)[1024 + 5], c + 1) << "channel " << c;
  // alloc_ch is 8, so a ninth channel is refused, while zero channels is a valid call that does
  // nothing wrong.
  EXPECT_EQ(olmk::aac::ltp_update_history(9, d.h.get()), KCMN_ERR_SYNTAX);
  EXPECT_EQ(olmk::aac::ltp_update_history(0, d.h.get()), 0);
  // A type that cannot predict keeps none, until its stream carries prediction data.
  d.h->object_type = 2;
  // The snapshot spans all eight channels, because the call must leave each of them alone.
  std::vector<int16_t> before(d.hist(0), d.hist(0) + 8 * 4096);
  ASSERT_EQ(olmk::aac::ltp_update_history(8, d.h.get()), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), d.hist(0)));
  d.h->ltp_seen = 1;
  ASSERT_EQ(olmk::aac::ltp_update_history(8, d.h.get()), 0);
  // The signal is the same as before, but the shift alone changes the data: slot 5 of channel 0
  // goes from 32767 to 1 as the last frame moves down.
  EXPECT_FALSE(std::equal(before.begin(), before.end(), d.hist(0)));
}

// The standard's MDCT (with its factor 2) of the windowed prediction.
std::vector<double> iso_mdct(const std::vector<double> &x, int prev_shape, int shape) {
  std::vector<double> X(1024);
  // Sine window scaled from Q31, with the falling half read backwards so that n = 2047 uses entry
  // 0. This fits the window_shape of 0 that the test sets.
  auto wnd = [&](int n) {
    (void)prev_shape;
    (void)shape;
    return n < 1024 ? kaac_tbl_sin_lw[n] / 2147483648.0 : kaac_tbl_sin_lw[2047 - n] / 2147483648.0;
  };
  for (int k = 0; k < 1024; ++k) {
    double s = 0;
    // The phase offset 512.5 is (1024 + 1) / 2, half of one more than the number of lines.
    for (int n = 0; n < 2048; ++n) s += wnd(n) * x[n] * std::cos(2 * kPi * (n + 512.5) * (k + 0.5) / 2048);
    X[k] = 2 * s;
  }
  return X;
}

// lag counts samples back from slot 2048 of the history, coef indexes the Q14 gain table, and
// saturate says whether the scaled history must exceed 16 bits.
struct LtpCase {
  const char *name;
  int lag, coef;
  double amp;
  bool saturate;
};

TEST(ToolsLtp, PredictionAddsTheMdctOfTheScaledHistoryInMarkedBands) {
  const LtpCase cases[] = {
      {"lag 1500, gain 0.57", 1500, 0, 12000, false},
      {"lag 1024: last frame and overlap", 1024, 4, 12000, false},
      {"lag 2047 starts at H[1]", 2047, 3, 12000, false},
      {"lag 0: overlap then zeros", 0, 5, 12000, false},
      {"gain 1.37 on a loud history saturates", 700, 7, 30000, true},
  };
  for (const LtpCase &c : cases) {
    Dec d;
    // Channel 1 rather than 0, so signal and history must both be picked by the channel number.
    kaacd_ch_rec &ch = d.w->ch[1];
    ch.window_sequence = KAACD_ONLY_LONG;
    ch.window_shape = 0;
    ch.num_windows = 1;
    ch.num_window_groups = 1;
    ch.window_group_length[0] = 1;
    ch.num_swb = 49;
    ch.max_sfb = 49;
    std::memcpy(ch.swb_offset, kLong48, sizeof kLong48);
    ch.ltp_data_present = 1;
    ch.ltp_lag = c.lag;
    ch.ltp_coef = static_cast<uint8_t>(c.coef);
    for (int b = 0; b < 40; ++b) ch.ltp_long_used[b] = b % 3 != 1;
    int16_t *H = d.hist(1);
    // The last quarter stays zero, which the lag 0 case reads as its second half.
    for (int i = 0; i < 3072; ++i) H[i] = static_cast<int16_t>(std::lround(c.amp * std::sin(2 * kPi * i / 37.3)));
    // A non-zero start tells adding the prediction apart from overwriting the line.
    for (int k = 0; k < 1024; ++k) d.w->sig[1][k] = 1000;

    ASSERT_EQ(olmk::aac::ltp_predict(1, d.h.get(), &ch), 0);

    const double g = kaacd_tbl_ltp_coef[c.coef] / 16384.0;
    std::vector<double> x(2048);
    bool clipped = false;
    for (int i = 0; i < 2048; ++i) {
      // Scaling rounds down before the clamp. The window starts at 2048 - lag, so lag 1500 reads
      // slots 548 to 2595.
      double v = std::floor(g * H[2048 - c.lag + i]);
      if (v > 32767 || v < -32768) clipped = true;
      x[i] = std::max(-32768.0, std::min(32767.0, v));
    }
    // Guards the case itself: 1.37 * 30000 is about 41100 and must clip, whereas the other cases
    // must not.
    EXPECT_EQ(clipped, c.saturate) << c.name;
    const auto X = iso_mdct(x, 0, 0);
    double worst = 0, peak = 0;
    for (int b = 0; b < 49; ++b) {
      for (int k = kLong48[b]; k < kLong48[b + 1]; ++k) {
        const bool used = b < 40 && b % 3 != 1;
        const double want = 1000 + (used ? X[k] : 0.0);
        if (!used) {
          ASSERT_EQ(d.w->sig[1][k], 1000) << c.name << " band " << b;
        }
        worst = std::max(worst, std::fabs(d.w->sig[1][k] - want));
        peak = std::max(peak, std::fabs(X[k]));
      }
    }
    // kaac_mdct is within 2 units at its eighth scale; << 3 makes that 16.
    EXPECT_LE(worst, 16.0) << c.name << " peak " << peak;
    // A large peak keeps the limit of 16 meaningful, since a near-zero prediction would pass it
    // trivially.
    EXPECT_GT(peak, 1e5) << c.name;
  }
}

// Variant 0 has prediction data but short windows, variant 1 has a long window but no data. Flags
// and history are set in both, so only those two conditions can hold the prediction back.
TEST(ToolsLtp, NoPredictionForShortWindowsOrAbsentData) {
  for (int variant = 0; variant < 2; ++variant) {
    Dec d;
    kaacd_ch_rec &ch = d.w->ch[0];
    ch.window_sequence = variant == 0 ? KAACD_EIGHT_SHORT : KAACD_ONLY_LONG;
    ch.ltp_data_present = variant == 0 ? 1 : 0;
    ch.max_sfb = 10;
    ch.num_swb = 49;
    std::memcpy(ch.swb_offset, kLong48, sizeof kLong48);
    for (int b = 0; b < 40; ++b) ch.ltp_long_used[b] = 1;
    for (int i = 0; i < 4096; ++i) d.hist(0)[i] = 5000;
    olmk::aac::ltp_predict(0, d.h.get(), &ch);
    for (int k = 0; k < 2048; ++k) ASSERT_EQ(d.w->sig[0][k], 0);
  }
}

}  // namespace
