// The shared WMA Pro samples: their stream descriptions reach the Pro set-up,
// which takes the plain streams (stereo 24-bit, 5.1) and refuses the low-rate
// one, whose plus layer (frequency extension) this library does not decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/pro/pro.h"

namespace {

using namespace olmk::wma;

const uint8_t kStreamProps[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAudio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                            0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

uint32_t le(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The audio stream's WAVEFORMATEX and its 18 bytes of WMA Pro data.
bool stream_config(const std::vector<uint8_t> &f, kwmad_cfg *cfg, uint32_t *mask) {
  for (size_t p = 0; p + 78 + 36 <= f.size(); ++p) {
    if (std::memcmp(&f[p], kStreamProps, 16) != 0 || std::memcmp(&f[p + 24], kAudio, 16) != 0) continue;
    const uint8_t *w = &f[p + 78];
    *cfg = kwmad_cfg{};
    cfg->layout = 1;
    cfg->format_tag = le(w, 2);
    // WAVE_FORMAT_EXTENSIBLE: the tag in the sub-format, the Pro data after it.
    const uint8_t *x = w + 18;
    if (cfg->format_tag == 0xFFFE && le(w + 16, 2) >= 40) {
      cfg->format_tag = le(w + 24, 2);
      x = w + 40;
    } else if (le(w + 16, 2) < 18) {
      return false;
    }
    cfg->channels = le(w + 2, 2);
    cfg->sample_rate = le(w + 4, 4);
    cfg->avg_bytes = le(w + 8, 4);
    cfg->block_align = le(w + 12, 2);
    cfg->bits = le(x, 2);
    *mask = le(x + 2, 4);
    cfg->channel_mask = *mask;
    cfg->enc_options = le(x + 14, 2);
    cfg->adv_options = le(x + 16, 2);
    return true;
  }
  return false;
}

TEST(WmaProStreams, SamplesReachTheSetUp) {
  struct Case {
    const char *file;
    uint32_t channels, rate, bits, mask;
    int32_t plus_mode, setup;
  };
  const Case cases[] = {
      {"wma/quodlibet_silence-2.wma", 2, 44100, 24, 0x3, 0, 0},
      {"wma/movi_vc1-wmapro_6ch_48k_excerpt.wmv", 6, 48000, 24, 0x3F, 0, 0},
      {"wma/movi_wmapro_classical_16k_mono_8kbps.wma", 1, 16000, 16, 0x4, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> f = olmk_test::read_bytes(olmk_test::testdata(c.file));
    ASSERT_FALSE(f.empty());
    kwmad_cfg cfg;
    uint32_t mask = 0;
    ASSERT_TRUE(stream_config(f, &cfg, &mask));
    EXPECT_EQ(cfg.format_tag, 0x162u);
    EXPECT_EQ(cfg.channels, c.channels);
    EXPECT_EQ(cfg.sample_rate, c.rate);
    EXPECT_EQ(cfg.bits, c.bits);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(cfg.enc_options & 0x2000u, 0u);  // fixed coefficient tables

    std::vector<PcInfo> pc(cfg.channels);
    DecCtx ctx{};
    AudObj o{};
    o.ctx = &ctx;
    ctx.obj = &o;
    o.version = 3;
    o.channels = static_cast<uint16_t>(cfg.channels);
    o.channel_mask = mask;
    o.sample_rate = static_cast<int32_t>(cfg.sample_rate);
    o.valid_bits = static_cast<uint16_t>(cfg.bits);
    o.frame = cfg.sample_rate > 22050 ? 2048 : 512;
    o.dbl_frame = 2 * o.frame;
    o.size_count = 1;
    o.pc = pc.data();
    EXPECT_EQ(pro_setup(&o, cfg), c.setup);
    ASSERT_NE(o.pro, nullptr);
    EXPECT_EQ(o.pro->plus_mode, c.plus_mode);
    EXPECT_EQ(o.pro->post_channels, c.channels);
    EXPECT_EQ(o.pro->post_mask, c.mask);
    pro_teardown(&o);

    // A stream the decoder cannot take gives no handle rather than one that
    // cannot decode.
    int32_t err = 0;
    kwmad_hdl *h = kwmad_create(&cfg, &err);
    if (c.setup != 0) {
      EXPECT_EQ(h, nullptr);
    }
    kwmad_delete(h);
  }
}

}  // namespace
