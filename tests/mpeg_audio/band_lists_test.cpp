// The Layer III band lists against the standards' partitions in the shared
// tables, and their end marks and entry counts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "olmkac/exports/mpeg_audio.h"
#include "support/test_support.h"

namespace {

using Rows = std::map<std::string, std::vector<int>>;

// Maps "version rate kind" to the list of band bounds. A file that cannot be opened gives an empty
// map, which the row count in the test catches.
Rows read_partitions() {
  Rows rows;
  std::ifstream f(olmk_test::tables("mpeg_audio/sfb_bands.txt"));
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string ver, rate, kind;
    is >> ver >> rate >> kind;
    std::vector<int> v;
    int x;
    while (is >> x) v.push_back(x);
    rows[ver + " " + rate + " " + kind] = v;
  }
  return rows;
}

// Indexed by version number; 1 has no rates, and the tables hold null there, so the loops skip it.
const char *kVersion[4] = {"mpeg2.5", nullptr, "mpeg2", "mpeg1"};
const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Collects widths up to the 0 that ends the list. The index is version * 9 + rate * 3 + kind, with
// kind 0 long, 1 short and 2 mixed; 9 to 17 are null and must not be passed.
std::vector<int> widths(int idx) {
  std::vector<int> w;
  for (const uint8_t *p = kmp123d_tbl_l3_sfb_width[idx]; *p; ++p) w.push_back(*p);
  return w;
}

}  // namespace

TEST(MpegBandLists, LongAndShortListsFollowThePartitions) {
  Rows rows = read_partitions();
  ASSERT_EQ(rows.size(), 18u);
  for (int v : {0, 2, 3}) {
    for (int fs = 0; fs < 3; ++fs) {
      const std::string key = std::string(kVersion[v]) + " " + std::to_string(kRates[v][fs]);
      // A missing key inserts an empty row, which the size checks below then report. Map
      // references stay valid across that insertion.
      const std::vector<int> &lo = rows[key + " long"], &sh = rows[key + " short"];
      ASSERT_EQ(lo.size(), 23u) << key;
      ASSERT_EQ(sh.size(), 14u) << key;
      std::vector<int> wl = widths(v * 9 + fs * 3), ws = widths(v * 9 + fs * 3 + 1);
      ASSERT_EQ(wl.size(), 22u) << key;
      // 14 bounds make 13 short bands, and each width is listed once per window: 13 * 3 = 39.
      ASSERT_EQ(ws.size(), 39u) << key;
      for (int b = 0; b < 22; ++b) EXPECT_EQ(wl[b], lo[b + 1] - lo[b]) << key << " long " << b;
      for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w) EXPECT_EQ(ws[3 * b + w], sh[b + 1] - sh[b]) << key << " short " << b;
    }
  }
}

TEST(MpegBandLists, EveryListCoversTheGranuleAndEndsWithBothMarks) {
  for (int idx = 0; idx < 36; ++idx) {
    if (idx / 9 == 1) {
      EXPECT_EQ(kmp123d_tbl_l3_sfb_width[idx], nullptr);
      EXPECT_EQ(kmp123d_tbl_l3_sfb_start[idx], nullptr);
      continue;
    }
    std::vector<int> w = widths(idx);
    const uint16_t *s = kmp123d_tbl_l3_sfb_start[idx];
    int sum = 0;
    for (size_t e = 0; e < w.size(); ++e) {
      EXPECT_EQ(s[e], sum) << idx;
      sum += w[e];
    }
    EXPECT_EQ(sum, 576) << idx;
    // The start list has one entry more than the width list, so the end of the last band can be
    // read as the next start.
    EXPECT_EQ(s[w.size()], 576) << idx;
  }
}

TEST(MpegBandLists, MixedListsSplitAtLine36) {
  for (int v : {0, 2, 3}) {
    // The mixed_long table has no gap for version 1, so versions 0, 2 and 3 become rows 0, 1 and
    // 2.
    const int row = v == 0 ? 0 : (v == 2 ? 1 : 2);
    for (int fs = 0; fs < 3; ++fs) {
      const int idx = v * 9 + fs * 3 + 2;
      const int nlong = kmp123d_tbl_l3_mixed_long[3 * row + fs];
      // Counts widths, three per short band: 10 bands give 30, while 8 kHz MPEG-2.5 has 12 and
      // gives 36.
      const int nshort = (v == 0 && fs == 2) ? 36 : 30;
      std::vector<int> w = widths(idx);
      ASSERT_EQ(static_cast<int>(w.size()), nlong + nshort) << idx;
      EXPECT_EQ(kmp123d_tbl_l3_sfb_start[idx][nlong], 36) << idx;
    }
  }
  // MPEG-1 44.1 kHz: 38 widths, start lines end 520, 576.
  EXPECT_EQ(widths(3 * 9 + 2).size(), 38u);
  // Entry 37 is the last of the 38 widths, so that band covers 576 - 520 = 56 lines.
  EXPECT_EQ(kmp123d_tbl_l3_sfb_start[3 * 9 + 2][37], 520);
  // MPEG-2.5 8 kHz: starts 0, 12, 24, 36, 40, 44, 48.
  const uint16_t *s = kmp123d_tbl_l3_sfb_start[0 * 9 + 2 * 3 + 2];
  // Three long bands of 12 lines reach 36; then the three windows of the first short band take 4
  // each.
  const uint16_t expect[] = {0, 12, 24, 36, 40, 44, 48};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s[i], expect[i]);
}
