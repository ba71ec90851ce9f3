// The handle's per-channel blocks follow the AudioSpecificConfig: a stereo
// configuration keeps two channels' worth, one with more channels grows them
// back, and frames with more channels than the configuration are refused
// without touching memory the handle does not hold.
#include <gtest/gtest.h>

#include <cstring>

#include "aac/aac_util.h"
#include "aac/decoder/aacd_records.h"

namespace {

using aac_test::Adts;

// AAC LC at 48 kHz with the given channel configuration.
std::vector<uint8_t> lc_asc(unsigned chan_cfg) {
  aac_test::Bits b;
  b.put(2, 5);
  b.put(3, 4);
  b.put(chan_cfg, 4);
  b.put(0, 3);
  return b.bytes;
}

TEST(AacHandleSize, PerChannelBlocksFollowTheConfiguration) {
  kaac_init();
  const kaacd_cfg cfg = aac_test::make_cfg(1, 0, 0);
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->alloc_ch, 8);
  const struct {
    unsigned cfg;
    int channels;
  } steps[] = {{2, 2}, {1, 1}, {6, 6}, {7, 8}, {2, 2}};
  for (const auto &s : steps) {
    const auto asc = lc_asc(s.cfg);
    ASSERT_EQ(kaacd_decode_asi(h, asc.data(), static_cast<uint32_t>(asc.size())), 0);
    EXPECT_EQ(h->alloc_ch, s.channels) << "configuration " << s.cfg;
    ASSERT_EQ(kaacd_reset(h), 0);  // clears exactly the blocks held (ASan checks the sizes)
  }
  kaacd_delete(h);
}

// Three-channel frames on a handle told of two: every frame refused; told
// of three, the same frames decode.
TEST(AacHandleSize, FramesBeyondTheConfiguredChannelsAreRefused) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  Adts a;
  ASSERT_TRUE(aac_test::split_adts(olmk_test::read_bytes(aac_test::make_aac("aac_size_3ch.aac", 3, 48000, "128k",
                                                                              std::string("-ch_layout 3.0 ") +
                                                                              aac_test::kNoTools)),
                                   a));
  ASSERT_EQ(a.channel_config, 3u);
  kaac_init();
  const kaacd_cfg cfg = aac_test::make_cfg(1, 0, 0);
  for (unsigned told : {2u, 3u}) {
    int err = 0;
    kaacd_hdl *h = kaacd_create(&cfg, &err);
    ASSERT_NE(h, nullptr);
    const auto asc = lc_asc(told);
    ASSERT_EQ(kaacd_decode_asi(h, asc.data(), static_cast<uint32_t>(asc.size())), 0);
    std::vector<uint8_t> pcm(8 * 2048 * 2);
    size_t decoded = 0;
    for (size_t i = 0; i < a.units.size() && i < 20; ++i) {
      kcmn_bs_in in;
      in.data = a.units[i].data();
      in.user_word = 0;
      in.size = static_cast<int32_t>(a.units[i].size());
      kcmn_pcm_out out;
      std::memset(&out, 0, sizeof out);
      out.buf[0] = pcm.data();
      kcmn_frame_info fi;
      std::memset(&fi, 0, sizeof fi);
      const int rc = kaacd_decode(h, &in, &out, &fi);
      if (told == 2) {
        EXPECT_LT(rc, 0) << "unit " << i;
      }
      if (rc == 0) ++decoded;
    }
    EXPECT_EQ(decoded, told == 2 ? 0u : 20u);
    kaacd_delete(h);
  }
}

}  // namespace
