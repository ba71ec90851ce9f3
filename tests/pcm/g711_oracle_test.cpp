// A-law and mu-law WAVE files made by ffmpeg and sox decode through
// olmk-decode to exactly ffmpeg's samples, in every output layout.
#include <gtest/gtest.h>

#include "tests/pcm/oracle_util.h"

namespace {

struct Case {
  const char *tool;
  const char *law;
  int channels;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.tool << " " << c.law << " " << c.channels << "ch"; }

std::string encode_args(const Case &c) {
  const bool alaw = std::string(c.law) == "alaw";
  if (std::string(c.tool) == "ffmpeg") return alaw ? "-c:a pcm_alaw" : "-c:a pcm_mulaw";
  return alaw ? "-e a-law" : "-e u-law";
}

}  // namespace

class G711Oracle : public ::testing::TestWithParam<Case> {};

TEST_P(G711Oracle, MatchesFfmpegInEveryLayout) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Case c = GetParam();
  if (std::string(c.tool) == "sox") OLMK_REQUIRE_TOOL("sox");
  const std::string src = pcm_oracle::source(c.channels, 8000);
  ASSERT_FALSE(src.empty());
  const std::string stem = std::string("g711_") + c.tool + "_" + c.law + "_" + std::to_string(c.channels) + "ch";
  const std::string file = pcm_oracle::encoded(stem + ".wav", c.tool, src, encode_args(c));
  ASSERT_FALSE(file.empty());
  const std::vector<int16_t> ref = pcm_oracle::ffmpeg_decode(file, stem + ".ref.s16");
  ASSERT_EQ(ref.size(), 8000u * 3 * c.channels);

  struct Layout {
    const char *args;
    bool duplicated;
  };
  std::vector<Layout> layouts = {{"", false}, {"--planar", false}};
  if (c.channels == 1) {
    layouts.push_back({"--channels 2", true});
    layouts.push_back({"--channels 2 --planar", true});
    layouts.push_back({"--channels 1", false});
  } else {
    layouts.push_back({"--channels 2", false});
  }
  for (const auto &l : layouts) {
    int status = -1;
    const std::vector<int16_t> got = pcm_oracle::tool_decode(file, stem + ".got.s16", l.args, &status);
    ASSERT_EQ(status, 0) << l.args;
    const std::vector<int16_t> want = l.duplicated ? pcm_oracle::duplicate(ref) : ref;
    ASSERT_EQ(got.size(), want.size()) << l.args;
    EXPECT_TRUE(got == want) << stem << " " << l.args << ": " << olmk_test::describe(olmk_test::compare_s16(got, want));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, G711Oracle,
                         ::testing::Values(Case{"ffmpeg", "alaw", 1}, Case{"ffmpeg", "alaw", 2},
                                           Case{"ffmpeg", "mulaw", 1}, Case{"ffmpeg", "mulaw", 2},
                                           Case{"sox", "alaw", 1}, Case{"sox", "mulaw", 2}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           return std::string(i.param.tool) + "_" + i.param.law + "_" +
                                  std::to_string(i.param.channels) + "ch";
                         });

TEST(PcmWaveTool, BadInputFailsWithMessage) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string src = pcm_oracle::source(1, 8000);
  const std::string file = pcm_oracle::encoded("g711_ffmpeg_alaw_1ch.wav", "ffmpeg", src, "-c:a pcm_alaw");
  std::vector<uint8_t> bytes = olmk_test::read_bytes(file);
  ASSERT_GT(bytes.size(), 100u);
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    const char *args;
  };
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 30);
  std::vector<uint8_t> no_channels = bytes;
  no_channels[22] = 0;
  no_channels[23] = 0;
  const Case cases[] = {
      {"header cut short", cut, ""},
      {"zero channels", no_channels, ""},
      {"bad --channels", bytes, "--channels 3"},
      {"empty file", {}, ""},
  };
  int k = 0;
  for (const auto &c : cases) {
    const std::string in = olmk_test::work_path("pcm_bad_" + std::to_string(k++) + ".wav");
    ASSERT_TRUE(olmk_tool::write_file(in, c.data.data(), c.data.size()));
    int status = 0;
    pcm_oracle::tool_decode(in, "pcm_bad.out", c.args, &status);
    EXPECT_NE(status, 0) << c.what;
    EXPECT_LT(status, 128) << c.what << ": the tool crashed";
  }
}
