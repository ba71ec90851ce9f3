// Plus-mode 3 streams from the test-side WMA Pro writer with coding-domain
// frequency extension: the decoded PCM against a floating-point model of the
// fex stage (the writer's synthesis of its base layer plus the bands the
// model rebuilds), the same stream with the plus layer switched off against
// the base layer alone, a missing noise table refused naming it, and fex
// fields cut short or damaged by random bits refused with negative codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/pro/plus.h"
#include "wma/support/fex_writer.h"
#include "wma/support/plus_tables.h"
#include "wma/support/pro_cases.h"

namespace {

using namespace wma_writer;

// The test-side 1 dB and 3 dB class A scale-factor trees installed for the
// test's duration; the noise table is installed by the tests that need it.
struct FexTables : FexTestTables {
  FexTables() {
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1db, tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbA, tree_3db_a.data());
  }
  ~FexTables() {
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1db, nullptr);
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbA, nullptr);
    kwmadp_test_set_fex_noise(nullptr);
  }
};

FexWriter writer(const FexSetup &fs, const FexTables &t, uint32_t rate) {
  FexWriter w(fs, &t.noise, t.sf1db);
  w.sf3a = &t.sf3db_a;
  w.rate_ = static_cast<int>(rate);
  return w;
}

Recipe fex_recipe(Tiling t, uint16_t adv, uint32_t seed) {
  Recipe rc;
  rc.fmt.channels = 1;
  rc.fmt.mask = 0x4;
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = adv;
  rc.fmt.block_align = 8000;
  rc.tiling = t;
  rc.uniform_size = 512;
  rc.qstep = 40;
  rc.seed = seed;
  return rc;
}

// Tones and some noise below the fex start, the band the fex rebuilds;
// with `high`, two tones above it too (7 and 9.5 kHz) that the base keeps.
std::vector<std::vector<double>> source(int rate, double seconds, bool high = false) {
  std::vector<std::vector<double>> s(1, std::vector<double>(static_cast<size_t>(rate * seconds)));
  std::mt19937 rng(4);
  std::normal_distribution<double> n(0.0, 300.0);
  for (size_t i = 0; i < s[0].size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    s[0][i] = 5000 * std::sin(2 * M_PI * 330 * t) + 2500 * std::sin(2 * M_PI * 1250 * t + 1) +
              1200 * std::sin(2 * M_PI * 3100 * t) + n(rng);
    if (high) s[0][i] += 2500 * std::sin(2 * M_PI * 7000 * t) + 2000 * std::sin(2 * M_PI * 9500 * t);
  }
  return s;
}

std::vector<double> decode(const ProStream &ps, const kwmad_cfg &cfg, int32_t *bad) {
  const std::vector<int32_t> pcm = decode_packets(ps.packets, cfg, 1, bad);
  return std::vector<double>(pcm.begin(), pcm.end());
}

struct Case {
  const char *name;
  uint16_t adv;
  Tiling tiling;
  FexSetup fs;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  FexSetup a;  // four scale and mv bands, every switch coded, mode 2
  v.push_back({"4x4 bands, peaks and noise", 0x4000, Tiling::kUniform, a});
  FexSetup b;  // four scale bands over two mv bands, mode 4, linear slope, no threshold
  b.count_value = 0, b.n_sc = 4, b.n_mv = 2, b.mode4 = true, b.cb_extra = 3, b.slope = true, b.seed = 2;
  v.push_back({"4 scale over 2 mv bands, peaks only", 0x4000, Tiling::kFull, b});
  FexSetup c;  // ten bands of one count, derived noise offsets, 32 bins
  c.max_coefs = 32, c.count_code = false, c.n_sc = c.n_mv = 10, c.no_mv2 = true, c.cb_extra = 0, c.mv_bins_idx = 1;
  c.start_khz = 5, c.seed = 3;
  v.push_back({"10 bands, derived noise offsets", 0x4080, Tiling::kUniform, c});
  FexSetup d;  // eight scale over four mv bands, no power or reverse switches
  d.max_coefs = 32, d.count_value = 8, d.n_sc = 8, d.n_mv = 4, d.cb_flags[1] = 0, d.cb_flags[3] = 0, d.seed = 4;
  v.push_back({"8 scale over 4 mv bands, fixed power", 0x4080, Tiling::kFull, d});
  // A setup changed from another, with its own seed.
  auto from = [](FexSetup s, uint32_t seed, auto change) {
    change(s);
    s.seed = seed;
    return s;
  };
  auto tones = [](FexSetup &s) { s.keep_khz[0] = 7.0, s.keep_khz[1] = 9.5, s.cb_flags[0] = 0; };
  // Scale factors in 3 dB steps (class A runs and levels, literals of 5 + 3
  // bits, the first sign carried by a closing run).
  v.push_back({"4x4 bands, 3 dB scale factors", 0x4000, Tiling::kUniform, from(a, 5, [](FexSetup &s) { s.scale_step = 3; })});
  v.push_back({"10 bands, 3 dB scale factors", 0x4080, Tiling::kFull, from(c, 6, [](FexSetup &s) { s.scale_step = 3; })});
  // A base that codes tones above the start: the layout starts at the first
  // run of fillable positions, and its bands below the last coded
  // coefficient rebuild only those (copy and noise bands).
  const FexSetup g = from(a, 7, tones), h = from(c, 8, tones);
  v.push_back({"4x4 bands around base tones above the start", 0x4000, Tiling::kUniform, g});
  v.push_back({"10 bands around base tones from 5 kHz, full sub-frames", 0x4080, Tiling::kFull, h});
  // Leading bands on the holes, each with its sources below it, then the
  // layout from the last coded coefficient (or, capped, from the first hole
  // left over).
  v.push_back({"4x4 bands, leading bands on the holes", 0x4000, Tiling::kUniform, from(g, 9, [](FexSetup &s) { s.lead_mode = 2; })});
  v.push_back({"10 bands, leading bands capped at a quarter of 32", 0x4080, Tiling::kFull,
               from(h, 10, [](FexSetup &s) { s.lead_mode = 1; })});
  return v;
}

TEST(WmaPlusFex, CodingDomainTilesAgainstAFloatModel) {
  FexTables tables;
  kwmadp_test_set_fex_noise(tables.noise.data());
  int all_modes[5] = {0, 0, 0, 0, 0}, mirrored = 0, escapes = 0, escapes3 = 0, closing = 0;
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    Recipe rc = fex_recipe(c.tiling, c.adv, 21);
    const auto src = source(rc.fmt.rate, 1.0, c.fs.keep_khz[0] > 0);
    FexWriter with = writer(c.fs, tables, rc.fmt.rate), without = writer(c.fs, tables, rc.fmt.rate);
    without.add_to_model = false;
    rc.plus = std::ref(with);
    const ProStream ps = encode_pro(rc, src);
    rc.plus = std::ref(without);
    const ProStream base = encode_pro(rc, src);
    ASSERT_EQ(ps.packets, base.packets);
    EXPECT_GT(with.tiles, 8);
    for (int m = 0; m < 5; ++m) all_modes[m] += with.modes[m];
    mirrored += with.mirrored;
    escapes += with.escapes;
    escapes3 += with.escapes3;
    closing += with.closing_runs;
    if (c.fs.keep_khz[0] > 0) {
      EXPECT_GT(with.overlays, 5);
      EXPECT_GT(with.masked_bands + with.lead_bands, 5);
      EXPECT_GT(with.lead_bands, c.fs.lead_mode ? 5 : -1);
      EXPECT_GT(with.lead_capped, c.fs.lead_mode == 1 ? 2 : -1);
    }

    int32_t bad = 0;
    const std::vector<double> on = decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad);
    EXPECT_EQ(bad, 0);
    const std::vector<double> off = decode(ps, pro_cfg(rc.fmt, 2, 0), &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(on.size(), off.size());
    ASSERT_GE(static_cast<int64_t>(on.size()), ps.samples);
    double w_on = 0, w_off = 0, diff = 0, e_on = 0;
    for (size_t i = 0; i < static_cast<size_t>(ps.samples); ++i) {
      const double d = on[i] - ps.expected[0][i];
      w_on = std::max(w_on, std::fabs(d));
      e_on += d * d;
      w_off = std::max(w_off, std::fabs(off[i] - base.expected[0][i]));
      diff = std::max(diff, std::fabs(ps.expected[0][i] - base.expected[0][i]));
    }
    std::printf("%s: %d tiles, %d bands; max |on - model| %.2f (rms %.3f), |off - base| %.2f, fex moves %.0f LSB\n",
                c.name, with.tiles, with.bands, w_on, std::sqrt(e_on / static_cast<double>(ps.samples)), w_off, diff);
    // The bound: output rounding and the 16-bit transform (about 1 LSB, as
    // for the base layer), plus the fex fill's fixed point: each band's RMS
    // from a table-based square root and its scale from fast floats (1e-4
    // of the band), on fex bands summing to a few thousand LSB.
    EXPECT_LE(w_on, 3.0);
    EXPECT_LE(w_off, 2.0);
    EXPECT_GT(diff, 50.0);
  }
  // Between them the cases reach every band mode, mirrored sources and the
  // escaped scale-factor deltas (in 3 dB steps too, and 3 dB deltas that end
  // in a run of ones).
  for (int m : {0, 1, 2, 4}) EXPECT_GT(all_modes[m], 0) << m;
  EXPECT_GT(mirrored, 0);
  EXPECT_GT(escapes, 0);
  EXPECT_GT(escapes3, 0);
  EXPECT_GT(closing, 0);
}

// Without the noise table (only its public head held) the first noise band
// is refused naming the table, and without the 3 dB class A tree the first
// 3 dB tile; the frames before them decode.
TEST(WmaPlusFex, MissingTablesAreRefusedByName) {
  struct Missing {
    size_t setup;      // the case of cases()
    bool noise;        // the noise table installed
    bool tree_3db_a;   // the 3 dB class A tree installed
    const char *said;
  };
  const Missing missing[] = {
      {0, false, true, "WMA Pro: frequency-extension noise table is not available"},
      {4, true, false, "WMA Pro: frequency-extension scale-factor table sf3db_a is not available"},
  };
  for (const Missing &m : missing) {
    SCOPED_TRACE(m.said);
    FexTables tables;
    if (m.noise) kwmadp_test_set_fex_noise(tables.noise.data());
    if (!m.tree_3db_a) kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbA, nullptr);
    const Case c = cases()[m.setup];
    Recipe rc = fex_recipe(c.tiling, c.adv, 21);
    FexWriter w = writer(c.fs, tables, rc.fmt.rate);
    rc.plus = std::ref(w);
    const ProStream ps = encode_pro(rc, source(rc.fmt.rate, 0.5));
    ASSERT_GT(w.modes[1] + w.modes[2], 0);
    int32_t bad = 0;
    testing::internal::CaptureStderr();
    const std::vector<double> pcm = decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad, KCMN_ERR_MISSING_TABLE);
    EXPECT_NE(err.find(m.said), std::string::npos) << err;
    EXPECT_LT(static_cast<int64_t>(pcm.size()), ps.samples);
  }
}

// A fex field cut anywhere inside its tile, or given random bits, in one
// sub-frame of the stream. The tile decoder refuses a cut field as damaged
// (it never reads the zeroed slack behind the field), and the core drops the
// packet that holds it: the output loses that packet's frames, nothing
// else, and no call crashes or reads outside its buffers (the sanitizer
// builds run this too). Random bits either parse or are refused the same way.
// (The code a call returns stays 0: the core conceals a damaged packet.)
TEST(WmaPlusFex, DamagedFieldsAreRefused) {
  FexTables tables;
  kwmadp_test_set_fex_noise(tables.noise.data());
  int dropped = 0, cuts = 0;
  for (const Case &c : cases()) {
    for (int k = 0; k < 24; ++k) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(k));
      Recipe rc = fex_recipe(c.tiling, c.adv, 21);
      rc.fmt.block_align = 1500;  // about a frame a packet
      FexSetup fs = c.fs;
      fs.seed += 100 * static_cast<uint32_t>(k);
      const auto src = source(rc.fmt.rate, 0.5, c.fs.keep_khz[0] > 0);
      FexWriter intact = writer(fs, tables, rc.fmt.rate), w = writer(fs, tables, rc.fmt.rate);
      w.cut_sfrm = k < 12 ? 1 + k / 3 : k % 5;
      w.flip = k % 3 == 2 || k >= 12;
      rc.plus = std::ref(intact);
      const ProStream good = encode_pro(rc, src);
      rc.plus = std::ref(w);
      const ProStream ps = encode_pro(rc, src);
      ASSERT_TRUE(w.damaged);
      int32_t bad = 0;
      const std::vector<double> ref = decode(good, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad);
      ASSERT_EQ(bad, 0);
      testing::internal::CaptureStdout();
      const std::vector<double> got = decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad);
      testing::internal::GetCapturedStdout();
      cuts += !w.flip;
      EXPECT_LE(bad, 0);
      const bool lost = got.size() < ref.size();
      if (!w.flip) {
        EXPECT_TRUE(lost || bad < 0) << got.size() << " of " << ref.size();
      }
      dropped += lost;
    }
  }
  EXPECT_GE(dropped, cuts);
  EXPECT_GT(cuts, 0);
}

// 96 kHz streams decoded at their full rate and at half the rate, where a
// channel holds only the lower half of its coefficients: the fex runs to
// the top of the stream's band, across the half-rate top, and its bands
// are filled only up to the coefficients the channel holds (a band across
// the top was once refused and every packet dropped, with no error code).
// Full rate against the float model; at half rate every frame decodes, the
// same number of samples as the model's lower half, and the fex still
// moves the output. The band across the top takes its scale over the part
// filled, so the half-rate output is not held to the model.
TEST(WmaPlusFex, ReducedRateKeepsToTheStoredCoefficients) {
  FexTables tables;
  kwmadp_test_set_fex_noise(tables.noise.data());
  const std::vector<Case> all = cases();
  for (size_t k : {size_t{0}, size_t{2}, size_t{4}, size_t{8}}) {
    const Case &c = all[k];
    SCOPED_TRACE(c.name);
    Recipe rc = fex_recipe(c.tiling, c.adv, 21);
    rc.fmt.rate = 96000;
    rc.fmt.block_align = 16000;
    rc.uniform_size = 1024;
    rc.half_rate_expected = true;
    FexWriter w = writer(c.fs, tables, rc.fmt.rate);
    rc.plus = std::ref(w);
    const ProStream ps = encode_pro(rc, source(rc.fmt.rate, 0.5, c.fs.keep_khz[0] > 0));
    EXPECT_GT(w.tiles, 8);
    kwmad_cfg cfg = pro_cfg(rc.fmt, 2, rc.fmt.adv);
    for (int rate_shift : {0, 1}) {
      cfg.full_rate = rate_shift == 0;
      const std::vector<double> &want = rate_shift ? ps.expected_half[0] : ps.expected[0];
      int32_t bad = 0;
      const std::vector<double> got = decode(ps, cfg, &bad);
      EXPECT_EQ(bad, 0) << rate_shift;
      ASSERT_GE(got.size(), want.size()) << rate_shift;
      kwmad_cfg off = cfg;
      off.adv_options = 0;
      const std::vector<double> base = decode(ps, off, &bad);
      ASSERT_EQ(base.size(), got.size());
      double mx = 0, moved = 0;
      for (size_t i = 0; i < want.size(); ++i) mx = std::max(mx, std::fabs(got[i] - want[i]));
      for (size_t i = 0; i < base.size(); ++i) moved = std::max(moved, std::fabs(got[i] - base[i]));
      std::printf("%s at %s rate: %zu samples, max |out - model| %.2f, fex moves %.0f LSB\n", c.name,
                  rate_shift ? "half" : "full", want.size(), mx, moved);
      if (rate_shift == 0) {
        EXPECT_LE(mx, 3.0);
      }
      EXPECT_GT(moved, 50.0) << rate_shift;
    }
  }
}

// Short streams of the first case, of 3 dB scale factors and of leading
// bands over base tones, kept as fixtures for the WMA fuzz target's seeds,
// which installs the same test-side tables (OLMK_WRITE_FIXTURES=1 writes
// them anew).
TEST(WmaPlusFex, FuzzSeedFixture) {
  FexTables tables;
  kwmadp_test_set_fex_noise(tables.noise.data());
  const struct {
    size_t setup;
    const char *file;
  } seeds[] = {{0, "wma/plus_fex_coding.wma"}, {4, "wma/plus_fex_3db.wma"}, {8, "wma/plus_fex_overlay.wma"}};
  for (const auto &sd : seeds) {
    SCOPED_TRACE(sd.file);
    const Case c = cases()[sd.setup];
    Recipe rc = fex_recipe(c.tiling, c.adv, 21);
    rc.fmt.block_align = 1500;
    FexWriter w = writer(c.fs, tables, rc.fmt.rate);
    rc.plus = std::ref(w);
    const ProStream ps = encode_pro(rc, source(rc.fmt.rate, 0.25, c.fs.keep_khz[0] > 0));
    EXPECT_GT(w.tiles, 2);
    int32_t bad = 0;
    EXPECT_EQ(static_cast<int64_t>(decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad).size()), ps.samples);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(olmk_test::fixture(sd.file, ps.file), ps.file);
  }
}

}  // namespace
