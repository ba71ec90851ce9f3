// Layer II streams made by twolame and ffmpeg from a real signal, decoded
// here and by mpg123 and ffmpeg (mp2float, rounded to 16 bits): every sample
// within 2 LSB and RMS 0.6 LSB of both. Also the output forms on one stream:
// planar equals interleaved, 8-bit is the 16-bit value shifted by 8, and the
// channel conversions follow the output rules.
#include <gtest/gtest.h>

#include "mpeg_decode.h"
#include "support/test_support.h"
#include "mpeg_audio/tolerance.h"

namespace {

struct Stream {
  const char *encoder;
  int rate;
  char mode;  // s, j, d, m
  int kbps;
  int crc;
};

std::string stream_name(const Stream &s) {
  return std::string(s.encoder) + "_" + std::to_string(s.rate) + "_" + s.mode + "_" + std::to_string(s.kbps) +
         (s.crc ? "_crc" : "");
}

std::string script(const char *name) { return olmk_test::source_dir() + "/tests/oracle/mpeg_audio/" + name; }

std::string make_mp2(const Stream &s) {
  return olmk_test::make_stream("mpa_" + stream_name(s) + ".mp2",
                                script("make_mp2.sh") + " " + s.encoder + " " + std::to_string(s.rate) + " " + s.mode +
                                    " " + std::to_string(s.kbps) + " " + std::to_string(s.crc) + " {out}");
}

std::vector<int16_t> reference(const std::string &mp2, const char *decoder) {
  const std::string out = olmk_test::make_stream(mp2.substr(mp2.find_last_of('/') + 1) + "." + decoder + ".pcm",
                                                 script("decode_ref.sh") + " " + decoder + " '" + mp2 + "' {out}");
  return out.empty() ? std::vector<int16_t>() : olmk_test::read_s16le(out);
}

void require_tools(const Stream &s) {
  OLMK_REQUIRE_TOOL("sox");
  OLMK_REQUIRE_TOOL("mpg123");
  OLMK_REQUIRE_TOOL("ffmpeg");
  if (std::string(s.encoder) == "twolame") OLMK_REQUIRE_TOOL("twolame");
}

class MpegLayer2Oracle : public ::testing::TestWithParam<Stream> {};

TEST_P(MpegLayer2Oracle, MatchesMpg123AndFfmpeg) {
  const Stream &s = GetParam();
  require_tools(s);
  const std::string mp2 = make_mp2(s);
  ASSERT_FALSE(mp2.empty());
  mpeg_test::Decoded d = mpeg_test::decode_stream(olmk_test::read_bytes(mp2));
  ASSERT_GT(d.frames, 0);
  EXPECT_EQ(d.refused, 0);
  EXPECT_FALSE(d.overrun);
  EXPECT_EQ(d.sample_rate, s.rate);
  EXPECT_EQ(d.channels, s.mode == 'm' ? 1 : 2);
  const std::vector<int16_t> got = d.s16();
  for (const char *dec : {"mpg123", "ffmpeg"}) {
    const std::vector<int16_t> ref = reference(mp2, dec);
    olmk_test::PcmDiff diff = olmk_test::compare_s16(got, ref);
    std::printf("[ figures ] %s vs %s: %s\n", stream_name(s).c_str(), dec, olmk_test::describe(diff).c_str());
    EXPECT_EQ(got.size(), ref.size()) << dec;
    EXPECT_LE(diff.max_abs, mpeg_tolerance::kMaxLsb) << dec;
    EXPECT_LE(diff.rms, mpeg_tolerance::kMaxRmsLsb) << dec;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegLayer2Oracle,
    ::testing::Values(
        // MPEG-1, all three rates, every mode, each allocation table and sblimit.
        Stream{"twolame", 44100, 'j', 192, 1}, Stream{"twolame", 44100, 's', 256, 0},
        Stream{"twolame", 44100, 'j', 112, 0}, Stream{"twolame", 44100, 'm', 48, 0},
        Stream{"twolame", 48000, 's', 256, 0},
        Stream{"twolame", 48000, 's', 64, 0}, Stream{"twolame", 48000, 'm', 112, 1},
        Stream{"twolame", 32000, 'd', 192, 0}, Stream{"twolame", 32000, 's', 96, 1},
        Stream{"ffmpeg", 44100, 's', 384, 0}, Stream{"ffmpeg", 48000, 'm', 64, 0},
        Stream{"ffmpeg", 32000, 's', 160, 0},
        // MPEG-2 low sampling frequencies.
        Stream{"twolame", 22050, 'm', 64, 0}, Stream{"twolame", 24000, 'j', 96, 1},
        Stream{"twolame", 16000, 'd', 64, 0}, Stream{"ffmpeg", 24000, 's', 96, 0},
        Stream{"ffmpeg", 22050, 's', 128, 0}, Stream{"ffmpeg", 16000, 'm', 32, 0}),
    [](const ::testing::TestParamInfo<Stream> &i) { return stream_name(i.param); });

// Output forms of one stereo and one mono stream against the interleaved 16-bit decode.
TEST(MpegOutputForms, PlanarEightBitAndChannelConversions) {
  const Stream stereo{"twolame", 44100, 'j', 192, 1}, mono{"twolame", 22050, 'm', 64, 0};
  require_tools(stereo);
  for (const Stream &s : {stereo, mono}) {
    SCOPED_TRACE(stream_name(s));
    const std::vector<uint8_t> file = olmk_test::read_bytes(make_mp2(s));
    const int nch = s.mode == 'm' ? 1 : 2;
    const std::vector<int16_t> base = mpeg_test::decode_stream(file, {1, 0, 0, 0}).s16();
    ASSERT_FALSE(base.empty());
    const size_t frames = base.size() / nch;

    mpeg_test::Decoded planar = mpeg_test::decode_stream(file, {0, 0, 0, 0});
    EXPECT_FALSE(planar.overrun);
    EXPECT_EQ(planar.s16(), base);

    for (uint32_t layout : {1u, 0u}) {
      mpeg_test::Decoded b8 = mpeg_test::decode_stream(file, {layout, 0, 1, 0});
      EXPECT_FALSE(b8.overrun);
      EXPECT_EQ(b8.bits, 8);
      ASSERT_EQ(b8.bytes.size(), base.size());
      size_t bad = 0;
      for (size_t i = 0; i < base.size(); ++i) bad += static_cast<int8_t>(b8.bytes[i]) != (base[i] >> 8);
      EXPECT_EQ(bad, 0u) << "layout " << layout;
    }

    // Two output channels from one coded channel duplicate it; one from two averages them.
    for (uint32_t layout : {1u, 0u}) {
      const uint32_t other = nch == 1 ? 2 : 1;
      mpeg_test::Decoded conv = mpeg_test::decode_stream(file, {layout, other, 0, 0});
      EXPECT_FALSE(conv.overrun);
      EXPECT_EQ(conv.channels, static_cast<int>(other));
      const std::vector<int16_t> got = conv.s16();
      ASSERT_EQ(got.size(), frames * other);
      size_t bad = 0;
      for (size_t n = 0; n < frames; ++n) {
        if (nch == 1)
          bad += got[2 * n] != base[n] || got[2 * n + 1] != base[n];
        else
          bad += got[n] != ((base[2 * n] + base[2 * n + 1]) >> 1);
      }
      EXPECT_EQ(bad, 0u) << "layout " << layout;
    }
  }
}

}  // namespace
