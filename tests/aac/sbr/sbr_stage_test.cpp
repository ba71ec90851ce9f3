// SBR stages on their own: code trees, band tables, QMF banks, fixed-point helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"
#include "support/test_support.h"

namespace {

// Walks a tree of byte pairs; every leaf's depth adds 2^-depth.
void walk(const int8_t *tree, int node, int depth, double *kraft, std::vector<int> *syms, int *nodes) {
  // Each call stands for one inner node, so the count can be held against the number of leaves.
  ++*nodes;
  for (int b = 0; b < 2; ++b) {
    int v = tree[2 * node + b];
    // A negative byte is a leaf holding its symbol minus 64, so -64 decodes to symbol 0 and -4 to
    // 60. Zero or above is the index of a child pair, counted from the tree's own start.
    if (v < 0) {
      *kraft += std::ldexp(1.0, -(depth + 1));
      syms->push_back(v + 64);
    } else {
      // Children must lie after their parent. This rules out cycles, so the recursion ends even on
      // a bad table.
      ASSERT_GT(v, node);
      walk(tree, v, depth + 1, kraft, syms, nodes);
    }
  }
}

// One code tree inside a shared byte table. The offset picked by index counts byte pairs, and lo
// to hi is the inclusive symbol range the tree must cover.
struct Book {
  const int8_t *base;
  const uint16_t *off;
  int index, lo, hi;
};

TEST(SbrTables, HuffmanTreesAreCompleteCodesOverTheirSymbols) {
  const Book books[] = {
      {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 0, -60, 60}, {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 1, -60, 60},
      {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 2, -24, 24}, {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 3, -24, 24},
      {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 4, -31, 31}, {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 5, -31, 31},
      {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 6, -12, 12}, {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 7, -12, 12},
      {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 8, -31, 31}, {kaacd_tbl_sbr_huff, kaacd_tbl_sbr_huff_off, 9, -12, 12},
      {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 0, -14, 14},   {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 1, -14, 14},
      {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 2, -30, 30},   {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 3, -30, 30},
      {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 4, -7, 7},     {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 5, -7, 7},
      {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 6, 0, 7},      {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 7, 0, 7},
      {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 8, 0, 7},      {kaacd_tbl_ps_huff, kaacd_tbl_ps_huff_off, 9, 0, 7},
  };
  for (const Book &b : books) {
    double kraft = 0;
    std::vector<int> syms;
    int nodes = 0;
    // Doubled because the offsets count two-byte nodes while base is a byte pointer.
    walk(b.base + 2 * b.off[b.index], 0, 0, &kraft, &syms, &nodes);
    // A sum of 1 means that no bit string is left undecodable: leaves at depths 1, 2 and 2 give
    // 0.5 + 0.25 + 0.25. Powers of two add exactly in a double, so equality can be asked for.
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "book " << b.index;
    // A full binary tree has one inner node fewer than leaves: symbols -60 to 60 are 121 leaves on
    // 120 nodes.
    EXPECT_EQ(nodes, b.hi - b.lo) << "book " << b.index;
    std::sort(syms.begin(), syms.end());
    ASSERT_EQ(static_cast<int>(syms.size()), b.hi - b.lo + 1);
    // With the sizes equal, a sorted run without gaps also excludes duplicate symbols.
    for (size_t i = 0; i < syms.size(); ++i) EXPECT_EQ(syms[i], b.lo + static_cast<int>(i));
  }
}

TEST(SbrTables, QmfWindowSymmetry) {
  // Maps window position n to its place in the reordered table: bits 4 and 5 choose one of four
  // 160-word parts, n / 64 a group of 16 in it, and the low four bits the word. For n = 85 that is
  // 160 + 16 + 5 = 181.
  auto c = [](int n) { return kaacd_tbl_sbr_qmf_coef[160 * ((n >> 4) & 3) + 16 * (n >> 6) + (n & 15)]; };
  EXPECT_EQ(c(0), 0);
  EXPECT_NEAR(c(320) / 2147483648.0, 0.8537385599, 1e-9);
  // Starts at 1 because the mirror of 0 would be 640, past the window's end.
  for (int n = 1; n < 640; ++n) {
    bool odd = n == 128 || n == 256 || n == 384 || n == 512;
    EXPECT_EQ(c(n), odd ? -c(640 - n) : c(640 - n)) << n;
  }
}

// Owns a context together with the delay lines it points into. The vectors must keep their size,
// since a reallocation would leave the context's raw pointers dangling.
struct Ctx {
  std::unique_ptr<kaacd_sbr_ctx> sbr{new kaacd_sbr_ctx()};
  std::unique_ptr<kaacd_sbr_data> sd{new kaacd_sbr_data()};
  std::vector<int32_t> ana = std::vector<int32_t>(8 * 640), syn = std::vector<int32_t>(8 * 2560);
  Ctx() {
    sbr->ana_delay = ana.data();
    sbr->synth_delay = syn.data();
  }
};

// Writes the header fields and derives the band tables from them, returning 0 on success and
// nonzero when the combination is refused. Calls on the same Ctx reuse its tables, so read the
// results before the next build.
int build(Ctx &x, int ri, int start, int stop, int xover, int fscale, int alter, int noise, int lim) {
  x.sbr->sbr_rate_idx = static_cast<uint8_t>(ri);
  kaacd_sbr_data &d = *x.sd;
  d.start_freq = static_cast<uint8_t>(start);
  d.stop_freq = static_cast<uint8_t>(stop);
  d.xover = static_cast<uint8_t>(xover);
  d.freq_scale = static_cast<uint8_t>(fscale);
  d.alter_scale = static_cast<uint8_t>(alter);
  d.noise_bands = static_cast<uint8_t>(noise);
  d.lim_bands = static_cast<uint8_t>(lim);
  return olmk::aac::calc_freq_tbl(0, x.sd.get(), x.sbr.get());
}

TEST(SbrBands, HandComputedCases) {
  Ctx x;
  // 44.1 kHz SBR rate (index 4): k0 for start 5 is 12... taken from the table;
  // linear scale with alter scale and a width of 9 bands gives deltas 2, 2, 2, 3.
  const int k0 = kaacd_tbl_sbr_k0[16 * 4 + 0];
  for (int stop = 0; stop < 14; ++stop) {
    if (kaacd_tbl_sbr_k2[14 * 4 + stop] - k0 != 9) continue;
    ASSERT_EQ(build(x, 4, 0, stop, 0, 0, 1, 2, 0), 0);
    const uint8_t *f = x.sbr->ft.f_master;
    // Four bands of width 2 cover 8 of the 9 subbands, and the one left over widens the last band
    // to 3.
    EXPECT_EQ(x.sbr->ft.n_master, 4);
    EXPECT_EQ(f[1] - f[0], 2);
    EXPECT_EQ(f[2] - f[1], 2);
    EXPECT_EQ(f[3] - f[2], 2);
    EXPECT_EQ(f[4] - f[3], 3);
  }
  // Index 3 (48 kHz): stop codes 14 and 15 give 2 k0 and 3 k0 (capped at 64).
  ASSERT_EQ(build(x, 3, 5, 14, 0, 2, 1, 2, 2), 0);
  const int k03 = kaacd_tbl_sbr_k0[16 * 3 + 5];
  EXPECT_EQ(x.sbr->ft.f_high[0][x.sbr->ft.n_high[0]], 2 * k03);
  // Width limits by rate: 48 kHz refuses a span above 32, 32 kHz accepts 48.
  for (int ri : {3, 4, 5}) {
    const int limit = ri == 5 ? 48 : (ri == 4 ? 35 : 32);
    for (int s = 0; s < 16; ++s)
      for (int p = 0; p < 14; ++p) {
        const int a = kaacd_tbl_sbr_k0[16 * ri + s], b = kaacd_tbl_sbr_k2[14 * ri + p];
        // Spans too wide or reversed have to be refused. Other combinations may fail for different
        // reasons, so nothing is asserted about them here.
        if (b - a > limit || b < a) {
          EXPECT_NE(build(x, ri, s, p, 0, 1, 1, 2, 2), 0) << ri << " " << s << " " << p;
        }
      }
  }
  // Unused rates have no bands at all.
  EXPECT_NE(build(x, 10, 0, 0, 0, 1, 1, 2, 2), 0);
}

// Every header that builds tables yields tables the processing can use:
// rising borders inside the QMF range, patches that tile the high band from
// below kx, limiter and noise borders drawn from the low-resolution table.
TEST(SbrBands, EveryBuiltTableIsConsistent) {
  Ctx x;
  int built = 0;
  for (int ri : {3, 4, 5, 6, 7, 8})
    for (int s = 0; s < 16; ++s)
      for (int p = 0; p < 16; ++p)
        for (int xo = 0; xo < 3; ++xo)
          for (int fs = 0; fs < 4; ++fs)
            for (int al = 0; al < 2; ++al)
              for (int lim = 0; lim < 4; ++lim) {
                // Many combinations are not valid headers; a refusal is skipped, and the count
                // after the loops ensures that enough tables were really checked.
                if (build(x, ri, s, p, xo, fs, al, 2, lim) != 0) continue;
                ++built;
                const kaacd_sbr_freq_tbl &t = x.sbr->ft;
                const int nh = t.n_high[0], nl = t.n_low[0];
                ASSERT_GE(nh, 1);
                ASSERT_LE(nh, 48);
                for (int k = 0; k < nh; ++k) ASSERT_LT(t.f_high[0][k], t.f_high[0][k + 1]);
                ASSERT_LE(t.f_high[0][nh], 64);
                ASSERT_EQ(t.kx[0], t.f_high[0][0]);
                ASSERT_LE(t.kx[0], 32);
                ASSERT_EQ(t.M[0], t.f_high[0][nh] - t.kx[0]);
                ASSERT_EQ(t.f_low[0][0], t.kx[0]);
                ASSERT_EQ(t.f_low[0][nl], t.f_high[0][nh]);
                int sum = 0;
                for (int i = 0; i < t.num_patches[0]; ++i) {
                  // The source range of a patch has to end at or below kx, so that high bands are
                  // copied from low-band subbands and not from other generated ones.
                  ASSERT_LE(t.patch_start_sb[0][i] + t.patch_num_sb[0][i], t.kx[0]);
                  sum += t.patch_num_sb[0][i];
                }
                // a last patch narrower than 3 bands is dropped, leaving its bands empty
                ASSERT_LE(sum, t.M[0]) << ri;
                // A dropped patch has at most 2 bands: with M = 20 a sum of 18 passes and 17
                // fails.
                ASSERT_GE(sum + 2, t.M[0]) << ri << " " << s << " " << p;
                ASSERT_GE(t.n_lim[0], 1);
                ASSERT_EQ(t.f_lim[0][0], t.kx[0]);
                // the top border survives the merging wherever the patches reach it
                if (sum == t.M[0]) {
                  ASSERT_EQ(t.f_lim[0][t.n_lim[0]], t.f_high[0][nh]);
                }
                ASSERT_LE(t.f_lim[0][t.n_lim[0]], t.f_high[0][nh]);
                for (int k = 0; k < t.n_lim[0]; ++k) ASSERT_LT(t.f_lim[0][k], t.f_lim[0][k + 1]);
                ASSERT_GE(t.n_q[0], 1);
                ASSERT_LE(t.n_q[0], 5);
                ASSERT_EQ(t.f_noise[0][t.n_q[0]], t.f_high[0][nh]);
              }
  EXPECT_GT(built, 1000);
}

TEST(SbrFixed, ReciprocalAndRoot) {
  // The input is 0.5 in Q31 and the result is 2^29 / x, ideally 2^30 here; the approximation lands
  // exactly 16 below that.
  EXPECT_EQ(kaacd_inv_x_normalized(1 << 30), (1 << 30) - 16);
  // The counter is 64 bits wide so that the last step past the 32-bit range cannot overflow.
  for (int64_t x = 1 << 30; x < 0x7FFF0000; x += 0x01234567) {
    double want = std::ldexp(1.0, 29) / (static_cast<double>(x) / 2147483648.0);
    EXPECT_NEAR(kaacd_inv_x_normalized(static_cast<int32_t>(x)), want, 64.0) << x;
  }
  int32_t f = 0;
  // An odd fraction count is made even by dropping the lowest bit, which leaves nothing of the
  // value 1.
  EXPECT_EQ(kaacd_sqrt_fix(1, 3, &f), 0);
  EXPECT_EQ(kaacd_sqrt_fix(0, 7, &f), 0);
  // A zero input hands its fraction count back unchanged instead of halving it.
  EXPECT_EQ(f, 7);
  for (int32_t x : {2, 1000, 65536, 123456789, 0x7FFFFFFF})
    for (int32_t fr : {0, 1, 10, 29, 30}) {
      int32_t r = kaacd_sqrt_fix(x, fr, &f);
      double want = std::sqrt(x * std::ldexp(1.0, -fr));
      EXPECT_NEAR(r * std::ldexp(1.0, -f), want, want * 2e-4 + std::ldexp(1.0, -f)) << x << " " << fr;
    }
}

// The root is the exact integer root of the normalised value, digit by
// digit as a model, at every square and its neighbours where a rounded
// root could slip, and on random values.
TEST(SbrFixed, RootIsTheExactIntegerRoot) {
  // Computes the root of x * 2^-fr. The value is shifted up by an even n, so half the fraction
  // count is whole. For x = 65536 and fr = 0, n is 14, the root of 2^30 is 32768 and the count is
  // 7: 32768 / 128 = 256.
  auto model = [](int32_t x, int32_t fr, int32_t *out_f) {
    const int s = fr & 1;
    const uint32_t xs = static_cast<uint32_t>(x) >> s;
    // The zero case is split off because __builtin_clz is undefined for 0.
    const int n = xs == 0 ? 30 : (__builtin_clz(xs) - 1) & ~1;
    *out_f = (fr - s + n) >> 1;
    uint32_t root = 0, rem = xs << n;
    for (int b = 15; b >= 0; --b) {
      // Setting bit b raises the square by 2 * root * 2^b + 2^(2b), so the remainder can be
      // compared without multiplying.
      const uint32_t trial = (root << (b + 1)) + (1u << (2 * b));
      if (rem >= trial) {
        rem -= trial;
        root |= 1u << b;
      }
    }
    return static_cast<int32_t>(root);
  };
  std::vector<int32_t> xs;
  for (uint32_t k = 1u << 14; k < (1u << 16); k += 7) {
    const uint64_t sq = uint64_t{k} * k;
    // One below a square is where rounding up would show: 16384^2 - 1 is normalised to 2^30 - 4,
    // whose integer root is 32767, not 32768.
    for (int64_t d = -1; d <= 1; ++d)
      if (sq + d > 0 && sq + d <= 0x7FFFFFFF) xs.push_back(static_cast<int32_t>(sq + d));
  }
  uint32_t seed = 1;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Shifts of 1 to 31 keep the values non-negative and spread them over all magnitudes.
    xs.push_back(static_cast<int32_t>(seed >> (1 + i % 31)));
  }
  for (int32_t x : xs) {
    // Zero is left out because the function passes its fraction count through, unlike the model.
    if (x <= 0) continue;
    for (int32_t fr : {0, 1, 18, 31}) {
      int32_t f = 0, mf = 0;
      const int32_t r = kaacd_sqrt_fix(x, fr, &f), want = model(x, fr, &mf);
      ASSERT_EQ(r, want) << x << " " << fr;
      ASSERT_EQ(f, mf) << x << " " << fr;
    }
  }
}

// The analysis matrix against the closed formula in double precision.
TEST(SbrQmf, AnalysisFollowsTheFormula) {
  Ctx x;
  std::vector<int32_t> in(1024);
  uint32_t seed = 7;
  std::vector<double> hist(2048 + 320, 0.0);
  for (int frame = 0; frame < 2; ++frame) {
    for (int i = 0; i < 1024; ++i) {
      seed = seed * 1664525u + 1013904223u;
      in[i] = static_cast<int32_t>(seed >> 8) % (20000 * 512);
      // The factor 64 matches the bank's left shift of its input by 6.
      hist[320 + 1024 * frame + i] = in[i] * 64.0;
    }
    kaacd_a_fb(0, 32, in.data(), x.sbr.get(), x.sd.get());
  }
  double err = 0, peak = 0;
  for (int l = 0; l < 32; ++l) {
    // The newest sample of the slot. The window reaches 319 samples back, for slot 0 from 1375 to
    // 1056, which lies in the first frame; hence two frames are fed and the second is compared.
    const int last = 320 + 1024 + 32 * l + 31;  // s(0)
    double u[64];
    for (int n = 0; n < 64; ++n) {
      u[n] = 0;
      for (int j = 0; j < 5; ++j) {
        // A 32-band analysis uses every second coefficient of the 640-tap window, giving 320 taps
        // folded into 64 sums.
        int m = 2 * n + 128 * j;
        double c = kaacd_tbl_sbr_qmf_coef[160 * ((m >> 4) & 3) + 16 * (m >> 6) + (m & 15)] / 2147483648.0;
        u[n] += c * hist[last - (n + 64 * j)];
      }
    }
    for (int k = 0; k < 32; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < 64; ++n) {
        double a = M_PI * (k + 0.5) * (2 * n - 0.5) / 64;
        re += u[n] * std::cos(a);
        im += u[n] * std::sin(a);
      }
      // Takes out the input factor 64 and applies the bank's output scale of 1/8.
      re /= 8 * 64;
      im /= 8 * 64;
      double gr = x.sd->qmf[8 + l][k][0], gi = x.sd->qmf[8 + l][k][1];
      err = std::max(err, std::max(std::fabs(gr - re), std::fabs(gi - im)));
      peak = std::max(peak, std::max(std::fabs(re), std::fabs(im)));
    }
    for (int k = 32; k < 64; ++k) EXPECT_EQ(x.sd->qmf[8 + l][k][0], 0);
  }
  // Guards against a bank that outputs next to nothing, for which a small error would mean little.
  EXPECT_GT(peak, 1e5);
  EXPECT_LT(err, 16.0) << "peak " << peak;
}

// Analysis then synthesis with 32 bands: the input at twice the rate, gain 1.
TEST(SbrQmf, AnalysisSynthesisReconstructs) {
  Ctx x;
  std::vector<int32_t> sig(2048), out;
  std::vector<int32_t> mat(40 * 128);
  const double f = 1000.0 / 24000.0;
  for (int frame = 0; frame < 6; ++frame) {
    for (int i = 0; i < 1024; ++i) sig[i] = static_cast<int32_t>(std::lround(10000.0 * 512 * std::sin(2 * M_PI * f * (1024 * frame + i))));
    // Restores the last 8 rows of the previous frame in front of the new ones. Synthesis of slot l
    // reads row l + 2, while analysis writes from row 8, so the first six slots come from these
    // rows.
    std::memcpy(x.sd->qmf, mat.data(), 8 * 128 * 4);
    kaacd_a_fb(0, 32, sig.data(), x.sbr.get(), x.sd.get());
    // The output overwrites the input buffer, which is possible because the analysis has already
    // consumed it.
    int32_t *cur = sig.data();
    kaacd_s_fb(0, 0, 13, 32, &x.sd->qmf[0][0][0], x.sbr.get(), &cur);
    // An empty slot range must leave both the cursor and the delay line position as they were.
    kaacd_s_fb(0, 13, 13, 32, &x.sd->qmf[0][0][0], x.sbr.get(), &cur);
    kaacd_s_fb(0, 13, 32, 32, &x.sd->qmf[0][0][0], x.sbr.get(), &cur);
    EXPECT_EQ(cur, sig.data() + 2048);
    std::memcpy(mat.data(), &x.sd->qmf[32][0][0], 8 * 128 * 4);
    out.insert(out.end(), sig.begin(), sig.end());
  }
  // Fit the sine at twice the rate (any bank delay), then measure the rest.
  const double w = 2 * M_PI * f / 2;
  // Skips the start-up of the banks. Over whole periods sine and cosine are orthogonal, so each
  // projection below gives its amplitude directly.
  const int i0 = 4096, i1 = 4096 + 96 * 48;  // whole periods of 1 kHz at 48 kHz
  double sa = 0, ca = 0;
  for (int i = i0; i < i1; ++i) {
    sa += out[i] / 512.0 * std::sin(w * i);
    ca += out[i] / 512.0 * std::cos(w * i);
  }
  sa *= 2.0 / (i1 - i0);
  ca *= 2.0 / (i1 - i0);
  // The magnitude of both parts does not depend on the phase, and so not on the delay of the
  // banks.
  EXPECT_NEAR(std::hypot(sa, ca), 10000.0, 20.0);
  double e = 0, s = 0;
  for (int i = i0; i < i1; ++i) {
    double want = sa * std::sin(w * i) + ca * std::cos(w * i);
    e += (out[i] / 512.0 - want) * (out[i] / 512.0 - want);
    s += want * want;
  }
  const double best = 10 * std::log10(s / e);
  EXPECT_GT(best, 65.0);
}

}  // namespace
