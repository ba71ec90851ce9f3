// HE-AAC v2 streams (SBR with parametric stereo) against ffmpeg's float
// decoder, and damaged SBR payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "aac/aac_util.h"

namespace {

using namespace aac_test;

struct Stream {
  const char *file;
  double min_snr_db;      // against ffmpeg from the third frame on, both channels
  int64_t max_lsb;        // against ffmpeg from the third frame on
  int64_t max_start_lsb;  // against ffmpeg over the first two frames
};

// Parametric stereo mixes each envelope by interpolating from the previous
// envelope's matrix. This decoder starts from the neutral matrix (left and
// right both equal to the mono signal); ffmpeg starts from zero, a fade-in
// over the first envelope. The difference then runs through the stereo delay
// lines and is gone at slot 6 of the second frame. The shaka stream has sound
// in its first frame, so its first two frames differ from ffmpeg by up to
// 1930 LSB there (starting the matrix from zero instead gives 2 LSB); the gst
// stream starts in near silence and shows nothing. faad, which drops its
// first frame, starts its left channel like this decoder and its right like
// ffmpeg: MatchesFaadLeftChannelAtStart checks the start against it.
// The gst stream is quiet (peaks near 300 LSB), so its SNR is low while its
// errors stay within a few LSB.
const Stream kStreams[] = {
    {"aac/shaka_id3-metadata_heaacv2.adts.aac", 75.0, 8, 2000},
    {"aac/gst_BBB_32k_heaacv2.adts.aac", 36.0, 4, 4},
};

class SbrOracle : public ::testing::TestWithParam<Stream> {};

TEST_P(SbrOracle, MatchesFfmpegFloatDecoder) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Stream s = GetParam();
  const std::string path = olmk_test::testdata(s.file);
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(path), a));
  const Decoded d = decode_all(a, make_cfg(1, 0, 0));
  EXPECT_EQ(d.first_error, 0);
  EXPECT_EQ(d.bad_consumed, 0u);
  EXPECT_EQ(d.channels, 2u);
  EXPECT_EQ(d.rate, 2 * a.rate);
  const std::vector<int32_t> got32 = unpack(d.pcm, 16);
  const std::vector<int16_t> got(got32.begin(), got32.end());
  const std::vector<int16_t> ref = ffmpeg_s16(path);
  ASSERT_EQ(got.size(), ref.size());
  // The first two frames carry the different stereo start (see kStreams).
  const size_t start = 2 * 2048 * 2;
  const olmk_test::PcmDiff whole = olmk_test::compare_s16(got, ref);
  const olmk_test::PcmDiff diff = olmk_test::compare_s16(got, ref, start);
  std::printf("[ figures ] %s: whole %s; after two frames %s\n", s.file, olmk_test::describe(whole).c_str(),
              olmk_test::describe(diff).c_str());
  EXPECT_GE(diff.snr_db, s.min_snr_db);
  EXPECT_LE(diff.max_abs, s.max_lsb);
  EXPECT_LE(whole.max_abs, s.max_start_lsb);
}

// faad's first output frame is this decoder's second, the one that still
// carries the stereo start. Its left channel starts from the same matrix as
// here; its right channel starts like ffmpeg's and is compared from slot 6 on,
// where the start has died away. Later frames are not
// compared: faad differs from both ffmpeg and this decoder in a few of them.
TEST_P(SbrOracle, MatchesFaadLeftChannelAtStart) {
  OLMK_REQUIRE_TOOL("faad");
  const Stream s = GetParam();
  const std::string path = olmk_test::testdata(s.file);
  const std::string base = path.substr(path.find_last_of('/') + 1);
  const std::string faad =
      olmk_test::make_stream(base + ".faad.s16", "faad -q -f 2 -o {out} '" + path + "' > /dev/null 2>&1");
  ASSERT_FALSE(faad.empty());
  const std::vector<int16_t> ref = olmk_test::read_s16le(faad);
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(path), a));
  const Decoded d = decode_all(a, make_cfg(1, 0, 0));
  const std::vector<int32_t> got = unpack(d.pcm, 16);
  const size_t frame = 2048 * 2;
  ASSERT_EQ(got.size(), ref.size() + frame);
  int64_t max_left = 0, max_right = 0;
  for (size_t i = 0; i < frame; i += 2) {
    max_left = std::max<int64_t>(max_left, std::abs(got[frame + i] - ref[i]));
    if (i >= 6 * 64 * 2) max_right = std::max<int64_t>(max_right, std::abs(got[frame + i + 1] - ref[i + 1]));
  }
  std::printf("[ figures ] %s: second frame against faad: left max %lld, right from slot 6 max %lld\n", s.file,
              static_cast<long long>(max_left), static_cast<long long>(max_right));
  EXPECT_LE(max_left, 3);
  EXPECT_LE(max_right, 3);
}

INSTANTIATE_TEST_SUITE_P(Streams, SbrOracle, ::testing::ValuesIn(kStreams), [](const auto &p) {
  std::string n = p.param.file + 4;
  n = n.substr(0, n.find('.'));
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Without parametric stereo the decoder gives one channel at twice the core
// rate; its sum of the two PS channels' energy is close to ffmpeg's mid signal.
TEST(SbrModes, NoParametricStereoGivesMonoAtTwiceTheRate) {
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(olmk_test::testdata("aac/shaka_id3-metadata_heaacv2.adts.aac")), a));
  kaacd_cfg c = make_cfg(1, 0, 0);
  c.sbr_mode = KAACD_SBR_NO_PS;
  const Decoded d = decode_all(a, c);
  EXPECT_EQ(d.first_error, 0);
  EXPECT_EQ(d.channels, 1u);
  EXPECT_EQ(d.rate, 2 * a.rate);
  EXPECT_EQ(d.pcm.size(), a.units.size() * 2048 * 2);
  c.sbr_mode = KAACD_SBR_CORE;
  const Decoded core = decode_all(a, c);
  EXPECT_EQ(core.first_error, 0);
  EXPECT_EQ(core.channels, 1u);
  EXPECT_EQ(core.rate, a.rate);
  EXPECT_EQ(core.pcm.size(), a.units.size() * 1024 * 2);
}

// 24-bit output of the SBR and parametric-stereo paths keeps the bits below
// the 16-bit sample: its top 16 bits are the 16-bit output, and the low byte
// carries a fraction (it was once the 16-bit result padded with a zero byte).
// 87.5 %: the synthesis keeps three bits below the 16-bit sample.
TEST(SbrModes, TwentyFourBitOutputKeepsItsPrecision) {
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(olmk_test::testdata("aac/shaka_id3-metadata_heaacv2.adts.aac")), a));
  for (uint32_t sbr_mode : {KAACD_SBR_AND_PS, KAACD_SBR_NO_PS})
    for (uint32_t mode : {0u, 1u, 2u}) {
      kaacd_cfg c16 = make_cfg(1, mode, 0), c24 = make_cfg(1, mode, 3);
      c16.sbr_mode = c24.sbr_mode = sbr_mode;
      const Decoded d16 = decode_all(a, c16), d24 = decode_all(a, c24);
      ASSERT_EQ(d24.first_error, 0);
      EXPECT_EQ(d24.bits, 24u);
      const std::vector<int32_t> v16 = unpack(d16.pcm, 16), v24 = unpack(d24.pcm, 24);
      ASSERT_EQ(v16.size(), v24.size());
      size_t fine = 0, differ = 0;
      for (size_t i = 0; i < v24.size(); ++i) {
        fine += (v24[i] & 255) != 0;
        differ += (v24[i] >> 8) != v16[i];
      }
      const double share = static_cast<double>(fine) / static_cast<double>(v24.size());
      std::printf("[ figures ] SBR mode %u, channel mode %u: %.1f %% of 24-bit samples carry a low byte\n", sbr_mode,
                  mode, 100 * share);
      // Averaged to mono, the 24-bit mean is of the finer samples.
      if (mode != 1) {
        EXPECT_EQ(differ, 0u) << "SBR mode " << sbr_mode << " channel mode " << mode;
      }
      EXPECT_GT(share, 0.5) << "SBR mode " << sbr_mode << " channel mode " << mode;
    }
}

// Bit flips in the back half of each access unit, where the fill element
// with the SBR and PS payloads sits, and cut units: no crash, no reads
// outside the buffers, and the decoder goes on.
constexpr int kPasses = 6;

TEST(SbrRobust, DamagedPayloadsNeverCrash) {
  for (const Stream &s : kStreams) {
    Adts a;
    ASSERT_TRUE(split_adts(olmk_test::read_bytes(olmk_test::testdata(s.file)), a));
    std::mt19937 rng(1234);
    for (int pass = 0; pass < kPasses; ++pass) {
      Adts b = a;
      for (auto &u : b.units) {
        if (u.size() < 4) continue;
        const size_t half = u.size() / 2;
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int f = 0; f < flips; ++f) u[half + rng() % (u.size() - half)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (pass % 3 == 2) u.resize(half + rng() % (u.size() - half));
      }
      const Decoded d = decode_all(b, make_cfg(1, 0, 0));
      EXPECT_GT(d.units, 0u);
    }
    // Random bytes in place of whole payload tails.
    Adts c = a;
    for (size_t i = 0; i < c.units.size(); ++i) {
      auto &u = c.units[i];
      const auto junk = olmk_test::random_bytes(u.size() / 2, static_cast<uint32_t>(i + 1));
      std::memcpy(u.data() + u.size() - junk.size(), junk.data(), junk.size());
    }
    (void)decode_all(c, make_cfg(1, 0, 0));
  }
}

}  // namespace
