// olmk-decode feeds MPEG audio files as a player does: an ID3v2 tag is
// skipped, junk and a refused frame are passed over by resynchronising, and
// decoding stops at the APE and ID3v1 tags at the end. Frames hidden inside
// the tags would show up as extra output if the tags were decoded.
#include <gtest/gtest.h>

#include <cstring>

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
  for (size_t pos = 0; pos + 4 <= f.size() && kmp123d_vld_fh(h, &f[pos]) == 0;) {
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
  const std::string out = olmk_test::work_path("mpa_tool_out_" + std::to_string(opts.size()) + ".raw");
  std::remove(out.c_str());
  EXPECT_EQ(olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + in + "' '" + out + "' --raw " + opts), 0);
  return olmk_test::read_bytes(out);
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
