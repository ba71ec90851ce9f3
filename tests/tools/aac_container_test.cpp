// The ADTS reader of the demo decoder over every cut of a short stream, as a
// file being written or cut off looks: each unit it gives lies inside the
// bytes it was given, and it never reads past them (the copy is exact, so the
// sanitizers see any overrun).
#include "common/aac_container.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A frame header: 44.1 kHz stereo LC, len bytes in all, blocks raw data
// blocks, with or without CRC.
std::vector<uint8_t> adts_frame(size_t len, unsigned blocks, bool crc) {
  std::vector<uint8_t> f(len, 0x21);
  f[0] = 0xFF;
  f[1] = static_cast<uint8_t>(0xF0 | (crc ? 0 : 1));
  f[2] = static_cast<uint8_t>((1u << 6) | (4u << 2));
  f[3] = static_cast<uint8_t>((2u << 6) | ((len >> 11) & 3));
  f[4] = static_cast<uint8_t>(len >> 3);
  f[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
  f[6] = static_cast<uint8_t>(0xFC | (blocks - 1));
  return f;
}

TEST(AdtsReader, EveryCutOfTheStreamStaysInsideIt) {
  std::vector<uint8_t> s = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  const struct {
    size_t len;
    unsigned blocks;
    bool crc;
  } frames[] = {{40, 1, false}, {61, 2, true}, {35, 1, true}, {90, 4, false}, {48, 1, false}};
  for (const auto &f : frames) {
    const std::vector<uint8_t> b = adts_frame(f.len, f.blocks, f.crc);
    s.insert(s.end(), b.begin(), b.end());
  }
  s.insert(s.end(), {0xFF, 0xF1, 0x50});  // a header cut short
  size_t whole_units = 0;
  for (size_t n = 0; n <= s.size(); ++n) {
    const std::vector<uint8_t> cut(s.begin(), s.begin() + static_cast<long>(n));
    olmk_tool::AacTrack t;
    size_t pos = olmk_tool::adts_begin(cut.data(), cut.size(), t);
    size_t units = 0;
    for (olmk_tool::AacUnit u; olmk_tool::adts_next(cut.data(), cut.size(), pos, t, u); ++units) {
      ASSERT_LE(u.offset, n) << n;
      ASSERT_LE(u.size, n - u.offset) << n;
      ASSERT_GT(u.size, 0u) << n;
    }
    EXPECT_LE(units, 5u) << n;
    if (n == s.size()) whole_units = units;
  }
  EXPECT_EQ(whole_units, 5u);
}

}  // namespace
