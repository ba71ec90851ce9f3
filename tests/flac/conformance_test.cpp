// The IETF CELLAR decoder test bench: every subset file decodes to the MD5
// its STREAMINFO carries and to what `flac -d` writes; the uncommon and
// faulty files decode or are refused without harm.
#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "flac_util.h"
#include "md5.h"
#include "support/test_support.h"
#include "tests/flac/tolerance.h"

namespace {

using flac_test::Decoded;

std::vector<std::string> bench_files(const std::string &prefix) {
  std::vector<std::string> names;
  if (DIR *d = opendir(olmk_test::testdata("flac").c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind(prefix, 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".flac") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string path_of(const std::string &name) { return olmk_test::testdata("flac/" + name); }

// Interleaved where a writer exists for the channel count, else planar.
kcmn_cfg native_cfg(uint32_t channels) {
  const bool packed = channels == 1 || channels == 2 || channels == 6 || channels == 8;
  return kcmn_cfg{packed ? 1u : 0u, 0, 0, 0};
}

std::vector<uint8_t> flac_d(const std::string &path, const std::string &name) {
  std::string ref = olmk_test::make_stream(name + ".ref.wav", "flac -s -d -f -o {out} '" + path + "'");
  return ref.empty() ? std::vector<uint8_t>{} : flac_test::wav_data(ref);
}

std::string test_name(const testing::TestParamInfo<std::string> &i) {
  std::string s = i.param.substr(0, std::min<size_t>(i.param.find("_-_"), i.param.size()));
  return s;
}

class Subset : public testing::TestWithParam<std::string> {};

TEST_P(Subset, DecodesToStreamMd5AndToFlacTool) {
  const std::string path = path_of(GetParam());
  const std::vector<uint8_t> file = olmk_test::read_bytes(path);
  const flac_test::StreamInfo si = flac_test::stream_info(file);
  ASSERT_TRUE(si.present);
  if (si.bits > 24) GTEST_SKIP() << "more than 24 bits per sample";
  const Decoded d = flac_test::decode_file(file, native_cfg(si.channels));
  ASSERT_EQ(d.first_error, 0) << "at byte " << d.error_offset;
  ASSERT_GT(d.frames, 0);
  EXPECT_FALSE(d.format_changed);
  EXPECT_EQ(d.channels, si.channels);
  EXPECT_EQ(d.bits, si.bits);
  const auto sum = flac_test::md5(d.pcm.data(), d.pcm.size());
  EXPECT_EQ(flac_test::hex(sum.data(), 16), flac_test::hex(si.md5, 16));

  OLMK_REQUIRE_TOOL("flac");
  const std::vector<uint8_t> ref = flac_d(path, GetParam());
  EXPECT_TRUE(flac_tolerance::matches(flac_test::left_justify(d.pcm, d.bits), ref)) << "differs from flac -d";
}

INSTANTIATE_TEST_SUITE_P(Bench, Subset, testing::ValuesIn(bench_files("subset_")), test_name);

// The legal but unusual files: each either decodes exactly or is refused.
struct Uncommon {
  const char *prefix;
  enum { kMd5, kLikeFlacTool, kRefused, kFirstFormatOnly, kDecodes } expect;
  int32_t code;  // the refusal expected
};

const Uncommon kUncommon[] = {
    {"uncommon_01", Uncommon::kFirstFormatOnly, 0},  // rate changes: each frame decodes, the caller sees the change
    {"uncommon_02", Uncommon::kRefused, KCMN_ERR_CORRUPT},  // more channels than STREAMINFO declares
    {"uncommon_03", Uncommon::kFirstFormatOnly, 0},
    {"uncommon_04", Uncommon::kRefused, KCMN_ERR_CORRUPT},  // more bits than STREAMINFO declares
    {"uncommon_05", Uncommon::kRefused, 0},  // 32-bit samples: no frame is delivered
    {"uncommon_07", Uncommon::kMd5, 0},
    {"uncommon_08", Uncommon::kMd5, 0},
    {"uncommon_09", Uncommon::kMd5, 0},
    {"uncommon_10", Uncommon::kLikeFlacTool, 0},
    {"uncommon_11", Uncommon::kDecodes, 0},  // the sync search steps over the leading junk
};

TEST(UncommonFiles, DecodeOrAreRefused) {
  for (const std::string &name : bench_files("uncommon_")) {
    SCOPED_TRACE(name);
    const Uncommon *u = nullptr;
    for (const auto &e : kUncommon)
      if (name.rfind(e.prefix, 0) == 0) u = &e;
    ASSERT_NE(u, nullptr) << "no expectation for " << name;
    const std::vector<uint8_t> file = olmk_test::read_bytes(path_of(name));
    const flac_test::StreamInfo si = flac_test::stream_info(file);
    const Decoded d = flac_test::decode_file(file, native_cfg(si.present ? si.channels : 2), false);
    switch (u->expect) {
      case Uncommon::kMd5: {
        ASSERT_EQ(d.first_error, 0);
        const auto sum = flac_test::md5(d.pcm.data(), d.pcm.size());
        EXPECT_EQ(flac_test::hex(sum.data(), 16), flac_test::hex(si.md5, 16));
        break;
      }
      case Uncommon::kLikeFlacTool: {
        ASSERT_EQ(d.first_error, 0);
        // Raw output: without STREAMINFO the tool's WAVE header is rewritten
        // into the start of its data chunk.
        OLMK_REQUIRE_TOOL("flac");
        const std::string ref = olmk_test::make_stream(
            name + ".ref.raw", "flac -s -d -f --force-raw-format --endian=little --sign=signed -o {out} '" +
                                   path_of(name) + "'");
        EXPECT_TRUE(flac_tolerance::matches(d.pcm, olmk_test::read_bytes(ref)));
        break;
      }
      case Uncommon::kDecodes:
        EXPECT_EQ(d.first_error, 0);
        EXPECT_GT(d.frames, 0);
        break;
      case Uncommon::kFirstFormatOnly:
        EXPECT_EQ(d.first_error, 0);
        EXPECT_TRUE(d.format_changed);
        break;
      case Uncommon::kRefused:
        if (u->code) {
          EXPECT_EQ(d.first_error, u->code);
        } else {
          EXPECT_TRUE(d.first_error < 0 || d.frames == 0) << d.frames << " frames";
        }
        break;
    }
  }
}

// Damaged files: whatever is decodable comes out, the rest is refused; the
// sanitizer build watches every access.
TEST(FaultyFiles, NeverCrashAndReportDamage) {
  const std::vector<std::string> names = bench_files("faulty_");
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = olmk_test::read_bytes(path_of(name));
    const flac_test::StreamInfo si = flac_test::stream_info(file);
    const Decoded d = flac_test::decode_file(file, native_cfg(si.present ? si.channels : 2), true);
    EXPECT_TRUE(d.frames > 0 || d.errors > 0);
  }
  // Frames longer than the declared maximum block would overrun buffers
  // sized from STREAMINFO: they are refused.
  const auto f01 = bench_files("faulty_01");
  ASSERT_EQ(f01.size(), 1u);
  const Decoded d = flac_test::decode_file(olmk_test::read_bytes(path_of(f01[0])), kcmn_cfg{1, 0, 0, 0});
  EXPECT_EQ(d.first_error, KCMN_ERR_CORRUPT);
}

TEST(DemoTool, WritesWhatFlacToolWrites) {
  OLMK_REQUIRE_TOOL("flac");
  for (const char *prefix : {"subset_22", "subset_23", "subset_37", "subset_38", "subset_43", "subset_60"}) {
    const auto names = bench_files(prefix);
    ASSERT_EQ(names.size(), 1u);
    SCOPED_TRACE(names[0]);
    const std::string out = olmk_test::work_path(names[0] + ".olmk.wav");
    ASSERT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + path_of(names[0]) + "' '" + out + "'"), 0);
    EXPECT_TRUE(flac_tolerance::matches(flac_test::wav_data(out), flac_d(path_of(names[0]), names[0])));
  }
}

}  // namespace
