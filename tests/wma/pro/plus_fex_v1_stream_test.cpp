// Plus-mode 1 streams from the test-side WMA Pro writer (frequency extension
// in the mode-1 syntax): the decoded PCM against a floating-point model of
// the fex stage, the same stream with the plus layer switched off against
// the base layer alone, and fex fields cut short or damaged by random bits
// refused with no positive code.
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
#include "wma/support/fex_v1_writer.h"
#include "wma/support/plus_tables.h"
#include "wma/support/pro_cases.h"
#include "wma/tolerance.h"

namespace {

using namespace wma_writer;

// The noise table (the library holds only its head) for the test's duration.
struct NoiseTable : FexTestTables {
  NoiseTable() { kwmadp_test_set_fex_noise(noise.data()); }
  ~NoiseTable() { kwmadp_test_set_fex_noise(nullptr); }
};

Recipe v1_recipe(Tiling t, uint16_t adv, int channels = 1) {
  Recipe rc;
  rc.fmt.channels = channels;
  rc.fmt.mask = channels == 1 ? 0x4 : (channels == 2 ? 0x3 : 0x7);
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = adv;
  rc.fmt.block_align = 8000;
  rc.tiling = t;
  rc.uniform_size = 512;
  rc.qstep = 40;
  rc.seed = 21;
  return rc;
}

// Tones and some noise below the fex start, the band the fex rebuilds.
std::vector<std::vector<double>> source(int rate, double seconds, int channels = 1) {
  std::vector<std::vector<double>> s(static_cast<size_t>(channels),
                                     std::vector<double>(static_cast<size_t>(rate * seconds)));
  std::mt19937 rng(4);
  std::normal_distribution<double> n(0.0, 300.0);
  for (size_t c = 0; c < s.size(); ++c)
    for (size_t i = 0; i < s[0].size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      s[c][i] = 5000 * std::sin(2 * M_PI * (330 + 70 * c) * t) + 2500 * std::sin(2 * M_PI * 1250 * t + 1 + c) +
                1200 * std::sin(2 * M_PI * 3100 * t) + n(rng);
      // At high rates some content just below the fex start, for its scales.
      if (rate > 48000)
        for (int k = 0; k < 4; ++k) s[c][i] += 1500 * std::sin(2 * M_PI * (15200 + 700 * k + 90 * c) * t + k);
    }
  return s;
}

std::vector<double> decode(const ProStream &ps, const kwmad_cfg &cfg, int32_t *bad, int channels = 1) {
  const std::vector<int32_t> pcm = decode_packets(ps.packets, cfg, channels, bad);
  return std::vector<double>(pcm.begin(), pcm.end());
}

struct Case {
  const char *name;
  Tiling tiling;
  FexV1Setup fs;
  int channels = 1;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  FexV1Setup a;  // four bands of the default steps, every switch
  v.push_back({"4 default bands, plain vectors", Tiling::kUniform, a});
  FexV1Setup b;  // explicit sizes, finer scales and bins, predicted vectors
  b.n_bands = 6, b.sizes_coded = true, b.sc_mult_log = 1, b.mv_mult_log = 1, b.pred_copy = b.pred_noise = true;
  b.start_code = 2, b.seed = 2;
  v.push_back({"6 coded sizes, predicted vectors", Tiling::kFull, b});
  FexV1Setup c;  // one unit each, derived noise offsets, half-range vectors
  c.n_bands = 8, c.size_flag = true, c.no_mv2 = true, c.cb_extra = 0, c.mv_range = 1, c.pred_noise = true;
  c.end_code = 11, c.half = true, c.seed = 3;
  v.push_back({"8 unit bands, derived noise offsets, halves", Tiling::kUniform, c});
  FexV1Setup d;  // flat coded steps, wide vector ranges, predicted copies only
  d.n_bands = 3, d.sizes_coded = true, d.size_flag = true, d.mv_range = 3, d.cb_extra = 3, d.pred_copy = true;
  d.start_code = 5, d.sc_mult_log = 2, d.half = true, d.seed = 4;
  v.push_back({"3 flat coded bands, predicted copies, halves", Tiling::kFull, d});
  FexV1Setup e;  // two channels: shared parameters or a configuration each
  e.n_bands = 5, e.shared = e.two_cfgs = true, e.pred_copy = true, e.sizes_coded = true, e.seed = 5;
  v.push_back({"stereo, shared or own configurations", Tiling::kUniform, e, 2});
  FexV1Setup f = e;  // the same with halves
  f.half = true, f.sizes_coded = false, f.pred_noise = true, f.seed = 6;
  v.push_back({"stereo, halves", Tiling::kUniform, f, 2});
  // Starts from the last coded coefficient, whole and in halves (odd ones
  // keep the value below them out of the pairs).
  FexV1Setup g;
  g.from_last = 2, g.half = true, g.pred_copy = g.pred_noise = true, g.seed = 7;
  v.push_back({"from the last coded, halves", Tiling::kUniform, g});
  // Start mode 1: sources anywhere below the band, the rebuilt bands too.
  FexV1Setup h;
  h.from_last = 1, h.start_mode = 1, h.n_bands = 6, h.pred_copy = true, h.mv_range = 1, h.seed = 8;
  v.push_back({"start mode 1 from the last coded", Tiling::kFull, h});
  // Start mode 2 from coefficient 0: bands below the last coded fill only
  // the zero runs of the valid mask, copies there predicted at the band.
  FexV1Setup i;
  i.from_last = 2, i.start_mode = 2, i.n_bands = 8, i.sizes_coded = true, i.pred_noise = true, i.seed = 9;
  v.push_back({"start mode 2, valid-mask bands", Tiling::kUniform, i});
  FexV1Setup j = i;  // zero runs of one coefficient, halves, the base above the index
  j.from_last = 0, j.base_above = true, j.zero_run_code = 0, j.half = true, j.sizes_coded = false, j.seed = 10;
  v.push_back({"start mode 2, base above the index, halves", Tiling::kUniform, j});
  FexV1Setup k;  // start mode 0 with the base above the index: valid masks without overlap
  k.base_above = true, k.zero_run_code = 2, k.n_bands = 5, k.pred_copy = true, k.seed = 11;
  v.push_back({"base above the index", Tiling::kFull, k});
  FexV1Setup l = i;  // start mode 3: every position below the last coded is filled
  l.start_mode = 3, l.from_last = 1, l.seed = 12;
  v.push_back({"start mode 3 from 0", Tiling::kUniform, l});
  // Overlay starts: from the last coded coefficient down to the first zero
  // run (the base given holes), whole and in halves.
  FexV1Setup o;
  o.from_last = 1, o.overlay = o.holes = true, o.n_bands = 6, o.pred_copy = o.pred_noise = true, o.seed = 15;
  v.push_back({"overlay starts", Tiling::kUniform, o});
  FexV1Setup q = o;
  q.half = true, q.zero_run_code = 2, q.start_mode = 1, q.seed = 16;
  v.push_back({"overlay starts, start mode 1, halves", Tiling::kUniform, q});
  // Three channels: configurations claimed by any of them, or shared.
  FexV1Setup m;
  m.n_bands = 5, m.two_cfgs = m.shared = true, m.from_last = 2, m.pred_copy = true, m.seed = 13;
  v.push_back({"three channels, own configurations", Tiling::kUniform, m, 3});
  FexV1Setup n = m;
  n.half = true, n.start_mode = 2, n.shared = false, n.seed = 21;
  v.push_back({"three channels, start mode 2, halves", Tiling::kUniform, n, 3});
  return v;
}

FexV1Writer writer(const FexV1Setup &fs, const std::vector<int32_t> *noise, int rate) {
  FexV1Writer w(fs, noise, kwmadp_tbl_g_fex_huff_sf_abs, kwmadp_tbl_g_fex_huff_sf_diff);
  w.rate_ = rate;
  return w;
}

// The writer takes its codes from the library's trees: a few of them as the
// format lists them, so that a tree built wrong cannot pass unseen.
TEST(WmaPlusFexV1, ScaleCodesAsListed) {
  const std::vector<Code> a = codes_of_tree(kwmadp_tbl_g_fex_huff_sf_abs, 156);
  const std::vector<Code> d = codes_of_tree(kwmadp_tbl_g_fex_huff_sf_diff, 108);
  struct Want {
    const std::vector<Code> *c;
    int sym;
    uint32_t bits;
    int len;
  } const want[] = {{&a, 0, 0b01001010110000, 14}, {&a, 37, 0b111110, 6}, {&a, 155, 0b0000101110000011100001, 22},
                    {&d, 53, 0b11, 2}, {&d, 54, 0b001, 3}, {&d, 107, 0b0001010110100101100001, 22}};
  for (const Want &w : want) {
    EXPECT_EQ((*w.c)[static_cast<size_t>(w.sym)].bits, w.bits) << w.sym;
    EXPECT_EQ((*w.c)[static_cast<size_t>(w.sym)].len, w.len) << w.sym;
  }
  EXPECT_EQ(kwmadp_tbl_g_fex_exp2_q30[0], 0x40000000u);
  EXPECT_EQ(kwmadp_tbl_g_fex_exp2_q30[512], 1518500249u);
}

TEST(WmaPlusFexV1, TilesAgainstAFloatModel) {
  NoiseTable tables;
  int modes[3] = {0, 0, 0}, predicted = 0, escapes = 0, silent = 0, halves = 0, shared = 0, own_cfgs = 0, copied = 0;
  int from_last = 0, odd_held = 0, masked = 0, skipped = 0, at_self = 0, repeated = 0, unclaimed = 0, many_cfgs = 0;
  int overlays = 0;
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    Recipe rc = v1_recipe(c.tiling, 0x8000, c.channels);
    const auto src = source(rc.fmt.rate, 1.0, c.channels);
    FexV1Writer with = writer(c.fs, &tables.noise, static_cast<int>(rc.fmt.rate));
    FexV1Writer without = writer(c.fs, &tables.noise, static_cast<int>(rc.fmt.rate));
    without.add_to_model = false;
    rc.plus = std::ref(with);
    const ProStream ps = encode_pro(rc, src);
    rc.plus = std::ref(without);
    const ProStream base = encode_pro(rc, src);
    ASSERT_EQ(ps.packets, base.packets);
    EXPECT_GT(with.tiles, 8);
    for (int m = 0; m < 3; ++m) modes[m] += with.modes[m];
    predicted += with.predicted;
    escapes += with.escapes;
    silent += with.uncoded_mv;
    halves += with.half_tiles;
    shared += with.shared_tiles;
    own_cfgs += with.two_cfg_tiles;
    copied += with.copied_bands;
    from_last += with.from_last_chs;
    odd_held += with.odd_held;
    masked += with.masked_bands;
    skipped += with.masked_skipped;
    at_self += with.self_predicted;
    repeated += with.repeated;
    unclaimed += with.unclaimed_reads;
    many_cfgs += with.many_cfg_tiles;
    overlays += with.overlay_starts;

    int32_t bad = 0;
    const int C = c.channels;
    const std::vector<double> on = decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad, C);
    EXPECT_EQ(bad, 0);
    const std::vector<double> off = decode(ps, pro_cfg(rc.fmt, 2, 0), &bad, C);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(on.size(), off.size());
    ASSERT_GE(static_cast<int64_t>(on.size()), ps.samples * C);
    double w_on = 0, w_off = 0, diff = 0, e_on = 0;
    for (size_t i = 0; i < static_cast<size_t>(ps.samples); ++i)
      for (int ch = 0; ch < C; ++ch) {
        const size_t at = i * static_cast<size_t>(C) + static_cast<size_t>(ch);
        const double d = on[at] - ps.expected[static_cast<size_t>(ch)][i];
        w_on = std::max(w_on, std::fabs(d));
        e_on += d * d;
        w_off = std::max(w_off, std::fabs(off[at] - base.expected[static_cast<size_t>(ch)][i]));
        diff = std::max(diff, std::fabs(ps.expected[static_cast<size_t>(ch)][i] - base.expected[static_cast<size_t>(ch)][i]));
      }
    std::printf("%s: %d tiles, %d bands; max |on - model| %.2f (rms %.3f), |off - base| %.2f, fex moves %.0f LSB\n",
                c.name, with.tiles, with.bands, w_on, std::sqrt(e_on / static_cast<double>(ps.samples * C)), w_off, diff);
    // The bound: output rounding and the 16-bit transform (about 1 LSB, as
    // for the base layer), plus the fill's fixed point: each band's RMS from
    // a table-based square root and its scale from the 2^(i/1024) grid with a
    // second-order residual (1e-4 of the band at most), on fex bands summing
    // to a few thousand LSB; and where a loud band lowers the channel's
    // fraction bits, the shift's truncation of every coefficient (about 2 LSB
    // over one sub-frame of the stereo case). A mode-2 source value that a
    // rebuilt band puts within that rounding of the peak threshold could be
    // a peak on one side and noise on the other (tens of LSB); the seeds
    // give none.
    EXPECT_LE(w_on, 3.0);
    EXPECT_LE(w_off, 2.0);
    EXPECT_GT(diff, 50.0);
  }
  // Between them the cases reach every band mode, predicted vectors, the
  // escapes of both scale codes, bands too quiet to carry vectors and
  // tiles coded as two halves.
  for (int m : {0, 1, 2}) EXPECT_GT(modes[m], 0) << m;
  EXPECT_GT(predicted, 0);
  EXPECT_GT(escapes, 0);
  EXPECT_GT(silent, 0);
  EXPECT_GT(halves, 0);
  // Two channels: frames that share one parameter set (the second channel
  // taking the first's modes and vectors), and tiles with a configuration
  // for each channel.
  EXPECT_GT(shared, 0);
  EXPECT_GT(copied, 0);
  EXPECT_GT(own_cfgs, 0);
  // Starts from the last coded coefficient, odd ones in half tiles with a
  // value kept below them; bands below the last coded coefficient coded
  // through the valid mask and skipped for want of a zero run; copies there
  // predicted at the band itself and sources repeating the part below their
  // band; configurations read for a channel that left them to others, and
  // tiles with three; overlay starts below the last coded coefficient.
  EXPECT_GT(from_last, 0);
  EXPECT_GT(odd_held, 0);
  EXPECT_GT(masked, 0);
  EXPECT_GT(skipped, 0);
  EXPECT_GT(at_self, 0);
  EXPECT_GT(repeated, 0);
  EXPECT_GT(unclaimed, 0);
  EXPECT_GT(many_cfgs, 0);
  EXPECT_GT(overlays, 0);
}

// With the plus layer switched off a plus-mode 1 stream decodes as its base
// layer, which ffmpeg's wmapro decoder (base layer only) reads too: the two
// agree within the WMA Pro bounds, with equal sample counts.
TEST(WmaPlusFexV1, LayerOffMatchesFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  NoiseTable tables;
  const Case c = cases()[1];
  Recipe rc = v1_recipe(c.tiling, 0x8000);
  FexV1Writer w = writer(c.fs, &tables.noise, static_cast<int>(rc.fmt.rate));
  rc.plus = std::ref(w);
  const ProStream ps = encode_pro(rc, source(rc.fmt.rate, 1.0));
  const FfDecode ff = ffmpeg_decode(ps.file, "plus_fex_v1", 1, 16);
  ASSERT_EQ(ff.status, 0) << ff.log;
  int32_t bad = 0;
  const std::vector<double> off = decode(ps, pro_cfg(rc.fmt, 2, 0), &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(ff.pcm[0].size(), off.size());
  const PcmDiff d = pcm_diff(off, ff.pcm[0]);
  std::printf("layer off against ffmpeg: %zu samples, max %.2f, rms %.3f\n", off.size(), d.max, d.rms);
  EXPECT_LE(std::ceil(d.max - 0.5), wma_tolerance::kMaxLsbPro);
  EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
}

// A fex field cut anywhere inside its tile, or given random bits, in one
// sub-frame. A cut field is refused as damaged (never read from the zeroed
// slack behind it) and the core drops the packet that holds it: the output
// loses that packet's frames. Random bits either parse or are refused the
// same way; no call crashes or reads outside its buffers (the sanitizer
// builds run this too), and no call returns a positive code.
TEST(WmaPlusFexV1, DamagedFieldsAreRefused) {
  NoiseTable tables;
  int dropped = 0, cuts = 0;
  const std::vector<Case> all = cases();
  for (size_t ci = 0; ci < all.size(); ++ci) {
    const Case &c = all[ci];
    // The later cases add a few fields to the same syntax: a third of the
    // damages each (cuts at 0, 3, 6, 9; random bits from 12).
    const int every = ci < 6 ? 1 : 3;
    for (int k = 0; k < 24; k += every) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(k));
      Recipe rc = v1_recipe(c.tiling, 0x8000, c.channels);
      rc.fmt.block_align = static_cast<uint16_t>(2500 * c.channels);  // about a frame a packet
      FexV1Setup fs = c.fs;
      fs.seed += 100 * static_cast<uint32_t>(k);
      const auto src = source(rc.fmt.rate, 0.5, c.channels);
      FexV1Writer intact = writer(fs, &tables.noise, static_cast<int>(rc.fmt.rate));
      FexV1Writer w = writer(fs, &tables.noise, static_cast<int>(rc.fmt.rate));
      w.cut_sfrm = k < 12 ? 1 + k / 3 : k % 5;
      w.flip = k % 3 == 2 || k >= 12;
      rc.plus = std::ref(intact);
      const ProStream good = encode_pro(rc, src);
      rc.plus = std::ref(w);
      const ProStream ps = encode_pro(rc, src);
      ASSERT_TRUE(w.damaged);
      int32_t bad = 0;
      const std::vector<double> ref = decode(good, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad, c.channels);
      ASSERT_EQ(bad, 0);
      testing::internal::CaptureStdout();
      const std::vector<double> got = decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad, c.channels);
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

// A 96 kHz stream decoded at its full rate and at half the rate (the
// channels then hold only the lower half of their coefficients, which is
// all the tile may read or write): the full-rate output against the float
// model, the half-rate one against the model's lower half through
// half-size transforms, equal sample counts. Bound as for the tiles above.
TEST(WmaPlusFexV1, ReducedRateAgainstTheHalfRateModel) {
  NoiseTable tables;
  const std::vector<Case> all = cases();
  for (const char *name : {"8 unit bands, derived noise offsets, halves", "stereo, halves",
                           "from the last coded, halves", "start mode 2, valid-mask bands"}) {
    SCOPED_TRACE(name);
    const auto it = std::find_if(all.begin(), all.end(), [&](const Case &c) { return std::string(c.name) == name; });
    ASSERT_NE(it, all.end());
    Case c = *it;
    // The fex ends at 23.6 kHz (code 28 of the 6-bit code of 96 kHz), inside
    // the half-rate band, so every band is whole at the reduced rate and
    // the model's lower half holds.
    c.fs.end_code = 28;
    Recipe rc = v1_recipe(c.tiling, 0x8000, c.channels);
    rc.fmt.rate = 96000;
    rc.fmt.block_align = static_cast<uint16_t>(8000 * c.channels);
    rc.uniform_size = 1024;
    rc.half_rate_expected = true;
    FexV1Writer w = writer(c.fs, &tables.noise, static_cast<int>(rc.fmt.rate));
    rc.plus = std::ref(w);
    const ProStream ps = encode_pro(rc, source(rc.fmt.rate, 0.5, c.channels));
    EXPECT_GT(w.tiles, 8);
    const int C = c.channels;
    kwmad_cfg cfg = pro_cfg(rc.fmt, 2, rc.fmt.adv);
    for (int rate_shift : {0, 1}) {
      cfg.full_rate = rate_shift == 0;
      const std::vector<std::vector<double>> &want = rate_shift ? ps.expected_half : ps.expected;
      int32_t bad = 0;
      const std::vector<double> got = decode(ps, cfg, &bad, C);
      EXPECT_EQ(bad, 0);
      ASSERT_GE(got.size(), want[0].size() * static_cast<size_t>(C)) << rate_shift;
      double mx = 0;
      for (size_t i = 0; i < want[0].size(); ++i)
        for (int ch = 0; ch < C; ++ch)
          mx = std::max(mx, std::fabs(got[i * static_cast<size_t>(C) + static_cast<size_t>(ch)] -
                                      want[static_cast<size_t>(ch)][i]));
      // What the fex adds in that band: the same decode with the layer off.
      kwmad_cfg off = cfg;
      off.adv_options = 0;
      const std::vector<double> base = decode(ps, off, &bad, C);
      ASSERT_EQ(base.size(), got.size());
      double moved = 0;
      for (size_t i = 0; i < base.size(); ++i) moved = std::max(moved, std::fabs(got[i] - base[i]));
      std::printf("%s at %s rate: %zu samples, max |out - model| %.2f, fex moves %.0f LSB\n", name,
                  rate_shift ? "half" : "full", want[0].size(), mx, moved);
      EXPECT_LE(mx, 3.0) << rate_shift;
      EXPECT_GT(moved, 50.0) << rate_shift;
    }
  }
}

// A short stream with predicted vectors and half tiles, kept as a fixture
// for the WMA fuzz target's seeds, which installs the same test-side noise
// table (OLMK_WRITE_FIXTURES=1 writes it anew).
TEST(WmaPlusFexV1, FuzzSeedFixture) {
  NoiseTable tables;
  FexV1Setup fs = cases()[2].fs;
  fs.pred_copy = true;
  Recipe rc = v1_recipe(Tiling::kUniform, 0x8000);
  rc.fmt.block_align = 2500;
  FexV1Writer w = writer(fs, &tables.noise, static_cast<int>(rc.fmt.rate));
  rc.plus = std::ref(w);
  const ProStream ps = encode_pro(rc, source(rc.fmt.rate, 0.25));
  EXPECT_GT(w.tiles, 2);
  EXPECT_GT(w.half_tiles, 0);
  int32_t bad = 0;
  EXPECT_EQ(static_cast<int64_t>(decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad).size()), ps.samples);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(olmk_test::fixture("wma/plus_fex_mode1.wma", ps.file), ps.file);
}

}  // namespace
