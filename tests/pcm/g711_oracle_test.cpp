// A-law and mu-law WAVE files made by ffmpeg and sox decode through
// olmk-decode to exactly ffmpeg's samples, in every output layout.
#include <gtest/gtest.h>

#include "tests/pcm/oracle_util.h"
#include "tests/pcm/tolerance.h"

namespace {

// tool and law are C strings, so the code below wraps them in std::string before comparing; == on
// the pointers would compare addresses.
struct Case {
  const char *tool;
  const char *law;
  int channels;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// It makes a failing parameter readable.
void PrintTo(const Case &c, std::ostream *os) { *os << c.tool << " " << c.law << " " << c.channels << "ch"; }

// ffmpeg and sox name the two laws differently. Any tool other than ffmpeg gets sox options, and
// any law other than alaw gets mu-law, so a new value needs its own branch.
std::string encode_args(const Case &c) {
  const bool alaw = std::string(c.law) == "alaw";
  if (std::string(c.tool) == "ffmpeg") return alaw ? "-c:a pcm_alaw" : "-c:a pcm_mulaw";
  return alaw ? "-e a-law" : "-e u-law";
}

}  // namespace

class G711Oracle : public ::testing::TestWithParam<Case> {};

// One encoded file serves all layouts: ffmpeg's decode of it is the reference, and each run of the
// tool must match that. ffmpeg is therefore needed for the sox rows as well.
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
  // Three seconds at 8000 Hz, counted over all channels: 24000 samples for mono, 48000 for stereo.
  ASSERT_EQ(ref.size(), 8000u * 3 * c.channels);

  struct Layout {
    const char *args;
    // Set where a mono stream is asked for as two channels, so each reference sample is expected
    // twice.
    bool duplicated;
  };
  // The planar rows are held to the same interleaved reference, so tool_decode has to return
  // samples in frame order whatever layout the tool used.
  std::vector<Layout> layouts = {{"", false}, {"--planar", false}};
  if (c.channels == 1) {
    layouts.push_back({"--channels 2", true});
    layouts.push_back({"--channels 2 --planar", true});
    layouts.push_back({"--channels 1", false});
  } else {
    layouts.push_back({"--channels 2", false});
  }
  for (const auto &l : layouts) {
    // Starts as a failure, so a helper that never set it could not pass for success.
    int status = -1;
    const std::vector<int16_t> got = pcm_oracle::tool_decode(file, stem + ".got.s16", l.args, &status);
    ASSERT_EQ(status, 0) << l.args;
    const std::vector<int16_t> want = l.duplicated ? pcm_oracle::duplicate(ref) : ref;
    ASSERT_EQ(got.size(), want.size()) << l.args;
    EXPECT_TRUE(pcm_tolerance::matches(got, want))
        << stem << " " << l.args << ": " << olmk_test::describe(olmk_test::compare_s16(got, want));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, G711Oracle,
                         ::testing::Values(Case{"ffmpeg", "alaw", 1}, Case{"ffmpeg", "alaw", 2},
                                           Case{"ffmpeg", "mulaw", 1}, Case{"ffmpeg", "mulaw", 2},
                                           Case{"sox", "alaw", 1}, Case{"sox", "mulaw", 2}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           // GoogleTest allows only letters, digits and underscores here, and each
                           // name must be unique; the first is ffmpeg_alaw_1ch.
                           return std::string(i.param.tool) + "_" + i.param.law + "_" +
                                  std::to_string(i.param.channels) + "ch";
                         });

// Damages good streams one way at a time and expects an orderly refusal: a nonzero exit status
// that does not point to a crash, and a message naming the tool.
TEST(PcmWaveTool, BadInputFailsWithMessage) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string src1 = pcm_oracle::source(1, 8000), src2 = pcm_oracle::source(2, 8000);
  const std::vector<uint8_t> alaw =
      olmk_test::read_bytes(pcm_oracle::encoded("g711_ffmpeg_alaw_1ch.wav", "ffmpeg", src1, "-c:a pcm_alaw"));
  const std::vector<uint8_t> ima2 = olmk_test::read_bytes(
      pcm_oracle::encoded("tool_ima_2ch.wav", "ffmpeg", src2, "-c:a adpcm_ima_wav -block_size 512"));
  const std::vector<uint8_t> g726 =
      olmk_test::read_bytes(pcm_oracle::encoded("tool_g726.wav", "ffmpeg", src1, "-c:a g726 -code_size 4"));
  // These sizes guard the slices and patches below, which would otherwise run outside the vectors
  // if an encoder had produced nothing.
  ASSERT_GT(alaw.size(), 100u);
  ASSERT_GT(ima2.size(), 2000u);
  ASSERT_GT(g726.size(), 100u);
  // Offsets in a canonical WAVE header: channels at 22, block_align at 32.
  auto patched = [](std::vector<uint8_t> v, size_t at, uint16_t value) {
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
    return v;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    const char *args;
  };
  // In stereo IMA an 8-byte header is followed by groups of 8 bytes. Block size 512 leaves 504, or
  // 63 groups, while 509 leaves 501, which does not divide evenly.
  const Case cases[] = {
      {"header cut short", std::vector<uint8_t>(alaw.begin(), alaw.begin() + 30), ""},
      {"zero channels", patched(alaw, 22, 0), ""},
      {"bad --channels", alaw, "--channels 3"},
      {"empty file", {}, ""},
      {"IMA block size 0", patched(ima2, 32, 0), ""},
      {"stereo IMA cut inside a block", std::vector<uint8_t>(ima2.begin(), ima2.end() - 100), ""},
      {"stereo IMA block not whole groups", patched(ima2, 32, 509), ""},
      {"G.726 with two channels", patched(g726, 22, 2), ""},
      {"raw G.726 at a bad rate", g726, "--g726 48"},
  };
  int k = 0;
  for (const auto &c : cases) {
    const std::string in = olmk_test::work_path("pcm_bad_" + std::to_string(k++) + ".wav");
    ASSERT_TRUE(olmk_tool::write_file(in, c.data.data(), c.data.size()));
    const std::string err = olmk_test::work_path("pcm_bad.err");
    const int status = olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + in + "' '" +
                                      olmk_test::work_path("pcm_bad.out") + "' " + c.args + " 2>'" + err + "'");
    EXPECT_NE(status, 0) << c.what;
    // By shell convention a process killed by a signal reports 128 plus the signal number, for
    // example 139 for signal 11.
    EXPECT_LT(status, 128) << c.what << ": the tool crashed";
    const std::vector<uint8_t> msg = olmk_test::read_bytes(err);
    EXPECT_NE(std::string(msg.begin(), msg.end()).find("olmk-decode"), std::string::npos) << c.what << ": no message";
  }
}
