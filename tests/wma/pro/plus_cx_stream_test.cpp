// Plus-mode 3 streams from the test-side WMA Pro writer with channel
// extension: a mono base, or a stereo base folded into one channel, rebuilt
// to stereo by the reconstruction processor. The decoded PCM is compared with
// a floating-point model of the channel-extension stage applied to the
// writer's float model of the base.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <random>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/core/records.h"
#include "wma/support/pro_cases.h"
#include "wma/tolerance.h"

namespace {

using namespace wma_writer;

void put_bits(std::vector<uint8_t> &b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>((v >> i) & 1u));
}
void put_code(std::vector<uint8_t> &b, const char *code) {
  for (const char *c = code; *c; ++c) b.push_back(*c == '1');
}

// Equal tiling of m = 4 tiles a frame (option code 2), an anchor pool of 17
// (code 3), channel extension on.
constexpr uint16_t kAdv = 0x4000 | 0x4 | (2 << 3) | (3 << 10);

// The reconstruction tiling of a stream: the option code of T and m, the
// super-frame header's mode bits (with the split flags of an arbitrary
// tiling) and the tiles each frame gets.
struct TileLayout {
  const char *name;
  uint16_t code;
  const char *mode_bits;
  const char *split_bits;  // after the presence bit
  int tiles;
  uint16_t adv() const { return static_cast<uint16_t>((kAdv & ~(15u << 3)) | (code << 3)); }
};
const TileLayout kEqual4{"equal, 4 tiles", 2, "10", "", 4};
// Layout after channel extension: stereo.
constexpr uint32_t kAdv2 = 1;
// Band counts of the coded configurations.
constexpr int kBandsV2[8] = {4, 8, 10, 16, 20, 32, 40, 64}, kBandsV3[8] = {1, 4, 8, 10, 12, 16, 20, 32};
constexpr int kTilesPerFrame = 4;

// The level index at the edge of the value quantiser (33 levels: 32) takes
// the largest or smallest level of the coarse table, with ratio 1 and no
// angle: the rebuilt pair carries no decorrelated part.
constexpr int32_t kLevelHigh = 1579128576, kLevelLow = 11140;  // Q22

struct Params {
  bool cx = true;  // the super-frame carries channel-extension parameters
  bool high = true;
};

// Parameters of one tile in the angle set: a new set or the previous tile's,
// and per band a level index (-17..17, or +-32: the quantiser's edge) and a
// ratio index 0..5 (coherence 0.2 x index).
struct CxTile {
  bool fresh = true;
  std::vector<int> level, ratio;
};

// Global parameters of streams written tile by tile.
struct CxGlobal {
  int plus_mode = 3;
  int band_cfg = 0;  // index into the plus mode's band-count table
  // Plus mode 2 codes the angle of each band (here 0), plus mode 3 leaves it out.
  bool angles() const { return plus_mode == 2; }
  int bands() const { return (plus_mode == 2 ? kBandsV2 : kBandsV3)[band_cfg]; }
};

// Codes of the level magnitudes 0..11 and the escape (12).
const char *const kLevelCodes[13] = {"1",         "00",         "010",         "0110",         "01110",
                                     "011110",    "0111111",    "01111100",    "0111110100",   "011111011",
                                     "01111101010", "011111010110", "011111010111"};

// Truncated binary value v of n values, as the reader takes it.
void put_tb(std::vector<uint8_t> &b, uint32_t v, uint32_t n) {
  if (n <= 1) return;
  int bits = 0;
  while ((1u << (bits + 1)) <= n - 1) ++bits;  // floor(log2(n - 1))
  const uint32_t len = static_cast<uint32_t>(bits) + 1, u = (1u << len) - n;
  if (v < u) put_bits(b, v, bits);
  else put_bits(b, v + u, static_cast<int>(len));
}

// A signed level index coded directly on the 33-level quantiser.
void put_level(std::vector<uint8_t> &b, int i) {
  const int m = std::abs(i);
  if (m <= 11) {
    put_code(b, kLevelCodes[m]);
  } else {
    put_code(b, kLevelCodes[12]);
    put_tb(b, static_cast<uint32_t>(m - 12), 33 - 11 - 1);
  }
  if (m != 0) put_bits(b, i > 0 ? 1 : 0, 1);
}

// A ratio index predicted from the previous band's (p): the difference in
// unary within the range [-p, 5 - p], its sign only where both signs fit.
void put_ratio(std::vector<uint8_t> &b, int r, int p) {
  const int lo = -p, hi = 5 - p, d = r - p, m = std::abs(d);
  const int limit = std::max(-lo, hi);
  for (int k = 0; k < m; ++k) put_bits(b, 1, 1);
  if (m < limit) put_bits(b, 0, 1);
  if (m != 0 && -m >= lo && m <= hi) put_bits(b, d > 0 ? 1 : 0, 1);
}

// The plus layer of a channel-extension stream: frame header at a frame's
// first sub-frame, super-frame header and the tiles' parameters at its last.
struct CxWriter {
  std::function<Params(int64_t frame)> params;
  TileLayout layout;
  // Damage of the parameter field of a frame's last sub-frame (none when empty).
  std::function<void(int64_t frame, std::vector<uint8_t> &bits)> damage;
  // When set: every frame codes parameters, tile by tile (tiles numbered
  // from the stream's first), with these global parameters.
  std::function<CxTile(int64_t tile)> tiles;
  CxGlobal global;

  void operator()(PlusSfrm &p) {
    write(p);
    if (damage && p.tile == p.tiles - 1) damage(p.frame, p.s->fill_data);
  }

  // The super-frame's global parameters and the tiling mode.
  void put_global(std::vector<uint8_t> &b, const CxGlobal &g) const {
    put_bits(b, static_cast<uint32_t>(g.band_cfg), 3);
    const int bands = g.bands();
    if (bands >= 16) put_bits(b, 0, 1);  // first layout
    put_bits(b, 0, 1);  // configuration fixed
    put_tb(b, 0, static_cast<uint32_t>(bands));  // start band 0
    put_bits(b, 0, 1);  // start band fixed
    put_bits(b, 0, 1);  // angle parameter set
    put_bits(b, 0, 2);  // energy-limit index 0
    put_code(b, "0");   // anchor flag mode 0
    put_bits(b, 0, 2);  // matrix scale 3.0
    put_code(b, "00");  // anchor selector mode 0
    if (!g.angles()) put_bits(b, 1, 1);  // no angle
    put_bits(b, 0, 2);  // value quantiser of 33 levels
    if (g.angles()) put_bits(b, 0, 2);  // angle quantiser of 5 levels
    put_bits(b, 0, 2);  // ratio quantiser of 6 levels
    put_code(b, "00");  // band flag mode 0: every band's flag 1
    put_code(b, layout.mode_bits);
  }

  void write(PlusSfrm &p) {
    if (tiles) return write_tiles(p);
    std::vector<uint8_t> &b = p.s->fill_data;
    b.clear();
    const Params q = params(p.frame);
    if (p.tile == 0) put_bits(b, 0b1000, 4);  // present; no peaks, no base plus, no fex
    if (p.tile != p.tiles - 1) return;
    put_bits(b, q.cx ? 1 : 0, 1);  // cx coded
    put_bits(b, 0, 1);             // no rfx
    if (q.cx) put_global(b, CxGlobal{});  // one band
    put_bits(b, 1, 1);  // explicit presence bits
    if (!q.cx) return;
    put_code(b, layout.split_bits);
    put_bits(b, 1, 1);  // the sub-frame carries cx parameters
    for (int t = 0; t < layout.tiles; ++t) {
      put_bits(b, 1, 1);     // a new set in every tile
      put_bits(b, 0, 1);     // position bit
      put_code(b, "11");     // level coded directly
      put_code(b, "1");      // ratio from the previous band
      // Level index +-32: the escape symbol, then 20 of 21 values.
      put_code(b, "011111010111");
      put_code(b, "11111");
      put_bits(b, q.high ? 1 : 0, 1);
    }
  }

  void write_tiles(PlusSfrm &p) {
    std::vector<uint8_t> &b = p.s->fill_data;
    b.clear();
    // Present; no peaks (plus mode 3 only), no base plus, no fex.
    if (p.tile == 0) put_bits(b, 0b100, 3);
    if (p.tile == 0 && global.plus_mode == 3) put_bits(b, 0, 1);
    if (p.tile != p.tiles - 1) return;
    put_bits(b, 1, 1);  // cx coded
    put_bits(b, 0, 1);  // no rfx
    put_global(b, global);
    const int bands = global.bands();
    put_bits(b, 1, 1);    // explicit presence bits
    put_code(b, layout.split_bits);
    put_bits(b, 1, 1);    // the sub-frame carries cx parameters
    for (int t = 0; t < layout.tiles; ++t) {
      const CxTile c = tiles(p.frame * layout.tiles + t);
      put_bits(b, c.fresh ? 1 : 0, 1);
      if (!c.fresh) continue;
      put_bits(b, 0, 1);  // position bit
      put_code(b, "11");  // level coded directly
      put_code(b, "1");   // ratio from the previous band
      if (global.angles()) put_code(b, "11");  // angle coded directly
      int prev = 5;
      for (int band = 0; band < bands; ++band) {
        const int i = c.level[static_cast<size_t>(band)];
        put_level(b, i);
        if (std::abs(i) == 32) {
          prev = 5;
          continue;
        }
        const int r = c.ratio[static_cast<size_t>(band)];
        put_ratio(b, r, prev);
        prev = r;
        if (global.angles() && r != 0) put_bits(b, 0, 1);  // angle 0
      }
    }
  }
};

// Direct gains of a pair rebuilt with coherence 1 and no angle from a level
// P: 2P/(1+P) and 2/(1+P).
void gains(int32_t level, double *g0, double *g1) {
  const double p = level / 4194304.0;
  *g0 = 2 * p / (1 + p);
  *g1 = 2 / (1 + p);
}

struct Stream {
  Recipe rc;
  ProStream ps;
};

Stream make_stream(const std::function<Params(int64_t)> &params, uint32_t seed,
                   const std::function<void(int64_t, std::vector<uint8_t> &)> &damage = nullptr,
                   const TileLayout &layout = kEqual4,
                   uint32_t samples = 32000 + 300, int channels = 1, int bits = 16,
                   const std::function<void(Recipe &)> &adjust = nullptr) {
  Stream s;
  Recipe &rc = s.rc;
  rc.fmt.bits = bits;
  rc.fmt.channels = channels;
  rc.fmt.mask = channels == 1 ? 0x4 : 0x3;
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = layout.adv();
  rc.fmt.block_align = bits > 16 ? 4000 : 2000;
  rc.tiling = Tiling::kUniform;
  rc.uniform_size = 1024;  // two base tiles a frame
  // Two channels in the same frame length; the step follows the depth.
  rc.qstep = (channels == 1 ? 40 : 60) + ((bits - 16) * 90 >> 4);
  rc.seed = seed;
  // A length that leaves an end trim inside the last frame.
  std::vector<std::vector<double>> src(static_cast<size_t>(channels), std::vector<double>(samples));
  const double a = std::ldexp(1.0, bits - 16);
  for (size_t i = 0; i < src[0].size(); ++i) {
    const double t = static_cast<double>(i) / rc.fmt.rate;
    src[0][i] = a * (5000 * std::sin(2 * M_PI * 330 * t) + 2500 * std::sin(2 * M_PI * 1250 * t + 1));
    // A second channel unlike the first: the output shows which one the fold kept.
    if (channels == 2) src[1][i] = a * (4000 * std::sin(2 * M_PI * 520 * t + 2) - 1500 * std::sin(2 * M_PI * 2100 * t));
  }
  CxWriter w{params, layout, damage, nullptr, CxGlobal{}};
  rc.plus = w;
  if (adjust) adjust(rc);
  s.ps = encode_pro(rc, src);
  return s;
}

kwmad_cfg cx_cfg(const Recipe &rc, uint16_t adv, uint32_t out_bytes = 2) {
  kwmad_cfg c = pro_cfg(rc.fmt, out_bytes, adv);
  c.adv_options2 = kAdv2;
  return c;
}

// Interleaved output of a whole stream; the first negative code in *bad.
std::vector<int32_t> decode(const ProStream &ps, const kwmad_cfg &cfg, int channels, int32_t *bad) {
  return decode_packets(ps.packets, cfg, channels, bad);
}

std::vector<int32_t> feed(kwmad_hdl *h, const std::vector<std::vector<uint8_t>> &packets, int32_t *worst) {
  std::vector<int32_t> pcm;
  std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
  int32_t first = 0;
  for (const auto &p : packets) feed_packet(h, p, 2, 2, buf, pcm, &first, worst);
  return pcm;
}

// Direct gains and reverberation weights of one band for both channels.
struct BandGains {
  double g[2] = {1, 1};
  double w[2] = {0, 0};
};

// A float model of the reverberator that decorrelates the rebuilt pair, one
// per output channel, at the resolution of the largest tile: rings of 10, 6
// and 3 spectra for the bins of the bands whose centres lie below 5 kHz,
// below 10 kHz and above (the bands of the 20-band layout). Each tile first
// runs the feedback taps 0.7, 0.6, 0.5 between ring slots and steps the
// rings back, reads the slot one step away, and then stores its own direct
// part in the slot now current.
struct Reverb {
  int edge5 = 0, edge10 = 0, L = 0;
  std::vector<std::vector<double>> ring[3];  // low, middle, high
  int at[3] = {0, 0, 0};

  Reverb(int L_, int rate) : L(L_) {
    const std::vector<int> layout20{1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4, 8, 12, 16, 20, 48, 116};
    std::vector<int> e{0};
    for (int v : layout20) e.push_back(e.back() + v * L / 256);
    for (size_t b = 0; b + 1 < e.size(); ++b) {
      const double centre = (e[b] + (e[b + 1] - e[b]) / 2.0) / L * (rate / 2.0);
      if (centre < 10000) edge10 = e[b + 1];
      if (centre < 5000) edge5 = e[b + 1];
    }
    const int slots[3] = {10, 6, 3}, widths[3] = {edge5, edge10 - edge5, L - edge10};
    for (int r = 0; r < 3; ++r) ring[r].assign(static_cast<size_t>(slots[r]), std::vector<double>(static_cast<size_t>(widths[r]), 0.0));
  }

  // One tile: the decorrelated spectrum, then the tile's direct part stored.
  std::vector<double> step(const std::vector<double> &direct) {
    static const double taps[3] = {0.7, 0.6, 0.5};
    static const int pqs[3][3] = {{0, 2, 1}, {1, 5, 3}, {3, 9, 6}};
    for (int r = 0; r < 3; ++r) {
      const int n = static_cast<int>(ring[r].size());
      for (int i = 0; i < 3 - r; ++i) {
        std::vector<double> &d = ring[r][static_cast<size_t>((at[r] + pqs[i][2]) % n)];
        const std::vector<double> &a = ring[r][static_cast<size_t>((at[r] + pqs[i][0]) % n)];
        const std::vector<double> &b = ring[r][static_cast<size_t>((at[r] + pqs[i][1]) % n)];
        for (size_t k = 0; k < d.size(); ++k) d[k] += taps[i] * (a[k] - b[k]);
      }
      at[r] = (at[r] + n - 1) % n;
    }
    std::vector<double> out;
    const int from[3] = {0, edge5, edge10};
    for (int r = 0; r < 3; ++r) {
      const int n = static_cast<int>(ring[r].size());
      const std::vector<double> &o = ring[r][static_cast<size_t>((at[r] + 1) % n)];
      out.insert(out.end(), o.begin(), o.end());
      std::vector<double> &in = ring[r][static_cast<size_t>(at[r])];
      for (size_t k = 0; k < in.size(); ++k) in[k] = direct[static_cast<size_t>(from[r]) + k];
    }
    return out;
  }
};

// A float model of the rebuilt pair, tile by tile: every tile of the ring
// (four of 512 a frame, on the time base where output sample 0 is the first
// tile's first valid sample) cuts its window of the float base, scales its
// transform band by band by its gains and adds its synthesis.
std::vector<std::vector<double>> tile_model(const std::vector<double> &base, int F, int L, const std::vector<int> &edges,
                                            const std::function<std::vector<BandGains>(int64_t tile)> &gains,
                                            int rate = 32000) {
  const int64_t n = static_cast<int64_t>(base.size());
  std::vector<std::vector<double>> model(2, std::vector<double>(static_cast<size_t>(n), 0.0));
  const std::vector<double> w = window(L, L, L);
  Reverb reverb[2] = {Reverb(L, rate), Reverb(L, rate)};
  for (int64_t tile = 0; tile * L < n + F; ++tile) {
    const int64_t start = -F / 2 + tile * L, from = start - L / 2;
    const std::vector<BandGains> g = gains(tile);
    std::vector<double> a(static_cast<size_t>(2 * L));
    for (int k = 0; k < 2 * L; ++k) {
      const int64_t t = from + k;
      a[static_cast<size_t>(k)] = w[static_cast<size_t>(k)] * (t >= 0 && t < n ? base[static_cast<size_t>(t)] : 0.0);
    }
    const std::vector<double> X = mdct(a);
    for (int c = 0; c < 2; ++c) {
      std::vector<double> Y(X.size());
      for (size_t b = 0; b + 1 < edges.size(); ++b)
        for (int k = edges[b]; k < edges[b + 1]; ++k) Y[static_cast<size_t>(k)] = g[b].g[c] * X[static_cast<size_t>(k)];
      // The decorrelated part of each band, its energy held to at most the
      // coded band's times the squared direct gain (energy limit 1.0).
      const std::vector<double> R = reverb[c].step(Y);
      for (size_t b = 0; b + 1 < edges.size(); ++b) {
        double er = 0, es = 0;
        for (int k = edges[b]; k < edges[b + 1]; ++k) {
          er += R[static_cast<size_t>(k)] * R[static_cast<size_t>(k)];
          es += X[static_cast<size_t>(k)] * X[static_cast<size_t>(k)];
        }
        const double u = es * g[b].g[c] * g[b].g[c];
        const double scale = er > u ? std::sqrt(u / er) : 1.0;
        for (int k = edges[b]; k < edges[b + 1]; ++k) Y[static_cast<size_t>(k)] += g[b].w[c] * scale * R[static_cast<size_t>(k)];
      }
      const std::vector<double> y = imdct(Y);
      for (int k = 0; k < 2 * L; ++k) {
        const int64_t t = from + k;
        if (t < 0 || t >= n) continue;
        model[static_cast<size_t>(c)][static_cast<size_t>(t)] += w[static_cast<size_t>(k)] * y[static_cast<size_t>(k)] * 2.0 / L;
      }
    }
  }
  return model;
}

// The largest difference of the decoded pair from the model away from the
// stream's ends, where the model's windows lack the samples before the first
// output sample and after the last; in *moved how far the model is from the
// base.
double model_error(const std::vector<int32_t> &pcm, const std::vector<std::vector<double>> &model,
                   const std::vector<double> &base, int F, double *moved) {
  const int64_t n = static_cast<int64_t>(base.size());
  double worst = 0;
  *moved = 0;
  for (int64_t i = F; i < n - F; ++i)
    for (int c = 0; c < 2; ++c) {
      const double m = model[static_cast<size_t>(c)][static_cast<size_t>(i)];
      worst = std::max(worst, std::fabs(pcm[static_cast<size_t>(2 * i + c)] - m));
      *moved = std::max(*moved, std::fabs(m - base[static_cast<size_t>(i)]));
    }
  return worst;
}

TEST(WmaPlusCx, MonoBaseWithoutParametersGivesTheBaseOnBothChannels) {
  const Stream s = make_stream([](int64_t) { return Params{false, true}; }, 3);
  int32_t bad = 0;
  const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv), 2, &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
  double worst = 0;
  for (int64_t i = 0; i < s.ps.samples; ++i)
    for (int c = 0; c < 2; ++c)
      worst = std::max(worst, std::fabs(pcm[static_cast<size_t>(2 * i + c)] - s.ps.expected[0][static_cast<size_t>(i)]));
  std::printf("no parameters: max |out - base model| %.2f\n", worst);
  // The base layer's own bound (2 LSB) and the tiles' fixed-point analysis
  // and synthesis.
  EXPECT_LE(worst, 3.0);
}

TEST(WmaPlusCx, ConstantParametersScaleThePair) {
  // Two tiles of half a frame (assigned a frame late), sixteen of 128 (the
  // ring's fullest case), tiles matching the base's two sub-frames, and an
  // arbitrary tiling with its second slot split.
  const TileLayout layouts[] = {kEqual4,
                                {"equal, 2 tiles", 1, "10", "", 2},
                                {"equal, 16 tiles", 9, "10", "", 16},
                                {"matching the base", 2, "0", "", 4},
                                {"arbitrary", 1, "11", "01", 3}};
  for (const TileLayout &t : layouts)
  for (bool high : {true, false}) {
    SCOPED_TRACE(t.name);
    SCOPED_TRACE(high);
    const Stream s = make_stream([high](int64_t) { return Params{true, high}; }, 4, nullptr, t);
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, t.adv()), 2, &bad);
    EXPECT_EQ(bad, 0) << pcm.size();
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
    double g[2];
    gains(high ? kLevelHigh : kLevelLow, &g[0], &g[1]);
    // The last half frame is rebuilt from a last tile whose window runs past
    // the decoded PCM, with zeros there: it keeps a looser bound.
    const int64_t tail = s.ps.samples - s.rc.fmt.frame() / 2;
    double worst = 0, worst_tail = 0;
    for (int64_t i = 0; i < s.ps.samples; ++i)
      for (int c = 0; c < 2; ++c) {
        const double e = std::fabs(pcm[static_cast<size_t>(2 * i + c)] - g[c] * s.ps.expected[0][static_cast<size_t>(i)]);
        double &w = i < tail ? worst : worst_tail;
        w = std::max(w, e);
      }
    std::printf("%s, gains %.4f %.4f: max |out - model| %.2f, in the last half frame %.2f\n", t.name, g[0], g[1], worst,
                worst_tail);
    // The base model's 2 LSB scaled by a gain up to 2, and the tiles'
    // fixed-point analysis, gains and synthesis: their headroom shift keeps
    // log2(size) bits fewer for larger tiles, up to 4 LSB at tiles of 1024.
    EXPECT_LE(worst, 8.0);
    EXPECT_LE(worst_tail, 12.0);
    // With the plus layer switched off the same stream is its mono base.
    const std::vector<int32_t> base = decode(s.ps, cx_cfg(s.rc, t.adv() & 0x1FFF), 1, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_GE(static_cast<int64_t>(base.size()), s.ps.samples);
    double off = 0;
    for (int64_t i = 0; i < s.ps.samples; ++i)
      off = std::max(off, std::fabs(base[static_cast<size_t>(i)] - s.ps.expected[0][static_cast<size_t>(i)]));
    EXPECT_LE(off, 2.0);
  }
}

// A 24-bit stream rebuilt to stereo with 24-bit output, without and with
// parameters. The base's PCM keeps 5 fraction bits over 24 bits, so a long
// tile's MLT coefficients would pass 32 bits (they wrapped: the output was
// another signal, and with parameters a band energy read negative and the
// frame was dropped); the tiles work 8 bits lower and keep the precision
// they have at 16 bits.
TEST(WmaPlusCx, TwentyFourBitStreamThroughTheProcessor) {
  for (bool cx : {false, true}) {
    SCOPED_TRACE(cx);
    const Stream s = make_stream([cx](int64_t) { return Params{cx, true}; }, 11, nullptr, kEqual4, 32000 + 300, 1, 24);
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv, 3), 2, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
    double g[2] = {1, 1};
    if (cx) gains(kLevelHigh, &g[0], &g[1]);
    const int64_t tail = s.ps.samples - s.rc.fmt.frame() / 2;
    double worst = 0, peak = 0;
    for (int64_t i = 0; i < tail; ++i)
      for (int c = 0; c < 2; ++c) {
        const double m = g[c] * s.ps.expected[0][static_cast<size_t>(i)];
        worst = std::max(worst, std::fabs(pcm[static_cast<size_t>(2 * i + c)] - m));
        peak = std::max(peak, std::fabs(m));
      }
    std::printf("24 bits: max |out - model| %.2f of a peak of %.0f\n", worst, peak);
    EXPECT_GT(peak, 1 << 20);
    // The 16-bit streams' bounds (3 LSB, 8 with gains) scaled to 24 bits:
    // the tiles' fixed-point error is relative to the signal.
    EXPECT_LE(worst, cx ? 2048.0 : 768.0);
  }
  // With the plus layer off the stream is its 24-bit mono base.
  const Stream s = make_stream([](int64_t) { return Params{true, true}; }, 11, nullptr, kEqual4, 32000 + 300, 1, 24);
  int32_t bad = 0;
  const std::vector<int32_t> base = decode(s.ps, cx_cfg(s.rc, kAdv & 0x1FFF, 3), 1, &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_GE(static_cast<int64_t>(base.size()), s.ps.samples);
  double off = 0;
  for (int64_t i = 0; i < s.ps.samples; ++i)
    off = std::max(off, std::fabs(base[static_cast<size_t>(i)] - s.ps.expected[0][static_cast<size_t>(i)]));
  std::printf("24 bits, layer off: max |out - base model| %.2f\n", off);
  EXPECT_LE(off, 2.0 * 256);
}

// A stereo base with channel extension: the decoder folds its two coded
// channels into channel 0 band by band, and the reconstruction processor
// rebuilds the pair from it. The writer codes the pair without a channel
// transform, which flags every band of the group, and with equal steps in
// each band: the fold keeps channel 0 as coded and leaves channel 1 to the
// parameters. The model: the writer's float model of base channel 0 scaled
// by the pair's direct gains (1 without parameters).
TEST(WmaPlusCx, StereoBaseFoldedAndRebuilt) {
  struct Case {
    const char *name;
    Params q;
  };
  const Case cases[] = {{"no parameters", {false, true}}, {"high level", {true, true}}, {"low level", {true, false}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Params q = c.q;
    const Stream s = make_stream([q](int64_t) { return q; }, 9, nullptr, kEqual4, 32000 + 300, 2);
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv), 2, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
    double g[2] = {1, 1};
    if (q.cx) gains(q.high ? kLevelHigh : kLevelLow, &g[0], &g[1]);
    const std::vector<double> &e0 = s.ps.expected[0], &e1 = s.ps.expected[1];
    const int64_t tail = q.cx ? s.ps.samples - s.rc.fmt.frame() / 2 : s.ps.samples;
    double worst = 0, worst_tail = 0, apart = 0;
    for (int64_t i = 0; i < s.ps.samples; ++i) {
      const size_t k = static_cast<size_t>(i);
      for (int ch = 0; ch < 2; ++ch) {
        const double m = g[ch] * e0[k];
        double &w = i < tail ? worst : worst_tail;
        w = std::max(w, std::fabs(pcm[2 * k + static_cast<size_t>(ch)] - m));
      }
      apart = std::max(apart, std::fabs(e1[k] - e0[k]));
    }
    std::printf("stereo base, %s: max |out - model| %.2f, in the last half frame %.2f (the base channels differ by %.0f)\n",
                c.name, worst, worst_tail, apart);
    // As for the mono base: the base model's 2 LSB scaled by a gain up to 2,
    // and the tiles' fixed-point analysis, gains and synthesis; the last half
    // frame as there.
    EXPECT_LE(worst, 8.0);
    EXPECT_LE(worst_tail, 12.0);
    EXPECT_GT(apart, 1000.0);
    // With the plus layer switched off the same stream is its stereo base.
    const std::vector<int32_t> base = decode(s.ps, cx_cfg(s.rc, kAdv & 0x1FFF), 2, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_GE(static_cast<int64_t>(base.size()), 2 * s.ps.samples);
    double off = 0;
    for (int64_t i = 0; i < s.ps.samples; ++i)
      for (int ch = 0; ch < 2; ++ch)
        off = std::max(off, std::fabs(base[static_cast<size_t>(2 * i + ch)] - s.ps.expected[static_cast<size_t>(ch)][static_cast<size_t>(i)]));
    EXPECT_LE(off, 2.0);
  }
}

// A stereo base coded as sum and difference, with channel extension. The
// steps apply after the channel transform, per output channel, so a band's
// mid (L + R)/2 in channel 0's step is ((r + 1) c0 + (r - 1) c1)/2 of the
// coded pair c0, c1 at the step ratio r: the fold's weights. A band coded as
// a plain pair folds to (c0 + r c1)/sqrt2, which the decoder's transform
// would have scaled by 362/256: (L + R)/2 again, 1.2e-4 high. Returns the
// largest difference, away from the last half frame, of the decoded pair
// from the model: the writer's float model of the two base channels,
// (L + R)/2 scaled by the pair's gains.
double mid_fold_error(bool partial_bands, int max_modifier, bool uncoded, bool cx, double *after_first) {
  const Params q{cx, true};
  const Stream s = make_stream([q](int64_t) { return q; }, 13, nullptr, kEqual4, 32000 + 300, 2, 16,
                               [partial_bands, max_modifier, uncoded](Recipe &rc) {
                                 rc.xforms = {Xform::kMidSide};
                                 rc.partial_bands = partial_bands;
                                 rc.max_modifier = max_modifier;
                                 rc.uncoded = rc.uncoded_first = uncoded;
                               });
  int unequal = 0, plain_bands = 0, only_second = 0;
  for (const FrameSyntax &f : s.ps.frames)
    for (const SubframeSyntax &sf : f.subframes) {
      if (sf.modifiers.size() == 2 && sf.modifiers[0] != sf.modifiers[1]) ++unequal;
      if (sf.coded.size() == 2 && !sf.coded[0] && sf.coded[1]) ++only_second;
      for (const GroupSyntax &g : sf.groups)
        for (uint8_t on : g.band_on) plain_bands += on == 0;
    }
  EXPECT_EQ(unequal > 10, max_modifier > 0);
  EXPECT_EQ(plain_bands > 10, partial_bands);
  EXPECT_EQ(only_second > 2, uncoded) << only_second;
  int32_t bad = 0;
  const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv), 2, &bad);
  EXPECT_EQ(bad, 0);
  if (static_cast<int64_t>(pcm.size()) != 2 * s.ps.samples) {
    ADD_FAILURE() << pcm.size();
    return *after_first = 1e9;
  }
  double g[2] = {1, 1};
  if (cx) gains(kLevelHigh, &g[0], &g[1]);
  const std::vector<double> &e0 = s.ps.expected[0], &e1 = s.ps.expected[1];
  const int64_t tail = cx ? s.ps.samples - s.rc.fmt.frame() / 2 : s.ps.samples;
  double worst = 0, worst_left = 0;
  *after_first = 0;
  for (int64_t i = 0; i < tail; ++i) {
    const size_t k = static_cast<size_t>(i);
    for (int ch = 0; ch < 2; ++ch) {
      const double out = pcm[2 * k + static_cast<size_t>(ch)];
      const double e = std::fabs(out - g[ch] * 0.5 * (e0[k] + e1[k]));
      worst = std::max(worst, e);
      if (i >= s.rc.fmt.frame()) *after_first = std::max(*after_first, e);
      worst_left = std::max(worst_left, std::fabs(out - g[ch] * e0[k]));
    }
  }
  std::printf("sum and difference%s%s: max |out - mid model| %.2f, after the first frame %.2f (channel 0 alone misses by %.0f)\n",
              partial_bands ? ", plain bands" : "", max_modifier ? ", unequal steps" : "", worst, *after_first, worst_left);
  EXPECT_GT(worst_left, 1000.0);
  return worst;
}

// Every band coded as sum and difference at equal steps: the fold keeps
// channel 0's coded values, the mid. Plain bands in some sub-frames, or
// unequal steps of the two channels (every band then takes channel 1's
// weighted values into channel 0): the weighted levels keep fraction bits
// (truncated to whole levels they missed the model by 220 and 1050 LSB).
TEST(WmaPlusCx, StereoBaseMidFoldedAndRebuilt) {
  struct Case {
    const char *name;
    bool partial_bands;
    int max_modifier;
    bool uncoded;
    double bound_first;  // within the stream's first frame
  };
  // The stereo base's bound (8 LSB: the base model's 2 LSB scaled by gains up
  // to 2, and the tiles' analysis and synthesis), plus the plain bands'
  // 1.2e-4 on peaks below 6000 (under 1.5 LSB with gains). The weighted
  // values are rounded: floored, their bias of half a unit each summed over
  // the broadband first frame (the source starts abruptly) into the edge
  // output of its first sub-frames' transforms, the two samples at their
  // boundary 5.7 LSB off (10.2 with gains).
  // Channel 0 left uncoded now and then while channel 1 is coded: its
  // buffer holds channel 1's folded values (they were cleared as silence).
  const Case cases[] = {{"every band", false, 0, false, 8.0},
                        {"plain bands", true, 0, false, 9.5},
                        {"unequal steps", false, 3, false, 8.0},
                        {"channels uncoded now and then, unequal steps", false, 3, true, 8.0}};
  for (const Case &c : cases)
    for (bool cx : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(cx);
      double after_first = 0;
      const double worst = mid_fold_error(c.partial_bands, c.max_modifier, c.uncoded, cx, &after_first);
      EXPECT_LE(after_first, c.partial_bands ? 9.5 : 8.0);
      EXPECT_LE(worst, c.bound_first);
    }
}

// Frames that code parameters alternate with frames that code none. A tile
// keeps what its own frame coded, also when it is reconstructed after the
// next frame's header. The model: every tile of the ring (four of 512 a
// frame, on the time base where output sample 0 is the first tile's first
// valid sample) cuts its window of the float base, scales its transform by
// its frame's gains (1 without parameters) and adds its synthesis.
TEST(WmaPlusCx, EachTileKeepsItsFramesParameters) {
  auto params = [](int64_t f) { return Params{f % 2 == 0, f % 4 == 0}; };
  const Stream s = make_stream(params, 6);
  int32_t bad = 0;
  const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv), 2, &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
  const int F = s.rc.fmt.frame(), L = F / kTilesPerFrame;
  const std::vector<std::vector<double>> model = tile_model(s.ps.expected[0], F, L, {0, L}, [&](int64_t tile) {
    const Params q = params(tile / kTilesPerFrame);
    BandGains g;
    if (q.cx) gains(q.high ? kLevelHigh : kLevelLow, &g.g[0], &g.g[1]);
    return std::vector<BandGains>{g};
  });
  double moved = 0;
  const double worst = model_error(pcm, model, s.ps.expected[0], F, &moved);
  std::printf("alternating frames: max |out - tile model| %.2f (the parameters move the output by %.0f)\n", worst,
              moved);
  // As for constant gains: the base model's bound scaled by the gains, and
  // the tiles' fixed-point analysis and synthesis.
  EXPECT_LE(worst, 5.0);
  EXPECT_GT(moved, 1000.0);
}

// A level in Q22 of a level index of the 33-level quantiser: 10^(5i/33),
// the table's range +-17, clamped as the gains are.
double level_of(int i) {
  const int c = std::max(-17, std::min(17, i));
  return std::max(0x2050 / 4194304.0, std::min(0x7EC00000 / 4194304.0, std::pow(10.0, 5.0 * c / 33)));
}

// Direct gains and reverberation weights of a band from a power ratio P and
// a coherence C, with angle 0, the band's flag set, anchor flag 0 and matrix
// scale m = 3: the gains k (C + P) and k (1/P + C) for k = 2/sqrt(v T), v =
// P + 1/P + 2C and T = v (m/sqrt(T) when v is at most 4/m^2), the weights
// +-sqrt(1 - C^2) over C + P and 1/P + C.
BandGains cx_matrix(double P, double C) {
  constexpr double m = 3.0;
  BandGains r;
  const double S = P + 1 / P, T = S + 2 * C, v = S + 2 * C, s = std::sqrt(std::max(0.0, 1 - C * C));
  const double k = v <= 4 / (m * m) ? m / std::sqrt(T) : 2 / std::sqrt(v * T);
  r.g[0] = k * (C + P);
  r.g[1] = k * (1 / P + C);
  r.w[0] = s / (C + P);
  r.w[1] = -s / (1 / P + C);
  return r;
}

// Band edges of a tile of n bins from a layout in 1/256 of the spectrum.
std::vector<int> band_edges(const std::vector<int> &layout, int n) {
  std::vector<int> e{0};
  int cum = 0, used = 0;
  for (int v : layout) {
    cum += v;
    const int size = (cum - used) * n / 256;
    used += size * 256 / n;
    e.push_back(e.back() + size);
  }
  return e;
}

// Interpolated parameter sets: a frame's last tile reuses the set of the
// tile before it and moves towards the next frame's first set: tile t after
// the set of tile a, with the next at tile a + d, takes P(a) + (t - a)/d
// (P(a + d) - P(a)) in every band. One, four and eight bands of the plus
// mode 3 layouts, four and ten of plus mode 2 (which codes an angle per
// band, 0 here); the levels differ from set to set and band to band.
TEST(WmaPlusCx, ParametersInterpolatedBetweenDifferentAnchors) {
  struct Case {
    const char *name;
    int plus_mode, band_cfg;
    const char *sets;  // per tile of a frame: '1' a new set, '0' the previous tile's
    std::vector<int> layout;  // of the band configuration
  };
  const Case cases[] = {
      {"plus mode 3, one band", 3, 0, "1110", {256}},
      {"plus mode 3, four bands", 3, 1, "1110", {4, 12, 48, 192}},
      {"plus mode 3, eight bands", 3, 2, "1110", {2, 2, 4, 8, 16, 32, 64, 128}},
      {"plus mode 2, four bands", 2, 0, "1110", {4, 12, 48, 192}},
      {"plus mode 2, ten bands", 2, 2, "1110", {2, 2, 4, 4, 4, 8, 8, 32, 64, 128}},
      // Sets reused over several tiles: the tiles after the first reuse hold
      // their set and move towards the one found ahead.
      {"plus mode 3, a set in a frame's first tile only", 3, 1, "1000", {4, 12, 48, 192}},
      {"plus mode 3, sets in a frame's first and last tiles", 3, 1, "1001", {4, 12, 48, 192}},
      {"plus mode 3, sets in a frame's first two tiles", 3, 1, "1100", {4, 12, 48, 192}},
      {"plus mode 3, sets in every other tile", 3, 1, "1010", {4, 12, 48, 192}},
      {"plus mode 3, a set in a frame's last tile only", 3, 1, "0001", {4, 12, 48, 192}},
      {"plus mode 2, sets in every other tile", 2, 0, "1010", {4, 12, 48, 192}},
      {"plus mode 3, sets in a frame's last three tiles", 3, 1, "0111", {4, 12, 48, 192}},
      {"plus mode 3, sets in a frame's middle two tiles", 3, 1, "0110", {4, 12, 48, 192}},
      {"plus mode 3, sets in a frame's last two tiles", 3, 1, "0011", {4, 12, 48, 192}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int bands = static_cast<int>(c.layout.size());
    // Levels of the set at tile a, band b: spread over the table's range.
    auto level = [](int64_t a, int b) { return static_cast<int>((a * 7 + b * 11 + 3) % 35) - 17; };
    auto tiles = [&](int64_t t) {
      CxTile x;
      x.fresh = t == 0 || c.sets[t % kTilesPerFrame] == '1';
      for (int b = 0; b < bands; ++b) {
        x.level.push_back(level(t, b));
        x.ratio.push_back(5);
      }
      return x;
    };
    const CxGlobal global{c.plus_mode, c.band_cfg};
    const uint16_t adv = static_cast<uint16_t>((kAdv & ~0xE000u) | (c.plus_mode == 2 ? 0x2000u : 0x4000u));
    const Stream s = make_stream(nullptr, 12, nullptr, kEqual4, 32000 + 300, 1, 16, [&](Recipe &rc) {
      CxWriter w{nullptr, kEqual4, nullptr, tiles, global};
      rc.plus = w;
      rc.fmt.adv = adv;
    });
    kwmad_cfg cfg = cx_cfg(s.rc, adv);
    // Room for the configuration's bands: plus mode 3 sizes its band arrays
    // by this field (plus mode 2 has room for 20 without it).
    if (c.plus_mode == 3) cfg.adv_options2 = kAdv2 | static_cast<uint32_t>(c.band_cfg << 3);
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s.ps, cfg, 2, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
    const int F = s.rc.fmt.frame(), L = F / kTilesPerFrame;
    auto model_of = [&](bool interpolated) {
      return tile_model(s.ps.expected[0], F, L, band_edges(c.layout, L), [&](int64_t t) {
          int64_t a = t, d = 1;
          while (!tiles(a).fresh) --a;
          while (!tiles(a + d).fresh) ++d;
          const double alpha = interpolated ? static_cast<double>(t - a) / d : 0.0;
          std::vector<BandGains> g;
          for (int b = 0; b < bands; ++b) {
            const double p0 = level_of(level(a, b)), p1 = level_of(level(a + d, b));
            g.push_back(cx_matrix(p0 + alpha * (p1 - p0), 1.0));
          }
          return g;
        });
    };
    double moved = 0;
    const double worst = model_error(pcm, model_of(true), s.ps.expected[0], F, &moved);
    // The same model with every tile held at its own set's parameters.
    const double held = model_error(pcm, model_of(false), s.ps.expected[0], F, &moved);
    std::printf("%s: max |out - model| %.2f, %.0f from sets held (the parameters move the output by %.0f)\n", c.name,
                worst, held, moved);
    EXPECT_GT(held, 100.0);
    // The base model's 2 LSB scaled by gains up to 2, the tiles' fixed-point
    // analysis and synthesis (as for constant gains), and the Q22 steps of
    // the interpolation weight.
    EXPECT_LE(worst, 8.0);
    EXPECT_GT(moved, 1000.0);
  }
}

// Coherence below 1: every tile mixes a decorrelated copy of the coded
// channel into both outputs with opposite signs, from the reverberator that
// runs across tiles. A set in every tile, the same in all; the level index 0
// (P = 1: direct gains 1, weights +-sqrt(1 - C^2)/(1 + C)) and a louder
// channel 0 (level 5), in one and four bands.
TEST(WmaPlusCx, CoherenceBelowOneMixesTheReverberator) {
  struct Case {
    const char *name;
    int band_cfg, level, ratio;
    std::vector<int> layout;
  };
  const Case cases[] = {
      {"one band, P 1, C 0.6", 0, 0, 3, {256}},
      {"one band, P 1, C 0", 0, 0, 0, {256}},
      {"four bands, level 5, C 0.4", 1, 5, 2, {4, 12, 48, 192}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int bands = static_cast<int>(c.layout.size());
    auto tiles = [&](int64_t) {
      CxTile x;
      x.level.assign(static_cast<size_t>(bands), c.level);
      x.ratio.assign(static_cast<size_t>(bands), c.ratio);
      return x;
    };
    const Stream s = make_stream(nullptr, 14, nullptr, kEqual4, 32000 + 300, 1, 16, [&](Recipe &rc) {
      rc.plus = CxWriter{nullptr, kEqual4, nullptr, tiles, CxGlobal{3, c.band_cfg}};
    });
    kwmad_cfg cfg = cx_cfg(s.rc, kAdv);
    cfg.adv_options2 = kAdv2 | static_cast<uint32_t>(c.band_cfg << 3);
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(s.ps, cfg, 2, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
    const int F = s.rc.fmt.frame(), L = F / kTilesPerFrame;
    const BandGains g = cx_matrix(level_of(c.level), 0.2 * c.ratio);
    const std::vector<std::vector<double>> model = tile_model(
        s.ps.expected[0], F, L, band_edges(c.layout, L), [&](int64_t) { return std::vector<BandGains>(static_cast<size_t>(bands), g); });
    double moved = 0, apart = 0;
    const double worst = model_error(pcm, model, s.ps.expected[0], F, &moved);
    for (int64_t i = F; i < s.ps.samples - F; ++i)
      apart = std::max(apart, std::fabs(model[0][static_cast<size_t>(i)] - model[1][static_cast<size_t>(i)]));
    std::printf("%s: max |out - model| %.2f (the channels differ by %.0f)\n", c.name, worst, apart);
    // As for direct gains alone (the base model's 2 LSB scaled by the gains
    // and the tiles' fixed-point analysis and synthesis), with the Q30 taps
    // and Q22 weights of the reverberator on its fixed-point spectra.
    EXPECT_LE(worst, 8.0);
    EXPECT_GT(apart, 1000.0);
  }
}

// The mono base of the tile-by-tile streams, with the plus layer switched
// off, against ffmpeg's wmapro decoder (base layer only): within the WMA Pro
// bounds, with equal sample counts.
TEST(WmaPlusCx, LayerOffMatchesFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (int plus_mode : {2, 3}) {
    SCOPED_TRACE(plus_mode);
    auto tiles = [](int64_t t) {
      CxTile x;
      x.fresh = t % kTilesPerFrame != 3;
      x.level.assign(10, static_cast<int>(t % 35) - 17);
      x.ratio.assign(10, static_cast<int>(t % 6));
      return x;
    };
    const uint16_t adv = static_cast<uint16_t>((kAdv & ~0xE000u) | (plus_mode == 2 ? 0x2000u : 0x4000u));
    const Stream s = make_stream(nullptr, 15, nullptr, kEqual4, 32000 + 300, 1, 16, [&](Recipe &rc) {
      rc.plus = CxWriter{nullptr, kEqual4, nullptr, tiles, CxGlobal{plus_mode, plus_mode == 2 ? 2 : 3}};
      rc.fmt.adv = adv;
    });
    const FfDecode ff = ffmpeg_decode(s.ps.file, "plus_cx_base", 1, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    int32_t bad = 0;
    const std::vector<int32_t> off = decode(s.ps, cx_cfg(s.rc, adv & 0x1FFF), 1, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(ff.pcm[0].size(), off.size());
    EXPECT_EQ(static_cast<int64_t>(off.size()), s.ps.samples);
    const PcmDiff d = pcm_diff(off, ff.pcm[0]);
    std::printf("plus mode %d, layer off against ffmpeg: %zu samples, max %.2f, rms %.3f\n", plus_mode, off.size(), d.max,
                d.rms);
    EXPECT_LE(std::ceil(d.max - 0.5), wma_tolerance::kMaxLsbPro);
    EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
  }
}

// The samples a stream's start drops are taken by the processor's first
// tiles (their first valid samples). At the next frame header the count the
// base layer still holds is moved onto the processor's time base, whose
// output lags by its tiles' overlap: nothing is left to drop, so no later
// stage can drop those samples a second time. Without the processor the base
// layer's own window consumes it.
TEST(WmaPlusCx, StartDropTakenByTheProcessorsTiles) {
  const Stream s = make_stream([](int64_t) { return Params{true, true}; }, 5);
  for (bool processor : {true, false}) {
    SCOPED_TRACE(processor);
    const kwmad_cfg cfg = cx_cfg(s.rc, processor ? kAdv : kAdv & 0x1FFF);
    kwmad_hdl *h = kwmad_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    const olmk::wma::AudObj *o = reinterpret_cast<olmk::wma::Hdl *>(h)->ctx->obj;
    std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
    std::vector<int32_t> pcm;
    int32_t left = -1, frames = 0, bad = 0;
    for (const auto &p : s.ps.packets)
      feed_packet(h, p, processor ? 2 : 1, 2, buf, pcm, &bad, nullptr, [&] {
        // After the second frame's header, before the third's.
        if (o->frame_count == 2) left = std::max(left, o->out_start[0]);
        frames = std::max(frames, o->frame_count);
      });
    EXPECT_EQ(bad, 0);
    kwmad_delete(h);
    EXPECT_GT(frames, 4);
    EXPECT_EQ(left, 0);
  }
}

// A reset in mid-stream with the processor holding tiles and parameters:
// decoding resumes with the next packet exactly as a fresh decoder does.
TEST(WmaPlusCx, ResetInMidStreamResumesCleanly) {
  const Stream s = make_stream([](int64_t f) { return Params{f % 3 != 1, f % 2 == 0}; }, 7);
  const kwmad_cfg cfg = cx_cfg(s.rc, kAdv);
  const auto &all = s.ps.packets;
  ASSERT_GE(all.size(), 4u);
  const size_t cut = all.size() / 2;
  const std::vector<std::vector<uint8_t>> head(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)),
      tail(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
  int32_t worst = 0;
  kwmad_hdl *fresh = kwmad_create(&cfg, nullptr);
  ASSERT_NE(fresh, nullptr);
  const std::vector<int32_t> expect = feed(fresh, tail, &worst);
  kwmad_delete(fresh);
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  const std::vector<int32_t> first = feed(h, head, &worst);
  EXPECT_GT(first.size(), 0u);
  EXPECT_EQ(kwmad_reset(h), 0);
  const std::vector<int32_t> after = feed(h, tail, &worst);
  EXPECT_GT(after.size(), 4096u);
  EXPECT_EQ(after, expect);
  // And the whole stream again after a reset, as from a fresh decoder.
  EXPECT_EQ(kwmad_reset(h), 0);
  int32_t bad = 0;
  EXPECT_EQ(feed(h, all, &worst), decode(s.ps, cfg, 2, &bad));
  EXPECT_LE(worst, 0);
  kwmad_delete(h);
}

// The parameter field of one frame cut at many lengths, or with random bits:
// the frame is dropped as damaged (the layer's field is complete when read,
// so a short one is never waited for), no code is positive, nothing is read
// outside the buffers (run under the sanitizers), and decoding goes on with
// the next packet.
TEST(WmaPlusCx, DamagedParameterFields) {
  const auto params = [](int64_t) { return Params{true, true}; };
  // The third writer: plus mode 2, ten bands with their angles, sets
  // interpolated.
  const auto tiles = [](int64_t t) {
    CxTile x;
    x.fresh = t % kTilesPerFrame != 3;
    for (int b = 0; b < 10; ++b) {
      x.level.push_back(static_cast<int>((t * 5 + b * 13) % 35) - 17);
      x.ratio.push_back(5);
    }
    return x;
  };
  const uint16_t adv2 = static_cast<uint16_t>((kAdv & ~0xE000u) | 0x2000u);
  for (int variant : {1, 2, 3}) {
  SCOPED_TRACE(variant);
  const int channels = variant == 2 ? 2 : 1;
  const uint16_t adv = variant == 3 ? adv2 : kAdv;
  auto writer = [&](const std::function<void(int64_t, std::vector<uint8_t> &)> &damage) {
    return [&, damage](Recipe &rc) {
      if (variant != 3) return;
      rc.plus = CxWriter{nullptr, kEqual4, damage, tiles, CxGlobal{2, 2}};
      rc.fmt.adv = adv2;
    };
  };
  const Stream clean = make_stream(params, 8, nullptr, kEqual4, 32000 + 300, channels, 16, writer(nullptr));
  int32_t bad = 0;
  const size_t full = decode(clean.ps, cx_cfg(clean.rc, adv), 2, &bad).size();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(static_cast<int64_t>(full), 2 * clean.ps.samples);
  std::mt19937 rng(21);
  // The stereo base and plus mode 2: every third case of the mono base's.
  for (int trial = 0; trial < 48; trial += variant == 1 ? 1 : 3) {
    SCOPED_TRACE(trial);
    const uint32_t seed = static_cast<uint32_t>(rng());
    const auto damage = [trial, seed](int64_t frame, std::vector<uint8_t> &b) {
      if (frame != 5) return;
      if (trial < 32) {
        b.resize(std::min(b.size(), static_cast<size_t>(trial * static_cast<int>(b.size()) / 32)));
      } else {
        std::mt19937 r(seed);
        for (int i = 0; i < 4; ++i) b[r() % b.size()] ^= 1u;
      }
    };
    const Stream d = make_stream(params, 8, damage, kEqual4, 32000 + 300, channels, 16, writer(damage));
    const kwmad_cfg cfg = cx_cfg(d.rc, adv);
    kwmad_hdl *k = kwmad_create(&cfg, nullptr);
    ASSERT_NE(k, nullptr);
    int32_t worst = 0;
    const std::vector<int32_t> pcm = feed(k, d.ps.packets, &worst);
    kwmad_delete(k);
    EXPECT_LE(worst, 0);
    EXPECT_LE(pcm.size(), full);
    // The five frames before the damaged one are delivered.
    EXPECT_GE(pcm.size(), 2u * 4 * 2048);
  }
  }
}

// A short stream with parameters in every other frame, kept as a fixture for
// the WMA fuzz target's seeds (OLMK_WRITE_FIXTURES=1 writes it anew).
TEST(WmaPlusCx, FuzzSeedFixture) {
  const Stream s = make_stream([](int64_t f) { return Params{f % 2 == 0, f % 4 == 0}; }, 7, nullptr, kEqual4, 8000 + 300);
  int32_t bad = 0;
  const std::vector<int32_t> pcm = decode(s.ps, cx_cfg(s.rc, kAdv), 2, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(static_cast<int64_t>(pcm.size()), 2 * s.ps.samples);
  EXPECT_EQ(olmk_test::fixture("wma/plus_cx_stereo.wma", s.ps.file), s.ps.file);
}

}  // namespace
