// The MPEG audio framing of the demo decoder, over bytes in memory: the
// free-format length, the confirmation that keeps a false sync word in the
// data from being taken for a frame, recognition by content, and the
// Xing/Info/VBRI frame with the LAME tag.
#include "common/mpeg_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/test_support.h"

namespace {

namespace mpa = olmk_tool::mpa;
using Bytes = std::vector<uint8_t>;

// A free-format MPEG-1 Layer II mono frame of base + padding bytes.
Bytes free_frame(size_t base, bool padding, uint8_t fill) {
  Bytes f(base + (padding ? 1 : 0), fill);
  f[0] = 0xFF;
  f[1] = 0xFD;                                               // MPEG-1, Layer II, no CRC
  f[2] = static_cast<uint8_t>(0x04 | (padding ? 0x02 : 0));  // free format, 48 kHz
  f[3] = 0xC0;                                               // single channel
  return f;
}

TEST(MpegFraming, FreeFormatLengthFromTheNextHeaderConfirmedByTheOneAfter) {
  Bytes s;
  for (int i = 0; i < 4; ++i) {
    Bytes f = free_frame(300, i == 1, 0x11);
    s.insert(s.end(), f.begin(), f.end());
  }
  // A sync word with a matching header inside the first frame's data, not
  // followed by a header where its length would put the next frame.
  const Bytes fake = free_frame(4, false, 0);
  std::copy(fake.begin(), fake.end(), s.begin() + 120);
  mpa::Header h;
  ASSERT_TRUE(mpa::parse_header(s.data(), s.size(), h));
  EXPECT_EQ(h.bitrate_index, 0);
  EXPECT_EQ(h.length, 0u);
  EXPECT_EQ(mpa::free_format_base(s.data(), s.size(), 0, h), 300u);
  mpa::Frame first;
  uint32_t base = 0;
  ASSERT_TRUE(mpa::find_first_frame(s.data(), s.size(), 0, s.size(), first, base));
  EXPECT_EQ(first.pos, 0u);
  EXPECT_EQ(base, 300u);
  // The second frame carries the padding slot.
  ASSERT_TRUE(mpa::parse_header(s.data() + 300, s.size() - 300, h));
  EXPECT_EQ(mpa::frame_length(h, base), 301u);
  EXPECT_TRUE(mpa::looks_like_mpeg_audio(s.data(), s.size()));
  // A single free-format frame cannot be measured.
  EXPECT_EQ(mpa::free_format_base(s.data(), 300, 0, h), 0u);
}

TEST(MpegFraming, RecognitionByContent) {
  const Bytes l2 = olmk_test::read_bytes(olmk_test::testdata("mpeg_audio/l2-fl13.bit"));
  EXPECT_TRUE(mpa::looks_like_mpeg_audio(l2.data(), l2.size()));
  // ID3v2 in front and a few bytes of junk before the first frame.
  Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0};
  tagged.insert(tagged.end(), l2.begin(), l2.end());
  EXPECT_TRUE(mpa::looks_like_mpeg_audio(tagged.data(), tagged.size()));
  // Not MPEG audio: ADTS (layer field 0), FLAC, noise, one lonely header.
  const Bytes adts = olmk_test::read_bytes(olmk_test::testdata("aac/gst_BBB_32k_heaacv2.adts.aac"));
  EXPECT_FALSE(mpa::looks_like_mpeg_audio(adts.data(), adts.size()));
  const Bytes flac = olmk_test::read_bytes(olmk_test::testdata("flac/subset_01_-_blocksize_4096.flac"));
  EXPECT_FALSE(mpa::looks_like_mpeg_audio(flac.data(), flac.size()));
  const Bytes noise = olmk_test::random_bytes(65536, 11);
  EXPECT_FALSE(mpa::looks_like_mpeg_audio(noise.data(), noise.size()));
  Bytes lonely(l2.begin(), l2.begin() + 200);
  lonely.insert(lonely.end(), 2000, 0);
  EXPECT_FALSE(mpa::looks_like_mpeg_audio(lonely.data(), lonely.size()));
}

// A 128 kbit/s 44.1 kHz stereo MPEG-1 Layer III frame of zeros with `tag`
// where its main data starts.
Bytes info_frame(size_t at, const Bytes &tag) {
  Bytes f(417, 0);
  f[0] = 0xFF;
  f[1] = 0xFB;
  f[2] = 0x90;
  f[3] = 0x00;
  std::copy(tag.begin(), tag.end(), f.begin() + static_cast<long>(at));
  return f;
}

TEST(MpegFraming, InfoFramesAndTheLameTag) {
  mpa::Header h;
  // Xing with frame count and LAME tag: delay 576, padding 1404.
  Bytes xing = {'X', 'i', 'n', 'g', 0, 0, 0, 1, 0, 0, 0, 40};
  Bytes lame = {'L', 'A', 'M', 'E', '3', '.', '1', '0', '0'};
  lame.resize(21, 0);
  lame.push_back(static_cast<uint8_t>(576 >> 4));
  lame.push_back(static_cast<uint8_t>(((576 & 15) << 4) | (1404 >> 8)));
  lame.push_back(static_cast<uint8_t>(1404 & 0xFF));
  xing.insert(xing.end(), lame.begin(), lame.end());
  Bytes f = info_frame(36, xing);
  ASSERT_TRUE(mpa::parse_header(f.data(), f.size(), h));
  EXPECT_EQ(h.length, 417u);
  mpa::InfoFrame i = mpa::parse_info_frame(f.data(), f.size(), h);
  EXPECT_TRUE(i.found && i.xing && i.has_lame);
  EXPECT_EQ(i.frames, 40u);
  EXPECT_EQ(i.delay, 576u);
  EXPECT_EQ(i.padding, 1404u);
  // Info without a LAME tag: skipped, nothing to trim.
  f = info_frame(36, {'I', 'n', 'f', 'o', 0, 0, 0, 0});
  i = mpa::parse_info_frame(f.data(), f.size(), h);
  EXPECT_TRUE(i.found && !i.has_lame);
  // VBRI, 32 bytes behind the header, with its frame count.
  Bytes vbri = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 44};
  f = info_frame(36, vbri);
  i = mpa::parse_info_frame(f.data(), f.size(), h);
  EXPECT_TRUE(i.found && !i.xing);
  EXPECT_EQ(i.frames, 300u);
  // An audio frame is none of these; nor is a tag cut off by the frame's end.
  f = info_frame(36, {});
  EXPECT_FALSE(mpa::parse_info_frame(f.data(), f.size(), h).found);
  f = info_frame(36, {'X', 'i', 'n', 'g', 0, 0, 0, 1});
  const mpa::InfoFrame cut = mpa::parse_info_frame(f.data(), 44, h);
  EXPECT_TRUE(cut.found);
  EXPECT_EQ(cut.frames, 0u);
}

// The lame stream's own tag, as lame writes it.
TEST(MpegFraming, LameStreamTagReadsItsDelay) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string src = olmk_test::make_stream(
      "framing_src.wav",
      "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i 'sine=frequency=440:duration=1' "
      "-ac 1 -ar 44100 -c:a pcm_s16le {out}");
  const std::string mp3 = olmk_test::make_stream("framing_lame.mp3", "lame --quiet -b 64 '" + src + "' {out}");
  const Bytes s = olmk_test::read_bytes(mp3);
  mpa::Frame first;
  uint32_t base = 0;
  ASSERT_TRUE(mpa::find_first_frame(s.data(), s.size(), 0, s.size(), first, base));
  const mpa::InfoFrame i = mpa::parse_info_frame(s.data() + first.pos, first.length, first.header);
  ASSERT_TRUE(i.found && i.has_lame);
  EXPECT_EQ(i.delay, 576u);  // lame's encoder delay
  // Audio frames times 1152 less delay and padding is the source's length.
  EXPECT_EQ(i.frames * 1152 - i.delay - i.padding, 44100u);
}

}  // namespace
