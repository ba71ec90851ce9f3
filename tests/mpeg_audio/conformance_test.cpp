// ISO/IEC 11172-4 Layer I and II compliance streams against their shipped
// 16-bit references. The limited-accuracy bound is an RMS error below
// 2^-11 / sqrt(12) of full scale (4.6 LSB); this decoder is held to max 2 LSB
// and RMS 0.6 LSB.
#include <gtest/gtest.h>

#include "mpeg_decode.h"
#include "support/test_support.h"
#include "mpeg_audio/tolerance.h"

namespace {

struct Case {
  const char *name;
};

class MpegConformance : public ::testing::TestWithParam<Case> {};

TEST_P(MpegConformance, MatchesTheReferencePcm) {
  const std::string base = olmk_test::testdata(std::string("mpeg_audio/") + GetParam().name);
  const std::vector<uint8_t> bits = olmk_test::read_bytes(base + ".bit");
  const std::vector<int16_t> ref = olmk_test::read_s16le(base + ".pcm");
  mpeg_test::Decoded d = mpeg_test::decode_stream(bits);
  ASSERT_GT(d.frames, 0);
  EXPECT_EQ(d.refused, 0);
  EXPECT_EQ(d.waited, 0);  // Layers I and II never wait for main data
  EXPECT_FALSE(d.overrun);
  std::vector<int16_t> got = d.s16();
  olmk_test::PcmDiff diff = olmk_test::compare_s16(got, ref);
  std::printf("[ figures ] %s (ref .pcm): %d frames, %d ch, %d Hz, %s\n", GetParam().name, d.frames, d.channels,
              d.sample_rate, olmk_test::describe(diff).c_str());
  // The shipped references run on past the end of the shipped (cut) streams; every decoded sample is compared.
  EXPECT_EQ(diff.compared, got.size());
  EXPECT_LE(diff.max_abs, mpeg_tolerance::kMaxLsb);
  EXPECT_LE(diff.rms, mpeg_tolerance::kMaxRmsLsb);
}

INSTANTIATE_TEST_SUITE_P(LayersIAndII, MpegConformance,
                         ::testing::Values(Case{"l1-fl1"}, Case{"l1-fl2"}, Case{"l1-fl3"}, Case{"l1-fl4"},
                                           Case{"l1-fl5"}, Case{"l1-fl6"}, Case{"l1-fl7"}, Case{"l1-fl8"},
                                           Case{"l2-fl10"}, Case{"l2-fl11"}, Case{"l2-fl12"}, Case{"l2-fl13"},
                                           Case{"l2-fl14"}, Case{"l2-fl15"}, Case{"l2-fl16"}, Case{"l2-test32"}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           std::string n = i.param.name;
                           for (auto &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
