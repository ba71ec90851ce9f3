// AAC encoder against real decoders: test signals encoded by the library,
// framed as ADTS, decoded by ffmpeg, faad and this library's decoder. Every
// frame must decode, the bit rate must stay within the reservoir, and the
// decoded signal must match the input within the SNR stated per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "aac/aac_util.h"
#include "aac/encoder/encoder_util.h"
#include "support/test_support.h"

namespace {

struct Case {
  const char *kind;
  int rate, channels, bit_rate;
  double min_snr_db;  // of every decoder's output against the input
};

// SNR bounds leave a few dB below what the encoder reaches; noise is coded
// only up to the bandwidth the rate allows, hence its low figures.
const Case kCases[] = {
    {"tone", 44100, 1, 64000, 60},    {"tone", 48000, 2, 128000, 60},  {"tone", 22050, 1, 32000, 60},
    {"sweep", 32000, 2, 96000, 50},   {"sweep", 44100, 1, 48000, 50},  {"sweep", 22050, 2, 64000, 50},
    {"noise", 48000, 1, 96000, 9},    {"noise", 44100, 2, 128000, 8},  {"noise", 32000, 1, 32000, 6},
    {"bursts", 44100, 2, 128000, 13}, {"bursts", 48000, 1, 64000, 12}, {"bursts", 22050, 1, 24000, 11},
    {"bursts", 32000, 2, 192000, 20},
};

std::string name_of(const Case &c) {
  char n[96];
  std::snprintf(n, sizeof n, "%s_%d_%d_%d", c.kind, c.rate, c.channels, c.bit_rate);
  return n;
}

class AacEncoderOracle : public ::testing::TestWithParam<Case> {};

TEST_P(AacEncoderOracle, DecodersAgreeAndRateHolds) {
  OLMK_REQUIRE_TOOL("sox");
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("faad");
  const Case &c = GetParam();
  const auto pcm = aace_test::signal(c.kind, c.rate, c.channels, 2.0);
  ASSERT_FALSE(pcm.empty());
  const aace_test::Encoded e = aace_test::encode(pcm, c.rate, c.channels, c.bit_rate);
  ASSERT_EQ(e.first_error, 0);
  const size_t n = e.blocks.size();

  // Constant bit rate with a reservoir: no frame above the standard's limit
  // and the decoder buffer, filled at the mean rate, never runs dry.
  int64_t total = 0;
  for (const auto &b : e.blocks) {
    EXPECT_LE(b.size() * 8, 6144u * static_cast<unsigned>(c.channels));
    total += static_cast<int64_t>(b.size()) * 8;
  }
  EXPECT_GE(aace_test::lowest_reservoir(e), 0);
  const double kbps = static_cast<double>(total) / static_cast<double>(n) * c.rate / 1024.0 / 1000.0;
  if (std::string(c.kind) == "noise") {
    EXPECT_GE(kbps, 0.85 * c.bit_rate / 1000.0);
  }

  const std::string base = olmk_test::work_path("aace_" + name_of(c));
  const std::vector<uint8_t> stream = aace_test::adts(e.blocks, c.rate, c.channels);
  {
    FILE *f = std::fopen((base + ".aac").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
    std::fclose(f);
  }

  // ffmpeg: no message at all, every frame out, lag 2048.
  ASSERT_EQ(olmk_test::run("ffmpeg -hide_banner -loglevel error -nostdin -y -f aac -i '" + base + ".aac' -f s16le '" +
                           base + ".ff.s16' 2> '" + base + ".ff.log'"),
            0);
  EXPECT_TRUE(olmk_test::read_bytes(base + ".ff.log").empty());
  const auto ff = olmk_test::read_s16le(base + ".ff.s16");
  EXPECT_EQ(ff.size(), n * 1024 * static_cast<size_t>(c.channels));
  const double snr_ff = olmk_test::snr_db_delayed(ff, pcm, 2048, c.channels, c.channels);
  EXPECT_GE(snr_ff, c.min_snr_db) << "ffmpeg";

  // faad drops its first frame and writes mono as two equal channels.
  ASSERT_EQ(olmk_test::run("faad -q -f 2 -o '" + base + ".faad.s16' '" + base + ".aac' > '" + base +
                           ".faad.log' 2>&1"),
            0);
  // At 24 kHz and below it assumes implicit SBR and doubles the rate, so its
  // output is only counted there.
  const auto fd = olmk_test::read_s16le(base + ".faad.s16");
  const size_t up = c.rate <= 24000 ? 2 : 1;
  EXPECT_EQ(fd.size(), (n - 1) * 1024 * 2 * up);
  const double snr_faad = up == 1 ? olmk_test::snr_db_delayed(fd, pcm, 1024, 2, c.channels) : NAN;
  if (up == 1) {
    EXPECT_GE(snr_faad, c.min_snr_db) << "faad";
  }

  // This library's decoder.
  aac_test::Adts a;
  ASSERT_TRUE(aac_test::split_adts(stream, a));
  const aac_test::Decoded d = aac_test::decode_all(a, aac_test::make_cfg(1, 0, 0));
  EXPECT_EQ(d.first_error, 0);
  EXPECT_EQ(d.units, n);
  const auto own = aac_test::unpack(d.pcm, 16);
  std::vector<int16_t> own16(own.begin(), own.end());
  EXPECT_EQ(own16.size(), n * 1024 * static_cast<size_t>(c.channels));
  const double snr_own = olmk_test::snr_db_delayed(own16, pcm, 2048, c.channels, c.channels);
  EXPECT_GE(snr_own, c.min_snr_db) << "olmkac";
  std::printf("%-24s %7.2f kbit/s  SNR ffmpeg %6.2f  faad %6.2f  olmkac %6.2f dB  short blocks %zu\n",
              name_of(c).c_str(), kbps, snr_ff, snr_faad, snr_own,
              static_cast<size_t>(std::count(e.window_sequence.begin(), e.window_sequence.end(), 2u)));
}

INSTANTIATE_TEST_SUITE_P(Signals, AacEncoderOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return name_of(i.param); });

}  // namespace
