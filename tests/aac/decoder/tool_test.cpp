// olmk-decode on ADTS and MP4 files: the AudioSpecificConfig from the esds
// box, the access units from the sample tables, one unit per call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "aac/aac_util.h"
#include "aac/mp4_writer.h"
#include "aac/tolerance.h"

namespace {

using namespace aac_test;

// Several tests decode the same stream at the same time: each run writes
// its own output file.
std::vector<int16_t> tool_decode(const std::string &in, const std::string &opts = "") {
  const std::string out = olmk_test::private_work_path(in.substr(in.find_last_of('/') + 1) + ".tool.raw");
  EXPECT_EQ(olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + in + "' '" + out + "' --raw " + opts), 0);
  std::vector<int16_t> pcm = olmk_test::read_s16le(out);
  std::remove(out.c_str());
  return pcm;
}

TEST(AacTool, AdtsMatchesTheLibrary) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string s = make_aac("aac_tool_2ch.aac", 2, 44100, "128k", kNoTools);
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(s), a));
  const auto lib = unpack(decode_all(a, make_cfg(1, 0, 0)).pcm, 16);
  const auto tool = tool_decode(s);
  ASSERT_EQ(lib.size(), tool.size());
  for (size_t i = 0; i < lib.size(); ++i) ASSERT_EQ(lib[i], tool[i]) << i;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The edit list's media time is the encoder delay: the tool drops it as
// ffmpeg and faad do, and comes out with their sample count and alignment.
TEST(AacTool, Mp4DecodesToFfmpegsSampleCountAndAlignment) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (int ch : {1, 2, 6}) {
    const std::string s = make_aac("aac_tool_" + std::to_string(ch) + "ch.m4a", ch, 48000, "192k", kNoTools);
    const auto got = tool_decode(s);
    const auto ref = ffmpeg_s16(s);
    ASSERT_GT(ref.size(), 48000u);
    const olmk_test::PcmDiff d = olmk_test::compare_s16(got, ref);
    std::printf("[ figures ] %d-channel m4a: %s\n", ch, olmk_test::describe(d).c_str());
    EXPECT_EQ(got.size(), ref.size()) << ch;
    EXPECT_LE(d.max_abs, aac_tolerance::kMaxLsb) << ch;
    EXPECT_LE(d.rms, aac_tolerance::kMaxRmsLsb) << ch;
  }
}

// An iTunes-style file gives its encoder delay (2112 samples) in a gapless
// note instead of an edit list: the tool drops it as well.
TEST(AacTool, ItunesGaplessNoteDropsTheDelay) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  Adts a;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(make_aac("aac_tool_2ch.aac", 2, 44100, "128k", kNoTools)), a));
  const auto all = tool_decode(olmk_test::work_path("aac_tool_2ch.aac"));
  const std::string path = olmk_test::work_path("aac_tool_itunes.m4a");
  write_file(path, write_mp4(a.asc, a.units, 44100, 1024, 2, 2112));
  const auto got = tool_decode(path);
  ASSERT_EQ(got.size(), all.size() - 2112 * 2);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + 2112 * 2));
}

// Fragmented MP4 (moof/trun, as DASH and HLS segments are), 3GP/3G2 and an
// MP4 under any name decode like the plain file. A fragmented file has no
// edit list, so its output keeps the encoder delay, as ffmpeg's does.
TEST(AacTool, FragmentedAnd3gpAndUnnamedMp4DecodeLikeThePlainFile) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const int ch = 2;
  const std::string s = make_aac("aac_tool_2ch.m4a", ch, 48000, "192k", kNoTools);
  const auto plain = tool_decode(s);
  ASSERT_FALSE(plain.empty());
  const std::string ff = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + s + "' -c copy ";
  const std::string frag = olmk_test::make_stream("aac_tool_2ch_frag.mp4", ff + "-movflags frag_keyframe+empty_moov {out}");
  const auto f = tool_decode(frag);
  ASSERT_EQ(f.size(), plain.size() + 1024 * ch);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), f.begin() + 1024 * ch));
  EXPECT_EQ(f.size(), ffmpeg_s16(frag).size());
  for (const char *ext : {"3gp", "3g2"}) {
    const std::string g = olmk_test::make_stream(std::string("aac_tool_2ch.") + ext, ff + "-f " + ext + " {out}");
    EXPECT_EQ(tool_decode(g), plain) << ext;
  }
  const std::string unnamed = olmk_test::work_path("aac_tool_2ch_m4a.bin");
  write_file(unnamed, olmk_test::read_bytes(s));
  EXPECT_EQ(tool_decode(unnamed), plain);
  // The shared HE-AAC v2 file: an init segment and a media segment joined.
  EXPECT_EQ(tool_decode(olmk_test::testdata("aac/gst_BBB_32k_heaacv2_explicit_joined.mp4")),
            tool_decode(olmk_test::testdata("aac/gst_BBB_32k_heaacv2.adts.aac")));
}

// ADTS: a leading ID3v2 tag is skipped; frames of two raw data blocks are
// decoded block after block; a frame whose length field is wrong costs at
// most that frame, not the rest of the file.
TEST(AacTool, AdtsTagsSeveralBlocksAndWrongLengths) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string s = make_aac("aac_tool_2ch.aac", 2, 44100, "128k", kNoTools);
  const std::vector<uint8_t> file = olmk_test::read_bytes(s);
  const auto plain = tool_decode(s);
  ASSERT_FALSE(plain.empty());

  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 30};
  tagged.resize(10 + 30, 0);
  tagged.insert(tagged.end(), file.begin(), file.end());
  const std::string tp = olmk_test::work_path("aac_tool_id3.aac");
  write_file(tp, tagged);
  EXPECT_EQ(tool_decode(tp), plain);

  // Frame boundaries of the file.
  std::vector<size_t> at;
  for (size_t p = 0; p + 7 <= file.size();) {
    at.push_back(p);
    p += ((file[p + 3] & 3u) << 11) | (uint32_t{file[p + 4]} << 3) | (file[p + 5] >> 5);
  }
  at.push_back(file.size());
  ASSERT_GT(at.size(), 20u);
  // Pairs of frames into frames of two blocks (no CRC: 7-byte headers).
  std::vector<uint8_t> two;
  size_t i = 0;
  for (; i + 2 < at.size(); i += 2) {
    std::vector<uint8_t> h(file.begin() + static_cast<long>(at[i]), file.begin() + static_cast<long>(at[i] + 7));
    const size_t len = 7 + (at[i + 1] - at[i] - 7) + (at[i + 2] - at[i + 1] - 7);
    h[3] = static_cast<uint8_t>((h[3] & ~3u) | ((len >> 11) & 3));
    h[4] = static_cast<uint8_t>(len >> 3);
    h[5] = static_cast<uint8_t>((h[5] & 0x1F) | ((len & 7) << 5));
    h[6] = static_cast<uint8_t>((h[6] & ~3u) | 1);
    two.insert(two.end(), h.begin(), h.end());
    two.insert(two.end(), file.begin() + static_cast<long>(at[i] + 7), file.begin() + static_cast<long>(at[i + 1]));
    two.insert(two.end(), file.begin() + static_cast<long>(at[i + 1] + 7), file.begin() + static_cast<long>(at[i + 2]));
  }
  const std::string bp = olmk_test::work_path("aac_tool_two_blocks.aac");
  write_file(bp, two);
  const auto b = tool_decode(bp);
  ASSERT_EQ(b.size(), i * 1024 * 2);
  ASSERT_LE(b.size(), plain.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), plain.begin()));

  // Frame 10 claims 100 bytes more than it has.
  std::vector<uint8_t> bad = file;
  const size_t p = at[10], len = at[11] - at[10] + 100;
  bad[p + 3] = static_cast<uint8_t>((bad[p + 3] & ~3u) | ((len >> 11) & 3));
  bad[p + 4] = static_cast<uint8_t>(len >> 3);
  bad[p + 5] = static_cast<uint8_t>((bad[p + 5] & 0x1F) | ((len & 7) << 5));
  const std::string wp = olmk_test::work_path("aac_tool_wrong_length.aac");
  write_file(wp, bad);
  const auto w = tool_decode(wp);
  EXPECT_EQ(w, plain) << "the frame ends where the next one starts";
}

// Counts in the sample tables are checked against the file: a stsz that
// claims 4 billion samples of one byte ends quickly (as a refused or failed
// stream), never loops through them.
TEST(AacTool, HugeSampleCountsEndQuickly) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  std::vector<uint8_t> f = olmk_test::read_bytes(make_aac("aac_tool_2ch.m4a", 2, 48000, "192k", kNoTools));
  size_t pos = 0;
  for (size_t k = 4; k + 4 <= f.size(); ++k)
    if (std::memcmp(&f[k], "stsz", 4) == 0) pos = k + 4;
  ASSERT_GT(pos, 0u);
  const uint8_t fixed_one_huge[12] = {0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(&f[pos], fixed_one_huge, 12);
  const std::string path = olmk_test::work_path("aac_tool_huge_stsz.m4a");
  write_file(path, f);
  const std::string out = olmk_test::work_path("aac_tool_huge_stsz.raw");
  const int rc = olmk_test::run("timeout 20 '" + std::string(OLMK_DECODE_TOOL) + "' '" + path + "' '" + out +
                                "' --raw --keep-going > /dev/null 2>&1");
  EXPECT_NE(rc, 124) << "the tool ran into the timeout";
  EXPECT_LT(rc, 124) << "the tool crashed";
}

}  // namespace

#ifdef OLMK_ENCODE_TOOL
namespace {

// olmk-encode --codec aac writes ADTS that ffmpeg and faad decode without
// a complaint, every frame of it, at the bit rate asked (within 5 %; the
// encoder pads no frame, so a signal that needs fewer bits, a lone sweep or
// silence, comes out below the rate).
TEST(AacTool, EncoderWritesAdtsThatFfmpegAndFaadDecode) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("faad");
  OLMK_REQUIRE_TOOL("sox");
  struct Case {
    const char *kind;
    int rate, ch, bit_rate;
  } cases[] = {{"bursts", 44100, 1, 64000}, {"bursts", 44100, 2, 128000}, {"noise", 48000, 2, 256000},
               {"bursts", 22050, 1, 32000},  {"bursts", 8000, 2, 24000},   {"noise", 32000, 1, 96000}};
  for (const Case &c : cases) {
    const std::string base = std::string("aac_enc_") + c.kind + "_" + std::to_string(c.rate) + "_" +
                             std::to_string(c.ch) + "_" + std::to_string(c.bit_rate);
    const std::string raw = olmk_test::make_stream(
        base + ".s16", "sh '" + olmk_test::source_dir() + "/tests/oracle/aac_encoder/make_signal.sh' {out} " + c.kind +
                           " " + std::to_string(c.rate) + " " + std::to_string(c.ch) + " 3");
    const std::string wav = olmk_test::make_stream(
        base + ".wav", "ffmpeg -hide_banner -loglevel error -nostdin -y -f s16le -ar " + std::to_string(c.rate) +
                           " -ac " + std::to_string(c.ch) + " -i '" + raw + "' {out}");
    const std::string aac = olmk_test::work_path(base + ".aac");
    ASSERT_EQ(olmk_test::run("'" + std::string(OLMK_ENCODE_TOOL) + "' '" + wav + "' '" + aac +
                             "' --codec aac --bitrate " + std::to_string(c.bit_rate)),
              0)
        << base;
    Adts a;
    ASSERT_TRUE(split_adts(olmk_test::read_bytes(aac), a)) << base;
    EXPECT_EQ(a.rate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(a.channel_config, static_cast<unsigned>(c.ch));
    const size_t bytes = olmk_test::read_bytes(aac).size();
    const double kbps = 8.0 * bytes * c.rate / (1024.0 * a.units.size()) / 1000;
    const std::string log = aac + ".ffmpeg.log";
    ASSERT_EQ(olmk_test::run("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + aac + "' -f s16le '" + aac +
                             ".s16' 2> '" + log + "'"),
              0);
    EXPECT_TRUE(olmk_test::read_bytes(log).empty()) << base << ": ffmpeg complains";
    EXPECT_EQ(olmk_test::read_s16le(aac + ".s16").size(), a.units.size() * 1024 * c.ch) << base;
    EXPECT_EQ(olmk_test::run("faad -q -o '" + aac + ".faad.wav' '" + aac + "' > /dev/null 2>&1"), 0) << base;
    std::printf("[ figures ] %s: %zu frames, %.1f kbit/s\n", base.c_str(), a.units.size(), kbps);
    EXPECT_NEAR(kbps, c.bit_rate / 1000.0, 0.05 * c.bit_rate / 1000.0) << base;
  }
  // A rate the channels cannot carry is refused, not lowered.
  const std::string wav = olmk_test::work_path("aac_enc_bursts_8000_2_24000.wav");
  EXPECT_EQ(olmk_test::run("'" + std::string(OLMK_ENCODE_TOOL) + "' '" + wav + "' '" +
                           olmk_test::work_path("aac_enc_refused.aac") + "' --codec aac --bitrate 320000 2> /dev/null"),
            1);
}

}  // namespace
#endif
