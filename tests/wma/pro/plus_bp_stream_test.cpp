// Base-plus tiles in the plus layer of the test-side WMA Pro writer's
// streams: the decoded PCM against the writer's floating-point model of the
// base layer and the tiles, the same streams with the plus layer switched off
// against the base layer alone, and tiles that are cut short, carry random
// bits or more ranges than the format holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/pro/plus_bp.h"
#include "wma/support/plus_bp_writer.h"
#include "wma/support/pro_cases.h"
#include "olmkac/exports/wma.h"

namespace {

using namespace wma_writer;

// The test-side scale-factor codes installed for a test's duration.
struct InstalledSfCodes {
  const BpSfCodes &codes;
  explicit InstalledSfCodes(const BpSfCodes &c) : codes(c) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(kwmadp_test_set_bp_sf_code(k, codes.tree[k].data()), KCMN_OK);
  }
  ~InstalledSfCodes() {
    for (int k = 0; k < 4; ++k) kwmadp_test_set_bp_sf_code(k, nullptr);
  }
};

const BpSfCodes &sf_codes() {
  static const BpSfCodes c;
  return c;
}

struct Decoded {
  std::vector<int32_t> pcm;  // interleaved
  int32_t first_bad = 0, worst = 0;
};

Decoded decode(const ProStream &ps, const ProFormat &f, uint16_t adv) {
  Decoded d;
  const kwmad_cfg cfg = pro_cfg(f, 2, adv);
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return d;
  std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
  for (const auto &p : ps.packets) feed_packet(h, p, f.channels, 2, buf, d.pcm, &d.first_bad, &d.worst);
  kwmad_delete(h);
  return d;
}

// Largest difference of a decode from an expected output, over the
// writer's samples.
double max_error(const std::vector<int32_t> &pcm, const std::vector<std::vector<double>> &want, int C, int64_t n) {
  double e = 0;
  for (int64_t i = 0; i < n && static_cast<size_t>(i * C + C - 1) < pcm.size(); ++i)
    for (int c = 0; c < C; ++c)
      e = std::max(e, std::fabs(pcm[static_cast<size_t>(i * C + c)] - want[static_cast<size_t>(c)][static_cast<size_t>(i)]));
  return e;
}

Recipe overlay_recipe(int channels, Tiling t, uint32_t seed) {
  Recipe rc;
  rc.fmt.channels = channels;
  rc.fmt.mask = channels == 1 ? 0x4 : 0x3;
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = 0x4001;  // plus mode 3 with base plus
  rc.fmt.block_align = 8000;
  rc.tiling = t;
  rc.uniform_size = 512;
  rc.qstep = 44;
  rc.seed = seed;
  if (channels == 2) {
    rc.xforms = {Xform::kIdentity, Xform::kMidSide};
    rc.partial_bands = true;
  }
  return rc;
}

// Three tones: the base codes their lines and leaves holes between them.
std::vector<std::vector<double>> overlay_source(int channels, uint32_t rate) {
  std::vector<std::vector<double>> src(static_cast<size_t>(channels), std::vector<double>(rate * 3 / 4));
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < src[0].size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      src[static_cast<size_t>(c)][i] = 5000 * std::sin(2 * M_PI * (330 + 40 * c) * t) + 2500 * std::sin(2 * M_PI * 2900 * t + c) +
                                       1800 * std::sin(2 * M_PI * 6100 * t);
    }
  return src;
}

Recipe exclusive_recipe(int channels, Tiling t, uint32_t seed) {
  Recipe rc = overlay_recipe(channels, t, seed);
  rc.qstep = 50;
  if (channels == 2) rc.xforms = {Xform::kIdentity, Xform::kMidSide};
  return rc;
}

// Low tones only: the base codes the bottom of the spectrum, base plus the
// rest (and everything where the base codes nothing).
std::vector<std::vector<double>> exclusive_source(int channels, uint32_t rate) {
  std::vector<std::vector<double>> src(static_cast<size_t>(channels), std::vector<double>(rate * 3 / 4));
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < src[0].size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      const double env = (i / 4096) % 4 == 3 ? 0.0 : 1.0;  // silent stretches: an uncoded base
      src[static_cast<size_t>(c)][i] = env * (5000 * std::sin(2 * M_PI * (220 + 30 * c) * t) + 2000 * std::sin(2 * M_PI * 640 * t));
    }
  return src;
}

// The fixed-point decoder against the float model: the base layer's
// rounding (output, 16-bit transform) as in the writer's other tests, plus
// the truncation of each base-plus value to the buffer's unit after its
// band step and weight, which stays below a hundredth of an LSB at the
// output. Bound 2 LSB, as for the base layer alone.
constexpr double kBound = 2.0;

// The decode with the plus layer on against the model of base and tiles,
// with it off against the base layer's model; the tiles must move the
// output well beyond the bound.
void expect_model(const ProStream &ps, const ProStream &base, const ProFormat &f) {
  const int C = f.channels;
  const Decoded on = decode(ps, f, f.adv);
  const Decoded off = decode(ps, f, 0);
  EXPECT_EQ(on.first_bad, 0);
  EXPECT_EQ(off.first_bad, 0);
  ASSERT_EQ(on.pcm.size(), off.pcm.size());
  ASSERT_GE(static_cast<int64_t>(on.pcm.size()), ps.samples * C);
  const double e_on = max_error(on.pcm, ps.expected, C, ps.samples);
  const double e_off = max_error(off.pcm, base.expected, C, ps.samples);
  double moved = 0;
  for (int ch = 0; ch < C; ++ch)
    for (int64_t i = 0; i < ps.samples; ++i)
      moved = std::max(moved, std::fabs(ps.expected[static_cast<size_t>(ch)][static_cast<size_t>(i)] -
                                        base.expected[static_cast<size_t>(ch)][static_cast<size_t>(i)]));
  std::printf("  max |on - model| %.2f, |off - base| %.2f, tiles move the output by %.1f\n", e_on, e_off, moved);
  EXPECT_LE(e_on, kBound);
  EXPECT_LE(e_off, kBound);
  EXPECT_GT(moved, 5 * kBound);
}

TEST(WmaPlusBasePlus, OverlayTilesAgainstAFloatModel) {
  struct Case {
    const char *name;
    int channels;
    Tiling tiling;
    OverlayOptions opt;
  };
  const Case cases[] = {
      {"mono, full sub-frames, one weight", 1, Tiling::kFull, {0, 1, 1, 2, 0, 0}},
      {"mono, four sub-frames, range weights", 1, Tiling::kUniform, {0, 1, 0, 1, 0, 1}},
      {"mono, half splits, weights after the flags", 1, Tiling::kUniform, {1, 0, 1, 3, 1, 1}},
      {"stereo, sum and difference in some bands", 2, Tiling::kFull, {0, 1, 0, 2, 0, 0}},
      {"stereo, weights after the flags", 2, Tiling::kUniform, {1, 1, 1, 4, 1, 1}},
      // Base peaks above the coded bandwidth, the band masks there offset.
      {"mono, full sub-frames, base peaks", 1, Tiling::kFull, {0, 1, 1, 2, 0, 0, true}},
      {"stereo, four sub-frames, base peaks, weights after the flags", 2, Tiling::kUniform, {1, 1, 1, 4, 1, 1, true}},
  };
  uint32_t seed = 21;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recipe rc = overlay_recipe(c.channels, c.tiling, ++seed);
    const auto src = overlay_source(c.channels, rc.fmt.rate);
    OverlayWriter with{c.opt, seed, true, rc.fmt.rate}, without{c.opt, seed, false, rc.fmt.rate};
    rc.plus = std::ref(with);
    const ProStream ps = encode_pro(rc, src);
    rc.plus = std::ref(without);
    const ProStream base = encode_pro(rc, src);
    ASSERT_EQ(ps.packets, base.packets);
    EXPECT_GT(with.tiles, 10);
    EXPECT_GT(with.values, 200);
    EXPECT_GT(with.peaks, c.opt.peaks ? 5 : -1);

    std::printf("%s: %d tiles (%d skipped), %d values\n", c.name, with.tiles, with.skipped, with.values);
    expect_model(ps, base, rc.fmt);
  }
}

// One tile cut at every length, and tiles with random bits: the damaged
// frame is decoded or dropped with its packet (the stream goes on), under the
// sanitizers without a finding; a cut past the tile's end changes nothing.
TEST(WmaPlusBasePlus, CutAndRandomOverlayTiles) {
  Recipe rc = overlay_recipe(2, Tiling::kUniform, 5);
  const auto src = overlay_source(2, rc.fmt.rate);
  // Without repeated headers: after a dropped frame the decoder restarts and
  // would read a repeat the writer sent only once.
  // The third with base peaks at the tile's end.
  const OverlayOptions opt[3] = {{0, 1, 0, 2, 0, 0}, {1, 0, 1, 3, 1, 0}, {0, 1, 1, 2, 1, 0, true}};
  for (int k = 0; k < 3; ++k) {
    OverlayWriter clean_w{opt[k], 9, false, rc.fmt.rate};
    rc.plus = std::ref(clean_w);
    const Decoded clean = decode(encode_pro(rc, src), rc.fmt, rc.fmt.adv);
    ASSERT_EQ(clean.first_bad, 0);
    for (int cut = 0; cut < 400; cut += cut < 40 ? 3 : 37) {
      OverlayWriter w{opt[k], 9, false, rc.fmt.rate};
      w.cut_after = cut;
      rc.plus = std::ref(w);
      const Decoded d = decode(encode_pro(rc, src), rc.fmt, rc.fmt.adv);
      EXPECT_GE(d.pcm.size(), clean.pcm.size() / 2) << cut;
      if (!w.cut_hit) {
        EXPECT_EQ(d.pcm, clean.pcm) << cut;
      }
    }
  }
  for (uint32_t seed = 1; seed <= 26; ++seed) {
    OverlayWriter w{opt[seed > 20 ? 2 : seed % 2], seed, false, rc.fmt.rate};
    w.flip = true;
    rc.plus = std::ref(w);
    const Decoded d = decode(encode_pro(rc, src), rc.fmt, rc.fmt.adv);
    EXPECT_GT(d.pcm.size(), 0u) << seed;
  }
}

// The same for exclusive tiles: groups, scale factors, steps, tools and levels.
TEST(WmaPlusBasePlus, CutAndRandomExclusiveTiles) {
  InstalledSfCodes installed(sf_codes());
  Recipe rx = exclusive_recipe(2, Tiling::kUniform, 6);
  const auto sx = exclusive_source(2, rx.fmt.rate);
  const ExclusiveOptions xo[2] = {{3, 0, 1, 1, 0, 2, true, false, true}, {1, 1, 0, 2, 0, 3, false, false, false, true}};
  for (int k = 0; k < 2; ++k) {
    ExclusiveWriter clean_w{xo[k], 9, false, rx.fmt.rate, rx.fmt.frame(), &sf_codes()};
    rx.plus = std::ref(clean_w);
    const Decoded clean = decode(encode_pro(rx, sx), rx.fmt, rx.fmt.adv);
    ASSERT_EQ(clean.first_bad, 0);
    for (int cut = 0; cut < 600; cut += cut < 60 ? 3 : 71) {
      ExclusiveWriter w{xo[k], 9, false, rx.fmt.rate, rx.fmt.frame(), &sf_codes()};
      w.cut_after = cut;
      rx.plus = std::ref(w);
      const Decoded d = decode(encode_pro(rx, sx), rx.fmt, rx.fmt.adv);
      EXPECT_GE(d.pcm.size(), clean.pcm.size() / 3) << cut;  // these packets are larger
      if (!w.cut_hit) {
        EXPECT_EQ(d.pcm, clean.pcm) << cut;
      }
    }
  }
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    ExclusiveWriter w{xo[seed % 2], seed, false, rx.fmt.rate, rx.fmt.frame(), &sf_codes()};
    w.flip = true;
    rx.plus = std::ref(w);
    const Decoded d = decode(encode_pro(rx, sx), rx.fmt, rx.fmt.adv);
    EXPECT_GT(d.pcm.size(), 0u) << seed;
  }
}

// Base peaks inside an exclusive tile cut at every few bits of their field
// (offsets, modes, table, widths, counts, positions, levels, shapes) and
// tiles with random bits in levels and peaks: decoded or dropped, never a
// failed call, and the frames after them as before.
TEST(WmaPlusBasePlus, CutAndRandomBasePeaksInExclusiveTiles) {
  InstalledSfCodes installed(sf_codes());
  Recipe rx = exclusive_recipe(2, Tiling::kUniform, 7);
  const auto sx = exclusive_source(2, rx.fmt.rate);
  ExclusiveOptions xo{1, 0, 1, 1, 0, 2, false, false, false, false, 0, false, true};
  xo.peaks = true;
  // New lists only, then lists kept and updated from tile to tile.
  for (const bool updates : {false, true}) {
    SCOPED_TRACE(updates ? "updated lists" : "new lists");
    xo.peak_updates = updates;
    // The first writer seed whose ninth tile carries peaks.
    uint32_t seed0 = 9;
    ExclusiveWriter clean_w{xo, seed0, false, rx.fmt.rate, rx.fmt.frame(), &sf_codes()};
    for (;; ++seed0) {
      clean_w = ExclusiveWriter{xo, seed0, false, rx.fmt.rate, rx.fmt.frame(), &sf_codes()};
      rx.plus = std::ref(clean_w);
      encode_pro(rx, sx);
      if (clean_w.peak_field_len > 30 || seed0 > 40) break;
    }
    ASSERT_GT(clean_w.peak_field_len, 30);
    const Decoded clean = decode(encode_pro(rx, sx), rx.fmt, rx.fmt.adv);
    ASSERT_EQ(clean.first_bad, 0);
    int hit = 0;
    for (int k = 0; k < clean_w.peak_field_len; k += 2) {
      ExclusiveWriter w{xo, seed0, false, rx.fmt.rate, rx.fmt.frame(), &sf_codes()};
      w.cut_after = clean_w.peak_field_at + k;
      rx.plus = std::ref(w);
      const Decoded d = decode(encode_pro(rx, sx), rx.fmt, rx.fmt.adv);
      EXPECT_EQ(d.first_bad, 0) << k;
      EXPECT_GE(d.pcm.size(), clean.pcm.size() / 3) << k;
      hit += w.cut_hit;
    }
    EXPECT_GT(hit, 10);
    for (uint32_t seed = 1; seed <= 10; ++seed) {
      ExclusiveWriter w{xo, seed, false, rx.fmt.rate, rx.fmt.frame(), &sf_codes()};
      w.flip = true;
      rx.plus = std::ref(w);
      const Decoded d = decode(encode_pro(rx, sx), rx.fmt, rx.fmt.adv);
      EXPECT_GT(d.pcm.size(), 0u) << seed;
      EXPECT_LE(d.first_bad, 0) << seed;
    }
  }
}

// An overlay tile whose holes make more than 31 ranges has no room for its
// weights and ranges: it is a damaged tile, reported as such and its frame
// dropped, never decoded with open masks over the base coefficients.
TEST(WmaPlusBasePlus, MoreThan31RangesIsADamagedTile) {
  Recipe rc = overlay_recipe(1, Tiling::kFull, 3);
  // A low and a high tone: one hole between them, cut into ranges of half
  // the hole width.
  std::vector<std::vector<double>> src(1, std::vector<double>(rc.fmt.rate / 2));
  for (size_t i = 0; i < src[0].size(); ++i) {
    const double t = static_cast<double>(i) / rc.fmt.rate;
    src[0][i] = 6000 * std::sin(2 * M_PI * 250 * t) + 3000 * std::sin(2 * M_PI * 14000 * t);
  }
  const OverlayOptions opt{0, 0, 1, 2, 0, 0};
  OverlayWriter clean_w{opt, 4, false, rc.fmt.rate};
  rc.plus = std::ref(clean_w);
  const Decoded clean = decode(encode_pro(rc, src), rc.fmt, rc.fmt.adv);
  EXPECT_EQ(clean_w.over, 0);
  ASSERT_GT(clean_w.skipped, 3);
  OverlayWriter w{opt, 4, false, rc.fmt.rate};
  w.force = true;
  rc.plus = std::ref(w);
  const ProStream ps = encode_pro(rc, src);
  EXPECT_EQ(w.over, clean_w.skipped);
  testing::internal::CaptureStdout();
  const Decoded d = decode(ps, rc.fmt, rc.fmt.adv);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("We encountered a bit stream corruption!"), std::string::npos);
  EXPECT_LT(d.pcm.size(), clean.pcm.size());
  EXPECT_EQ(d.first_bad, 0);  // a dropped frame, not a failed call
}

TEST(WmaPlusBasePlus, ExclusiveTilesAgainstAFloatModel) {
  struct Case {
    const char *name;
    int channels;
    Tiling tiling;
    ExclusiveOptions opt;
  };
  const Case cases[] = {
      {"mono, 162 bands", 1, Tiling::kFull, {3, 0, 1, 1, 1, 2, false, false}},
      {"mono, 28 bands, four sub-frames, predictor", 1, Tiling::kUniform, {0, 0, 1, 1, 1, 1, true, true}},
      {"mono, 162 bands, remapped runs", 1, Tiling::kUniform, {3, 0, 1, 1, 1, 2, false, false, true}},
      {"stereo, remapped runs and predictor", 2, Tiling::kFull, {1, 0, 1, 1, 1, 2, true, false, true}},
      {"mono, harmonic scans, four sub-frames", 1, Tiling::kUniform, {3, 0, 1, 1, 1, 2, false, false, false, true}},
      {"stereo, harmonic scans and remapped runs", 2, Tiling::kFull, {2, 0, 1, 1, 1, 2, false, false, true, true}},
      {"mono, 54 bands, non-linear levels", 1, Tiling::kUniform, {1, 0, 0, 2, 0, 3, false, false}},
      {"mono, 89 bands, non-linear levels", 1, Tiling::kFull, {2, 0, 0, 0, 1, 4, false, true}},
      {"stereo, sum and difference, transform first", 2, Tiling::kFull, {3, 0, 1, 1, 1, 2, true, false}},
      {"stereo, steps first, four sub-frames", 2, Tiling::kUniform, {2, 1, 1, 1, 0, 3, false, true}},
      // Scale factors predicted from the previous tile (mode 2) in some
      // tiles, through the decoder's resampling of the previous layout.
      {"mono, 54 bands, scale factors from the previous tile", 1, Tiling::kUniform,
       {1, 0, 1, 1, 1, 2, false, false, false, false, 0, true}},
      {"stereo, 162 bands, scale factors from the previous tile", 2, Tiling::kFull,
       {3, 0, 1, 1, 1, 2, false, true, false, false, 0, true}},
      // The second channel's scale factors from the first's (mode 1).
      {"stereo, 54 bands, scale factors per channel from the reference", 2, Tiling::kUniform,
       {1, 0, 1, 1, 1, 2, false, false, false, false, 0, true, true}},
      // Group smoothing: values sent group starts first, summed inside the
      // groups over a predictor taken as its group means.
      {"mono, 54 bands, smoothed along frequency", 1, Tiling::kUniform,
       {1, 0, 1, 1, 1, 2, false, false, false, false, 0, false, false, true}},
      {"mono, 162 bands, smoothed over the previous tile", 1, Tiling::kUniform,
       {3, 0, 1, 1, 1, 2, false, false, false, false, 0, true, false, true}},
      {"stereo, 89 bands, smoothed, per channel from the reference", 2, Tiling::kUniform,
       {2, 0, 1, 1, 1, 2, false, false, false, false, 0, true, true, true}},
      // Base peaks above the tile's levels, with band offsets of the scale
      // factors from the peaks' bound on.
      {"mono, 54 bands, base peaks", 1, Tiling::kUniform,
       {1, 0, 1, 1, 1, 2, false, false, false, false, 0, false, false, false, true}},
      {"stereo, 162 bands, base peaks, per channel scale factors", 2, Tiling::kFull,
       {3, 0, 1, 1, 1, 2, false, false, false, false, 0, false, true, false, true}},
      {"mono, 89 bands, non-linear levels and base peaks", 1, Tiling::kFull,
       {2, 0, 0, 0, 1, 4, false, false, false, false, 0, false, false, false, true}},
      // Peak lists kept from tile to tile (in frame units), moved, thinned
      // out and extended.
      {"mono, 54 bands, peak lists moved and extended, four sub-frames", 1, Tiling::kUniform,
       {1, 0, 1, 1, 1, 2, false, false, false, false, 0, false, false, false, true, true}},
      {"stereo, 162 bands, peak lists moved and extended", 2, Tiling::kFull,
       {3, 0, 1, 1, 1, 2, false, false, false, false, 0, false, true, false, true, true}},
  };
  InstalledSfCodes installed(sf_codes());
  uint32_t seed = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recipe rc = exclusive_recipe(c.channels, c.tiling, ++seed);
    const auto src = exclusive_source(c.channels, rc.fmt.rate);
    const int N = rc.fmt.frame();
    ExclusiveWriter with{c.opt, seed, true, rc.fmt.rate, N, &sf_codes()}, without{c.opt, seed, false, rc.fmt.rate, N, &sf_codes()};
    rc.plus = std::ref(with);
    const ProStream ps = encode_pro(rc, src);
    rc.plus = std::ref(without);
    const ProStream base = encode_pro(rc, src);
    ASSERT_EQ(ps.packets, base.packets);
    EXPECT_GT(with.tiles, 8);
    EXPECT_GT(with.values, 500);
    EXPECT_GT(with.predicted, c.opt.predictor ? 3 : -1);
    EXPECT_GT(with.remapped, c.opt.remap ? 3 : -1);
    EXPECT_GT(with.scanned, c.opt.harmonic ? 3 : -1);
    EXPECT_GT(with.sf_predicted, c.opt.sf_from_previous ? 3 : -1);
    EXPECT_GT(with.sf_referenced, c.opt.sf_from_reference ? 3 : -1);
    EXPECT_GT(with.smoothed, c.opt.smoothing ? 3 : -1);
    EXPECT_GT(with.peaks, c.opt.peaks ? 10 : -1);
    EXPECT_GT(with.peak_updates, c.opt.peak_updates ? 5 : -1);

    std::printf("%s: %d tiles, %d values\n", c.name, with.tiles, with.values);
    expect_model(ps, base, rc.fmt);
  }
}

// Exclusive headers that limit the window overlaps to 1, 2 or 4 hundredths
// of a second: the decoder narrows every overlap of those frames as the
// writer's windows are narrowed. The same stream with the plus layer off
// keeps the full overlaps and must miss the model by far.
TEST(WmaPlusBasePlus, OverlapLimitNarrowsTheWindows) {
  struct Case {
    const char *name;
    Tiling tiling;
    int limit;
  };
  const Case cases[] = {
      {"full sub-frames, 10 ms", Tiling::kFull, 1},
      {"full sub-frames, 20 ms", Tiling::kFull, 2},
      {"full sub-frames, 40 ms", Tiling::kFull, 4},
      {"four sub-frames, 10 ms", Tiling::kUniform, 1},
  };
  InstalledSfCodes installed(sf_codes());
  uint32_t seed = 70;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recipe rc = exclusive_recipe(1, c.tiling, ++seed);
    rc.overlap_cap = static_cast<int>(rc.fmt.rate) * c.limit / 100;
    const auto src = exclusive_source(1, rc.fmt.rate);
    ExclusiveOptions opt{3, 0, 1, 1, 1, 2, false, false};
    opt.overlap_limit = c.limit;
    ExclusiveWriter w{opt, seed, true, rc.fmt.rate, rc.fmt.frame(), &sf_codes()};
    rc.plus = std::ref(w);
    const ProStream ps = encode_pro(rc, src);
    EXPECT_GT(w.tiles, 8);
    const Decoded on = decode(ps, rc.fmt, rc.fmt.adv);
    const Decoded off = decode(ps, rc.fmt, 0);
    EXPECT_EQ(on.first_bad, 0);
    ASSERT_GE(static_cast<int64_t>(on.pcm.size()), ps.samples);
    const double e_on = max_error(on.pcm, ps.expected, 1, ps.samples);
    const double e_off = max_error(off.pcm, ps.expected, 1, ps.samples);
    std::printf("%s: max |on - model| %.2f, full overlaps miss it by %.1f\n", c.name, e_on, e_off);
    EXPECT_LE(e_on, kBound);
    EXPECT_GT(e_off, 5 * kBound);
  }
}

// Without the scale-factor codes, the first exclusive tile that needs one is
// refused naming it; the frames before it decode.
TEST(WmaPlusBasePlus, MissingScaleFactorCodeIsRefusedByName) {
  Recipe rc = exclusive_recipe(1, Tiling::kFull, 8);
  const auto src = exclusive_source(1, rc.fmt.rate);
  ExclusiveWriter w{{}, 8, false, rc.fmt.rate, rc.fmt.frame(), &sf_codes()};
  rc.plus = std::ref(w);
  const ProStream ps = encode_pro(rc, src);
  testing::internal::CaptureStderr();
  const Decoded d = decode(ps, rc.fmt, rc.fmt.adv);
  const std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.first_bad, KCMN_ERR_MISSING_TABLE);
  EXPECT_NE(msg.find("WMA Pro: base-plus scale-factor table mask_rlcv3bp"), std::string::npos) << msg;
  EXPECT_NE(msg.find("is not available"), std::string::npos) << msg;
  // The sets' symbol counts and names, as the seam's codes must have them.
  const int symbols[4] = {57, 58, 39, 40};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(olmk::wma::bp_sf_code_symbols(k), symbols[k]);
    EXPECT_EQ(static_cast<int>(bp_sf_pairs(k).size()) + 2, symbols[k]);
    EXPECT_EQ(std::string(olmk::wma::bp_sf_code_name(k)), "mask_rlcv3bp" + std::to_string(k));
  }
  EXPECT_EQ(kwmadp_test_set_bp_sf_code(4, nullptr), KCMN_ERR_ARG);
}

// A step from the stream may carry any fraction count: a negative one
// shifts left and saturates, one past the product's width leaves its sign;
// above 32 the mantissa is reduced first, as the format applies it.
TEST(WmaPlusBasePlus, StepsOfAnyFractionCount) {
  struct Case {
    int32_t v, f, m, want;
  };
  const Case cases[] = {
      {1000, 30, 0x40000000, 1000},      {-1000, 31, 0x40000000, -500},   {3 << 12, 33, 0x40000000, 1536},
      {-3, 40, 0x40000000, -1},          {100, 64, 0x40000000, 0},        {-100, 90, 0x40000000, 0},
      {100, -3, 0x40000000, INT32_MAX},  {-100, -40, 0x40000000, INT32_MIN}, {0, -40, 0x40000000, 0},
      {1 << 20, 20, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Case &c : cases) {
    olmk::wma::FastFloat st;
    st.f = c.f;
    st.m = c.m;
    EXPECT_EQ(olmk::wma::bp_apply_step(c.v, st), c.want) << c.v << " F " << c.f;
  }
}

// A short stream with overlay tiles, kept as a seed of the WMA fuzz target:
// made here, compared with the committed file (OLMK_WRITE_FIXTURES=1 writes
// it anew).
TEST(WmaPlusBasePlus, FuzzSeedFixture) {
  Recipe rc = overlay_recipe(1, Tiling::kUniform, 12);
  rc.fmt.block_align = 2500;
  rc.qstep = 60;
  std::vector<std::vector<double>> src = overlay_source(1, rc.fmt.rate);
  for (auto &c : src) c.resize(rc.fmt.rate / 5);
  OverlayWriter w{{0, 1, 0, 2, 1, 0}, 12, false, rc.fmt.rate};
  rc.plus = std::ref(w);
  const ProStream ps = encode_pro(rc, src);
  EXPECT_GT(w.values, 50);
  const Decoded d = decode(ps, rc.fmt, rc.fmt.adv);
  EXPECT_EQ(d.first_bad, 0);
  EXPECT_EQ(static_cast<int64_t>(d.pcm.size()), ps.samples);
  const std::string path = std::string(OLMK_SOURCE_DIR) + "/tests/fixtures/wma/plus_base_plus.wma";
  const char *env = std::getenv("OLMK_WRITE_FIXTURES");
  if (env && std::string(env) == "1") {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(ps.file.data()),
                                                 static_cast<std::streamsize>(ps.file.size()));
  }
  EXPECT_EQ(olmk_test::read_bytes(path), ps.file);
}

}  // namespace
