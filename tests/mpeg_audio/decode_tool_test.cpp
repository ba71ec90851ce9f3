// olmk-decode feeds MPEG audio files as a player does: an ID3v2 tag is
// skipped, junk and a refused frame are passed over by resynchronising, and
// decoding stops at the APE and ID3v1 tags at the end. Frames hidden inside
// the tags would show up as extra output if the tags were decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/mpeg_framing.h"
#include "mpeg_audio/records.h"
#include "mpeg_decode.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> split_frames(const Bytes &f) {
  kmp123_init();
  kcmn_cfg cfg = {1, 0, 0, 0};
  kmp123d_hdl *h = kmp123d_create(&cfg, nullptr);
  std::vector<Bytes> frames;
  for (size_t pos = 0; pos + 4 <= f.size() && olmk::mpa::read_frame_header(h, &f[pos]) == 0;) {
    const size_t len = static_cast<size_t>(h->frame_len);
    if (pos + len > f.size()) break;
    frames.emplace_back(f.begin() + static_cast<long>(pos), f.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  kmp123d_delete(h);
  return frames;
}

void append(Bytes &out, const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); }
void put_le32(Bytes &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes ape_tag(const Bytes &payload) {
  Bytes items;
  put_le32(items, static_cast<uint32_t>(payload.size()));
  put_le32(items, 0);
  for (char c : std::string("Comment")) items.push_back(static_cast<uint8_t>(c));
  items.push_back(0);
  append(items, payload);
  Bytes tag;
  for (int part = 0; part < 2; ++part) {
    if (part == 1) append(tag, items);
    for (char c : std::string("APETAGEX")) tag.push_back(static_cast<uint8_t>(c));
    put_le32(tag, 2000);
    put_le32(tag, static_cast<uint32_t>(items.size() + 32));
    put_le32(tag, 1);
    put_le32(tag, part == 0 ? 0xA0000000u : 0x80000000u);
    for (int i = 0; i < 8; ++i) tag.push_back(0);
  }
  return tag;
}

Bytes run_tool(const std::string &in, const std::string &opts) {
  // Each run its own output file: the tests of this file run at the same time.
  const std::string out = olmk_test::private_work_path("mpa_tool_out_" + in.substr(in.find_last_of('/') + 1) + ".raw");
  EXPECT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + in + "' '" + out + "' --raw " + opts), 0);
  Bytes pcm = olmk_test::read_bytes(out);
  std::remove(out.c_str());
  return pcm;
}

TEST(MpegDecodeTool, SkipsTagsJunkAndRefusedFrames) {
  const Bytes src = olmk_test::read_bytes(olmk_test::testdata("mpeg_audio/l2-fl13.bit"));  // Layer II mono
  const std::vector<Bytes> frames = split_frames(src);
  ASSERT_GE(frames.size(), 30u);

  Bytes clean, file;
  for (size_t i = 0; i < 30; ++i) append(clean, frames[i]);
  // ID3v2 with a frame inside its body (syncsafe size).
  const Bytes &hidden = frames[40];
  const uint32_t n = static_cast<uint32_t>(hidden.size() + 20);
  file = {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
          static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
  file.insert(file.end(), 10, 0);
  append(file, hidden);
  file.insert(file.end(), 10, 0);
  for (size_t i = 0; i < 30; ++i) {
    append(file, frames[i]);
    if (i == 9) file.insert(file.end(), 37, 0x11);  // junk
    if (i == 19) append(file, {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00});  // a Layer III header: refused by the lock
  }
  append(file, ape_tag(hidden));
  Bytes v1 = {'T', 'A', 'G'};
  v1.resize(128, 0x20);
  append(file, v1);
  const std::string path = olmk_test::work_path("mpa_tagged.mp2");
  ASSERT_TRUE(olmk_tool::write_file(path, file.data(), file.size()));

  const Bytes expect = mpeg_test::decode_stream(clean).bytes;
  ASSERT_EQ(expect.size(), 30u * 1152 * 2);
  EXPECT_EQ(run_tool(path, ""), expect);
  EXPECT_EQ(run_tool(path, "--planar"), expect);
  const Bytes stereo = run_tool(path, "--channels 2");
  ASSERT_EQ(stereo.size(), 2 * expect.size());
  EXPECT_EQ(std::memcmp(stereo.data(), expect.data(), 2), 0);
  EXPECT_EQ(std::memcmp(stereo.data() + 2, expect.data(), 2), 0);
}

}  // namespace

namespace {

std::vector<int16_t> tool_s16(const std::string &in, const std::string &opts, const std::string &tag) {
  const std::string out = olmk_test::private_work_path("mpa_tool_" + tag + ".raw");
  EXPECT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + in + "' '" + out + "' --raw " + opts), 0)
      << in << " " << opts;
  std::vector<int16_t> pcm = olmk_test::read_s16le(out);
  std::remove(out.c_str());
  return pcm;
}

// Free-format streams through the tool, which finds the frame length; the
// compliance streams are recognised by their content (.bit, no option).
// Layer II matches its reference PCM exactly in length; the Layer III
// reference stops one frame before the stream does, where mpg123 decodes
// that frame too, so it is compared over its length and the count is
// mpg123's.
TEST(MpegDecodeTool, FreeFormatStreamsDecode) {
  struct Case {
    const char *name;
    size_t extra_frames;  // frames beyond the reference PCM
  };
  for (const Case c : {Case{"l2-nonstandard-free_format", 0}, Case{"l3-he_free", 1}}) {
    const std::vector<int16_t> ours =
        tool_s16(olmk_test::testdata(std::string("mpeg_audio/") + c.name + ".bit"), "", c.name);
    const std::vector<int16_t> ref =
        olmk_test::read_s16le(olmk_test::testdata(std::string("mpeg_audio/") + c.name + ".pcm"));
    ASSERT_EQ(ours.size(), ref.size() + c.extra_frames * 2 * 1152) << c.name;
    const olmk_test::PcmDiff d = olmk_test::compare_s16(std::vector<int16_t>(ours.begin(), ours.begin() + ref.size()), ref);
    EXPECT_LE(d.max_abs, 1) << c.name << ": " << olmk_test::describe(d);
  }
}

// lame streams, CBR and VBR, MPEG-1 and MPEG-2, with and without the tag
// (-t): with a LAME tag the gapless output has the source's sample count;
// --no-gapless skips only the tag frame. Both equal mpg123 in the same mode
// within 1 LSB. Without a tag there is nothing to trim, as for mpg123.
TEST(MpegDecodeTool, GaplessTrimsTheLameDelayAndPadding) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("mpg123");
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *tag;
    const char *lame;
    int rate, channels;
    bool tagged;
  };
  const Case cases[] = {
      {"cbr", "-b 128", 44100, 2, true},        {"cbr_t", "-b 128 -t", 44100, 2, false},
      {"vbr", "-V 2", 44100, 2, true},          {"vbr_t", "-V 2 -t", 44100, 2, false},
      {"m2vbr", "-V 5 -m m", 22050, 1, true},   {"m2cbr_t", "-b 32 -m m -t", 16000, 1, false},
  };
  for (const auto &c : cases) {
    const std::string rate = std::to_string(c.rate), ch = std::to_string(c.channels);
    const size_t source_frames = static_cast<size_t>(c.rate) * 7 / 10 + 17;  // no whole number of frames
    const std::string src = olmk_test::make_stream(
        "gapless_src_" + rate + "_" + ch + ".wav",
        "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i 'sine=frequency=330:sample_rate=" + rate +
            "' -af atrim=end_sample=" + std::to_string(source_frames) + " -ac " + ch + " -c:a pcm_s16le {out}");
    const std::string mp3 = olmk_test::make_stream(std::string("gapless_") + c.tag + ".mp3",
                                                   std::string("lame --quiet ") + c.lame + " '" + src + "' {out}");
    ASSERT_FALSE(mp3.empty());
    for (bool gapless : {true, false}) {
      const std::string mode = gapless ? "" : "--no-gapless";
      const std::vector<int16_t> ours = tool_s16(mp3, mode, std::string(c.tag) + (gapless ? "_g" : "_ng"));
      const std::string ref = olmk_test::make_stream(
          std::string("gapless_") + c.tag + (gapless ? "_g" : "_ng") + ".mpg123.raw",
          "mpg123 -q " + mode + " -s '" + mp3 + "' > {out} 2>/dev/null");
      const std::vector<int16_t> theirs = olmk_test::read_s16le(ref);
      if (gapless && c.tagged) {
        EXPECT_EQ(ours.size(), source_frames * c.channels) << c.tag;
      }
      ASSERT_EQ(ours.size(), theirs.size()) << c.tag << " " << mode;
      EXPECT_LE(olmk_test::compare_s16(ours, theirs).max_abs, 1) << c.tag << " " << mode;
    }
  }
}

// A stream cut out of a longer one: its first frames' main data lies in
// frames never received. They give silence, as in mpg123, so the count and
// the samples equal mpg123's.
TEST(MpegDecodeTool, StreamCutFromALongerOneKeepsItsTiming) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("mpg123");
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string src = olmk_test::make_stream(
      "cut_src.wav", "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i 'sine=frequency=440:duration=1' -ac 2 "
                     "-ar 44100 -c:a pcm_s16le {out}");
  const std::string mp3 = olmk_test::make_stream("cut_whole.mp3", "lame --quiet -b 128 -t '" + src + "' {out}");
  const Bytes whole = olmk_test::read_bytes(mp3);
  std::vector<size_t> starts;
  olmk_tool::mpa::Header h;
  for (size_t pos = 0; olmk_tool::mpa::parse_header(&whole[pos], whole.size() - pos, h); pos += h.length)
    starts.push_back(pos);
  ASSERT_GT(starts.size(), 30u);
  const Bytes part(whole.begin() + static_cast<long>(starts[12]), whole.end());
  const std::string path = olmk_test::work_path("cut_part.mp3");
  ASSERT_TRUE(olmk_tool::write_file(path, part.data(), part.size()));
  const std::vector<int16_t> ours = tool_s16(path, "", "cut_part");
  const std::string ref =
      olmk_test::make_stream("cut_part.mpg123.raw", "mpg123 -q --no-gapless -s '" + path + "' > {out} 2>/dev/null");
  const std::vector<int16_t> theirs = olmk_test::read_s16le(ref);
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_LE(olmk_test::compare_s16(ours, theirs).max_abs, 1);
}

// Recognised by content: a run of frame headers after an ID3v2 tag, under
// any name; a file that only carries the name is refused in words.
TEST(MpegDecodeTool, RecognisedByContent) {
  const Bytes src = olmk_test::read_bytes(olmk_test::testdata("mpeg_audio/l2-fl13.bit"));
  Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
  tagged.insert(tagged.end(), 20, 0);
  append(tagged, src);
  const std::string path = olmk_test::work_path("mpa_by_content.data");
  ASSERT_TRUE(olmk_tool::write_file(path, tagged.data(), tagged.size()));
  EXPECT_EQ(run_tool(path, ""), mpeg_test::decode_stream(src).bytes);

  const Bytes noise = olmk_test::random_bytes(20000, 7);
  const std::string fake = olmk_test::work_path("mpa_noise.mp3");
  ASSERT_TRUE(olmk_tool::write_file(fake, noise.data(), noise.size()));
  const std::string err = olmk_test::work_path("mpa_noise.err");
  EXPECT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + fake + "' '" +
                           olmk_test::work_path("mpa_noise.wav") + "' 2>'" + err + "'"),
            1);
  const Bytes msg = olmk_test::read_bytes(err);
  EXPECT_NE(std::string(msg.begin(), msg.end()).find("MPEG audio: no frame found"), std::string::npos);

  // One frame followed by an APE tag: recognised, decoded like its reference.
  const std::vector<int16_t> one = tool_s16(olmk_test::testdata("mpeg_audio/l3-nonstandard-apetag.bit"), "", "ape1");
  const std::vector<int16_t> ref = olmk_test::read_s16le(olmk_test::testdata("mpeg_audio/l3-nonstandard-apetag.pcm"));
  ASSERT_EQ(one.size(), ref.size());
  EXPECT_LE(olmk_test::compare_s16(one, ref).max_abs, 1);
  // An Info frame alone holds no audio: refused in words.
  EXPECT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" +
                           olmk_test::testdata("mpeg_audio/l3-nonstandard-vbrtag-only.bit") + "' '" +
                           olmk_test::work_path("mpa_info_only.wav") + "' 2>'" + err + "'"),
            1);
  const Bytes msg2 = olmk_test::read_bytes(err);
  EXPECT_NE(std::string(msg2.begin(), msg2.end()).find("only a Xing/Info/VBRI frame"), std::string::npos);
}

// A frame whose header is destroyed is lost, not passed over in silence:
// it counts as a failed access unit and, with --keep-going, a frame of
// silence keeps the timing of the rest.
TEST(MpegDecodeTool, LostFrameIsCountedAndReplacedBySilence) {
  const Bytes src = olmk_test::read_bytes(olmk_test::testdata("mpeg_audio/l2-fl13.bit"));
  const std::vector<Bytes> frames = split_frames(src);
  ASSERT_EQ(frames.size(), 49u);
  Bytes damaged;
  for (size_t i = 0; i < frames.size(); ++i) {
    Bytes fr = frames[i];
    if (i == 20) fr[0] = fr[1] = 0;  // no sync word
    append(damaged, fr);
  }
  const std::string path = olmk_test::work_path("mpa_lost_frame.mp2");
  ASSERT_TRUE(olmk_tool::write_file(path, damaged.data(), damaged.size()));
  const std::string out = olmk_test::work_path("mpa_lost_frame.raw"), err = olmk_test::work_path("mpa_lost_frame.err");
  EXPECT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + path + "' '" + out +
                           "' --raw --keep-going 2>'" + err + "'"),
            1);
  const Bytes msg = olmk_test::read_bytes(err);
  EXPECT_NE(std::string(msg.begin(), msg.end()).find("1 of 49 access units failed; silence written in their place"),
            std::string::npos)
      << std::string(msg.begin(), msg.end());
  const Bytes got = olmk_test::read_bytes(out), clean = mpeg_test::decode_stream(src).bytes;
  // Trailing junk after the last frame loses nothing: noted, exit 0.
  Bytes trailing = src;
  trailing.insert(trailing.end(), 1000, 0);
  const std::string tpath = olmk_test::work_path("mpa_trailing.mp2");
  ASSERT_TRUE(olmk_tool::write_file(tpath, trailing.data(), trailing.size()));
  EXPECT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + tpath + "' '" + out + "' --raw 2>'" + err + "'"), 0);
  EXPECT_EQ(olmk_test::read_bytes(out), clean);
  const Bytes note = olmk_test::read_bytes(err);
  EXPECT_NE(std::string(note.begin(), note.end()).find("1000 bytes after the last frame are no audio"), std::string::npos);
  ASSERT_EQ(got.size(), clean.size());
  const size_t frame_bytes = 1152 * 2;
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 20 * frame_bytes, clean.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 20 * frame_bytes, got.begin() + 21 * frame_bytes, [](uint8_t b) { return b == 0; }));
  // The synthesis filter's memory (under one frame) differs in frame 21.
  EXPECT_TRUE(std::equal(got.begin() + 22 * frame_bytes, got.end(), clean.begin() + 22 * frame_bytes));
}

}  // namespace
