// Test-side writer of reconstruction-domain frequency extension (plus modes
// 3 and 2, the reconstruction processor on, no channel extension) for the WMA Pro
// writer: per frame the layer's frame header, at the frame's last sub-frame
// the super-frame header with the reconstruction-domain global parameters
// and then the frame's tile selection (which of the tiles the frame assigns
// carry parameters, which carry base-band gains) with its global-parameter
// update, and the base-band gains of the frame's tiles (absolute indices of
// the second-scale code, one group per tile).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "wma/support/fex_writer.h"
#include "wma/support/pro_stream_encoder.h"

namespace wma_writer {

namespace rfx {

inline void put_bits(std::vector<uint8_t> &b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>((v >> i) & 1u));
}
inline void put_code(std::vector<uint8_t> &b, const char *code) {
  for (const char *c = code; *c; ++c) b.push_back(*c == '1');
}

}  // namespace rfx

// Equal tiling of four tiles a frame (option code 2), reconstruction-domain
// fex on, plus mode 3 (or 2); the super-frame header's tiling mode bits "10"
// (equal tiles).
constexpr uint16_t kRfxAdv = 0x4000 | 0x2 | (2 << 3);
constexpr uint16_t kRfxAdv2 = 0x2000 | 0x2 | (2 << 3);
constexpr int kRfxTilesPerFrame = 4;

// The tile selection of a frame's last sub-frame.
enum class RfxSel {
  kAbsent,      // the presence bit 0: the sub-frame carries no rfx
  kNone,        // selection code 1 00: no tile carries parameters
  kAll,         // 1 01: every tile
  kComplement,  // 0: the tiles without coding-domain fex (all of them here)
};

// One mv band of a tile's channel: its mode (0 copy, 1 noise, 2 the
// copy's peaks with noise elsewhere (plus mode 2), 4 copy mixed with the
// tile's own coefficients (plus mode 3)), the bins of its vectors in the
// quantiser (the second: the noise offset of mode 2), the power (1: 0.5,
// 2: 1.0, 4: 2.0), the sign, a mirrored source, and the second scale's
// symbol less 16 (mode 2: the noise level against the band's, mode 4: the
// mixing gain).
struct RfxBand {
  int mode = 0;
  int mv_bin = 0, mv2_bin = 0;
  int power = 2;
  int sign = 1;
  bool rev = false;
  int scale2 = 0;
};

// A tile's parameters of one channel.
struct RfxTileCh {
  // The scale-factor group: state 0 (1 dB differences, the first from the
  // tile's scale reference), 1 (a literal, then differences), 2 (values
  // added to the previous tile's indices) or, for a later channel in every
  // tile of the frame, 4 (indices whose gains scale channel 0's, sent less
  // the frame's offset pred_offset); its values as coded.
  int state = 1;
  std::vector<int> sf;
  int pred_offset = 0;
  // Tiles (this one included) that these band parameters serve; 0: every
  // coded tile of the frame from here on.
  int hold = 1;
  bool held = false;  // this tile keeps an earlier tile's bands (mode-4 bands read their mixing gains all the same)
  bool switches[4] = {true, true, true, true};  // mode 2 allowed, power, sign, reverse coded
  std::vector<RfxBand> bands;
};
struct RfxTile {
  std::vector<RfxTileCh> ch;
};

struct RfxFrame {
  RfxSel sel = RfxSel::kNone;
  bool base_gains = false;  // base-gain code 1 00: every tile carries gains
  // With gains: per tile of the frame's run (ring order), per base band, the
  // gain in dB (-16..16).
  std::vector<std::vector<int>> gains_db;
  // Groups sent as a 7-bit literal and 1 dB differences instead (the
  // differences of gains_db, the first entry being the literal): indices
  // the decoder normalises by the band's level, or, below 1, leaves at 1.0.
  std::vector<bool> differential;
  // With sel kAll: the band parameters of each tile of the frame's run, in
  // ring order (one entry per tile, each with a record per channel).
  std::vector<RfxTile> tiles{};
};


// The reconstruction-domain global parameters the super-frame header sends.
struct RfxGlobals {
  int mv_bins_idx = 0;
  int count_value = 1;   // first-level value of the paired band-count code (4 scale, 4 mv bands)
  int start_khz = 6;     // fex start
  int band_lim = 0;      // base bands (0: none)
  int base_khz = 6;      // the base bands' upper end
  bool slope = false, r_slope = false;
  int plus_mode = 3;  // 2: the field-group syntax, no presence bit, no base-band gains
  bool gain_3db = false;  // base-band gains in 3 dB steps (gains_db then holds indices)
  bool mode4 = false;     // the mode-2 code gives mode 4 (plus mode 3)
  bool share = false;     // later channels take the first channel's bands
  bool sf_3db = false;    // the tiles' scale factors in 3 dB steps (the run-level classes)
};

// A scale index a tile does not code (3 dB groups of state 3: the decoder
// interpolates it along the ring).
constexpr int kRfxMissing = 0x7FFF;

namespace rfx {

// A run-level class of the 3 dB scale-factor syntax: the value its runs
// consist of, its escape symbol (-1: none) and its (level, longest run)
// pairs, whose symbols run level by level, runs ascending from 0.
struct RlClass {
  int fill;
  int escape;
  std::vector<std::pair<int, int>> levels;
};
inline const RlClass &class_a() {
  static const RlClass c{1, 62, {{0, 12}, {2, 9}, {3, 7}, {4, 6}, {5, 4}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 2}}};
  return c;
}
inline const RlClass &class_b() {
  static const RlClass c{1, -1, {{0, 16}, {2, 12}, {3, 8}, {4, 6}, {5, 4}, {6, 2}, {7, 2}}};
  return c;
}
inline const RlClass &class_c() {
  static const RlClass c{kRfxMissing, -1, {{0, 24}, {1, 24}, {2, 20}, {3, 16}, {4, 12}, {5, 8}}};
  return c;
}
inline const RlClass &class_e() {
  static const RlClass c{0, 32, {{1, 17}, {2, 5}, {3, 5}, {4, 0}, {5, 0}}};
  return c;
}

// Magnitudes m as one class's run-level sequence; the last one may not be
// the fill (it would need positions past the class, which carry signs).
inline void put_class(std::vector<uint8_t> &b, const RlClass &c, const std::vector<Code> &code,
                      const std::vector<int> &m) {
  auto put = [&b](const Code &k) { put_bits(b, k.bits, k.len); };
  int run = 0;
  for (int v : m) {
    if (v == c.fill) {
      ++run;
      continue;
    }
    int sym = 0, longest = -1;
    for (const auto &l : c.levels) {
      if (l.first == v) {
        longest = l.second;
        break;
      }
      sym += l.second + 1;
    }
    if (longest >= 0 && run <= longest) {
      put(code[static_cast<size_t>(sym + run)]);
    } else {
      check(c.escape >= 0, "3 dB run-level escape");
      put(code[static_cast<size_t>(c.escape)]);
      int r = run - (longest + 1);
      check(r >= 0, "3 dB escaped run");
      for (; r >= 15; r -= 15) put_bits(b, 15, 4);
      put_bits(b, static_cast<uint32_t>(r), 4);
      int x = (c.fill == 1 && v == 0 ? 1 : v) - 1;  // class A sends level 0 as 1
      for (; x >= 7; x -= 7) put_bits(b, 7, 3);
      put_bits(b, static_cast<uint32_t>(x), 3);
    }
    run = 0;
  }
  check(run == 0, "3 dB class ending on its fill");
}

}  // namespace rfx


struct RfxWriter {
  std::function<RfxFrame(int64_t frame)> frames;
  RfxGlobals gl;
  const std::vector<Code> *sf1db = nullptr;  // the test-side 1 dB code (98 symbols)
  const std::vector<Code> *sf1db_s2 = nullptr;  // its code of values from the previous tile (33 symbols)
  const std::vector<Code> *sf1db_s4 = nullptr;  // and of values predicted from channel 0 (33 symbols)
  int tile_size = 512, stream_rate = 32000;  // the tiles' size and the stream's rate
  // The test-side 3 dB codes of classes A (63 symbols), B (57), C (110)
  // and E (33 symbols).
  const std::vector<Code> *sf3db_a = nullptr, *sf3db_b = nullptr, *sf3db_c = nullptr, *sf3db_e = nullptr;
  // Damage of the field of a frame's last sub-frame (none when empty).
  std::function<void(int64_t frame, std::vector<uint8_t> &bits)> damage;

  // A whole number of kHz: 0..6 in three bits, else 7 and steps of 1 to 3
  // kHz (3 goes on); no fine part.
  static void put_freq(std::vector<uint8_t> &b, int khz) {
    if (khz < 7) {
      rfx::put_bits(b, static_cast<uint32_t>(khz), 3);
    } else {
      rfx::put_bits(b, 7, 3);
      for (int left = khz - 7;; left -= 3) {
        rfx::put_bits(b, static_cast<uint32_t>(left < 3 ? left : 3), 2);
        if (left < 3) break;
      }
    }
    rfx::put_bits(b, 0, 1);
  }

  // Every field of the reconstruction-domain record, in field-bit order
  // (the coding domain's step mode and tile configuration are not sent).
  void put_globals(std::vector<uint8_t> &b) const {
    using rfx::put_bits;
    put_bits(b, static_cast<uint32_t>(gl.mv_bins_idx), 3);
    put_bits(b, 0, 1);     // general mode set
    put_bits(b, 0xF, 4);   // mode 2 allowed, power, sign, reverse coded
    put_bits(b, 0, 1);     // second vectors coded
    put_bits(b, 1, 2);     // peak threshold index
    put_bits(b, 0, 2);     // start mode 0
    put_bits(b, 0, 2);     // mv range: the whole window
    put_bits(b, 0, 1);     // no overlap
    put_bits(b, gl.share, 1);
    put_bits(b, gl.sf_3db, 1);  // scale step
    put_bits(b, gl.slope, 1);
    put_bits(b, 0, 1);     // band counts from the paired count code
    put_bits(b, static_cast<uint32_t>(gl.count_value), 4);
    put_freq(b, gl.start_khz);
    put_freq(b, 0);        // end: half the rate
    put_bits(b, gl.mode4, 1);
    put_bits(b, gl.r_slope, 1);
    if (gl.band_lim > 0) {
      put_bits(b, 1, 1);
      put_bits(b, static_cast<uint32_t>(gl.band_lim - 1), 3);
    } else {
      put_bits(b, 0, 1);
    }
    put_freq(b, 16 - gl.base_khz);  // stored as half the rate less f
    put_bits(b, gl.gain_3db, 1);  // base-band gain step
    put_bits(b, 0, 21);    // no fields updated per frame
  }

  // Plus mode 2: the four field groups of the reconstruction-domain record.
  void put_globals_v2(std::vector<uint8_t> &b) const {
    using rfx::put_bits;
    put_bits(b, 0, 1);     // no overlap
    put_bits(b, 0, 2);     // start mode 0
    put_bits(b, 0, 2);     // mv range: the whole window
    put_bits(b, 0, 1);     // general mode set
    put_bits(b, 0, 1);     // second vectors coded
    put_bits(b, 1, 2);     // peak threshold index
    put_bits(b, 0, 2);     // end: half the rate
    put_bits(b, gl.slope, 1);
    put_bits(b, 0, 1);     // band counts from the paired count code
    put_bits(b, static_cast<uint32_t>(gl.count_value), 4);
    put_bits(b, 0, 1);     // no base bands
    put_freq(b, gl.start_khz);
    put_bits(b, 0, 1);     // scale step 1 dB
    put_bits(b, static_cast<uint32_t>(gl.mv_bins_idx), 3);
    put_bits(b, 0xF, 4);   // mode 2 allowed, power, sign, reverse coded
  }

  void operator()(PlusSfrm &p) {
    write(p);
    if (damage && p.tile == p.tiles - 1) damage(p.frame, p.s->fill_data);
  }

  void write(PlusSfrm &p) {
    using rfx::put_bits;
    std::vector<uint8_t> &b = p.s->fill_data;
    b.clear();
    const bool v2 = gl.plus_mode == 2;
    // Present; no peaks (plus mode 3), no base plus, no fex.
    if (p.tile == 0) put_bits(b, v2 ? 0b100 : 0b1000, v2 ? 3 : 4);
    if (p.tile != p.tiles - 1) return;
    const RfxFrame f = frames(p.frame);
    put_bits(b, 0, 1);  // no cx
    put_bits(b, 1, 1);  // rfx
    if (v2) put_globals_v2(b);
    else put_globals(b);
    rfx::put_code(b, "10");  // equal tiles
    put_bits(b, 1, 1);       // explicit presence bits
    if (v2) {
      check(f.sel != RfxSel::kAbsent && !f.base_gains, "plus mode 2 rfx frame");
      switch (f.sel) {
        case RfxSel::kComplement: put_bits(b, 0, 1); break;
        case RfxSel::kAll: rfx::put_code(b, "101"); break;
        default: rfx::put_code(b, "100"); break;
      }
      if (f.sel != RfxSel::kNone) put_bits(b, 0, 2);  // no update, no frequency change
      if (!f.tiles.empty()) {
        if (f.tiles[0].ch.size() >= 2) put_bits(b, gl.share, 1);
        put_tiles(b, f);
      }
      return;
    }
    if (f.sel == RfxSel::kAbsent) {
      put_bits(b, 0, 1);
      return;
    }
    put_bits(b, 1, 1);
    switch (f.sel) {
      case RfxSel::kComplement: put_bits(b, 0, 1); break;
      case RfxSel::kAll: rfx::put_code(b, "101"); break;
      default: rfx::put_code(b, "100"); break;
    }
    put_bits(b, f.base_gains, 1);
    if (f.base_gains) put_bits(b, 0, 2);  // every tile
    if (f.sel != RfxSel::kNone || f.base_gains) put_bits(b, 0, 1);  // no global-parameter update
    if (f.base_gains) put_gains(b, f);
    if (!f.tiles.empty()) put_tiles(b, f);
  }

  // The run's first tile reads every tile's gains: a bit per group (1:
  // absolute indices), then the groups' indices.
  void put_gains(std::vector<uint8_t> &b, const RfxFrame &f) const {
    using rfx::put_bits;
    auto diff = [&f](size_t g) { return g < f.differential.size() && f.differential[g]; };
    if (gl.gain_3db) {
      put_gains_3db(b, f, diff);
      return;
    }
    for (size_t g = 0; g < f.gains_db.size(); ++g) {
      put_bits(b, !diff(g), 1);
      if (diff(g)) put_bits(b, static_cast<uint32_t>(f.gains_db[g][0]), 7);
    }
    for (size_t g = 0; g < f.gains_db.size(); ++g) {
      const std::vector<int> &v = f.gains_db[g];
      for (size_t i = diff(g) ? 1 : 0; i < v.size(); ++i) {
        if (diff(g)) {
          const int d = v[i] - v[i - 1];
          check(sf1db && d >= -32 && d <= 64, "base-band gain difference");
          const Code c = (*sf1db)[static_cast<size_t>(d + 32)];
          put_bits(b, c.bits, c.len);
          continue;
        }
        check(v[i] >= -16 && v[i] <= 16, "base-band gain");
        const Code c = sf2_code(v[i] + 16);
        put_bits(b, c.bits, c.len);
      }
    }
  }

  // 3 dB steps: per group its bit and literal (5 bits, 31 and 3 more), then
  // the differences of the literal groups as class A, the absolute groups'
  // indices (sent negated) as class E, then a sign bit per value that is
  // neither zero nor a literal, in that order.
  template <typename Diff>
  void put_gains_3db(std::vector<uint8_t> &b, const RfxFrame &f, Diff diff) const {
    check(sf3db_a && sf3db_e, "3 dB test codes");
    std::vector<int> a, e, signs;
    for (size_t g = 0; g < f.gains_db.size(); ++g) {
      const std::vector<int> &v = f.gains_db[g];
      rfx::put_bits(b, !diff(g), 1);
      if (!diff(g) || v.empty()) continue;
      check(v[0] >= 0 && v[0] <= 38, "3 dB literal");
      rfx::put_bits(b, static_cast<uint32_t>(std::min(v[0], 31)), 5);
      if (v[0] >= 31) rfx::put_bits(b, static_cast<uint32_t>(v[0] - 31), 3);
    }
    for (size_t g = 0; g < f.gains_db.size(); ++g) {
      const std::vector<int> &v = f.gains_db[g];
      for (size_t i = 1; diff(g) && i < v.size(); ++i) {
        const int d = v[i] - v[i - 1];
        a.push_back(std::abs(d));
        if (d != 0) signs.push_back(d < 0);
      }
    }
    for (size_t g = 0; g < f.gains_db.size(); ++g) {
      for (size_t i = 0; !diff(g) && i < f.gains_db[g].size(); ++i) {
        const int stored = -f.gains_db[g][i];
        e.push_back(std::abs(stored));
        if (stored != 0) signs.push_back(stored < 0);
      }
    }
    rfx::put_class(b, rfx::class_a(), *sf3db_a, a);
    rfx::put_class(b, rfx::class_e(), *sf3db_e, e);
    for (int x : signs) rfx::put_bits(b, static_cast<uint32_t>(x), 1);
  }

  // The band layout of a tile with band parameters: the paired count code's
  // scale and mv bands from the start to the end frequency (half the rate;
  // plus mode 2 codes it as the centre of the 1000 Hz below, 499 Hz less),
  // the scale bands spread over fewer mv bands by (bands left) / (mv bands
  // left).
  struct Layout {
    int start = 0;
    std::vector<int> sc, mv, in_mv;
  };
  Layout layout() const {
    static const int kPairs[13][2] = {{4, 2}, {4, 4}, {5, 3}, {5, 5}, {6, 2}, {6, 3}, {6, 6},
                                      {7, 3}, {7, 5}, {7, 7}, {8, 4}, {8, 6}, {8, 8}};
    static const int m1[4] = {1, 2, 4, 8}, m2[4] = {2, 3, 4, 5};
    check(gl.count_value >= 0 && gl.count_value < 13, "rfx band-count code");
    Layout y;
    const int L = tile_size;
    y.start = static_cast<int>(static_cast<int64_t>(L) * gl.start_khz * 1000 * 2 / stream_rate);
    const int half = stream_rate / 2, end_hz = gl.plus_mode == 2 ? half - 499 : half;
    const int end = std::min(L, static_cast<int>(static_cast<int64_t>(end_hz) * L / half));
    const int n_sc = kPairs[gl.count_value][0], n_mv = kPairs[gl.count_value][1];
    y.sc = fex_layout(n_sc, y.start, end, gl.slope ? m2 : m1);
    y.mv = fex_layout(n_mv, y.start, end, gl.slope ? m2 : m1);
    y.in_mv.assign(y.mv.size(), 1);
    if (y.mv.size() < y.sc.size()) {
      int left = static_cast<int>(y.sc.size()), at = 0;
      for (size_t i = 0; i < y.mv.size(); ++i) {
        y.in_mv[i] = left / static_cast<int>(y.mv.size() - i);
        int sum = 0;
        for (int j = 0; j < y.in_mv[i]; ++j) sum += y.sc[static_cast<size_t>(at + j)];
        y.mv[i] = sum;
        at += y.in_mv[i];
        left -= y.in_mv[i];
      }
    }
    return y;
  }

  // The window of a band's vector: [0, hi] with hi = 255 for noise and the
  // start less the band's size for copies (sources below the start).
  int mv_hi(const Layout &y, int mode, size_t band) const {
    return mode == 1 ? 255 : y.start - y.mv[band];
  }
  int mv_width(int hi) const {
    const int n = hi + 1, M = 16 << gl.mv_bins_idx;
    return n >= M ? gl.mv_bins_idx + 4 : (n >= 2 ? 32 - __builtin_clz(static_cast<unsigned>(n - 1)) : 0);
  }

  // The band parameters of the frame's tiles, in ring order: at the run's
  // first tile each channel's scale-factor groups of every tile, then per
  // tile and channel the hold count, the switches and each band's mode,
  // power, sign, vector and mirror bit, and for mode-4 bands (held ones too)
  // the mixing gain.
  void put_tiles(std::vector<uint8_t> &b, const RfxFrame &f) const {
    using rfx::put_bits;
    check(f.sel == RfxSel::kAll, "rfx band tiles: every tile");
    const Layout y = layout();
    const size_t n_ch = f.tiles[0].ch.size();
    check(n_ch == 1 || !f.base_gains, "rfx band tiles with base-band gains: one channel");
    const int n1 = static_cast<int>(f.tiles.size());
    for (size_t t = 0; t < f.tiles.size(); ++t) {
      check(f.tiles[t].ch.size() == n_ch, "rfx tile channels");
      for (size_t c = 0; c < n_ch; ++c) {
        if (t == 0) put_scale_groups(b, f, c, y);
        const RfxTileCh &r = f.tiles[t].ch[c];
        check(r.bands.size() == y.mv.size(), "rfx bands of a tile");
        // A later channel with shared parameters reads only its mixing gains.
        const bool follows = gl.share && c > 0;
        if (!r.held && !follows) {
          if (r.hold == 0) {
            put_bits(b, 0, 1);
          } else {
            put_bits(b, 1, 1);
            int counter = 0;
            for (int left = r.hold - 1;;) {
              const int inc = std::min(left, 7);
              put_bits(b, static_cast<uint32_t>(inc), 3);
              counter += inc;
              left -= inc;
              if (inc < 7 || counter >= n1) break;
            }
            check(counter + 1 == r.hold, "rfx hold count");
          }
          for (bool sw : r.switches) put_bits(b, sw, 1);
        }
        for (size_t k = 0; k < y.mv.size(); ++k) {
          const RfxBand &band = r.bands[k];
          if (!r.held && !follows) {
            const bool v2 = gl.plus_mode == 2;
            check(band.mode == 0 || band.mode == 1 || (band.mode == (v2 ? 2 : 4) && (v2 || gl.mode4) && r.switches[0]),
                  "rfx band mode");
            put_bits(b, band.mode == 1, 1);
            if (band.mode != 1 && r.switches[0]) put_bits(b, band.mode >= 2, 1);
            if (r.switches[1] && band.mode != 2) {
              if (band.power == 1) put_bits(b, 0, 1);
              else put_bits(b, band.power == 4 ? 3 : 2, 2);
            } else {
              check(band.power == 2, "rfx power not coded");  // mode 2: no power
            }
            if (r.switches[2]) put_bits(b, band.sign < 0, 1);
            else check(band.sign == 1, "rfx sign not coded");
            const int hi = mv_hi(y, band.mode, k);
            check(hi >= 0 && band.mv_bin >= 0 && band.mv_bin < std::min(hi + 1, 16 << gl.mv_bins_idx), "rfx vector bin");
            put_bits(b, static_cast<uint32_t>(band.mv_bin), mv_width(hi));
            if (r.switches[3]) put_bits(b, band.rev, 1);
            else check(!band.rev, "rfx mirror not coded");
            check(!(band.rev && (band.mode == 1 || band.mode == 2)), "rfx mirrored noise");
            if (band.mode == 2) {
              check(y.in_mv[k] == 1 && band.mv2_bin >= 0 && band.mv2_bin < (16 << gl.mv_bins_idx), "rfx mode-2 band");
              put_bits(b, static_cast<uint32_t>(band.mv2_bin), mv_width(255));
            }
          }
          // A mode-2 band's noise level is the channel's own (a held tile
          // keeps it), a mode-4 band's mixing gain is read in every tile.
          if ((band.mode == 2 && !r.held) || band.mode == 4) {
            const Code code = sf2_code(band.scale2 + 16);
            put_bits(b, code.bits, code.len);
          }
        }
      }
    }
  }

  // One channel's scale-factor groups, a group per coded tile: the literal
  // flag, each group's state bit and literal, then the groups' values.
  void put_scale_groups(std::vector<uint8_t> &b, const RfxFrame &f, size_t c, const Layout &y) const {
    using rfx::put_bits;
    const RfxTileCh &first = f.tiles[0].ch[c];
    if (c != 0) put_bits(b, first.state == 4, 1);  // predicted from channel 0
    if (gl.sf_3db) {
      put_scale_groups_3db(b, f, c, y);
      return;
    }
    if (first.state == 4) {
      const int off = first.pred_offset;
      check(off >= -16 && off <= 16 && sf1db_s4, "rfx channel prediction offset");
      put_bits(b, off != 0, 1);
      if (off != 0) put_bits(b, static_cast<uint32_t>(std::abs(off) - 1), 4), put_bits(b, off < 0, 1);
      for (const RfxTile &t : f.tiles) {
        check(t.ch[c].state == 4 && t.ch[c].pred_offset == off && t.ch[c].sf.size() == y.sc.size(), "rfx predicted groups");
        for (int v : t.ch[c].sf) {
          check(v - off >= -16 && v - off <= 16, "rfx predicted scale");
          const Code code = (*sf1db_s4)[static_cast<size_t>(v - off + 16)];
          put_bits(b, code.bits, code.len);
        }
      }
      return;
    }
    const bool literal = first.state == 1;
    put_bits(b, literal, 1);
    for (size_t t = 0; t < f.tiles.size(); ++t) {
      const RfxTileCh &r = f.tiles[t].ch[c];
      check(r.sf.size() == y.sc.size(), "rfx scale factors of a tile");
      check(t == 0 ? r.state == (literal ? 1 : 0) : (r.state == 2 || r.state == (literal ? 1 : 0)), "rfx group state");
      if (t > 0) put_bits(b, r.state == 2, 1);
      if (r.state == 1) {
        check(r.sf[0] >= 0 && r.sf[0] < 128, "rfx scale literal");
        put_bits(b, static_cast<uint32_t>(r.sf[0]), 7);
      }
    }
    for (size_t t = 0; t < f.tiles.size(); ++t) {
      const RfxTileCh &r = f.tiles[t].ch[c];
      for (size_t i = r.state == 1 ? 1 : 0; i < r.sf.size(); ++i) {
        const int v = r.sf[i];
        if (r.state == 2) {
          check(sf1db_s2 && v >= -16 && v <= 16, "rfx scale from the previous tile");
          const Code code = (*sf1db_s2)[static_cast<size_t>(v + 16)];
          put_bits(b, code.bits, code.len);
        } else {
          check(sf1db && v >= -32 && v <= 64, "rfx scale difference");
          const Code code = (*sf1db)[static_cast<size_t>(v + 32)];
          put_bits(b, code.bits, code.len);
        }
      }
    }
  }

  // 3 dB groups: the literal flag; the first group a literal (5 bits, 31 and
  // 3 more) or differences from the reference; each later group "0" (from
  // the previous tile), "10" (as the first) or "11" (with indices left to
  // interpolation); then the values class by class (A: literal and
  // reference groups, B: from the previous tile, C: with missing indices)
  // as magnitudes, and a sign bit per value neither zero nor a literal.
  void put_scale_groups_3db(std::vector<uint8_t> &b, const RfxFrame &f, size_t c, const Layout &y) const {
    using rfx::put_bits;
    check(sf3db_a && sf3db_b && sf3db_c, "3 dB test codes");
    const bool literal = f.tiles[0].ch[c].state == 1;
    put_bits(b, literal, 1);
    std::vector<int> cls[3], signs[3];
    for (size_t t = 0; t < f.tiles.size(); ++t) {
      const RfxTileCh &r = f.tiles[t].ch[c];
      check(r.sf.size() == y.sc.size(), "rfx scale factors of a tile");
      check(t == 0 ? r.state == (literal ? 1 : 0) : (r.state == 2 || r.state == 3 || r.state == (literal ? 1 : 0)),
            "rfx 3 dB group state");
      if (t > 0) rfx::put_code(b, r.state == 2 ? "0" : (r.state == 3 ? "11" : "10"));
      if (r.state == 1) {
        check(r.sf[0] >= 0 && r.sf[0] <= 38, "rfx 3 dB literal");
        put_bits(b, static_cast<uint32_t>(std::min(r.sf[0], 31)), 5);
        if (r.sf[0] >= 31) put_bits(b, static_cast<uint32_t>(r.sf[0] - 31), 3);
      }
    }
    for (size_t t = 0; t < f.tiles.size(); ++t) {
      const RfxTileCh &r = f.tiles[t].ch[c];
      const int k = r.state <= 1 ? 0 : r.state - 1;
      for (size_t i = r.state == 1 ? 1 : 0; i < r.sf.size(); ++i) {
        const int v = r.sf[i];
        check(v != kRfxMissing || r.state == 3, "rfx missing index outside class C");
        cls[k].push_back(v == kRfxMissing ? v : std::abs(v));
        if (v != 0 && v != kRfxMissing) signs[k].push_back(v < 0);
      }
    }
    const rfx::RlClass *rl[3] = {&rfx::class_a(), &rfx::class_b(), &rfx::class_c()};
    const std::vector<Code> *codes[3] = {sf3db_a, sf3db_b, sf3db_c};
    for (int k = 0; k < 3; ++k)
      if (!cls[k].empty()) rfx::put_class(b, *rl[k], *codes[k], cls[k]);
    for (const std::vector<int> &sg : signs)
      for (int x : sg) put_bits(b, static_cast<uint32_t>(x), 1);
  }

  // The base bands of a tile of L coefficients at a rate: the layout of at
  // most band_lim bands up to the base frequency, capped at the fex start
  // in tiles that carry fex.
  std::vector<int> base_bands(int L, int rate, bool fex = false) const {
    static const int m1[4] = {1, 2, 4, 8}, m2[4] = {2, 3, 4, 5};
    int end = static_cast<int>(static_cast<int64_t>(gl.base_khz) * 1000 * L / (rate / 2));
    if (fex) end = std::min(end, static_cast<int>(static_cast<int64_t>(L) * gl.start_khz * 1000 * 2 / rate));
    return fex_layout(gl.band_lim, 0, std::min(end, L), gl.r_slope ? m2 : m1);
  }
};

// A float model of what the reconstruction processor makes of a stream
// whose frames carry band-parameter tiles (no base-band gains): every tile
// of the ring (on the time base where output sample 0 is the first tile's
// first valid sample) cuts its window of the float base, and a tile with
// parameters clears its transform from the fex start up and fills it band
// by band: a copy (forwards or mirrored) of its own coefficients below the
// start or the noise table from the band's running position, raised to the
// band's power and signed, each scale band at RMS 10^(index / 20); the
// scale indices from a literal, from the tile's scale reference (the level
// in dB just below the start over a multiple of the first scale band) or
// from the previous tile's indices, or for a later channel as gains of
// channel 0's; mode-4 bands add back the tile's own
// coefficients times their mixing gain; mode-2 bands keep the copy's peaks
// at the level that leaves the band's energy to noise of the second scale
// elsewhere; base-band gains scale the bands below the start last. The
// synthesis overlaps and adds.
// Tiles whose scale reference lies within 0.02 dB of a rounding edge (their
// index could go either way) are marked in `uncertain`.
// The peak threshold the global parameters name (index 1: 0.24 of the
// largest source value).
constexpr double kRfxPeakThreshold = 0x1EB851E / 134217728.0;

// The gain of a scale index x (in steps of `step` dB): 10^(x step / 20) at
// whole dB, and between them linear in the gain in sixteenths of a dB (a
// fractional index comes from interpolation), as the decoder has it.
inline double rfx_gain(double x, double step) {
  const double t = std::floor(x * step * 16);
  const double q = std::trunc(t / 16), f = std::fabs(t - 16 * q);
  if (f == 0) return std::pow(10.0, q / 20);
  const double q2 = t > 0 ? q + 1 : q - 1;
  return ((16 - f) * std::pow(10.0, q / 20) + f * std::pow(10.0, q2 / 20)) / 16;
}

struct RfxModel {
  std::vector<std::vector<double>> out;
  std::vector<bool> uncertain;
  int filled = 0, modes[5] = {0, 0, 0, 0, 0}, held = 0, mirrored = 0, states[5] = {0, 0, 0, 0, 0}, interpolated = 0, gained = 0;
};

inline RfxModel rfx_model(const RfxWriter &w, const std::vector<std::vector<double>> &base, int64_t n, int F,
                          const std::vector<int32_t> &noise, int tiles_per_frame) {
  const int L = w.tile_size;
  const RfxWriter::Layout y = w.layout();
  const size_t nch = base.size();
  RfxModel m;
  m.out.assign(nch, std::vector<double>(static_cast<size_t>(n), 0.0));
  m.uncertain.assign(static_cast<size_t>(n), false);
  const std::vector<double> win = window(L, L, L);
  const double r_step = w.gl.gain_3db ? 3.0 : 1.0, step = w.gl.sf_3db ? 3.0 : 1.0;
  auto noise_at = [&noise](int64_t i) { return noise[static_cast<size_t>(((i % 1024) + 1024) % 1024)] / 134217728.0; };
  std::vector<std::vector<std::vector<int>>> run_q(nch);  // the run's earlier tiles' indices
  std::vector<std::vector<int64_t>> noise_pos(nch, std::vector<int64_t>(y.mv.size(), 0));
  std::vector<bool> prev_uncertain(nch, false);
  std::vector<double> ch0_gain;
  int64_t cached = -1;
  RfxFrame fr;
  for (int64_t tile = 0; tile * L < n + F; ++tile) {
    const int64_t from = -F / 2 + tile * L - L / 2;
    const int64_t f = (tile + tiles_per_frame - 1) / tiles_per_frame;
    const int64_t g = f == 0 ? 0 : tile - (f * tiles_per_frame - (tiles_per_frame - 1));
    if (f != cached) fr = w.frames(f), cached = f;
    const bool coded = !fr.tiles.empty();
    bool unsure = false;
    for (size_t c = 0; c < nch; ++c) {
      std::vector<double> a(static_cast<size_t>(2 * L));
      for (int k = 0; k < 2 * L; ++k) {
        const int64_t t = from + k;
        a[static_cast<size_t>(k)] = win[static_cast<size_t>(k)] * (t >= 0 && t < n ? base[c][static_cast<size_t>(t)] : 0.0);
      }
      // The processor's analysis is the negative of the writer's transform
      // (and its synthesis alike): only what enters the coefficients
      // directly, the noise, sees the difference.
      std::vector<double> X = mdct(a);
      for (double &v : X) v = -v;
      std::vector<double> Y = X;
      if (coded) {
        const RfxTileCh &r = fr.tiles[static_cast<size_t>(g)].ch[c];
        // The scale reference.
        const int L0 = y.sc[0];
        const int nref = std::min((10 + L0 - 1) / L0 * L0, y.start);
        double e = 0;
        for (int i = y.start - nref; i < y.start; ++i) e += X[static_cast<size_t>(i)] * X[static_cast<size_t>(i)];
        int ref = 0;
        bool ref_unsure = false;
        if (nref >= 1 && e > 0) {
          const double d = 20.0 * std::log10(std::sqrt(e / nref));
          ref = std::max(0, static_cast<int>(std::floor(d / step + 0.5)));
          ref_unsure = d > -0.5 && std::fabs(d / step - std::floor(d / step) - 0.5) < 0.02;
        }
        if (g == 0) run_q[c].clear();
        const std::vector<std::vector<int>> &hist = run_q[c];
        // Index i of the nearest earlier tile of the run that has it, and
        // how far back that is.
        auto back = [&hist](size_t i, int *j) {
          for (size_t h = hist.size(); h-- > 0;)
            if (hist[h][i] != kRfxMissing) return *j = static_cast<int>(hist.size() - h), hist[h][i];
          check(false, "rfx model: no earlier index");
          return 0;
        };
        std::vector<int> q(r.sf.size());
        std::vector<double> x(r.sf.size());  // the index, fractional where interpolated
        bool q_unsure = false;
        for (size_t i = 0; i < q.size(); ++i) {
          int j = 0;
          if (r.state == 4) q[i] = r.sf[i];
          else if (r.state == 2 || (r.state == 3 && r.sf[i] != kRfxMissing)) q[i] = r.sf[i] + back(i, &j), q_unsure = prev_uncertain[c];
          else if (r.state == 3) q[i] = kRfxMissing;
          else q[i] = r.sf[i] + (i == 0 ? (r.state == 0 ? ref : 0) : q[i - 1]);
          x[i] = q[i];
          if (q[i] != kRfxMissing) continue;
          // Between the index j tiles back and the next tile that codes
          // one, in 1/65536 steps (the target as that tile would predict
          // it from here).
          const int v = back(i, &j);
          x[i] = v;
          int64_t s_sum = 0;
          int k = j;
          for (size_t t2 = static_cast<size_t>(g) + 1; t2 < fr.tiles.size(); ++t2) {
            const RfxTileCh &nx = fr.tiles[t2].ch[c];
            s_sum += v;
            ++k;
            const int wv = nx.sf[i];
            if (wv == kRfxMissing) continue;
            check(nx.state == 2 || nx.state == 3, "rfx model: interpolation target");
            const int64_t M = (s_sum + static_cast<int64_t>(wv + v) * j) * 65536 / k;
            x[i] = static_cast<double>(M) / 65536.0;
            break;
          }
        }
        if (r.state == 0) q_unsure = ref_unsure;
        unsure = unsure || q_unsure;
        run_q[c].push_back(q);
        for (int v : q) m.interpolated += v == kRfxMissing;
        prev_uncertain[c] = q_unsure;
        ++m.states[r.state];
        std::vector<double> gain(q.size());
        for (size_t i = 0; i < q.size(); ++i)
          gain[i] = rfx_gain(x[i], step) * (r.state == 4 ? ch0_gain.at(i) : 1.0);
        if (c == 0) ch0_gain = gain;
        for (int k = y.start; k < L; ++k) Y[static_cast<size_t>(k)] = 0;
        int bs = y.start;
        size_t sc = 0;
        m.held += r.held;
        for (size_t k = 0; k < y.mv.size(); ++k) {
          const RfxBand &b = r.bands[k];
          const int len_mv = y.mv[k];
          const int mv = inv_quant_cter(b.mv_bin, 16 << w.gl.mv_bins_idx, 0, w.mv_hi(y, b.mode, k));
          if (b.mode == 1 && !r.held) noise_pos[c][k] = 0;
          const int64_t npos = noise_pos[c][k];
          auto src = [&](int j) -> double {
            // Sources are read from the coefficients as rebuilt so far: a
            // mirrored one may reach into the bands below.
            if (b.mode == 1) return noise_at(mv + npos + j);
            return b.rev ? Y[static_cast<size_t>(bs - mv - 1 - j)] : Y[static_cast<size_t>(mv + j)];
          };
          int off = 0;
          for (int j = 0; j < y.in_mv[k]; ++j, ++sc) {
            const int len = y.sc[sc];
            std::vector<double> v(static_cast<size_t>(len));
            for (int i = 0; i < len; ++i) v[static_cast<size_t>(i)] = src(off + i);
            const int mv2 = inv_quant_cter(b.mv2_bin, 16 << w.gl.mv_bins_idx, 0, 255);
            const std::vector<double> o = fex_model_fill(
                b.mode == 2 ? 2 : (b.mode == 1 ? 1 : 0), v, gain[sc], b.power, b.sign, kRfxPeakThreshold,
                gain[sc] * std::pow(10.0, b.scale2 / 20.0), [mv2](int) { return mv2; },
                [&noise_at](int o2, int i) { return noise_at(o2 + i); });
            for (int i = 0; i < len; ++i) Y[static_cast<size_t>(bs + off + i)] = o[static_cast<size_t>(i)];
            off += len;
          }
          if (b.mode == 1) noise_pos[c][k] = npos + len_mv;
          if (b.mode == 4) {
            const double scale2 = std::pow(10.0, b.scale2 * r_step / 20.0);
            for (int i = 0; i < len_mv; ++i) Y[static_cast<size_t>(bs + i)] += X[static_cast<size_t>(bs + i)] * scale2;
          }
          ++m.modes[b.mode];
          m.mirrored += b.rev;
          bs += len_mv;
        }
        // The base-band gains apply last (the copies read the bands as
        // they were): absolute indices, or difference groups whose running
        // index stays below 1 (gain 1.0).
        if (fr.base_gains) {
          const std::vector<int> bb = w.base_bands(L, w.stream_rate, true);
          const std::vector<int> &gdb = fr.gains_db.at(static_cast<size_t>(g));
          const bool diff = static_cast<size_t>(g) < fr.differential.size() && fr.differential[static_cast<size_t>(g)];
          for (size_t i = 0, pos = 0; i < bb.size(); pos += static_cast<size_t>(bb[i++])) {
            const double bg = diff ? 1.0 : std::pow(10.0, gdb.at(i) * r_step / 20.0);
            for (int k = 0; k < bb[i]; ++k) Y[pos + static_cast<size_t>(k)] *= bg;
          }
          ++m.gained;
        }
        ++m.filled;
      }
      const std::vector<double> yt = imdct(Y);
      for (int k = 0; k < 2 * L; ++k) {
        const int64_t t = from + k;
        if (t >= 0 && t < n) m.out[c][static_cast<size_t>(t)] -= win[static_cast<size_t>(k)] * yt[static_cast<size_t>(k)] * 2.0 / L;
      }
    }
    if (unsure)
      for (int64_t t = std::max<int64_t>(from, 0); t < std::min<int64_t>(from + 2 * L, n); ++t) m.uncertain[static_cast<size_t>(t)] = true;
  }
  return m;
}

}  // namespace wma_writer
