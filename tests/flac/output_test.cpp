// Output writers: widths, saturation, downmix arithmetic and the tables.
#include <cstring>

#include "olmkac/exports/flac.h"
#include "support/test_support.h"

namespace {

// The value is 0x800000, one above the 24-bit maximum. The two-channel writer clamps it to
// 0x7FFFFF, the limit of the 3-byte storage rather than of 20 bits, while the mono writer keeps
// the low three bytes as they are. Bytes are stored lowest first.
TEST(Writers, NativeWidthSaturatesOnlyWhereStated) {
  int32_t a[1] = {8388608}, b[1] = {8388608};  // out of range of a 20-bit stream
  int32_t *ch[2] = {a, b};
  uint8_t buf[8] = {};
  void *out[8] = {buf};
  kflacd_mux_2ch_to_pck(ch, 1, 2, 20, out);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F}));
  kflacd_mux_1ch_to_pck(ch, 1, 1, 20, out);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{0x00, 0x00, 0x80}));
}

// Wider samples drop low bits and narrower ones gain zeros: 0x123456 >> 8 is 0x1234, and the
// 12-bit 0x7FF << 4 is 0x7FF0. Both channels share one array, so the first pair repeats.
TEST(Writers, SixteenBitRules) {
  int32_t s24[2] = {0x123456, -0x800000};
  int32_t s12[2] = {0x7FF, -1};
  uint8_t buf[16] = {};
  void *out[8] = {buf};
  int32_t *ch24[2] = {s24, s24};
  kflacd_mux_2ch_to_pck2ch16b(ch24, 2, 2, 24, out);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x34, 0x12, 0x34, 0x12}));
  int32_t *ch12[1] = {s12};
  kflacd_mux_1ch_pck_1ch16b(ch12, 2, 1, 12, out);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0xF0, 0x7F, 0xF0, 0xFF}));
}

TEST(Downmix, SixAndEightChannelFormulas) {
  // Channel 3 is loud on purpose: any share of it would move the result away from 1709.
  int32_t c[8][1] = {{1000}, {0}, {2000}, {12345}, {0}, {0}, {0}, {0}};
  int32_t *ch[8];
  for (int i = 0; i < 8; ++i) ch[i] = c[i];
  dnmix_6ch_to_2ch(1, ch);
  EXPECT_EQ(c[0][0], 1709);
  EXPECT_EQ(c[1][0], (int64_t{0x40200000} * 2000) >> 31);
  // Channels 0, 4 and 6 add up to 600 and channels 1, 5 and 7 to -600, so a swapped side or
  // channel shows. The results replace the first two channels in place.
  int32_t d[8][1] = {{100}, {-100}, {50}, {9}, {200}, {-200}, {300}, {-300}};
  for (int i = 0; i < 8; ++i) ch[i] = d[i];
  dnmix_8ch_to_2ch(1, ch);
  EXPECT_EQ(d[0][0], (int64_t{0x4FFF0000} * 50 + int64_t{0x3AAA0000} * 600) >> 31);
  EXPECT_EQ(d[1][0], (int64_t{0x4FFF0000} * 50 - int64_t{0x3AAA0000} * 600) >> 31);
  dnmix_6ch_to_2ch(0, ch);  // nothing to do
}

TEST(Downmix, WritersSaturateWideAndWrapNarrowSamples) {
  int32_t c[6][2];
  int32_t *ch[6];
  // Resets all samples and pointers before each writer call, so none depends on what an earlier
  // call left behind.
  auto fill = [&](int32_t v) {
    for (int i = 0; i < 6; ++i) {
      c[i][0] = c[i][1] = v;
      ch[i] = c[i];
    }
  };
  uint8_t buf[16] = {};
  void *out[8] = {buf};
  fill(32767);
  kflacd_mux_6ch_to_pck2ch(ch, 2, 6, 16, out);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0x7F);
  fill(32767);
  kflacd_mux_6ch_to_pck2ch16b(ch, 2, 6, 16, out);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0x7F);
  fill(127);
  kflacd_mux_6ch_to_pck2ch(ch, 2, 6, 8, out);
  const int64_t sum = (int64_t{0x5A990000} * 127 + int64_t{0x40200000} * 254) >> 31;
  EXPECT_EQ(buf[0], static_cast<uint8_t>(sum));  // 215 does not fit in 8 bits: it wraps
}

TEST(WriterTables, HoldTheListedWritersOnly) {
  // Nine slots per coded channel count, three per `och`: at(8, 2, 0) is 63 + 6 = 69, and the last
  // slot is 71.
  auto at = [](int coded, int och, int ob) { return (coded - 1) * 9 + och * 3 + ob; };
  int pck = 0, unpck = 0;
  for (int i = 0; i < 72; ++i) {
    pck += kflacd_tbl_fn_mux_pck[i] != nullptr;
    unpck += kflacd_tbl_fn_mux_unpck[i] != nullptr;
  }
  EXPECT_EQ(pck, 16);
  EXPECT_EQ(unpck, 14);
  EXPECT_EQ(kflacd_tbl_fn_mux_pck[at(8, 2, 0)], kflacd_mux_8ch_to_pck);
  EXPECT_EQ(kflacd_tbl_fn_mux_pck[at(1, 1, 0)], nullptr);
  EXPECT_EQ(kflacd_tbl_fn_mux_pck[at(5, 0, 0)], nullptr);
  EXPECT_EQ(kflacd_tbl_fn_mux_unpck[at(5, 0, 0)], kflacd_mux_nch_to_unpck);
  EXPECT_EQ(kflacd_tbl_fn_mux_unpck[at(2, 0, 2)], nullptr);
  EXPECT_EQ(kflacd_tbl_fn_mux_unpck[at(6, 0, 2)], kflacd_mux_nch_to_unpck16b);
}

}  // namespace
