// G.711: the ITU-T G.191 reference sweep bit for bit, the code boundaries,
// the output layouts and the encoder's room test.
#include <gtest/gtest.h>

#include <cstring>

#include "olmkac/exports/pcm.h"
#include "support/test_support.h"
#include "tests/pcm/pcm_test_util.h"
#include "tests/pcm/tolerance.h"

using namespace pcm_test;

namespace {

// The sweep files are 16-bit little-endian words; code files hold a code in
// the low 8 bits of each word.
std::vector<int16_t> words(const std::string &name) { return olmk_test::read_s16le(olmk_test::testdata("g711/" + name)); }

std::vector<uint8_t> codes(const std::string &name) { return low_bytes(words(name)); }

// The third argument is the sample count because G.711 gives one code byte per sample, so the five
// boundary samples of the room test need five bytes.
std::vector<uint8_t> encode_all(uint32_t codec, const std::vector<int16_t> &pcm) {
  return pcm_test::encode_all(codec, pcm, pcm.size());
}

}  // namespace

TEST(G711, ReferenceSweepBitExact) {
  const std::vector<int16_t> src = words("sweep.src");
  // The size check keeps an empty or cut-off source file from turning the loops below into a
  // comparison of nothing.
  ASSERT_GT(src.size(), 1000u);
  struct Law {
    uint32_t codec;
    const char *codes, *expanded;
  } laws[] = {{KXPCM_G711_ALAW, "sweep-r.a", "sweep-r.a-a"}, {KXPCM_G711_MLAW, "sweep-r.u", "sweep-r.u-u"}};
  // Each law runs both directions from files: linear source to codes, then codes to expanded
  // linear.
  for (const auto &law : laws) {
    const std::vector<uint8_t> ref_codes = codes(law.codes);
    const std::vector<uint8_t> got_codes = encode_all(law.codec, src);
    ASSERT_EQ(got_codes.size(), ref_codes.size()) << law.codes;
    size_t bad = 0;
    // Mismatches are counted rather than asserted one by one, so a wrong table yields a single
    // failure instead of thousands.
    for (size_t i = 0; i < ref_codes.size(); ++i) bad += got_codes[i] != ref_codes[i];
    EXPECT_EQ(bad, 0u) << law.codes;

    const std::vector<int16_t> ref_pcm = words(law.expanded);
    // The decoder is fed the reference codes, not the codes just produced, so an encoder fault
    // cannot show up a second time as a decoder fault.
    const std::vector<int16_t> got_pcm = decode_all(law.codec, ref_codes);
    ASSERT_EQ(got_pcm.size(), ref_pcm.size()) << law.expanded;
    EXPECT_TRUE(pcm_tolerance::matches(got_pcm, ref_pcm))
        << law.expanded << ": " << olmk_test::describe(olmk_test::compare_s16(got_pcm, ref_pcm));
  }
}

// The decode values follow from the code bits. A-law 0xAA XOR 0x55 is 0xFF: positive, segment 7,
// step 15, hence (15 * 16 + 8 + 256) << 6 = 32256. Mu-law 0x80 inverted is 0x7F: positive, segment
// 7, step 15, hence ((15 * 8 + 132) << 7) - 132 = 32124. A-law has no zero level, so its smallest
// outputs are 8 and -8, while mu-law has two codes for zero.
TEST(G711, CodeBoundaries) {
  struct Case {
    uint32_t codec;
    uint8_t code;
    int16_t value;
  } dec_cases[] = {
      {KXPCM_G711_ALAW, 0xD5, 8},     {KXPCM_G711_ALAW, 0x55, -8},     {KXPCM_G711_ALAW, 0xAA, 32256},
      {KXPCM_G711_ALAW, 0x2A, -32256}, {KXPCM_G711_MLAW, 0xFF, 0},      {KXPCM_G711_MLAW, 0x7F, 0},
      {KXPCM_G711_MLAW, 0x80, 32124},  {KXPCM_G711_MLAW, 0x00, -32124},
  };
  for (const auto &c : dec_cases) EXPECT_EQ(decode_all(c.codec, {c.code})[0], c.value) << int(c.code);

  // Negative samples are folded by one's complement, so -1 becomes magnitude 0 with the negative
  // sign, and -32768 becomes 32767 without overflowing. Mu-law adds a bias of 132: 32635 + 132 is
  // 32767, the last sum that fits in 15 bits, so 32636 and the folded -32637 must be clipped
  // before the bias is added.
  struct EncCase {
    uint32_t codec;
    int16_t value;
    uint8_t code;
  } enc_cases[] = {
      {KXPCM_G711_ALAW, 0, 0xD5},     {KXPCM_G711_ALAW, -1, 0x55},     {KXPCM_G711_ALAW, 32767, 0xAA},
      {KXPCM_G711_ALAW, -32768, 0x2A}, {KXPCM_G711_MLAW, 0, 0xFF},      {KXPCM_G711_MLAW, -1, 0x7F},
      {KXPCM_G711_MLAW, 32767, 0x80},  {KXPCM_G711_MLAW, -32768, 0x00}, {KXPCM_G711_MLAW, 32635, 0x80},
      {KXPCM_G711_MLAW, 32636, 0x80},  {KXPCM_G711_MLAW, -32637, 0x00},
  };
  for (const auto &c : enc_cases) EXPECT_EQ(encode_all(c.codec, {c.value})[0], c.code) << c.value;
}

TEST(G711, EveryCodeRoundTrips) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (uint32_t codec : {KXPCM_G711_ALAW, KXPCM_G711_MLAW}) {
    // Going from code to value and back must be the identity, since a decoded value lies inside
    // the interval of its own code.
    const std::vector<uint8_t> back = encode_all(codec, decode_all(codec, all));
    for (int i = 0; i < 256; ++i) {
      const int want = codec == KXPCM_G711_MLAW && i == 0x7F ? 0xFF : i;  // negative zero comes back positive
      EXPECT_EQ(back[i], want) << "codec " << codec << " code " << i;
    }
  }
}

TEST(G711, OutputLayouts) {
  const std::vector<uint8_t> data = {0xD5, 0x2A, 0xAA};
  const std::vector<int16_t> mono = {8, -32256, 32256};
  // The slot is the first buffer that receives samples: 0 for one channel or interleaved output, 1
  // for two planar channels, which fill slots 1 and 2. The byte count is twice the sample count,
  // and interleaved duplication doubles both, from 3 samples and 6 bytes to 6 and 12.
  struct Case {
    uint32_t out_channels, layout;
    int slot;
    uint32_t count, bytes, channels, interleaved;
    bool dup;
  } cases[] = {
      {0, 1, 0, 3, 6, 1, 1, false}, {1, 0, 0, 3, 6, 1, 0, false}, {2, 1, 0, 6, 12, 2, 1, true},
      {2, 0, 1, 3, 6, 2, 0, false},
  };
  for (const auto &c : cases) {
    DecHandle d(dec_cfg(KXPCM_G711_ALAW, 1, 0, c.out_channels, c.layout));
    ASSERT_NE(d.h, nullptr);
    Decoded r = decode(d.h, data, 16);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.guards_intact);
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(r.out.count[c.slot], c.count);
    EXPECT_EQ(r.out.bytes[c.slot], c.bytes);
    EXPECT_EQ(r.out.channels, c.channels);
    EXPECT_EQ(r.out.interleaved, c.interleaved);
    EXPECT_EQ(r.out.bits, 16u);
    EXPECT_EQ(r.out.sample_rate, 12345u);  // never written
    std::vector<int16_t> want = mono;
    if (c.dup) want = {8, 8, -32256, -32256, 32256, 32256};
    EXPECT_EQ(r.samples(c.slot), want);
    // In the planar case both channel slots must hold the full mono signal, and the unused
    // interleaved slot must keep its guard value and a count of 0.
    if (c.slot == 1) {
      EXPECT_EQ(r.out.count[2], 3u);
      EXPECT_EQ(r.samples(2), mono);
      EXPECT_EQ(r.slot[0][0], kGuard);  // slot 0 left alone
      EXPECT_EQ(r.out.count[0], 0u);
    } else {
      EXPECT_EQ(r.slot[1][0], kGuard);
    }
  }
  // One byte to two interleaved channels: two equal samples.
  DecHandle d(dec_cfg(KXPCM_G711_MLAW, 1, 0, 2, 1));
  Decoded r = decode(d.h, {0x80});
  EXPECT_EQ(r.out.count[0], 2u);
  EXPECT_EQ(r.out.bytes[0], 4u);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.samples(0), (std::vector<int16_t>{32124, 32124}));
}

TEST(G711, EncoderRoomTest) {
  EncHandle e(enc_cfg(KXPCM_G711_ALAW));
  // Empty input succeeds and stores a length of 0, unlike a refusal, which leaves the caller's
  // length as it was.
  Encoded r = encode(e.h, {}, 4);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.written, 0u);
  r = encode(e.h, {1, 2, 3, 4, 5}, 4);
  EXPECT_EQ(r.rc, KCMN_ERR_CORRUPT);
  EXPECT_EQ(r.written, 0xDEADu);  // not stored

  // A count of 2^31 or more must be refused, not read as a negative count.
  for (uint32_t huge : {0x80000000u, 0xFFFFFFFFu}) {
    int16_t pcm[1] = {0};
    uint8_t buf[8];
    // The fill pattern makes a stray write visible, and 77 in the length does the same for the
    // count. The input array has one sample, so an encoder that let the count through would also
    // read past it.
    std::memset(buf, 0xA5, sizeof buf);
    kcmn_pcm_out in{};
    in.count[0] = huge;
    in.buf[0] = pcm;
    kcmn_bs_in out{};
    out.data = buf;
    out.size = 8;
    uint32_t written = 77;
    EXPECT_EQ(kxpcme_encode(e.h, &in, &out, &written), KCMN_ERR_CORRUPT) << huge;
    EXPECT_EQ(written, 77u);
    EXPECT_EQ(buf[0], 0xA5);
  }
}

// The two-channel kernels are compared with the mono kernels on the same bytes: both samples of a
// pair must equal the mono sample.
TEST(G711, ConversionKernelsHandleAnyCount) {
  // Long runs (any vector path) and short tails must give the per-sample values.
  std::vector<uint8_t> src = olmk_test::random_bytes(1000, 7);
  // The counts surround a block of 16 and include 0, where the guard is the only element that may
  // be looked at.
  for (int32_t n : {0, 1, 15, 16, 17, 999}) {
    // The spare elements past the end hold the guard, so a kernel that rounds its count up to a
    // whole block is caught at index n, or at 2 * n for two channels.
    std::vector<int16_t> one(n + 1, kGuard), two(2 * n + 2, kGuard);
    kxpcmd_g711_alaw_to_linear(src.data(), one.data(), n);
    kxpcmd_g711_alaw_to_linear_pck_2ch(src.data(), two.data(), n);
    EXPECT_EQ(one[n], kGuard);
    EXPECT_EQ(two[2 * n], kGuard);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(two[2 * i], one[i]);
      ASSERT_EQ(two[2 * i + 1], one[i]);
    }
    kxpcmd_g711_mlaw_to_linear(src.data(), one.data(), n);
    kxpcmd_g711_mlaw_to_linear_pck_2ch(src.data(), two.data(), n);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(two[2 * i + 1], one[i]);
  }
  // The null destination shows that the negative count returns before the first store.
  kxpcmd_g711_alaw_to_linear(src.data(), nullptr, -5);  // a count below 1 converts nothing
}

TEST(G711, HugeInputAndMissingBuffersRefused) {
  // 4 bytes of output per input byte: a count that cannot be described in
  // the record's 32-bit byte fields is refused before anything is written.
  DecHandle d(dec_cfg(KXPCM_G711_ALAW, 1, 0, 2, 1));
  uint8_t byte = 0xD5;
  int16_t pcm[4] = {kGuard, kGuard, kGuard, kGuard};
  kcmn_bs_in in{};
  in.data = &byte;  // never read: the size test comes first
  // 0x40000000 bytes times 4 is exactly 2^32, which would wrap to 0 in 32 bits and look like an
  // empty output.
  in.size = 0x40000000;
  kcmn_pcm_out out{};
  out.buf[0] = pcm;
  uint32_t used = 77;
  EXPECT_EQ(kxpcmd_decode(d.h, &in, &out, &used), KCMN_ERR_CORRUPT);
  EXPECT_EQ(used, 77u);
  EXPECT_EQ(pcm[0], kGuard);
  // Planar output without its second buffer.
  DecHandle p(dec_cfg(KXPCM_G711_ALAW, 1, 0, 2, 0));
  // Value initialisation leaves buf[2] null, while two planar channels need buf[1] and buf[2]. The
  // input is cut to one valid byte, so the missing buffer is the only reason left to refuse, and
  // it must be noticed before the first channel is written.
  kcmn_pcm_out planar{};
  planar.buf[1] = pcm;
  in.size = 1;
  EXPECT_EQ(kxpcmd_decode(p.h, &in, &planar, &used), KCMN_ERR_ARG);
  EXPECT_EQ(pcm[0], kGuard);
}
