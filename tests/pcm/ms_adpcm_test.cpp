// Microsoft ADPCM: block delivery, the coefficient and delta rules, and the
// refusal of blocks shorter than their header.
#include <gtest/gtest.h>

#include "olmkac/exports/pcm.h"
#include "support/test_support.h"
#include "tests/pcm/pcm_test_util.h"

using namespace pcm_test;

namespace {

void put16(std::vector<uint8_t> &v, int16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
}

std::vector<uint8_t> mono_header(uint8_t coef, int16_t delta, int16_t s1, int16_t s2) {
  std::vector<uint8_t> b = {coef};
  put16(b, delta);
  put16(b, s1);
  put16(b, s2);
  return b;
}

}  // namespace

TEST(MsAdpcm, NibbleRules) {
  kxpcm_ms_ch ch{2, 100, 5000, -5000};  // pair (0, 0): the sample is s x delta alone
  EXPECT_EQ(kxpcm_ms_decode_nibble(&ch, 3), 300);
  EXPECT_EQ(ch.delta, (230 * 100) >> 8);
  EXPECT_EQ(ch.sample2, 5000);
  ch = {2, 100, 0, 0};
  EXPECT_EQ(kxpcm_ms_decode_nibble(&ch, 8), -800);  // code 8 is -8 x delta, delta x 3
  EXPECT_EQ(ch.delta, 300);
  ch = {2, 16, 0, 0};
  kxpcm_ms_decode_nibble(&ch, 0);
  EXPECT_EQ(ch.delta, 16);  // (230 x 16) >> 8 = 14, raised to 16
  ch = {2, 20000, 0, 0};
  EXPECT_EQ(kxpcm_ms_decode_nibble(&ch, 7), 32767);  // limited
  EXPECT_EQ(ch.delta, static_cast<int16_t>((614 * 20000) >> 8));  // wraps to a negative value
  EXPECT_LT(ch.delta, 0);
  kxpcm_ms_decode_nibble(&ch, 0);
  EXPECT_EQ(ch.delta, 16);
  ch = {1, 16, 1000, 900};  // (512, -256): 2 x s1 - s2
  EXPECT_EQ(kxpcm_ms_decode_nibble(&ch, 0), 1100);
}

TEST(MsAdpcm, MonoBlocks) {
  const kxpcmd_cfg cfg = dec_cfg(KXPCM_ADPCM_MS, 1, 256);
  Decoded r = decode_block(cfg, mono_header(0, 16, 111, 222));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 7u);
  EXPECT_EQ(r.samples(0), (std::vector<int16_t>{222, 111}));  // sample 2 first
  std::vector<uint8_t> b = mono_header(9, 100, 0, 0);  // index 9 read as 6: (392, -232)
  b.push_back(0x1F);
  r = decode_block(cfg, b);
  ASSERT_EQ(r.out.count[0], 4u);
  EXPECT_EQ(r.slot[0][2], 100);  // high nibble first
  EXPECT_EQ(r.slot[0][3], ((100 * 392) >> 8) - ((230 * 100) >> 8));  // code 15 is -1, delta 89
  // Longer input: one block of block_size bytes.
  std::vector<uint8_t> big = mono_header(0, 16, 0, 0);
  big.resize(1000, 0x77);
  r = decode_block(cfg, big);
  EXPECT_EQ(r.consumed, 256u);
  EXPECT_EQ(r.out.count[0], 2u * 256 - 12);
  // Planar duplication.
  Decoded p = decode_block(dec_cfg(KXPCM_ADPCM_MS, 1, 256, 2, 0), big);
  EXPECT_EQ(p.samples(1), r.samples(0));
  EXPECT_EQ(p.samples(2), r.samples(0));
  EXPECT_EQ(p.out.channels, 2u);
}

TEST(MsAdpcm, StereoBlocks) {
  std::vector<uint8_t> b = {0, 2};
  put16(b, 16);
  put16(b, 32);
  put16(b, 10);   // left sample 1
  put16(b, -10);  // right sample 1
  put16(b, 20);   // left sample 2
  put16(b, -20);  // right sample 2
  Decoded r = decode_block(dec_cfg(KXPCM_ADPCM_MS, 2, 512), b);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.samples(0), (std::vector<int16_t>{20, -20, 10, -10}));
  b.push_back(0x1F);  // left code 1, right code 15 (-1)
  r = decode_block(dec_cfg(KXPCM_ADPCM_MS, 2, 512), b);
  ASSERT_EQ(r.out.count[0], 6u);
  EXPECT_EQ(r.slot[0][4], 10 + 16);
  EXPECT_EQ(r.slot[0][5], -32);
  Decoded m = decode_block(dec_cfg(KXPCM_ADPCM_MS, 2, 512, 1, 0), b);
  EXPECT_EQ(m.out.channels, 1u);
  EXPECT_EQ(m.out.interleaved, 0u);
  EXPECT_EQ(m.samples(0), (std::vector<int16_t>{0, 0, (26 - 32) >> 1}));  // header samples averaged too
  Decoded p = decode_block(dec_cfg(KXPCM_ADPCM_MS, 2, 512, 2, 0), b);
  EXPECT_EQ(p.samples(1), (std::vector<int16_t>{20, 10, 26}));
  EXPECT_EQ(p.samples(2), (std::vector<int16_t>{-20, -10, -32}));
}

TEST(MsAdpcm, ShortBlocksRefused) {
  for (uint32_t channels : {1u, 2u}) {
    const size_t header = channels == 1 ? 7 : 14;
    for (size_t n = 1; n < header; ++n) {
      Decoded r = decode_block(dec_cfg(KXPCM_ADPCM_MS, channels, 512), std::vector<uint8_t>(n, 0x21));
      EXPECT_EQ(r.rc, KCMN_ERR_SYNTAX) << channels << " " << n;
      EXPECT_EQ(r.consumed, 0u);
      EXPECT_EQ(r.slot[0][0], kGuard);
      EXPECT_EQ(r.slot[1][0], kGuard);
    }
    // block_size beyond 2^31: negative as a signed count.
    Decoded r = decode_block(dec_cfg(KXPCM_ADPCM_MS, channels, 0xFFFFFFF0u), std::vector<uint8_t>(64, 0x21));
    EXPECT_EQ(r.rc, KCMN_ERR_SYNTAX);
  }
}
