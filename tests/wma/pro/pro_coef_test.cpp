// WMA Pro coefficient codes: the trees against the shared code list (Kraft
// sum, prefix property, every code word decodes), and the vector/run-level
// decoders against an encoder written from the stream format, also when the
// bits arrive a byte at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wma/pro/pro.h"
#include "wma/pro_encoder.h"

namespace {

using namespace olmk::wma;
using namespace pro_test;

// Checks the coefficient decoding chain from single Huffman symbols up to whole channels and a
// folded stereo pair. The tree tests look codes up by table name in the shared code list, while
// the coefficient tests have Encoder write random values and expect the same values back. Channel
// wires the linked decoder structures by hand, so a test can call the decoder without opening a
// stream. A reader that runs dry returns kErrOnHold, and the caller must extend the reader and
// call again on the same state. Quantiser steps and channel weights are compared with values
// computed in floating point.
const std::map<std::string, const int16_t *> &trees() {
  static const std::map<std::string, const int16_t *> t = {
      {"kwmadp_tbl_g_wma_huff_dec_tbls_0_0", kwmadp_tbl_g_wma_huff_dec_tbls_0_0},
      {"kwmadp_tbl_g_wma_huff_dec_tbls_1_0", kwmadp_tbl_g_wma_huff_dec_tbls_1_0},
      {"kwmadp_tbl_g_wma_huff_dec_tbls_2_0", kwmadp_tbl_g_wma_huff_dec_tbls_2_0},
      {"kwmadp_tbl_g_wma_huff_dec_tbls_3_ss", kwmadp_tbl_g_wma_huff_dec_tbls_3_ss},
      {"kwmadp_tbl_g_wma_huff_dec_tbls_3_sm", kwmadp_tbl_g_wma_huff_dec_tbls_3_sm}};
  return t;
}

TEST(WmaProHuffman, TreesAreCompletePrefixCodesAndDecodeEveryWord) {
  const CodeList &cl = code_list();
  for (const auto &t : trees()) {
    SCOPED_TRACE(t.first);
    const auto it = cl.codes.find(t.first);
    ASSERT_NE(it, cl.codes.end());
    const std::vector<std::string> &c = it->second;
    // Sums the share of the code space each word takes, in units of 2^-22: a 1-bit word adds 2^21,
    // half the total. Reaching exactly 2^22 means no bit pattern is left unassigned. The shift
    // needs words of at most 22 bits.
    uint64_t kraft = 0;
    for (const auto &b : c) kraft += uint64_t{1} << (22 - b.size());
    EXPECT_EQ(kraft, uint64_t{1} << 22);
    for (size_t i = 0; i < c.size(); ++i)
      for (size_t j = 0; j < c.size(); ++j)
        if (i != j) {
          // A word shorter than c[i] compares unequal because its substring is shorter. Duplicates
          // are caught too, since both orders of each pair are tried.
          EXPECT_NE(c[j].compare(0, c[i].size(), c[i]), 0) << i << " prefixes " << j;
        }
    std::mt19937 rng(7);
    for (size_t sym = 0; sym < c.size(); ++sym) {
      BitWriter w;
      w.put(c[sym]);
      // The 32 random bits guarantee the look-ahead the decoder waits for even behind a 1-bit
      // code, and they let the test check what comes back in rest.
      const uint32_t tail = rng();
      w.put(tail, 32);
      kcmn_bsr r;
      kcmn_bsr_init(&r, w.bytes.data(), static_cast<int32_t>(w.bytes.size()), nullptr);
      uint32_t len = 0, s = 0, rest = 0;
      ASSERT_EQ(kwmad_huff_dec_get(t.second, &r, &len, &s, &rest), 0);
      // The position of a word in the code list is its symbol number.
      EXPECT_EQ(s, sym);
      EXPECT_EQ(len, c[sym].size());
      // With a 1-bit code 22 tail bits are compared, so both sides shift right by 10. Codes of at
      // most 22 bits leave at least one valid bit, which keeps that shift below 32.
      const uint32_t valid = 23 - len;  // bits of the 23-bit look-ahead after the code
      EXPECT_EQ(rest >> (32 - valid), tail >> (32 - valid));
    }
  }
}

TEST(WmaProHuffman, WaitsFor23Bits) {
  const uint8_t one_bit_code[2] = {0x00, 0x00};  // "0": symbol 126 of the group tree
  kcmn_bsr r;
  kcmn_bsr_init(&r, one_bit_code, 2, nullptr);
  uint32_t len = 0, s = 0;
  // Sixteen bits hold the whole 1-bit code and still are not enough, because the decoder asks for
  // its full look-ahead before it decodes anything.
  EXPECT_EQ(kwmad_huff_dec_get(kwmadp_tbl_g_wma_huff_dec_tbls_0_0, &r, &len, &s, nullptr), kErrOnHold);
  const uint8_t three[3] = {0x00, 0x00, 0x00};
  // Starting over with 24 bits passes the limit; only one of them is consumed as the code.
  kcmn_bsr_init(&r, three, 3, nullptr);
  ASSERT_EQ(kwmad_huff_dec_get(kwmadp_tbl_g_wma_huff_dec_tbls_0_0, &r, &len, &s, nullptr), 0);
  EXPECT_EQ(s, 126u);
  EXPECT_EQ(len, 1u);
}

TEST(WmaProCoefficients, EscapesResumeInsideTheirFields) {
  // A 31-bit literal whose 7-bit tail arrives with the next byte.
  BitWriter w;
  // The fields add up to 3 + 24 + 7 + 6 = 40 bits, or five bytes. The reader is given four at
  // first, so it holds only 5 of the 7 tail bits when it stops.
  w.put(7, 3);
  w.put(0x40000123u >> 7, 24);
  w.put(0x40000123u & 127u, 7);
  w.put(0, 6);
  kcmn_bsr r;
  kcmn_bsr_init(&r, w.bytes.data(), 4, nullptr);
  CoefDecState st{};
  uint32_t v = 0;
  EXPECT_EQ(dec_esc_large_val(&v, 5, &r, &st), kErrOnHold);
  EXPECT_EQ(st.esc_state, 5);
  // Exposes the fifth byte in place. The reader and st must carry over unchanged, since esc_state
  // records which field to continue with.
  r.last += 1;
  ASSERT_EQ(dec_esc_large_val(&v, 5, &r, &st), 0);
  // The result is the literal plus the 5 passed as the second argument.
  EXPECT_EQ(v, 0x40000123u + 5);
  EXPECT_EQ(st.esc_state, 0);

  struct Run {
    std::vector<std::pair<uint32_t, int>> fields;
    int32_t result, run;
  };
  // A 0 bit means run 0. Bits 10 with a 2-bit field of 3 give 3 + 1 = 4, and 110 with a 9-bit
  // field of 200 gives 200 + 4 = 204. The prefix 111 is refused, and run keeps the -1 it was set
  // to before the call.
  const Run runs[] = {{{{0, 1}}, 0, 0}, {{{2, 2}, {3, 2}}, 0, 4}, {{{6, 3}, {200, 9}}, 0, 204}, {{{7, 3}}, kErrBrokenFrame, -1}};
  for (const Run &c : runs) {
    BitWriter b;
    for (const auto &f : c.fields) b.put(f.first, f.second);
    b.put(0, 16);
    kcmn_bsr_init(&r, b.bytes.data(), static_cast<int32_t>(b.bytes.size()), nullptr);
    int32_t run = -1;
    EXPECT_EQ(esc_dec_run_v3(&run, 9, &r), c.result);
    EXPECT_EQ(run, c.run);
  }
}

TEST(WmaProHuffman, MapsFollowTheirRules) {
  // The table lists the vectors in counting order with the last value moving fastest, one value
  // per hex digit. Index 5 is (0,0,0,5), and index 6 is (0,0,1,0), stored as 16. Vectors whose sum
  // exceeds 5 are skipped and take no index, which leaves 126.
  int k = 0;
  for (int a = 0; a <= 5; ++a)
    for (int b = 0; b <= 5; ++b)
      for (int c = 0; c <= 5; ++c)
        for (int d = 0; d <= 5; ++d)
          if (a + b + c + d <= 5) {
            EXPECT_EQ(kwmadp_tbl_g_wma_sym_to_vec4[k++], a * 4096 + b * 256 + c * 16 + d);
          }
  EXPECT_EQ(k, 126);
  k = 0;
  // Pairs follow the same order with a sum of at most 15. Row a has 16 - a entries, so index 31 is
  // the pair (2,0), stored as 32, and the total is 16 + 15 + ... + 1 = 136.
  for (int a = 0; a <= 15; ++a)
    for (int b = 0; a + b <= 15; ++b) EXPECT_EQ(kwmadp_tbl_g_wma_sym_to_vec2[k++], a * 16 + b);
  EXPECT_EQ(k, 136);
}

// One channel's decoder state with its parts pointing at each other. Those pointers refer to this
// very object, so a copy would still point into the original; build it in place. The bit vector
// passed in must outlive it, because the reader works on that memory.
struct Channel {
  DecCtx ctx{};
  AudObj obj{};
  PcInfo pc{};
  ProState pro{};
  ProPc ppc{};
  std::vector<int32_t> coef;
  kcmn_bsr r{};

  // avail_bytes may be smaller than the vector, which is how a test starts with part of the stream
  // and exposes the rest later.
  Channel(int count, const std::vector<uint8_t> &bits, int32_t avail_bytes, bool explicit_switch, int switch_count) {
    coef.assign(static_cast<size_t>(count), 0);
    ctx.obj = &obj;
    obj.ctx = &ctx;
    obj.pc = &pc;
    obj.pro = &pro;
    obj.version = 3;
    obj.channels = 1;
    obj.sfrm_size = count;
    pc.sfrm_size = static_cast<int16_t>(count);
    pc.coded_count = count;
    pc.coef = coef.data();
    pro.pc = &ppc;
    pro.vector_coding = 1;
    pro.explicit_switch = explicit_switch;
    ppc.switch_count = switch_count;
    pro.reader = &r;
    kcmn_bsr_init(&r, bits.data(), avail_bytes, nullptr);
    // The width of the escape run field must match what the encoder used. It is the number of bits
    // in count - 1: 1023 needs 10 bits for 1024 coefficients.
    pro.rl.esc_run_width = static_cast<uint16_t>(kwmad_log2(static_cast<uint32_t>(count - 1)) + 1);
    // An index of -1 together with the reset marks the start of a new channel. It is done once
    // here and not in run(), so that repeated calls resume.
    obj.coef_idx = -1;
    kwmadp_reset_run_level_state(&ctx);
  }
  int32_t run() { return kwmadp_inv_rlc_coef_v3_ch(&obj, &ctx, &pc, 0); }
};

TEST(WmaProCoefficients, DecodeWhatTheEncoderWrote) {
  struct Case {
    int count;
    bool explicit_switch;
    int switch_groups;
    uint32_t seed;
  };
  // Covers the explicit switch with and without a group count, streams that leave the switch out,
  // and sizes from 128 to 2048.
  const Case cases[] = {{256, true, 20, 1}, {512, true, 0, 2}, {1024, false, 0, 3}, {2048, false, 0, 4},
                        {128, true, 32, 5}, {2048, true, 100, 6}, {256, false, 0, 40}, {256, false, 0, 41}, {256, false, 0, 42}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.count);
    const std::vector<int32_t> want = random_coefs(cs.count, cs.seed);
    Encoder e;
    const int width = static_cast<int>(kwmad_log2(static_cast<uint32_t>(cs.count - 1)) + 1);
    e.encode(want, cs.explicit_switch, cs.switch_groups, width);
    // Without padding the last code could lack the look-ahead bits the Huffman decoder insists on,
    // and the call would stay on hold with all coefficients written.
    e.w.put(0, 32);
    // One call with every byte there.
    Channel whole(cs.count, e.w.bytes, static_cast<int32_t>(e.w.bytes.size()), cs.explicit_switch, cs.switch_groups);
    ASSERT_EQ(whole.run(), 0);
    EXPECT_EQ(whole.coef, want);
    // Bytes arriving one at a time: every on-hold call resumes where it stopped.
    Channel drip(cs.count, e.w.bytes, 1, cs.explicit_switch, cs.switch_groups);
    int32_t res, calls = 0;
    while ((res = drip.run()) == kErrOnHold) {
      // Both the end pointer and the size grow, by one byte a round. The check below ends the loop
      // if the decoder still asks for more once the buffer is used up.
      drip.r.last += 1;
      drip.r.size += 1;
      ++calls;
      ASSERT_LT(drip.r.last, e.w.bytes.data() + e.w.bytes.size());
    }
    EXPECT_EQ(res, 0);
    // At least one hold must have happened, or the resume path was not exercised.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(drip.coef, want);
    // The recorded coded length must not depend on how many calls the decoding took.
    EXPECT_EQ(drip.ppc.coded_len, whole.ppc.coded_len);
  }
}

TEST(WmaProCoefficients, FrequencyAdaptiveTablesOfTheFirstKind) {
  const int count = 1024;
  std::vector<int32_t> edges;
  // Gives 17 edges and so 16 bands of 64 coefficients. The channels keep a pointer to this data,
  // so the vector must not change while they are in use.
  for (int e = 0; e <= count; e += 64) edges.push_back(e);
  for (uint32_t seed = 20; seed < 24; ++seed) {
    const std::vector<int32_t> want = random_coefs(count, seed);
    Encoder e;
    e.adaptive = true;
    e.encode(want, false, 0, 10);
    e.w.put(0, 32);
    Channel ch(count, e.w.bytes, 1, false, 0);
    // The option bit has to go with e.adaptive: the encoder then writes table choices into the
    // stream, and the decoder needs this bit and the band edges to read them.
    ch.obj.enc_options = 0x2000;
    ch.obj.cur_bands = static_cast<int32_t>(edges.size()) - 1;
    ch.obj.cur_edges = edges.data();
    int32_t r;
    while ((r = ch.run()) == kErrOnHold) {
      ch.r.last += 1;
      ASSERT_LT(ch.r.last, e.w.bytes.data() + e.w.bytes.size());
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ch.coef, want);
  }
  // A table whose code is not known is refused naming it; a choice past the
  // last band is a damaged stream.
  const std::vector<uint8_t> other_table = {0x90, 0, 0, 0, 0, 0, 0, 0};  // whole span, table 1
  const std::vector<uint8_t> zeros(8, 0);
  Channel a(256, other_table, 8, false, 0);
  a.obj.enc_options = 0x2000;
  a.obj.cur_bands = 16;
  a.obj.cur_edges = edges.data();
  // Capture starts right before the call, so the message checked below comes from this decode
  // alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(a.run(), kErrMissingTable);
  const std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_NE(msg.find("WMA Pro: frequency-adaptive coefficient table 0_1 is not available"), std::string::npos) << msg;
  Channel b(256, zeros, 8, false, 0);
  b.obj.enc_options = 0x2000;
  // With no bands at all, whatever choice the zero bits encode lies past the end.
  b.obj.cur_bands = 0;
  b.obj.cur_edges = edges.data();
  EXPECT_EQ(b.run(), -5);
}

TEST(WmaProCoefficients, DamagedBitsStayInsideTheBuffer) {
  const int count = 512;
  const std::vector<int32_t> want = random_coefs(count, 9);
  Encoder e;
  e.encode(want, false, 0, 9);
  for (uint32_t seed = 0; seed < 300; ++seed) {
    std::vector<uint8_t> bits = e.w.bytes;
    // Seeding from the loop counter makes a failing stream reproducible from its number.
    std::mt19937 rng(seed);
    if (seed < 150) {
      for (int k = 0; k < 3; ++k) bits[rng() % bits.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    } else {
      bits = olmk_test::random_bytes(bits.size(), seed);
    }
    Channel ch(count, bits, static_cast<int32_t>(bits.size()), false, 0);
    const int32_t r = ch.run();
    // Success is allowed, because a flipped bit may turn one valid code into another. The
    // coefficients are therefore not compared; what matters is that the call ends with one of
    // these four results.
    EXPECT_TRUE(r == 0 || r == kErrOnHold || r == kErrBrokenFrame || r == -5) << r;
  }
}

// The weights that fold channel 1 of a stereo base into channel 0.
TEST(WmaProCoefficients, LeftRightWeights) {
  // A FastFloat stands for m / 2^f, so m = 0x40000000 with f = 30 is 1.0.
  const auto val = [](FastFloat w) { return std::ldexp(static_cast<double>(w.m), -w.f); };
  struct Case {
    int32_t q0, q1;
    uint8_t flag;
    uint8_t same;
    double wa, wb;
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {40, 40, 0, 1, h, h},                                           // equal steps, flag clear
      {40, 60, 0, 0, h, 10 * h},                                      // one step 20 dB up
      {60, 40, 0, 0, h, 0.1 * h},                                     // and down
      {40, 60, 1, 0, 5.5, 4.5},                                       // flag set: (r + 1) / 2, (r - 1) / 2
      {40, 34, 1, 0, (std::pow(10.0, -0.3) + 1) / 2, (std::pow(10.0, -0.3) - 1) / 2},
      {-100, 170, 0, 0, h, std::pow(10.0, 13.5) * h},                // past the step table
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.q1 - c.q0);
    // Starts at 9, a value no case expects, so the function has to write it.
    uint8_t same = 9;
    FastFloat wa{0, 0}, wb{0, 0};
    olmk::wma::cx_lr_weights(c.q0, c.q1, c.flag, &same, &wa, &wb);
    EXPECT_EQ(same, c.same);
    // The weights hold 24 significant bits; the stored 1/sqrt(2) is 0.70720,
    // 1.1e-4 above it.
    const double tol = c.flag ? 1e-5 : 1.2e-4;
    // Comparing ratios suits weights from about 0.07 up to 10^13.5, and it works for the negative
    // second weight of the 40/34 case as well.
    EXPECT_NEAR(val(wa) / c.wa, 1.0, tol);
    EXPECT_NEAR(val(wb) / c.wb, 1.0, tol);
  }
  // The 1/sqrt(2) of equal steps is exact as stored.
  uint8_t same = 0;
  FastFloat wa{0, 0}, wb{0, 0};
  olmk::wma::cx_lr_weights(7, 7, 0, &same, &wa, &wb);
  EXPECT_EQ(wa.f, 30);
  EXPECT_EQ(wa.m, 0x2D4279C0);
  EXPECT_EQ(wb.m, 0x2D4279C0);
  // Equal steps under the flag keep what the band before left.
  olmk::wma::cx_lr_weights(7, 7, 1, &same, &wa, &wb);
  // The same variables are passed in again on purpose: the call sets same but leaves wa at the
  // value from the call before.
  EXPECT_EQ(same, 1);
  EXPECT_EQ(wa.m, 0x2D4279C0);
}

// A two-channel base with channel extension: both channels' levels land in
// channel 0, weighted per band by their step difference and the channel
// group's band flag, against a double model of the fold.
TEST(WmaProCoefficients, StereoBaseWithChannelExtensionFoldsIntoChannelZero) {
  constexpr int kCount = 512, kBands = 6;
  int32_t edges[kBands + 1] = {0, 16, 64, 96, 200, 300, kCount};
  const int32_t masks[2][kBands] = {{10, 8, 8, 6, 9, 10}, {9, 9, 7, 2, 12, 10}};
  const uint8_t flags[2][kBands] = {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 1, 1, 0}};
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const std::vector<int32_t> x0 = random_coefs(kCount, 11), x1 = random_coefs(kCount, 12);
    Encoder e;
    const int width = static_cast<int>(kwmad_log2(kCount - 1) + 1);
    e.encode(x0, false, 0, width);
    // Both channels go into one bit stream back to back. The decoder must therefore read channel 0
    // first, and the reader is not set up again in between.
    e.encode(x1, false, 0, width);
    e.w.put(0, 32);
    DecCtx ctx{};
    AudObj obj{};
    PcInfo pc[2]{};
    ProState pro{};
    ProPc ppc[2]{};
    olmk::wma::kwmadp_ch_grp_info grp{};
    std::vector<int32_t> c0(kCount, 0), c1(kCount, 0);
    kcmn_bsr r{};
    ctx.obj = &obj;
    obj.ctx = &ctx;
    obj.pc = pc;
    obj.pro = &pro;
    obj.version = 3;
    obj.channels = 2;
    obj.sfrm_size = kCount;
    obj.cur_bands = kBands;
    obj.cur_edges = edges;
    obj.qstep_idx = 40;
    pro.pc = ppc;
    pro.vector_coding = 1;
    pro.chex_on = 1;
    pro.groups = &grp;
    pro.groups_n = 1;
    for (int b = 0; b < kBands; ++b) grp.band_on[b] = flags[f][b];
    pro.reader = &r;
    ppc[1].rebuilt = 1;
    for (int c = 0; c < 2; ++c) {
      pc[c].sfrm_size = kCount;
      pc[c].coded_count = kCount;
      pc[c].coef = c == 0 ? c0.data() : c1.data();
      pc[c].max_mask = 12;
      ppc[c].mask_first = static_cast<uint8_t>(c);  // one channel each array
      // The array in use is the one opposite to mask_first: 0 goes with mask[1] and 1 with
      // mask[0].
      std::copy(masks[c], masks[c] + kBands, ppc[c].mask[c == 0 ? 1 : 0]);
      ctx.v3h.ch[c].mask_step = 2;
      ctx.v3h.ch[c].modifier = static_cast<uint8_t>(2 * c);
    }
    kcmn_bsr_init(&r, e.w.bytes.data(), static_cast<int32_t>(e.w.bytes.size()), nullptr);
    pro.rl.esc_run_width = static_cast<uint16_t>(width);
    for (int c = 0; c < 2; ++c) {
      // Each channel starts from a fresh run-level state, while the reader carries on where the
      // previous channel ended.
      obj.coef_idx = -1;
      kwmadp_reset_run_level_state(&ctx);
      ASSERT_EQ(kwmadp_inv_rlc_coef_v3_ch(&obj, &ctx, &pc[c], c), 0) << c;
    }
    // Channel 1's own buffer is never written.
    EXPECT_EQ(c1, std::vector<int32_t>(kCount, 0));
    double worst = 0;
    bool moved = false;
    for (int b = 0; b < kBands; ++b) {
      // The step index is 40 + (mask - 12) * 2 + modifier. In band 0 channel 0 gets 40 - 4 = 36
      // and channel 1 gets 40 - 6 + 2 = 36, so the steps are equal there.
      const int q0 = 40 + (masks[0][b] - 12) * 2, q1 = 40 + (masks[1][b] - 12) * 2 + 2;
      const double rr = std::pow(10.0, (q1 - q0) / 20.0), h = std::sqrt(0.5);
      double wa = h, wb = rr * h;
      // Band 1 of the second pass has steps 32 and 36, so rr is 10^0.2 = 1.585 and the weights are
      // 1.292 and 0.292. Band 0 is the one flagged band with equal steps; no band precedes it, so
      // the starting weights 1 and 0 apply.
      if (flags[f][b]) wa = q0 == q1 ? 1 : (rr + 1) / 2, wb = q0 == q1 ? 0 : (rr - 1) / 2;
      for (int i = edges[b]; i < edges[b + 1]; ++i) {
        const double want = wa * x0[static_cast<size_t>(i)] + wb * x1[static_cast<size_t>(i)];
        const double err = std::fabs(c0[static_cast<size_t>(i)] - want);
        // Each weighted term is truncated (below 1 each); the weights hold 24
        // significant bits, and the stored 1/sqrt(2) is 1.1e-4 above it.
        worst = std::max(worst, err - 1.2e-4 * (std::fabs(x0[static_cast<size_t>(i)]) + std::fabs(x1[static_cast<size_t>(i)])));
        moved = moved || x1[static_cast<size_t>(i)] != 0;
      }
    }
    // Two truncated terms, each off by less than 1, give the limit of 2.
    EXPECT_LE(worst, 2.0);
    // Fails if channel 1 were all zeros, in which case the fold would have proved nothing.
    EXPECT_TRUE(moved);
  }
}

TEST(WmaProQuantStep, TableAndSyntax) {
  const FastFloat one = kwmadp_qst_calc_quant_step_pro(0, 0);
  EXPECT_EQ(one.f, 30);
  EXPECT_EQ(one.m, 0x40000000);
  // The second argument is added to f, so 2 divides the step by 4.
  EXPECT_EQ(kwmadp_qst_calc_quant_step_pro(0, 2).f, 32);
  // The range runs past both ends of the table, -32 to 257, to cover the computed steps too.
  for (int q = -40; q <= 270; ++q) {
    const FastFloat s = kwmadp_qst_calc_quant_step_pro(q, 0);
    const double v = std::ldexp(static_cast<double>(s.m), -s.f);
    // Outside the table the exponent is formed in single precision.
    EXPECT_NEAR(v / std::pow(10.0, q / 20.0), 1.0, q >= -32 && q <= 257 ? 1.5e-6 : 1e-5) << q;
    // The mantissa stays normalised, with bit 30 set.
    EXPECT_GE(s.m, 0x40000000) << q;
  }
  // Entry i holds the step for index i - 32. Entry 33 is 10^(1/20) = 1.122, and entry 52 is index
  // 20: 0x50000000 / 2^27 = 10.
  EXPECT_EQ(kwmadp_tbl_g_qst_q_step_lut[33].m, 0x47CF2680);
  EXPECT_EQ(kwmadp_tbl_g_qst_q_step_lut[52].f, 27);
  EXPECT_EQ(kwmadp_tbl_g_qst_q_step_lut[52].m, 0x50000000);

  struct Case {
    std::vector<std::pair<uint32_t, int>> fields;
    int32_t start, want, result;
  };
  // The first field is a signed 6-bit difference, so 32 means -32 and 100 becomes 68. A 31 says
  // that 5-bit fields follow, which are added until one is below 31. In the last case only 2 bits
  // remain after the first field, so the call goes on hold with 10 + 31 = 41 already stored.
  const Case cases[] = {
      {{{5, 6}}, 10, 15, 0},
      {{{31, 6}, {31, 5}, {4, 5}}, 10, 10 + 31 + 31 + 4, 0},
      {{{32, 6}, {0, 5}}, 100, 68, 0},
      {{{32, 6}, {31, 5}}, 40, 62, kErrBrokenFrame},
      {{{31, 6}}, 10, 41, kErrOnHold},
  };
  for (const Case &c : cases) {
    BitWriter w;
    for (const auto &f : c.fields) w.put(f.first, f.second);
    Channel ch(16, w.bytes, static_cast<int32_t>(w.bytes.size()), false, 0);
    // This syntax is read through the packet's own reader, so the one Channel set up is copied
    // there.
    ch.ctx.pkt.r = ch.r;
    ch.obj.qstep_idx = c.start;
    ch.pro.qs_dir = 0x7FFFFFFF;
    EXPECT_EQ(kwmadp_vld_dec_qstepv3(&ch.ctx), c.result);
    EXPECT_EQ(ch.obj.qstep_idx, c.want);
  }
}

}  // namespace
