// IMA and Microsoft ADPCM WAVE files made by ffmpeg and sox, mono and
// stereo, several block sizes, decoded block by block through olmk-decode.
//
// What a block delivers: a Microsoft ADPCM block gives the same samples as
// the reference decoders; an IMA block gives their samples without the last
// one (the sample of the block's last code is computed but not delivered).
//
// sox's decoders use this library's arithmetic and are matched exactly on
// every file. ffmpeg's differ in two places: its IMA decoder scales the step
// by (2 x code + 1) / 8 in one product where IMA sums shifted steps, and its
// Microsoft ADPCM predictor divides by 256 (rounding toward zero) where this
// decoder shifts. ffmpeg's own Microsoft ADPCM files only use coefficient
// pairs that divide exactly, so they match ffmpeg exactly; elsewhere ffmpeg
// is matched within a stated bound.
#include <gtest/gtest.h>

#include "tests/pcm/oracle_util.h"
#include "tests/pcm/tolerance.h"

namespace {

struct Case {
  const char *codec;  // "ima" or "ms"
  const char *tool;   // who made the file
  int channels;
  int block;          // ffmpeg -block_size; 0 = the tool's default
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.codec << " " << c.tool << " " << c.channels << "ch block " << c.block;
}

std::string name_of(const Case &c) {
  return std::string(c.codec) + "_" + c.tool + "_" + std::to_string(c.channels) + "ch_" + std::to_string(c.block);
}

std::string make_args(const Case &c) {
  const bool ima = std::string(c.codec) == "ima";
  if (std::string(c.tool) == "sox") return ima ? "-e ima-adpcm" : "-e ms-adpcm";
  std::string a = ima ? "-c:a adpcm_ima_wav" : "-c:a adpcm_ms";
  if (c.block) a += " -block_size " + std::to_string(c.block);
  return a;
}

// Frames (samples per channel) per block for a reference decoder.
size_t ref_frames_per_block(bool ima, int channels, size_t block) {
  const size_t header = (ima ? 4u : 7u) * static_cast<size_t>(channels);
  const size_t codes = 2 * (block - header) / static_cast<size_t>(channels);
  return ima ? codes + 1 : codes + 2;
}

// The reference's samples of the first `blocks` blocks, each cut to `keep` frames.
std::vector<int16_t> per_block(const std::vector<int16_t> &ref, int channels, size_t frames, size_t keep,
                               size_t blocks) {
  std::vector<int16_t> out;
  const size_t ch = static_cast<size_t>(channels);
  for (size_t k = 0; k < blocks; ++k)
    for (size_t f = 0; f < keep; ++f)
      for (size_t c = 0; c < ch; ++c) out.push_back(ref[(k * frames + f) * ch + c]);
  return out;
}

std::vector<int16_t> mono_of(const std::vector<int16_t> &stereo) {
  std::vector<int16_t> m(stereo.size() / 2);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) >> 1);
  return m;
}

}  // namespace

class AdpcmOracle : public ::testing::TestWithParam<Case> {};

TEST_P(AdpcmOracle, DecodesBlockByBlock) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("sox");
  const Case c = GetParam();
  const bool ima = std::string(c.codec) == "ima";
  const std::string src = pcm_oracle::source(c.channels, 16000);
  ASSERT_FALSE(src.empty());
  const std::string stem = name_of(c);
  const std::string file = pcm_oracle::encoded(stem + ".wav", c.tool, src, make_args(c));
  ASSERT_FALSE(file.empty());
  olmk_tool::WavInfo w;
  ASSERT_TRUE(olmk_tool::parse_wav(olmk_test::read_bytes(file), w));
  ASSERT_EQ(w.channels, c.channels);
  const size_t block = w.block_align;
  const size_t blocks = w.data.size() / block;  // whole blocks only
  ASSERT_GT(blocks, 4u);
  const size_t ref_frames = ref_frames_per_block(ima, c.channels, block);
  const size_t our_frames = ima ? ref_frames - 1 : ref_frames;

  const std::string sox_ref = olmk_test::make_stream(stem + ".sox.s16", "sox '" + file + "' -t s16 {out}");
  ASSERT_FALSE(sox_ref.empty());
  const std::vector<int16_t> ref = olmk_test::read_s16le(sox_ref);
  ASSERT_GE(ref.size(), blocks * ref_frames * c.channels);
  const std::vector<int16_t> want = per_block(ref, c.channels, ref_frames, our_frames, blocks);

  int status = -1;
  std::vector<int16_t> got = pcm_oracle::tool_decode(file, stem + ".got.s16", "", &status);
  ASSERT_EQ(status, 0);
  ASSERT_GE(got.size(), want.size());
  got.resize(want.size());
  EXPECT_TRUE(pcm_tolerance::matches(got, want))
      << stem << ": " << olmk_test::describe(olmk_test::compare_s16(got, want));

  // The other layouts of the same decode.
  std::vector<int16_t> planar = pcm_oracle::tool_decode(file, stem + ".planar.s16", "--planar", &status);
  ASSERT_EQ(status, 0);
  planar.resize(want.size());
  EXPECT_TRUE(pcm_tolerance::matches(planar, want)) << stem << " planar";
  if (c.channels == 2) {
    std::vector<int16_t> mono = pcm_oracle::tool_decode(file, stem + ".mono.s16", "--channels 1", &status);
    ASSERT_EQ(status, 0);
    mono.resize(want.size() / 2);
    EXPECT_TRUE(pcm_tolerance::matches(mono, mono_of(want))) << stem << " averaged";
  } else {
    std::vector<int16_t> two = pcm_oracle::tool_decode(file, stem + ".dup.s16", "--channels 2 --planar", &status);
    ASSERT_EQ(status, 0);
    two.resize(2 * want.size());
    EXPECT_TRUE(pcm_tolerance::matches(two, pcm_oracle::duplicate(want))) << stem << " duplicated";
  }

  const std::vector<int16_t> ff = pcm_oracle::ffmpeg_decode(file, stem + ".ff.s16");
  ASSERT_GE(ff.size(), blocks * ref_frames * c.channels);
  const std::vector<int16_t> ff_want = per_block(ff, c.channels, ref_frames, our_frames, blocks);
  if (!ima && std::string(c.tool) == "ffmpeg") {
    EXPECT_TRUE(pcm_tolerance::matches(got, ff_want))
        << stem << " vs ffmpeg: " << olmk_test::describe(olmk_test::compare_s16(got, ff_want));
  } else {
    const olmk_test::PcmDiff d = olmk_test::compare_s16(got, ff_want);
    EXPECT_GT(d.snr_db, pcm_tolerance::kMinSnrDbFfmpegAdpcm) << stem << " vs ffmpeg: " << olmk_test::describe(d);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, AdpcmOracle,
                         ::testing::Values(Case{"ima", "ffmpeg", 1, 256}, Case{"ima", "ffmpeg", 1, 1024},
                                           Case{"ima", "ffmpeg", 2, 512}, Case{"ima", "ffmpeg", 2, 2048},
                                           Case{"ima", "sox", 1, 0}, Case{"ima", "sox", 2, 0},
                                           Case{"ms", "ffmpeg", 1, 256}, Case{"ms", "ffmpeg", 1, 1024},
                                           Case{"ms", "ffmpeg", 2, 512}, Case{"ms", "ffmpeg", 2, 2048},
                                           Case{"ms", "sox", 1, 0}, Case{"ms", "sox", 2, 0}),
                         [](const ::testing::TestParamInfo<Case> &i) { return name_of(i.param); });
