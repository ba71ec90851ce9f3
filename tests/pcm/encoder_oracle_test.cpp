// Files written by olmk-encode play in ffmpeg and sox, and G.726 streams
// made by ffmpeg decode here.
//
// ffmpeg's G.726 codec is not bit-exact to the Recommendation (its decode of
// the ITU-T Appendix II code files strays by more than the synchronous
// coding adjustment, and at 40 kbit/s it uses a code assignment of its own),
// while this codec reproduces those files (see the G.726 ITU tests). So the
// G.726 comparisons with ffmpeg are bounds, at 16, 24 and 32 kbit/s.
#include <gtest/gtest.h>

#include "tests/pcm/oracle_util.h"
#include "tests/pcm/tolerance.h"

namespace {

#ifdef OLMK_ENCODE_TOOL
std::string our_encode(const std::string &src, const std::string &name, const std::string &args) {
  return olmk_test::make_stream(name, std::string("'") + OLMK_ENCODE_TOOL + "' '" + src + "' {out} " + args);
}
#endif

std::vector<int16_t> source_pcm(const std::string &src, const std::string &name) {
  return pcm_oracle::ffmpeg_decode(src, name);
}

std::vector<int16_t> sox_decode(const std::string &in, const std::string &name) {
  const std::string r = olmk_test::make_stream(name, "sox '" + in + "' -t s16 {out}");
  return r.empty() ? std::vector<int16_t>{} : olmk_test::read_s16le(r);
}

}  // namespace

TEST(G726Ffmpeg, FfmpegStreamsDecode) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string src = pcm_oracle::source(1, 8000);
  const std::vector<int16_t> x = source_pcm(src, "pcm_src_1ch_8000.s16");
  for (int cs : {2, 3, 4}) {
    const std::string stem = "g726_ffmpeg_" + std::to_string(cs);
    const std::string file = pcm_oracle::encoded(stem + ".wav", "ffmpeg", src, "-c:a g726 -code_size " + std::to_string(cs));
    const std::vector<int16_t> ff = pcm_oracle::ffmpeg_decode(file, stem + ".ff.s16");
    int status = -1;
    const std::vector<int16_t> got = pcm_oracle::tool_decode(file, stem + ".got.s16", "", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(got.size(), ff.size());
    const olmk_test::PcmDiff vs_ff = olmk_test::compare_s16(got, ff);
    const olmk_test::PcmDiff ours = olmk_test::compare_s16(got, x), theirs = olmk_test::compare_s16(ff, x);
    std::printf("%s: vs ffmpeg %s; vs source %.1f dB (ffmpeg %.1f dB)\n", stem.c_str(), olmk_test::describe(vs_ff).c_str(),
                ours.snr_db, theirs.snr_db);
    EXPECT_GT(vs_ff.snr_db, pcm_tolerance::kMinSnrDbFfmpegG726) << stem;
    EXPECT_GT(ours.snr_db, theirs.snr_db - pcm_tolerance::kMaxSnrDbBelowFfmpeg) << stem;
    // The raw code stream decodes alike.
    std::vector<uint8_t> codes;
    olmk_tool::WavInfo w;
    ASSERT_TRUE(olmk_tool::parse_wav(olmk_test::read_bytes(file), w));
    const std::string raw = olmk_test::work_path(stem + ".g726");
    ASSERT_TRUE(olmk_tool::write_file(raw, w.data.data(), w.data.size()));
    const std::vector<int16_t> from_raw =
        pcm_oracle::tool_decode(raw, stem + ".raw.s16", "--g726 " + std::to_string(8 * cs), &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(from_raw == got) << stem;
  }
}

#ifdef OLMK_ENCODE_TOOL
TEST(G726Ffmpeg, OurStreamsPlayInFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string src = pcm_oracle::source(1, 8000);
  const std::vector<int16_t> x = source_pcm(src, "pcm_src_1ch_8000.s16");
  for (int kbit : {16, 24, 32, 40}) {
    const std::string stem = "g726_ours_" + std::to_string(kbit);
    const std::string file = our_encode(src, stem + ".wav", "--codec g726-" + std::to_string(kbit));
    ASSERT_FALSE(file.empty());
    int status = -1;
    const std::vector<int16_t> got = pcm_oracle::tool_decode(file, stem + ".got.s16", "", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(got.size(), x.size());
    const double want_snr[] = {12, 18, 24, 27};  // measured 14.6, 20.6, 26.4, 29.4 dB
    EXPECT_GT(olmk_test::compare_s16(got, x).snr_db, want_snr[kbit / 8 - 2]) << stem;
    const std::vector<int16_t> ff = pcm_oracle::ffmpeg_decode(file, stem + ".ff.s16");
    ASSERT_EQ(ff.size(), got.size()) << stem;
    if (kbit < 40) {
      EXPECT_GT(olmk_test::compare_s16(ff, got).snr_db, pcm_tolerance::kMinSnrDbFfmpegG726OurStreams) << stem;
    }
  }
}

TEST(G711Encoder, OurFilesPlayInFfmpegAndSox) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("sox");
  for (int ch : {1, 2}) {
    const std::string src = pcm_oracle::source(ch, 8000);
    for (const char *law : {"alaw", "mulaw"}) {
      const std::string stem = std::string("g711_ours_") + law + "_" + std::to_string(ch);
      const std::string file = our_encode(src, stem + ".wav", std::string("--codec ") + law);
      ASSERT_FALSE(file.empty());
      const std::vector<int16_t> ff = pcm_oracle::ffmpeg_decode(file, stem + ".ff.s16");
      ASSERT_EQ(ff.size(), 3u * 8000 * ch) << stem;
      EXPECT_TRUE(pcm_tolerance::matches(sox_decode(file, stem + ".sox.s16"), ff)) << stem;
      EXPECT_TRUE(pcm_tolerance::matches(pcm_oracle::tool_decode(file, stem + ".got.s16", ""), ff)) << stem;
      EXPECT_GT(olmk_test::compare_s16(ff, source_pcm(src, stem + ".src.s16")).snr_db, 30.0) << stem;
    }
  }
}

TEST(ImaEncoder, OurFilesDecodeToTheReconstruction) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("sox");
  for (int ch : {1, 2}) {
    const int block = 512 * ch;
    const std::string src = pcm_oracle::source(ch, 16000);
    const std::vector<int16_t> x = source_pcm(src, "pcm_src_" + std::to_string(ch) + "ch_16000.s16");
    const std::string stem = "ima_ours_" + std::to_string(ch);
    const std::string file = our_encode(src, stem + ".wav", "--codec ima --block " + std::to_string(block));
    ASSERT_FALSE(file.empty());
    // Our decoder: the previous block's last reconstruction, then the block's
    // reconstructions but the last; sox: the same plus the last. Dropping the
    // first sample of each of sox's blocks leaves the encoder's reconstruction
    // of the input, sample for sample.
    const size_t frames = ch == 1 ? 2 * (block - 4) : static_cast<size_t>(block - 8);  // codes per channel
    int status = -1;
    const std::vector<int16_t> got = pcm_oracle::tool_decode(file, stem + ".got.s16", "", &status);
    ASSERT_EQ(status, 0);
    const std::vector<int16_t> sx = sox_decode(file, stem + ".sox.s16");
    const size_t blocks = got.size() / (frames * ch);
    ASSERT_GE(sx.size(), blocks * (frames + 1) * ch);
    std::vector<int16_t> recon, delivered_late, src_aligned;
    for (size_t k = 0; k < blocks; ++k)
      for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < ch; ++c) {
          recon.push_back(sx[((k * (frames + 1)) + f + 1) * ch + c]);
          if (f > 0) delivered_late.push_back(got[(k * frames + f) * ch + c]);
        }
    // Within each block our decoder lags the reconstruction by one sample.
    std::vector<int16_t> recon_cut;
    for (size_t k = 0; k < blocks; ++k)
      for (size_t f = 0; f + 1 < frames; ++f)
        for (int c = 0; c < ch; ++c) recon_cut.push_back(recon[(k * frames + f) * ch + c]);
    EXPECT_TRUE(pcm_tolerance::matches(delivered_late, recon_cut)) << stem;
    // ffmpeg decodes the same blocks with its own step product: close, not exact.
    const std::vector<int16_t> ff = pcm_oracle::ffmpeg_decode(file, stem + ".ff.s16");
    ASSERT_EQ(ff.size(), sx.size());
    EXPECT_GT(olmk_test::compare_s16(ff, sx).snr_db, pcm_tolerance::kMinSnrDbFfmpegAdpcm) << stem;

    // Quality against ffmpeg's IMA encoder at the same block size.
    std::vector<int16_t> x_cut(x.begin(), x.begin() + static_cast<long>(std::min(recon.size(), x.size())));
    recon.resize(x_cut.size());
    const double ours = olmk_test::compare_s16(recon, x_cut).snr_db;
    const std::string theirs = pcm_oracle::encoded(stem + ".ffenc.wav", "ffmpeg", src,
                                                   "-c:a adpcm_ima_wav -block_size " + std::to_string(block));
    const std::vector<int16_t> their_pcm = pcm_oracle::ffmpeg_decode(theirs, stem + ".ffenc.s16");
    const double ffs = olmk_test::compare_s16(their_pcm, x).snr_db;
    std::printf("%s: SNR %.2f dB, ffmpeg's encoder %.2f dB\n", stem.c_str(), ours, ffs);
    EXPECT_GT(ours, ffs - pcm_tolerance::kMaxSnrDbBelowFfmpeg) << stem;
  }
}
#endif
