// Frequency-extension band reconstruction and its helpers: copied and noise
// bands against a floating-point model, the bounds of a mirrored source,
// the noise table held only in part, fraction bits lowered when a product
// does not fit, the valid-mask conversion, the scale-index gains and the
// public second-scale code.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "wma/pro/plus.h"
#include "wma/support/fex_band.h"
#include "olmkac/exports/wma.h"

namespace {

using namespace olmk::wma;

double ff(FastFloat v) { return std::ldexp(static_cast<double>(v.m), -v.f); }

// A fast float of x to 24 significant bits, negative values and small ones
// included.
FastFloat gain(double x) {
  int e = 0;
  std::frexp(x, &e);
  FastFloat r{24 - e, static_cast<int32_t>(std::lround(std::ldexp(x, 24 - e)))};
  kwmadp_norm_ff_rev(&r.m, &r.f);
  return r;
}

using Band = wma_test::FexBand;

// dst = source / rms(source) x scale, in units of 2^-fb.
std::vector<double> model(const std::vector<double> &src, double g) {
  double e = 0;
  for (double v : src) e += v * v;
  const double rms = std::sqrt(e / static_cast<double>(src.size()));
  std::vector<double> out;
  for (double v : src) out.push_back(rms > 0 ? v / rms * g : 0);
  return out;
}

TEST(WmaExtFexRecon, CopyBandsAgainstAFloatModel) {
  std::mt19937 rng(7);
  const struct {
    int mv, start, size;
    uint8_t reverse;
    int sign;
    double g;
  } cases[] = {{10, 120, 40, 0, 1, 3.5}, {30, 200, 24, 0, -1, 0.25}, {0, 64, 64, 1, 1, 12.0}, {50, 150, 33, 1, -1, 1.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mv * 1000 + c.start);
    const int fb = 12;
    Band t(fb, c.start, c.size);
    std::uniform_int_distribution<int32_t> d(-(1 << 20), 1 << 20);
    for (int k = 0; k < c.start; ++k) t.coef[static_cast<size_t>(k)] = d(rng);
    t.mode[0] = kFexCopy;
    t.mv[0] = c.mv;
    t.rev[0] = c.reverse;
    t.sign[0] = c.sign;
    t.bc.sign_coded = 1;
    t.scale[0] = gain(c.g);
    std::vector<double> src;
    for (int k = 0; k < c.size; ++k) {
      const int at = c.reverse ? c.start - c.mv - 1 - k : c.mv + k;
      src.push_back(c.sign * t.coef[static_cast<size_t>(at)] / std::ldexp(1.0, fb));
    }
    ASSERT_EQ(t.run(), 0);
    const std::vector<double> want = model(src, c.g);
    double worst = 0;
    for (int k = 0; k < c.size; ++k)
      worst = std::max(worst, std::fabs(t.coef[static_cast<size_t>(c.start + k)] / std::ldexp(1.0, fb) - want[k]));
    // Each value is truncated to the channel's fraction bits (1 LSB), and
    // the band's RMS comes from a table-based square root (relative 1e-4).
    EXPECT_LT(worst, c.g * 4 * 2e-4 + std::ldexp(1.0, -fb));
    for (int k = c.start + c.size; k < Band::kN; ++k) EXPECT_EQ(t.coef[static_cast<size_t>(k)], 0);
  }
}

// A mirrored source is the positions below band_start - mv: a vector that
// leaves fewer than the band's positions there (or none) is corrupt input,
// never a read before the tile; forwards, the tile's end bounds it.
TEST(WmaExtFexRecon, SourcesStayInsideTheTile) {
  const struct {
    int mv, start, size;
    uint8_t reverse, overlap_ok;
    int32_t want;
  } cases[] = {
      {100, 100, 20, 1, 1, kErrBrokenFrame},  // nothing below the source start
      {120, 100, 20, 1, 1, kErrBrokenFrame},  // the start lies above the band
      {95, 100, 20, 1, 0, kErrBrokenFrame},   // five positions, no overlap allowed
      {95, 100, 20, 1, 1, 0},                 // five positions repeated
      {240, 100, 20, 0, 1, kErrBrokenFrame},  // runs past the tile's end
      {90, 100, 20, 0, 0, kErrBrokenFrame},   // runs into the band, no overlap
      {90, 100, 20, 0, 1, 0},                 // ten positions repeated
      {230, 100, 20, 0, 0, 0},                // above the band, inside the tile
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.mv) + (c.reverse ? " mirrored" : ""));
    Band t(8, c.start, c.size);
    for (int k = 0; k < Band::kN; ++k)
      if (k < c.start || k >= c.start + c.size) t.coef[static_cast<size_t>(k)] = 1000 + k;
    t.mode[0] = kFexCopy;
    t.mv[0] = c.mv;
    t.rev[0] = c.reverse;
    t.fx.overlap_ok = c.overlap_ok;
    t.scale[0] = gain(1.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.run(), c.want);
    testing::internal::GetCapturedStdout();
    if (c.want == 0 && c.reverse) {
      // base[0], base[-1], .. of the five below band_start - mv, cyclic.
      const int P = c.start - c.mv;
      for (int k = 1; k < c.size; ++k) {
        const int32_t a = t.coef[static_cast<size_t>(c.start + k)];
        const int32_t b = t.coef[static_cast<size_t>(c.start + (k + P) % c.size)];
        if ((k + P) < c.size) {
          EXPECT_EQ(a, b) << k;
        }
      }
    }
  }
}

// Noise bands read the table from their offset, forwards or mirrored; with
// only the table's public head held, a band that reaches further is refused
// naming the table, one that fills nothing is not.
TEST(WmaExtFexRecon, NoiseBandsAndTheMissingTable) {
  std::vector<int32_t> table(kFexNoiseLen);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> d(-(1 << 27), 1 << 27);
  for (auto &v : table) v = d(rng);
  const int fb = 10;
  for (uint8_t reverse : {0, 1}) {
    SCOPED_TRACE(reverse);
    Band t(fb, 100, 30);
    t.mode[0] = kFexNoise;
    t.mv[0] = 5;
    t.rev[0] = reverse;
    t.scale[0] = gain(2.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.run(), kErrMissingTable);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("frequency-extension noise table is not available"),
              std::string::npos);
    // Nothing to fill: the band's valid mask is empty.
    std::vector<uint8_t> row(Band::kN / 8, 0);
    t.fx.use_valid_mask = 1;
    t.fx.mask_row = row.data();
    EXPECT_EQ(t.run(), 0);
    for (int k = 100; k < 130; ++k) EXPECT_EQ(t.coef[static_cast<size_t>(k)], 0);
    t.fx.use_valid_mask = 0;
    ASSERT_EQ(kwmadp_test_set_fex_noise(table.data()), KCMN_OK);
    const int32_t r = t.run();
    kwmadp_test_set_fex_noise(nullptr);
    ASSERT_EQ(r, 0);
    // Mirrored from offset 5 the read wraps to the table's end.
    std::vector<double> src;
    for (int k = 0; k < 30; ++k) src.push_back(table[static_cast<size_t>((5 + (reverse ? -k : k) + 1024) % 1024)]);
    const std::vector<double> want = model(src, 2.0);
    for (int k = 0; k < 30; ++k)
      EXPECT_NEAR(t.coef[static_cast<size_t>(100 + k)] / std::ldexp(1.0, fb), want[k], 2.0 * 4 * 2e-4 + std::ldexp(1.0, -fb))
          << k;
  }
}

// A scaled value that needs more than 31 bits lowers the channel's fraction
// bits and shifts the whole buffer, coefficients outside the band included;
// one with more than 31 fraction bits is 0.
TEST(WmaExtFexRecon, FractionBitsFallWhenAValueDoesNotFit) {
  const struct {
    double g;
    int fb;
    bool lowers;
  } cases[] = {{1e6, 20, true}, {1e9, 24, true}, {1e-6, 30, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.g);
    Band t(c.fb, 100, 16);
    for (int k = 0; k < 100; ++k) t.coef[static_cast<size_t>(k)] = (k % 2 ? 1 : -1) * (1 << 22);
    t.mode[0] = kFexCopy;
    t.mv[0] = 20;
    t.scale[0] = gain(c.g);
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.headroom < c.fb, c.lowers);
    const double unit = std::ldexp(1.0, t.headroom);
    EXPECT_NEAR(std::fabs(t.coef[100] / unit), c.g, c.g * 1e-3 + 2.0 / unit);
    EXPECT_NEAR(t.coef[0] / unit, -std::ldexp(1.0, 22 - c.fb), std::ldexp(1.0, 22 - c.fb) * 1e-6 + 1.0 / unit);
  }
}

// Peaks-only bands (mode 4) search the peaks of the raised source: against
// the model for every power, and a squared loud source (2^40 at the
// channel's fraction bits) leaves the channel's fraction bits and its base
// coefficients as they were.
TEST(WmaExtFexRecon, PeaksOnlyBands) {
  std::mt19937 rng(5);
  const struct {
    int32_t power;
    int amp_bits, fb;
  } cases[] = {{kFexPowerOne, 20, 12}, {kFexPowerTwo, 20, 12}, {kFexPowerHalf, 24, 16}, {kFexPowerTwo, 28, 16}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.power + c.amp_bits);
    Band t(c.fb, 120, 40);
    std::uniform_int_distribution<int32_t> d(-(1 << c.amp_bits), 1 << c.amp_bits);
    for (int k = 0; k < 120; ++k) t.coef[static_cast<size_t>(k)] = d(rng);
    const std::vector<int32_t> before(t.coef.begin(), t.coef.begin() + 120);
    t.mode[0] = kFexPeaks;
    t.mv[0] = 10;
    t.power[0] = c.power;
    t.bc.power_coded = 1;
    t.scale[0] = gain(3.0);
    t.fx.cb_extra = 1;  // peaks above 0.24 of the largest
    std::vector<double> r(40);
    double mx = 0;
    for (int k = 0; k < 40; ++k) {
      const double v = t.coef[static_cast<size_t>(10 + k)] / std::ldexp(1.0, c.fb), a = std::fabs(v);
      const double p = c.power == kFexPowerOne ? a : (c.power == kFexPowerTwo ? a * a : std::sqrt(a));
      r[static_cast<size_t>(k)] = v < 0 ? -p : p;
      mx = std::max(mx, p);
    }
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.headroom, c.fb);
    EXPECT_EQ(std::vector<int32_t>(t.coef.begin(), t.coef.begin() + 120), before);
    double e = 0;
    int K = 0;
    for (double v : r)
      if (std::fabs(v) > 0.24 * mx) e += v * v, ++K;
    const double rms = std::sqrt(e / K);
    for (int k = 0; k < 40; ++k) {
      const double v = r[static_cast<size_t>(k)];
      const double want = std::fabs(v) > 0.24 * mx ? v / rms * 3.0 : 0;
      EXPECT_NEAR(t.coef[static_cast<size_t>(120 + k)] / std::ldexp(1.0, c.fb), want, 3.0 * 8e-4 + std::ldexp(1.0, -c.fb))
          << k;
    }
  }
}

TEST(WmaExtFexRecon, ValidMasksKeepRunsOfZeros) {
  const struct {
    const char *nonzero;
    int min_run;
    const char *valid;
  } cases[] = {{"0010000100", 3, "0001111000"},
               {"0010000100", 0, "1101111011"},
               {"0000000000", 4, "1111111111"},
               {"1001001001", 3, "0000000000"},
               {"0110000000", 1, "1001111111"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.nonzero);
    const int n = static_cast<int>(std::string(c.nonzero).size());
    std::vector<uint8_t> row(4, 0);
    for (int p = 0; p < n; ++p)
      if (c.nonzero[p] == '1') row[static_cast<size_t>(p / 8)] |= static_cast<uint8_t>(1u << (p % 8));
    kwmadp_freqex_process_valid_mask_helper(row.data(), n, c.min_run);
    std::string got;
    for (int p = 0; p < n; ++p) got += ((row[static_cast<size_t>(p / 8)] >> (p % 8)) & 1) ? '1' : '0';
    EXPECT_EQ(got, c.valid);
  }
}

TEST(WmaExtFexRecon, ScaleIndexGains) {
  kwmadp_freqex_state fx{};
  const struct {
    double index;
    int step;
    int offset;
  } cases[] = {{2, 3, 0}, {-1.0625, 1, 0}, {7.5, 1, 8}, {-20, 3, 0}, {0, 1, 0}, {40.25, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    fx.scale_frac_offset = c.offset;
    const FastFloat g = kwmadp_freqex_inv_quant_scale_v2(&fx, c.step, gain(c.index));
    // Linear in the gain between whole steps of the index x step.
    const double t = c.index * c.step, lo = std::trunc(t), f = std::fabs(t - lo);
    const double hi = t >= 0 ? lo + 1 : lo - 1;
    const double want = ((1 - f) * std::pow(10.0, lo / 20) + f * std::pow(10.0, hi / 20)) * std::ldexp(1.0, c.offset);
    // Steps outside the format's table come from single precision with 24
    // fraction bits: at -60 dB about 1e-5 relative.
    EXPECT_NEAR(ff(g), want, want * 2e-5);
  }
}

// The second-scale code as listed: every code word gives its symbol.
TEST(WmaExtFexRecon, SecondScaleCode) {
  const char *codes[33] = {"11010010101100", "1101010101010", "1101001010111", "110011010101", "11010101011",
                           "11010010100", "1101001011", "110101011", "110011011", "11010100", "1101011", "1101000",
                           "11011", "11000", "111", "10", "0", "110010", "1100111", "11001100", "11010011", "110100100",
                           "1100110100", "1101010100", "11001101011", "110011010100", "110100101010",
                           "1101010101000", "1101010101011", "11010010101101", "11010101010011", "110101010100100",
                           "110101010100101"};
  for (uint32_t s = 0; s < 33; ++s) {
    std::vector<uint8_t> b(8, 0);
    const std::string c = codes[s];
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] == '1') b[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    kcmn_bsr r{};
    kcmn_bsr_init(&r, b.data(), static_cast<int32_t>(b.size()), nullptr);
    uint32_t len = 0, sym = 99;
    ASSERT_EQ(huff_dec_get(kwmadp_tbl_g_fex_huff_sf2, &r, &len, &sym, nullptr), 0);
    EXPECT_EQ(sym, s);
    EXPECT_EQ(len, c.size());
  }
}

// Reconstruction-domain steps within a tile: the spread of scale bands,
// base-band gains (absolute, and differences normalised by the band's RMS),
// scale indices within the tile and relative to channel 0, and the gain of a
// coefficient for every range of fraction bits.
TEST(WmaExtFexRecon, TileStepsOfTheReconstructionDomain) {
  const struct {
    int n_sc, n_mv, n_lead;
    std::vector<int32_t> want;
  } spreads[] = {{8, 3, 0, {2, 3, 3}}, {9, 3, 1, {1, 4, 4}}, {4, 4, 0, {1, 1, 1, 1}}, {0, 2, 0, {0, 0}}};
  for (const auto &c : spreads) {
    std::vector<int32_t> got(static_cast<size_t>(c.n_mv));
    fex_rfx_spread(c.n_sc, c.n_mv, c.n_lead, got.data());
    EXPECT_EQ(got, c.want) << c.n_sc << " over " << c.n_mv;
  }
  kwmadp_freqex_state fx{};
  fx.max_coefs = 16;
  // Mode 1 gains 3, -1, 0, -5 (indices 3, 2, 2, -3) over bands of 8, 8, 4, 4 of
  // constant levels 2.0, 0.5, 0, 1.0 at 10 fraction bits; step 3 dB.
  const int fb = 10;
  std::vector<int32_t> coef(24);
  for (int k = 0; k < 24; ++k) coef[static_cast<size_t>(k)] = k < 8 ? 2048 : (k < 16 ? -512 : (k < 20 ? 0 : 1024));
  const int32_t sizes[4] = {8, 8, 4, 4};
  int32_t q[4] = {3, -1, 0, -5};
  FastFloat g[4];
  ASSERT_EQ(fex_rfx_base_gains(&fx, 1, 4, sizes, q, g, coef.data(), 24, fb, 3), 0);
  EXPECT_EQ(std::vector<int32_t>(q, q + 4), (std::vector<int32_t>{3, 2, 2, -3}));
  EXPECT_NEAR(ff(g[0]), std::pow(10.0, 9.0 / 20) / 2.0, 1e-3);
  EXPECT_NEAR(ff(g[1]), std::pow(10.0, 6.0 / 20) / 0.5, 1e-3);
  EXPECT_EQ(g[2].m, 0);               // a silent band
  EXPECT_NEAR(ff(g[3]), 1.0, 1e-9);  // an index below 1
  int32_t qa[2] = {4, -2};
  ASSERT_EQ(fex_rfx_base_gains(&fx, 5, 2, sizes, qa, g, coef.data(), 24, fb, 1), 0);
  EXPECT_NEAR(ff(g[0]), std::pow(10.0, 4.0 / 20), 1e-5);
  EXPECT_NEAR(ff(g[1]), std::pow(10.0, -2.0 / 20), 1e-5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(fex_rfx_base_gains(&fx, 2, 2, sizes, qa, g, coef.data(), 24, fb, 1), kErrBrokenFrame);
  EXPECT_EQ(fex_rfx_base_gains(&fx, 1, 4, sizes, q, g, coef.data(), 20, fb, 1), kErrBrokenFrame);  // past the tile
  testing::internal::GetCapturedStdout();
  // Scale indices: differences 10, -2, 1 give 10, 8, 9; relative ones scale channel 0's.
  int32_t sq[3] = {10, -2, 1};
  FastFloat sc[3];
  ASSERT_EQ(fex_rfx_scale_local(&fx, 1, sq, 3, 1, nullptr, sc), 0);
  EXPECT_EQ(std::vector<int32_t>(sq, sq + 3), (std::vector<int32_t>{10, 8, 9}));
  EXPECT_NEAR(ff(sc[1]), std::pow(10.0, 8.0 / 20), 1e-4);
  const FastFloat ch0[2] = {gain(2.0), gain(0.25)};
  int32_t rq[2] = {6, -3};
  ASSERT_EQ(fex_rfx_scale_local(&fx, 4, rq, 2, 1, ch0, sc), 0);
  EXPECT_NEAR(ff(sc[0]), 2.0 * std::pow(10.0, 6.0 / 20), 1e-4);
  EXPECT_NEAR(ff(sc[1]), 0.25 * std::pow(10.0, -3.0 / 20), 1e-5);
  EXPECT_EQ(fex_rfx_scale_local(&fx, 5, rq, 2, 1, ch0, sc), kErrFail);
  // Gains: below one, above 2^31 (saturating), and of 70 fraction bits.
  const struct {
    FastFloat g;
    int32_t x, want;
  } gains[] = {{FastFloat{31, 1 << 30}, 1000, 500},
               {FastFloat{30, 3 << 28}, -4000, -3000},
               {FastFloat{40, 1 << 30}, 1 << 20, 1 << 10},
               {FastFloat{-2, 1 << 30}, 3, INT32_MAX},
               {FastFloat{-2, 1 << 30}, -1, INT32_MIN},
               {FastFloat{70, 1 << 30}, 123456, 0}};
  for (const auto &c : gains) {
    int32_t x = c.x;
    fex_apply_gain(&x, 1, c.g);
    EXPECT_EQ(x, c.want) << c.g.f << " " << c.x;
  }
}

}  // namespace
