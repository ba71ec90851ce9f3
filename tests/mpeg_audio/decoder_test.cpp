// Decoder lifecycle and frame driver: argument and configuration checks, the
// frame information, reset, refusals of short and free-format input, and the
// reservoir's waiting for Layer III main data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mpeg_framing.h"
#include "mpeg_audio/records.h"
#include "mpeg_decode.h"
#include "support/test_support.h"

namespace {

kmp123d_hdl *make(kcmn_cfg cfg = {1, 0, 0, 0}) {
  kmp123_init();
  int err = 1;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  EXPECT_EQ(err, 0);
  return h;
}

std::vector<uint8_t> stream(const char *name) {
  return olmk_test::read_bytes(olmk_test::testdata(std::string("mpeg_audio/") + name));
}

struct Call {
  int rc;
  kcmn_frame_info info;
  kcmn_pcm_out out;
};

std::vector<int16_t> g_pcm(2 * 1152), g_p1(1152), g_p2(1152);

Call feed(kmp123d_hdl *h, const uint8_t *data, int32_t size) {
  Call c{};
  std::vector<uint8_t> exact(data, data + size);  // exact-size copy: over-reads show under ASan
  kcmn_bs_in in = {exact.data(), 0, size};
  c.out.buf[0] = g_pcm.data();
  c.out.buf[1] = g_p1.data();
  c.out.buf[2] = g_p2.data();
  c.rc = kmp123d_decode(h, &in, &c.out, &c.info);
  return c;
}

TEST(MpegDecoder, CreateChecksFamilyAndConfiguration) {
  kmp123_init();
  int err = 0;
  const uint32_t saved = kmp123_inited;
  kmp123_inited = 0;
  kcmn_cfg ok = {1, 0, 0, 0};
  EXPECT_EQ(kmp123d_create(&ok, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_UNSUPPORTED);
  kmp123_inited = saved;
  const kcmn_cfg refused[] = {{1, 0, 0, 1}, {1, 3, 0, 0}, {0, 0, 3, 0}, {1, 0, 4, 0}};
  for (const kcmn_cfg &c : refused) {
    EXPECT_EQ(kmp123d_create(&c, &err), nullptr);
    EXPECT_EQ(err, KCMN_ERR_CONFIG);
  }
  EXPECT_EQ(kmp123d_create(nullptr, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_ARG);
  kmp123d_hdl *h = kmp123d_create(&ok, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(h), KCMN_TAG_MP3D);
  kmp123d_delete(h);
}

TEST(MpegDecoder, PlatformInitInstallsAndClearsTheOperations) {
  kmp123d_hdl rec;
  std::memset(&rec, 0, sizeof rec);
  EXPECT_EQ(kmp123d_platform_init(&rec, 1), KCMN_ERR_CONFIG);
  EXPECT_EQ(rec.ops.dec, nullptr);
  EXPECT_EQ(kmp123d_platform_init(&rec, 0), 0);
  EXPECT_NE(rec.ops.ready, nullptr);
  EXPECT_NE(rec.ops.flush, nullptr);
  EXPECT_NE(rec.ops.dec, nullptr);
  EXPECT_NE(rec.ops.ext, nullptr);
  EXPECT_EQ(rec.ops.spare, nullptr);
  EXPECT_EQ(kmp123d_platform_deinit(&rec), &rec);
  EXPECT_EQ(rec.ops.ready, nullptr);
  EXPECT_EQ(rec.ops.dec, nullptr);
  EXPECT_EQ(rec.ops.ext, nullptr);
}

TEST(MpegDecoder, MissingOrForeignHandlesAndArguments) {
  uint32_t foreign[64] = {KCMN_TAG_AACD};
  kmp123d_hdl *alien = reinterpret_cast<kmp123d_hdl *>(foreign);
  kcmn_bs_in in = {};
  kcmn_pcm_out out = {};
  kcmn_frame_info info = {};
  EXPECT_EQ(kmp123d_decode(nullptr, &in, &out, &info), KCMN_ERR_ARG);
  EXPECT_EQ(kmp123d_decode(alien, &in, &out, &info), KCMN_ERR_ARG);
  EXPECT_EQ(kmp123d_reset(nullptr), KCMN_ERR_ARG);
  EXPECT_EQ(kmp123d_reset(alien), KCMN_ERR_ARG);
  kmp123d_delete(nullptr);
  kmp123d_delete(alien);
  EXPECT_EQ(foreign[0], KCMN_TAG_AACD);

  kmp123d_hdl *h = make();
  uint8_t bytes[8] = {0xFF, 0xFD, 0x90, 0x04, 0, 0, 0, 0};
  in.data = bytes;
  in.size = 8;
  EXPECT_EQ(kmp123d_decode(h, &in, &out, nullptr), KCMN_ERR_ARG);
  EXPECT_EQ(kmp123d_decode(h, nullptr, &out, &info), KCMN_ERR_ARG);
  EXPECT_EQ(kmp123d_decode(h, &in, nullptr, &info), KCMN_ERR_ARG);
  std::memset(&info, 0xEE, sizeof info);
  in.size = 4;
  EXPECT_EQ(kmp123d_decode(h, &in, &out, &info), KCMN_ERR_SYNTAX);
  in.data = nullptr;
  in.size = 8;
  EXPECT_EQ(kmp123d_decode(h, &in, &out, &info), KCMN_ERR_SYNTAX);
  EXPECT_EQ(info.consumed, 0xEEEEEEEEu);  // not written
  kmp123d_delete(h);
}

TEST(MpegDecoder, FrameInformationAndRefusals) {
  const std::vector<uint8_t> f = stream("l2-fl13.bit");  // MPEG-1 Layer II mono, 32 kHz
  kmp123d_hdl *h = make();
  size_t pos = 0;
  for (uint64_t n = 0; n < 3; ++n) {
    Call c = feed(h, &f[pos], static_cast<int32_t>(f.size() - pos));
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.info.has_output, 1u);
    EXPECT_EQ(c.info.frame_count, n);
    EXPECT_EQ(c.info.channels, 1u);
    EXPECT_EQ(c.info.bits, 16u);
    EXPECT_EQ(c.info.sample_rate, 32000u);
    EXPECT_EQ(c.out.count[0], 1152u);
    EXPECT_EQ(c.out.bytes[0], 2304u);
    EXPECT_EQ(c.out.interleaved, 1u);
    pos += c.info.consumed;
  }
  const uint32_t len = static_cast<uint32_t>(h->frame_len);
  // A damaged header reports the last frame's length as consumed.
  std::vector<uint8_t> bad(f.begin() + static_cast<long>(pos), f.begin() + static_cast<long>(pos + len));
  bad[1] = 0x00;
  Call c = feed(h, bad.data(), static_cast<int32_t>(bad.size()));
  EXPECT_EQ(c.rc, KCMN_ERR_SYNTAX);
  EXPECT_EQ(c.info.consumed, len);
  EXPECT_EQ(c.info.has_output, 0u);
  // A frame cut short of its header's length is refused without reading past the bytes given.
  for (int32_t cut : {5, 100, static_cast<int32_t>(len) - 1}) {
    c = feed(h, &f[pos], cut);
    EXPECT_EQ(c.rc, KCMN_ERR_SYNTAX) << cut;
    EXPECT_EQ(c.info.has_output, 0u);
  }
  c = feed(h, &f[pos], static_cast<int32_t>(len));
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.info.frame_count, 3u);
  kmp123d_delete(h);
}

TEST(MpegDecoder, PlanarCountsForAMonoStream) {
  const std::vector<uint8_t> f = stream("l2-fl13.bit");
  for (uint32_t out_ch : {1u, 2u}) {
    kmp123d_hdl *h = make({0, out_ch, 0, 0});
    Call c = feed(h, f.data(), static_cast<int32_t>(f.size()));
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.out.interleaved, 0u);
    EXPECT_EQ(c.out.count[1], 1152u);
    EXPECT_EQ(c.out.count[2], 1152u);
    EXPECT_EQ(c.out.bytes[1], 2304u);
    EXPECT_EQ(c.out.bytes[2], 2304u);
    EXPECT_EQ(c.out.count[0], 0u);
    EXPECT_EQ(c.out.channels, out_ch);
    kmp123d_delete(h);
  }
}

TEST(MpegDecoder, ResetRestartsTheFilterBankAndKeepsTheCounter) {
  const std::vector<uint8_t> f = stream("l1-fl2.bit");
  kmp123d_hdl *h = make();
  Call first = feed(h, f.data(), static_cast<int32_t>(f.size()));
  ASSERT_EQ(first.rc, 0);
  const std::vector<int16_t> pcm0(g_pcm.begin(), g_pcm.begin() + first.out.count[0]);
  size_t pos = first.info.consumed;
  for (int i = 0; i < 4; ++i) pos += feed(h, &f[pos], static_cast<int32_t>(f.size() - pos)).info.consumed;
  ASSERT_EQ(kmp123d_reset(h), 0);
  Call again = feed(h, f.data(), static_cast<int32_t>(f.size()));
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(again.info.frame_count, 5u);
  EXPECT_TRUE(std::equal(pcm0.begin(), pcm0.end(), g_pcm.begin()));
  kmp123d_delete(h);
}

// Free format: the frame's length is the size handed in, found by the caller
// from the distance between frame headers. Each frame handed in alone
// decodes within 1 LSB of the reference PCM; the Layer III reference stops
// one frame early (mpg123 decodes that frame too), so it is compared over
// its own length.
TEST(MpegDecoder, FreeFormatFrameLengthIsTheSizeHandedIn) {
  for (const char *name : {"l2-nonstandard-free_format", "l3-he_free"}) {
    const std::vector<uint8_t> f = stream((std::string(name) + ".bit").c_str());
    olmk_tool::mpa::Frame first;
    uint32_t base = 0;
    ASSERT_TRUE(olmk_tool::mpa::find_first_frame(f.data(), f.size(), 0, f.size(), first, base)) << name;
    ASSERT_EQ(first.header.bitrate_index, 0) << name;
    ASSERT_GT(base, 0u) << name;
    kmp123d_hdl *h = make();
    std::vector<int16_t> pcm;
    int frames = 0;
    for (size_t pos = first.pos; pos + 4 <= f.size();) {
      olmk_tool::mpa::Header fh;
      ASSERT_TRUE(olmk_tool::mpa::parse_header(&f[pos], f.size() - pos, fh)) << name << " at " << pos;
      const uint32_t len = olmk_tool::mpa::frame_length(fh, base);
      if (pos + len > f.size()) break;
      const Call c = feed(h, &f[pos], static_cast<int32_t>(len));
      ASSERT_EQ(c.rc, 0) << name << " frame " << frames;
      EXPECT_EQ(c.info.consumed, len);
      if (c.info.has_output) pcm.insert(pcm.end(), g_pcm.begin(), g_pcm.begin() + c.out.count[0]);
      pos += len;
      ++frames;
    }
    const std::vector<int16_t> ref =
        olmk_test::read_s16le(olmk_test::testdata(std::string("mpeg_audio/") + name + ".pcm"));
    ASSERT_GE(pcm.size(), ref.size()) << name;
    EXPECT_LE(pcm.size() - ref.size(), 2u * 1152) << name;
    const olmk_test::PcmDiff d = olmk_test::compare_s16(std::vector<int16_t>(pcm.begin(), pcm.begin() + ref.size()), ref);
    EXPECT_LE(d.max_abs, 1) << name << ": " << olmk_test::describe(d);
    kmp123d_delete(h);
  }
}

// A free-format frame handed in with more than the longest frame is refused
// without output: the decoder cannot tell where it ends.
TEST(MpegDecoder, FreeFormatFrameLongerThanTheLimitIsRefused) {
  std::vector<uint8_t> f = stream("l2-nonstandard-free_format.bit");
  ASSERT_GT(f.size(), size_t{KMP123D_MAX_FREE_FRAME} + 1);
  kmp123d_hdl *h = make();
  const Call c = feed(h, f.data(), KMP123D_MAX_FREE_FRAME + 1);
  EXPECT_EQ(c.rc, KCMN_ERR_SYNTAX);
  EXPECT_EQ(c.info.has_output, 0u);
  kmp123d_delete(h);
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes, 381 of main data.
std::vector<uint8_t> l3_frame(int main_data_begin) {
  std::vector<uint8_t> fr(417, 0);
  fr[0] = 0xFF;
  fr[1] = 0xFB;
  fr[2] = 0x90;
  fr[3] = 0x04;
  fr[4] = static_cast<uint8_t>(main_data_begin >> 1);
  fr[5] = static_cast<uint8_t>((main_data_begin & 1) << 7);
  for (size_t i = 36; i < fr.size(); ++i) fr[i] = static_cast<uint8_t>(i);
  return fr;
}

TEST(MpegDecoder, LayerThreeWaitsForItsMainDataHistory) {
  kmp123d_hdl *h = make();
  // Back pointer before anything received: zeros are put in front and the call waits.
  std::vector<uint8_t> a = l3_frame(100);
  Call c = feed(h, a.data(), 417);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.info.has_output, 0u);
  EXPECT_EQ(c.info.consumed, 417u);
  EXPECT_EQ(h->res_fill, 481);
  EXPECT_EQ(h->res_valid - h->res_buf, 100);
  EXPECT_EQ(h->res_buf[99], 0);
  EXPECT_EQ(h->res_buf[100], a[36]);
  // Main data beginning inside those zeros: compacted, waits again.
  std::vector<uint8_t> b = l3_frame(450);
  c = feed(h, b.data(), 417);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.info.has_output, 0u);
  EXPECT_EQ(h->res_fill, 831);
  EXPECT_EQ(h->res_valid - h->res_buf, 69);
  EXPECT_EQ(h->res_buf[69], a[36]);
  EXPECT_EQ(h->frame_count, 2u);
  // All history present: the audio-data stage runs (silence: every part2_3_length is 0).
  std::vector<uint8_t> z = l3_frame(0);
  c = feed(h, z.data(), 417);
  EXPECT_TRUE(c.rc == 0 || c.rc == KCMN_ERR_UNSUPPORTED) << c.rc;
  EXPECT_EQ(h->res_valid, h->res_buf);
  // Reset empties the reservoir but keeps the lock: a Layer II frame is still refused.
  ASSERT_EQ(kmp123d_reset(h), 0);
  EXPECT_EQ(h->res_fill, 0);
  std::vector<uint8_t> l2 = stream("l2-fl13.bit");
  EXPECT_EQ(feed(h, l2.data(), static_cast<int32_t>(l2.size())).rc, KCMN_ERR_SYNTAX);
  kmp123d_delete(h);
}

// A missing output buffer is refused before anything is written through it:
// buffer 0 when interleaved, buffers 1 and 2 (as many as output channels)
// when planar.
TEST(MpegDecoder, MissingOutputBufferIsRefused) {
  const std::vector<uint8_t> f = stream("l2-fl13.bit");  // mono
  const struct {
    kcmn_cfg cfg;
    int slot;
  } cases[] = {{{1, 0, 0, 0}, 0}, {{1, 2, 0, 0}, 0}, {{0, 0, 0, 0}, 1}, {{0, 2, 0, 0}, 2}};
  for (const auto &k : cases) {
    kmp123d_hdl *h = make(k.cfg);
    std::vector<uint8_t> exact(f.begin(), f.end());
    kcmn_bs_in in = {exact.data(), 0, static_cast<int32_t>(exact.size())};
    kcmn_pcm_out out = {};
    out.buf[0] = g_pcm.data();
    out.buf[1] = g_p1.data();
    out.buf[2] = g_p2.data();
    out.buf[k.slot] = nullptr;
    kcmn_frame_info info = {};
    EXPECT_EQ(kmp123d_decode(h, &in, &out, &info), KCMN_ERR_ARG) << k.slot;
    EXPECT_EQ(info.has_output, 0u);
    EXPECT_EQ(feed(h, f.data(), static_cast<int32_t>(f.size())).rc, 0) << k.slot;
    kmp123d_delete(h);
  }
}

}  // namespace
