// Key-frame test: hand-made headers, and the frames of short clips made by
// ffmpeg checked against ffprobe's key-frame flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "olmkac/media.h"
#include "support/test_support.h"

namespace {

// The frame in a heap block of exactly its size, so that the sanitizer
// catches any read past its end.
class ExactFrame {
 public:
  // An empty frame holds a null pointer, so a prefix of length 0 reaches the function under test
  // as null with size 0. The copy is skipped then, because the source pointer of an empty vector
  // may be null too.
  ExactFrame(const uint8_t *data, size_t n) : size_(n), mem_(n ? new uint8_t[n] : nullptr) {
    if (n) std::memcpy(mem_.get(), data, n);
  }
  const uint8_t *data() const { return mem_.get(); }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> mem_;
};

// Only the first n bytes are copied, so n must not exceed bytes.size(). A shorter n imitates a
// frame that was cut off.
int is_key(int32_t type, const std::vector<uint8_t> &bytes, size_t n) {
  ExactFrame f(bytes.data(), n);
  return kcmn_is_vkeyfrm(type, f.data(), f.size());
}
int is_key(int32_t type, const std::vector<uint8_t> &bytes) { return is_key(type, bytes, bytes.size()); }

// One frame with the media type it is read as and the exact answer expected, 1 for a key frame and
// 0 otherwise.
struct HeaderCase {
  const char *what;
  int32_t type;
  std::vector<uint8_t> bytes;
  int key;
};

// Each type has its own deciding bits. In H.264 the low five bits of the byte after the start code
// give the unit type: 0x65 gives 5 (IDR), 0x41 gives 1, and 0x67 gives 7, a parameter set, so the
// search goes on to the next start code. In HEVC it is the six bits above the lowest one: 0x26
// gives 19 and 0x2A gives 21. An MPEG-4 picture uses the top two bits after 0xB6: 0x10 gives 0
// (intra), 0x50 gives 1. A frame that ends before its deciding bits answers 0.
const HeaderCase kHeaders[] = {
    {"h264 IDR slice", 104, {0, 0, 1, 0x65}, 1},
    {"h264 non-IDR slice", 104, {0, 0, 1, 0x41}, 0},
    {"h264 parameter set passed over", 104, {0, 0, 1, 0x67, 0, 0, 1, 0x65}, 1},
    {"h264 four-byte start code", 104, {0, 0, 0, 1, 0x25, 0x88}, 1},
    {"h264 SEI only", 104, {0, 0, 1, 0x06, 0x05, 0x01}, 0},
    {"h264 three bytes", 104, {0, 0, 1}, 0},
    {"hevc IDR_W_RADL", 120, {0, 0, 1, 0x26, 0x01}, 1},
    {"hevc CRA", 120, {0, 0, 1, 0x2A, 0x01}, 1},
    {"hevc TRAIL_R", 120, {0, 0, 1, 0x02, 0x01}, 0},
    {"hevc VPS passed over", 120, {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01}, 1},
    {"hevc reserved type 22 passed over", 120, {0, 0, 1, 0x2C, 0x01, 0, 0, 1, 0x02, 0x01}, 0},
    {"mpeg4 I-VOP", 102, {0, 0, 1, 0xB6, 0x10}, 1},
    {"mpeg4 P-VOP", 102, {0, 0, 1, 0xB6, 0x50}, 0},
    {"mpeg4 VOL then I-VOP", 102, {0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x3F}, 1},
    {"mpeg4 short header intra", 102, {0, 0, 0x80, 0x02, 0x08}, 1},
    {"mpeg4 short header inter", 102, {0, 0, 0x80, 0x02, 0x0A}, 0},
    {"mpeg4 short header bad marker", 102, {0, 0, 0x80, 0x01, 0x08}, 0},
    {"mpeg4 extended short header passed over", 102, {0, 0, 0x80, 0x02, 0x1C, 0, 0, 1, 0xB6, 0x10}, 1},
    {"mpeg4 four bytes", 102, {0, 0, 1, 0xB6}, 0},
    {"h263 intra", 103, {0, 0, 0x80, 0x02, 0x08, 0, 0}, 1},
    {"h263 inter", 103, {0, 0, 0x80, 0x02, 0x0A, 0, 0}, 0},
    {"h263 bad marker", 103, {0, 0, 0x81, 0x03, 0x08, 0, 0}, 0},
    {"h263 plus, optional part, intra", 103, {0, 0, 0x80, 0x02, 0x1C, 0x80, 0, 0x00}, 1},
    {"h263 plus, optional part, inter", 103, {0, 0, 0x80, 0x02, 0x1C, 0x80, 0, 0x04}, 0},
    {"h263 plus, picture type beyond the frame", 103, {0, 0, 0x80, 0x02, 0x1C, 0x80, 0}, 0},
    {"h263 plus, no optional part, intra", 103, {0, 0, 0x80, 0x02, 0x1C, 0x00, 0}, 1},
    {"h263 plus, no optional part, inter", 103, {0, 0, 0x80, 0x02, 0x1C, 0x10, 0}, 0},
    {"h263 six bytes", 103, {0, 0, 0x80, 0x02, 0x08, 0}, 0},
    {"sorenson 8-bit size, intra", 111, {0, 0, 0x84, 0x18, 0x20, 0x18, 0x11}, 1},
    {"sorenson 8-bit size, inter", 111, {0, 0, 0x84, 0x18, 0x20, 0x18, 0x31}, 0},
    {"sorenson 16-bit size, intra", 111, {0, 0, 0x84, 0x04, 0x80, 0x28, 0x00, 0x1E, 0x00}, 1},
    {"sorenson 16-bit size, inter", 111, {0, 0, 0x84, 0x04, 0x80, 0x28, 0x00, 0x1E, 0x20}, 0},
    {"sorenson 16-bit size, type beyond the frame", 111, {0, 0, 0x84, 0x04, 0x80, 0x28, 0x00, 0x1E}, 0},
    {"sorenson QCIF, intra", 111, {0, 0, 0x84, 0x0D, 0x81, 0, 0}, 1},
    {"sorenson QCIF, inter", 111, {0, 0, 0x84, 0x0D, 0xB1, 0, 0}, 0},
    {"wmv7 intra", 105, {0x3F}, 1},
    {"wmv7 inter", 105, {0x40}, 0},
    {"msmpeg4v3 intra", 110, {0x00, 0x12}, 1},
    {"msmpeg4v3 inter", 110, {0x5A}, 0},
    {"wmv8 intra", 106, {0x7F}, 1},
    {"wmv8 inter", 106, {0x80}, 0},
    {"vp8 key frame", 119, {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A}, 1},
    {"vp8 start code cut", 119, {0x10, 0x02, 0x00, 0x9D, 0x01}, 0},
    {"vp8 inter frame", 119, {0x11, 0x02, 0x00, 0x9D, 0x01, 0x2B}, 0},
    {"vp9 key frame", 121, {0x82}, 1},
    {"vp9 inter frame", 121, {0x86}, 0},
    {"vp9 bit 3 set, key", 121, {0x88, 0x00}, 1},
    {"vp9 bit 3 set, not key", 121, {0x88, 0x80}, 0},
    {"vp9 bit 3 set, one byte", 121, {0x88}, 0},
    {"wmv9 never tells", 107, {0, 0, 1, 0x65, 0x10}, 0},
    {"vc-1 never tells", 118, {0, 0, 1, 0x0F, 0x00}, 0},
    {"audio type", 300, {0, 0, 1, 0x65}, 0},
    {"unused video type", 100, {0x00}, 0},
    {"unknown video type", 299, {0x00}, 0},
};

TEST(KeyFrame, HandMadeHeaders) {
  for (const HeaderCase &c : kHeaders) EXPECT_EQ(is_key(c.type, c.bytes), c.key) << c.what;
}

TEST(KeyFrame, EmptyAndMissingFrames) {
  // The range runs past both ends of the video types in the table above, so numbers without a rule
  // are covered as well.
  for (int32_t type = 95; type <= 125; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(kcmn_is_vkeyfrm(type, nullptr, 0), 0);
    EXPECT_EQ(kcmn_is_vkeyfrm(type, nullptr, 16), 0);
    // With its real size this is a key frame for type 104, so an answer of 0 below shows that the
    // size is tested before the contents are believed.
    const uint8_t idr[] = {0, 0, 1, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(kcmn_is_vkeyfrm(type, idr, 0), 0);
    EXPECT_EQ(kcmn_is_vkeyfrm(type, idr, -1), 0);
    // The smallest integer catches a length check that subtracts from the size before testing its
    // sign, since that subtraction would overflow.
    EXPECT_EQ(kcmn_is_vkeyfrm(type, idr, INT32_MIN), 0);
  }
}

// Random bytes of every length up to 40, for every type: a clean 0 or 1 and
// nothing read beyond the block.
TEST(KeyFrame, RandomFramesStayInBounds) {
  // The seed doubles as the length of the frame, 1 to 40 bytes.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::vector<uint8_t> r = olmk_test::random_bytes(seed, seed * 7919u);
    // Start codes are rare in random data; plant some.
    for (size_t i = 0; i + 2 < r.size(); i += 5) r[i] = r[i + 1] = 0;
    // The same bytes are read under every type in the range, because a pattern that one rule
    // rejects at once can lead another further into the frame.
    for (int32_t type = 100; type <= 122; ++type) {
      int k = is_key(type, r);
      EXPECT_TRUE(k == 0 || k == 1) << type;
    }
  }
}

// A generated stream paired with the media type its frames are read as. The name picks the stream
// and the type picks the rule, so one stream can serve several entries.
struct Clip {
  const char *name;
  int32_t media_type;
  bool follows_flag;  // false: the type's rule never tells, the answer is always 0
};

// Two streams appear twice. h263 is read as 103 and also as 102, whose rule accepts the short
// header too. msmpeg4 is read as 110, where the flag is followed, and as 117, where the answer
// stays 0.
const Clip kClips[] = {
    {"h264", 104, true},       {"h264_slices", 104, true}, {"hevc", 120, true},
    {"hevc_cra", 120, true},   {"mpeg4", 102, true},       {"xvid", 102, true},
    {"h263", 103, true},       {"h263", 102, true},        {"h263p", 103, true},
    {"flv", 111, true},        {"flv_cif", 111, true},     {"flv_large", 111, true},
    {"wmv1", 105, true},       {"wmv2", 106, true},        {"msmpeg4", 110, true},
    {"msmpeg4", 117, false},   {"rv10", 113, false},       {"rv20", 114, false},
    {"vp8", 119, true},        {"vp9", 121, true},
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it
// must stay in the namespace of Clip.
void PrintTo(const Clip &c, std::ostream *os) { *os << c.name << " as " << c.media_type; }

struct Packet {
  bool key;
  std::vector<uint8_t> bytes;
};

// Reads the generated text as pairs of words, a flag and the frame in hexadecimal, where the flag
// "K" marks a key frame. An empty result means that the stream could not be made or held no
// frames, so callers must check for it before looping.
std::vector<Packet> clip_frames(const std::string &name) {
  const std::string path = olmk_test::make_stream(
      "media_" + name + ".frames",
      "python3 '" OLMK_SOURCE_DIR "/tests/oracle/media/make_frames.py' " + name + " {out}");
  std::vector<Packet> out;
  if (path.empty()) return out;
  std::ifstream in(path);
  std::string flag, hex;
  while (in >> flag >> hex) {
    Packet p;
    p.key = flag == "K";
    // Two digits make one byte: "0065" becomes 0x00, 0x65.
    p.bytes.resize(hex.size() / 2);
    for (size_t i = 0; i < p.bytes.size(); ++i)
      p.bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    out.push_back(std::move(p));
  }
  return out;
}

class KeyFrameClip : public testing::TestWithParam<Clip> {};

// Every frame answers as ffprobe flags it; every prefix of it (a frame cut
// short) answers 0 or 1 without reading past its end.
TEST_P(KeyFrameClip, MatchesFfprobeFlagsAndSurvivesTruncation) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("ffprobe");
  OLMK_REQUIRE_TOOL("python3");
  const Clip &c = GetParam();
  const std::vector<Packet> frames = clip_frames(c.name);
  // Stops here when the clip could not be made, since the checks below need real frames.
  ASSERT_GE(frames.size(), 6u);
  size_t keys = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Packet &p = frames[i];
    keys += p.key;
    // A type whose rule never tells must answer 0 even on frames that ffprobe flags as key.
    EXPECT_EQ(is_key(c.media_type, p.bytes), c.follows_flag ? p.key : 0)
        << c.name << " frame " << i << " of " << p.bytes.size() << " bytes";
    // Every short prefix, sparse longer ones, and the last few bytes cut off.
    const size_t n = p.bytes.size();
    // Lengths to cut the frame to, each below n because the whole frame was checked above. For n =
    // 2000 they are 0 to 63, then 64 and 1061, then 1984 to 1999. In small frames the groups
    // overlap and some lengths are tried twice, which costs only time.
    std::vector<size_t> cuts;
    for (size_t k = 0; k < std::min<size_t>(n, 64); ++k) cuts.push_back(k);
    for (size_t k = 64; k + 16 < n; k += 997) cuts.push_back(k);
    for (size_t k = n > 16 ? n - 16 : 0; k < n; ++k) cuts.push_back(k);
    for (size_t cut : cuts) {
      const int k = is_key(c.media_type, p.bytes, cut);
      ASSERT_TRUE(k == 0 || k == 1) << c.name << " frame " << i << " cut to " << cut;
    }
  }
  // The clip is only a test if it holds both kinds of frame.
  EXPECT_GE(keys, 2u) << c.name;
  EXPECT_LT(keys, frames.size()) << c.name;
}

// Flipped bits in real frames: still a clean answer and no stray read.
TEST_P(KeyFrameClip, BitFlippedFrames) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("ffprobe");
  OLMK_REQUIRE_TOOL("python3");
  const Clip &c = GetParam();
  const std::vector<Packet> frames = clip_frames(c.name);
  // Without this check an empty clip would pass, as the loop below would have nothing to do.
  ASSERT_FALSE(frames.empty());
  std::vector<uint8_t> noise = olmk_test::random_bytes(4096, 0x5eed);
  // Runs on across all frames, so that successive frames get different flips until the noise wraps
  // round after 4096 bytes.
  size_t at = 0;
  for (const Packet &p : frames) {
    // Keeping at most 48 bytes concentrates the flips near the start of the frame, where the
    // headers are.
    std::vector<uint8_t> b(p.bytes.begin(), p.bytes.begin() + std::min<size_t>(p.bytes.size(), 48));
    // The flips accumulate: b is not restored between rounds, so later rounds see a frame further
    // from the real one.
    for (int round = 0; round < 32 && !b.empty(); ++round) {
      // The two noise bytes are read in separate statements because the order of two increments of
      // at within one expression would not be defined.
      const uint32_t lo = noise[at++ % noise.size()];
      const uint32_t r = lo | static_cast<uint32_t>(noise[at++ % noise.size()]) << 8;
      // The remainder picks the byte and the top three of the 16 bits pick the bit. With r =
      // 0xA012 (40978) and 48 bytes, that is byte 34 and bit 5, so the mask is 0x20.
      b[r % b.size()] ^= static_cast<uint8_t>(1u << (r >> 13));
      const int k = is_key(c.media_type, b);
      ASSERT_TRUE(k == 0 || k == 1);
    }
  }
}

// Test names must be unique within the suite, and the type number keeps the repeated streams
// apart: h263_as_103 and h263_as_102.
std::string clip_name(const testing::TestParamInfo<Clip> &info) {
  return std::string(info.param.name) + "_as_" + std::to_string(info.param.media_type);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, KeyFrameClip, testing::ValuesIn(kClips), clip_name);

}  // namespace
