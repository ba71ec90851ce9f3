// Layer II sample codes and the Layer I/II dequantisation factors.
#include <gtest/gtest.h>

#include "mpeg_audio/records.h"

namespace {

struct Triple {
  int32_t v[3];
};

Triple read_triple(std::vector<uint8_t> bytes, uint8_t cls) {
  kcmn_bsr r;
  kcmn_bsr_init(&r, bytes.data(), static_cast<int32_t>(bytes.size()), kcmn_bsr_flush);
  Triple t{};
  olmk::mpa::l2_read_triple(t.v, &r, cls);
  return t;
}

TEST(MpegLayer2, GroupedAndPlainSampleCodes) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t cls;
    int32_t v0, v1, v2;
  } cases[] = {
      {{31 << 3}, 17, 0, 0, -1},                   // 3 levels, code above the largest legal one
      {{26 << 3}, 17, 1, 1, 1},                    // 26 = 222 in base 3
      {{0}, 17, -1, -1, -1},
      {{124 << 1}, 18, 2, 2, 2},                   // 5 levels: 124 = 444 in base 5
      {{0xB6, 0x00}, 19, 4, 4, 4},                 // 9 levels: 728 = 888 in base 9
      {{0x00, 0x00, 0x00}, 3, -3, -3, -3},         // plain 3 bits: 0..6 centred on 3
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 16, 32768, 32768, 32768},  // 16-bit code 65535 stays positive
      // Past the data end the reader answers all 32 bits set, which the
      // grouped classes split by their division's wrapping arithmetic.
      {{}, 17, -50331647, -131071, -44031},
      {{}, 18, -41943038, -49150, -9886},
      {{}, 19, -4718588, -444, -48},
  };
  for (const Case &c : cases) {
    Triple t = read_triple(c.bytes, c.cls);
    EXPECT_EQ(t.v[0], c.v0) << int(c.cls);
    EXPECT_EQ(t.v[1], c.v1) << int(c.cls);
    EXPECT_EQ(t.v[2], c.v2) << int(c.cls);
  }
}

// Every code of the three grouped classes: its base-n digits from the
// lowest, centred (the top digit of a code past the largest legal one wraps).
TEST(MpegLayer2, EveryGroupedCodeSplitsIntoItsDigits) {
  struct Class {
    uint8_t cls;
    int bits;
    int32_t levels;
  } classes[] = {{17, 5, 3}, {18, 7, 5}, {19, 10, 9}};
  for (const Class &c : classes) {
    for (int32_t v = 0; v < (1 << c.bits); ++v) {
      const uint32_t word = static_cast<uint32_t>(v) << (32 - c.bits);
      Triple t = read_triple({static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), 0, 0}, c.cls);
      const int32_t half = c.levels / 2, n = c.levels;
      EXPECT_EQ(t.v[0], v % n - half) << int(c.cls) << " code " << v;
      EXPECT_EQ(t.v[1], v / n % n - half) << int(c.cls) << " code " << v;
      EXPECT_EQ(t.v[2], v / n / n % n - half) << int(c.cls) << " code " << v;
    }
  }
}

TEST(MpegLayer2, DequantisationFactors) {
  const struct {
    int index;
    int32_t value;
  } known[] = {{0, 1431655765}, {1, 1136305934}, {2, 901886617}, {45, 1431655765}, {46, 1136305934},
               {47, 901886617}, {3, 613566757},  {6, 286331153}, {42, 65537},       {48, 858993459},
               {51, 477218588}, {53, 300628872}};
  for (const auto &k : known) EXPECT_EQ(kmp123d_tbl_l12_dequant[k.index], k.value) << k.index;
  // Scale factor 0 and the largest 65535-level sample: just under 2^28.
  EXPECT_EQ((int64_t{32767} * kmp123d_tbl_l12_dequant[42]) >> 3, 268431359);
  // Each class's three steps fall by 2^(1/3).
  for (int c = 0; c < 18; ++c)
    for (int k = 1; k < 3; ++k) {
      const double ratio = double(kmp123d_tbl_l12_dequant[3 * c + k - 1]) / kmp123d_tbl_l12_dequant[3 * c + k];
      EXPECT_NEAR(ratio, 1.2599210498948732, 1e-4) << c;  // 2^(1/3), to the rounding of 65537
    }
}

}  // namespace
