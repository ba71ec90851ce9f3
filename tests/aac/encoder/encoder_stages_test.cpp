// AAC encoder stages against hand-computed cases: creation and bit budget,
// block switching, band layout and low-pass, the writer's codes and counts,
// the quantiser and the reservoir's lending.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aac/decoder/aacd_tables.h"
#include "aac/encoder/aace_records.h"
#include "aac/encoder/encoder_util.h"
#include "support/test_support.h"

namespace {

using olmk::aac::kaacd_tbl_num_swb_long;
using olmk::aac::kaacd_tbl_num_swb_short;
using olmk::aac::kaacd_tbl_swb_long;
using olmk::aac::kaacd_tbl_swb_short;

// Owns one encoder handle for the span of a test. Creation passes no error word, so a refused
// configuration shows up solely as a null h. s() dereferences h without a check, so test h first
// wherever the configuration might be refused. The destructor hands even a null h to kaace_delete,
// a call that RefusalsAndBudgets also makes.
struct Handle {
  kaace_hdl *h = nullptr;
  explicit Handle(int br, int rate, int ch) {
    kaace_cfg c{br, rate, ch};
    h = kaace_create(&c, nullptr);
  }
  ~Handle() { kaace_delete(h); }
  kaace_state *s() const { return h->state; }
};

// Renders nbits bits as text, the top bit of a byte first, which is the order a stream is read in:
// the byte 0x31 gives "00110001". p must hold nbits rounded up to whole bytes.
std::string bits_of(const uint8_t *p, size_t nbits) {
  std::string s;
  for (size_t i = 0; i < nbits; ++i) s += ((p[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

TEST(AacEncoderCreate, RefusalsAndBudgets) {
  // The floor lies between 585 and 586 bit/s at 8000 Hz: 586 * 1024 / 8000 is 75.01 bits per
  // frame, 585 gives 74.88. The ceiling fits a limit on whole kilobits: 48999 passes as 48, and 48
  // * 1024 / 8 is exactly 6144, whereas 49 gives 6272. 44000 Hz is refused because it is not a
  // standard AAC rate.
  struct Case {
    int br, rate, ch, err;
  } cases[] = {
      {320000, 48000, 2, 0},  {320001, 48000, 2, -4}, {128000, 44100, 2, 0}, {128000, 44000, 2, -4},
      {64000, 48000, 0, -4},  {64000, 48000, 3, -4},  {0, 48000, 1, -4},     {-20000, 48000, 1, -4},
      {8000, 8000, 1, 0},     {400, 8000, 1, -4},     {586, 8000, 1, 0},     {585, 8000, 1, -4},     {10000, 96000, 2, -4}, {20000, 96000, 2, 0},
      // Above 6144 bits per channel and frame: refused, never clamped.
      {48999, 8000, 1, 0}, {49000, 8000, 1, -4}, {320000, 8000, 2, -4}, {288999, 48000, 1, 0}, {289000, 48000, 1, -4},
  };
  for (const Case &c : cases) {
    kaace_cfg cfg{c.br, c.rate, c.ch};
    // The odd starting value shows that success writes the error word too: it has to become 0.
    int32_t err = 12345;
    kaace_hdl *h = kaace_create(&cfg, &err);
    EXPECT_EQ(err, c.err) << c.br << " " << c.rate << " " << c.ch;
    EXPECT_EQ(h != nullptr, c.err == 0);
    kaace_delete(h);
    h = kaace_create(&cfg, nullptr);  // no error word: nothing is written
    EXPECT_EQ(h != nullptr, c.err == 0);
    kaace_delete(h);
  }
  EXPECT_EQ(kaace_create(nullptr, nullptr), nullptr);
  kaace_delete(nullptr);

  Handle st(320000, 48000, 2);
  ASSERT_NE(st.h, nullptr);
  // 320000 * 1024 / 48000 is 6826.67, cut to 6826. The reservoir is what that leaves of two
  // channels' 12288 bits, 5462, and its marks are a fifth (1092) and a half (2731) of it.
  EXPECT_EQ(st.s()->mean_bits, 6826);
  EXPECT_EQ(st.s()->res_level, 5462);
  EXPECT_EQ(st.s()->res_low, 1092);
  EXPECT_EQ(st.s()->res_high, 2731);
  EXPECT_EQ(st.s()->bandwidth, 22760 * 256);
  EXPECT_EQ(st.s()->last_gain, 150);

  // At the per-channel limit the reservoir is empty.
  Handle m8(48000, 8000, 1);
  ASSERT_NE(m8.h, nullptr);
  EXPECT_EQ(m8.s()->mean_bits, 6144);
  EXPECT_EQ(m8.s()->kbps, 48);
  EXPECT_EQ(m8.s()->res_level, 0);
  EXPECT_EQ(m8.s()->bandwidth, 10000 * 256);
}

// A refused call must leave the frame counter alone, so 41 survives the null arguments and the one
// good call makes it 42. The values 7 and 99 fit no setting of this encoder, which shows that
// kaace_encode leaves those two fields as the caller set them.
TEST(AacEncoderCreate, EncodeArgumentsAndCounter) {
  Handle e(64000, 44100, 1);
  std::vector<int16_t> pcm(1024, 0);
  std::vector<uint8_t> out(2048);
  kcmn_pcm_out p;
  std::memset(&p, 0, sizeof p);
  p.buf[0] = pcm.data();
  kcmn_bs_in o;
  std::memset(&o, 0, sizeof o);
  o.data = out.data();
  o.size = 2048;
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  fi.frame_count = 41;
  fi.channels = 7;
  fi.sample_rate = 99;
  EXPECT_EQ(kaace_encode(nullptr, &p, &o, &fi), -4);
  EXPECT_EQ(kaace_encode(e.h, nullptr, &o, &fi), -4);
  EXPECT_EQ(kaace_encode(e.h, &p, nullptr, &fi), -4);
  EXPECT_EQ(kaace_encode(e.h, &p, &o, nullptr), -4);
  EXPECT_EQ(fi.frame_count, 41u);
  ASSERT_EQ(kaace_encode(e.h, &p, &o, &fi), 0);
  EXPECT_EQ(fi.frame_count, 42u);
  EXPECT_EQ(fi.has_output, 1u);
  EXPECT_EQ(fi.channels, 7u);
  EXPECT_EQ(fi.sample_rate, 99u);
}

// Silence as the first block: one section of 49 zero bands, nothing else.
TEST(AacEncoderWriter, SilentMonoBlockIsFortySixBits) {
  Handle e(128000, 44100, 1);
  std::vector<int16_t> pcm(1024, 0);
  // The 0xAA fill makes a byte the encoder failed to write show up in the comparison below.
  std::vector<uint8_t> out(64, 0xAA);
  kcmn_pcm_out p;
  std::memset(&p, 0, sizeof p);
  p.buf[0] = pcm.data();
  kcmn_bs_in o{out.data(), 0, 64};
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  const int32_t level = e.s()->res_level;
  ASSERT_EQ(kaace_encode(e.h, &p, &o, &fi), 0);
  ASSERT_EQ(fi.consumed, 6u);
  // In order: element id and instance tag (7 bits), global gain (8), reserved bit, window sequence
  // (2), window shape, 49 bands (6), predictor flag, codebook 0 (4), section length 31 + 18 = 49
  // (10), the pulse, TNS and gain control flags (3), end element (3). That makes 46, and two zero
  // bits fill up the sixth byte.
  EXPECT_EQ(bits_of(out.data(), 48), std::string("0000000") + "00000000" + "0" + "00" + "0" + "110001" + "0" + "0000" +
                                         "11111" + "10010" + "000" + "111" + "00");
  EXPECT_EQ(e.s()->ics[0].global_gain, 0);
  // A full reservoir stays full: surplus is not banked beyond its size.
  EXPECT_EQ(e.s()->res_level, level);
}

// A section length is sent in units of 5 bits for long blocks and 3 bits for short ones, where a
// unit of all ones means "add this and read on". A length that is a multiple of 31 or 7 therefore
// needs a closing zero unit: 62 is sent as 31, 31, 0.
TEST(AacEncoderWriter, SectionLengthsAtTheEscapeValue) {
  struct Case {
    uint32_t seq;
    int bands;
    const char *bits;
  } cases[] = {
      {KAACE_ONLY_LONG, 31, "0001" "11111" "00000"},
      {KAACE_ONLY_LONG, 32, "0001" "11111" "00001"},
      {KAACE_ONLY_LONG, 62, "0001" "11111" "11111" "00000"},
      {KAACE_EIGHT_SHORT, 7, "0001" "111" "000"},
      {KAACE_EIGHT_SHORT, 8, "0001" "111" "001"},
  };
  for (const Case &c : cases) {
    Handle e(128000, 44100, 1);
    kaace_state *s = e.s();
    // kaace_section_data is given the state and not the writer, so the link to the handle has to
    // be set for it to reach the writer prepared below.
    s->handle = e.h;
    std::vector<uint8_t> buf(32, 0);
    kcmn_bsw_init(&e.h->writer, buf.data(), 32, nullptr);
    s->ics[0].window_sequence = c.seq;
    s->ics[0].window_groups = 1;
    s->ics[0].coded_bands = static_cast<uint8_t>(c.bands);
    // One codebook throughout joins the bands into a single section, so the expected text starts
    // with one 4-bit codebook number and has no second.
    for (int b = 0; b < c.bands; ++b) s->codebook[0][b] = 1;
    const std::string want = c.bits;
    // Mode 0 counts and mode 1 writes; both must come to the expected length.
    EXPECT_EQ(kaace_section_data(s, 0, 0), static_cast<int32_t>(want.size()));
    kaace_section_data(s, 0, 1);
    // cur points at the byte being filled and free_bits tells how many of its bits are still open,
    // 8 when none is used. After 14 bits cur is one byte on with 2 bits open: 8 + (8 - 2) = 14.
    const size_t written = 8 * static_cast<size_t>(e.h->writer.cur - e.h->writer.start) +
                           static_cast<size_t>(8 - e.h->writer.free_bits);
    ASSERT_EQ(written, want.size());
    // The partial last byte is filled from its low end.
    if (e.h->writer.free_bits != 8) *e.h->writer.cur = static_cast<uint8_t>(*e.h->writer.cur << e.h->writer.free_bits);
    EXPECT_EQ(bits_of(buf.data(), want.size()), want) << c.bands;
  }
}

// An escape is n ones, a zero, then the low n + 4 bits of the magnitude, whose top bit is implied.
// 40 is 32 + 8, so n is 1 and the code is 10 followed by 01000, which is 0x48 in 7 bits. The sign
// is ignored here, as it is sent apart from the escape. 8191 has n = 8, giving 9 + 12 = 21 bits.
TEST(AacEncoderWriter, EscapeSequences) {
  struct Case {
    int32_t v;
    uint32_t len, code;
  } cases[] = {{16, 5, 0x0}, {31, 5, 0xF}, {32, 7, 0x40}, {-40, 7, 0x48}, {8191, 21, (0x1FEu << 12) | 4095u}};
  for (const Case &c : cases) {
    uint32_t len = 0;
    EXPECT_EQ(kaace_fq_calc_bit_esc(c.v, &len), c.code) << c.v;
    EXPECT_EQ(len, c.len) << c.v;
  }
}

TEST(AacEncoderWriter, SpectralDataCounts) {
  // Codebook 11: 16 uses index 16 of its pair plus a five-bit escape.
  const int32_t esc[2] = {16, 0};
  // Index 17 * 16 + 0 picks the pair (16, 0) from a book of 17 by 17 entries, and the added 1 is
  // the sign of the one non-zero value. Counting needs no writer, hence the null state.
  EXPECT_EQ(kaace_spec_data(nullptr, 11, esc, 2, 0), static_cast<int32_t>(kaace_tbl_huff11[17 * 16][0] + 1 + 5));
  // Unsigned books add one sign bit per non-zero value, signed ones none.
  const int32_t quad[4] = {1, 0, -1, 1};
  // In a signed book the quad gives 27 * 1 + 9 * 0 + 3 * -1 + 1, and adding 40 moves the lowest
  // quad, four times -1, to index 0; the result is 65. The unsigned book on the next line indexes
  // by magnitude, 27 + 0 + 3 + 1 = 31, and pays three sign bits.
  EXPECT_EQ(kaace_spec_data(nullptr, 1, quad, 4, 0), static_cast<int32_t>(kaace_tbl_huff1[27 + 0 + 3 * -1 + 1 + 40][0]));
  EXPECT_EQ(kaace_spec_data(nullptr, 3, quad, 4, 0), static_cast<int32_t>(kaace_tbl_huff3[27 + 3 + 1][0] + 3));
  EXPECT_EQ(kaace_spec_data(nullptr, 0, quad, 4, 0), 0);
  EXPECT_EQ(kaace_spec_data(nullptr, 12, quad, 4, 0), 0);
  EXPECT_EQ(kaace_spec_data(nullptr, 3, quad, 0, 0), 0);
  // Out-of-range values are held at the book's limit, never read past it.
  const int32_t wild[4] = {1000, -1000, 99999, -5};
  for (int cb = 1; cb <= 11; ++cb) EXPECT_GT(kaace_spec_data(nullptr, cb, wild, 4, 0), 0) << cb;
}

// Every codeword of the encoder's books walks the decoder's tree to the
// values its index stands for.
TEST(AacEncoderTables, HuffmanBooksMatchTheDecoderTrees) {
  // Slot 0 holds the scale factor book, so that the slot number can also index the decoder's
  // trees. Slots 1 to 11 are the spectral codebooks under their own numbers.
  const uint32_t(*books[12])[2] = {kaace_tbl_huff12, kaace_tbl_huff1, kaace_tbl_huff2, kaace_tbl_huff3,
                                   kaace_tbl_huff4,  kaace_tbl_huff5, kaace_tbl_huff6, kaace_tbl_huff7,
                                   kaace_tbl_huff8,  kaace_tbl_huff9, kaace_tbl_huff10, kaace_tbl_huff11};
  const int sizes[12] = {121, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
  const int dims[12] = {1, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2};
  // This row, sgn and dims must fit the sizes: a signed book has 2 * lav + 1 values per position,
  // an unsigned one lav + 1, raised to the power of the dimension. Book 1 has 3^4 = 81 entries,
  // book 5 has 9^2 = 81 and book 11 has 17^2 = 289.
  const int lav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
  const bool sgn[12] = {false, true, true, false, false, true, true, false, false, false, false, false};
  for (int cb = 0; cb < 12; ++cb) {
    const int32_t *tree = kaacd_tbl_huff[cb];
    for (int idx = 0; idx < sizes[cb]; ++idx) {
      const uint32_t len = books[cb][idx][0], code = books[cb][idx][1];
      ASSERT_GE(len, 1u);
      ASSERT_LE(len, 19u);
      int32_t node = 0, leaf = 0;
      for (uint32_t i = 0; i < len; ++i) {
        // The tree is a flat array with two children per node, chosen by the code's bits from the
        // top down. A negative child is a leaf, and the walk must meet it on exactly the last bit:
        // sooner means that a shorter code is a prefix of this one, later that the code is
        // incomplete.
        const int32_t child = tree[2 * node + static_cast<int32_t>((code >> (len - 1 - i)) & 1u)];
        if (child < 0) {
          ASSERT_EQ(i, len - 1) << "book " << cb << " index " << idx << " ends early";
          leaf = child;
        } else {
          ASSERT_LT(i, len - 1) << "book " << cb << " index " << idx << " does not end at a leaf";
          node = child;
        }
      }
      if (cb == 0) {
        // Index 60 is the delta 0. The leaf stores the delta minus 64, which keeps the whole range
        // of -60 to 60 negative, from -124 to -4, and so recognisable as leaves.
        EXPECT_EQ(leaf + 64, idx - 60);
        continue;
      }
      // The index is a number in base m with the last value as its lowest digit, and signed books
      // take lav off each digit. Index 65 of book 1 has the digits 2, 1, 0, 2 and so stands for 1,
      // 0, -1, 1.
      const int m = sgn[cb] ? 2 * lav[cb] + 1 : lav[cb] + 1, off = sgn[cb] ? lav[cb] : 0;
      int rest = idx;
      std::vector<int> want(static_cast<size_t>(dims[cb]));
      for (int d = dims[cb] - 1; d >= 0; --d) {
        want[static_cast<size_t>(d)] = rest % m - off;
        rest /= m;
      }
      const uint32_t u = static_cast<uint32_t>(leaf);
      for (int d = 0; d < dims[cb]; ++d) {
        // A leaf packs its values one per byte from the bottom up, but the fourth has just 7 bits
        // because bit 31 is the sign that marks a leaf. The values are then sign-extended by hand:
        // 255 in 8 bits, or 127 in 7, becomes -1.
        const int bits = d == 3 ? 7 : 8;
        int v = static_cast<int>((u >> (8 * d)) & ((1u << bits) - 1u));
        if (v >= 1 << (bits - 1)) v -= 1 << bits;
        EXPECT_EQ(v, want[static_cast<size_t>(d)]) << "book " << cb << " index " << idx;
      }
    }
  }
}

TEST(AacEncoderTables, BandWidthsAreTheDecoderOffsets) {
  for (int i = 0; i < 12; ++i) {
    // Both tables are flat, with 51 widths per rate index for long blocks and 15 for short ones.
    // Summing the full row, not just the bands in use, makes a non-zero filler show up in the
    // totals of 1024 and 128.
    const uint8_t *wl = kaace_tbl_cb_w_long + 51 * i, *ws = kaace_tbl_cb_w_short + 15 * i;
    ASSERT_EQ(kaace_tbl_max_sfb_long[i], kaacd_tbl_num_swb_long[i]);
    ASSERT_EQ(kaace_tbl_max_sfb_short[i], kaacd_tbl_num_swb_short[i]);
    int sum = 0;
    for (int b = 0; b < 51; ++b) {
      if (b < kaace_tbl_max_sfb_long[i]) {
        EXPECT_EQ(wl[b], kaacd_tbl_swb_long[i][b + 1] - kaacd_tbl_swb_long[i][b]) << i << " " << b;
      } else {
        EXPECT_EQ(wl[b], 0);
      }
      sum += wl[b];
    }
    EXPECT_EQ(sum, 1024);
    sum = 0;
    for (int b = 0; b < 15; ++b) {
      if (b < kaace_tbl_max_sfb_short[i]) {
        EXPECT_EQ(ws[b], kaacd_tbl_swb_short[i][b + 1] - kaacd_tbl_swb_short[i][b]);
      }
      sum += ws[b];
    }
    EXPECT_EQ(sum, 128);
  }
  // Rate index 5, 32 kHz, uses its full row, so the row length of 51 cannot be reduced.
  EXPECT_EQ(kaace_tbl_max_sfb_long[5], 51);
  const uint8_t w64[12] = {4, 4, 4, 4, 4, 4, 8, 8, 8, 16, 28, 36};
  EXPECT_EQ(std::memcmp(kaace_tbl_cb_w_short + 15 * 2, w64, 12), 0);
}

TEST(AacEncoderTables, QuantiserTables) {
  EXPECT_EQ(kaace_tbl_pow34q27[0], 3526975);
  EXPECT_EQ(kaace_tbl_pow34q27[256], 5931642);
  const int32_t scale[4] = {4194304, 4987896, 5931642, 7053950};
  EXPECT_EQ(std::memcmp(kaace_tbl_pow34scale, scale, sizeof scale), 0);
  EXPECT_EQ(kaace_tbl_istep_m[84], 4194304);
  EXPECT_EQ(kaace_tbl_istep_e[84], 4);
  EXPECT_EQ(kaace_tbl_istep_m[0], 7053950);
  EXPECT_EQ(kaace_tbl_istep_e[0], 19);
  EXPECT_EQ(kaace_tbl_istep_e[210], -20);
  for (int g = 0; g <= 210; ++g) {
    ASSERT_GE(kaace_tbl_istep_m[g], 1 << 22);
    ASSERT_LT(kaace_tbl_istep_m[g], 1 << 23);
    // A step is a 23-bit mantissa and an exponent biased by 26. Gain 84 gives 2^22 * 2^(4 - 26) =
    // 1, and going 16 gains down multiplies it by 8. The tolerance is slightly above the rounding
    // error of a mantissa near 2^22.
    const double step = kaace_tbl_istep_m[g] * std::ldexp(1.0, kaace_tbl_istep_e[g] - 26);
    EXPECT_NEAR(step / std::pow(2.0, -3.0 * (g - 84) / 16.0), 1.0, 1.5e-7) << g;
  }
  EXPECT_EQ(kaace_tbl_compval0[127], 7692341);
  for (int i = 0; i <= 9; ++i) EXPECT_EQ(kaace_tbl_x34_max[i], 0);
  // An entry is the largest powered value that its gain can bring within about 8191. At gain 68
  // the multiplier is 8, and 1024 * 8 lands at that limit; at gain 84 the multiplier is 1 and the
  // entry is the limit itself.
  EXPECT_EQ(kaace_tbl_x34_max[68], 1024);
  EXPECT_EQ(kaace_tbl_x34_max[84], 8191);
  EXPECT_EQ(kaace_tbl_x34_max[138], 8388607);
  const uint32_t recip[12] = {357914, 389566, 536871, 715828, 779132, 1073742,
                              1431656, 1558265, 2147484, 2863312, 3116530, 4294967};
  EXPECT_EQ(std::memcmp(kaace_tbl_fs_recip, recip, sizeof recip), 0);
}

TEST(AacEncoderQuantiser, PowerAndNormalisation) {
  EXPECT_EQ(kaace_qpow34(0), 0);
  // The function gives (128 * |x|)^0.75, so an input of 1 becomes 128^0.75 = 38.05 and -2 becomes
  // 256^0.75 = 64. The factor 128 keeps small inputs apart that would otherwise round together.
  EXPECT_EQ(kaace_qpow34(1), 38);
  EXPECT_EQ(kaace_qpow34(-2), 64);
  EXPECT_EQ(kaace_qpow34((1 << 23) - 1), 5931641);
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const int32_t x = static_cast<int32_t>(rng() % ((1u << 23) - 1)) + 1;
    const double want = std::pow(128.0 * x, 0.75);
    // One unit allows for rounding and the relative part for fixed-point precision; at the top of
    // the range the two come to about 13 units in 5.9 million.
    EXPECT_NEAR(kaace_qpow34(x), want, 1.0 + want * 2e-6) << x;
  }
  int32_t sh = 99;
  EXPECT_EQ(kaace_fq_norm(0, &sh), 0);
  EXPECT_EQ(sh, 0);
  // Normalising shifts left until the magnitude lies in 2^22 to 2^23 - 1 and reports the shift: 3
  // needs 21 places to become 6291456. Zero has no such form, so above it comes back unchanged and
  // the shift is set to 0.
  EXPECT_EQ(kaace_fq_norm(1, &sh), 1 << 22);
  EXPECT_EQ(sh, 22);
  EXPECT_EQ(kaace_fq_norm(-3, &sh), -(3 << 21));
  EXPECT_EQ(sh, 21);
  const int32_t v[6] = {3, 9, -1, 7, 2, 0};
  EXPECT_EQ(kaace_fq_ix_max(v, v + 6), 9);
  EXPECT_EQ(kaace_fq_ix_max(v, v), 0);
}

TEST(AacEncoderQuantiser, StepsRoundingAndTheEscapeLimit) {
  std::mt19937 rng(11);
  std::vector<int32_t> x34(1024), q(1024);
  for (int g : {20, 60, 83, 84, 100, 140, 200, 210}) {
    for (auto &v : x34) v = static_cast<int32_t>(rng() % 5931642);
    kaace_fq_qxr_pow(g, x34.data(), q.data());
    for (int i = 0; i < 1024; ++i) {
      // The rounding adds 0.4054 and not 0.5, so a product of 1.55 still gives 1. One unit of
      // slack covers the limited precision of the multiplier.
      const double want = std::floor(x34[static_cast<size_t>(i)] * std::pow(2.0, -3.0 * (g - 84) / 16.0) + 0.4054);
      ASSERT_NEAR(q[static_cast<size_t>(i)], std::min(want, 8191.0), 1.0) << g << " " << x34[static_cast<size_t>(i)];
    }
  }
  // Largest magnitude 3: minimum gain 49, where the value would quantise to
  // 8223; streams carry at most 8191, so the quantiser stops there.
  const int32_t v3 = kaace_qpow34(3);
  // The scan finds the smallest gain whose limit admits the peak. v3 is 384^0.75 rounded, 87, and
  // gain 49 multiplies by 2^(105/16) = 94.5, which is where 8223 comes from.
  int min_gain = 0;
  while (kaace_tbl_x34_max[min_gain] < v3) ++min_gain;
  EXPECT_EQ(min_gain, 49);
  std::fill(x34.begin(), x34.end(), v3);
  kaace_fq_qxr_pow(49, x34.data(), q.data());
  EXPECT_EQ(q[0], 8191);
  // Gain 211 is one past the last step checked in QuantiserTables and still has to give zeros.
  kaace_fq_qxr_pow(211, x34.data(), q.data());
  EXPECT_EQ(q[0], 0);
}

// The share is first split evenly, 2600 into 1300 per channel. What can be lent is the level, held
// at the high mark of 2000 and counted as nothing below the low mark of 800, and res_rest is what
// a loan leaves of it. Stereo at level 3000: 2000 is available, half would be 1000, 677 is lent
// and 1323 remains.
TEST(AacEncoderQuantiser, ReservoirLending) {
  struct Case {
    int32_t channels, share, level, demand;
    int32_t b0, b1, rest;
  } cases[] = {
      // Mono long block: nothing extra.
      {1, 1333, 4000, -50, 1333, 0, 2000},
      // Short block, reservoir at its high mark or above: half of it, at most 677.
      {1, 1333, 4000, 1050, 1333 + 677, 0, 2000 - 677},
      {1, 1333, 9000, 1050, 1333 + 677, 0, 2000 - 677},
      // Below the low mark nothing is lent.
      {1, 1333, 799, 1050, 1333, 0, 0},
      // Stereo: channel 0 takes at most half the available bits, channel 1
      // up to 677 of the rest.
      {2, 2600, 1000, 1050, 1300 + 500, 1300 + 500, 500},
      {2, 2600, 3000, 1050, 1300 + 677, 1300 + 677, 2000 - 677},
  };
  for (const Case &c : cases) {
    Handle e(64000 * c.channels, 48000, c.channels);
    kaace_state *s = e.s();
    // Overwriting these four fields makes the rows independent of the budget that the bit rate
    // would give.
    s->frame_share = c.share;
    s->res_level = c.level;
    s->res_low = 800;
    s->res_high = 2000;
    int32_t budgets[2] = {0, 0};
    olmk::aac::enc::budget_from_reservoir(s, 0, budgets, c.demand);
    EXPECT_EQ(budgets[0], c.b0) << c.level;
    // Checked before channel 1 runs, because that call draws on the rest channel 0 has left. The
    // channels must be budgeted in this order.
    EXPECT_EQ(s->res_rest, c.rest) << c.level;
    if (c.channels == 2) {
      olmk::aac::enc::budget_from_reservoir(s, 1, budgets, c.demand);
      EXPECT_EQ(budgets[1], c.b1) << c.level;
    }
  }
}

TEST(AacEncoderTransform, LowPassAtTheBandwidth) {
  Handle e(128000, 44100, 2);
  ASSERT_EQ(e.s()->bandwidth, 3713024);
  std::vector<int32_t> c(1024, 1);
  kaace_tf_lpf(c.data(), KAACE_ONLY_LONG, e.s()->bandwidth, 4);
  EXPECT_EQ(c[674], 1);
  EXPECT_EQ(c[675], 0);
  EXPECT_EQ(c[1023], 0);
  std::fill(c.begin(), c.end(), 1);
  kaace_tf_lpf(c.data(), KAACE_EIGHT_SHORT, e.s()->bandwidth, 4);
  EXPECT_EQ(c[84], 1);
  EXPECT_EQ(c[85], 0);
  EXPECT_EQ(c[127], 0);
  EXPECT_EQ(c[128], 1);  // one short transform only
  // Above the Nyquist frequency nothing is cut.
  std::fill(c.begin(), c.end(), 1);
  kaace_tf_lpf(c.data(), KAACE_ONLY_LONG, 14504 * 256, 11);
  EXPECT_EQ(c[1023], 1);
}

// Short blocks: eight transforms, band-interleaved, with offsets that count
// eight windows per band.
TEST(AacEncoderTransform, ShortBlockLayout) {
  std::mt19937 rng(3);
  for (int idx : {2, 3, 4, 7, 11}) {
    static const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    // Six bits per sample make 6144 per frame of 1024, the limit for one channel. The integer
    // division cuts the result to whole kilobits: 22050 Hz gives 132300, used as 132000.
    Handle e(std::min(256000, 6 * rates[idx] / 1000 * 1000), rates[idx], 1);  // at most the highest rate
    ASSERT_NE(e.h, nullptr);
    kaace_state *s = e.s();
    std::vector<int16_t> hist(3072);
    for (auto &v : hist) v = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
    std::vector<int32_t> scratch(1024), spectrum(1024);
    s->ics[0].window_sequence = KAACE_EIGHT_SHORT;
    kaace_tf(s, 0, hist.data(), scratch.data(), spectrum.data());
    const int nb = kaace_tbl_max_sfb_short[idx];
    EXPECT_EQ(static_cast<int>(s->ics[0].max_sfb), nb);
    EXPECT_EQ(s->ics[0].coded_bands, nb);
    // Seven set bits join each later window to the one before it, so the eight form a single
    // group.
    EXPECT_EQ(s->ics[0].sf_grouping, 127u);
    EXPECT_EQ(s->ics[0].group_len[0], 8);
    EXPECT_EQ(s->offset[nb], 1024);

    std::vector<int32_t> win(128), work(128), want;
    std::vector<std::vector<int32_t>> wins;
    for (int w = 0; w < 8; ++w) {
      // The reference path: eight short windows, 128 samples apart from sample 448 on, which
      // centres them in a block of 2048. They are low-passed before the interleaving, because the
      // filter cuts a single short transform and would hit the wrong lines afterwards.
      kaac_mdct(hist.data() + 448 + 128 * w, work.data(), win.data(), KAACE_EIGHT_SHORT, 0, 0);
      kaace_tf_lpf(win.data(), KAACE_EIGHT_SHORT, s->bandwidth, idx);
      wins.push_back(win);
    }
    int start = 0;
    for (int b = 0; b < nb; ++b) {
      EXPECT_EQ(s->offset[b], 8 * start);
      const int width = kaacd_tbl_swb_short[idx][b + 1] - kaacd_tbl_swb_short[idx][b];
      for (int w = 0; w < 8; ++w)
        for (int k = 0; k < width; ++k) want.push_back(wins[static_cast<size_t>(w)][static_cast<size_t>(start + k)]);
      start += width;
    }
    EXPECT_EQ(spectrum, want) << "rate index " << idx;

    // Reusing the state shows that a long block replaces the interleaved offsets of the short
    // block before it with the plain band offsets.
    s->ics[0].window_sequence = KAACE_LONG_START;
    kaace_tf(s, 0, hist.data(), scratch.data(), spectrum.data());
    EXPECT_EQ(static_cast<int>(s->ics[0].max_sfb), kaacd_tbl_num_swb_long[idx]);
    for (int b = 0; b <= kaacd_tbl_num_swb_long[idx]; ++b) EXPECT_EQ(s->offset[b], kaacd_tbl_swb_long[idx][b]);
  }
}

// Input of `calls` calls of one channel's silence with noise bursts starting
// at sample 100 of the given calls, lasting `len` samples (0: to the end).
std::vector<int16_t> bursts(int calls, std::vector<int> at, int len, int channels, int channel_mask) {
  std::vector<int16_t> pcm(static_cast<size_t>(calls) * 1024 * static_cast<size_t>(channels), 0);
  // The seed is fixed and the generator advances just for channels in the mask, so masks 1 and 2
  // put identical noise into the left or the right channel.
  std::mt19937 rng(5);
  for (int call : at) {
    // With a length given, the end is not clipped to the buffer: call * 1024 + 100 + len must stay
    // within calls * 1024.
    const int end = len ? call * 1024 + 100 + len : calls * 1024;
    for (int i = call * 1024 + 100; i < end; ++i)
      for (int c = 0; c < channels; ++c)
        if (channel_mask & (1 << c))
          pcm[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(static_cast<int>(rng() % 16001) - 8000);
  }
  return pcm;
}

// Runs one encoder over the input, so that its detector state carries over between calls, and
// returns channel 0's window sequence after each call: 0 long, 1 start, 2 eight short, 3 stop.
// Channel 1's go to other when it is given. pcm must hold whole frames.
std::vector<uint32_t> sequences(const std::vector<int16_t> &pcm, int channels, std::vector<uint32_t> *other) {
  Handle e(64000 * channels, 44100, channels);
  std::vector<uint32_t> seqs;
  std::vector<uint8_t> out(8192);
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  for (size_t at = 0; at < pcm.size(); at += 1024 * static_cast<size_t>(channels)) {
    kcmn_pcm_out p;
    std::memset(&p, 0, sizeof p);
    p.buf[0] = const_cast<int16_t *>(pcm.data() + at);
    kcmn_bs_in o{out.data(), 0, 8192};
    EXPECT_EQ(kaace_encode(e.h, &p, &o, &fi), 0);
    seqs.push_back(e.s()->ics[0].window_sequence);
    if (other) other->push_back(e.s()->ics[1].window_sequence);
  }
  return seqs;
}

// A start block has to come before short ones, so an attack found in call 5 makes that call's
// block the start (1), call 6 is short (2) and call 7 returns to long blocks through a stop (3).
TEST(AacEncoderBlockSwitching, AttackSwitchesTheBlockThatHoldsIt) {
  // The onset in call 5 lies in the short windows of call 6's block.
  EXPECT_EQ(sequences(bursts(10, {5}, 0, 1, 1), 1, nullptr),
            (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 0}));
  // Attacks two calls apart: the stop block in between stays short.
  EXPECT_EQ(sequences(bursts(12, {5, 7}, 300, 1, 1), 1, nullptr),
            (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 2, 2, 3, 0, 0}));
  // Attacks in consecutive calls extend the run.
  EXPECT_EQ(sequences(bursts(11, {5, 6}, 300, 1, 1), 1, nullptr),
            (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 2, 3, 0, 0}));
}

// The noise is in one channel, so the silent one can switch only by following it. The two masks
// check this in both directions.
TEST(AacEncoderBlockSwitching, StereoChannelsSwitchTogether) {
  for (int mask : {1, 2}) {
    std::vector<uint32_t> right;
    const auto left = sequences(bursts(10, {4}, 0, 2, mask), 2, &right);
    EXPECT_EQ(left, (std::vector<uint32_t>{0, 0, 0, 0, 1, 2, 3, 0, 0, 0})) << mask;
    EXPECT_EQ(left, right);
  }
}

TEST(AacEncoderBlockSwitching, QuietInputStaysLong) {
  std::vector<int16_t> pcm(20 * 1024);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::lround(40 * std::sin(2 * 3.141592653589793 * 2000.0 * static_cast<double>(i) / 44100.0)));
  // The sine peaks at 40, so 50 is a small step up. It falls in call 4, after the detector has
  // seen several calls of steady level.
  for (size_t i = 5000; i < 5003; ++i) pcm[i] = 50;  // a small click stays under the threshold too
  for (uint32_t s : sequences(pcm, 1, nullptr)) EXPECT_EQ(s, 0u);
}

// The peak arrays compare each segment with the one before, the first with
// the previous call's last: a steady level never fires, a jump does.
TEST(AacEncoderBlockSwitching, DetectorThresholds) {
  Handle e(64000, 44100, 1);
  kaace_state *s = e.s();
  std::vector<int16_t> in(1024, 0);
  // The calls build on each other: silence leaves zero peaks, the loud signal is then compared
  // with those, and its repetition with the loud ones. Their order cannot be changed.
  EXPECT_EQ(kaace_transient_detect(s, in.data(), 0), 0);
  for (int d = 0; d < 4; ++d)
    for (int k = 1; k <= 16; ++k) EXPECT_EQ(s->peaks[0][d][k], 0);
  // An alternating full-scale signal passes the high-pass almost unchanged
  // and wraps the 16-bit filter output, but is still seen as an attack.
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i & 1) ? 32767 : -32768;
  EXPECT_EQ(kaace_transient_detect(s, in.data(), 0), 2);
  EXPECT_GT(s->peaks[0][0][1], 100);
  // Element 0 holds the last segment of the call before, here still silence, and elements 1 to 16
  // hold this call's segments.
  EXPECT_EQ(s->peaks[0][0][0], 0);
  // The same input again: no rise against the carried-over peak.
  EXPECT_EQ(kaace_transient_detect(s, in.data(), 0), 0);
  EXPECT_EQ(s->peaks[0][3][0], s->peaks[0][3][16]);
}

// Bits counted by the writer's counting mode, plus the block's fixed fields,
// are the bits it writes (up to the byte alignment), on real input.
TEST(AacEncoderWriter, CountingMatchesWriting) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (int ch : {1, 2}) {
    const auto pcm = aace_test::signal("bursts", 32000, ch, 1.5);
    ASSERT_FALSE(pcm.empty());
    Handle e(48000 * ch, 32000, ch);
    std::vector<uint8_t> out(8192);
    kcmn_frame_info fi;
    std::memset(&fi, 0, sizeof fi);
    int shorts = 0;
    // A partial frame at the end is left out, because a call takes 1024 samples per channel.
    for (size_t at = 0; at + 1024 * static_cast<size_t>(ch) <= pcm.size(); at += 1024 * static_cast<size_t>(ch)) {
      kcmn_pcm_out p;
      std::memset(&p, 0, sizeof p);
      p.buf[0] = const_cast<int16_t *>(pcm.data() + at);
      kcmn_bs_in o{out.data(), 0, 8192};
      ASSERT_EQ(kaace_encode(e.h, &p, &o, &fi), 0);
      kaace_state *s = e.s();
      // Channel 0's sequence stands for both channels, and the offsets used below have no channel
      // index either. Both rely on stereo channels switching together.
      int64_t bits = olmk::aac::enc::fixed_bits(ch, static_cast<int32_t>(s->ics[0].window_sequence));
      for (int c = 0; c < ch; ++c) {
        // The recount works on what the encode call left behind, its codebooks, offsets and
        // quantised lines, so it has to run before the next call replaces them.
        bits += kaace_section_data(s, c, 0) + kaace_scf_data(s, c, 0);
        const int32_t *q = e.h->quantised + 1024 * c;
        for (int b = 0; b < s->ics[c].coded_bands; ++b)
          bits += kaace_spec_data(s, s->codebook[c][b], q + s->offset[b], s->offset[b + 1] - s->offset[b], 0);
      }
      shorts += s->ics[0].window_sequence == KAACE_EIGHT_SHORT;
      EXPECT_EQ((bits + 7) / 8, fi.consumed) << "call " << at / 1024 / static_cast<size_t>(ch);
    }
    // Without some short blocks in the signal, the comparison would not cover their fields and
    // section lengths.
    EXPECT_GT(shorts, 3);
  }
}

}  // namespace
