// Coupling channel gains.
#include <gtest/gtest.h>

#include <cmath>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/coupling.h"

namespace {

// One step of v changes the gain by 2^(s - 3) octaves around unity, which is 1024: at scale 3 a
// single step halves or doubles it, at scale 0 that takes eight.
TEST(ToolsCoupling, GainFollowsTwoToTheMinusValueTimesTheStep) {
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(kaacd_cc_gain(0, s), 1024) << s;
    for (int v = -40; v <= 40; ++v) {
      const double want = 1024 * std::pow(2.0, -v * std::pow(2.0, s - 3));
      const int32_t got = kaacd_cc_gain(v, s);
      if (want < 2147483647.0 && want >= 1.0 && -v * std::pow(2.0, s - 3) <= 20) {
        // The slack is one unit for a dropped fraction plus a relative part, which grows to about
        // 11 at a gain of 2^30.
        EXPECT_NEAR(got, want, 1.0 + want * 1e-8) << "v " << v << " scale " << s;
      }
    }
  }
  EXPECT_EQ(kaacd_cc_gain(1, 3), 512);
  EXPECT_EQ(kaacd_cc_gain(-1, 3), 2048);
  EXPECT_EQ(kaacd_cc_gain(8, 0), 512);
  EXPECT_EQ(kaacd_cc_gain(1, 0), 939);
  // Attenuation ends at 0 once v >> D reaches 11, amplification saturates.
  EXPECT_EQ(kaacd_cc_gain(88, 0), 0);
  EXPECT_EQ(kaacd_cc_gain(11, 3), 0);
  EXPECT_EQ(kaacd_cc_gain(10, 3), 1);
  EXPECT_EQ(kaacd_cc_gain(-31, 3), 2147483647);
  EXPECT_EQ(kaacd_cc_gain(-25, 3), 2147483647);
  EXPECT_EQ(kaacd_cc_gain(-21, 3), 2147483647);
  EXPECT_EQ(kaacd_cc_gain(-20, 3), 1 << 30);
  // -INT32_MIN does not fit in 32 bits, so this input must saturate without relying on a plain
  // 32-bit negation.
  EXPECT_EQ(kaacd_cc_gain(INT32_MIN, 1), 2147483647);
}

TEST(ToolsCoupling, GainTableHoldsEighthOctaveSteps) {
  // Both ends of the octave are stored: 2^29 at k = 0 and 2^30 at k = 8.
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(kaacd_tbl_cc_gain[k], std::lround(std::pow(2.0, k / 8.0) * 536870912.0));
}

}  // namespace
