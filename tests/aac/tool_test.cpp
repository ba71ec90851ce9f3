// olmk-decode on ADTS and MP4 files: the AudioSpecificConfig from the esds
// box, the access units from the sample tables, one unit per call.
#include <cmath>

#include "aac/aac_util.h"

namespace {

using namespace aac_test;

std::vector<int16_t> tool_decode(const std::string &in, const std::string &opts = "") {
  const std::string out = olmk_test::work_path(in.substr(in.find_last_of('/') + 1) + ".tool.raw");
  EXPECT_EQ(olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + in + "' '" + out + "' --raw " + opts), 0);
  return olmk_test::read_s16le(out);
}

TEST(AacTool, AdtsMatchesTheLibrary) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string s = make_aac("aac_tool_2ch.aac", 2, 44100, "128k", kNoTools);
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(s), a));
  const auto lib = unpack(decode_all(a, make_cfg(1, 0, 0)).pcm, 16);
  const auto tool = tool_decode(s);
  ASSERT_EQ(lib.size(), tool.size());
  for (size_t i = 0; i < lib.size(); ++i) ASSERT_EQ(lib[i], tool[i]) << i;
}

// ffmpeg drops the encoder delay of an MP4 (its edit list); the tool
// outputs every access unit, so the comparison finds the delay first.
TEST(AacTool, Mp4MatchesFfmpegAfterTheEncoderDelay) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (int ch : {1, 6}) {
    const std::string s = make_aac("aac_tool_" + std::to_string(ch) + "ch.m4a", ch, 48000, "192k", kNoTools);
    const auto got = tool_decode(s);
    const auto ref = ffmpeg_s16(s);
    ASSERT_GT(ref.size(), 48000u);
    size_t best_off = 0;
    double best = 1e300;
    for (size_t off = 0; off <= 2048; ++off) {
      double e = 0;
      for (size_t i = 0; i < 4096 * static_cast<size_t>(ch) && (i + off * ch) < got.size(); i += 3)
        e += std::fabs(got[i + off * ch] - ref[i]);
      if (e < best) {
        best = e;
        best_off = off;
      }
    }
    olmk_test::PcmDiff d = olmk_test::compare_s16(
        std::vector<int16_t>(got.begin() + static_cast<long>(best_off * ch), got.end()), ref);
    std::printf("[ figures ] %d-channel m4a: delay %zu samples, %s\n", ch, best_off, olmk_test::describe(d).c_str());
    EXPECT_EQ(best_off, 1024u);
    EXPECT_LE(d.max_abs, 2);
    EXPECT_LE(d.rms, 0.6);
    EXPECT_GE(d.compared, ref.size() - 2048u * ch);
  }
}

}  // namespace
