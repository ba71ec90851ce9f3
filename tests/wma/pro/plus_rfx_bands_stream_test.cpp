// Plus-mode 3 and 2 streams from the test-side WMA Pro writer whose
// reconstruction-domain tiles carry fex band parameters (the reconstruction
// processor on): several band layouts, scale factors in 1 dB steps from
// literals, from the scale reference, from the previous tile and from
// channel 0, in 3 dB steps with indices interpolated along the run; copy,
// mirrored copy, noise, peak-and-noise and mode-4 bands, held and shared
// parameters, base-band gains besides; mono and stereo. The decoded PCM is
// held to the writer's float model of the tiles, the plus layer switched
// off gives the base alone (which ffmpeg reads too), damaged fields never
// give a positive code, a reset in mid-stream resumes cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/pro/plus.h"
#include "wma/support/plus_tables.h"
#include "wma/support/pro_cases.h"
#include "wma/support/rfx_writer.h"
#include "wma/tolerance.h"

namespace {

using namespace wma_writer;

constexpr int kFrame = 2048, kRate = 32000, kTiles = kRfxTilesPerFrame;

// The test-side tables these streams reach (the same ones the fuzz target
// installs): the 1 dB scale-factor code, its codes of values from the
// previous tile and predicted from channel 0, the 3 dB classes and the
// noise table.
struct Tables {
  FexTestTables fex;
  std::vector<Code> s2 = make_code(olmk::wma::fex_sf_tree_symbols(olmk::wma::kFexSf1dbS2));
  std::vector<int16_t> s2_tree = TreeBuilder{s2, {}}.build();
  std::vector<Code> s4 = make_code(olmk::wma::fex_sf_tree_symbols(olmk::wma::kFexSf1dbS4));
  std::vector<int16_t> s4_tree = TreeBuilder{s4, {}}.build();
  std::vector<Code> a3 = make_code(olmk::wma::fex_sf_tree_symbols(olmk::wma::kFexSf3dbA));
  std::vector<Code> b3 = make_code(olmk::wma::fex_sf_tree_symbols(olmk::wma::kFexSf3dbB));
  std::vector<Code> c3 = make_code(olmk::wma::fex_sf_tree_symbols(olmk::wma::kFexSf3dbC));
  std::vector<Code> d3 = make_code(olmk::wma::fex_sf_tree_symbols(olmk::wma::kFexSf3dbD));
  std::vector<Code> e3 = make_code(olmk::wma::fex_sf_tree_symbols(olmk::wma::kFexSf3dbE));
  std::vector<int16_t> a3_tree = TreeBuilder{a3, {}}.build(), b3_tree = TreeBuilder{b3, {}}.build(),
                       c3_tree = TreeBuilder{c3, {}}.build(), d3_tree = TreeBuilder{d3, {}}.build(),
                       e3_tree = TreeBuilder{e3, {}}.build();
};
const Tables &tables() {
  static const Tables t;
  return t;
}

// Installed for one test and removed after it, so that tests run in the same
// process that expect these tables missing still find them missing.
struct InstalledTables {
  InstalledTables() {
    const Tables &t = tables();
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1db, t.fex.tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1dbS2, t.s2_tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1dbS4, t.s4_tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbA, t.a3_tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbB, t.b3_tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbC, t.c3_tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbD, t.d3_tree.data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf3dbE, t.e3_tree.data());
    kwmadp_test_set_fex_noise(t.fex.noise.data());
  }
  ~InstalledTables() {
    for (int32_t id : {olmk::wma::kFexSf1db, olmk::wma::kFexSf1dbS2, olmk::wma::kFexSf1dbS4, olmk::wma::kFexSf3dbA,
                       olmk::wma::kFexSf3dbB, olmk::wma::kFexSf3dbC, olmk::wma::kFexSf3dbD, olmk::wma::kFexSf3dbE})
      kwmadp_test_set_fex_sf_tree(id, nullptr);
    kwmadp_test_set_fex_noise(nullptr);
  }
};

// What a case's frames carry: frames 1 to 10 (but 3 and 7) code every tile
// of their run; per tile and channel the writer's choices, drawn from the
// frame's own generator so that the writer and the model see the same.
struct BandCase {
  const char *name;
  RfxGlobals gl;
  int channels;
  int hold;          // 1: each tile its own bands; 0: the run's first tile's for the run; 2: pairs of tiles
  bool literal;      // literal groups, else differences from the scale reference
  bool from_prev;    // some later tiles' groups from the previous tile's indices
  std::vector<int> modes;  // the band modes drawn from
  bool predict = false;    // channel 1's scales as gains of channel 0's
  bool gains = false;      // base-band gains on every tile too (one channel)
};

bool band_frame(int64_t f) { return f >= 1 && f <= 10 && f % 4 != 3; }

RfxFrame band_frames(const BandCase &c, const RfxWriter &w, int64_t f) {
  RfxFrame fr{RfxSel::kNone, false, {}, {}, {}};
  if (!band_frame(f)) return fr;
  fr.sel = RfxSel::kAll;
  const RfxWriter::Layout y = w.layout();
  if (c.gains) {
    // Absolute gains, or a literal 0 and differences that keep the running
    // index at or below 0.
    fr.base_gains = true;
    const size_t n = w.base_bands(w.tile_size, w.stream_rate, true).size();
    for (int t = 0; t < kTiles; ++t) {
      const bool d = (f + t) % 3 == 0;
      std::vector<int> v;
      for (size_t i = 0; i < n; ++i) v.push_back(d ? -static_cast<int>(i % 2) : static_cast<int>((f * 5 + t * 3 + i * 7) % 13) - 6);
      fr.gains_db.push_back(v);
      fr.differential.push_back(d);
    }
  }
  const int M = 16 << c.gl.mv_bins_idx;
  std::mt19937 rng(static_cast<uint32_t>(f * 7919 + 17));
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  fr.tiles.resize(kTiles);
  for (int t = 0; t < kTiles; ++t) fr.tiles[static_cast<size_t>(t)].ch.resize(static_cast<size_t>(c.channels));
  for (int ch = 0; ch < c.channels; ++ch) {
    const RfxTileCh *holder = nullptr;
    const int offset = pick(9) - 4;
    for (int t = 0; t < kTiles; ++t) {
      RfxTileCh &r = fr.tiles[static_cast<size_t>(t)].ch[static_cast<size_t>(ch)];
      r.state = c.literal ? 1 : 0;
      if (c.from_prev && t > 0 && (t + f) % 2 == 1) r.state = 2;
      if (c.predict && ch > 0) r.state = 4, r.pred_offset = offset;
      if (c.gl.sf_3db) {
        // In 3 dB steps: a literal group, two with indices left to
        // interpolation (the second codes all of them) and one from the
        // previous tile.
        static const int kStates[kTiles] = {1, 3, 3, 2};
        r.state = kStates[t];
      }
      for (size_t i = 0; i < y.sc.size(); ++i) {
        if (c.gl.sf_3db) {
          r.sf.push_back(r.state == 1 && i == 0 ? 22 + pick(5) : (t == 1 && pick(2) ? kRfxMissing : pick(3) - 1));
          // Classes A and B (the literal group, the last one) end on a
          // value other than their fill, 1.
          if (i + 1 == y.sc.size() && (r.state == 1 || r.state == 2) && std::abs(r.sf.back()) == 1) r.sf.back() = 0;
          continue;
        }
        // Levels near the sources' (about 74 dB): a source far below its
        // band's level would magnify the base layer's own error.
        if (r.state == 4) r.sf.push_back(offset + pick(9) - 6);
        else if (i == 0 && r.state == 1) r.sf.push_back(68 + pick(10));
        else if (i == 0 && r.state == 0) r.sf.push_back(pick(9) - 4);
        else r.sf.push_back(pick(7) - 3);
      }
      const bool own = c.hold == 1 || (c.hold == 0 && t == 0) || (c.hold == 2 && t % 2 == 0);
      // A held tile keeps its holder's bands, and reads mode-4 mixing gains
      // anew; with shared parameters channel 1 takes channel 0's bands,
      // held where its are, with second scales of its own.
      const RfxTileCh &first = fr.tiles[static_cast<size_t>(t)].ch[0];
      const bool follows = c.gl.share && ch > 0;
      if (follows ? first.held : !own) {
        r.held = true;
        r.bands = holder->bands;
        for (RfxBand &b : r.bands)
          if (b.mode == 4) b.scale2 = pick(8) - 8;
        continue;
      }
      if (follows) {
        r.bands = first.bands;
        for (RfxBand &b : r.bands) b.scale2 = pick(8) - 8;
        holder = &r;
        continue;
      }
      r.hold = c.hold;
      for (bool &sw : r.switches) sw = pick(4) != 0;
      for (size_t k = 0; k < y.mv.size(); ++k) {
        RfxBand b;
        std::vector<int> modes;
        // Peaks with noise in bands of one scale band.
        for (int m : c.modes)
          if ((m != 4 && m != 2) || (r.switches[0] && (m == 4 || y.in_mv[k] == 1))) modes.push_back(m);
        b.mode = modes[static_cast<size_t>(pick(static_cast<int>(modes.size())))];
        const int hi = w.mv_hi(y, b.mode, k);
        b.mv_bin = pick(std::min(hi + 1, M));
        b.mv2_bin = pick(M);
        if (r.switches[1] && b.mode != 2) b.power = 1 << pick(3);
        if (r.switches[2]) b.sign = pick(2) ? -1 : 1;
        if (r.switches[3] && b.mode != 1 && b.mode != 2) b.rev = pick(3) == 0;
        b.scale2 = pick(8) - 8;
        r.bands.push_back(b);
      }
      holder = &r;
    }
  }
  return fr;
}

struct Stream {
  Recipe rc;
  ProStream ps;
  RfxWriter w;
};

Stream make_stream(const BandCase &c, uint32_t samples = 32000 + 300,
                   const std::function<void(int64_t, std::vector<uint8_t> &)> &damage = nullptr) {
  Stream s;
  Recipe &rc = s.rc;
  rc.fmt.channels = c.channels;
  rc.fmt.mask = c.channels == 1 ? 0x4 : 0x3;
  rc.fmt.rate = kRate;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = c.gl.plus_mode == 2 ? kRfxAdv2 : kRfxAdv;
  rc.fmt.block_align = static_cast<uint16_t>(2048 * c.channels);
  rc.tiling = Tiling::kUniform;
  rc.uniform_size = 1024;
  rc.qstep = 60;
  rc.seed = 13;
  std::vector<std::vector<double>> src(static_cast<size_t>(c.channels), std::vector<double>(samples));
  std::mt19937 rng(5);
  std::normal_distribution<double> white(0.0, 300.0);
  for (int ch = 0; ch < c.channels; ++ch)
    for (size_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // Tones and a floor of noise to copy from (every source region about
      // as loud as the bands it fills), and a tone above the fex start that
      // the base codes (what mode-4 bands mix back in).
      src[static_cast<size_t>(ch)][i] = (3500 - 1000 * ch) * std::sin(2 * M_PI * (330 + 110 * ch) * t) +
                                        1800 * std::sin(2 * M_PI * 1250 * t + 1 + ch) +
                                        900 * std::sin(2 * M_PI * 4100 * t) + 1200 * std::sin(2 * M_PI * 9000 * t + ch) +
                                        white(rng);
    }
  RfxWriter sizes;
  sizes.gl = c.gl;
  sizes.sf1db = &tables().fex.sf1db;
  sizes.sf1db_s2 = &tables().s2;
  sizes.sf1db_s4 = &tables().s4;
  sizes.sf3db_a = &tables().a3;
  sizes.sf3db_b = &tables().b3;
  sizes.sf3db_c = &tables().c3;
  sizes.tile_size = kFrame / kTiles;
  sizes.stream_rate = kRate;
  s.w = sizes;
  s.w.frames = [c, sizes](int64_t f) { return band_frames(c, sizes, f); };
  RfxWriter writer = s.w;
  writer.damage = damage;
  rc.plus = writer;
  s.ps = encode_pro(rc, src);
  return s;
}

struct Decoded {
  std::vector<int32_t> pcm;
  int32_t bad = 0, worst = 0;
  std::string err;
};
Decoded decode(const Stream &s, uint16_t adv) {
  Decoded d;
  testing::internal::CaptureStderr();
  d.pcm = decode_packets(s.ps.packets, pro_cfg(s.rc.fmt, 2, adv), s.rc.fmt.channels, &d.bad, &d.worst);
  d.err = testing::internal::GetCapturedStderr();
  return d;
}

const BandCase kCases[] = {
    {"mono, 4 scale = 4 mv bands, literals, own bands", {0, 1, 6}, 1, 1, true, false, {0, 1}},
    {"mono, 8 = 8 bands, from the reference, mode 4, held for the run", {0, 12, 6, 0, 6, false, false, 3, false, true}, 1, 0, false, false, {0, 1, 4}},
    {"mono, 5 scale over 3 mv bands, from the previous tile, pairs held", {0, 2, 6}, 1, 2, true, true, {0, 1}},
    {"mono, 4 over 2 mv bands, start 7 kHz, 32 bins, mode 4", {1, 0, 7, 0, 6, false, false, 3, false, true}, 1, 1, false, true, {0, 4}},
    {"mono, 7 over 3 mv bands, sloped sizes, start 8 kHz, noise", {0, 7, 8, 0, 6, true}, 1, 1, true, false, {1}},
    {"stereo, 6 = 6 bands, literals, own bands per channel", {0, 6, 6, 0, 6, false, false, 3, false, true}, 2, 1, true, true, {0, 1, 4}},
    {"stereo, 8 over 4 mv bands, from the reference, held for the run", {0, 10, 6, 0, 6, false, false, 3, false, true}, 2, 0, false, false, {0, 1, 4}},
    {"stereo, shared bands, channel 1 from channel 0's scales, pairs held", {0, 2, 6, 0, 6, false, false, 3, false, true, true}, 2, 2, true, true, {0, 1, 4}, true},
    {"stereo, own bands, channel 1 from channel 0's scales", {0, 4, 7}, 2, 1, false, false, {0, 1}, true},
    {"plus mode 2, mono, 4 = 4 bands, peaks with noise", {0, 1, 6, 0, 6, false, false, 2}, 1, 1, true, false, {0, 1, 2}},
    {"plus mode 2, stereo, 6 = 6 bands, shared, pairs held", {0, 6, 6, 0, 6, false, false, 2, false, false, true}, 2, 2, true, true, {0, 1, 2}},
    {"plus mode 2, stereo, 5 over 3 mv bands, own bands per channel", {0, 2, 6, 0, 6, false, false, 2}, 2, 1, true, false, {0, 1}},
    {"mono, 3 dB steps, 5 = 5 bands, indices interpolated along the run", {0, 3, 6, 0, 6, false, false, 3, false, true, false, true}, 1, 1, true, false, {0, 1, 4}},
    {"stereo, 3 dB steps, 8 over 4 mv bands, held for the run", {0, 10, 6, 0, 6, false, false, 3, false, true, false, true}, 2, 0, true, false, {0, 1, 4}},
    {"mono, with base-band gains, 6 over 3 mv bands", {0, 5, 6, 4, 10, false, false, 3, false, true}, 1, 1, true, true, {0, 1, 4}, false, true},
    {"mono, with base-band gains, 3 dB band steps", {0, 1, 6, 3, 5, false, true, 3, false, true, false, true}, 1, 2, true, false, {0, 1}, false, true},
};

// Every case decodes to the model of its tiles; the plus layer switched off
// gives the base.
TEST(WmaPlusRfxBands, TilesAgainstTheFloatModel) {
  const InstalledTables installed;
  for (const BandCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const Stream s = make_stream(c);
    const int64_t n = s.ps.samples;
    const Decoded off = decode(s, s.rc.fmt.adv & 0x1FFF);
    EXPECT_EQ(off.bad, 0);
    ASSERT_GE(static_cast<int64_t>(off.pcm.size()), n * c.channels);
    double base_worst = 0;
    for (int64_t i = 0; i < n; ++i)
      for (int ch = 0; ch < c.channels; ++ch)
        base_worst = std::max(base_worst, std::fabs(off.pcm[static_cast<size_t>(i * c.channels + ch)] -
                                                    s.ps.expected[static_cast<size_t>(ch)][static_cast<size_t>(i)]));
    EXPECT_LE(base_worst, 2.0);
    const Decoded on = decode(s, s.rc.fmt.adv);
    EXPECT_EQ(on.bad, 0) << on.err;
    ASSERT_EQ(static_cast<int64_t>(on.pcm.size()), n * c.channels);
    const RfxModel m = rfx_model(s.w, s.ps.expected, n, kFrame, tables().fex.noise, kTiles);
    double worst = 0, moved = 0;
    int64_t compared = 0;
    for (int64_t i = kFrame; i < n - kFrame; ++i) {
      if (m.uncertain[static_cast<size_t>(i)]) continue;
      ++compared;
      for (int ch = 0; ch < c.channels; ++ch) {
        const double v = m.out[static_cast<size_t>(ch)][static_cast<size_t>(i)];
        worst = std::max(worst, std::fabs(on.pcm[static_cast<size_t>(i * c.channels + ch)] - v));
        moved = std::max(moved, std::fabs(v - s.ps.expected[static_cast<size_t>(ch)][static_cast<size_t>(i)]));
      }
    }
    std::printf("%s: %d tiles filled (modes 0/1/2/4: %d/%d/%d/%d, %d held, %d mirrored; groups 0/1/2/3/4: %d/%d/%d/%d/%d, %d interpolated, %d with gains), "
                "max |out - model| %.2f over %lld samples (the bands move the output by %.0f)\n",
                c.name, m.filled, m.modes[0], m.modes[1], m.modes[2], m.modes[4], m.held, m.mirrored, m.states[0], m.states[1],
                m.states[2], m.states[3], m.states[4], m.interpolated, m.gained, worst, static_cast<long long>(compared), moved);
    // The model runs on the float base, which the decoded base is within
    // 2 LSB of; the tiles' fixed-point analysis and synthesis and the
    // fill's fast floats (RMS, square roots and scales to about 1e-4 of
    // bands of a few thousand LSB) add under 1 LSB. The bands are about as
    // loud as their sources, so the base's error is not magnified.
    EXPECT_LE(worst, 3.0);
    EXPECT_GT(moved, 500.0);
    EXPECT_GT(compared, n / 2);
  }
}

// ffmpeg's wmapro decoder reads the base layer of these streams (it skips
// the plus layer): the library with the layer off agrees with it within the
// WMA Pro bounds, with equal sample counts, so the writer's base and
// container are read alike by a real decoder.
TEST(WmaPlusRfxBands, BaseMatchesFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const InstalledTables installed;
  for (size_t k : {size_t{1}, size_t{6}}) {
    const BandCase &c = kCases[k];
    SCOPED_TRACE(c.name);
    const Stream s = make_stream(c);
    const FfDecode ff = ffmpeg_decode(s.ps.file, "plus_rfx_bands", c.channels, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    const Decoded off = decode(s, s.rc.fmt.adv & 0x1FFF);
    EXPECT_EQ(off.bad, 0);
    ASSERT_EQ(ff.pcm[0].size() * static_cast<size_t>(c.channels), off.pcm.size());
    double mx = 0, sq = 0;
    for (size_t i = 0; i < off.pcm.size(); ++i) {
      const double d = std::fabs(off.pcm[i] - ff.pcm[i % static_cast<size_t>(c.channels)][i / static_cast<size_t>(c.channels)]);
      mx = std::max(mx, d);
      sq += d * d;
    }
    const double rms = std::sqrt(sq / static_cast<double>(off.pcm.size()));
    std::printf("%s: layer off against ffmpeg: %zu samples, max %.2f, rms %.3f\n", c.name, off.pcm.size(), mx, rms);
    EXPECT_LE(std::ceil(mx - 0.5), wma_tolerance::kMaxLsbPro);
    EXPECT_LE(rms, wma_tolerance::kMaxRmsLsbPro);
  }
}

// The field of frame 5's last sub-frame (its band parameters) cut at many
// lengths or given random bits: no code is positive, nothing is read
// outside the buffers (run under the sanitizers), the frames before it are
// delivered and the output never grows past the stream.
TEST(WmaPlusRfxBands, DamagedFields) {
  const InstalledTables installed;
  std::mt19937 rng(47);
  for (size_t k : {size_t{1}, size_t{2}, size_t{5}, size_t{12}}) {
    const BandCase &c = kCases[k];
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < 24; ++trial) {
      SCOPED_TRACE(trial);
      const uint32_t seed = static_cast<uint32_t>(rng());
      const Stream d = make_stream(c, 16000 + 300, [trial, seed](int64_t frame, std::vector<uint8_t> &b) {
        if (frame != 5 || b.empty()) return;
        if (trial < 16) {
          b.resize(static_cast<size_t>(trial) * b.size() / 16);
        } else {
          std::mt19937 r(seed);
          for (int i = 0; i < 4; ++i) b[r() % b.size()] ^= 1u;
        }
      });
      testing::internal::CaptureStdout();
      const Decoded on = decode(d, d.rc.fmt.adv);
      testing::internal::GetCapturedStdout();
      EXPECT_LE(on.worst, 0);
      EXPECT_LE(static_cast<int64_t>(on.pcm.size()), d.ps.samples * c.channels);
      // The frames before the damaged one are delivered.
      EXPECT_GE(static_cast<int64_t>(on.pcm.size()), int64_t{3} * kFrame * c.channels);
    }
  }
}

// A reset in mid-stream while the processor holds tiles with band
// parameters (held bands, indices still to interpolate): decoding resumes
// with the next packet exactly as a fresh decoder given the same packets,
// and a second reset decodes the whole stream again.
TEST(WmaPlusRfxBands, ResetInMidStreamResumesCleanly) {
  const InstalledTables installed;
  for (size_t k : {size_t{1}, size_t{13}}) {
    const BandCase &c = kCases[k];
    SCOPED_TRACE(c.name);
    const Stream s = make_stream(c);
    const kwmad_cfg cfg = pro_cfg(s.rc.fmt, 2, s.rc.fmt.adv);
    const auto &all = s.ps.packets;
    ASSERT_GE(all.size(), 4u);
    const auto cut = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
    const std::vector<std::vector<uint8_t>> head(all.begin(), cut), tail(cut, all.end());
    std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
    auto feed = [&buf, &c](kwmad_hdl *h, const std::vector<std::vector<uint8_t>> &packets, int32_t *bad) {
      std::vector<int32_t> pcm;
      for (const auto &p : packets) feed_packet(h, p, c.channels, 2, buf, pcm, bad, nullptr);
      return pcm;
    };
    // The frame after the cut was written for the run of tiles that a
    // continuous decode assigns it; a decoder that starts there assigns the
    // stream's first run and may read that frame's field as damaged: a
    // fresh decoder and a reset one alike.
    int32_t bad_fresh = 0, bad_tail = 0, bad = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kwmad_hdl *fresh = kwmad_create(&cfg, nullptr);
    ASSERT_NE(fresh, nullptr);
    const std::vector<int32_t> expect = feed(fresh, tail, &bad_fresh);
    kwmad_delete(fresh);
    kwmad_hdl *h = kwmad_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_GT(feed(h, head, &bad).size(), 0u);
    EXPECT_EQ(kwmad_reset(h), 0);
    const std::vector<int32_t> after = feed(h, tail, &bad_tail);
    EXPECT_EQ(kwmad_reset(h), 0);
    const std::vector<int32_t> whole = feed(h, all, &bad);
    kwmad_delete(h);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_GT(after.size(), 4096u);
    EXPECT_EQ(after, expect);
    EXPECT_EQ(bad_tail, bad_fresh);
    std::printf("%s: from the cut %zu samples, first code %d\n", c.name, after.size(), bad_tail);
    EXPECT_EQ(static_cast<int64_t>(whole.size()), s.ps.samples * c.channels);
    EXPECT_EQ(bad, 0);
  }
}

// Short mono streams with band tiles (1 dB groups from the reference with
// mode-4 bands and held parameters; 3 dB groups with interpolated indices),
// kept as fixtures for the WMA fuzz target's seeds (OLMK_WRITE_FIXTURES=1
// writes them anew): the library decodes them whole.
TEST(WmaPlusRfxBands, FuzzSeedFixture) {
  const InstalledTables installed;
  const struct {
    size_t k;
    const char *name;
  } seeds[] = {{1, "wma/plus_rfx_bands.wma"}, {12, "wma/plus_rfx_bands_3db.wma"}};
  for (const auto &seed : seeds) {
    const BandCase &c = kCases[seed.k];
    SCOPED_TRACE(c.name);
    const Stream s = make_stream(c, 8000 + 300);
    const Decoded on = decode(s, s.rc.fmt.adv);
    EXPECT_EQ(on.bad, 0) << on.err;
    EXPECT_EQ(static_cast<int64_t>(on.pcm.size()), s.ps.samples);
    EXPECT_EQ(olmk_test::fixture(seed.name, s.ps.file), s.ps.file);
  }
}

}  // namespace
