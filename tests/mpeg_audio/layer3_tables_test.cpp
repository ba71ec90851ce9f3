// Layer III constant tables: the Huffman trees decode every code word of the
// standard's listing, and the computed tables hold their defining formulas.
#include <cmath>
#include <string>
#include <vector>

#include "olmkac/exports/mpeg_audio.h"
#include "mpeg_audio/layer3_test_listing.h"
#include "support/test_support.h"

namespace {

// Bytes holding `bits` (a 0/1 string) followed by `tail` ones or zeros.
std::vector<uint8_t> pack(const std::string &bits, bool fill_ones) {
  // Eight bytes leave plenty of filler behind a code word. Testing with ones and with zeros shows
  // that the result does not depend on the bits that follow.
  std::vector<uint8_t> out(8, fill_ones ? 0xFF : 0x00);
  for (size_t i = 0; i < bits.size(); ++i) {
    // Bits are placed from the top of each byte down: bit 0 is 0x80 of byte 0, bit 9 is 0x40 of
    // byte 1.
    const uint8_t m = static_cast<uint8_t>(0x80 >> (i % 8));
    if (bits[i] == '1')
      out[i / 8] |= m;
    else
      out[i / 8] &= static_cast<uint8_t>(~m);
  }
  return out;
}

// The decoder's tree walk, level by level; returns the leaf and the bits used.
int walk(const int16_t *tree, kcmn_bsr *r, int *levels) {
  // The root is indexed with five bits at once; each internal node then states the width of the
  // next step.
  int width = 5;
  int node = tree[kcmn_bsr_peek(r, 5)];
  *levels = 1;
  // Leaves have the top bit set and are therefore negative as int16_t. The limit on levels ends
  // the loop even if a broken tree leads in a circle.
  while (node >= 0 && *levels < 5) {
    kcmn_bsr_skip(r, width);
    // The low three bits are the width of the next index, the rest is where its entries start.
    // Node 0x0101 gives width 1 and offset 32, so one more bit chooses between entries 32 and 33.
    width = node & 7;
    EXPECT_GE(width, 1);
    EXPECT_LE(width, 6);
    node = tree[(node >> 3) + static_cast<int>(kcmn_bsr_peek(r, width))];
    ++*levels;
  }
  EXPECT_LT(node, 0) << "walk ended on an internal node";
  // A leaf stores how many bits of the last index belong to the code. That can be fewer than were
  // peeked, and the remainder stays in the reader for the next code.
  kcmn_bsr_skip(r, node & 7);
  return node;
}

TEST(Layer3HuffmanTables, EveryCodeWordDecodesToItsPair) {
  const Listing l = read_listing();
  ASSERT_EQ(l.pairs.size(), 32u);
  for (int t = 0; t < 32; ++t) {
    const std::vector<Code> &codes = l.pairs.at(t);
    // The listing has no code words for these three numbers, and the decoder must hold a null
    // pointer for them instead of a tree.
    if (t == 0 || t == 4 || t == 14) {
      EXPECT_EQ(kmp123d_tbl_l3_huff[t], nullptr) << t;
      EXPECT_TRUE(codes.empty());
      continue;
    }
    const int16_t *tree = kmp123d_tbl_l3_huff[t];
    ASSERT_NE(tree, nullptr) << t;
    ASSERT_FALSE(codes.empty()) << t;
    for (const Code &c : codes) {
      for (bool ones : {false, true}) {
        const std::vector<uint8_t> buf = pack(c.bits, ones);
        kcmn_bsr r;
        kcmn_bsr_init(&r, buf.data(), static_cast<int32_t>(buf.size()), nullptr);
        int levels = 0;
        // The cast removes the sign extension, so that the masks see the 16 stored bits alone.
        const uint16_t leaf = static_cast<uint16_t>(walk(tree, &r, &levels));
        // Bits 3 to 6 hold x and bits 7 to 10 hold y; the four bits between y and the leaf mark
        // must be clear. 0x808B, for instance, is x = 1, y = 1 with 3 bits.
        EXPECT_EQ(leaf & 0x7800, 0) << "table " << t;
        EXPECT_EQ((leaf >> 3) & 15, c.x) << "table " << t << " code " << c.bits;
        EXPECT_EQ((leaf >> 7) & 15, c.y) << "table " << t << " code " << c.bits;
        // Bits used are the bytes fetched so far times eight, less the bits still held: 4 bytes
        // fetched with 27 bits held means 5 used.
        EXPECT_EQ(8 * (r.next - r.start) - r.bits, static_cast<long>(c.bits.size()))
            << "table " << t << " code " << c.bits;
      }
    }
  }
  // Tables sharing a code differ only in linbits.
  for (int t = 16; t < 32; ++t) {
    // Compares pointers, not contents: 16 to 23 must share one tree and 24 to 31 another.
    EXPECT_EQ(kmp123d_tbl_l3_huff[t], kmp123d_tbl_l3_huff[t < 24 ? 16 : 24]);
    EXPECT_EQ(kmp123d_tbl_l3_linbits[t - 16], l.linbits.at(t)) << t;
  }
}

TEST(Layer3HuffmanTables, NodeLayoutExamples) {
  const int16_t *t1 = kmp123d_tbl_l3_huff[1];
  for (int i = 0; i < 32; ++i) {
    // A code shorter than five bits fills every root entry that begins with it: a 3-bit code takes
    // 4 entries, a 2-bit code 8 and the 1-bit code 16.
    const uint16_t want = i < 4 ? 0x808B : i < 8 ? 0x8083 : i < 16 ? 0x800A : 0x8001;
    EXPECT_EQ(static_cast<uint16_t>(t1[i]), want) << i;
  }
  const int16_t *t2 = kmp123d_tbl_l3_huff[2];
  EXPECT_EQ(t2[0], 0x0101);
  EXPECT_EQ(static_cast<uint16_t>(t2[32]), 0x8111);
  EXPECT_EQ(static_cast<uint16_t>(t2[33]), 0x8101);
  const int16_t *t5 = kmp123d_tbl_l3_huff[5];
  // The child blocks follow one another after the 32 root entries. 0x0103 is offset 32 with width
  // 3, so 8 entries; the next nodes start at 40, 44 and 46.
  EXPECT_EQ(t5[0], 0x0103);
  EXPECT_EQ(t5[1], 0x0142);
  EXPECT_EQ(t5[2], 0x0161);
  EXPECT_EQ(t5[3], 0x0171);
}

TEST(Layer3HuffmanTables, Count1TableAFollowsTheBitWalk) {
  const Listing l = read_listing();
  ASSERT_EQ(l.quad_a.size(), 16u);
  const int want[16] = {11, 15, 13, 14, 7, 5, 9, 6, 3, 10, 12, 2, 1, 4, 8, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kmp123d_tbl_l3_count1a[i], want[i]) << i;
  // Walk: 1 -> 0; else 3 bits a, a >= 4 -> [7 + a]; else one more bit, >= 3 -> [3 + a]; else [a].
  for (const auto &q : l.quad_a) {
    const std::string &b = q.second;
    int value;
    if (b == "1") {
      value = 0;
    } else {
      // Example "0101": a is 5, so entry 12 is read, which holds 1. The length checks in each
      // branch make sure the walk used exactly the bits of the code.
      int a = std::stoi(b.substr(1, 3), nullptr, 2);
      if (a >= 4) {
        ASSERT_EQ(b.size(), 4u);
        value = kmp123d_tbl_l3_count1a[7 + a];
      } else {
        // Example "00101": a was 2 and becomes 5, so entry 8 is read, which holds 3. The three
        // branches use entries 11 to 14, 6 to 10 and 0 to 5, so they do not overlap.
        a = 2 * a + (b[4] - '0');
        if (a >= 3) {
          ASSERT_EQ(b.size(), 5u);
          value = kmp123d_tbl_l3_count1a[3 + a];
        } else {
          ASSERT_EQ(b.size(), 6u);
          a = 2 * a + (b[5] - '0');
          value = kmp123d_tbl_l3_count1a[a];
        }
      }
    }
    EXPECT_EQ(value, q.first) << b;
  }
}

TEST(Layer3Tables, RequantisationTables) {
  // Entries are n^(4/3) with 13 fraction bits: 2 gives 2.5198 * 8192, rounded to 20643.
  for (int n = 0; n <= 1025; ++n)
    EXPECT_EQ(kmp123d_tbl_l3_pow43[n], std::llround(std::pow(static_cast<long double>(n), 4.0L / 3) * 8192))
        << n;
  EXPECT_EQ(kmp123d_tbl_l3_pow43[1], 8192);
  EXPECT_EQ(kmp123d_tbl_l3_pow43[2], 20643);
  EXPECT_EQ(kmp123d_tbl_l3_pow43[8], 131072);
  EXPECT_EQ(kmp123d_tbl_l3_pow43[1024], 84551870);
  // Checked on its own because this last entry lies slightly below the rounded formula value; the
  // loop above must not be extended to it.
  EXPECT_EQ(kmp123d_tbl_l3_pow43[1026], 84771472);
  // 2^(-f/4) scaled by 2^31. The first entry would be 2^31 itself, which does not fit, and is held
  // at the largest int32_t.
  const int32_t qtr[4] = {2147483647, 1805811301, 1518500250, 1276901417};
  for (int f = 0; f < 4; ++f) EXPECT_EQ(kmp123d_tbl_l3_pow2_qtr[f], qtr[f]);
  const int pre[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(kmp123d_tbl_l3_pretab[i], pre[i]);
}

TEST(Layer3Tables, ScaleFactorGroupsCoverTheBandLists) {
  // Row sums: long 21 coded bands, short 36 (MPEG-1: 36), mixed 35 (MPEG-1) or 33.
  for (int row = 0; row < 7; ++row) {
    int l = 0, s = 0, m = 0;
    for (int g = 0; g < 4; ++g) {
      l += kmp123d_tbl_l3_nsfb_long[row][g];
      s += kmp123d_tbl_l3_nsfb_short[row][g];
      m += kmp123d_tbl_l3_nsfb_mixed[row][g];
    }
    EXPECT_EQ(l, 21) << row;
    EXPECT_EQ(s, 36) << row;
    // The sums count each short band once per window: 8 long bands and 3 * 9 short ones make 35,
    // while 6 long ones make 33.
    EXPECT_EQ(m, row == 0 ? 35 : 33) << row;
  }
}

TEST(Layer3Tables, StereoFactorsFollowTheirFormulas) {
  for (int p = 0; p < 7; ++p) {
    const long double t = std::tan(p * 3.14159265358979323846L / 12);
    // At p = 6 the tangent has its pole, so the limits 1 and 0 are used directly. At p = 3 the
    // tangent is 1 and both factors are one half, stored as 2^29.
    const long double l = p == 6 ? 1 : t / (1 + t), r = p == 6 ? 0 : 1 / (1 + t);
    EXPECT_NEAR(kmp123d_tbl_js_coef_is[p][0], std::llround(l * (1 << 30)), 1) << p;
    EXPECT_NEAR(kmp123d_tbl_js_coef_is[p][1], std::llround(r * (1 << 30)), 1) << p;
    EXPECT_NEAR(kmp123d_tbl_js_coef_isms[p][0], std::llround(l * std::sqrt(2.0L) * (1 << 30)), 1) << p;
    EXPECT_NEAR(kmp123d_tbl_js_coef_isms[p][1], std::llround(r * std::sqrt(2.0L) * (1 << 30)), 1) << p;
  }
  for (int m = 0; m < 6; ++m)
    EXPECT_NEAR(kmp123d_tbl_js_power_of_two[m], std::llround(std::pow(2.0L, (2 - m) / 4.0L) * (1 << 30)), 1) << m;
}

TEST(Layer3Tables, WindowsCarryTheOutputFactors) {
  const long double pi = 3.14159265358979323846L;
  // Block type 2 is left out, as these formulas describe only the 36-point windows.
  for (int bt : {0, 1, 3}) {
    for (int i = 0; i < 36; ++i) {
      long double w = std::sin(pi / 36 * (i + 0.5L));
      if (bt == 1 && i >= 18) w = i < 24 ? 1 : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5L)) : 0;
      if (bt == 3 && i < 18) w = i < 6 ? 0 : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5L)) : 1;
      // The divisor cannot be zero, because 2 * i + 19 is odd and the cosine vanishes only at 36
      // and 108. For i = 4 in type 0, window and factor multiply to 0.5, hence 0x40000000 below.
      const long double c = 0.5L / std::cos(pi * (2 * i + 19) / 72);
      // The factor can exceed 1, so each entry has its own shift. The checks below require it to
      // be large enough and, when above zero, the smallest that fits: a magnitude of about 8.45 at
      // i = 9 needs shift 4.
      const int s = kmp123d_tbl_imdct_win_shf[bt][i];
      const long double v = kmp123d_tbl_imdct_win1[bt][i] * std::ldexp(1.0L, s - 31);
      EXPECT_NEAR(static_cast<double>(v), static_cast<double>(w * c), std::ldexp(1.0, s - 31)) << bt << " " << i;
      EXPECT_LT(std::fabs(static_cast<double>(w * c)), std::ldexp(1.0, s));
      if (s > 0) {
        EXPECT_GE(std::fabs(static_cast<double>(w * c)), std::ldexp(1.0, s - 1));
      }
      EXPECT_EQ(kmp123d_tbl_imdct_win2[bt][i], (i & 1) ? -kmp123d_tbl_imdct_win1[bt][i] : kmp123d_tbl_imdct_win1[bt][i]);
    }
  }
  EXPECT_EQ(kmp123d_tbl_imdct_win1[0][4], 0x40000000);
  EXPECT_EQ(static_cast<uint32_t>(kmp123d_tbl_imdct_win1[0][22]), 0xC0000000u);
  const int16_t shf0[18] = {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 2, 1, 1, 1, 1, 0, 0, 0};
  const int16_t shf3[18] = {0, 0, 0, 0, 0, 0, 0, 1, 3, 4, 2, 2, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(kmp123d_tbl_imdct_win_shf[0][i], shf0[i]);
    // Types 0 and 1 have the same rising first half, so their shifts agree there.
    EXPECT_EQ(kmp123d_tbl_imdct_win_shf[1][i], shf0[i]);
    EXPECT_EQ(kmp123d_tbl_imdct_win_shf[3][i], shf3[i]);
  }
  EXPECT_EQ(kmp123d_tbl_imdct_cos36[1], 0x4241F706);
  EXPECT_EQ(kmp123d_tbl_imdct_cos36[4], 0x5A82799A);
  EXPECT_EQ(kmp123d_tbl_imdct_cos36[7], 0x7BA3751D);
  EXPECT_EQ(kmp123d_tbl_ar_csca[0], 0x6DC25404);
  EXPECT_EQ(kmp123d_tbl_ar_csca[8], 0x41DAFF36);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kmp123d_tbl_ar_csca_inv[i], kmp123d_tbl_ar_csca[15 - i]);
}

TEST(Layer3Tables, ReorderCyclesMatchThePermutation) {
  // Each listed cycle, followed from its leader, returns to it after L + 1
  // steps; together with the fixed points the cycles cover every pair once.
  const std::vector<uint8_t> w22 = {7, 4, 3, 8, 1, 10, 7, 16, 1, 20, 3, 40, 1, 0};
  for (int half = 1; half <= 33; ++half) {
    const int n = 2 * half;
    const uint8_t *list = kmp123d_tbl_ro_lc_pos[half - 1];
    // n = 2 needs no list, since pairs 0, 2 and 4 all map to themselves.
    const bool expected = (n >= 4 && n <= 36) || n == 40 || n == 42 || n == 44 || n == 56 || n == 66;
    EXPECT_EQ(list != nullptr, expected) << n;
    if (!list) continue;
    // Moves three consecutive windows of n lines to interleaved order, two lines at a time, so p
    // stays even. For n = 4 the chain is 2, 6, 8, 4 and back to 2, with 0 and 10 as fixed points.
    auto dest = [n](int p) { return p < n ? 3 * p : p < 2 * n ? 3 * (p - n) + 2 : 3 * (p - 2 * n) + 4; };
    std::vector<int> hit(3 * n, 0);
    int leader = 2;
    size_t i = 0;
    for (;;) {
      // The list alternates cycle length and next leader. The first leader, 2, is implied, and a
      // leader of 0 ends the list.
      const int len = list[i++];
      int p = leader;
      for (int k = 0; k <= len; ++k) {
        ++hit[p];
        p = dest(p);
      }
      EXPECT_EQ(p, leader) << n;
      leader = list[i++];
      if (leader == 0) break;
    }
    // A pair must be either in exactly one cycle or a fixed point. Listing a fixed point would
    // count it twice and fail too.
    for (int p = 0; p < 3 * n; p += 2) EXPECT_EQ(hit[p] + (dest(p) == p ? 1 : 0), 1) << n << " pair " << p;
    if (n == 22) {
      for (size_t k = 0; k < w22.size(); ++k) EXPECT_EQ(list[k], w22[k]);
    }
  }
}

}  // namespace
