// olmk-decode writes PCM as it decodes and gives back the input it has
// passed: its peak memory on a 20-minute stream stays within twice that on
// a 1-minute stream. The long streams are the short ones looped by ffmpeg
// without re-encoding, at a low rate so that the test stays quick.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

// Peak resident memory in kB of one olmk-decode run, from /usr/bin/time -v.
long peak_kb(const std::string &in, const std::string &tag) {
  const std::string log = olmk_test::work_path("mem_" + tag + ".time");
  const int rc =
      olmk_test::run("/usr/bin/time -v " + q(OLMK_DECODE_TOOL) + " " + q(in) + " /dev/null --raw 2>" + q(log));
  EXPECT_EQ(rc, 0) << in;
  const std::vector<uint8_t> b = olmk_test::read_bytes(log);
  const std::string t(b.begin(), b.end());
  const std::string key = "Maximum resident set size (kbytes):";
  const size_t at = t.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no peak memory in " << t;
    return 0;
  }
  return std::stol(t.substr(at + key.size()));
}

TEST(DecodeMemory, TwentyMinutesTakeAtMostTwiceTheMemoryOfOne) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  if (olmk_test::run("test -x /usr/bin/time") != 0) GTEST_SKIP() << "no /usr/bin/time";
  struct Case {
    const char *tag, *codec, *ext;
    int rate;
  };
  for (const Case c : {Case{"mp3", "-c:a libmp3lame -b:a 32k", "mp3", 16000},
                       Case{"adts", "-c:a aac -b:a 64k -f adts", "aac", 16000},
                       Case{"m4a", "-c:a aac -b:a 24k", "m4a", 16000}, Case{"wma", "-c:a wmav2 -b:a 32k", "wma", 16000},
                       Case{"flac", "-c:a flac", "flac", 8000}, Case{"ulaw", "-c:a pcm_mulaw", "wav", 8000},
                       Case{"ima", "-c:a adpcm_ima_wav", "wav", 8000}}) {
    const std::string one = olmk_test::make_stream(
        std::string("mem_1min_") + c.tag + "." + c.ext,
        "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i 'sine=frequency=440:duration=60:sample_rate=" +
            std::to_string(c.rate) + "' " + c.codec + " {out}");
    ASSERT_FALSE(one.empty());
    const std::string twenty =
        olmk_test::make_stream(std::string("mem_20min_") + c.tag + "." + c.ext,
                               "ffmpeg -hide_banner -loglevel quiet -nostdin -y -stream_loop 19 -i " + q(one) +
                                   " -c copy" + (std::string(c.ext) == "aac" ? " -f adts" : "") + " {out}");
    ASSERT_FALSE(twenty.empty());
    const long short_kb = peak_kb(one, std::string(c.tag) + "_1"),
               long_kb = peak_kb(twenty, std::string(c.tag) + "_20");
    std::printf("%s: 1 minute %ld kB, 20 minutes %ld kB\n", c.tag, short_kb, long_kb);
    EXPECT_GT(short_kb, 0);
    EXPECT_LE(long_kb, 2 * short_kb) << c.tag;
  }
}

}  // namespace
