// AAC LC streams of ffmpeg's native encoder, without the stereo and
// prediction tools, against ffmpeg's float decoder.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "aac/aac_util.h"

namespace {

using namespace aac_test;

// Within this of ffmpeg's float decoder at 16 bits.
constexpr int64_t kMaxLsb = 2;
constexpr double kRmsLsb = 0.6;

struct Case {
  int channels, rate;
  const char *bitrate;
  bool pce = false;  // channel layout sent in a program configuration element
};

const Case kCases[] = {
    {1, 8000, "12k"},   {2, 8000, "48k"},    {1, 16000, "24k"},  {2, 16000, "160k"}, {2, 22050, "40k"},
    {1, 22050, "128k"}, {2, 32000, "64k"},   {6, 32000, "384k"}, {2, 44100, "96k"},  {2, 44100, "320k"},
    {6, 44100, "192k"}, {1, 48000, "64k"},   {2, 48000, "256k"}, {6, 48000, "448k"}, {8, 48000, "320k"},
    {8, 44100, "640k"}, {2, 96000, "128k"},  {2, 96000, "384k"}, {1, 96000, "200k"}, {1, 11025, "20k"},
    {2, 12000, "32k"},  {2, 24000, "48k"},   {2, 64000, "160k"}, {2, 88200, "256k"},
    {3, 48000, "192k", true}, {4, 44100, "256k", true}, {5, 48000, "256k", true}, {7, 48000, "320k", true},
};

// ffmpeg's channel (in its own output order) that the decoder's output
// position k carries. A 7.1 stream's second and third channel pairs lie the
// other way round (the decoder's order is L R C LFE Ls Rs Lc Rc); for the
// layouts of a program configuration element ffmpeg's order follows its own
// layout names, so the test finds the channel that matches best.
std::vector<int> channel_map(const Case &c, const std::vector<int32_t> &got, const std::vector<int16_t> &ref) {
  std::vector<int> m(c.channels);
  static const int eight[8] = {6, 7, 2, 3, 4, 5, 0, 1};
  for (int k = 0; k < c.channels; ++k) m[k] = c.channels == 8 && !c.pce ? eight[k] : k;
  if (!c.pce) return m;
  const size_t frames = got.size() / c.channels;
  for (int k = 0; k < c.channels; ++k) {
    int64_t best = INT64_MAX;
    for (int j = 0; j < c.channels; ++j) {
      int64_t e = 0;
      for (size_t i = 0; i < frames; i += 5) e += std::llabs(got[i * c.channels + k] - ref[i * c.channels + j]);
      if (e < best) {
        best = e;
        m[k] = j;
      }
    }
  }
  return m;
}

class Oracle : public ::testing::TestWithParam<Case> {};

TEST_P(Oracle, MatchesFfmpegFloatDecoder) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Case c = GetParam();
  char name[64];
  std::snprintf(name, sizeof name, "aac_%dch_%d_%s%s.aac", c.channels, c.rate, c.bitrate, c.pce ? "_pce" : "");
  const std::string s =
      make_aac(name, c.channels, c.rate, c.bitrate, std::string(kNoTools) + (c.pce ? " -aac_pce 1" : ""));
  ASSERT_FALSE(s.empty());
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(s), a));
  const Decoded d = decode_all(a, make_cfg(1, 0, 0));
  EXPECT_EQ(d.first_error, 0);
  EXPECT_EQ(d.bad_consumed, 0u) << "access units whose bytes consumed differ from their size";
  EXPECT_EQ(d.channels, static_cast<unsigned>(c.channels));
  EXPECT_EQ(d.rate, static_cast<unsigned>(c.rate));
  EXPECT_EQ(d.pce_list, c.pce);
  const std::vector<int32_t> got = unpack(d.pcm, 16);
  const std::vector<int16_t> ref = ffmpeg_s16(s);
  ASSERT_EQ(got.size(), ref.size());
  const std::vector<int> map = channel_map(c, got, ref);
  std::vector<bool> seen(c.channels);
  for (int j : map) {
    EXPECT_FALSE(seen[j]) << "two output channels match the same reference channel";
    seen[j] = true;
  }
  int64_t max_abs = 0;
  double se = 0;
  const size_t frames = got.size() / c.channels;
  for (size_t i = 0; i < frames; ++i)
    for (int k = 0; k < c.channels; ++k) {
      const int64_t e = got[i * c.channels + k] - ref[i * c.channels + map[k]];
      max_abs = e < 0 ? (-e > max_abs ? -e : max_abs) : (e > max_abs ? e : max_abs);
      se += static_cast<double>(e * e);
    }
  const double rms = std::sqrt(se / static_cast<double>(got.size()));
  std::printf("[ figures ] %s: %zu units, %zu short-window frames (%zu grouped), %zu escape sections, "
              "max %lld LSB, rms %.3f LSB\n",
              name, d.units, d.short_frames, d.grouped_frames, d.esc_sections, static_cast<long long>(max_abs), rms);
  EXPECT_LE(max_abs, kMaxLsb);
  EXPECT_LE(rms, kRmsLsb);
  EXPECT_GT(d.short_frames, 0u) << "the transients should bring short windows";
}

INSTANTIATE_TEST_SUITE_P(Streams, Oracle, ::testing::ValuesIn(kCases), [](const auto &p) {
  return std::to_string(p.param.channels) + "ch_" + std::to_string(p.param.rate) + "_" + p.param.bitrate +
         (p.param.pce ? "_pce" : "");
});

// High bit rates bring the escape codebook; grouping of short windows occurs.
TEST(Oracle, StreamsUseEscapesAndGrouping) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(make_aac("aac_2ch_44100_320k.aac", 2, 44100, "320k", kNoTools)), a));
  const Decoded d = decode_all(a, make_cfg(1, 0, 0));
  EXPECT_GT(d.esc_sections, 0u);
  EXPECT_GT(d.grouped_frames, 0u);
}

}  // namespace
