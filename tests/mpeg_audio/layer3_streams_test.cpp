// Layer III on real streams: lame-made MP3 of every MPEG version, rate and
// channel mode against ffmpeg's mp3float and mpg123; the ISO compliance
// streams against their shipped references; the Huffman decoding of every
// granule ending exactly at its part2_3_length; the reservoir across a reset;
// damaged input.
//
// Bounds: the ISO/IEC 11172-4 limited-accuracy bound is an RMS error below
// 2^-11 / sqrt(12) of full scale (4.6 LSB at 16 bits); this decoder is held
// to max |error| 2 LSB and RMS 0.6 LSB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mpeg_audio/layer3.h"
#include "mpeg_audio/records.h"
#include "mpeg_decode.h"
#include "support/test_support.h"
#include "mpeg_audio/tolerance.h"

namespace {

using mpeg_tolerance::kMaxLsb;
using mpeg_tolerance::kMaxRmsLsb;

// The name is used twice, as part of the generated file's name and unchanged as the gtest
// parameter name, so it may hold letters, digits and underscores only. Rate and channels go to the
// generating script and are also what the decoder must report.
struct LameCase {
  const char *name;
  int rate, channels;
  const char *lame;
};

// Tests further down pick entries by index (1, 4, 5 and 8) for their MPEG version, so a new case
// belongs at the end. The sample rate stands twice in a row, in Hz and inside the lame options in
// kHz, and both must change together.
const LameCase kLame[] = {
    {"mpeg1_32k_stereo_cbr", 32000, 2, "-m s -b 96 --resample 32"},
    {"mpeg1_44k_joint_vbr", 44100, 2, "-m j -V 2 --resample 44.1"},
    {"mpeg1_44k_forced_ms_cbr", 44100, 2, "-m f -b 128 --resample 44.1"},
    {"mpeg1_48k_mono_cbr", 48000, 1, "-m m -b 64 --resample 48"},
    {"mpeg2_16k_joint_cbr", 16000, 2, "-m j -b 32 --resample 16"},
    {"mpeg2_22k_stereo_vbr", 22050, 2, "-m s -V 4 --resample 22.05"},
    {"mpeg2_24k_mono_cbr", 24000, 1, "-m m -b 40 --resample 24"},
    {"mpeg25_8k_mono_cbr", 8000, 1, "-m m -b 16 --resample 8"},
    {"mpeg25_11k_joint_vbr", 11025, 2, "-m j -V 6 --resample 11.025"},
    {"mpeg25_12k_stereo_cbr", 12000, 2, "-m s -b 32 --resample 12"},
};

// Runs the script as "sh layer3_stream.sh {out} rate channels options" through make_stream and
// returns the path of the MP3. The callers take an empty path as failure.
std::string lame_stream(const LameCase &c) {
  const std::string script = olmk_test::source_dir() + "/tests/oracle/mpeg_audio/layer3_stream.sh";
  return olmk_test::make_stream(std::string("l3_") + c.name + ".mp3", "sh " + script + " {out} " +
                                                                          std::to_string(c.rate) + " " +
                                                                          std::to_string(c.channels) + " " + c.lame);
}

// "-c:a mp3float" stands before "-i" because there it selects the decoder of the input; after it,
// it would name an encoder. "-f s16le" leaves bare samples without a container header, the form
// read_s16le is given.
std::string ffmpeg_pcm(const std::string &mp3, const std::string &name) {
  return olmk_test::make_stream(name + ".ffmpeg.s16",
                                "ffmpeg -v error -y -c:a mp3float -i " + mp3 + " -f s16le {out}");
}

std::string mpg123_pcm(const std::string &mp3, const std::string &name) {
  return olmk_test::make_stream(name + ".mpg123.s16", "mpg123 -q -s " + mp3 + " > {out}");
}

// Frame-by-frame walk over a stream with the decoder's own parsers: header,
// side information, a private main-data buffer indexed by main_data_begin,
// then scale factors and Huffman decoding of every granule/channel.
struct HuffmanWalk {
  // The counters count granule/channel pairs, not granules: a stereo frame with two granules adds
  // four. A pair that is not exact may lack a text in faults, which is capped at five.
  int granules = 0, exact = 0, short_blocks = 0, mixed_blocks = 0;
  std::vector<std::string> faults;
};

// Appends the main data of each accepted frame to one growing buffer and decodes from there,
// without the decoder's own reservoir. A failure thus points at the parsers and tables and not at
// buffer handling.
HuffmanWalk walk_huffman(const std::vector<uint8_t> &file) {
  HuffmanWalk out;
  kmp123_init();
  const kcmn_cfg cfg = {1, 0, 0, 0};
  int err = 0;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  if (!h) {
    out.faults.push_back("create failed");
    return out;
  }
  kmp123d_work *w = h->work;
  std::vector<uint8_t> md;
  size_t pos = 0;
  int frame = 0;
  while (pos + 4 <= file.size()) {
    // The order of the tests matters: frame_len is used only once the header has been accepted,
    // and the last test keeps the copies below inside the file. Any refusal moves on by a single
    // byte, so the walk finds its way past tags or junk between frames.
    if (olmk::mpa::read_frame_header(h, &file[pos]) != 0 || h->frame_len <= h->hdr_side_len ||
        pos + static_cast<size_t>(h->frame_len) > file.size()) {
      ++pos;
      continue;
    }
    // hdr_side_len counts the four header bytes as well as the side information, which is why the
    // copy starts at the frame and the reader then steps over four bytes.
    std::memcpy(h->hdr_side_copy, &file[pos], static_cast<size_t>(h->hdr_side_len));
    kcmn_bsr_init(&h->bsr, h->hdr_side_copy, h->hdr_side_len, nullptr);
    h->bsr.next += 4;
    const int mdb = olmk::mpa::l3_read_side_info(h, w);
    // Taken before this frame's bytes are appended, because main_data_begin counts back from the
    // end of the earlier main data.
    const size_t here = md.size();
    md.insert(md.end(), file.begin() + static_cast<long>(pos) + h->hdr_side_len,
              file.begin() + static_cast<long>(pos) + h->frame_len);
    pos += static_cast<size_t>(h->frame_len);
    ++frame;
    // A frame that reaches back further than the collected bytes is not decoded, but its own main
    // data is already in the buffer and serves later frames. With 150 bytes collected and a
    // main_data_begin of 200, for example, the frame is passed over.
    if (mdb < 0 || static_cast<size_t>(mdb) > here) continue;
    // Set up anew for each frame, since the insert above may have moved the vector's storage.
    kcmn_bsr_init(&h->bsr, md.data(), static_cast<int32_t>(md.size()), nullptr);
    // With 1000 bytes collected before this frame and a main_data_begin of 120, reading starts at
    // byte 880.
    h->bsr.next = md.data() + here - mdb;
    // The slots of grch are numbered 2 * granule + channel. Two granules give 0, 1, 2, 3 in
    // stereo, while mono steps over the second channel and uses 0 and 2.
    const int step = h->channels == 2 ? 1 : 2;
    for (int gc = 0; gc < 2 * h->granules; gc += step) {
      const kmp123d_grch_info &g = w->grch[gc];
      // Measured ahead of the scale factors because part2_3_length covers both them and the
      // Huffman data. The reader is not repositioned between passes, so each pair starts where the
      // decoding of the previous one left it.
      const int64_t start = olmk::mpa::bsr_bit_pos(h->bsr);
      olmk::mpa::l3_read_scalefactors(h, w, gc);
      olmk::mpa::L3PartEnd end;
      const int rc = olmk::mpa::l3_decode_spectrum(h, w, gc, &end);
      const int64_t used = olmk::mpa::bsr_bit_pos(h->bsr) - start;
      ++out.granules;
      out.short_blocks += g.block_type == 2 && !g.mixed_block_flag;
      out.mixed_blocks += g.block_type == 2 && g.mixed_block_flag;
      // Matching the bit count alone is not enough: the decoder must also report no bits left over
      // and no nonzero values dropped. part3_bits is read as signed so that a count which went
      // below zero fails here. As g is a reference, it shows the state after both calls.
      if (rc == 0 && used == g.part2_3_length && end.left_bits == 0 && !end.dropped_nonzero &&
          static_cast<int32_t>(g.part3_bits) >= 0) {
        ++out.exact;
      } else if (out.faults.size() < 5) {
        // Five texts are enough to locate a fault; without the cap, one early slip could report
        // every later granule of the stream.
        out.faults.push_back("frame " + std::to_string(frame) + " gc " + std::to_string(gc) + ": used " +
                             std::to_string(used) + " of " + std::to_string(g.part2_3_length) + ", left " +
                             std::to_string(end.left_bits));
      }
    }
  }
  kmp123d_delete(h);
  return out;
}

class Layer3Lame : public ::testing::TestWithParam<LameCase> {};

TEST_P(Layer3Lame, MatchesFfmpegAndMpg123) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("sox");
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("mpg123");
  const LameCase &c = GetParam();
  const std::string mp3 = lame_stream(c);
  ASSERT_FALSE(mp3.empty());
  const std::vector<uint8_t> file = olmk_test::read_bytes(mp3);
  mpeg_test::Decoded d = mpeg_test::decode_stream(file);
  // A minimum number of frames, so that the comparisons below cannot pass on a nearly empty
  // decode.
  ASSERT_GT(d.frames, 10);
  EXPECT_EQ(d.refused, 0);
  EXPECT_FALSE(d.overrun);
  EXPECT_EQ(d.sample_rate, c.rate);
  EXPECT_EQ(d.channels, c.channels);
  const std::vector<int16_t> got = d.s16();
  const std::vector<int16_t> ff = olmk_test::read_s16le(ffmpeg_pcm(mp3, std::string("l3_") + c.name));
  const std::vector<int16_t> mp = olmk_test::read_s16le(mpg123_pcm(mp3, std::string("l3_") + c.name));
  ASSERT_FALSE(ff.empty());
  ASSERT_FALSE(mp.empty());
  // At 24 kHz ffmpeg departs from mpg123 around short blocks (mpg123 and this
  // decoder both match the ISO 24 kHz compliance streams); where the two
  // references disagree, the stream is held to mpg123 alone and the test
  // says so.
  const olmk_test::PcmDiff refs = olmk_test::compare_s16(ff, mp);
  // One LSB is allowed between the two references, as correct decoders may round differently.
  // Anything larger takes ffmpeg out of the verdict for this stream.
  const bool ffmpeg_agrees = refs.max_abs <= 1;
  if (!ffmpeg_agrees)
    std::printf("[ figures ] %s: ffmpeg and mpg123 disagree (%s); held to mpg123 only\n", c.name,
                olmk_test::describe(refs).c_str());
  // pcm is a reference to the vectors above, so building the list copies no samples. held tells
  // whether the bounds are enforced or the figures are only printed.
  struct Ref {
    const char *tool;
    const std::vector<int16_t> &pcm;
    bool held;
  } list[] = {{"ffmpeg mp3float", ff, ffmpeg_agrees}, {"mpg123", mp, true}};
  for (const Ref &r : list) {
    const olmk_test::PcmDiff diff = olmk_test::compare_s16(got, r.pcm);
    std::printf("[ figures ] %s vs %s: %d frames, %s\n", c.name, r.tool, d.frames, olmk_test::describe(diff).c_str());
    // Placed after the printing, so the distance to a reference that is not held still shows in
    // the log.
    if (!r.held) continue;
    EXPECT_EQ(got.size(), r.pcm.size()) << r.tool;
    EXPECT_LE(diff.max_abs, kMaxLsb) << r.tool;
    EXPECT_LE(diff.rms, kMaxRmsLsb) << r.tool;
  }
}

// Errors in a code table can stay small in the PCM but shift the bit position, so this test counts
// bits and needs neither ffmpeg nor mpg123. Every decoded granule/channel has to be exact, not
// just most of them.
TEST_P(Layer3Lame, HuffmanDecodingEndsAtPart23Length) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("sox");
  const LameCase &c = GetParam();
  const std::string mp3 = lame_stream(c);
  ASSERT_FALSE(mp3.empty());
  const HuffmanWalk walk = walk_huffman(olmk_test::read_bytes(mp3));
  std::printf("[ figures ] %s: %d granules/channels, %d exact, %d short blocks\n", c.name, walk.granules, walk.exact,
              walk.short_blocks);
  ASSERT_GT(walk.granules, 20);
  EXPECT_EQ(walk.exact, walk.granules);
  for (const std::string &f : walk.faults) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3Lame, ::testing::ValuesIn(kLame),
                         [](const ::testing::TestParamInfo<LameCase> &i) { return std::string(i.param.name); });

// Guards the value of the lame set itself: if the encoder stopped choosing short blocks, the tests
// above would still pass without covering them. At least five streams must contain some, so one
// rich stream cannot make up for the rest.
TEST(Layer3LameSet, ShortBlocksOccur) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("sox");
  int short_blocks = 0, streams_with_short = 0;
  for (const LameCase &c : kLame) {
    const std::string mp3 = lame_stream(c);
    ASSERT_FALSE(mp3.empty());
    const int n = walk_huffman(olmk_test::read_bytes(mp3)).short_blocks;
    short_blocks += n;
    streams_with_short += n > 0;
  }
  std::printf("[ figures ] lame set: %d short granules/channels in %d streams\n", short_blocks, streams_with_short);
  EXPECT_GE(streams_with_short, 5);
}

// ---- ISO compliance streams ------------------------------------------------

struct IsoCase {
  const char *name;
};

class Layer3Conformance : public ::testing::TestWithParam<IsoCase> {};

// Each case needs a pair of files, name.bit and name.pcm. The PCM is held to the same bounds as
// the lame streams.
TEST_P(Layer3Conformance, MatchesTheReferencePcm) {
  const std::string base = olmk_test::testdata(std::string("mpeg_audio/") + GetParam().name);
  const std::vector<uint8_t> bits = olmk_test::read_bytes(base + ".bit");
  const std::vector<int16_t> ref = olmk_test::read_s16le(base + ".pcm");
  ASSERT_FALSE(bits.empty());
  mpeg_test::Decoded d = mpeg_test::decode_stream(bits);
  ASSERT_GT(d.frames, 0);
  // l3-compl and l3-sin1k0db end in a cut frame, which is refused.
  EXPECT_LE(d.refused, 1);
  // The one refusal allowed above must also carry this code; another error would mean the decoder
  // failed for a different reason.
  for (int rc : d.codes) EXPECT_EQ(rc, KCMN_ERR_SYNTAX);
  EXPECT_FALSE(d.overrun);
  const std::vector<int16_t> got = d.s16();
  const olmk_test::PcmDiff diff = olmk_test::compare_s16(got, ref);
  std::printf("[ figures ] %s (ref .pcm): %d frames, %d ch, %d Hz, %s\n", GetParam().name, d.frames, d.channels,
              d.sample_rate, olmk_test::describe(diff).c_str());
  // Some references stop one granule early (their encoder's last frame was
  // cut); everything the reference holds is compared.
  EXPECT_EQ(diff.compared, ref.size() < got.size() ? ref.size() : got.size());
  // The values are interleaved, so the surplus allowed is 1152 samples per channel for two frames:
  // 4608 values in stereo, 2304 in mono. The subtraction cannot wrap while compared is the smaller
  // of the two sizes, as the line above expects.
  EXPECT_LE(got.size() - diff.compared, static_cast<size_t>(2 * 1152 * d.channels));
  EXPECT_LE(diff.max_abs, kMaxLsb);
  EXPECT_LE(diff.rms, kMaxRmsLsb);
}

INSTANTIATE_TEST_SUITE_P(
    LayerIII, Layer3Conformance,
    ::testing::Values(IsoCase{"l3-compl"}, IsoCase{"l3-he_32khz"}, IsoCase{"l3-he_44khz"}, IsoCase{"l3-he_48khz"},
                      IsoCase{"l3-he_mode"}, IsoCase{"l3-hecommon"}, IsoCase{"l3-si"}, IsoCase{"l3-si_block"},
                      IsoCase{"l3-si_huff"}, IsoCase{"l3-sin1k0db"}, IsoCase{"M2L3_bitrate_16_all"},
                      IsoCase{"M2L3_bitrate_22_all"}, IsoCase{"M2L3_bitrate_24_all"}, IsoCase{"M2L3_compl24"},
                      IsoCase{"M2L3_noise"}, IsoCase{"l3-test45"}, IsoCase{"l3-test46"}),
    [](const ::testing::TestParamInfo<IsoCase> &i) {
      // gtest does not accept a hyphen in a test name, so "l3-he_mode" becomes "l3_he_mode". Only
      // the test name changes; the file path is still built from the original.
      std::string n = i.param.name;
      for (auto &ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// ---- Reservoir, reset and damaged input --------------------------------------

struct FrameRef {
  // pos is the frame's offset in the file and len its whole length. md_len is what remains after
  // the header and side information, the share the frame adds to the reservoir. mdb is its
  // main_data_begin as the side information parser returned it.
  size_t pos;
  int len, md_len, mdb;
};

// Scans like walk_huffman but stops after the side information and decodes nothing. If no decoder
// can be created the loop does not run and the list stays empty, which the size checks of the
// callers catch.
std::vector<FrameRef> frames_of(const std::vector<uint8_t> &file) {
  std::vector<FrameRef> out;
  kmp123_init();
  const kcmn_cfg cfg = {1, 0, 0, 0};
  int err = 0;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  size_t pos = 0;
  while (h && pos + 4 <= file.size()) {
    if (olmk::mpa::read_frame_header(h, &file[pos]) != 0 || h->frame_len <= h->hdr_side_len) {
      ++pos;
      continue;
    }
    std::memcpy(h->hdr_side_copy, &file[pos], static_cast<size_t>(h->hdr_side_len));
    kcmn_bsr_init(&h->bsr, h->hdr_side_copy, h->hdr_side_len, nullptr);
    h->bsr.next += 4;
    const int mdb = olmk::mpa::l3_read_side_info(h, h->work);
    out.push_back({pos, h->frame_len, h->frame_len - h->hdr_side_len, mdb});
    pos += static_cast<size_t>(h->frame_len);
  }
  kmp123d_delete(h);
  return out;
}

// Keeps one decoder alive over many feeds, so reservoir, overlap and synthesis history carry over
// from frame to frame; tests that need a clean state make a new Player. The destructor frees the
// handle, so a Player must not be copied.
struct Player {
  kmp123d_hdl *h = nullptr;
  // Room for the largest frame: 2 channels of 1152 samples at 2 bytes, 4608 bytes.
  std::vector<uint8_t> pcm = std::vector<uint8_t>(2 * 1152 * 2);
  Player() {
    kmp123_init();
    const kcmn_cfg cfg = {1, 0, 0, 0};
    int err = 0;
    h = kmp123d_create(&cfg, &err);
  }
  ~Player() { kmp123d_delete(h); }
  // Decodes one frame; returns the code, with has_output and the PCM.
  int feed(const uint8_t *data, int size, kcmn_frame_info *info, std::vector<uint8_t> *got) {
    kcmn_bs_in in = {};
    in.data = const_cast<uint8_t *>(data);
    in.size = size;
    kcmn_pcm_out out = {};
    out.buf[0] = pcm.data();
    const int rc = kmp123d_decode(h, &in, &out, info);
    // info is looked at only when the call succeeded. A refused frame and a frame that waits for
    // history both leave got empty, so a comparison cannot pick up old samples from the buffer,
    // which is reused by each call.
    if (got) got->assign(pcm.begin(), pcm.begin() + (rc == 0 && info->has_output ? out.bytes[0] : 0));
    return rc;
  }
};

TEST(Layer3Reservoir, ResetWaitsForHistoryThenResumes) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("sox");
  const std::string mp3 = lame_stream(kLame[1]);  // MPEG-1 joint stereo VBR
  ASSERT_FALSE(mp3.empty());
  const std::vector<uint8_t> file = olmk_test::read_bytes(mp3);
  const std::vector<FrameRef> fr = frames_of(file);
  // The search for k below starts at frame 10 and needs twelve more frames after it, so a short
  // stream could not serve.
  ASSERT_GT(fr.size(), 30u);

  // The uninterrupted decode, frame by frame.
  std::vector<std::vector<uint8_t>> whole(fr.size());
  {
    Player p;
    for (size_t i = 0; i < fr.size(); ++i) {
      kcmn_frame_info info;
      ASSERT_EQ(p.feed(&file[fr[i].pos], fr[i].len, &info, &whole[i]), 0);
      EXPECT_EQ(info.consumed, static_cast<uint32_t>(fr[i].len));
    }
  }
  // A frame in the middle whose main data begins in earlier frames.
  size_t k = 10;
  while (k < fr.size() && fr[k].mdb == 0) ++k;
  // Leaves room after the reset for the waiting frames, the two refill frames and a run of frames
  // compared with the uninterrupted decode.
  ASSERT_LT(k + 12, fr.size());

  Player p;
  // Fills the decoder with real history first; only then does the reset have something to discard.
  for (size_t i = 0; i < k; ++i) {
    kcmn_frame_info info;
    ASSERT_EQ(p.feed(&file[fr[i].pos], fr[i].len, &info, nullptr), 0);
  }
  ASSERT_EQ(kmp123d_reset(p.h), 0);
  // After the reset a frame waits until the stream bytes received since then
  // hold its main_data_begin, exactly as a new decoder starting there does.
  Player fresh;
  // Counts main data bytes only, since headers and side information do not enter the reservoir.
  // first_out holds fr.size() as the mark for "no output yet".
  int received = 0;
  size_t first_out = fr.size();
  for (size_t i = k; i < fr.size(); ++i) {
    kcmn_frame_info info, info_fresh;
    std::vector<uint8_t> got, got_fresh;
    ASSERT_EQ(p.feed(&file[fr[i].pos], fr[i].len, &info, &got), 0);
    ASSERT_EQ(fresh.feed(&file[fr[i].pos], fr[i].len, &info_fresh, &got_fresh), 0);
    EXPECT_EQ(info.has_output, info_fresh.has_output) << "frame " << i;
    // Starts with the frame after the first output; for the first one only has_output is compared
    // between the two decoders.
    if (i > first_out) {
      EXPECT_EQ(got, got_fresh) << "frame " << i;
    }
    EXPECT_EQ(info.consumed, static_cast<uint32_t>(fr[i].len));
    // Tested before this frame's own bytes are added, because main_data_begin reaches only into
    // earlier data. Right after the reset, a frame with mdb 300 and 200 main data bytes waits; if
    // the next has mdb 150, it finds 200 bytes and gives output.
    const bool ready = fr[i].mdb <= received;
    EXPECT_EQ(info.has_output != 0, ready) << "frame " << i;
    received += fr[i].md_len;
    // Comes after the addition, so a waiting frame still counts as history for the next ones.
    if (!ready) continue;
    if (first_out == fr.size()) first_out = i;
    // Overlap and synthesis history refill within two frames; then the
    // output is the uninterrupted decode, sample for sample.
    if (i >= first_out + 2) {
      EXPECT_EQ(got, whole[i]) << "frame " << i;
    }
  }
  // At most four frames may wait. Together with the twelve frames secured above, this also proves
  // that the sample comparison really ran.
  EXPECT_LT(first_out, k + 5);

  // The version/layer lock survives the reset: an MPEG-2 frame is refused.
  const std::string other = lame_stream(kLame[4]);
  ASSERT_FALSE(other.empty());
  const std::vector<uint8_t> f2 = olmk_test::read_bytes(other);
  const std::vector<FrameRef> fr2 = frames_of(f2);
  ASSERT_FALSE(fr2.empty());
  ASSERT_EQ(kmp123d_reset(p.h), 0);
  kcmn_frame_info info;
  EXPECT_EQ(p.feed(&f2[fr2[0].pos], fr2[0].len, &info, nullptr), KCMN_ERR_SYNTAX);
}

TEST(Layer3Robustness, IllegalAndNonstandardStreamsNeverCrash) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(olmk_test::testdata("mpeg_audio"))) {
    const std::string n = e.path().filename().string();
    // rfind with position 0 can match only at the start, so it works as a prefix test. Two
    // families are chosen by prefix and one file by its full name; the extension is then cut off,
    // as it is put back when the file is read.
    if (e.path().extension() == ".bit" &&
        (n.rfind("ILL", 0) == 0 || n.rfind("l3-nonstandard-", 0) == 0 || n == "l3-he_free.bit"))
      names.push_back(n.substr(0, n.size() - 4));
  }
  // The directory iterator gives no fixed order; sorting keeps the logs of two runs comparable.
  std::sort(names.begin(), names.end());
  EXPECT_GE(names.size(), 40u);
  for (const std::string &n : names) {
    const std::vector<uint8_t> bits = olmk_test::read_bytes(olmk_test::testdata("mpeg_audio/" + n + ".bit"));
    const mpeg_test::Decoded d = mpeg_test::decode_stream(bits);
    EXPECT_FALSE(d.overrun) << n;
    // These streams are given no reference PCM, so only the form of the result is checked: nothing
    // written past the output, and a negative number for each reported code.
    for (int rc : d.codes) EXPECT_LT(rc, 0) << n;
    std::printf("[ figures ] %s: %d frames, %d refused, %d waited\n", n.c_str(), d.frames, d.refused, d.waited);
  }
}

TEST(Layer3Robustness, DamagedFramesGiveCodesOrOutput) {
  OLMK_REQUIRE_TOOL("lame");
  OLMK_REQUIRE_TOOL("sox");
  // One stream from each version: MPEG-1, MPEG-2 and MPEG-2.5.
  for (const LameCase &c : {kLame[1], kLame[5], kLame[8]}) {
    const std::string mp3 = lame_stream(c);
    ASSERT_FALSE(mp3.empty());
    const std::vector<uint8_t> file = olmk_test::read_bytes(mp3);
    const std::vector<FrameRef> fr = frames_of(file);
    ASSERT_GT(fr.size(), 20u);
    // Bit flips all over the stream, including headers and side information.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      // Each seed starts from the intact file, so the damage does not add up from round to round.
      std::vector<uint8_t> bad = file;
      const std::vector<uint8_t> r = olmk_test::random_bytes(64, seed);
      // Four random bytes make one flip, which gives 16 flips per seed.
      for (size_t i = 0; i + 3 < r.size(); i += 4) {
        // Three bytes form a 24-bit offset, reduced to the file size: 01 02 03 is 66051, which in
        // a file of 50000 bytes becomes 16051. The fourth byte picks the bit.
        const size_t at = ((size_t(r[i]) << 16) | (size_t(r[i + 1]) << 8) | r[i + 2]) % bad.size();
        bad[at] ^= static_cast<uint8_t>(1u << (r[i + 3] & 7));
      }
      const mpeg_test::Decoded d = mpeg_test::decode_stream(bad);
      EXPECT_FALSE(d.overrun) << c.name << " seed " << seed;
      for (int rc : d.codes) EXPECT_LT(rc, 0);
    }
    // Main data replaced by random bytes, frame by frame, headers kept.
    Player p;
    for (size_t i = 0; i < fr.size(); ++i) {
      std::vector<uint8_t> frame(file.begin() + static_cast<long>(fr[i].pos),
                                 file.begin() + static_cast<long>(fr[i].pos) + fr[i].len);
      // The seed depends on the frame index, so frames get different noise but a failure can be
      // repeated.
      const std::vector<uint8_t> noise = olmk_test::random_bytes(frame.size(), static_cast<uint32_t>(100 + i));
      // len - md_len is the end of the side information. The lengths and table choices stay
      // plausible while the bits they describe are noise, and the shared Player carries that noise
      // into the reservoir of later frames.
      for (size_t j = static_cast<size_t>(fr[i].len - fr[i].md_len); j < frame.size(); ++j) frame[j] = noise[j];
      kcmn_frame_info info;
      const int rc = p.feed(frame.data(), static_cast<int>(frame.size()), &info, nullptr);
      EXPECT_LE(rc, 0);
    }
    // Truncated frames: every length below the frame's own.
    Player t;
    const FrameRef &f = fr[fr.size() / 2];
    // Goes up in steps of seven bytes: 0, 7, 14 and so on, covering cuts inside the header, the
    // side information and the main data.
    for (int n = 0; n < f.len; n += 7) {
      std::vector<uint8_t> cut(file.begin() + static_cast<long>(f.pos), file.begin() + static_cast<long>(f.pos) + n);
      kcmn_frame_info info;
      // Stricter than the noise loop above: an incomplete frame must give an error, not success
      // without output. Length 0 is passed with a null pointer.
      const int rc = t.feed(cut.empty() ? nullptr : cut.data(), n, &info, nullptr);
      EXPECT_LT(rc, 0) << n;
    }
  }
  // Random bytes behind a valid Layer III header.
  Player p;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    // 417 bytes is the frame length that the header below announces: 144 * 128000 / 44100, rounded
    // down, without padding. The four bytes say MPEG-1 Layer III without CRC, 128 kbit/s, 44.1
    // kHz, joint stereo. One decoder takes all 200 frames, so random main data also builds up in
    // its reservoir.
    std::vector<uint8_t> frame = olmk_test::random_bytes(417, seed);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x64;
    kcmn_frame_info info;
    EXPECT_LE(p.feed(frame.data(), static_cast<int>(frame.size()), &info, nullptr), 0);
  }
}

}  // namespace
