// The test-side WMA Pro writer against ffmpeg's wmapro decoder: every stream
// the writer makes must decode in ffmpeg without errors, to the writer's
// sample count, and to the output the writer computed from its quantised
// values; and that output must be the source signal within the quantisation
// the writer chose. This is what makes the writer's streams fit as oracle
// streams for the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wma/support/pro_cases.h"

namespace {

using namespace wma_writer;

TEST(WmaProWriter, LappedTransformReconstructs) {
  // Without quantisation (a tiny step) the writer's own synthesis gives the
  // source back: window, transform and overlap are each other's inverse
  // across every tiling, including changes of size.
  for (Tiling t : {Tiling::kFull, Tiling::kRandomPerChannel, Tiling::kEverySize}) {
    Recipe rc;
    rc.fmt.channels = 2;
    rc.fmt.max_sfrm = 16;
    rc.tiling = t;
    rc.qstep = -20;
    rc.make_file = false;
    const auto src = make_signal(Signal::kMusic, 2, 44100, 0.3, 16, 0.5, -1, 3);
    const ProStream ps = encode_pro(rc, src);
    double worst = 0;
    for (int c = 0; c < 2; ++c)
      for (size_t i = 0; i < src[0].size(); ++i)
        worst = std::max(worst, std::fabs(ps.expected[static_cast<size_t>(c)][i] - src[static_cast<size_t>(c)][i]));
    double es = 0, ss = 0;
    for (size_t i = 0; i < src[0].size(); ++i) es += ps.expected[0][i] * src[0][i], ss += src[0][i] * src[0][i];
    EXPECT_LT(worst, 0.05) << static_cast<int>(t) << " gain " << es / ss;
  }
}

TEST(WmaProWriter, StreamsDecodeInFfmpegToTheWritersOutput) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const ProCase &c : pro_cases()) {
    SCOPED_TRACE(c.name);
    const ProStream ps = make_case(c);
    const int C = c.rc.fmt.channels, bits = c.rc.fmt.bits;
    const FfDecode d = ffmpeg_decode(ps.file, std::string("pro_") + c.name, C, bits);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(static_cast<int64_t>(d.pcm[0].size()), ps.samples);
    if (static_cast<int64_t>(d.pcm[0].size()) != ps.samples) continue;
    // ffmpeg's float output against the writer's own synthesis of its
    // quantised values: the same within float rounding.
    const double lsb16 = std::ldexp(1.0, bits - 16);
    double worst = 0, e_ff = 0, e_q = 0, sig = 0;
    for (int ch = 0; ch < C; ++ch)
      for (int64_t i = 0; i < ps.samples; ++i) {
        const size_t k = static_cast<size_t>(i);
        const double ff = d.pcm[static_cast<size_t>(ch)][k], ex = ps.expected[static_cast<size_t>(ch)][k],
                     s = ps.source[static_cast<size_t>(ch)][k];
        worst = std::max(worst, std::fabs(ff - ex));
        // The LFE channel is low-passed by design: not part of the noise figure.
        if (ch == c.rc.fmt.lfe()) continue;
        e_ff += (ff - s) * (ff - s);
        e_q += (ex - s) * (ex - s);
        sig += s * s;
      }
    EXPECT_LT(worst, 0.25 * lsb16);
    // Against the source: exactly the writer's quantisation noise, and that
    // noise is what the chosen steps give (at least 30 dB below the signal).
    const double snr = 10 * std::log10(sig / e_q);
    EXPECT_NEAR(std::sqrt(e_ff / e_q), 1.0, 0.01);
    EXPECT_GT(snr, 30.0);
    std::printf("%-22s %zu packets, max |ffmpeg - writer| %.4f LSB16, SNR against the source %.1f dB\n", c.name,
                ps.packets.size(), worst / lsb16, snr);
  }
}

}  // namespace

namespace {

// Channels sent uncoded in any sub-frame, in mid/side groups with a coded
// partner: the uncoded channel enters the inverse transform as zeros and
// still sounds. ffmpeg decodes this to the writer's synthesis, beyond full
// scale where the synthesis goes there (with shaped masks it does); the
// library's saturated output is compared in WmaProOracle.UncodedChannels.
TEST(WmaProWriter, UncodedChannelsInMidSideGroups) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  ProCase c = recipe("uncoded_ms", 2, 0x3, 44100, 16, 8, 8192, Tiling::kRandomPerChannel,
                     {Xform::kMidSide, Xform::kIdentity}, 56, Signal::kMusic, 1.0);
  c.rc.masks = c.rc.uncoded = c.rc.uncoded_first = true;
  const ProStream ps = make_case(c);
  const FfDecode d = ffmpeg_decode(ps.file, "pro_uncoded_ms", 2, 16);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.log, "");
  ASSERT_EQ(static_cast<int64_t>(d.pcm[0].size()), ps.samples);
  double worst = 0;
  for (int ch = 0; ch < 2; ++ch)
    for (size_t i = 0; i < d.pcm[0].size(); ++i)
      worst = std::max(worst, std::fabs(d.pcm[static_cast<size_t>(ch)][i] - ps.expected[static_cast<size_t>(ch)][i]));
  EXPECT_LT(worst, 0.25);
}

// Short streams of the writer kept as seeds of the WMA fuzz target
// (fuzz/seeds/wma_pro/, read by fuzz/make_seeds.py). They are remade with
// OLMK_WRITE_PRO_SEEDS=DIR set; here each must stay a stream that ffmpeg and
// the library decode whole.
TEST(WmaProWriter, FuzzSeedsDecode) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const char *out_dir = std::getenv("OLMK_WRITE_PRO_SEEDS");
  for (const ProCase &c : pro_seed_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file;
    int64_t samples = 0;
    if (out_dir) {
      const ProStream ps = make_case(c);
      file = ps.file;
      std::ofstream(std::string(out_dir) + "/" + c.name, std::ios::binary)
          .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    } else {
      file = olmk_test::read_bytes(olmk_test::source_dir() + "/fuzz/seeds/wma_pro/" + c.name);
    }
    ASSERT_FALSE(file.empty());
    EXPECT_LE(file.size(), 32768u - 16);  // the fuzz target's input limit, less its prefix
    samples = static_cast<int64_t>(c.seconds * c.rc.fmt.rate);
    const FfDecode d = ffmpeg_decode(file, std::string("seed_") + c.name, c.rc.fmt.channels, c.rc.fmt.bits);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(static_cast<int64_t>(d.pcm[0].size()), samples);
    const std::string raw = olmk_test::work_path(std::string("seed_") + c.name + ".raw");
    std::remove(raw.c_str());
    EXPECT_EQ(olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + olmk_test::work_path(std::string("seed_") + c.name + ".wma") +
                             "' '" + raw + "' --raw 2>/dev/null"),
              0);
    EXPECT_EQ(static_cast<int64_t>(olmk_test::read_bytes(raw).size()), samples * c.rc.fmt.channels * c.rc.fmt.bits / 8);
  }
}

}  // namespace
