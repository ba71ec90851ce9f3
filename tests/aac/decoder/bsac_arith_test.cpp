// The BSAC arithmetic decoder against the test-side encoder: symbols of
// every side-information model, binary and equiprobable decisions, and the
// renormalisation counts that the layers charge to their budgets.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bsac_coder.h"

namespace {

// Packs one-bit-per-entry code into bytes, first bit in the top position: bit 9 lands in byte 1
// under mask 0x40. A partial byte is filled with zeros, so 30 bits take 4 bytes plus the 4
// appended.
std::vector<uint8_t> pack(const std::vector<uint8_t> &bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8 + 4, 0);  // the four zero bytes the driver appends
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return out;
}

// The model tables fall towards 0 and the entry of the last symbol is the 0 itself, hence the
// added one: {9000, 4000, 0} has 3 symbols. A table without a 0 would be read past its end.
int symbols_of(const uint16_t *m) {
  int n = 0;
  while (m[n] != 0) ++n;
  return n + 1;
}

// One coded step with the value and renormalisation count the decoder must reproduce. `model` is
// set for kind 0 only and `p` for kind 1 only.
struct Op {
  int kind;  // 0 symbol, 1 decision, 2 sign
  const uint16_t *model;
  uint32_t p;
  int value;
  int count;
};

TEST(BsacArith, RandomSequencesOfAllModelsRoundTrip) {
  std::vector<const uint16_t *> models;
  for (int i = 0; i < 8; ++i) models.push_back(kaacd_tbl_bsac_cband_model[i]);
  // Starts at 1 because scalefactor model 0 means that no symbol is sent.
  for (int i = 1; i < 8; ++i) models.push_back(kaacd_tbl_bsac_scf_model[i]);
  models.push_back(kaacd_tbl_bsac_noise_flag_model);
  models.push_back(kaacd_tbl_bsac_ms_model);
  models.push_back(kaacd_tbl_bsac_stereo_model);
  models.push_back(kaacd_tbl_bsac_noise_mode_model);
  models.push_back(kaacd_tbl_bsac_noise_energy_model);
  std::mt19937 rng(21);
  for (int run = 0; run < 20; ++run) {
    bsac_test::AcEncoder enc;
    std::vector<Op> ops(2000);
    for (auto &op : ops) {
      op.kind = static_cast<int>(rng() % 3);
      if (op.kind == 0) {
        op.model = models[rng() % models.size()];
        // skewed towards the rare symbols, where the carries happen
        const int n = symbols_of(op.model);
        // Half of the draws are uniform, the other half take one of the last two symbols: with 23
        // symbols, 22 or 21.
        op.value = (rng() & 1) ? static_cast<int>(rng() % static_cast<unsigned>(n)) : n - 1 - static_cast<int>(rng() % 2);
        op.count = enc.symbol(op.model, op.value);
      } else if (op.kind == 1) {
        op.p = static_cast<uint32_t>(kaacd_tbl_bsac_spec_prob[rng() % 1016]);
        op.value = static_cast<int>(rng() % 4 == 0);
        op.count = enc.bit(op.p, op.value);
      } else {
        op.value = static_cast<int>(rng() & 1);
        op.count = enc.half(op.value);
      }
    }
    const auto bytes = pack(enc.finish());
    kcmn_bsr r;
    kcmn_bsr_init(&r, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
    // Same start as the encoder: value 0, range 1 and 30 shifts pending, so the first step widens
    // the range to 2^30 and reads 30 bits.
    kaacd_bsac_ac_state ac{0, 1, 30};
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op &op = ops[i];
      int32_t count = 0;
      int value = 0;
      if (op.kind == 0) {
        uint16_t s = 0;
        count = olmk::aac::bsac_decode_symbol(op.model, &r, &ac, &s);
        value = s;
      } else if (op.kind == 1) {
        value = static_cast<int>(olmk::aac::bsac_decide(op.p, &r, &ac, &count));
      } else {
        value = static_cast<int>(olmk::aac::bsac_decide_equiprobable(&r, &ac, &count));
      }
      // Stops at the first mismatch, since after one wrong step the decoder's state no longer
      // follows the code and later differences say nothing.
      ASSERT_EQ(value, op.value) << "run " << run << " step " << i;
      ASSERT_EQ(count, op.count) << "run " << run << " step " << i;
      // Before a step the range is at least 2^29, so one part in 16384 is at least 2^15, and no
      // choice can leave less. The value must stay inside the range, or it would point outside the
      // coded interval.
      ASSERT_GE(ac.range, 1u << 15);
      ASSERT_LT(ac.value, ac.range);
    }
  }
}

// The first symbol loads 30 bits into a range of 2^30 (r = 65536): model 7
// gives its last symbol for a value of 0, symbol 1 just below r x 16376 and
// symbol 0, a probability of 8 in 16384, from there up.
TEST(BsacArith, FirstSymbolOfAFrame) {
  const uint16_t *m7 = kaacd_tbl_bsac_cband_model[7];
  struct Case {
    uint32_t first30;
    int sym;
  } cases[] = {{0, 22}, {65536u * 16376u - 1u, 1}, {65536u * 16376u, 0}, {(1u << 30) - 1u, 0}};
  for (const auto &c : cases) {
    // Left-aligns the 30 bits in a 32-bit word; the two spare low bits are zero and belong to the
    // next read.
    const uint32_t word = c.first30 << 2;
    const uint8_t bytes[8] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                              static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0, 0, 0, 0};
    kcmn_bsr r;
    kcmn_bsr_init(&r, bytes, 8, nullptr);
    kaacd_bsac_ac_state ac{0, 1, 30};
    uint16_t s = 99;
    const int16_t n = olmk::aac::bsac_decode_symbol(m7, &r, &ac, &s);
    EXPECT_EQ(s, c.sym) << c.first30;
    // The width of the symbol's interval, with 16384 as the upper edge of symbol 0. For symbol 0
    // that is 65536 x 8 = 2^19, which needs 10 shifts to get back to 2^29.
    const uint32_t hi = s == 0 ? 16384u : m7[s - 1];
    EXPECT_EQ(ac.range, 65536u * (hi - m7[s]));
    EXPECT_EQ(n, bsac_test::renorm_count(ac.range));
    // The shift is only noted here and is carried out at the start of the next step.
    EXPECT_EQ(ac.pending, n);
  }
  // A range that fell below 2^14 cannot decode.
  const uint8_t zeros[8] = {};
  kcmn_bsr r;
  kcmn_bsr_init(&r, zeros, 8, nullptr);
  // 1000 >> 14 is 0, so every symbol would have an interval of width zero; the decoder must report
  // -1.
  kaacd_bsac_ac_state bad{0, 1000, 0};
  uint16_t s = 0;
  EXPECT_EQ(olmk::aac::bsac_decode_symbol(m7, &r, &bad, &s), -1);
}

TEST(BsacArith, ExportedBinaryDecisionReadsNothing) {
  // The smallest renormalised range, the largest multiple of 2^14 below 2^30, and one with low
  // bits set that the split has to drop.
  for (uint32_t range : {1u << 29, (1u << 30) - (1u << 14), (1u << 29) + 12345u}) {
    const uint32_t t = (range >> 14) * 8192u;
    uint32_t v = t - 1, rg = range;
    uint16_t pend = 99;
    EXPECT_EQ(kaacd_decode_symbol2(8192, &v, &rg, &pend), 0u);
    EXPECT_EQ(rg, t);
    EXPECT_EQ(v, t - 1);
    EXPECT_EQ(pend, bsac_test::renorm_count(t));
    v = t + 5;
    // The first call overwrote the range with its lower half, so it is set again for the upper
    // one.
    rg = range;
    EXPECT_EQ(kaacd_decode_symbol2(8192, &v, &rg, &pend), 1u);
    EXPECT_EQ(v, 5u);
    // The upper part is taken from the range without its low 14 bits: for 2^29 + 12345 it is 2^28,
    // and the 12345 is lost.
    EXPECT_EQ(rg, (range & ~0x3FFFu) - t);
    if ((range & 0x3FFF) == 0) {
      EXPECT_EQ(rg, t);
    }
    EXPECT_EQ(pend, bsac_test::renorm_count(rg));
  }
}

}  // namespace
