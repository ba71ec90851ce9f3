// Window, fold and overlap-add of the lapped-transform tiles against double
// precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "wma/core/v3.h"

namespace {

// The fixed seed makes a case repeatable with a given standard library. Both ends of the range can
// occur, so callers pick amp to leave headroom for the sums under test.
std::vector<int32_t> noise(size_t n, int32_t amp, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int32_t> d(-amp, amp);
  std::vector<int32_t> v(n);
  for (auto &x : v) x = d(g);
  return v;
}

// Samples sit at half-integer points, so for k from 0 to w - 1 neither slope hits exactly 0 or 1,
// and the squares of rise and fall at the same k add up to 1. With w = 2, rise gives sin(pi/8) and
// sin(3pi/8).
double rise(int32_t k, int32_t w) { return std::sin((k + 0.5) * M_PI / (2.0 * w)); }
double fall(int32_t k, int32_t w) { return std::cos((k + 0.5) * M_PI / (2.0 * w)); }

// Expected window of a block of 2 cur samples with start width ws, end width we.
std::vector<double> window(int32_t cur, int32_t ws, int32_t we) {
  std::vector<double> w(static_cast<size_t>(2 * cur), 1.0);
  // The slopes are centred on cur/2 and 3*cur/2 and reach half their width to each side, so ws and
  // we must not exceed cur. For cur = 256, ws = 64, we = 256 the window is 0 up to index 95, rises
  // over 96..159, stays 1 up to 255 and falls over 256..511.
  const int32_t hs = ws / 2, he = we / 2, half = cur / 2, m = 3 * cur / 2;
  for (int32_t k = 0; k < 2 * cur; ++k) {
    if (k < half - hs) w[k] = 0.0;
    else if (k < half + hs) w[k] = rise(k - (half - hs), ws);
    else if (k >= m - he && k < m + he) w[k] = fall(k - (m - he), we);
    else if (k >= m + he) w[k] = 0.0;
  }
  return w;
}

TEST(WmaV3Lapped, WindowMatchesSineSlopes) {
  struct Case { int32_t prev, cur, next; } cases[] = {
      {256, 256, 256}, {64, 256, 256}, {2048, 512, 128}, {8192, 8192, 8192}, {1024, 2048, 4096}, {384, 384, 384},
      {32, 32, 32}};
  for (const auto &c : cases) {
    // The worst error is divided by this amplitude below, so the 4e-6 limit allows about 268 units
    // at 2^26.
    const int32_t amp = 1 << 26;
    std::vector<int32_t> buf = noise(static_cast<size_t>(2 * c.cur), amp, static_cast<uint32_t>(c.cur + c.prev));
    const std::vector<int32_t> in = buf;
    kwmad_apply_win(nullptr, buf.data(), c.prev, c.cur, c.next, 0);
    // An overlap is as wide as the shorter of the two neighbouring tiles: 2048/512/128 gives a
    // rise of 512 and a fall of 128.
    const std::vector<double> w =
        window(c.cur, std::min(c.prev, c.cur), std::min(c.cur, c.next));
    double worst = 0;
    for (size_t k = 0; k < buf.size(); ++k) {
      const double e = std::fabs(buf[k] - in[k] * w[k]);
      worst = std::max(worst, e);
      // The model yields exactly 0.0 just outside the slopes, never on them, so there the result
      // must be exactly zero and not merely small.
      if (w[k] == 0.0) {
        ASSERT_EQ(buf[k], 0) << c.cur << " at " << k;
      }
    }
    // The slope recurrence drifts a little over long overlaps.
    EXPECT_LT(worst / amp, 4e-6) << c.prev << "/" << c.cur << "/" << c.next;
  }
}

TEST(WmaV3Lapped, ShortPreviousTileZeroesTheLeadIn) {
  // The previous tile is 128, so the slope is 128 wide around index 256: it starts at 192 (3 * 512
  // / 8) and ends before 320 (5 * 512 / 8). Its first sample is 2^20 * sin(pi/512), about 6434.
  const int32_t cur = 512;
  std::vector<int32_t> buf(2 * cur, 1 << 20);
  kwmad_apply_win(nullptr, buf.data(), cur / 4, cur, cur, 0);
  for (int32_t k = 0; k < 3 * cur / 8; ++k) ASSERT_EQ(buf[k], 0);
  EXPECT_GT(buf[3 * cur / 8], 0);
  EXPECT_LT(buf[3 * cur / 8], 1 << 15);  // first slope sample, sin(pi/(4w)) of full scale
  EXPECT_EQ(buf[5 * cur / 8], 1 << 20);  // past the slope: window 1
}

TEST(WmaV3Lapped, ReflectionFoldsIntoCosineAndSineInputs) {
  for (int32_t n : {4, 8, 64, 1024}) {
    // Values stay within 2^29, so a sum or difference of two stays within 2^30 and the casts back
    // to 32 bits below lose nothing.
    std::vector<int32_t> x = noise(static_cast<size_t>(2 * n), 1 << 29, static_cast<uint32_t>(n));
    std::vector<int32_t> b = x;
    kwmad_apply_reflection_v3(b.data(), n);
    for (int32_t k = 0; k < n; ++k) {
      int64_t u, v;
      // For k below n/2 the pairs mirror around 3n/2, above that around n/2. With n = 4, k = 0
      // pairs x[5] with x[6] and k = 2 pairs x[3] with x[0]. The u values fill the first n places
      // and the v values the last n, and since the fold runs in place the expectation reads the
      // untouched copy x.
      if (k < n / 2) {
        u = int64_t{x[3 * n / 2 - 1 - k]} + x[3 * n / 2 + k];
        v = int64_t{x[3 * n / 2 - 1 - k]} - x[3 * n / 2 + k];
      } else {
        u = int64_t{x[3 * n / 2 - 1 - k]} - x[k - n / 2];
        v = int64_t{x[k - n / 2]} + x[3 * n / 2 - 1 - k];
      }
      ASSERT_EQ(b[k], static_cast<int32_t>(u)) << n << " " << k;
      ASSERT_EQ(b[n + k], static_cast<int32_t>(v)) << n << " " << k;
    }
  }
  // A length of 6, even but not a multiple of four, must leave the buffer as it was.
  std::vector<int32_t> odd = noise(12, 100, 1), keep = odd;
  kwmad_apply_reflection_v3(odd.data(), 6);
  EXPECT_EQ(odd, keep);
}

struct OlaCase {
  int32_t prev, size;
};
// The pairs cover equal tiles, a short tile before a long one and the reverse. With {128, 512} the
// overlap is 128, there is no lead-in and 192 samples follow it; with {2048, 256} the lead-in is
// 896 samples and nothing follows.
const OlaCase kOla[] = {{256, 256}, {128, 512}, {2048, 256}, {4096, 4096}};

// C and S are the cosine and sine of one angle, which stays below pi/4 for j < w/2. Each j
// therefore rotates one pair of inputs into two outputs placed symmetrically around the middle of
// the overlap.
double C(int32_t j, int32_t w) { return std::cos((2 * j + 1) * M_PI / (4.0 * w)); }
double S(int32_t j, int32_t w) { return std::sin((2 * j + 1) * M_PI / (4.0 * w)); }

void expect_near(const std::vector<double> &want, const int32_t *got, size_t n, double tol, const char *what) {
  double worst = 0;
  for (size_t k = 0; k < n; ++k) worst = std::max(worst, std::fabs(want[k] - got[k]));
  EXPECT_LE(worst, tol) << what;
}

TEST(WmaV3Lapped, RealOverlapAddWithReversedHistory) {
  for (const auto &c : kOla) {
    const int32_t w = std::min(c.prev, c.size), h = w / 2, p = c.prev / 2, s2 = c.size / 2;
    // The history holds half the previous tile in reversed time order: hist[p - 1] comes out first
    // and hist[0] sits at the middle of the overlap.
    std::vector<int32_t> hist = noise(static_cast<size_t>(p), 1 << 27, 7), cur = noise(static_cast<size_t>(c.size), 1 << 27, 8);
    // The extra entries past p + s2 hold a pattern that shows a write beyond the end.
    std::vector<int32_t> out(static_cast<size_t>(p + s2) + 4, 0x5A5A5A5A);
    ASSERT_EQ(kwmad_ola_v3(nullptr, out.data(), hist.data(), cur.data(), nullptr, nullptr, c.prev, c.size, 1, 0, 0, 0), 0);
    std::vector<double> want(static_cast<size_t>(p + s2));
    for (int32_t k = 0; k < p - h; ++k) want[k] = hist[p - 1 - k];
    // For {256, 256}, j = 0 takes hist[127] and cur[128] and gives outputs 0 and 255; j = 127
    // takes hist[0] and cur[255] and gives outputs 127 and 128.
    for (int32_t j = 0; j < h; ++j) {
      const double A = hist[h - 1 - j], B = cur[c.size - h + j];
      want[p - h + j] = C(j, w) * A - S(j, w) * B;
      want[p + h - 1 - j] = C(j, w) * B + S(j, w) * A;
    }
    // The rest of the output runs backwards through the block and stops at cur[s2]. The lower half
    // of cur has no part in this output.
    for (int32_t k = 0; k < s2 - h; ++k) want[p + h + k] = cur[c.size - h - 1 - k];
    expect_near(want, out.data(), want.size(), 1e-6 * (1 << 27) * 2, "real");
    EXPECT_EQ(out[static_cast<size_t>(p + s2)], 0x5A5A5A5A);  // nothing past prev/2 + size/2
  }
}

// The reconstruction processor's use: output and history share the buffer in
// front of the block, which is reversed in place.
TEST(WmaV3Lapped, RealOverlapAddInPlaceOverTheBlock) {
  for (const auto &c : kOla) {
    const int32_t w = std::min(c.prev, c.size), h = w / 2, p = c.prev / 2, s2 = c.size / 2;
    // The p history samples lie directly before the block, so the p + s2 outputs cover the history
    // and the first half of the block. Here the history is in forward time order, unlike in the
    // test above.
    std::vector<int32_t> mem = noise(static_cast<size_t>(p + c.size), 1 << 27, 9);
    const std::vector<int32_t> before = mem;
    const int32_t *hist0 = before.data(), *cur0 = before.data() + p;
    std::vector<double> want(static_cast<size_t>(p + s2));
    for (int32_t k = 0; k < p - h; ++k) want[k] = hist0[k];
    for (int32_t j = 0; j < h; ++j) {
      const double x = hist0[p - h + j], y = cur0[c.size - h + j];
      want[p - h + j] = C(j, w) * x - S(j, w) * y;
      want[p + h - 1 - j] = C(j, w) * y + S(j, w) * x;
    }
    for (int32_t k = 0; k < s2 - h; ++k) want[p + h + k] = cur0[c.size - 1 - h - k];
    int32_t *block = mem.data() + p;
    ASSERT_EQ(kwmad_ola_v3(nullptr, mem.data(), mem.data(), block, nullptr, nullptr, c.prev, c.size, 1, 0, 1, 0), 0);
    expect_near(want, mem.data(), want.size(), 1e-6 * (1 << 27) * 2, "in place");
    // The second half of the reversed block is the next history, in time order.
    for (int32_t k = s2; k < c.size; ++k) ASSERT_EQ(block[k], cur0[c.size - 1 - k]);
  }
}

TEST(WmaV3Lapped, ComplexOverlapAdd) {
  for (const auto &c : kOla) {
    const int32_t w = std::min(c.prev, c.size), h = w / 2, p = c.prev / 2, s2 = c.size / 2;
    // The one-history mode reads back from hist[c.size - 1], so p entries would not do: {128, 512}
    // has p = 64 but reads index 511.
    const size_t hn = static_cast<size_t>(std::max(p, c.size));
    std::vector<int32_t> hist = noise(hn, 1 << 27, 1), hist2 = noise(hn, 1 << 27, 2);
    std::vector<int32_t> cur = noise(static_cast<size_t>(c.size), 1 << 27, 3), cur2 = noise(static_cast<size_t>(c.size), 1 << 27, 4);
    for (int mode = 0; mode < 2; ++mode) {
      const bool two = mode == 0;
      std::vector<int32_t> out(static_cast<size_t>(p + s2), 0);
      ASSERT_EQ(kwmad_ola_v3(nullptr, out.data(), hist.data(), cur.data(), hist2.data(), cur2.data(), c.prev, c.size,
                             two ? 0 : 1, 1, 0, 0), 0);
      std::vector<double> want(out.size(), 0.0);
      if (two)
        for (int32_t k = 0; k < p - h; ++k) want[k] = (double(hist2[p - 1 - k]) + hist[p - 1 - k]) / 2;
      // Sums of the two parts go with the cosine and differences with the sine, all halved. With
      // one history its values enter unweighted, from the front for the first half of the overlap
      // and from hist[c.size - 1] downwards for the second.
      for (int32_t j = 0; j < h; ++j) {
        const double B = cur[c.size - h + j], D = cur2[c.size - h + j];
        if (two) {
          const double A = hist[h - 1 - j], G = hist2[h - 1 - j];
          want[p - h + j] = (C(j, w) * (G + A) + S(j, w) * (D - B)) / 2;
          want[p + h - 1 - j] = (C(j, w) * (D + B) + S(j, w) * (A - G)) / 2;
        } else {
          want[p - h + j] = (hist[j] + S(j, w) * (D - B)) / 2;
          want[p + h - 1 - j] = (hist[c.size - 1 - j] + C(j, w) * (D + B)) / 2;
        }
      }
      for (int32_t k = 0; k < s2 - h; ++k) want[p + h + k] = (double(cur2[c.size - h - 1 - k]) + cur[c.size - h - 1 - k]) / 2;
      // The p - h samples before the overlap have no expected value in this mode, so the
      // comparison starts after them.
      const size_t from = two ? 0 : static_cast<size_t>(p - h);  // one history: no lead-in
      expect_near(std::vector<double>(want.begin() + static_cast<long>(from), want.end()), out.data() + from,
                  want.size() - from, 1e-6 * (1 << 28) * 2, two ? "two histories" : "one history");
    }
  }
}

TEST(WmaV3Lapped, InvalidModesTouchNothing) {
  // The three flags are passed in the order of the call. The tests above use the other four
  // combinations: 1,0,0 and 1,0,1 for real input, 0,1,0 and 1,1,0 for complex input.
  const uint8_t bad[][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  std::vector<int32_t> hist(256, 3), cur(256, 4), out(256, 77);
  for (const auto &m : bad) {
    EXPECT_EQ(kwmad_ola_v3(nullptr, out.data(), hist.data(), cur.data(), hist.data(), cur.data(), 256, 256, m[0], m[1],
                           m[2], 0),
              static_cast<int32_t>(0x80004005u));
    EXPECT_EQ(out, std::vector<int32_t>(256, 77));
    EXPECT_EQ(cur, std::vector<int32_t>(256, 4));
  }
}

TEST(WmaV3Lapped, ShiftHistoryTakesTheChosenHalf) {
  std::vector<int32_t> src = noise(64, 1000, 5), dst(32, 0);
  // The length is that of the source, so 32 values are copied: a last argument of 1 takes
  // src[32..63], 0 takes src[0..31].
  kwmad_shift_history_v3(dst.data(), src.data(), 64, 1);
  EXPECT_TRUE(std::equal(dst.begin(), dst.end(), src.begin() + 32));
  kwmad_shift_history_v3(dst.data(), src.data(), 64, 0);
  EXPECT_TRUE(std::equal(dst.begin(), dst.end(), src.begin()));
}

}  // namespace
