// IMA ADPCM: the block layout and what a block delivers, the step tables,
// the strict quantizer comparisons, the encoder's room tests and the
// refusal of blocks that cannot be decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "olmkac/exports/pcm.h"
#include "support/test_support.h"
#include "tests/pcm/pcm_test_util.h"

using namespace pcm_test;

namespace {

std::vector<uint8_t> mono_block(int16_t pred, uint8_t index, const std::vector<uint8_t> &codes) {
  std::vector<uint8_t> b(4 + codes.size(), 0);
  b[0] = static_cast<uint8_t>(pred);
  b[1] = static_cast<uint8_t>(static_cast<uint16_t>(pred) >> 8);
  b[2] = index;
  for (size_t i = 0; i < codes.size(); ++i) b[4 + i] = codes[i];
  return b;
}

}  // namespace

TEST(ImaTables, MatchSharedTable) {
  std::ifstream f(olmk_test::tables("pcm/ima_adpcm.txt"));
  ASSERT_TRUE(f.good());
  std::string kind;
  int i = 0, v = 0, steps = 0, indexes = 0;
  while (f >> kind >> i >> v) {
    if (kind == "step") {
      ASSERT_LT(i, 89);
      EXPECT_EQ(kxpcm_ima_step_tbl[i], v) << i;
      ++steps;
    } else if (kind == "index") {
      ASSERT_LT(i, 16);
      EXPECT_EQ(kxpcm_ima_index_tbl[i], v) << i;
      ++indexes;
    }
  }
  EXPECT_EQ(steps, 89);
  EXPECT_EQ(indexes, 16);
}

TEST(ImaHelpers, StepAndPrediction) {
  int8_t index = 0;
  EXPECT_EQ(kxpcm_ima_compute_stepsize(7, &index), 7);  // the step of the index on entry
  EXPECT_EQ(index, 8);
  index = 88;
  EXPECT_EQ(kxpcm_ima_compute_stepsize(15, &index), 32767);
  EXPECT_EQ(index, 88);
  index = 0;
  kxpcm_ima_compute_stepsize(8, &index);
  EXPECT_EQ(index, 0);
  int16_t p = 100;
  kxpcm_ima_compute_diff_pred(8, 16, &p);  // sign only: still step >> 3
  EXPECT_EQ(p, 98);
  kxpcm_ima_compute_diff_pred(7, 16, &p);  // 2 + 16 + 8 + 4
  EXPECT_EQ(p, 128);
  p = 32000;
  kxpcm_ima_compute_diff_pred(7, 32767, &p);
  EXPECT_EQ(p, 32767);
  p = -32000;
  kxpcm_ima_compute_diff_pred(15, 32767, &p);
  EXPECT_EQ(p, -32768);
}

TEST(ImaDecoder, MonoBlockDelivery) {
  const kxpcmd_cfg cfg = dec_cfg(KXPCM_ADPCM_IMA, 1, 1024);
  // Header only: no samples, but the record is filled.
  Decoded r = decode_block(cfg, mono_block(5, 0, {}));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_EQ(r.out.count[0], 0u);
  EXPECT_EQ(r.out.channels, 1u);
  EXPECT_EQ(r.out.bits, 16u);
  EXPECT_EQ(r.out.interleaved, 1u);
  // Five bytes: the header predictor and the low nibble's sample; the high
  // nibble is decoded but not delivered.
  r = decode_block(cfg, mono_block(-32768, 200, {0x07}));
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.count[0], 2u);
  EXPECT_EQ(r.slot[0][0], -32768);                // header predictor delivered unchanged
  EXPECT_EQ(r.slot[0][1], -32768 + 4095 + 32767 + 16383 + 8191);  // index 200 read as 88: step 32767
  EXPECT_EQ(r.slot[0][2], kGuard);
  // Input longer than the block: one block, block_size consumed.
  const std::vector<uint8_t> two = mono_block(0, 0, std::vector<uint8_t>(2000, 0x12));
  r = decode_block(cfg, two);
  EXPECT_EQ(r.consumed, 1024u);
  EXPECT_EQ(r.out.count[0], 2u * 1024 - 8);
}

TEST(ImaDecoder, StereoBlockDelivery) {
  const kxpcmd_cfg cfg = dec_cfg(KXPCM_ADPCM_IMA, 2, 1024);
  std::vector<uint8_t> hdr = {0x10, 0x00, 0, 0, 0xF0, 0xFF, 0, 0};
  Decoded r = decode_block(cfg, hdr);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.count[0], 0u);
  EXPECT_EQ(r.consumed, 8u);
  for (size_t n : {9u, 12u, 15u, 20u, 4u, 1u}) {
    std::vector<uint8_t> b = hdr;
    b.resize(n, 0x33);
    r = decode_block(cfg, b);
    EXPECT_EQ(r.rc, KCMN_ERR_SYNTAX) << n;
    EXPECT_EQ(r.consumed, 0u) << n;
    EXPECT_EQ(r.slot[0][0], kGuard) << n;
  }
  // One group: 8 codes per channel, 8 samples each (header first, last code's not).
  std::vector<uint8_t> b = hdr;
  b.insert(b.end(), {0x11, 0x11, 0x11, 0x11, 0x99, 0x99, 0x99, 0x99});
  r = decode_block(cfg, b);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.count[0], 16u);
  EXPECT_EQ(r.slot[0][0], 16);
  EXPECT_EQ(r.slot[0][1], -16);
  EXPECT_EQ(r.slot[0][2], 16 + (7 >> 3) + (7 >> 2));  // code 1 on the left
  EXPECT_EQ(r.slot[0][3], -16 - (7 >> 3) - (7 >> 2));  // code 9 on the right
  // Planar and averaged layouts of the same block.
  Decoded p = decode_block(dec_cfg(KXPCM_ADPCM_IMA, 2, 1024, 0, 0), b);
  Decoded m = decode_block(dec_cfg(KXPCM_ADPCM_IMA, 2, 1024, 1, 1), b);
  ASSERT_EQ(p.out.count[1], 8u);
  ASSERT_EQ(m.out.count[0], 8u);
  EXPECT_EQ(m.out.channels, 1u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p.slot[1][i], r.slot[0][2 * i]);
    EXPECT_EQ(p.slot[2][i], r.slot[0][2 * i + 1]);
    EXPECT_EQ(m.slot[0][i], (r.slot[0][2 * i] + r.slot[0][2 * i + 1]) >> 1);
  }
}

TEST(ImaDecoder, UnusableBlocksRefused) {
  // A mono block shorter than its header, and a block size that is negative
  // as a signed number: refused, nothing written, nothing consumed.
  for (size_t n : {1u, 2u, 3u}) {
    Decoded r = decode_block(dec_cfg(KXPCM_ADPCM_IMA, 1, 1024), std::vector<uint8_t>(n, 0x11));
    EXPECT_EQ(r.rc, KCMN_ERR_SYNTAX) << n;
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(r.slot[0][0], kGuard);
  }
  for (uint32_t channels : {1u, 2u}) {
    Decoded r = decode_block(dec_cfg(KXPCM_ADPCM_IMA, channels, 0x80000000u), std::vector<uint8_t>(64, 0x11));
    EXPECT_EQ(r.rc, KCMN_ERR_SYNTAX);
    EXPECT_EQ(r.slot[0][0], kGuard);
  }
}

TEST(ImaEncoder, StrictComparisons) {
  struct Case {
    int16_t x;
    uint8_t code;
  } cases[] = {{7, 3}, {8, 4}, {0, 0}, {-7, 11}, {-8, 12}, {1, 0}, {2, 1}};
  for (const auto &c : cases) {
    EncHandle e(enc_cfg(KXPCM_ADPCM_IMA));
    Encoded r = encode(e.h, {c.x}, 16);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.written, 5u);
    EXPECT_EQ(r.bytes[4], c.code) << c.x;  // high nibble 0 for an odd count
  }
}

TEST(ImaEncoder, BlockSizesAndRoom) {
  EncHandle m(enc_cfg(KXPCM_ADPCM_IMA, 1));
  EXPECT_EQ(encode(m.h, {}, 4).written, 4u);
  Encoded three = encode(m.h, {100, 200, 300}, 6);
  ASSERT_EQ(three.rc, 0);
  EXPECT_EQ(three.written, 6u);
  EXPECT_EQ(three.bytes[5] >> 4, 0);
  EXPECT_EQ(encode(m.h, {1, 2, 3}, 5).rc, KCMN_ERR_CORRUPT);

  EncHandle s(enc_cfg(KXPCM_ADPCM_IMA, 2));
  std::vector<int16_t> seventeen(17, 1000);
  Encoded r = encode(s.h, seventeen, 24);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.written, 24u);
  EXPECT_EQ(encode(s.h, seventeen, 23).rc, KCMN_ERR_CORRUPT);

  // Refused calls change neither the output nor the state.
  EncHandle a(enc_cfg(KXPCM_ADPCM_IMA, 1)), b(enc_cfg(KXPCM_ADPCM_IMA, 1));
  std::vector<int16_t> x(100);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(i * 300 - 15000);
  Encoded refused = encode(a.h, x, 53);
  EXPECT_EQ(refused.rc, KCMN_ERR_CORRUPT);
  EXPECT_EQ(refused.written, 0xDEADu);
  EXPECT_EQ(encode(a.h, x, 54).bytes, encode(b.h, x, 54).bytes);

  for (uint32_t huge : {0xFFFFFFFFu, 0xFFFFFFF0u}) {  // the size tests must not wrap
    for (kxpcme_hdl *h : {m.h, s.h}) {
      int16_t pcm[1] = {0};
      uint8_t buf[64];
      kcmn_pcm_out in{};
      in.count[0] = huge;
      in.buf[0] = pcm;
      kcmn_bs_in out{};
      out.data = buf;
      out.size = 64;
      uint32_t written = 77;
      EXPECT_EQ(kxpcme_encode(h, &in, &out, &written), KCMN_ERR_CORRUPT);
      EXPECT_EQ(written, 77u);
    }
  }
}

TEST(ImaCodec, EncoderBlocksDecodeOneSampleLate) {
  // Each header carries the previous block's last reconstruction, and the
  // decoder delivers the header first: a continuous signal, one sample late.
  std::vector<int16_t> x(3 * 504);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(9000 * std::sin(0.031 * static_cast<double>(i)));
  EncHandle e(enc_cfg(KXPCM_ADPCM_IMA, 1));
  DecHandle d(dec_cfg(KXPCM_ADPCM_IMA, 1, 256));
  const auto *st = static_cast<const kxpcme_ima_state *>(e.h->state);
  std::vector<int16_t> decoded, recon_ends;
  int16_t prev_end = 0;
  for (size_t k = 0; k < 3; ++k) {
    std::vector<int16_t> part(x.begin() + static_cast<long>(504 * k), x.begin() + static_cast<long>(504 * (k + 1)));
    Encoded blk = encode(e.h, part, 256);
    ASSERT_EQ(blk.written, 256u);
    EXPECT_EQ(static_cast<int16_t>(blk.bytes[0] | blk.bytes[1] << 8), prev_end);
    prev_end = st->ch[0].predictor;
    Decoded r = decode(d.h, blk.bytes);
    ASSERT_EQ(r.out.count[0], 504u);
    const std::vector<int16_t> s = r.samples(0);
    decoded.insert(decoded.end(), s.begin(), s.end());
  }
  EXPECT_EQ(decoded[0], 0);
  std::vector<int16_t> shifted(decoded.begin() + 1, decoded.end());
  std::vector<int16_t> ref(x.begin(), x.end() - 1);
  EXPECT_GT(olmk_test::compare_s16(shifted, ref).snr_db, 25.0);
}
