// Every frame header of lame- and twolame-made streams of the three MPEG
// versions parses and measures the frames exactly back to back, and every
// Layer III side information of the lame streams parses.
#include <gtest/gtest.h>

#include <cstring>

#include "mpeg_audio/records.h"
#include "support/test_support.h"

namespace {

std::string script(const char *name) { return olmk_test::source_dir() + "/tests/oracle/mpeg_audio/" + name; }

struct Made {
  const char *tool;  // lame or twolame
  int rate;
  char mode;
  int kbps;  // 0: lame VBR
};

// The file name carries the tool, rate, mode and bit rate, so two parameter sets never share an
// output file.
std::string make(const Made &m) {
  const std::string args = std::to_string(m.rate) + " " + m.mode + " " + std::to_string(m.kbps) + " {out}";
  if (std::string(m.tool) == "lame")
    return olmk_test::make_stream("mpa_lame_" + std::to_string(m.rate) + "_" + m.mode + "_" + std::to_string(m.kbps) + ".mp3",
                                  script("make_mp3.sh") + " " + args);
  return olmk_test::make_stream("mpa_twolame_" + std::to_string(m.rate) + "_" + m.mode + "_" + std::to_string(m.kbps) + ".mp2",
                                script("make_mp2.sh") + " twolame " + std::to_string(m.rate) + " " + m.mode + " " +
                                    std::to_string(m.kbps) + " 0 {out}");
}

class MpegStreamParse : public ::testing::TestWithParam<Made> {};

// Calls the header and side information parsers directly, without decoding any audio. Each header
// is read exactly where the previous frame was measured to end, with no search for sync, so a
// wrong length shows up at the next header or at the end of the file.
TEST_P(MpegStreamParse, HeadersAndSideInformationParse) {
  OLMK_REQUIRE_TOOL("sox");
  if (!olmk_test::have_tool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
  const std::string path = make(GetParam());
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> f = olmk_test::read_bytes(path);
  kmp123_init();
  kcmn_cfg cfg = {1, 0, 0, 0};
  kmp123d_hdl *h = kmp123d_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  size_t pos = 0;
  int frames = 0, side = 0, short_blocks = 0;
  while (pos + 4 <= f.size()) {
    ASSERT_EQ(olmk::mpa::read_frame_header(h, &f[pos]), 0) << "frame " << frames << " at " << pos;
    // Together with the next check this keeps the copy of the header and side information below
    // inside the file. Both are ASSERTs because the loop cannot go on with a bad length.
    ASSERT_GT(h->frame_len, h->hdr_side_len);
    ASSERT_LE(pos + static_cast<size_t>(h->frame_len), f.size()) << "frame " << frames;
    EXPECT_EQ(h->sample_rate, static_cast<uint32_t>(GetParam().rate));
    if (h->layer_id == 1) {
      // The bit reader works on the handle's own copy, which must be filled before the reader is
      // set up on it.
      std::memcpy(h->hdr_side_copy, &f[pos], static_cast<size_t>(h->hdr_side_len));
      kcmn_bsr_init(&h->bsr, h->hdr_side_copy, h->hdr_side_len, kcmn_bsr_flush);
      // Steps over the four header bytes, so that parsing starts behind them.
      h->bsr.next += 4;
      const int mdb = olmk::mpa::l3_read_side_info(h, h->work);
      ASSERT_GE(mdb, 0) << "frame " << frames;
      // The result must fit in nine bits for MPEG-1 and in eight bits for the lower sampling
      // rates.
      ASSERT_LT(mdb, h->mpeg1 ? 512 : 256);
      // Entries are stored as two channels per granule. A mono frame with two granules uses
      // entries 0 and 2, a stereo frame uses 0 to 3.
      for (int i = 0; i < 2 * h->granules; i += h->channels == 1 ? 2 : 1)
        short_blocks += h->work->grch[i].block_type == 2;
      ++side;
    }
    pos += static_cast<size_t>(h->frame_len);
    ++frames;
  }
  // The loop also ends when one to three bytes are left over, and this check catches them.
  EXPECT_EQ(pos, f.size());
  EXPECT_GT(frames, 20);
  // Every frame of a lame stream must have gone through the side information branch; otherwise the
  // test could pass without parsing any.
  if (std::string(GetParam().tool) == "lame") {
    EXPECT_EQ(side, frames);
  }
  std::printf("[ figures ] %s %d Hz %c: %d frames, %d side informations, %d short-block granules\n",
              GetParam().tool, GetParam().rate, GetParam().mode, frames, side, short_blocks);
  kmp123d_delete(h);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, MpegStreamParse,
    ::testing::Values(Made{"lame", 44100, 'j', 128}, Made{"lame", 48000, 's', 0}, Made{"lame", 32000, 'm', 64},
                      Made{"lame", 22050, 'j', 0}, Made{"lame", 24000, 'm', 32}, Made{"lame", 16000, 's', 48},
                      Made{"lame", 11025, 'j', 0}, Made{"lame", 12000, 'm', 16}, Made{"lame", 8000, 'm', 0},
                      Made{"twolame", 44100, 's', 192}, Made{"twolame", 48000, 'm', 96},
                      Made{"twolame", 22050, 'j', 64}, Made{"twolame", 16000, 'm', 32}),
    [](const ::testing::TestParamInfo<Made> &i) {
      // Test names may hold only letters, digits and underscores and must be unique, so two
      // entries may not agree in all four fields.
      return std::string(i.param.tool) + "_" + std::to_string(i.param.rate) + "_" + i.param.mode + "_" +
             std::to_string(i.param.kbps);
    });

}  // namespace
