// WMA Pro frequency extension: band-size codes, the band layout loop and
// the quantiser helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "wma/core/records.h"
#include "wma/pro_ext/fex.h"

namespace {

using namespace olmk::wma;

// A reader over a bit string such as "1101".
struct Bits {
  std::vector<uint8_t> bytes;
  kcmn_bsr r{};
  explicit Bits(const std::string &s) {
    bytes.assign((s.size() + 7) / 8, 0);
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    }
    kcmn_bsr_init(&r, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
  }
};

TEST(WmaExtFex, TruncatedBinaryAndFrequencyCodes) {
  const struct {
    int32_t n;
    const char *bits;
    uint32_t want;
    int32_t used;
  } tb[] = {{1, "1111", 0, 0}, {3, "0111", 0, 1}, {3, "1011", 1, 2}, {3, "1111", 2, 2},
            {5, "0001", 0, 2}, {5, "1101", 3, 3}, {5, "1111", 4, 3}, {8, "1011", 5, 3}};
  for (const auto &c : tb) {
    Bits b(std::string(c.bits) + "0000");
    uint32_t v = 99;
    ASSERT_EQ(kwmadp_freqex_get1_of_nvals(&b.r, c.n, &v), 0);
    EXPECT_EQ(v, c.want) << c.n << " " << c.bits;
    EXPECT_EQ(b.r.bits + 8 * static_cast<int32_t>(b.r.last + 1 - b.r.next), 8 - c.used) << c.n << " " << c.bits;
  }
  const struct {
    const char *bits;
    uint32_t hz;
  } fr[] = {{"000" "0", 0},           {"011" "0", 3000},          {"011" "1" "00", 3250},
            {"101" "1" "10", 5750},   {"010" "1" "11" "10", 2625}, {"111" "11" "01" "0", 11000},
            {"111" "00" "1" "01", 7500}};
  for (const auto &c : fr) {
    Bits b(std::string(c.bits) + "00000000");
    uint32_t hz = 0;
    ASSERT_EQ(freqex_dec_freq_v2(&b.r, &hz), 0) << c.bits;
    EXPECT_EQ(hz, c.hz) << c.bits;
    EXPECT_EQ(hz % 125, 0u);
  }
  Bits cut("00000" "111");  // three bits left: the escape group waits for more data
  kcmn_bsr_skip(&cut.r, 5);
  uint32_t hz = 0;
  EXPECT_EQ(freqex_dec_freq_v2(&cut.r, &hz), kErrOnHold);
}

TEST(WmaExtFex, MinimumSizeCode) {
  const struct {
    const char *bits;
    uint32_t want;
  } cases[] = {{"00000000", 1}, {"10000000", 2}, {"11000000", 3}, {"11100000", 4}};
  for (const auto &c : cases) {
    Bits b(c.bits);
    uint32_t v = 0;
    ASSERT_EQ(freqex_dec_min_ratio_band_sizem(&b.r, &v), 0);
    EXPECT_EQ(v, c.want) << c.bits;
  }
  Bits shortb("0");  // a single byte holds 8 bits; take 3 away to leave 5
  kcmn_bsr_skip(&shortb.r, 3);
  uint32_t v = 0;
  EXPECT_EQ(freqex_dec_min_ratio_band_sizem(&shortb.r, &v), kErrOnHold);
}

TEST(WmaExtFex, ExplicitBandSizes) {
  std::vector<int32_t> sizes(12), steps(12), list(16);
  int32_t idx = 0, step = 0;
  uint8_t dev = 1;
  // All deltas 0: the default steps 1, 1, 2, 2, 4, 4, 4, 4, 8, 8, ...
  Bits zero(std::string(16, '0'));
  ASSERT_EQ(freqex_dec_band_sizem(&zero.r, kwmadp_tbl_g_rgi_fex_band_sizes_m, 1, sizes.data(), 0, &idx, &step,
                                  steps.data(), list.data(), 16, 10, &dev),
            0);
  EXPECT_EQ(std::vector<int32_t>(sizes.begin(), sizes.begin() + 10),
            (std::vector<int32_t>{1, 1, 2, 2, 4, 4, 4, 4, 8, 8}));
  EXPECT_EQ(dev, 0);
  // Band 0: t = 3 with lo = 0 gives +4 (never 0 on this path); the next
  // step starts 4 below and borrows from the following steps.
  Bits one("1" "0011" "0" "0");
  ASSERT_EQ(freqex_dec_band_sizem(&one.r, kwmadp_tbl_g_rgi_fex_band_sizes_m, 1, sizes.data(), 0, &idx, &step,
                                  steps.data(), list.data(), 16, 2, &dev),
            0);
  EXPECT_EQ(sizes[0], 5);
  EXPECT_EQ(dev, 1);
  // -4 + 1 + 2 + 2: the step after band 0 is 1, three classes on.
  EXPECT_EQ(sizes[1], 1);
  EXPECT_EQ(idx, 4);  // and band 1 took the next default step
  // t = 15 escapes: two zero bits then a one, then two bits 01.
  Bits esc("1" "1111" "001" "01");
  ASSERT_EQ(freqex_dec_band_sizem(&esc.r, kwmadp_tbl_g_rgi_fex_band_sizes_m, 1, sizes.data(), 0, &idx, &step,
                                  steps.data(), list.data(), 16, 1, &dev),
            0);
  EXPECT_EQ(sizes[0], 1 + 16 + 4 + 1);
  // Running out of bits waits for more.
  Bits cut("1" "11");
  EXPECT_EQ(freqex_dec_band_sizem(&cut.r, kwmadp_tbl_g_rgi_fex_band_sizes_m, 1, sizes.data(), 0, &idx, &step,
                                  steps.data(), list.data(), 16, 20, &dev),
            kErrOnHold);
}

TEST(WmaExtFex, LayoutLoopFillsAndRescales) {
  std::vector<int32_t> sizes(64);
  int32_t fixed_end = -1;
  // 1, 1, 2, 2, 4 x 4, then 8s: the band reaching 102 is dropped and the
  // remaining 17 (sum 94) are stretched to exactly 100.
  int32_t n = kwmadp_freqex_set_band_config_loop(64, 10, 110, sizes.data(), 1, 769, 0, 0,
                                                 kwmadp_tbl_g_rgi_fex_band_sizes_m, 0, &fixed_end, 64);
  ASSERT_EQ(n, 17);
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.begin() + n, 0), 100);
  EXPECT_EQ(fixed_end, 10);
  for (int i = 1; i < n; ++i) EXPECT_GE(sizes[i], sizes[i - 1] - 1) << i;
  // Fewer bands allowed than the range needs: they are stretched to cover it.
  n = kwmadp_freqex_set_band_config_loop(3, 0, 100, sizes.data(), 1, 769, 0, 0, kwmadp_tbl_g_rgi_fex_band_sizes_m, 0,
                                         &fixed_end, 64);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], 100);
  // Leading minimum-size bands report where they end.
  n = kwmadp_freqex_set_band_config_loop(64, 0, 64, sizes.data(), 2, 769, 0, 0, kwmadp_tbl_g_rgi_fex_band_sizes_m, 2,
                                         &fixed_end, 64);
  ASSERT_GT(n, 2);
  EXPECT_EQ(fixed_end, sizes[0] + sizes[1]);
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.begin() + n, 0), 64);
  // A band cut below the minimum ends the rescaling: it takes the minimum
  // and the later ones keep their sizes.
  const int32_t per_band[4] = {8, 1, 1, 1};
  n = kwmadp_freqex_set_band_config_loop(4, 0, 5, sizes.data(), 2, 769, 1, 0, per_band, 0, &fixed_end, 64);
  ASSERT_EQ(n, 0);  // 16 alone exceeds 5: nothing remains
  n = kwmadp_freqex_set_band_config_loop(4, 0, 40, sizes.data(), 2, 769, 1, 0, per_band, 1, &fixed_end, 64);
  // Bands 2, 2, 2, 2 (the first fixed) fill 8 of 40: stretched to 10 each.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(fixed_end, 10);
  // Empty ranges and no bands give nothing.
  EXPECT_EQ(kwmadp_freqex_set_band_config_loop(0, 0, 100, sizes.data(), 1, 769, 0, 0,
                                               kwmadp_tbl_g_rgi_fex_band_sizes_m, 0, &fixed_end, 64),
            0);
  EXPECT_EQ(kwmadp_freqex_set_band_config_loop(8, 50, 50, sizes.data(), 1, 769, 0, 0,
                                               kwmadp_tbl_g_rgi_fex_band_sizes_m, 0, &fixed_end, 64),
            0);
}

TEST(WmaExtFex, QuantiserHelpersAndBins) {
  const int32_t H = 5000;
  EXPECT_EQ(kwmadp_freq_ex_inv_quant_cter(0, 1, H - 1000, H), H - 499);
  for (int32_t n : {2, 5, 16}) {
    for (int32_t x = 0; x <= 1000; x += 7) {
      const int32_t q = kwmadp_freq_ex_quant(x, n, 0, 1000);
      ASSERT_GE(q, 0);
      ASSERT_LT(q, n);
      // The centre of a value's bin quantises back to the same bin.
      EXPECT_EQ(kwmadp_freq_ex_quant(kwmadp_freq_ex_inv_quant_cter(q, n, 0, 1000), n, 0, 1000), q);
    }
  }
  EXPECT_EQ(kwmadp_freq_ex_quant(-5, 4, 0, 1000), 0);
  EXPECT_EQ(kwmadp_freq_ex_quant(3, 10, 0, 5), 3);  // fewer values than bins: the value itself
  EXPECT_EQ(kwmadp_freq_ex_idx_2_mv_bins(0), 16);
  EXPECT_EQ(kwmadp_freq_ex_idx_2_mv_bins(3), 128);
  EXPECT_EQ(kwmadp_freq_ex_idx_2_scale_bins(0), 234);
  EXPECT_EQ(kwmadp_freq_ex_idx_2_scale_bins(2), 936);
}

}  // namespace

namespace {

double ff(FastFloat v) { return std::ldexp(static_cast<double>(v.m), -v.f); }

TEST(WmaExtFex, BandScaleIsTheRmsOfTheRaisedSource) {
  std::mt19937 rng(3);
  kwmadp_freqex_state fx{};
  for (int32_t n : {1, 7, 64, 300}) {
    for (int32_t amp : {3, 1000, 1 << 20, 1 << 29}) {
      std::vector<int32_t> x(n);
      std::uniform_int_distribution<int32_t> d(-amp, amp);
      for (auto &v : x) v = d(rng);
      double s1 = 0, s2 = 0, s4 = 0;
      for (int32_t v : x) {
        const double a = std::fabs(static_cast<double>(v)) / 1024.0;
        s1 += a;
        s2 += a * a;
        s4 += a * a * a * a;
      }
      const struct {
        int32_t power;
        double want;
      } cases[] = {{0x4000000, std::sqrt(s1 / n)}, {0x8000000, std::sqrt(s2 / n)}, {0x10000000, std::sqrt(s4 / n)}};
      for (const auto &c : cases) {
        int32_t cur = 0;
        const double got = ff(freqex_get_mv_band_scale(&fx, x.data(), nullptr, n, c.power, 0, n, &cur, 10));
        if (c.want == 0) {
          EXPECT_EQ(got, 0.0);
          continue;
        }
        // The right shifts that keep the sums in 64 bits lose the small values' low bits.
        EXPECT_NEAR(got / c.want, 1.0, amp < 100 ? 0.35 : 2e-3) << n << " " << amp << " " << c.power;
        EXPECT_EQ(cur, 0);  // n positions of a cycle of n come back to the start
      }
    }
  }
}

TEST(WmaExtFex, BandScaleReadsMirroredAndSkipsMaskedPositions) {
  kwmadp_freqex_state fx{};
  std::vector<int32_t> buf(16, 0);
  // Mirrored from index 8 with a cycle of 4: 8, 7, 6, 5, back to 8.
  buf[8] = 400;
  buf[7] = 400;
  buf[6] = 0;
  buf[5] = 0;
  int32_t cur = 0;
  FastFloat v = freqex_get_mv_band_scale(&fx, buf.data() + 8, nullptr, 8, 0x8000000, 1, 4, &cur, 0);
  EXPECT_NEAR(ff(v), std::sqrt(400.0 * 400.0 / 2), 0.5);
  EXPECT_EQ(cur, 0);
  cur = -2;  // starting inside the cycle: index 8 - 2
  v = freqex_get_mv_band_scale(&fx, buf.data() + 8, nullptr, 1, 0x8000000, 1, 4, &cur, 0);
  EXPECT_EQ(ff(v), 0.0);
  EXPECT_EQ(cur, -3);
  // With the valid mask in use only positions whose bit is set count.
  const uint8_t mask[2] = {0x01, 0x00};   // coefficient 0 only: outside the band
  const uint8_t mask2[2] = {0x00, 0x01};  // coefficient 8, the band's first
  fx.use_valid_mask = 1;
  fx.band_start = 8;
  fx.mask_row = mask2;
  buf[8] = 300;
  buf[9] = 900;
  cur = 0;
  v = freqex_get_mv_band_scale(&fx, buf.data() + 8, buf.data(), 2, 0x8000000, 0, 16, &cur, 0);
  EXPECT_NEAR(ff(v), 300.0, 0.5);
  fx.mask_row = mask;  // no valid position: zero
  v = freqex_get_mv_band_scale(&fx, buf.data() + 8, buf.data(), 2, 0x8000000, 0, 16, &cur, 0);
  EXPECT_EQ(ff(v), 0.0);
  fx.start_mode3 = 1;  // start mode 3 never consults the mask
  cur = 0;
  v = freqex_get_mv_band_scale(&fx, buf.data() + 8, buf.data(), 2, 0x8000000, 0, 16, &cur, 0);
  EXPECT_NEAR(ff(v), std::sqrt((300.0 * 300 + 900.0 * 900) / 2), 0.5);
}

}  // namespace

namespace {

TEST(WmaExtFex, PeaksAndTheirRms) {
  kwmadp_freqex_state fx{};
  const std::vector<int32_t> x = {100, -1000, 480, 500, -491, 30, 0, 1000};
  std::vector<uint8_t> mask(8);
  int32_t valid = 0, cur = 0;
  // Threshold 0.49 of the largest magnitude: 500 and above, strictly.
  fx.cb_extra = 0;
  EXPECT_EQ(freqex_keep_peaks(&fx, x.data(), nullptr, mask.data(), 8, 0, 8, &cur, &valid), 4);
  EXPECT_EQ(mask, (std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 0, 1}));
  EXPECT_EQ(valid, 8);
  // Threshold 0: every non-zero position.
  fx.cb_extra = 3;
  EXPECT_EQ(freqex_keep_peaks(&fx, x.data(), nullptr, mask.data(), 8, 0, 8, &cur, &valid), 7);
  fx.cb_extra = 9;  // outside the table: threshold 0
  EXPECT_EQ(freqex_keep_peaks(&fx, x.data(), nullptr, mask.data(), 8, 0, 8, &cur, &valid), 7);
  // The RMS over the marked positions only.
  fx.cb_extra = 0;
  freqex_keep_peaks(&fx, x.data(), nullptr, mask.data(), 8, 0, 8, &cur, &valid);
  const FastFloat r = freqex_get_mv_band_scale_with_mask(&fx, x.data(), nullptr, mask.data(), 8, 0, 8, &cur, 0);
  EXPECT_NEAR(ff(r), std::sqrt((1e6 + 250000 + 491.0 * 491 + 1e6) / 4), 1.0);
  // All zero: every valid position counts as a peak; the RMS is zero.
  const std::vector<int32_t> z(8, 0);
  EXPECT_EQ(freqex_keep_peaks(&fx, z.data(), nullptr, mask.data(), 8, 0, 8, &cur, &valid), 8);
  EXPECT_EQ(ff(freqex_get_mv_band_scale_with_mask(&fx, z.data(), nullptr, mask.data(), 8, 0, 8, &cur, 0)), 0.0);
  EXPECT_EQ(freqex_keep_peaks(&fx, x.data(), nullptr, mask.data(), 0, 0, 8, &cur, &valid), 0);
  EXPECT_EQ(valid, 0);
}

}  // namespace
