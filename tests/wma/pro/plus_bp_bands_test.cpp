// Base-plus band layouts: the cut of the Hz tables, coefficient edges at the
// largest size and at smaller ones, and the band groups over Bark bands; the
// range weights of an overlay tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wma/pro/plus.h"

namespace {

using namespace olmk::wma;

TEST(PlusBpBands, HzTables) {
  int32_t hz[4][200];
  const int want[4] = {28, 54, 89, 162};
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(bp_freq_table(t, hz[t]), want[t]) << t;
    EXPECT_EQ(hz[t][want[t] - 1], 63875);
    for (int i = 1; i < want[t]; ++i) EXPECT_LT(hz[t][i - 1], hz[t][i]);
  }
  // 1600 Hz parts: 7700..9500 stays whole, 41375..63875 is 14 parts of 1607 Hz.
  const std::vector<int32_t> t1(hz[1], hz[1] + 54);
  const auto at = [&](int32_t f) { return std::find(t1.begin(), t1.end(), f) - t1.begin(); };
  EXPECT_EQ(at(9500) - at(7700), 1);
  EXPECT_EQ(at(63875) - at(41375), 14);
  EXPECT_EQ(t1[static_cast<size_t>(at(41375)) + 1], 41375 + 1607);
}

TEST(PlusBpBands, CoefficientEdgesPerSize) {
  AudObj o{};
  o.frame = 2048;
  o.sample_rate = 44100;
  o.size_count = 3;
  int32_t hz[28];
  bp_freq_table(0, hz);
  int16_t b[164];
  int32_t counts[8] = {};
  set_sf_idx(&o, hz, 28, b, counts);
  // 100 Hz: 100 x 4096 / 44100 = 9, rounded to 8; 200 Hz: 18 -> 20.
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 8);
  EXPECT_EQ(b[2], 20);
  EXPECT_EQ(b[counts[0]], 2048);
  EXPECT_EQ(counts[0], 26);  // 28575 Hz passes half the transform and becomes its end
  EXPECT_EQ(b[25], 1920);    // 20675 Hz
  int16_t out[164] = {};
  kwmadp_base_plus_get_sf_idx(b, counts[0], out, 1);
  int n = 0;
  while (n < 163 && out[n + 1] > out[n]) ++n;
  EXPECT_EQ(n, counts[1]);
  EXPECT_EQ(out[n], 1024);
  // Group starts: a band whose centre passes a Bark edge starts a group.
  const int16_t e[5] = {0, 4, 8, 12, 16};
  const int32_t bark[3] = {0, 6, 16};
  uint8_t st[4];
  bp_group_starts(e, 4, bark, 2, st);
  EXPECT_EQ(st[0], 1);
  EXPECT_EQ(st[1], 1);  // centre 6 reaches the Bark edge 6
  EXPECT_EQ(st[2], 0);
  EXPECT_EQ(st[3], 0);
}

}  // namespace

namespace {

using namespace olmk::wma;

// The weight code as the format lists it (symbol = index).
const char *const kWeight[12] = {"0110000101", "1",        "00",          "010",        "01101",        "01100000",
                                 "0111",       "011001",   "011000011",   "0110001",    "01100001000",  "01100001001"};

struct Bits {
  std::vector<uint8_t> b;
  int used = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, ++used) {
      if (used % 8 == 0) b.push_back(0);
      if ((v >> i) & 1u) b.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
    }
  }
  void put(const char *c) {
    for (; *c; ++c) put(*c == '1', 1);
  }
};

TEST(PlusBpWeights, RunLevelDifferences) {
  Bits w;
  w.put(kWeight[3]), w.put(1, 1);   // run 1, level 1: weights[1] = +1
  w.put(kWeight[6]), w.put(0, 1);   // run 0, level 2: weights[2] = -2
  w.put(kWeight[0]), w.put(3u << 6 | 1u << 1 | 1u, 10);  // escape: level 3, run 1 -> weights[4] = +3
  w.put(kWeight[1]);                // end: the rest stay 0
  std::vector<uint8_t> buf = w.b;
  buf.resize(buf.size() + 4, 0);
  PlusState s{};
  s.buf = buf.data();
  s.cap = static_cast<int32_t>(buf.size());
  plus_reader_open(&s, w.used);
  int32_t weights[32];
  ASSERT_EQ(dec_wt_run_level(&s, weights, 6), 0);
  // Running sums of 0, 1, -2, 0, 3, 0, then the terminator.
  const int32_t want[7] = {0, 1, -1, -1, 2, 2, -1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(weights[i], want[i]) << i;
  EXPECT_EQ(plus_bits_left(&s), 0);

  // No ranges: the terminator alone, nothing read.
  PlusState e{};
  e.buf = buf.data();
  e.cap = static_cast<int32_t>(buf.size());
  plus_reader_open(&e, 8);
  ASSERT_EQ(dec_wt_run_level(&e, weights, 0), 0);
  EXPECT_EQ(weights[0], -1);
  EXPECT_EQ(plus_bits_left(&e), 8);

  // An escape that does not fit is a damaged field; the escape stays pending.
  PlusState t{};
  t.buf = nullptr;
  t.cap = 0;
  plus_reader_open(&t, 0);
  EXPECT_EQ(dec_wt_run_level(&t, weights, 3), kErrPlusShort);
}

}  // namespace

namespace {

using namespace olmk::wma;

TEST(PlusBpOverlay, HolesAndRanges) {
  uint8_t nz[8] = {};
  for (int i : {0, 1, 2, 3, 10, 20, 21, 22, 30}) nz[i / 8] = static_cast<uint8_t>(nz[i / 8] | (1 << (i % 8)));
  struct Case {
    int split;
    std::vector<std::pair<int, int>> want;
  };
  const Case cases[] = {
      {7, {{11, 19}, {23, 29}, {31, 39}}},
      // 9 coefficients make two ranges of 4 and 5, 7 make one; the hole that
      // reaches the bandwidth stays whole
      {4, {{11, 14}, {15, 19}, {23, 29}, {31, 39}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.split);
    uint8_t mask[8];
    int16_t r[33][2];
    int16_t n = -1;
    ASSERT_EQ(bp_overlay_ranges(nz, 64, 40, 7, c.split, mask, r, &n), 0);
    ASSERT_EQ(n, static_cast<int16_t>(c.want.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(r[i][0], c.want[static_cast<size_t>(i)].first);
      EXPECT_EQ(r[i][1], c.want[static_cast<size_t>(i)].second);
    }
    EXPECT_EQ(r[n][0], -1);
    EXPECT_EQ(mask[0] & 0xF0, 0xF0);  // the 6-wide hole at 4..9 closed
    EXPECT_EQ(mask[1] & 0x03, 0x03);
    EXPECT_EQ(mask[5], 0xFF);         // from the bandwidth on
    EXPECT_EQ(mask[1] & 0x08, 0);     // 11 stays a hole
  }
  // More than 31 ranges: a damaged tile, with no ranges left behind.
  uint8_t dense[32];
  for (auto &b : dense) b = 0x49;  // a 1 every third bit
  uint8_t mask[32];
  int16_t r[33][2];
  int16_t n = -1;
  EXPECT_EQ(bp_overlay_ranges(dense, 256, 256, 1, 8, mask, r, &n), kErrBrokenFrame);
  EXPECT_EQ(n, 0);
}

}  // namespace
