// Streams made by the flac tool and by ffmpeg from the bench's music at many
// depths, channel counts, block sizes, predictor orders and stereo modes:
// native output equals `flac -d` byte for byte, and the 16-bit and
// downmixed outputs equal the conversions computed here from those samples.
#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "flac_util.h"
#include "md5.h"
#include "support/test_support.h"
#include "tests/flac/tolerance.h"

namespace {

using flac_test::Decoded;

// One row makes one stream and one test. `name` is both the file stem and the test suffix, so it
// must be unique and hold only letters, digits and underscores; `options` is pasted unquoted and
// may hold several arguments.
struct Case {
  const char *name;
  const char *source;  // bench file prefix whose music is used
  int channels, bits;
  const char *encoder;
  const char *options;
};

// A row with more than two channels needs six or eight, the only layouts downmix() handles.
const Case kCases[] = {
    {"f_1ch_8b_b1152", "subset_60", 1, 8, "flac", "-b 1152 -l 8"},
    {"f_1ch_16b_b16_l0", "subset_60", 1, 16, "flac", "--lax -b 16 -l 0"},
    {"f_1ch_24b_b192_l32", "subset_28", 1, 24, "flac", "--lax -b 192 -l 32 -e"},
    {"f_2ch_12b_m", "subset_01", 2, 12, "flac", "-b 4096 -l 12 -m"},
    {"f_2ch_16b_b16384_l32_ep", "subset_01", 2, 16, "flac", "--lax -b 16384 -l 32 -e -p"},
    {"f_2ch_16b_b256_l0", "subset_01", 2, 16, "flac", "-b 256 -l 0 -m"},
    {"f_2ch_20b_adaptive_ms", "subset_28", 2, 20, "flac", "-b 4608 -l 12 -M"},
    {"f_2ch_24b_8", "subset_28", 2, 24, "flac", "-8"},
    {"f_6ch_12b", "subset_41", 6, 12, "flac", "-b 4096"},
    {"f_6ch_16b_5", "subset_41", 6, 16, "flac", "-5"},
    {"f_6ch_24b_b2048", "subset_41", 6, 24, "flac", "-b 2048 -l 8"},
    {"f_8ch_8b", "subset_43", 8, 8, "flac", "-b 1024"},
    {"f_8ch_16b_8", "subset_43", 8, 16, "flac", "-8"},
    {"f_8ch_20b_b576", "subset_43", 8, 20, "flac", "-b 576"},
    {"m_1ch_16b_fixed_b16", "subset_60", 1, 16, "ffmpeg", "-lpc_type fixed -frame_size 16"},
    {"m_2ch_16b_left_side", "subset_01", 2, 16, "ffmpeg", "-ch_mode left_side -frame_size 1000"},
    {"m_2ch_16b_right_side_l32", "subset_01", 2, 16, "ffmpeg",
     "-ch_mode right_side -lpc_type cholesky -max_prediction_order 32 -lpc_coeff_precision 15"},
    {"m_2ch_16b_verbatim", "subset_01", 2, 16, "ffmpeg", "-lpc_type none"},
    {"m_2ch_24b_mid_side_b16384", "subset_28", 2, 24, "ffmpeg", "-ch_mode mid_side -frame_size 16384"},
    {"m_6ch_16b_level12", "subset_41", 6, 16, "ffmpeg", "-compression_level 12"},
    {"m_8ch_24b_exact_rice", "subset_43", 8, 24, "ffmpeg", "-exact_rice_parameters 1"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the row's name instead of raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The separator after the prefix pins the whole number, so subset_01 matches only names that start
// with subset_01_-_. With several matches the last one readdir returns wins; with none, the path
// is built from "flac/" alone.
std::string bench_file(const std::string &prefix) {
  std::string found;
  if (DIR *d = opendir(olmk_test::testdata("flac").c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind(prefix + "_-_", 0) == 0) found = e->d_name;
    closedir(d);
  }
  return olmk_test::testdata("flac/" + found);
}

std::string make(const Case &c) {
  const std::string script = olmk_test::source_dir() + "/tests/oracle/flac/make_stream.py";
  return olmk_test::make_stream(std::string(c.name) + ".flac",
                                "python3 '" + script + "' '" + bench_file(c.source) + "' {out} --channels " +
                                    std::to_string(c.channels) + " --bits " + std::to_string(c.bits) +
                                    " --seconds 1.2 --encoder " + c.encoder + " -- " + c.options);
}

// The clamp runs in 64 bits and the cast comes last, so both bounds must fit in an int32_t.
int32_t sat(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::min(std::max(v, lo), hi)); }

// The 16-bit conversions: plain shifts for one and two channels, saturation
// of 16- and 24-bit samples first for six and eight.
int16_t to16(int32_t x, int bits, bool saturate) {
  // Decoded 16-bit samples pass unchanged; the clamp matters for downmixed values, which can
  // exceed 16 bits.
  if (saturate && bits == 16) return static_cast<int16_t>(sat(x, -32768, 32767));
  if (saturate && bits == 24) return static_cast<int16_t>(sat(x, -8388608, 8388607) >> 8);
  // The shift is done unsigned because x may be negative: a 12-bit -1 becomes 0xFFF0, which is
  // -16.
  if (bits <= 16) return static_cast<int16_t>(static_cast<uint32_t>(x) << (16 - bits));
  // A 20-bit sample loses its low 4 bits here without a clamp, even when `saturate` is set, so a
  // downmixed 800000 gives 50000 and wraps to -15536.
  return static_cast<int16_t>(x >> (bits - 16));
}

// Native storage of a downmixed sample: 1 byte wraps, 2 and 3 bytes saturate.
int32_t native_sat(int64_t v, int bits) {
  // Full-scale 127 in all channels of a six-channel stream mixes to 217, which wraps to -39.
  if (bits <= 8) return static_cast<int8_t>(v);
  if (bits <= 16) return sat(v, -32768, 32767);
  // A 20-bit stream is held to the 24-bit limits of its 3-byte storage, not to 20 bits.
  return sat(v, -8388608, 8388607);
}

// Returns left/right pairs that are not yet clamped. The gains are fractions of 2^31 and add up to
// about 1.71 for six channels and just under 2 for eight, so a mix can leave the stream's range
// but still fits in 32 bits. Channel 3 takes no part. The products need 64 bits, and the shift
// rounds down: c0 = 1000 and c2 = 2000 with the rest zero give 1709 for six channels.
std::vector<int32_t> downmix(const std::vector<int32_t> &s, int ch) {
  std::vector<int32_t> out;
  for (size_t i = 0; i + ch <= s.size(); i += ch) {
    const int64_t c0 = s[i], c1 = s[i + 1], c2 = s[i + 2], c4 = s[i + 4], c5 = s[i + 5];
    int64_t l, r;
    if (ch == 6) {
      l = 0x5A990000LL * c0 + 0x40200000LL * c2 + 0x40200000LL * c4;
      r = 0x5A990000LL * c1 + 0x40200000LL * c2 + 0x40200000LL * c5;
    } else {
      const int64_t c6 = s[i + 6], c7 = s[i + 7];
      l = 0x4FFF0000LL * c2 + 0x3AAA0000LL * (c0 + c4 + c6);
      r = 0x4FFF0000LL * c2 + 0x3AAA0000LL * (c1 + c5 + c7);
    }
    out.push_back(static_cast<int32_t>(l >> 31));
    out.push_back(static_cast<int32_t>(r >> 31));
  }
  return out;
}

std::vector<int32_t> as16(const Decoded &d) { return flac_test::samples(d.pcm, 2); }

class Generated : public testing::TestWithParam<Case> {};

// Decodes natively first, proves that output against the encoder's signature, then uses it as the
// source of every expected conversion. In the configurations used here the first field selects
// packed (1) or planar (0) output, the second asks for 2 channels or keeps the stream's (0), and
// the third asks for 2-byte samples or keeps the stream's width (0).
TEST_P(Generated, MatchesFlacToolAndComputedConversions) {
  const Case &c = GetParam();
  // Needed for ffmpeg rows too, since the reference WAVE file is made with flac.
  OLMK_REQUIRE_TOOL("flac");
  if (!olmk_test::have_tool(c.encoder)) GTEST_SKIP() << c.encoder << " is not installed";
  OLMK_REQUIRE_TOOL("sox");
  const std::string path = make(c);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> file = olmk_test::read_bytes(path);
  const flac_test::StreamInfo si = flac_test::stream_info(file);
  ASSERT_TRUE(si.present);
  // The conversions below take their shifts and layout from the row, so a stream made with another
  // depth or channel count would give wrong expectations.
  ASSERT_EQ(si.channels, static_cast<uint32_t>(c.channels));
  ASSERT_EQ(si.bits, static_cast<uint32_t>(c.bits));

  const Decoded native = flac_test::decode_file(file, kcmn_cfg{1, 0, 0, 0});
  ASSERT_EQ(native.first_error, 0) << "at byte " << native.error_offset;
  // The signature covers the samples at their own value, so it is taken before left_justify()
  // shifts 12- and 20-bit ones.
  const auto sum = flac_test::md5(native.pcm.data(), native.pcm.size());
  EXPECT_EQ(flac_test::hex(sum.data(), 16), flac_test::hex(si.md5, 16));
  const std::string ref = olmk_test::make_stream(std::string(c.name) + ".ref.wav", "flac -s -d -f -o {out} '" + path + "'");
  EXPECT_TRUE(flac_tolerance::matches(flac_test::left_justify(native.pcm, native.bits), flac_test::wav_data(ref)))
      << "differs from flac -d";

  const std::vector<int32_t> x = flac_test::samples(native.pcm, native.bytes_per_sample);
  const bool multi = c.channels > 2;

  // Planar output at the stream's width holds the same samples.
  const Decoded planar = flac_test::decode_file(file, kcmn_cfg{0, 0, 0, 0});
  ASSERT_EQ(planar.first_error, 0);
  EXPECT_TRUE(planar.pcm == native.pcm);

  const Decoded d16 = flac_test::decode_file(file, kcmn_cfg{1, 0, 2, 0});
  ASSERT_EQ(d16.first_error, 0);
  ASSERT_EQ(d16.bits, 16u);
  std::vector<int32_t> want16;
  // Saturation changes nothing for these in-range samples; it is the downmix that depends on it.
  for (int32_t v : x) want16.push_back(to16(v, c.bits, multi));
  EXPECT_TRUE(as16(d16) == want16) << "16-bit output";

  if (c.channels == 1) {
    const Decoded dup = flac_test::decode_file(file, kcmn_cfg{1, 2, 2, 0});
    ASSERT_EQ(dup.first_error, 0);
    std::vector<int32_t> want;
    for (int32_t v : want16) want.insert(want.end(), {v, v});
    EXPECT_TRUE(as16(dup) == want) << "mono duplicated to stereo";
  }
  if (multi) {
    const std::vector<int32_t> mix = downmix(x, c.channels);
    const Decoded dn = flac_test::decode_file(file, kcmn_cfg{1, 2, 0, 0});
    ASSERT_EQ(dn.first_error, 0);
    ASSERT_EQ(dn.channels, 2u);
    std::vector<int32_t> want;
    for (int32_t v : mix) want.push_back(native_sat(v, c.bits));
    EXPECT_TRUE(flac_test::samples(dn.pcm, dn.bytes_per_sample) == want) << "native downmix";
    const Decoded dnp = flac_test::decode_file(file, kcmn_cfg{0, 2, 0, 0});
    ASSERT_EQ(dnp.first_error, 0);
    EXPECT_TRUE(dnp.pcm == dn.pcm) << "planar downmix";

    const Decoded dn16 = flac_test::decode_file(file, kcmn_cfg{1, 2, 2, 0});
    ASSERT_EQ(dn16.first_error, 0);
    want.clear();
    // Starts again from the unclamped mix, not from the native downmix. The two can differ: a
    // 12-bit mix of 3000 is stored natively as 3000, but shifted to 16 bits it becomes 48000 and
    // wraps to -17536.
    for (int32_t v : mix) want.push_back(to16(v, c.bits, true));
    EXPECT_TRUE(as16(dn16) == want) << "16-bit downmix";
    const Decoded p16 = flac_test::decode_file(file, kcmn_cfg{0, 0, 2, 0});
    ASSERT_EQ(p16.first_error, 0);
    EXPECT_TRUE(p16.pcm == d16.pcm) << "planar 16-bit";
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, Generated, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
