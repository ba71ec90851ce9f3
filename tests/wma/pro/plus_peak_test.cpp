// Base peaks of the plus layer: new lists, updates across sub-frame sizes,
// the band offset, the count and room rules, crossing peaks, damaged and
// truncated fields. The streams are written here from the format's codes
// and the expected coefficients are worked out from the level tables.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "wma/pro/plus.h"
#include "wma/pro_encoder.h"

namespace {

using namespace olmk::wma;
using pro_test::BitWriter;

// The codes as the format lists them (bits in reading order, symbol = index).
const std::vector<std::string> kMaskDelta = {"0110010", "1011", "0001", "11",    "010",   "100",    "0000",   "0011",
                                             "1010",    "00100", "01101", "01110", "00101", "01111", "011000", "0110011"};
const std::vector<std::string> kPosDelta = {"000111001", "00011101", "0001101", "000101",  "0000",     "1",
                                            "001",       "000100",   "0001100", "0001111", "000111000", "01"};
const std::vector<std::string> kLevel = {"0", "10", "110", "1110", "1111"};
const std::vector<std::string> kShape3 = {"0", "101", "11", "100"};
const std::vector<std::string> kShape6 = {"01", "1011", "11", "000", "1010", "001", "100"};

int log2i(int v) { return static_cast<int>(kwmad_log2(static_cast<uint32_t>(v))); }

struct Peak {
  int pos;
  int q;      // amplitude index 1..20
  int shape;  // 0..6
  int neg;
};

// Writes the fields of one coded channel after the band offset.
struct PeakWriter {
  BitWriter &w;
  void offset(int d) {
    if (d >= 11) w.put(kMaskDelta[14]), w.put(static_cast<uint32_t>(d - 11), 3);
    else if (d <= -4) w.put(kMaskDelta[15]), w.put(static_cast<uint32_t>(-4 - d), 3);
    else w.put(kMaskDelta[static_cast<size_t>(d + 3)]);
  }
  void width(int m) {
    if (m == 0) w.put(0, 1);
    else w.put(1, 1), w.put(m == 2, 1);
  }
  // New peaks with the fine position code; positions relative to the bound.
  void add(int S, int bound, int room, const std::vector<Peak> &peaks) {
    const int N = static_cast<int>(peaks.size());
    if (room > 1) {
      int wd = std::min(3, log2i(room - 1) + 1);
      if (N < 8 || wd < 3) w.put(static_cast<uint32_t>(N - 1), wd);
      else w.put(7, 3), w.put(static_cast<uint32_t>(N - 8), log2i(room - 9) + 1);
    }
    w.put(0, 2);  // fine positions, no limit
    int p = bound - 1;
    for (const Peak &k : peaks) {
      const int rest = S - 1 - p;
      const int b = rest >= 2 ? log2i(rest - 1) + 1 : 0;
      if (b >= 1) w.put(static_cast<uint32_t>(k.pos - p - 1), b);
      p = k.pos;
    }
  }
  void amps(int width_mode, const std::vector<Peak> &peaks) {
    for (const Peak &k : peaks) {
      if (k.q <= 4) w.put(kLevel[static_cast<size_t>(k.q - 1)]);
      else w.put(kLevel[4]), w.put(static_cast<uint32_t>(k.q - 5), 4);
      if (width_mode == 1) w.put(kShape3[static_cast<size_t>(k.shape)]);
      if (width_mode == 2) w.put(kShape6[static_cast<size_t>(k.shape)]);
      w.put(static_cast<uint32_t>(k.neg), 1);
    }
  }
};

struct Fx {
  AudObj o{};
  ProState p{};
  PcInfo pc[2]{};
  ProPc pp[2]{};
  PlusState s{};
  std::vector<uint8_t> buf;
  std::vector<int32_t> coef[2];
  int32_t edges[5] = {0, 256, 512, 1024, 2048};

  explicit Fx(int S = 2048) {
    o.frame = 2048;
    o.pro = &p;
    o.pc = pc;
    o.channels = 2;
    o.sfrm_channels = 2;
    o.sfrm_ch_idx[0] = 0;
    o.sfrm_ch_idx[1] = 1;
    o.cur_bands = 4;
    o.cur_edges = edges;
    p.pc = pp;
    p.mode23 = 1;
    p.plus_mode = 3;
    p.plus_present = 1;
    p.coef_bound = 100;
    p.level_shift = 5;  // levels with 5 fraction bits
    s.peaks_coded = 1;
    s.peak_max = kPeakMax;
    s.peak_tbl_pending = 1;
    for (int c = 0; c < 2; ++c) {
      s.fex_ch[c] = static_cast<int8_t>(c);
      plus_clear_peaks(&s.peak[c]);
      pp[c].headroom = 5;
      pp[c].mask_first = 1;
      for (int b = 0; b < 4; ++b) pp[c].mask[0][b] = 10 * (b + 1);
    }
    size(S);
  }
  void size(int S) {
    for (int c = 0; c < 2; ++c) {
      coef[c].assign(static_cast<size_t>(S), 0);
      pc[c].coef = coef[c].data();
      pc[c].sfrm_size = static_cast<int16_t>(S);
      pc[c].coded = 1;
    }
  }
  // The plus field of `bits` bits, with the four bytes of slack the decoder
  // allocates behind it.
  void load(const BitWriter &w, int bits = -1) {
    if (bits < 0) bits = w.used;
    buf.assign(static_cast<size_t>((bits + 7) / 8 + 4), 0);
    for (int i = 0; i < bits; ++i)
      if ((w.bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1) buf[static_cast<size_t>(i / 8)] |= 0x80 >> (i % 8);
    s.buf = buf.data();
    s.cap = static_cast<int32_t>(buf.size());
    plus_reader_open(&s, bits);
  }
  int32_t run() {
    int32_t r = plus_dec_base_peak(&o, &s);
    for (int c = 0; c < 2 && r >= 0; ++c) r = plus_dec_base_peak_ch(&o, &s, c);
    return r;
  }
};

int32_t sc(int32_t v) { return v >> 11; }  // level shift 5

TEST(PlusBasePeak, NewListThenUpdateAtHalfSize) {
  Fx f;
  BitWriter w;
  PeakWriter pw{w};
  const std::vector<Peak> peaks = {{120, 2, 2, 0}, {300, 7, 0, 1}, {2047, 20, 1, 0}};
  w.put(1, 1);   // presence
  pw.offset(2);  // channel 0
  w.put(1, 2);   // new list
  w.put(1, 2);   // amplitude table 1
  pw.width(2);
  pw.add(2048, 100, 32, peaks);
  pw.amps(2, peaks);
  pw.offset(0);  // channel 1, not coded: the offset only
  f.pc[1].coded = 0;
  f.load(w);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(plus_bits_left(&f.s), 0);
  const int32_t *T = kwmadp_tbl_bp_levels1;
  EXPECT_EQ(f.coef[0][120], sc(-T[2] / 2));
  EXPECT_EQ(f.coef[0][121], sc(T[2]));
  EXPECT_EQ(f.coef[0][300], sc(-T[7]));
  EXPECT_EQ(f.coef[0][301], 0);
  EXPECT_EQ(f.coef[0][2047], sc(T[17] + (T[17] - T[16]) * 3));
  EXPECT_EQ(f.pp[0].coded_len, 2048);
  EXPECT_EQ(f.s.peak[0].count, 3);
  EXPECT_EQ(f.s.peak[0].pos[2], 2047);
  EXPECT_EQ(f.s.peak[0].pos[3], -1);
  // The offset moved the bands above the bound's band and kept the old values.
  EXPECT_EQ(f.s.peak[0].band, 1);
  EXPECT_EQ(f.pp[0].mask[0][0], 10);
  EXPECT_EQ(f.pp[0].mask[0][3], 12);
  EXPECT_EQ(f.s.peak[0].saved[3], 40);
  EXPECT_EQ(f.pp[1].mask[0][1], 10);  // d = 0 from band 0's value
  EXPECT_EQ(f.s.peak[1].count, 0);

  // A 1024-coefficient sub-frame: positions halve on entry, double on exit.
  f.size(1024);
  f.p.coef_bound = 50;
  BitWriter w2;
  PeakWriter pw2{w2};
  w2.put(1, 1);
  pw2.offset(0);
  w2.put(2, 2);  // update
  pw2.width(0);
  w2.put(kPosDelta[5]);   // 60 stays
  w2.put(kPosDelta[11]);  // 150 dropped
  w2.put(kPosDelta[4]);   // 1023 -> 1022
  pw2.amps(0, {{60, 1, 0, 0}, {1022, 1, 0, 0}});
  pw2.offset(0);
  f.load(w2);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.coef[0][60], sc(T[1]));
  EXPECT_EQ(f.coef[0][1022], sc(T[1]));
  EXPECT_EQ(f.coef[0][61], 0);
  ASSERT_EQ(f.s.peak[0].count, 2);
  EXPECT_EQ(f.s.peak[0].pos[0], 120);
  EXPECT_EQ(f.s.peak[0].pos[1], 2044);
}

TEST(PlusBasePeak, ListRulesAndRefusals) {
  struct Case {
    const char *name;
    int mode, peak_max, code;  // code: the N field written (-1: none)
    int32_t want;
  };
  const Case cases[] = {
      {"update without a list", 2, 32, -1, kErrPlusRange},
      {"room 1 takes one peak without count bits", 1, 1, -1, 0},
      {"count code 7 with room 9 asks for 15", 1, 9, 7, kErrPlusRange},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fx f;
    f.pc[1].coded = 0;
    f.s.peak_max = c.peak_max;
    BitWriter w;
    PeakWriter pw{w};
    w.put(1, 1);
    pw.offset(0);
    w.put(static_cast<uint32_t>(c.mode), 2);
    w.put(0, 2);
    pw.width(0);
    if (c.mode == 1) {
      if (c.code >= 0) w.put(static_cast<uint32_t>(c.code), 3);
      else pw.add(2048, 100, c.peak_max, {{500, 3, 0, 0}});
      if (c.code < 0) pw.amps(0, {{500, 3, 0, 0}});
    }
    pw.offset(0);
    f.load(w);
    EXPECT_EQ(f.run(), c.want);
    if (c.want == 0) {
      EXPECT_EQ(f.s.peak[0].count, 1);
      EXPECT_EQ(f.coef[0][500], sc(kwmadp_tbl_bp_levels0[3]));
    } else {
      EXPECT_EQ(f.s.peak[0].count, 0);
      EXPECT_EQ(f.s.peak[0].pos[0], -1);
    }
  }
}

TEST(PlusBasePeak, UncodedSubFrameReadsNothing) {
  Fx f;
  f.pc[0].coded = f.pc[1].coded = 0;
  f.s.peak[0].count = 1;
  f.s.peak[0].pos[0] = 400;
  BitWriter w;
  w.put(0xFFFF, 16);
  f.load(w);
  ASSERT_EQ(plus_dec_base_peak(&f.o, &f.s), 0);
  EXPECT_EQ(f.s.peak_result, 0);
  EXPECT_EQ(plus_bits_left(&f.s), 16);
  EXPECT_EQ(plus_dec_base_peak_ch(&f.o, &f.s, 0), 0);
  EXPECT_EQ(f.s.peak[0].count, 0);
}

// Peaks that cross after an update: the later one is skipped; a peak moved
// before the spectrum's start is a damaged stream, not a write before the
// buffer.
TEST(PlusBasePeak, CrossingAndNegativePositions) {
  for (int start : {200, 2}) {
    SCOPED_TRACE(start);
    Fx f;
    f.pc[1].coded = 0;
    f.s.peak_tbl_pending = 0;
    f.s.peak_tbl = kwmadp_tbl_bp_levels2;
    f.s.peak_tbl_n = 12;
    f.s.peak[0].count = 2;
    f.s.peak[0].pos[0] = static_cast<int16_t>(start);
    f.s.peak[0].pos[1] = static_cast<int16_t>(start + 2);
    f.p.coef_bound = 1;
    BitWriter w;
    PeakWriter pw{w};
    w.put(1, 1);
    pw.offset(0);
    w.put(2, 2);
    pw.width(0);
    if (start == 200) {
      w.put(kPosDelta[10]);  // 200 -> 205
      w.put(kPosDelta[0]);   // 202 -> 197
    } else {
      w.put(kPosDelta[0]);  // 2 -> -3
      w.put(kPosDelta[0]);  // 4 -> -1, which would be written before the buffer
    }
    pw.amps(0, {{0, 1, 0, 0}, {0, 2, 0, 0}});
    pw.offset(0);
    f.load(w);
    const int32_t r = f.run();
    if (start == 200) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(f.coef[0][205], sc(kwmadp_tbl_bp_levels2[1]));
      EXPECT_EQ(f.coef[0][197], 0);
      EXPECT_EQ(f.s.peak[0].count, 2);
    } else {
      EXPECT_EQ(r, kErrBrokenFrame);
      EXPECT_EQ(f.s.peak[0].count, 0);
    }
  }
}

// Every truncation of a valid field and random fields: a result, never a
// read outside the buffer, and a list within its bounds.
TEST(PlusBasePeak, TruncatedAndRandomFields) {
  BitWriter w;
  PeakWriter pw{w};
  const std::vector<Peak> peaks = {{130, 9, 3, 1}, {131, 20, 5, 0}, {900, 4, 6, 1}, {1500, 1, 2, 0}};
  w.put(1, 1);
  pw.offset(-9);
  w.put(1, 2);
  w.put(3, 2);
  pw.width(2);
  pw.add(2048, 100, 32, peaks);
  pw.amps(2, peaks);
  pw.offset(14);
  w.put(3, 2);
  w.put(1, 1);
  for (int bits = 0; bits <= w.used; ++bits) {
    Fx f;
    f.load(w, bits);
    const int32_t r = f.run();
    EXPECT_TRUE(r == 0 || r == kErrPlusShort || r == kErrPlusRange || r == kErrBrokenFrame) << bits;
    if (bits == w.used) {
      EXPECT_EQ(r, kErrPlusRange);  // the second channel updates an empty list
    }
    for (int c = 0; c < 2; ++c) EXPECT_LE(f.s.peak[c].count, kPeakMax);
  }
  std::mt19937 rng(14);
  for (int t = 0; t < 3000; ++t) {
    Fx f(t % 3 == 0 ? 512 : 2048);
    f.s.peak[0].count = t % 5;
    for (int i = 0; i < f.s.peak[0].count; ++i) f.s.peak[0].pos[i] = static_cast<int16_t>(rng() % 2100);
    BitWriter r;
    const int n = 1 + static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) r.put(rng() & 1u, 1);
    f.load(r);
    const int32_t res = f.run();
    EXPECT_LE(res, 0);
    for (int c = 0; c < 2; ++c) EXPECT_LE(f.s.peak[c].count, kPeakMax);
  }
}

}  // namespace
