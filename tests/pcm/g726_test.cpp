// G.726 core stages against hand-computed values, and the decoder and
// encoder calls: packing, sample offset, room test, reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "olmkac/exports/pcm.h"
#include "support/test_support.h"
#include "tests/pcm/pcm_test_util.h"

using namespace pcm_test;

namespace {

// The pool keeps three consecutive pointers per codec, starting at codec 3, so codec 5 begins at
// entry 6. The first of the three is read here; the second and third have other element types and
// are cast where they are used.
const int16_t *dqln(uint32_t codec) { return static_cast<const int16_t *>(kxpcm_g726_dq_tbl_pool[(codec - 3) * 3]); }

}  // namespace

// A code has codec - 1 bits, so codec 5 has 16 codes. Codes c and n - 1 - c are bitwise
// complements that stand for the same magnitude with opposite signs, such as 7 and 8, so each
// table must read the same from both ends.
TEST(G726Core, TablesMirror) {
  for (uint32_t codec = 3; codec <= 6; ++codec) {
    const uint32_t n = 1u << (codec - 1);
    const auto *d = dqln(codec);
    const auto *w = static_cast<const int16_t *>(kxpcm_g726_dq_tbl_pool[(codec - 3) * 3 + 1]);
    const auto *f = static_cast<const uint8_t *>(kxpcm_g726_dq_tbl_pool[(codec - 3) * 3 + 2]);
    for (uint32_t c = 0; c < n; ++c) {
      EXPECT_EQ(d[c], d[n - 1 - c]);
      EXPECT_EQ(w[c], w[n - 1 - c]);
      EXPECT_EQ(f[c], f[n - 1 - c]);
      EXPECT_LE(f[c], 7);
    }
    const kxpcme_g726_quan &q = kxpcme_g726_quan_tbl[codec - 3];
    // The quantizer works on magnitudes, so its levels separate only half of the codes: 16 codes
    // need 7 levels. They must rise strictly, or some code could never be chosen.
    EXPECT_EQ(q.count, n / 2 - 1);
    for (uint32_t i = 1; i < q.count; ++i) EXPECT_LT(q.levels[i - 1], q.levels[i]);
  }
}

// The table entry is a logarithm to which y >> 2 is added before the antilog. For codec 5, code 7
// and y = 5120, 425 + 1280 = 1705 splits into exponent 13 and fraction 41, giving ((128 + 41) <<
// 7) >> 1 = 10816. A negative sum gives magnitude 0, as for code 0 and for code 7 of the 3-bit
// codec.
TEST(G726Core, InverseQuantizer) {
  struct Case {
    uint32_t codec, code;
    int32_t y;
    uint32_t mag;
  } cases[] = {
      {5, 1, 544, 2}, {5, 4, 544, 9}, {5, 7, 5120, 10816}, {6, 15, 5120, 23296}, {5, 0, 5120, 0}, {4, 7, 5120, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(kxpcm_g726_dq_compute_diff(dqln(c.codec)[c.code], c.y), c.mag) << c.code;
}

TEST(G726Core, ScaleFactorStaysInRange) {
  std::vector<uint8_t> rnd = olmk_test::random_bytes(4000, 3);
  // The slow scale factor has 6 more fraction bits than y, so 34816 is 544 << 6 and both start at
  // the lower limit.
  uint32_t yl = 34816;
  int32_t y = 544;
  for (size_t i = 0; i + 1 < rnd.size(); i += 2) {
    const int32_t wi = (rnd[i] % 2) ? 1122 : -22;
    const uint32_t al = rnd[i + 1] % 65;
    // This repeats the fast update with its rounding: the shift of -y rounds down, so y = 544 and
    // wi = -22 give 544 - 22 - 17 = 505, which the clamp lifts back to 544.
    const int32_t yut = y + wi + ((-y) >> 5);
    const int32_t yu = yut < 544 ? 544 : (yut > 5120 ? 5120 : yut);
    const uint32_t next = kxpcm_g726_dq_compute_sf(wi, y, &yl, al);
    ASSERT_GE(next, 544u);
    ASSERT_LE(next, 5120u);
    // A speed of 64 gives the fast factor the full weight, so the slow one drops out and the
    // result can be predicted exactly.
    if (al == 64) {
      ASSERT_EQ(next, static_cast<uint32_t>(yu));
    }
    // The result is fed back as the next y while yl carries on in place, so the range is tested
    // along a running sequence rather than on isolated inputs.
    y = static_cast<int32_t>(next);
  }
}

TEST(G726Core, SpeedControlAndTransition) {
  uint32_t dms = 0, dml = 0, ap = 0;
  // Large AP: AL is 64.
  ap = 300;
  EXPECT_EQ(kxpcm_g726_dq_ctrl_adapt_speed(0, &dms, &dml, &ap, 1, 544), 64u);
  // The 19 is 300 / 16 rounded away from zero, because the shift works on -300. AX contributes 512
  // >> 4 = 32, so AP ends at 313.
  EXPECT_EQ(ap, 300u - 19u + 32u);  // AX = 1 with TD set
  // Steady input with a large Y: AX = 0 and AP decays.
  dms = 1000;
  dml = 4000;
  ap = 160;
  // The two averages agree, as 1000 << 2 equals 4000, and y is not small, so AP only loses 160 >>
  // 4 = 10. The speed is taken from the updated AP: 150 >> 2 is 37, where the old 160 would give
  // 40.
  EXPECT_EQ(kxpcm_g726_dq_ctrl_adapt_speed(2, &dms, &dml, &ap, 0, 2000), 150u >> 2);
  EXPECT_EQ(ap, 150u);
  // Threshold fixed once yl reaches 0x50000.
  EXPECT_EQ(kxpcm_g726_td_detect_transition(0x50000, 23808), 0);
  // The fixed threshold is (31 << 10) * 3/4 = 23808, and the comparison is strict: 23808 itself is
  // no transition, but 23809 is.
  EXPECT_EQ(kxpcm_g726_td_detect_transition(0x50000, 23809), 1);
  EXPECT_EQ(kxpcm_g726_td_detect_transition(0x7FFFF, 23809), 1);
  // Below: (32 + frac) << int, times 3/4.
  EXPECT_EQ(kxpcm_g726_td_detect_transition(34816, 48), 0);  // yl>>15 = 1, frac 2: (34 << 1) * 3/4 = 51
  EXPECT_EQ(kxpcm_g726_td_detect_transition(34816, 52), 1);
}

// The return value is the floor of the base-2 logarithm, the exponent is one more, and the
// mantissa is scaled into 32 to 63. For 23296 these are 14, 15 and 45. Zero has no logarithm, so
// it returns -1 and is stored with exponent 0 and mantissa 32.
TEST(G726Core, FloatingRecords) {
  kxpcm_g726_flt f;
  EXPECT_EQ(kxpcm_g726_pred_int_to_float(0, &f), -1);
  EXPECT_EQ(f.sign, 0);
  EXPECT_EQ(f.exp, 0);
  EXPECT_EQ(f.mant, 32);
  kxpcm_g726_pred_int_to_float(-1, &f);
  EXPECT_EQ(f.sign, 1);
  EXPECT_EQ(f.exp, 1);
  EXPECT_EQ(f.mant, 32);
  EXPECT_EQ(kxpcm_g726_pred_uint_to_float(23296, 1, &f), 14);
  EXPECT_EQ(f.exp, 15);
  EXPECT_EQ(f.mant, (23296 << 6) >> 15);
  kxpcm_g726_pred_uint_to_float(0, 1, &f);  // minus-infinity level: the sign stays
  EXPECT_EQ(f.sign, 1);
  EXPECT_EQ(f.mant, 32);
}

TEST(G726Core, PoleCoefficientLimits) {
  std::vector<uint8_t> rnd = olmk_test::random_bytes(30000, 11);
  uint8_t pk[2] = {0, 0};
  int16_t a[2] = {0, 0};
  for (size_t i = 0; i + 1 < rnd.size(); i += 2) {
    // Bit 0 selects a negative value and bit 1 a non-negative one; with both clear the value is 0,
    // so the branch without a gradient is visited often too.
    const int32_t dqsez = (rnd[i] & 1) ? -(rnd[i + 1] + 1) : (rnd[i] & 2) ? rnd[i + 1] : 0;
    kxpcm_g726_pred_update_coeff_a(dqsez, pk, a);
    // The sign history is shifted by the caller, after the update, because the update compares the
    // current sign with the two before it.
    pk[1] = pk[0];
    pk[0] = dqsez < 0;
    ASSERT_GE(a[1], -12288);
    ASSERT_LE(a[1], 12288);
    // The limit on the first coefficient depends on the second one just computed, so the pair is
    // checked after every step; together the bounds keep the two-pole predictor stable.
    ASSERT_LE(std::abs(a[0]), 15360 - a[1]);
  }
  // FA1 saturates at 32764: A1 = 9000, PK0 = PK1 = PK2 -> UGA2 = (16384 - 32764) >> 7.
  int16_t sat[2] = {9000, 0};
  uint8_t same[2] = {0, 0};
  kxpcm_g726_pred_update_coeff_a(5, same, sat);
  // 4 * 9000 = 36000 is above the cap, so 32764 is used and the new coefficient is -16380 >> 7 =
  // -128. Without the cap it would be -154.
  EXPECT_EQ(sat[1], (16384 - 32764) >> 7);
  EXPECT_EQ(sat[0], 9000 + 192 - (9000 >> 8));
  // dqsez of 0: no gradient, leak only.
  int16_t leak[2] = {1000, -1000};
  kxpcm_g726_pred_update_coeff_a(0, same, leak);
  // Right shifts round down, so -1000 leaks by 8 to -992 while 1000 leaks by only 3 to 997. The
  // second coefficient uses a shift of 7 and the first a shift of 8.
  EXPECT_EQ(leak[1], -1000 - (-1000 >> 7));
  EXPECT_EQ(leak[0], 1000 - (1000 >> 8));
}

TEST(G726Core, ZeroCoefficientLeak) {
  for (int bits : {2, 3, 4, 5}) {
    int16_t b[6] = {1024, -1024, 1024, 0, 0, 0};
    kxpcm_g726_flt dq[6];
    for (auto &r : dq) r = {0, 0, 32};
    dq[1].sign = 1;
    kxpcm_g726_pred_update_coeff_b(0, 0, bits, b, dq);  // DQ = 0: leak only
    // The 5-bit codec leaks half as fast as the others, so the expected values depend on the
    // width.
    const int shift = bits == 5 ? 9 : 8;
    EXPECT_EQ(b[0], 1024 - (1024 >> shift));
    EXPECT_EQ(b[1], -1024 - (-1024 >> shift));
    kxpcm_g726_pred_update_coeff_b(0, 5, bits, b, dq);  // signs: + for equal, - for different
    EXPECT_EQ(b[3], 128);
    // The second call leaks the already leaked value and then subtracts 128 for the differing
    // sign. With a shift of 8 the steps are -1024, -1020, -1016 and finally -1144.
    EXPECT_EQ(b[1], -1024 - (-1024 >> shift) - ((-1024 - (-1024 >> shift)) >> shift) - 128);
  }
  // A coefficient of -32768 weighs with magnitude 8192 (exponent 14).
  int16_t b[6] = {-32768, 0, 0, 0, 0, 0};
  kxpcm_g726_flt dq[6];
  for (auto &r : dq) r = {0, 0, 32};
  kxpcm_g726_pred_uint_to_float(1000, 0, &dq[0]);
  // The magnitude 32768 >> 2 = 8192 has mantissa 32, and 1000 has mantissa 62 and exponent 10, so
  // m is (1984 + 48) >> 4 = 127 and the product is -(127 << 5) = -4064. The other five products
  // shift down to 0.
  const int32_t m = (32 * dq[0].mant + 48) >> 4;
  EXPECT_EQ(kxpcm_g726_pred_mul_accum_coeff_b(b, dq), -(m << (14 + dq[0].exp - 19)));
}

TEST(G726Decoder, PackingAndOffset) {
  // 32 kbit/s from the initial state: code 7 -> 90, code 8 -> -86, 0 and 15 -> 2.
  EXPECT_EQ(decode_all(5, {0x70})[0], 90);
  // The output is the 14-bit reconstruction times 4 plus 2. Codes 7 and 8 reconstruct to 22 and
  // -22, hence 90 and -86, and a zero reconstruction gives 2.
  EXPECT_EQ(decode_all(5, {0x80})[0], -86);
  EXPECT_EQ(decode_all(5, {0x00})[0], 2);
  EXPECT_EQ(decode_all(5, {0xF0})[0], 2);
  // 24 kbit/s: one byte holds two whole codes; the last two bits are dropped.
  EXPECT_EQ(decode_all(4, {0xFF}).size(), 2u);
  // 16 kbit/s: four codes a byte, the first in the top bits.
  const std::vector<int16_t> four = decode_all(3, {0x1B});  // codes 0, 1, 2, 3
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0], decode_all(3, {0x00})[0]);
  EXPECT_GT(four[0], 0);
  // The multiple of 4 plus 2 leaves the low two bits at binary 10 for negative samples as well.
  for (int16_t s : four) EXPECT_EQ(s & 3, 2);
  // 40 kbit/s: 5 bytes are 8 codes.
  EXPECT_EQ(decode_all(6, olmk_test::random_bytes(5, 1)).size(), 8u);
}

TEST(G726Decoder, LayoutsAndReset) {
  const std::vector<uint8_t> data = olmk_test::random_bytes(300, 5);
  DecHandle mono(dec_cfg(5));
  const Decoded first = decode(mono.h, data);
  ASSERT_EQ(first.rc, 0);
  ASSERT_EQ(first.out.count[0], 600u);
  EXPECT_EQ(first.out.channels, 1u);
  const Decoded second = decode(mono.h, data);
  EXPECT_NE(second.samples(0), first.samples(0));  // the state carried on
  EXPECT_EQ(kxpcmd_reset(mono.h), 0);
  const Decoded again = decode(mono.h, data);
  EXPECT_EQ(again.samples(0), first.samples(0));

  // Each layout gets a new handle, so it starts from the reset state and can be compared with the
  // first mono run.
  DecHandle planar(dec_cfg(5, 1, 0, 2, 0));
  const Decoded p = decode(planar.h, data);
  EXPECT_EQ(p.out.count[1], 600u);
  EXPECT_EQ(p.out.count[2], 600u);
  EXPECT_EQ(p.out.bytes[2], 1200u);
  EXPECT_EQ(p.samples(1), first.samples(0));
  EXPECT_EQ(p.samples(2), first.samples(0));
  EXPECT_EQ(p.slot[0][0], kGuard);
  EXPECT_EQ(p.out.interleaved, 0u);

  DecHandle dup(dec_cfg(5, 1, 0, 2, 1));
  const Decoded q = decode(dup.h, data);
  EXPECT_EQ(q.out.count[0], 1200u);
  EXPECT_EQ(q.out.bytes[0], 2400u);
  for (size_t i = 0; i < 600; ++i) {
    ASSERT_EQ(q.slot[0][2 * i], first.slot[0][i]);
    ASSERT_EQ(q.slot[0][2 * i + 1], first.slot[0][i]);
  }
}

TEST(G726Decoder, HugeInputRefused) {
  // (8 x size) / bits and the byte counts must not wrap in 32 bits.
  DecHandle d(dec_cfg(3));
  uint8_t byte = 0;
  int16_t pcm[4] = {kGuard, kGuard, kGuard, kGuard};
  kcmn_bs_in in{};
  in.data = &byte;
  // At 2 bits a code each byte gives 4 samples of 2 bytes, so both the sample count and the byte
  // count go far beyond 32 bits.
  in.size = 0x7FFFFFFF;
  kcmn_pcm_out out{};
  out.buf[0] = pcm;
  uint32_t used = 77;
  EXPECT_EQ(kxpcmd_decode(d.h, &in, &out, &used), KCMN_ERR_CORRUPT);
  EXPECT_EQ(used, 77u);
  EXPECT_EQ(pcm[0], kGuard);
}

TEST(G726Encoder, CodesFromInitialState) {
  struct Case {
    uint32_t codec;
    int16_t x;
    uint8_t code;
  } cases[] = {{5, 0, 15}, {5, 100, 7}, {5, -100, 8}, {3, 0, 0}};
  // A sample of 100 is 25 on the 14-bit scale, whose logarithm 584 less 544 >> 2 = 136 leaves 448,
  // in the top interval, so the code is 7 and its negative is the complement 8. Zero would
  // quantize to 0, which codecs with 3 or more bits replace by all ones.
  for (const auto &c : cases) {
    EncHandle e(enc_cfg(c.codec));
    Encoded r = encode(e.h, {c.x}, 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes[0] >> (8 - (c.codec - 1)), c.code) << c.x;
  }
}

TEST(G726Encoder, NeverSendsAllZeroCode) {
  std::vector<uint8_t> rnd = olmk_test::random_bytes(4000, 9);
  std::vector<int16_t> pcm(2000);
  // Shifting by 0 to 8 bits varies the level from full scale down to 8 bits, which drives the
  // quantizer through loud and very quiet input.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((rnd[2 * i] | rnd[2 * i + 1] << 8) >> (i % 9));
  // Codec 3 is left out because its 2-bit code 0 is a normal output, as a zero sample from the
  // initial state shows.
  for (uint32_t codec : {4u, 5u, 6u}) {
    const int bits = static_cast<int>(codec - 1);
    EncHandle e(enc_cfg(codec));
    for (size_t i = 0; i < pcm.size(); ++i) {
      Encoded r = encode(e.h, {pcm[i]}, 1);
      ASSERT_NE(r.bytes[0] >> (8 - bits), 0) << codec << " at " << i;
    }
  }
}

TEST(G726Encoder, RoomTestAndPartialByte) {
  const std::vector<int16_t> five = {100, -200, 300, -400, 500};
  EncHandle a(enc_cfg(4));
  // The second encoder never sees the refused call, so equal bytes later prove that the refusal
  // left the first one's state untouched.
  EncHandle b(enc_cfg(4));
  Encoded refused = encode(a.h, five, 1);  // needs (3 x 5 + 7) / 8 = 2
  EXPECT_EQ(refused.rc, KCMN_ERR_CORRUPT);
  EXPECT_EQ(refused.written, 0xDEADu);
  Encoded ok = encode(a.h, five, 2);
  ASSERT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.written, 2u);
  EXPECT_EQ(ok.bytes[1] & 1, 0);  // 15 bits of codes and a zero bit
  EXPECT_EQ(encode(b.h, five, 2).bytes, ok.bytes);  // the refused call changed nothing
  Encoded none = encode(a.h, {}, 3);
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.written, 0u);

  // With 3 bits a sample, 0xFFFFFFFF samples wrap to 0xFFFFFFFD bits; adding 7 wraps again to 4,
  // and 4 / 8 = 0 bytes would seem to fit.
  for (uint32_t huge : {0x80000000u, 0xFFFFFFFFu}) {  // bits x n must not wrap
    int16_t pcm[1] = {0};
    uint8_t buf[8] = {};
    kcmn_pcm_out in{};
    in.count[0] = huge;
    in.buf[0] = pcm;
    kcmn_bs_in out{};
    out.data = buf;
    out.size = 8;
    uint32_t written = 77;
    EXPECT_EQ(kxpcme_encode(a.h, &in, &out, &written), KCMN_ERR_CORRUPT);
    EXPECT_EQ(written, 77u);
  }
}

TEST(G726Codec, EncoderReconstructionIsDecoderOutput) {
  // What the decoder gives for the encoder's codes is the encoder's own
  // reconstruction, one 14-bit step from the input for a slow signal.
  std::vector<int16_t> pcm(4000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
  for (uint32_t codec = 3; codec <= 6; ++codec) {
    EncHandle e(enc_cfg(codec));
    Encoded r = encode(e.h, pcm, pcm.size());
    ASSERT_EQ(r.rc, 0);
    const std::vector<int16_t> back = decode_all(codec, r.bytes);
    // 4000 samples fill whole bytes at every width from 2 to 5 bits, so no padding is decoded as
    // an extra sample and the lengths match for the comparison.
    ASSERT_EQ(back.size(), (r.bytes.size() * 8) / (codec - 1));
    const olmk_test::PcmDiff diff = olmk_test::compare_s16(back, pcm);
    // The floors are indexed by codec - 3 and rise by 6 dB for each extra bit per code.
    const double want_snr[] = {8, 14, 20, 26};
    EXPECT_GT(diff.snr_db, want_snr[codec - 3]) << codec << ": " << olmk_test::describe(diff);
  }
}
