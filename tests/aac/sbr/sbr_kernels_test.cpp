// Parametric stereo kernels and the SBR covariance on random input against
// plain reference forms, with guard words around every buffer they write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/test_support.h"
#include "aac/sbr/sbr_tables.h"
#include "olmkac/exports/aac.h"

namespace {

using olmk_test::wrap32;

// Checks kernels against 64-bit arithmetic that wrap32 cuts to 32 bits where the integer form has
// to wrap. Kernel inputs come mostly from fixed-seed generators through rnd, and outputs go into a
// Guarded buffer. Where a kernel updates a buffer in place, the test saves the starting contents
// first, runs its own form from them and compares word by word, including words that must stay
// untouched. The last test checks table values against decimal coefficients, with no kernel call.
constexpr int kGuard = 16;
constexpr int32_t kSentinel = 0x5EADBEEF;

// A buffer of n words with kGuard sentinel words on each side.
struct Guarded {
  explicit Guarded(size_t n) : words(n + 2 * kGuard, kSentinel), size(n) {}
  int32_t *data() { return words.data() + kGuard; }
  bool guards_intact() const {
    for (int i = 0; i < kGuard; ++i)
      if (words[i] != kSentinel || words[kGuard + size + i] != kSentinel) return false;
    return true;
  }
  std::vector<int32_t> words;
  size_t size;
};

// The shift rounds towards minus infinity, so a product of -1 gives -1, not 0. Factors must fit in
// 32 bits for the product to fit in 64.
int64_t mulhi(int64_t a, int64_t b) { return (a * b) >> 32; }

// The arithmetic shift keeps the sign: 20 bits gives values from -2^19 to 2^19 - 1.
int32_t rnd(std::mt19937 &g, int bits) {
  const int32_t v = static_cast<int32_t>(g());
  return bits >= 32 ? v : v >> (32 - bits);
}

TEST(PsKernels, Taf12MatchesDirectFormAndWritesOnlyItsSubBands) {
  std::mt19937 gen(12);
  const int32_t proto[7] = {87642672, 81879496, 110486064, 137435328, 159521824, 173953648, 178956976};
  for (int bits : {20, 28, 31}) {
    for (int first : {0, 20}) {
      // A 13-tap filter over 32 slots reaches row 31 + 12 = 43, hence 44 rows.
      int32_t in[44][2];
      for (auto &s : in) s[0] = rnd(gen, bits), s[1] = rnd(gen, bits);
      Guarded hyb(32 * 32 * 2);
      kaacd_taf_12(first, proto, &in[0][0], hyb.data());
      ASSERT_TRUE(hyb.guards_intact());
      int nonzero = 0;
      for (int n = 0; n < 32; ++n) {
        for (int q = 0; q < 32; ++q) {
          const int32_t *got = hyb.data() + 64 * n + 2 * q;
          // Sub-bands outside the twelve from first must still hold the sentinel from the Guarded
          // constructor; for first = 20 those are 0 to 19.
          if (q < first || q >= first + 12) {
            ASSERT_EQ(got[0], kSentinel);
            ASSERT_EQ(got[1], kSentinel);
            continue;
          }
          const int c = q - first;
          int64_t acc[2] = {0, 0};
          for (int k = 0; k <= 12; ++k) {
            const int64_t C = kaacd_tbl_cos_12chl_real[13 * c + k], S = kaacd_tbl_cos_12chl_imag[13 * c + k];
            const int64_t xr = in[n + k][0], xi = in[n + k][1];
            const int32_t t[2] = {wrap32(2 * (mulhi(xr, C) - mulhi(xi, S))), wrap32(2 * (mulhi(xi, C) + mulhi(xr, S)))};
            // The 13 taps are symmetric about tap 6, so seven values suffice: tap 8 uses proto[4].
            const int64_t g = proto[k < 6 ? k : 12 - k];
            for (int p = 0; p < 2; ++p) {
              // Clearing the low bit gives twice the high half of the product, which differs from
              // a plain shift by 31 for odd results: 7 becomes 6 and -3 becomes -4.
              int64_t prod = (static_cast<int64_t>(t[p]) * g) >> 31;
              prod -= prod & 1;
              acc[p] += prod;
            }
          }
          ASSERT_EQ(got[0], wrap32(2 * acc[0])) << "slot " << n << " sub-band " << q;
          ASSERT_EQ(got[1], wrap32(2 * acc[1])) << "slot " << n << " sub-band " << q;
          nonzero += got[0] != 0;
        }
      }
      EXPECT_GT(nonzero, 300);
    }
  }
}

TEST(PsKernels, CalcPowAccumulatesAllSlotsWithWrapAround) {
  std::mt19937 gen(34);
  struct Case {
    int band, end, stride;
  } cases[] = {{5, 6, 64}, {0, 1, 64}, {23, 35, 128}, {41, 64, 128}};
  for (const Case &c : cases) {
    for (int bits : {16, 31, 32}) {
      const int rows = 32;
      std::vector<int32_t> in(static_cast<size_t>(rows) * c.stride);
      for (auto &v : in) v = rnd(gen, bits);
      in[0] = INT32_MIN;
      in[1] = INT32_MAX;
      Guarded pow(32 * 34);
      std::vector<int32_t> want(32 * 34);
      // The kernel adds to what is there, so both copies start from the same random values;
      // entries outside column bk must come back unchanged.
      for (int i = 0; i < 32 * 34; ++i) pow.data()[i] = want[i] = rnd(gen, 32);
      const int bk = 7;
      const int32_t *first = in.data() + 2 * c.band;
      // The slot arguments are ignored: a nonsense range must still cover 32 slots.
      kaacd_calc_pow(c.band, c.end, 9, c.stride, 3, first, pow.data() + bk);
      ASSERT_TRUE(pow.guards_intact());
      for (int t = 0; t < 32; ++t) {
        uint64_t sum = static_cast<uint32_t>(want[34 * t + bk]);
        for (int j = c.band; j < c.end; ++j) {
          for (int p = 0; p < 2; ++p) {
            const int64_t v = in[static_cast<size_t>(t) * c.stride + 2 * j + p];
            // Rounds the magnitude to units of 1024: 511 gives 0 and 512 gives 1. INT32_MIN gives
            // 2^21, whose square 2^42 adds 0 after the wrap to 32 bits.
            const int64_t r = ((v < 0 ? -v : v) + 512) >> 10;
            sum += static_cast<uint64_t>(r * r);
          }
        }
        want[34 * t + bk] = wrap32(static_cast<int64_t>(sum & 0xFFFFFFFFu));
      }
      for (int i = 0; i < 32 * 34; ++i) ASSERT_EQ(pow.data()[i], want[i]) << "entry " << i;
    }
  }
}

TEST(PsKernels, DecorSumRunsTheThreeLinksInOrder) {
  std::mt19937 gen(56);
  for (int kind : {1, 2}) {
    const int row = kind == 1 ? 32 : 64;
    for (int round = 0; round < 200; ++round) {
      const int j = static_cast<int>(gen() % static_cast<unsigned>(kind == 1 ? 32 : 23));
      const int32_t slope = round % 3 == 0 ? 0x7FFFFFFF : rnd(gen, 31) & 0x7FFFFFFF;
      const int pos[3] = {static_cast<int>(gen() % 3), static_cast<int>(gen() % 4), static_cast<int>(gen() % 5)};
      int32_t phase[6];
      for (auto &v : phase) v = rnd(gen, 31);
      Guarded links(3 * 5 * row * 2);
      for (size_t i = 0; i < links.size; ++i) links.data()[i] = rnd(gen, round % 2 ? 31 : 24);
      std::vector<int32_t> ref(links.data(), links.data() + links.size);
      Guarded r(2);
      r.data()[0] = rnd(gen, 30);
      r.data()[1] = rnd(gen, 30);
      int64_t x[2] = {r.data()[0], r.data()[1]};

      kaacd_decor_sum(j, kind, slope, phase + 4, pos[0], pos[1], pos[2], links.data(), r.data());
      ASSERT_TRUE(links.guards_intact());
      ASSERT_TRUE(r.guards_intact());

      // The links run from 2 down to 0, which is why the call passes phase + 4, the pair of link
      // 2. The output of one link is the input of the next.
      for (int m = 2; m >= 0; --m) {
        // A Q30 decay times a Q31 slope has its high half in Q29; the factor 4 brings the gain to
        // Q31.
        const int64_t cg = wrap32(mulhi(kaacd_tbl_ap_link_decay[m], slope) * 4);
        // Link 2 comes first in memory, with five rows per link. For kind 1, m = 1, position 2 and
        // j = 3 the index is (7 * 32 + 3) * 2 = 454.
        int32_t *w = &ref[static_cast<size_t>(((2 - m) * 5 + pos[m]) * row + j) * 2];
        const int64_t qr = phase[2 * m], qi = phase[2 * m + 1];
        // The output is the rotated delayed value minus gain times input. It must be computed
        // before w is overwritten below.
        const int64_t y[2] = {wrap32(wrap32(4 * (mulhi(w[1], qi) + mulhi(w[0], qr))) - 2 * mulhi(cg, x[0])),
                              wrap32(wrap32(4 * (mulhi(w[1], qr) - mulhi(w[0], qi))) - 2 * mulhi(cg, x[1]))};
        w[0] = wrap32(x[0] + 2 * mulhi(cg, y[0]));
        w[1] = wrap32(x[1] + 2 * mulhi(cg, y[1]));
        x[0] = y[0];
        x[1] = y[1];
      }
      ASSERT_EQ(r.data()[0], wrap32(x[0]));
      ASSERT_EQ(r.data()[1], wrap32(x[1]));
      for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(links.data()[i], ref[i]) << "kind " << kind << " word " << i;
    }
  }
}

// The covariance of one band over the rows of the HF generator: the values
// brought up by their common headroom less 6, the lag sums accumulated onto
// cov's first five words, the rest derived, all sums wrapping at 32 bits;
// over columns longer than the values the sums gather at a time too.
TEST(SbrKernels, CovarianceFollowsTheLagSums) {
  std::mt19937 g(21);
  // Columns of 0 and 1 rows: the rows they lack read as zero (the vector
  // holds exactly the rows, so a read past them shows under the sanitizers).
  for (int rows : {40, 18, 17, 3, 2, 1, 0, 64, 66, 130}) {
    for (int bits : {32, 24, 9, 1}) {
      for (int seed = 0; seed < 6; ++seed) {
        const int band = seed * 7 % 64;
        std::vector<int32_t> x(128 * static_cast<size_t>(rows));
        for (int32_t &v : x) v = rnd(g, bits);
        if (seed == 1 && rows > 0) x[2 * band] = INT32_MIN;
        if (seed == 2)
          for (int n = 0; n < rows; ++n) x[128 * n + 2 * band] = x[128 * n + 2 * band + 1] = 0;
        Guarded cov(9);
        for (int i = 0; i < 9; ++i) cov.data()[i] = rnd(g, 20);
        std::vector<int64_t> start(cov.data(), cov.data() + 5);
        kaacd_cov_matrix(band, x.data(), cov.data(), rows);
        ASSERT_TRUE(cov.guards_intact());

        int h = 31;
        for (int n = 0; n < rows; ++n)
          for (int p = 0; p < 2; ++p) {
            const int32_t v = x[128 * n + 2 * band + p];
            // Folds negative values onto non-negative ones, so -1 counts as 0. A largest value of
            // 1000 has 22 leading zeros, which gives a headroom of 21 and a shift of 15.
            const uint32_t u = static_cast<uint32_t>(v ^ (v >> 31));
            int z = 0;
            while (z < 32 && !(u & (0x80000000u >> z))) ++z;
            h = std::min(h, u == 0 ? 31 : z - 1);
          }
        const int sh = std::max(h - 6, 0);
        // Two zero rows on either side of the column stand for the rows it lacks.
        std::vector<int64_t> re_ext(static_cast<size_t>(rows) + 4), im_ext(re_ext.size());
        for (int n = 0; n < rows; ++n) {
          re_ext[n + 2] = wrap32(static_cast<int64_t>(static_cast<uint32_t>(x[128 * n + 2 * band]) << sh));
          im_ext[n + 2] = wrap32(static_cast<int64_t>(static_cast<uint32_t>(x[128 * n + 2 * band + 1]) << sh));
        }
        const int64_t *re = re_ext.data() + 2, *im = im_ext.data() + 2;
        // sum over n of the conjugate product x(n - a) against x(n - b), real and imaginary
        auto lag = [&](int a, int b, int64_t from_re, int64_t from_im, int first, int last, int64_t &sr, int64_t &si) {
          sr = from_re;
          si = from_im;
          for (int n = first; n < last; ++n) {
            sr = wrap32(sr + mulhi(re[n - a], re[n - b]) + mulhi(im[n - a], im[n - b]));
            si = wrap32(si + mulhi(im[n - a], re[n - b]) - mulhi(re[n - a], im[n - b]));
          }
        };
        int64_t r01, i01, r02, i02, p11, unused, p22, r12, i12;
        lag(0, 1, start[0], start[2], 2, rows, r01, i01);
        lag(0, 2, start[1], start[3], 2, rows, r02, i02);
        lag(1, 1, start[4], 0, 2, rows, p11, unused);
        // p22 is p11 moved back by one sample: sample 0 is added and sample rows - 2 taken off.
        // With 40 rows p11 covers samples 1 to 38 and p22 covers 0 to 37.
        lag(1, 1, p11, 0, 1, 2, p22, unused);
        p22 = wrap32(p22 - mulhi(re[rows - 2], re[rows - 2]) - mulhi(im[rows - 2], im[rows - 2]));
        // The lag-1 sum moves the same way: the pair (1, 0) joins and the pair (rows - 1, rows -
        // 2) leaves.
        lag(0, 1, r01, i01, 1, 2, r12, i12);
        r12 = wrap32(r12 - mulhi(re[rows - 1], re[rows - 2]) - mulhi(im[rows - 1], im[rows - 2]));
        i12 = wrap32(i12 - mulhi(im[rows - 1], re[rows - 2]) + mulhi(re[rows - 1], im[rows - 2]));
        const int32_t sq = static_cast<int32_t>(wrap32(((r12 * r12) >> 16) + ((i12 * i12) >> 16)));
        // The factor is about 1 - 10^-6 in Q31, so the determinant d subtracts slightly less than
        // the full squared magnitude of the lag sum from p11 * p22.
        const int64_t c = wrap32(2 * mulhi(sq, 0x7FFFF79D));
        const int64_t d = wrap32(((p11 * p22) >> 16) - c);
        const int64_t want[9] = {r01, r02, i01, i02, p11, p22, r12, i12, d};
        for (int i = 0; i < 9; ++i)
          ASSERT_EQ(cov.data()[i], want[i]) << "rows " << rows << " bits " << bits << " seed " << seed << " word " << i;
      }
    }
  }
}

// The reference in DecorSumRunsTheThreeLinksInOrder takes its gains from this table, so the values
// themselves are pinned here. The tolerance is about one table step, 2^-30 or 9.3e-10.
TEST(PsKernels, LinkDecayTableHoldsTheQ30Coefficients) {
  const double a[3] = {0.65143905753106, 0.56471812200776, 0.48954165955695};
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(kaacd_tbl_ap_link_decay[m] / 1073741824.0, a[m], 1e-9);
}

}  // namespace
