// Test-side writer of coding-domain frequency extension (plus mode 3, one
// channel) for the WMA Pro writer: per frame the layer's header with the
// fex global parameters, per coded sub-frame a fex tile (scale factors in
// 1 dB steps, band modes, powers, signs, mirrored sources, motion vectors,
// second scales), and a floating-point model of what the tile rebuilds,
// added to the writer's decoded coefficients. The base coefficients from the
// fex start up are taken out of the base layer, as an encoder would.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "wma/support/prefix_code.h"
#include "wma/support/pro_stream_encoder.h"

namespace wma_writer {

// The fex layout the global parameters give, with the writer's choices.
struct FexSetup {
  int max_coefs = 16;         // band capacity (advanced options bits 7..9)
  bool count_code = true;     // band counts from the paired count code, else one count
  int count_value = 1;        // first-level value of the count code (pairs of the decoder's table)
  int n_sc = 4, n_mv = 4;     // the pair that value names (the writer checks none)
  bool slope = false;         // band-size multipliers 2, 3, 4, 5 instead of 1, 2, 4, 8
  int start_khz = 6;          // fex start
  int mv_bins_idx = 0;        // 16 << idx bins per vector
  uint8_t cb_flags[4] = {1, 1, 1, 1};  // mode 2 allowed, power, sign, reverse coded
  bool mode4 = false;         // mode-2 code gives mode 4 (peaks only)
  bool no_mv2 = false;        // noise offset of a mode-2 band derived
  int cb_extra = 1;           // peak threshold 0.49, 0.24, 0.115, 0
  bool noise = true;          // noise bands in use
  int scale_step = 1;         // scale factors in steps of 1 or 3 dB
  // The base keeps two narrow tones above the fex start (at these kHz): fex
  // then fills the holes around them, below the base's last coded
  // coefficient, and rebuilds only the fillable positions there.
  double keep_khz[2] = {0, 0};
  // There: 0 the layout starts at the first run of fillable positions; 1 and
  // 2 leading bands on the runs (1: at most a quarter of the capacity, the
  // layout's start then at the first run left over), the layout from the
  // last coded coefficient.
  int lead_mode = 0;
  uint32_t seed = 1;
};

// Fillable positions of a sub-frame of n coefficients: those in runs of at
// least min_run zero base levels.
inline std::vector<uint8_t> fex_fillable(const std::vector<int32_t> &levels, int n, int min_run) {
  std::vector<uint8_t> ok(static_cast<size_t>(n), 0);
  for (int p = 0; p < n;) {
    int e = p;
    while (e < n && levels[static_cast<size_t>(e)] == 0) ++e;
    if (e - p >= min_run)
      for (int k = p; k < e; ++k) ok[static_cast<size_t>(k)] = 1;
    p = e + 1;
  }
  return ok;
}

inline void put_bits(std::vector<uint8_t> &b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>((v >> i) & 1u));
}
inline void put_code(std::vector<uint8_t> &b, const Code &c) { put_bits(b, c.bits, c.len); }

// The decoder's quantiser of vectors: the rounded centre of bin q.
inline int inv_quant_cter(int q, int n, int lo, int hi) {
  const int64_t R = static_cast<int64_t>(hi) - lo;
  const int64_t v = lo + (R >= n ? ((2 * static_cast<int64_t>(q) + 1) * (R + 1) + n) / (2 * n) : q);
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
}

// Bands over [first, end): the size classes (2, 2, 4, then the rest) of the
// multipliers times 1 (or per band its own units, or every band one unit),
// as many as fit or n_max, rescaled to the range. The first n_fixed bands
// start at one unit; *fixed_end is where they end once rescaled (first when
// the rescaling stopped early).
inline std::vector<int> fex_layout(int n_max, int first, int end, const int *mult,
                                   const std::vector<int> *units = nullptr, bool all_min = false, int n_fixed = 0,
                                   int *fixed_end = nullptr) {
  const int R = end - first;
  std::vector<int> s;
  if (fixed_end) *fixed_end = first;
  if (n_max <= 0 || R < 1) return s;
  long sum = 0;
  while (static_cast<int>(s.size()) < n_max && sum < R) {
    const int n = static_cast<int>(s.size());
    const int cls = n < 2 ? 0 : (n < 4 ? 1 : (n < 8 ? 2 : 3));
    const int v = all_min || n < n_fixed ? 1 : (units ? (*units)[static_cast<size_t>(n)] : mult[cls]);
    s.push_back(v);
    sum += v;
  }
  if (sum > R) sum -= s.back(), s.pop_back();
  if (s.empty()) return s;
  const long f = static_cast<long>(R) * 2048 / sum;
  long a = 0, done = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    a += s[i] * f;
    int v = i + 1 == s.size() ? static_cast<int>(R - done) : static_cast<int>((a - 2048 * done) / 2048);
    v = std::min(v, 769);
    if (v < 1) {
      s[i] = 1;
      return s;
    }
    s[i] = v;
    done += v;
  }
  if (fixed_end && n_fixed >= 1)
    for (int i = 0; i < std::min(n_fixed, static_cast<int>(s.size())); ++i) *fixed_end += s[static_cast<size_t>(i)];
  return s;
}

// A field cut inside its tile (keeping the tile's first `keep` bits) or
// given one to four flipped bits anywhere.
template <typename Pick>
void damage_field(std::vector<uint8_t> &b, size_t tile_at, size_t keep, bool flip, Pick pick) {
  const size_t n = b.size() - tile_at;
  if (flip) {
    for (int i = 0; i < 1 + pick(4); ++i) b[static_cast<size_t>(pick(static_cast<int>(b.size())))] ^= 1;
  } else {
    b.resize(tile_at + keep + static_cast<size_t>(pick(static_cast<int>(n - keep))));
  }
}

inline double fex_raise(double x, int power) {
  const double a = std::fabs(x);
  const double r = power == 1 ? std::sqrt(a) : (power == 4 ? a * a : a);
  return x < 0 ? -r : r;
}

// What a scale band rebuilds from its source values v, with gain g: mode 0
// and 1 the raised source at RMS g; mode 4 its peaks (above the threshold
// share of the largest) at RMS g; mode 2 the peaks at a gain that keeps the
// band's energy with noise of gain gn elsewhere, the noise read from
// offset(K peaks) by noise(o, k).
// With `fill` (modes 0 and 1), only the positions it marks count and are
// rebuilt; the others come back as 0.
template <typename Offset, typename Noise>
std::vector<double> fex_model_fill(int mode, std::vector<double> v, double g, int power, int sign, double thr, double gn,
                                   Offset offset, Noise noise, const std::vector<uint8_t> *fill = nullptr) {
  const int len = static_cast<int>(v.size());
  std::vector<double> out(static_cast<size_t>(len), 0.0);
  check(fill == nullptr || mode == 0 || mode == 1, "fillable positions in a peak band");
  auto fills = [&](int k) { return fill == nullptr || (*fill)[static_cast<size_t>(k)] != 0; };
  if (mode == 0 || mode == 1) {
    double e = 0;
    int n = 0;
    for (int k = 0; k < len; ++k) {
      double &t = v[static_cast<size_t>(k)];
      t = fex_raise(sign * t, power);
      if (fills(k)) e += t * t, ++n;
    }
    const double rms = n ? std::sqrt(e / n) : 0;
    for (int k = 0; k < len; ++k) out[static_cast<size_t>(k)] = rms > 0 && fills(k) ? v[static_cast<size_t>(k)] / rms * g : 0;
  } else if (mode == 4) {
    std::vector<double> r(static_cast<size_t>(len));
    double mx = 0;
    for (int k = 0; k < len; ++k) r[static_cast<size_t>(k)] = fex_raise(v[static_cast<size_t>(k)], power), mx = std::max(mx, std::fabs(r[static_cast<size_t>(k)]));
    const double t = thr * mx;
    double e = 0;
    int K = 0;
    for (int k = 0; k < len; ++k)
      if (mx == 0 || std::fabs(r[static_cast<size_t>(k)]) > t) e += r[static_cast<size_t>(k)] * r[static_cast<size_t>(k)], ++K;
    const double rms = K ? std::sqrt(e / K) : 0;
    for (int k = 0; k < len; ++k)
      if (mx == 0 || std::fabs(r[static_cast<size_t>(k)]) > t)
        out[static_cast<size_t>(k)] = rms > 0 ? sign * r[static_cast<size_t>(k)] / rms * g : 0;
  } else {
    double mx = 0;
    for (double t : v) mx = std::max(mx, std::fabs(t));
    std::vector<bool> peak(static_cast<size_t>(len));
    double e = 0;
    int K = 0;
    for (int k = 0; k < len; ++k) {
      peak[static_cast<size_t>(k)] = mx == 0 || std::fabs(v[static_cast<size_t>(k)]) > thr * mx;
      if (peak[static_cast<size_t>(k)]) e += v[static_cast<size_t>(k)] * v[static_cast<size_t>(k)], ++K;
    }
    const int V = len;
    const double gp = (g * V - gn * (V - K)) / K;
    const double rms = std::sqrt(e / K);
    const int o = offset(K);
    double en = 0;
    int Kn = 0;
    for (int k = 0; k < len; ++k)
      if (!peak[static_cast<size_t>(k)]) {
        const double t = noise(o, k);
        en += t * t, ++Kn;
      }
    const double rn = Kn ? std::sqrt(en / Kn) : 0;
    for (int k = 0; k < len; ++k) {
      if (peak[static_cast<size_t>(k)]) out[static_cast<size_t>(k)] = rms > 0 ? sign * v[static_cast<size_t>(k)] / rms * gp : 0;
      else out[static_cast<size_t>(k)] = rn > 0 ? noise(o, k) / rn * gn : 0;
    }
  }
  return out;
}

// The 3 dB scale-factor deltas of one group, as class A: magnitudes (runs
// of ones ended by another magnitude, or escaped), then the sign bits of
// the non-zero deltas in order. A run of ones at the end is closed by a 0
// past the values, which stands for the first sign bit: the caller keeps
// the first non-zero delta positive then. Counts escapes and closing runs.
inline void put_sf3db_class_a(std::vector<uint8_t> &b, const std::vector<Code> &code, const std::vector<int> &d, int *escapes,
                              int *closing) {
  struct Level {
    int level, max_run;
  };
  static const Level kA[10] = {{0, 12}, {2, 9}, {3, 7}, {4, 6}, {5, 4}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 2}};
  constexpr int kEscape = 62;
  auto put_pair = [&](int run, int level) {
    int sym = -1, off = 0, table_runs = 0;
    for (const Level &l : kA) {
      if (l.level == level) {
        table_runs = l.max_run + 1;
        if (run <= l.max_run) sym = off + run;
      }
      off += l.max_run + 1;
    }
    if (sym >= 0) {
      put_code(b, code[static_cast<size_t>(sym)]);
      return;
    }
    // Escaped: the run past the table's runs of that level in 4-bit
    // pieces, the level (1 for 0) as 1 + 3-bit pieces.
    ++*escapes;
    put_code(b, code[kEscape]);
    for (int r = run - table_runs;;) {
      const int c = std::min(r, 15);
      put_bits(b, static_cast<uint32_t>(c), 4);
      r -= c;
      if (c < 15) break;
    }
    for (int v = (level == 0 ? 1 : level) - 1;;) {
      const int c = std::min(v, 7);
      put_bits(b, static_cast<uint32_t>(c), 3);
      v -= c;
      if (c < 7) break;
    }
  };
  int run = 0;
  for (int x : d) {
    const int m = std::abs(x);
    if (m == 1) {
      ++run;
      continue;
    }
    put_pair(run, m);
    run = 0;
  }
  bool first_given = run > 0;
  if (run > 0) put_pair(run, 0), ++*closing;
  for (int x : d) {
    if (x == 0) continue;
    if (first_given) {
      check(x > 0, "3 dB first sign");
      first_given = false;
      continue;
    }
    put_bits(b, x < 0, 1);
  }
}

// The second-scale code as the library holds it (symbol = index).
inline Code sf2_code(int sym) {
  static const char *const k2[33] = {
      "11010010101100", "1101010101010", "1101001010111", "110011010101", "11010101011", "11010010100",
      "1101001011", "110101011", "110011011", "11010100", "1101011", "1101000", "11011", "11000", "111", "10", "0",
      "110010", "1100111", "11001100", "11010011", "110100100", "1100110100", "1101010100", "11001101011",
      "110011010100", "110100101010", "1101010101000", "1101010101011", "11010010101101", "11010101010011",
      "110101010100100", "110101010100101"};
  uint32_t v = 0;
  int n = 0;
  for (const char *p = k2[sym]; *p; ++p) v = v << 1 | static_cast<uint32_t>(*p == '1'), ++n;
  return {v, n};
}

struct FexWriter {
  FexSetup cfg;
  bool add_to_model = true;  // false: the base layer alone (fields written all the same)
  int cut_sfrm = -1;         // this coded sub-frame's fex field is cut short or damaged
  bool flip = false;         // damaged by random bits instead of cut
  int coded_sfrms = 0;
  bool damaged = false;
  const std::vector<int32_t> *noise;  // the test's noise table (Q27)
  Code sf1db[98];
  Code sf2[33];
  std::mt19937 rng{cfg.seed};
  int64_t frame = -1;
  int tiles = 0, bands = 0, modes[5] = {0, 0, 0, 0, 0}, mirrored = 0, escapes = 0;
  const std::vector<Code> *sf3a = nullptr;  // the 3 dB class A code (scale step 3)
  int escapes3 = 0, closing_runs = 0;        // of the 3 dB deltas
  int overlays = 0, masked_bands = 0;        // tiles and bands below the last coded coefficient
  int lead_bands = 0, lead_capped = 0;       // leading bands, tiles whose leading bands were capped

  FexWriter(const FexSetup &c, const std::vector<int32_t> *nz, const std::vector<Code> &sf1) : cfg(c), noise(nz) {
    for (int i = 0; i < 98; ++i) sf1db[i] = sf1[static_cast<size_t>(i)];
    for (int i = 0; i < 33; ++i) sf2[i] = sf2_code(i);
    rng.seed(c.seed);
  }

  int pick(int n) { return n <= 1 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  // Frequency code of f (a multiple of 1000 Hz below 7000): base, no fine part.
  static void put_freq(std::vector<uint8_t> &b, int khz) {
    put_bits(b, static_cast<uint32_t>(khz), 3);
    put_bits(b, 0, 1);
  }

  // All fields of the coding-domain record, in the order of their field bits.
  void put_globals(std::vector<uint8_t> &b) const {
    put_bits(b, static_cast<uint32_t>(cfg.mv_bins_idx), 3);
    put_bits(b, 0, 1);  // general mode set
    for (uint8_t f : cfg.cb_flags) put_bits(b, f, 1);
    put_bits(b, cfg.no_mv2, 1);
    put_bits(b, static_cast<uint32_t>(cfg.cb_extra), 2);
    put_bits(b, 0, 2);  // start mode 0: sources below the fex start
    put_bits(b, 0, 2);  // mv range: the whole window
    put_bits(b, 0, 1);  // no overlap
    put_bits(b, 0, 1);  // no shared parameters
    put_bits(b, cfg.scale_step == 3, 1);  // scale step 1 or 3 dB
    put_bits(b, cfg.slope, 1);
    if (cfg.count_code) {
      put_bits(b, 0, 1);
      put_bits(b, static_cast<uint32_t>(cfg.count_value), cfg.max_coefs == 16 ? 4 : 5);
    } else {
      put_bits(b, 1, 1);
      put_bits(b, 0, 2);  // not flat, sizes not coded
      put_bits(b, static_cast<uint32_t>(cfg.n_sc - 1), cfg.max_coefs == 16 ? 3 : 4);
    }
    put_freq(b, cfg.start_khz);
    put_freq(b, 0);     // end: half the rate less 0 Hz
    put_bits(b, cfg.mode4, 1);
    put_bits(b, 0, 1);  // start from the coded frequency, not the last coded coefficient
    put_bits(b, 1, 3);  // zero-run code
    put_bits(b, 1, 3);  // run piece code
    put_bits(b, 0, 1);  // no overlay rule
    if (cfg.lead_mode == 0) put_bits(b, 0, 1);
    else put_bits(b, cfg.lead_mode == 1 ? 0b10 : 0b11, 2);
    put_bits(b, 0, 1);  // no mode-1 syntax tiles
    put_bits(b, 0, 21); // no fields updated per tile
  }

  // The decoder's scale reference: level in scale steps of the
  // coefficients just below the start, over a multiple of the first band's
  // size.
  static bool scale_ref(const std::vector<double> &x, int start, int L0, int step, int *ref) {
    int n = (10 + L0 - 1) / L0 * L0;
    n = std::min(n, start);
    double e = 0;
    for (int i = start - n; i < start; ++i) e += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i)];
    if (n < 1 || e <= 0) return *ref = 0, true;
    const double d = 20.0 * std::log10(std::sqrt(e / n)) / step;
    const double frac = d - std::floor(d);
    *ref = std::max(0, static_cast<int>(std::lround(d)));
    return std::fabs(frac - 0.5) > 0.01;  // away from a rounding tie
  }

  double noise_at(int i) const { return (*noise)[static_cast<size_t>(((i % 1024) + 1024) % 1024)] / 134217728.0; }

  void operator()(PlusSfrm &p) {
    SubframeSyntax &s = *p.s;
    std::vector<uint8_t> &b = s.fill_data;
    b.clear();
    const int rate = rate_;
    if (p.frame != frame) frame = p.frame, first_tile_of_frame = true;
    if (p.tile == 0) {
      put_bits(b, 0b1001, 4);  // present, no base peaks, no base plus, fex
      put_globals(b);
      put_bits(b, 0b001, 3);  // no cx, no rfx; presence bits explicit
    }
    if (!s.coded[0]) return;  // the channel takes no part: no presence bit
    const int N = s.size;
    const int start_idx = static_cast<int>(static_cast<int64_t>(N) * cfg.start_khz * 1000 * 2 / rate);
    std::vector<double> &x = (*p.dec)[0];
    // The base layer stops at the fex start, but for the tones it keeps.
    auto kept = [&](int k) {
      for (double f : cfg.keep_khz) {
        const int c = static_cast<int>(std::lround(f * 1000 * 2 * N / rate));
        if (f > 0 && std::abs(k - c) <= 2) return true;
      }
      return false;
    };
    for (int k = start_idx; k < N; ++k) {
      if (kept(k)) continue;
      s.coefs[0][static_cast<size_t>(k)] = 0;
      x[static_cast<size_t>(k)] = 0;
    }
    // Base levels above the start: the fex layout begins at the first run
    // of fillable positions from the start on, or at the last coded
    // coefficient, and its bands below that consult the fillable positions.
    int last_coded = 0;
    for (int k = 0; k < N; ++k)
      if (s.coefs[0][static_cast<size_t>(k)] != 0) last_coded = k + 1;
    const bool overlay = last_coded > start_idx;
    int min_run = N * 300 / (rate / 2);  // zero-run code 1
    if (min_run < 3) min_run = 2;
    const std::vector<uint8_t> fillable = fex_fillable(s.coefs[0], N, min_run);
    int start = start_idx;
    std::vector<int> lead_start, lead_size;  // leading bands
    if (overlay) {
      start = last_coded;
      // Runs of at least min_run fillable positions from the start to the
      // last coded coefficient, cut into pieces of at most run_piece, while
      // half the capacity has room.
      const int run_piece = min_run;  // run piece code 1, as the zero-run code
      const int cap = cfg.max_coefs;
      std::vector<int> at, sz;
      for (int k = start_idx; k < last_coded && static_cast<int>(at.size()) < cap / 2;) {
        int e = k;
        while (e < last_coded && fillable[static_cast<size_t>(e)]) ++e;
        if (e - k >= min_run) {
          const int P = std::min(cap / 2 - static_cast<int>(at.size()), (e - k + run_piece - 1) / run_piece);
          for (int d = P, rem = e - k, a = k; d >= 1; --d) {
            at.push_back(a), sz.push_back(rem / d);
            a += rem / d, rem -= rem / d;
          }
        }
        k = e + 1;
      }
      int m = std::min(static_cast<int>(at.size()), cfg.n_sc);
      if (cfg.lead_mode == 0) {
        if (m >= 1) start = at[0];
        m = 0;
      } else if (cfg.lead_mode == 1 && m > cap / 4) {
        m = cap / 4, start = at[static_cast<size_t>(m)];
        ++lead_capped;
      }
      lead_start.assign(at.begin(), at.begin() + m);
      lead_size.assign(sz.begin(), sz.begin() + m);
      lead_bands += m;
      ++overlays;
    }
    const int n_lead = static_cast<int>(lead_start.size());
    check(n_lead == 0 || cfg.n_sc == cfg.n_mv, "leading bands with scale bands spread over mv bands");
    if (pick(6) == 0) {
      put_bits(b, 0, 1);  // no fex in this sub-frame
      return;
    }
    put_bits(b, 1, 1);
    const size_t tile_at = b.size();
    if (first_tile_of_frame) put_bits(b, 0, 1);  // no global-parameter update
    first_tile_of_frame = false;
    uint8_t sw[4] = {0, 0, 0, 0};  // mode 2 allowed, power, sign, reverse
    for (int i = 0; i < 4; ++i)
      if (cfg.cb_flags[i]) sw[i] = static_cast<uint8_t>(pick(4) != 0), put_bits(b, sw[i], 1);
    // Layout: scale bands and mv bands over [start, N).
    const int m1[4] = {1, 2, 4, 8}, m2[4] = {2, 3, 4, 5};
    const int *mult = cfg.slope ? m2 : m1;
    std::vector<int> sc = lead_size, mvb = lead_size;
    for (int v : fex_layout(cfg.n_sc - n_lead, start, N, mult)) sc.push_back(v);
    for (int v : fex_layout(cfg.n_mv - n_lead, start, N, mult)) mvb.push_back(v);
    check(!sc.empty(), "fex tile without bands");
    std::vector<int> in_mv(mvb.size(), 1);
    if (cfg.n_mv < cfg.n_sc) {
      int left = static_cast<int>(sc.size()), at = 0;
      for (size_t i = 0; i < mvb.size(); ++i) {
        in_mv[i] = left / static_cast<int>(mvb.size() - i);
        int sum = 0;
        for (int j = 0; j < in_mv[i]; ++j) sum += sc[static_cast<size_t>(at + j)];
        mvb[i] = sum;
        at += in_mv[i];
        left -= in_mv[i];
      }
    }
    // Scale indices: absolute (a literal first) or from the scale reference.
    // (In scale steps: dB for 1 dB steps, thirds of their dB for 3 dB.)
    const int step = cfg.scale_step;
    int ref = 0;
    const bool ref_ok = scale_ref(x, start, sc[0], step, &ref);
    const bool literal = !ref_ok || pick(2) == 0;
    const int base_db = std::max(ref * step, 20);
    std::vector<int> q(sc.size());
    for (size_t i = 0; i < sc.size(); ++i) q[i] = (base_db - 4 - pick(10)) / step;
    if (literal && cfg.noise && pick(5) == 0) q[sc.size() - 1] = pick(3);  // near silent: no vectors, noise
    put_bits(b, literal, 1);
    int prev = literal ? 0 : ref;
    if (step == 3) {
      // A literal of 5 bits, 31 and above with 3 more; the rest as deltas.
      if (literal) q[0] = std::min(q[0], 38);
      auto deltas = [&] {
        std::vector<int> d;
        for (size_t i = literal ? 1 : 0; i < q.size(); ++i) d.push_back(q[i] - (i ? q[i - 1] : prev));
        return d;
      };
      std::vector<int> d = deltas();
      const auto first_nz = std::find_if(d.begin(), d.end(), [](int v) { return v != 0; });
      if (!d.empty() && std::abs(d.back()) == 1 && first_nz != d.end() && *first_nz < 0 && q.size() > 1) {
        q.back() = q[q.size() - 2];  // no run of ones at the end
        d = deltas();
      }
      if (literal) {
        put_bits(b, static_cast<uint32_t>(std::min(q[0], 31)), 5);
        if (q[0] >= 31) put_bits(b, static_cast<uint32_t>(q[0] - 31), 3);
      }
      put_sf3db_class_a(b, *sf3a, d, &escapes3, &closing_runs);
    }
    for (size_t i = 0; i < sc.size() && step == 1; ++i) {
      if (literal && i == 0) {
        put_bits(b, static_cast<uint32_t>(q[0]), 7);
      } else {
        const int d = q[i] - prev;
        if (d >= -32 && d <= 64) {
          put_code(b, sf1db[d + 32]);
        } else {
          // Escape: 5-bit chunks while a chunk is 31, then the sign.
          int v = d > 0 ? d - 65 : -33 - d;
          check(v >= 0 && v < 127, "fex scale delta");
          put_code(b, sf1db[97]);
          int acc = 0;
          for (;;) {
            const int c = std::min(v - acc, 31);
            put_bits(b, static_cast<uint32_t>(c), 5);
            acc += c;
            if (c < 31 || acc >= 127) break;
          }
          put_bits(b, d < 0, 1);
          ++escapes;
        }
      }
      prev = q[i];
    }
    // Bands, lowest first; each source read from the spectrum as rebuilt so far.
    const int M = 16 << cfg.mv_bins_idx;
    auto gain = [&](int index) { return std::pow(10.0, index * step / 20.0); };
    int band_start = n_lead > 0 ? lead_start[0] : start, first_sc = 0;
    for (size_t bi = 0; bi < mvb.size(); ++bi) {
      const int L = mvb[bi];
      const int n_in = in_mv[bi];
      // A band below the last coded coefficient rebuilds its fillable
      // positions only; one without any carries a vector only by its scale.
      const bool lead = static_cast<int>(bi) < n_lead;
      const bool masked = overlay && !lead && band_start < last_coded;
      std::vector<uint8_t> band_fill;
      if (masked) band_fill.assign(fillable.begin() + band_start, fillable.begin() + band_start + L);
      const int hint = masked ? static_cast<int>(std::count(band_fill.begin(), band_fill.end(), 1)) : 1;
      masked_bands += masked;
      const bool need_mv = (hint >= 1 && !literal) || 2 * q[bi] * step >= 5;
      int mode = 1, mv = 0, mv2 = 0, power = 2, sign = 1;
      bool rev = false;
      const int hi = (lead ? band_start : start) - L;  // copy sources end below the start (a leading band's own)
      const bool can_copy = hi >= 0;
      if (need_mv) {
        std::vector<int> options;
        if (cfg.noise) options.push_back(1);
        if (can_copy) options.push_back(0);
        if (can_copy && sw[0] && (cfg.mode4 || (n_in == 1 && L <= 769))) options.push_back(cfg.mode4 ? 4 : 2);
        check(!options.empty(), "fex band without a mode");
        mode = options[static_cast<size_t>(pick(static_cast<int>(options.size())))];
        if (mode == 1) put_bits(b, 1, 1);
        else put_bits(b, 0, 1);
        if (mode != 1 && sw[0]) put_bits(b, mode != 0, 1);
        if (mode != 2 && sw[1]) {
          power = 1 + pick(3);  // 0.5, 1.0, 2.0 as 1, 2, 4
          power = power == 3 ? 4 : power;
          if (power == 1) put_bits(b, 0, 1);
          else put_bits(b, power == 4 ? 3 : 2, 2);
        }
        if (sw[2]) {
          sign = pick(2) ? -1 : 1;
          put_bits(b, sign < 0, 1);
        }
        // The vector: the window [lo, top] in bins of the quantiser.
        const int top = mode == 1 ? 255 : hi;
        const int n = top + 1;
        const int w = n >= M ? cfg.mv_bins_idx + 4 : (n >= 2 ? 32 - __builtin_clz(static_cast<unsigned>(n - 1)) : 0);
        const int qv = n >= M ? pick(M) : pick(n);
        put_bits(b, static_cast<uint32_t>(qv), w);
        mv = inv_quant_cter(qv, M, 0, top);
        if (sw[3]) {
          // With no peak threshold every non-zero source value is a peak;
          // a mirrored source of rebuilt values (some truncated to zero by
          // the fixed point) would let the model count others.
          rev = pick(3) == 0 && !(cfg.cb_extra == 3 && (mode == 2 || mode == 4));
          put_bits(b, rev, 1);
          mirrored += rev;
        }
        if (mode == 2 && !cfg.no_mv2) {
          const int qn = pick(M);
          put_bits(b, static_cast<uint32_t>(qn), cfg.mv_bins_idx + 4);
          mv2 = inv_quant_cter(qn, M, 0, 255);
        }
      }
      ++modes[mode];
      ++bands;
      // What the band rebuilds, scale band by scale band.
      auto src_at = [&](int k) -> double {
        if (mode == 1) return noise_at(rev ? mv - k : mv + k);
        return rev ? x[static_cast<size_t>(band_start - mv - 1 - k)] : x[static_cast<size_t>(mv + k)];
      };
      int off = 0;
      for (int j = 0; j < n_in; ++j) {
        const int len = sc[static_cast<size_t>(first_sc + j)];
        const double g = gain(q[static_cast<size_t>(first_sc + j)]);
        std::vector<double> v(static_cast<size_t>(len));
        for (int k = 0; k < len; ++k) v[static_cast<size_t>(k)] = src_at(off + k);
        double gn = 0;
        if (mode == 2) {
          // Peaks at a scale that keeps the band's energy, noise elsewhere.
          const int sym = 16 + pick(5) - 2 - 4;
          put_code(b, sf2[sym]);
          gn = gain(sym - 16 + q[bi]);
        }
        const std::vector<double> out = fex_model_fill(
            mode, v, g, power, sign, thresh(), gn,
            [&](int K) {
              return cfg.no_mv2 ? (((K + mv) % 10) + 10 * (L % 10) + 100 * (band_start % 10)) % (1024 + 1 - L) : mv2;
            },
            [&](int o, int k) { return noise_at(rev ? o - k : o + k); }, masked ? &band_fill : nullptr);
        if (add_to_model)
          for (int k = 0; k < len; ++k)
            if (!masked || band_fill[static_cast<size_t>(k)]) x[static_cast<size_t>(band_start + off + k)] = out[static_cast<size_t>(k)];
        off += len;
      }
      band_start = static_cast<int>(bi) + 1 < n_lead ? lead_start[bi + 1] : (static_cast<int>(bi) + 1 == n_lead ? start : band_start + L);
      first_sc += n_in;
    }
    ++tiles;
    if (coded_sfrms++ == cut_sfrm) {
      damaged = true;
      // Every bit of the tile is needed: a cut anywhere in it leaves a field
      // shorter than its syntax; random bits change what follows them.
      // (Flipped bits anywhere in the field: the frame's header and global
      // parameters too.)
      damage_field(b, tile_at, 0, flip, [&](int n) { return pick(n); });
    }
  }

  double thresh() const {
    static const int64_t t[4] = {0x3EB8520, 0x1EB851E, 0xEB851F, 0};
    return static_cast<double>(t[cfg.cb_extra]) / 134217728.0;
  }

  int rate_ = 32000;
  bool first_tile_of_frame = true;
};

}  // namespace wma_writer
