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
};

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
  // The test-side 3 dB codes of classes A (63 symbols) and E (33 symbols).
  const std::vector<Code> *sf3db_a = nullptr, *sf3db_e = nullptr;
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
    put_bits(b, 0, 1);     // no shared parameters
    put_bits(b, 0, 1);     // scale step 1 dB
    put_bits(b, gl.slope, 1);
    put_bits(b, 0, 1);     // band counts from the paired count code
    put_bits(b, static_cast<uint32_t>(gl.count_value), 4);
    put_freq(b, gl.start_khz);
    put_freq(b, 0);        // end: half the rate
    put_bits(b, 0, 1);     // no mode 4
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
    if (!f.base_gains) return;
    // The run's first tile reads every tile's gains: a bit per group (1:
    // absolute indices), then the groups' indices.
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

  // The base bands of a tile of L coefficients at a rate: the layout of at
  // most band_lim bands up to the base frequency (not capped at the fex
  // start: no tile of these frames carries fex).
  std::vector<int> base_bands(int L, int rate) const {
    static const int m1[4] = {1, 2, 4, 8}, m2[4] = {2, 3, 4, 5};
    const int end = static_cast<int>(static_cast<int64_t>(gl.base_khz) * 1000 * L / (rate / 2));
    return fex_layout(gl.band_lim, 0, std::min(end, L), gl.r_slope ? m2 : m1);
  }
};

}  // namespace wma_writer
