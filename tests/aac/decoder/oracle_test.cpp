// AAC LC streams of ffmpeg's native encoder, without the stereo and
// prediction tools, against ffmpeg's float decoder.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "aac/aac_util.h"
#include "aac/tolerance.h"

namespace {

using namespace aac_test;

using aac_tolerance::kMaxLsb;
using aac_tolerance::kMaxRmsLsb;

struct Case {
  int channels, rate;
  const char *bitrate;
  bool pce = false;             // channel layout sent in a program configuration element
  const char *layout = nullptr;  // ffmpeg's name of the layout, when not its default for the count
};

const Case kCases[] = {
    {1, 8000, "12k"},   {2, 8000, "48k"},    {1, 16000, "24k"},  {2, 16000, "160k"}, {2, 22050, "40k"},
    {1, 22050, "128k"}, {2, 32000, "64k"},   {6, 32000, "384k"}, {2, 44100, "96k"},  {2, 44100, "320k"},
    {6, 44100, "192k"}, {1, 48000, "64k"},   {2, 48000, "256k"}, {6, 48000, "448k"}, {8, 48000, "320k"},
    {8, 44100, "640k"}, {2, 96000, "128k"},  {2, 96000, "384k"}, {1, 96000, "200k"}, {1, 11025, "20k"},
    {2, 12000, "32k"},  {2, 24000, "48k"},   {2, 64000, "160k"}, {2, 88200, "256k"},
    {3, 48000, "192k", true}, {4, 44100, "256k", true}, {5, 48000, "256k", true}, {7, 48000, "320k", true},
    {3, 48000, "192k", true, "2.1"}, {4, 48000, "256k", true, "4.0"}, {5, 44100, "256k", true, "5.0"},
    {6, 48000, "320k", true, "5.1"}, {6, 44100, "320k", true, "5.1(side)"},
};

// ffmpeg's channel (in its own output order) that the decoder's output
// position k carries. A 7.1 stream's second and third channel pairs lie the
// other way round (the decoder's order is L R C LFE Ls Rs Lc Rc). A program
// configuration element's layout comes out in the standard order of its
// positions, as ffmpeg gives it.
std::vector<int> channel_map(const Case &c) {
  std::vector<int> m(c.channels);
  static const int eight[8] = {6, 7, 2, 3, 4, 5, 0, 1};
  for (int k = 0; k < c.channels; ++k) m[k] = c.channels == 8 && !c.pce ? eight[k] : k;
  return m;
}

std::string layout_name(const Case &c) {
  std::string n;
  for (const char *p = c.layout; p && *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

class Oracle : public ::testing::TestWithParam<Case> {};

TEST_P(Oracle, MatchesFfmpegFloatDecoder) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Case c = GetParam();
  char name[64];
  std::snprintf(name, sizeof name, "aac_%dch_%d_%s%s%s.aac", c.channels, c.rate, c.bitrate, c.pce ? "_pce" : "",
                layout_name(c).c_str());
  const std::string s = make_aac(name, c.channels, c.rate, c.bitrate,
                                 std::string(kNoTools) + (c.pce ? " -aac_pce 1" : "") +
                                     (c.layout ? std::string(" -af 'channelmap=channel_layout=") + c.layout + "'" : ""));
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
  const std::vector<int> map = channel_map(c);
  int64_t max_abs = 0;
  double se = 0;
  const size_t frames = got.size() / c.channels;
  for (int k = 0; k < c.channels; ++k) {
    int64_t ch_max = 0;
    for (size_t i = 0; i < frames; ++i) {
      const int64_t e = got[i * c.channels + k] - ref[i * c.channels + map[k]];
      ch_max = std::max<int64_t>(ch_max, std::llabs(e));
      se += static_cast<double>(e * e);
    }
    EXPECT_LE(ch_max, kMaxLsb) << "output channel " << k;
    max_abs = std::max(max_abs, ch_max);
  }
  const double rms = std::sqrt(se / static_cast<double>(got.size()));
  std::printf("[ figures ] %s: %zu units, %zu short-window frames (%zu grouped), %zu escape sections, "
              "max %lld LSB, rms %.3f LSB\n",
              name, d.units, d.short_frames, d.grouped_frames, d.esc_sections, static_cast<long long>(max_abs), rms);
  EXPECT_LE(max_abs, kMaxLsb);
  EXPECT_LE(rms, kMaxRmsLsb);
  EXPECT_GT(d.short_frames, 0u) << "the transients should bring short windows";
}

INSTANTIATE_TEST_SUITE_P(Streams, Oracle, ::testing::ValuesIn(kCases), [](const auto &p) {
  return std::to_string(p.param.channels) + "ch_" + std::to_string(p.param.rate) + "_" + p.param.bitrate +
         (p.param.pce ? "_pce" : "") + layout_name(p.param);
});

// Planar output and the stereo downmix of a program configuration
// element's layout take the channels at their positions: Lo = L + g (C + Ls), Ro = R + g (C + Rs),
// the LFE dropped (2.1 mixes to its front pair alone).
TEST(Oracle, PlanarAndDownmixOfPceLayoutsTakeTheirPositions) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const double g = std::pow(10.0, -3.0 / 20);
  for (const Case &c : kCases) {
    if (!c.layout) continue;
    char name[64];
    std::snprintf(name, sizeof name, "aac_%dch_%d_%s%s%s.aac", c.channels, c.rate, c.bitrate, "_pce",
                  layout_name(c).c_str());
    const std::string s = make_aac(name, c.channels, c.rate, c.bitrate,
                                   std::string(kNoTools) + " -aac_pce 1 -af 'channelmap=channel_layout=" + c.layout +
                                       "'");
    Adts a;
    ASSERT_TRUE(split_adts(olmk_test::read_bytes(s), a));
    const std::vector<int32_t> all = unpack(decode_all(a, make_cfg(1, 0, 0)).pcm, 16);
    const std::vector<int32_t> mix = unpack(decode_all(a, make_cfg(1, 2, 0)).pcm, 16);
    const int n = c.channels;
    // Planar output puts the k-th channel of the interleaved order in the
    // slot a channel configuration of as many channels uses for it.
    static const uint8_t kSlotOfPos[8][8] = {{0}, {0}, {0, 1}, {1, 2, 0}, {1, 2, 0, 4}, {1, 2, 0, 4, 5},
                                             {1, 2, 0, 6, 4, 5}, {1, 2, 0, 3, 4, 5, 6}};
    std::vector<std::vector<uint8_t>> slots;
    decode_all(a, make_cfg(0, 0, 0), &slots);
    for (int k = 0; k < n; ++k) {
      const std::vector<int32_t> plane = unpack(slots[kSlotOfPos[n][k]], 16);
      ASSERT_EQ(plane.size(), all.size() / n) << c.layout << " position " << k;
      size_t differ = 0;
      for (size_t i = 0; i < plane.size(); ++i) differ += plane[i] != all[i * n + k];
      EXPECT_EQ(differ, 0u) << c.layout << " planar position " << k;
    }
    ASSERT_EQ(mix.size() / 2, all.size() / n) << c.layout;
    // ffmpeg's order: FL FR, then FC, LFE and the surround pair where present.
    const std::string l = c.layout;
    const int C = l == "2.1" ? -1 : 2;
    const int Ls = l == "2.1" ? -1 : (l == "4.0" ? 3 : n - 2), Rs = l == "4.0" ? 3 : n - 1;  // 4.0: the back centre
    int64_t worst = 0;
    for (size_t i = 0; i < mix.size() / 2; ++i) {
      const int32_t *x = &all[i * n];
      double lo = x[0], ro = x[1];
      if (C >= 0) {
        lo += g * x[C];
        ro += g * x[C];
      }
      if (Ls >= 0) {
        lo += g * x[Ls];
        ro += g * x[Rs];
      }
      worst = std::max<int64_t>(worst, std::llabs(mix[2 * i] - std::llround(std::max(-32768.0, std::min(32767.0, lo)))));
      worst = std::max<int64_t>(worst, std::llabs(mix[2 * i + 1] - std::llround(std::max(-32768.0, std::min(32767.0, ro)))));
    }
    std::printf("[ figures ] %s downmix: max %lld LSB from the formula on the decoded channels\n", c.layout,
                static_cast<long long>(worst));
    EXPECT_LE(worst, 3) << c.layout;
  }
}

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
