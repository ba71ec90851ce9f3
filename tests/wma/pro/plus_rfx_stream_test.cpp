// Plus-mode 3 streams from the test-side WMA Pro writer with
// reconstruction-domain frequency extension and the reconstruction processor
// on: the frames' tile selections decode, tiles without parameters pass
// through the processor unchanged (the writer's float model of the base),
// the plus layer switched off gives the base alone, damaged fields and a
// reset in mid-stream are handled cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "wma/pro/plus.h"
#include "support/test_support.h"
#include "wma/support/plus_tables.h"
#include "wma/support/pro_cases.h"
#include "wma/support/rfx_writer.h"

namespace {

using namespace wma_writer;

struct Stream {
  Recipe rc;
  ProStream ps;
};

const FexTestTables &tables() {
  static const FexTestTables t;
  return t;
}

// Test-side 3 dB codes of classes A and E.
struct Sf3dbCodes {
  std::vector<Code> a = make_code(63), e = make_code(33);
  std::vector<int16_t> tree_a = TreeBuilder{a, {}}.build(), tree_e = TreeBuilder{e, {}}.build();
};
const Sf3dbCodes &sf3db() {
  static const Sf3dbCodes c;
  return c;
}

// The test-side 1 dB scale-factor tree and 3 dB class trees installed while
// an object lives.
struct FexTables {
  FexTables() {
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1db, tables().tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbA, sf3db().tree_a.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbE, sf3db().tree_e.data());
  }
  ~FexTables() {
    for (int32_t id : {olmk::wma::kFexSf1db, olmk::wma::kFexSf3dbA, olmk::wma::kFexSf3dbE}) kwmadp_test_set_fex_sf_tree(id, nullptr);
  }
};

Stream make_stream(const std::function<RfxFrame(int64_t)> &frames, uint32_t seed,
                   const std::function<void(int64_t, std::vector<uint8_t> &)> &damage = nullptr,
                   uint32_t samples = 32000 + 300, const RfxGlobals &gl = RfxGlobals{}) {
  Stream s;
  Recipe &rc = s.rc;
  rc.fmt.channels = 1;
  rc.fmt.mask = 0x4;
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = gl.plus_mode == 2 ? kRfxAdv2 : kRfxAdv;
  rc.fmt.block_align = 1024;
  rc.tiling = Tiling::kUniform;
  rc.uniform_size = 1024;  // two base tiles a frame
  rc.qstep = 60;
  rc.seed = seed;
  std::vector<std::vector<double>> src(1, std::vector<double>(samples));
  for (size_t i = 0; i < src[0].size(); ++i) {
    const double t = static_cast<double>(i) / rc.fmt.rate;
    src[0][i] = 5000 * std::sin(2 * M_PI * 330 * t) + 2500 * std::sin(2 * M_PI * 1250 * t + 1) +
                900 * std::sin(2 * M_PI * 4100 * t);
  }
  RfxWriter w;
  w.gl = gl;
  w.sf1db = &tables().sf1db;
  w.sf3db_a = &sf3db().a;
  w.sf3db_e = &sf3db().e;
  w.frames = frames;
  w.damage = damage;
  rc.plus = w;
  s.ps = encode_pro(rc, src);
  return s;
}

std::vector<int32_t> feed(kwmad_hdl *h, const std::vector<std::vector<uint8_t>> &packets, int32_t *bad,
                          int32_t *worst) {
  std::vector<int32_t> pcm;
  std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
  for (const auto &p : packets) feed_packet(h, p, 1, 2, buf, pcm, bad, worst);
  return pcm;
}

std::vector<int32_t> decode(const Stream &s, uint16_t adv, int32_t *bad, int32_t *worst = nullptr) {
  return decode_packets(s.ps.packets, pro_cfg(s.rc.fmt, 2, adv), 1, bad, worst);
}

double worst_against(const std::vector<int32_t> &pcm, const std::vector<double> &model, int64_t n) {
  double w = 0;
  for (int64_t i = 0; i < n; ++i) w = std::max(w, std::fabs(pcm[static_cast<size_t>(i)] - model[static_cast<size_t>(i)]));
  return w;
}

// Frames without rfx and frames whose selection codes no tile: every tile is
// analysed and synthesised again unchanged.
TEST(WmaPlusRfx, FramesWithoutTileParametersGiveTheBase) {
  struct Case {
    const char *name;
    std::function<RfxFrame(int64_t)> frames;
    int plus_mode;
  };
  const Case cases[] = {
      {"no rfx in any frame", [](int64_t) { return RfxFrame{RfxSel::kAbsent, false, {}, {}}; }, 3},
      {"no tile selected", [](int64_t) { return RfxFrame{RfxSel::kNone, false, {}, {}}; }, 3},
      {"alternating", [](int64_t f) { return RfxFrame{f % 2 ? RfxSel::kNone : RfxSel::kAbsent, false, {}, {}}; }, 3},
      {"plus mode 2, no tile selected", [](int64_t) { return RfxFrame{RfxSel::kNone, false, {}, {}}; }, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RfxGlobals gl;
    gl.plus_mode = c.plus_mode;
    const Stream s = make_stream(c.frames, 3, nullptr, 32000 + 300, gl);
    const uint16_t adv = s.rc.fmt.adv;
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s, adv, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), s.ps.samples);
    const double w = worst_against(pcm, s.ps.expected[0], s.ps.samples);
    std::printf("%s: max |out - base model| %.2f\n", c.name, w);
    // The base layer's own bound (2 LSB) and the tiles' fixed-point analysis
    // and synthesis, as for channel extension without parameters.
    EXPECT_LE(w, 3.0);
    // The plus layer switched off: the base alone.
    const std::vector<int32_t> base = decode(s, adv & 0x1FFF, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_GE(static_cast<int64_t>(base.size()), s.ps.samples);
    EXPECT_LE(worst_against(base, s.ps.expected[0], s.ps.samples), 2.0);
  }
}

// The band parameters of a frame's run of n_tiles tiles with fex, appended
// to its field: scale indices in 1 dB steps, a group per tile whose first
// difference is +40 and the others 0 (every band 40 dB above the scale
// reference of its tile); one hold of the whole run; the channel switches
// off; per mv band a copy mode with its source bin.
void put_band_params(std::vector<uint8_t> &b, int n_tiles, int n_bands, uint32_t bin) {
  using rfx::put_bits;
  put_bits(b, 0, 1);            // no literal first value
  put_bits(b, 0, n_tiles - 1);  // later groups coded like the first
  for (int g = 0; g < n_tiles; ++g)
    for (int i = 0; i < n_bands; ++i) {
      const Code c = tables().sf1db[static_cast<size_t>(32 + (i == 0 ? 40 : 0))];
      put_bits(b, c.bits, c.len);
    }
  put_bits(b, 0, 1);  // held for the whole run
  put_bits(b, 0, 4);  // no mode 2, power, sign or reverse coded
  for (int i = 0; i < n_bands; ++i) {
    put_bits(b, 0, 1);  // copy
    put_bits(b, bin, 4);
  }
}

// Share of the energy of x[from, from + n) above f Hz (a plain DFT).
double share_above(const std::vector<int32_t> &x, size_t from, size_t n, double f, double rate) {
  double hi = 0, all = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      const double a = 2 * M_PI * static_cast<double>(k * i) / static_cast<double>(n);
      re += x[from + i] * std::cos(a);
      im -= x[from + i] * std::sin(a);
    }
    const double e = re * re + im * im;
    all += e;
    if (static_cast<double>(k) * rate / static_cast<double>(n) > f) hi += e;
  }
  return all > 0 ? hi / all : 0;
}

// Tiles that carry fex parameters: from frame 3 on the selected tiles copy
// a band below the 6 kHz start into the four bands above it, 40 dB above
// the level just below the start (the base's leakage floor: its tones are
// at 4.1 kHz and below). They decode whole with the test-side 1 dB tree,
// the band above 7 kHz then carrying far more of the energy than the base
// has there; without the tree the first such frame is refused naming it,
// the frames before it decoded. (The complement selection takes three of
// each frame's four tiles here: one is marked as coded in the coding
// domain.)
TEST(WmaPlusRfx, TilesWithParametersDecode) {
  struct Case {
    const char *name;
    RfxSel sel;
    int plus_mode, n_tiles;
  };
  const Case cases[] = {{"every tile", RfxSel::kAll, 3, 4},
                        {"the tiles without coding-domain fex", RfxSel::kComplement, 3, 3},
                        {"plus mode 2, every tile", RfxSel::kAll, 2, 4},
                        {"plus mode 2, the tiles without coding-domain fex", RfxSel::kComplement, 2, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RfxSel sel = c.sel;
    RfxGlobals gl;
    gl.plus_mode = c.plus_mode;
    const auto frames = [sel](int64_t k) { return RfxFrame{k < 3 ? RfxSel::kNone : sel, false, {}, {}}; };
    const int n_tiles = c.n_tiles;
    const Stream s = make_stream(frames, 5, [n_tiles](int64_t k, std::vector<uint8_t> &b) {
      if (k >= 3) put_band_params(b, n_tiles, 4, 8);
    }, 32000 + 300, gl);
    int32_t bad = 0;
    {
      const FexTables installed;
      const std::vector<int32_t> pcm = decode(s, s.rc.fmt.adv, &bad);
      EXPECT_EQ(bad, 0);
      ASSERT_EQ(static_cast<int64_t>(pcm.size()), s.ps.samples);
      const std::vector<int32_t> base = decode(s, s.rc.fmt.adv & 0x1FFF, &bad);
      ASSERT_GE(base.size(), pcm.size());
      const double with = share_above(pcm, 20480, 2048, 7000, 32000);
      const double without = share_above(base, 20480, 2048, 7000, 32000);
      std::printf("%s: energy above 7 kHz %.4f (base %.6f)\n", c.name, with, without);
      EXPECT_GT(with, 100 * without);
      EXPECT_LT(without, 0.001);
      // The frames before the first tile with parameters are the base's.
      EXPECT_LE(worst_against(pcm, s.ps.expected[0], 3328), 3.0);
    }
    testing::internal::CaptureStderr();
    const std::vector<int32_t> pcm = decode(s, s.rc.fmt.adv, &bad);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad, KCMN_ERR_MISSING_TABLE);
    EXPECT_NE(err.find("WMA Pro: frequency-extension scale-factor table sf1db is not available"), std::string::npos)
        << err;
    EXPECT_GE(pcm.size(), 2048u);
    EXPECT_LT(static_cast<int64_t>(pcm.size()), s.ps.samples);
  }
}

// Frames 1, 3, .. 11 carry gains; four tiles a frame, the run of frame f
// being tiles 4f - 3 .. 4f (frame 0 assigns tile 0 alone).
constexpr int kTiles = kRfxTilesPerFrame;
bool gain_frame(int64_t f) { return f >= 1 && f <= 11 && f % 2 == 1; }
int gain_db(int64_t f, int g, int i) { return static_cast<int>((f * 7 + g * 3 + i * 5) % 13) - 6; }
// In 3 dB steps: indices -2..2 (6 dB at most), the last of a group not 0.
int gain_3db(int64_t f, int g, int i, size_t n) {
  const int v = static_cast<int>((f * 7 + g * 3 + i * 5) % 5) - 2;
  return v == 0 && static_cast<size_t>(i) + 1 == n ? 1 : v;
}

// With differential groups: every third group (by frame and tile) is sent
// as a literal 0 and 1 dB differences whose running indices stay at or below
// 0, which the decoder turns into gains of 1.0 whatever the band's level.
// In 3 dB steps the differences are of 2 steps (0, -2, 0, ..), so that
// class A's last value is not its fill.
bool differential(int64_t f, int g) { return (f + g) % 3 == 0; }
int diff_index(int i, bool step3) { return -(i % 2) * (step3 ? 2 : 1); }

// Gains in the gain frames for tiles of n_bands base bands, no tile
// selected in the others.
std::function<RfxFrame(int64_t)> gain_frames(size_t n_bands, bool with_differential = false, bool step3 = false) {
  return [n_bands, with_differential, step3](int64_t f) {
    RfxFrame r{RfxSel::kNone, false, {}, {}};
    if (!gain_frame(f)) return r;
    r.base_gains = true;
    for (int g = 0; g < kTiles; ++g) {
      const bool d = with_differential && differential(f, g);
      std::vector<int> v;
      for (size_t i = 0; i < n_bands; ++i) {
        const int k = static_cast<int>(i);
        v.push_back(d ? diff_index(k, step3) : step3 ? gain_3db(f, g, k, n_bands) : gain_db(f, g, k));
      }
      r.gains_db.push_back(v);
      r.differential.push_back(d);
    }
    return r;
  };
}

// The gain in dB the model gives band i of n of group g of frame f.
double model_db(int64_t f, int g, int i, size_t n, bool with_differential, bool step3) {
  if (with_differential && differential(f, g)) return 0.0;
  return step3 ? 3.0 * gain_3db(f, g, i, n) : gain_db(f, g, i);
}

const RfxGlobals kFourBands{0, 1, 6, 4, 10, false, false};

// The field of one frame's last sub-frame cut at many lengths, or with random
// bits, in frames with and without gains: no code is positive, nothing is
// read outside the buffers (run under the sanitizers), and the frames before
// it are delivered.
TEST(WmaPlusRfx, DamagedFields) {
  const FexTables installed;
  for (int gains : {0, 1, 3}) {  // none, in 1 dB or in 3 dB steps
  SCOPED_TRACE(gains);
  const auto frames = gains ? gain_frames(4, gains == 3, gains == 3) : [](int64_t f) {
    return RfxFrame{f % 2 ? RfxSel::kNone : RfxSel::kAbsent, false, {}, {}};
  };
  RfxGlobals gl = kFourBands;
  gl.gain_3db = gains == 3;
  std::mt19937 rng(31);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const uint32_t seed = static_cast<uint32_t>(rng());
    const Stream d = make_stream(frames, 8, [trial, seed](int64_t frame, std::vector<uint8_t> &b) {
      if (frame != 5) return;
      if (trial < 24) {
        b.resize(std::min(b.size(), static_cast<size_t>(trial * static_cast<int>(b.size()) / 24)));
      } else {
        std::mt19937 r(seed);
        for (int i = 0; i < 4; ++i) b[r() % b.size()] ^= 1u;
      }
    }, 32000 + 300, gl);
    int32_t bad = 0, worst = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::vector<int32_t> pcm = decode(d, kRfxAdv, &bad, &worst);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_LE(worst, 0);
    EXPECT_LE(static_cast<int64_t>(pcm.size()), d.ps.samples);
    EXPECT_GE(pcm.size(), 3u * 2048);
  }
  }
}

// Tiles that carry base-band gains and band parameters at once: the run's
// first tile reads the gains of every tile, then the scale indices, then
// each tile its bands (the base bands end at 5 kHz, below the 6 kHz start,
// so the layouts are those of gains alone). The stream decodes whole, and
// its difference from the same gains without band parameters is the
// rebuilt band: above the start, nothing below 4.5 kHz where the gains act.
TEST(WmaPlusRfx, TilesWithGainsAndBandParameters) {
  const FexTables installed;
  const RfxGlobals gl{0, 1, 6, 4, 5, false, false};
  const auto gains = gain_frames(4);
  const auto both = [gains](int64_t f) {
    RfxFrame r = gains(f);
    if (r.base_gains) r.sel = RfxSel::kAll;
    return r;
  };
  const Stream g = make_stream(gains, 9, nullptr, 32000 + 300, gl);
  const Stream gb = make_stream(both, 9, [](int64_t k, std::vector<uint8_t> &b) {
    if (gain_frame(k)) put_band_params(b, kTiles, 4, 8);
  }, 32000 + 300, gl);
  int32_t bad = 0;
  const std::vector<int32_t> only = decode(g, kRfxAdv, &bad);
  ASSERT_EQ(bad, 0);
  const std::vector<int32_t> pcm = decode(gb, kRfxAdv, &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(static_cast<int64_t>(pcm.size()), gb.ps.samples);
  ASSERT_EQ(only.size(), pcm.size());
  std::vector<int32_t> d(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) d[i] = pcm[i] - only[i];
  // Frame 3's run (with its neighbours' overlap) lies inside 4096..12288.
  double e = 0;
  for (size_t i = 6144; i < 8192; ++i) e += static_cast<double>(d[i]) * d[i];
  const double above = share_above(d, 6144, 2048, 5800, 32000);
  const double below = 1 - share_above(d, 6144, 2048, 4500, 32000);
  std::printf("gains and bands: rms of the rebuilt band %.1f, share above 5.8 kHz %.4f, below 4.5 kHz %.6f\n",
              std::sqrt(e / 2048), above, below);
  EXPECT_GT(e / 2048, 100.0);
  EXPECT_GT(above, 0.95);
  EXPECT_LT(below, 0.01);
}

// A reset in mid-stream with the processor holding tiles and gains: decoding resumes
// with the next packet exactly as a fresh decoder does.
TEST(WmaPlusRfx, ResetInMidStreamResumesCleanly) {
  const Stream s = make_stream(gain_frames(4), 7, nullptr, 32000 + 300, kFourBands);
  const kwmad_cfg cfg = pro_cfg(s.rc.fmt, 2, kRfxAdv);
  const auto &all = s.ps.packets;
  ASSERT_GE(all.size(), 4u);
  const size_t cut = all.size() / 2;
  const std::vector<std::vector<uint8_t>> head(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)),
      tail(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
  int32_t bad = 0, worst = 0;
  kwmad_hdl *fresh = kwmad_create(&cfg, nullptr);
  ASSERT_NE(fresh, nullptr);
  const std::vector<int32_t> expect = feed(fresh, tail, &bad, &worst);
  kwmad_delete(fresh);
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(feed(h, head, &bad, &worst).size(), 0u);
  EXPECT_EQ(kwmad_reset(h), 0);
  const std::vector<int32_t> after = feed(h, tail, &bad, &worst);
  EXPECT_GT(after.size(), 4096u);
  EXPECT_EQ(after, expect);
  EXPECT_EQ(kwmad_reset(h), 0);
  EXPECT_EQ(static_cast<int64_t>(feed(h, all, &bad, &worst).size()), s.ps.samples);
  EXPECT_EQ(bad, 0);
  EXPECT_LE(worst, 0);
  kwmad_delete(h);
}

// The base-band gains of a frame's run: the tile that reads them (the
// frame's first tile with gains) reads every tile's group. Gain frames
// alternate with frames without, and each tile keeps its own frame's gains
// also when the next frame's header was read before it is rebuilt.
struct GainCase {
  const char *name;
  RfxGlobals gl;
  bool differential;
};

TEST(WmaPlusRfx, BaseBandGainsAgainstATileModel) {
  const GainCase cases[] = {
      {"four bands to 10 kHz", {0, 1, 6, 4, 10, false, false}, false},
      {"seven bands to 12 kHz, sloped sizes", {0, 1, 6, 7, 12, false, true}, false},
      {"one band to 8 kHz", {0, 1, 6, 1, 8, false, false}, false},
      {"four bands, some groups differential", {0, 1, 6, 4, 10, false, false}, true},
      {"3 dB steps, four bands", {0, 1, 6, 4, 10, false, false, 3, true}, false},
      {"3 dB steps, seven sloped bands, some groups differential", {0, 1, 6, 7, 12, false, true, 3, true}, true},
      {"3 dB steps, one band, some groups differential", {0, 1, 6, 1, 8, false, false, 3, true}, true},
  };
  const FexTables installed;
  for (const GainCase &c : cases) {
    SCOPED_TRACE(c.name);
    RfxWriter sizes;
    sizes.gl = c.gl;
    const int F = 2048, L = F / kTiles, rate = 32000;
    const std::vector<int> bands = sizes.base_bands(L, rate);
    ASSERT_GE(bands.size(), 1u);
    const Stream s = make_stream(gain_frames(bands.size(), c.differential, c.gl.gain_3db), 11, nullptr, 32000 + 300, c.gl);
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s, kRfxAdv, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), s.ps.samples);
    // The model: every tile of the ring (on the time base where output
    // sample 0 is the first tile's first valid sample) cuts its window of
    // the float base, scales its transform's base bands by its frame's gains
    // and adds its synthesis.
    const std::vector<double> &base = s.ps.expected[0];
    const int64_t n = s.ps.samples;
    std::vector<double> model(static_cast<size_t>(n), 0.0);
    const std::vector<double> w = window(L, L, L);
    for (int64_t tile = 0; tile * L < n + F; ++tile) {
      const int64_t from = -F / 2 + tile * L - L / 2;
      std::vector<double> a(static_cast<size_t>(2 * L));
      for (int k = 0; k < 2 * L; ++k) {
        const int64_t t = from + k;
        a[static_cast<size_t>(k)] = w[static_cast<size_t>(k)] * (t >= 0 && t < n ? base[static_cast<size_t>(t)] : 0.0);
      }
      std::vector<double> X = mdct(a);
      const int64_t f = (tile + kTiles - 1) / kTiles;
      if (gain_frame(f)) {
        const int g = static_cast<int>(tile - (f * kTiles - (kTiles - 1)));
        for (size_t i = 0, pos = 0; i < bands.size(); pos += static_cast<size_t>(bands[i++]))
          for (int k = 0; k < bands[i]; ++k) X[pos + static_cast<size_t>(k)] *= std::pow(10.0, model_db(f, g, static_cast<int>(i), bands.size(), c.differential, c.gl.gain_3db) / 20.0);
      }
      const std::vector<double> y = imdct(X);
      for (int k = 0; k < 2 * L; ++k) {
        const int64_t t = from + k;
        if (t >= 0 && t < n) model[static_cast<size_t>(t)] += w[static_cast<size_t>(k)] * y[static_cast<size_t>(k)] * 2.0 / L;
      }
    }
    double worst = 0, moved = 0;
    for (int64_t i = F; i < n - F; ++i) {
      const double m = model[static_cast<size_t>(i)];
      worst = std::max(worst, std::fabs(pcm[static_cast<size_t>(i)] - m));
      moved = std::max(moved, std::fabs(m - base[static_cast<size_t>(i)]));
    }
    std::printf("%s (%zu bands): max |out - tile model| %.2f (the gains move the output by %.0f)\n", c.name,
                bands.size(), worst, moved);
    // The base model's 2 LSB scaled by gains of up to 2 (6 dB), the tiles'
    // fixed-point analysis and synthesis (about 1 LSB, as without gains) and
    // the gains' fast floats (1e-4 relative of a few thousand LSB).
    EXPECT_LE(worst, 6.0);
    EXPECT_GT(moved, 500.0);
    // The plus layer switched off: the base alone.
    const std::vector<int32_t> off = decode(s, kRfxAdv & 0x1FFF, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_GE(static_cast<int64_t>(off.size()), n);
    EXPECT_LE(worst_against(off, base, n), 2.0);
  }
}

// Short streams with base-band gains in two frames (in 1 dB steps, and in
// 3 dB steps with some groups differential), kept as fixtures for the WMA
// fuzz target's seeds (OLMK_WRITE_FIXTURES=1 writes them anew).
TEST(WmaPlusRfx, FuzzSeedFixture) {
  const FexTables installed;
  for (bool step3 : {false, true}) {
    SCOPED_TRACE(step3);
    RfxGlobals gl = kFourBands;
    gl.gain_3db = step3;
    RfxWriter sizes;
    sizes.gl = gl;
    const Stream s =
        make_stream(gain_frames(sizes.base_bands(2048 / kTiles, 32000).size(), step3, step3), 11, nullptr, 8000 + 300, gl);
    int32_t bad = 0;
    EXPECT_EQ(static_cast<int64_t>(decode(s, kRfxAdv, &bad).size()), s.ps.samples);
    EXPECT_EQ(bad, 0);
    const char *name = step3 ? "wma/plus_rfx_gains_3db.wma" : "wma/plus_rfx_gains.wma";
    EXPECT_EQ(olmk_test::fixture(name, s.ps.file), s.ps.file);
  }
}

// Without the 1 dB scale-factor tree a differential gain group is refused
// naming the table, and without the 3 dB class trees any 3 dB gain group,
// with the missing-table code also when the refusal comes from the
// processor's output stage; the output before it is delivered.
TEST(WmaPlusRfx, MissingScaleFactorTableIsRefusedByName) {
  for (bool step3 : {false, true}) {
    SCOPED_TRACE(step3);
    RfxGlobals gl = kFourBands;
    gl.gain_3db = step3;
    const Stream s = make_stream(gain_frames(4, !step3, step3), 11, nullptr, 32000 + 300, gl);
    int32_t bad = 0;
    testing::internal::CaptureStderr();
    const std::vector<int32_t> pcm = decode(s, kRfxAdv, &bad);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad, KCMN_ERR_MISSING_TABLE) << err;
    EXPECT_NE(err.find(step3 ? "WMA Pro: frequency-extension scale-factor table sf3db_e"
                             : "WMA Pro: frequency-extension scale-factor table"),
              std::string::npos)
        << err;
    // Frame 1 is the first with gains: what the processor released before it.
    EXPECT_GT(pcm.size(), 0u);
    EXPECT_LT(static_cast<int64_t>(pcm.size()), s.ps.samples);
  }
}

}  // namespace
