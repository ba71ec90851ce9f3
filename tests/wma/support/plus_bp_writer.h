// Test-side writer of base-plus tiles in the plus layer of the WMA Pro
// writer's streams (pro_stream_encoder.h), with a floating-point model of
// what each tile adds to the decoded spectrum.
//
// Overlay tiles: the holes of the base spectrum (runs of zeros below the
// coded bandwidth at least the hole width long, cut into ranges) get levels
// on the base's own band steps, weighted per channel or per range. The model
// takes the holes, ranges and weights as the format defines them and adds
// level x band step x 10^(-weight step x weight / 20) to the decoded values,
// with the channel group's transform on the levels first.
//
// Exclusive tiles: levels from the base's coded bandwidth on (all of them
// when the base coded nothing) with their own channel groups, global step,
// step offsets and scale factors (prediction mode 0: running sums from
// 45 / step), coded with the adaptive coefficient codes and a test-side
// scale-factor code; the model takes the base-plus band layout from the Hz
// tables and adds sign x level (or the non-linear level) x 10^(q / 20).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wma/pro_encoder.h"
#include "wma/support/plus_tables.h"
#include "wma/support/prefix_code.h"
#include "wma/support/pro_stream_encoder.h"

namespace wma_writer {

inline void put_bits(std::vector<uint8_t> &b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>((v >> i) & 1u));
}
inline void put_code(std::vector<uint8_t> &b, const char *code) {
  for (const char *c = code; *c; ++c) b.push_back(*c == '1');
}
inline void put_writer(std::vector<uint8_t> &b, const pro_test::BitWriter &w) {
  for (int i = 0; i < w.used; ++i) b.push_back((w.bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1u);
}

// The range-weight code: symbol 0 escape, 1 end, 2.. the pairs (run, level).
struct WeightCode {
  static const char *code(int sym) {
    static const char *const k[12] = {"0110000101", "1",       "00",          "010",        "01101",   "01100000",
                                      "0111",       "011001",  "011000011",   "0110001",    "01100001000",
                                      "01100001001"};
    return k[sym];
  }
  static int pair(int run, int level) {
    static const int kRun[10] = {0, 1, 2, 3, 0, 1, 2, 0, 1, 0}, kLevel[10] = {1, 1, 1, 1, 2, 2, 2, 3, 3, 4};
    for (int i = 0; i < 10; ++i)
      if (kRun[i] == run && kLevel[i] == level) return i + 2;
    return -1;
  }
  // Weights of n ranges, sent as differences.
  static void write(std::vector<uint8_t> &b, const std::vector<int> &w) {
    const int n = static_cast<int>(w.size());
    int pos = 0, prev = 0, last = -1;
    std::vector<int> d(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) d[static_cast<size_t>(i)] = w[static_cast<size_t>(i)] - prev, prev = w[static_cast<size_t>(i)];
    for (int i = 0; i < n; ++i)
      if (d[static_cast<size_t>(i)] != 0) last = i;
    for (int i = 0; i <= last; ++i) {
      const int v = d[static_cast<size_t>(i)];
      if (v == 0) continue;
      const int run = i - pos, lv = std::abs(v);
      const int sym = pair(run, lv);
      if (sym >= 0) {
        put_code(b, code(sym));
        put_bits(b, v > 0, 1);
      } else {
        check(run < 32 && lv < 16, "weight escape");
        put_code(b, code(0));
        put_bits(b, static_cast<uint32_t>(lv << 6 | run << 1 | (v > 0)), 10);
      }
      pos = i + 1;
    }
    if (pos < n) put_code(b, code(1));
  }
};

// Holes of one channel: 1 = not a hole. nz: the base's non-zero positions.
inline std::vector<uint8_t> hole_mask(const std::vector<int32_t> *base, int size, int cb, int hole) {
  std::vector<uint8_t> m(static_cast<size_t>(size), 1);
  for (int i = 0; i < std::min(cb, size); ++i) m[static_cast<size_t>(i)] = base && (*base)[static_cast<size_t>(i)] != 0;
  int run = 0;
  for (int i = 0; i < std::min(size, cb + 1); ++i) {
    if (!m[static_cast<size_t>(i)]) {
      ++run;
      continue;
    }
    if (run > 0 && run < hole)
      for (int k = i - run; k < i; ++k) m[static_cast<size_t>(k)] = 1;
    run = 0;
  }
  return m;
}

inline std::vector<std::pair<int, int>> hole_ranges(const std::vector<uint8_t> &m, int cb, int split) {
  std::vector<std::pair<int, int>> r;
  int first = -1;
  for (int i = 0; i < cb; ++i) {
    if (!m[static_cast<size_t>(i)]) {
      if (first < 0) first = i;
      if (i == cb - 1 && first < i) r.push_back({first, i});
      continue;
    }
    if (first < 0) continue;
    const int last = i - 1, L = last - first + 1;
    if (L < split) {
      r.push_back({first, last});
    } else {
      const int k = L / split;
      for (int q = 0; q < k - 1; ++q) r.push_back({first + q * split, first + (q + 1) * split - 1});
      r.push_back({first + (k - 1) * split, last});
    }
    first = -1;
  }
  return r;
}

// The ninth tile of a stream damaged: cut after `cut` bits of the tile
// (negative: whole), or random bits flipped.
inline void damage(std::vector<uint8_t> &b, size_t start, int cut, bool flip, bool *hit, std::mt19937 &rng) {
  if (cut >= 0 && b.size() > start + static_cast<size_t>(cut)) {
    b.resize(start + static_cast<size_t>(cut));
    *hit = true;
  }
  if (flip)
    for (size_t k = start; k < b.size(); ++k)
      if (rng() % 16 == 0) b[k] ^= 1u;
}

// Base peaks: the codes (bits in reading order, symbol = index), a new list
// of peaks above a bound, and the pair of Q16 values each peak writes.
struct BasePeakCodes {
  static const char *mask_delta(int sym) {
    static const char *const k[16] = {"0110010", "1011", "0001", "11",    "010",   "100",    "0000",   "0011",
                                      "1010",    "00100", "01101", "01110", "00101", "01111", "011000", "0110011"};
    return k[sym];
  }
  static const char *pos_delta(int sym) {
    static const char *const k[12] = {"000111001", "00011101", "0001101",  "000101",    "0000", "1",
                                      "001",       "000100",   "0001100",  "0001111",   "000111000", "01"};
    return k[sym];
  }
  static const char *level(int sym) {
    static const char *const k[5] = {"0", "10", "110", "1110", "1111"};
    return k[sym];
  }
  static const char *shape(int width, int sym) {
    static const char *const k3[4] = {"0", "101", "11", "100"};
    static const char *const k6[7] = {"01", "1011", "11", "000", "1010", "001", "100"};
    return width == 1 ? k3[sym] : k6[sym];
  }
};

// The offset of the band values above the bound.
inline void put_peak_offset(std::vector<uint8_t> &b, int d) {
  if (d >= 11) put_code(b, BasePeakCodes::mask_delta(14)), put_bits(b, static_cast<uint32_t>(d - 11), 3);
  else if (d <= -4) put_code(b, BasePeakCodes::mask_delta(15)), put_bits(b, static_cast<uint32_t>(-4 - d), 3);
  else put_code(b, BasePeakCodes::mask_delta(d + 3));
}

struct BasePeak {
  int pos;
  int32_t first, second;  // Q16 levels at pos and pos + 1
};

// A new list (mode 1) of one to three peaks in [bound, S - 2] with their
// amplitudes and shapes from level table t (sent when `send_table`); the
// caller has written the band offset.
template <typename Pick>
std::vector<BasePeak> put_new_peaks(std::vector<uint8_t> &b, int S, int bound, int t, bool send_table, Pick pick) {
  put_bits(b, 1, 2);  // a new list
  if (send_table) put_bits(b, static_cast<uint32_t>(t), 2);
  const int width = pick(3);
  if (width == 0) put_bits(b, 0, 1);
  else put_bits(b, 1, 1), put_bits(b, width == 2, 1);
  std::vector<BasePeak> peaks;
  const int N = 1 + pick(3);
  for (int q = bound - 1, i = 0; i < N; ++i) {
    q += 2 + pick(std::max(1, (S - 2 - q) / (N + 1)));
    if (q > S - 2) break;
    peaks.push_back({q, 0, 0});
  }
  if (peaks.empty()) peaks.push_back({bound, 0, 0});
  put_bits(b, static_cast<uint32_t>(peaks.size() - 1), 3);  // room 32: a 3-bit count
  put_bits(b, 0, 2);                                         // fine positions, no limit
  for (int q = bound - 1, i = 0; i < static_cast<int>(peaks.size()); ++i) {
    const int rest = S - 1 - q;
    const int w = rest >= 2 ? static_cast<int>(kwmad_log2(static_cast<uint32_t>(rest - 1))) + 1 : 0;
    put_bits(b, static_cast<uint32_t>(peaks[static_cast<size_t>(i)].pos - q - 1), w);
    q = peaks[static_cast<size_t>(i)].pos;
  }
  put_peak_amps(b, peaks, width, t, pick);
  return peaks;
}

// Amplitudes and shapes of a list (width mode 0, 1 or 2) from level table t.
template <typename Pick>
void put_peak_amps(std::vector<uint8_t> &b, std::vector<BasePeak> &peaks, int width, int t, Pick pick) {
  static const int32_t *const kT[4] = {kwmadp_tbl_bp_levels0, kwmadp_tbl_bp_levels1, kwmadp_tbl_bp_levels2, kwmadp_tbl_bp_levels3};
  static const int kTn[4] = {18, 18, 12, 12};
  const int32_t *T = kT[t];
  const int m = kTn[t];
  for (BasePeak &k : peaks) {
    const int lv = 1 + pick(20);
    if (lv <= 4) put_code(b, BasePeakCodes::level(lv - 1));
    else put_code(b, BasePeakCodes::level(4)), put_bits(b, static_cast<uint32_t>(lv - 5), 4);
    const int shape = width == 0 ? 0 : pick(width == 1 ? 4 : 7);
    if (width != 0) put_code(b, BasePeakCodes::shape(width, shape));
    const int neg = pick(2);
    put_bits(b, static_cast<uint32_t>(neg), 1);
    const int32_t a = lv < m ? T[lv] : T[m - 1] + (T[m - 1] - T[m - 2]) * (lv - (m - 1));
    static const int kFirst[7] = {2, 2, -1, 2, 2, 1, 2}, kSecond[7] = {0, -2, 2, -1, 2, 2, 1};  // halves of a
    auto part = [&](int h) { return h == 2 ? a : (h == -2 ? -a : (h == 1 ? a / 2 : (h == -1 ? -(a / 2) : 0))); };
    k.first = part(kFirst[shape]) * (neg ? -1 : 1);
    k.second = part(kSecond[shape]) * (neg ? -1 : 1);
  }
}

// The previous list (positions at this size) moved by -1..1 or dropped
// (mode 2), kept at or above the bound two apart, and, with room above it,
// one to three new peaks after them (mode 3).
template <typename Pick>
std::vector<BasePeak> put_updated_peaks(std::vector<uint8_t> &b, int S, int bound, const std::vector<int> &list, int t,
                                        bool send_table, Pick pick) {
  const bool add = list.size() <= 20 && list.back() + 6 < S - 2 && pick(2) != 0;
  put_bits(b, add ? 3 : 2, 2);
  if (send_table) put_bits(b, static_cast<uint32_t>(t), 2);
  const int width = pick(3);
  if (width == 0) put_bits(b, 0, 1);
  else put_bits(b, 1, 1), put_bits(b, width == 2, 1);
  std::vector<BasePeak> peaks;
  int prev = bound - 2;
  for (int p : list) {
    const int np = p + pick(3) - 1;
    if (np < prev + 2 || np > S - 2) {
      put_code(b, BasePeakCodes::pos_delta(11));  // dropped
      continue;
    }
    put_code(b, BasePeakCodes::pos_delta(np - p + 5));
    peaks.push_back({np, 0, 0});
    prev = np;
  }
  if (add) {
    const int room = 32 - static_cast<int>(peaks.size());
    const int wd = room > 1 ? std::min(3, static_cast<int>(kwmad_log2(static_cast<uint32_t>(room - 1))) + 1) : 0;
    const int most = room > 1 ? std::min({3, 1 << wd, room}) : 1;
    const int N = 1 + pick(most);
    std::vector<int> fresh;
    for (int q = std::max(bound - 1, list.back() + 3), i = 0; i < N; ++i) {
      q += 2 + pick(std::max(1, (S - 2 - q) / (N + 1)));
      if (q > S - 2) break;
      fresh.push_back(q);
    }
    if (fresh.empty()) fresh.push_back(S - 2);
    if (room > 1) put_bits(b, static_cast<uint32_t>(fresh.size() - 1), wd);
    put_bits(b, 0, 2);  // fine positions, no limit
    for (int q = bound - 1, i = 0; i < static_cast<int>(fresh.size()); ++i) {
      const int rest = S - 1 - q;
      const int w = rest >= 2 ? static_cast<int>(kwmad_log2(static_cast<uint32_t>(rest - 1))) + 1 : 0;
      put_bits(b, static_cast<uint32_t>(fresh[static_cast<size_t>(i)] - q - 1), w);
      q = fresh[static_cast<size_t>(i)];
    }
    for (int q : fresh) peaks.push_back({q, 0, 0});
  }
  put_peak_amps(b, peaks, width, t, pick);
  return peaks;
}

// Base peaks of a tile: per channel its band offset, then for a channel
// coded in the base or the tile a new list or none (the level table goes
// with the frame's first list). The peaks' levels, in the unit of the tile's
// levels (8 fraction bits: each Q16 value loses its lower 8), go to lv.
struct TilePeaks {
  std::vector<int> offset;
  int count = 0, updates = 0;
};
// With `lists` (per channel, positions in units of the frame size F, which
// the decoder keeps from tile to tile), a channel may move, thin out and
// extend its previous list instead.
template <typename Pick>
TilePeaks put_tile_peaks(std::vector<uint8_t> &b, int size, int bound, const std::vector<bool> &base_coded,
                         const std::vector<uint8_t> &tile_coded, bool *table_sent, int *table,
                         std::vector<std::vector<double>> &lv, Pick pick, std::vector<std::vector<int>> *lists = nullptr,
                         int F = 0) {
  const size_t n = tile_coded.size();
  TilePeaks t;
  t.offset.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    t.offset[i] = pick(8) == 0 ? -4 - pick(4) : pick(8) - 3;
    put_peak_offset(b, t.offset[i]);
    std::vector<int> *kept = lists ? &(*lists)[i] : nullptr;
    if (!base_coded[i] && !tile_coded[i]) {
      if (kept) kept->clear();
      continue;
    }
    if (pick(4) == 0) {
      put_bits(b, 0, 2);  // no peaks
      if (kept) kept->clear();
      continue;
    }
    if (!*table_sent) *table = pick(4);
    const int unit = F > size ? F / size : 1;
    std::vector<int> here;
    if (kept)
      for (int p : *kept) here.push_back(p / unit);
    const bool update = kept && !here.empty() && pick(2) != 0;
    const std::vector<BasePeak> list = update ? put_updated_peaks(b, size, bound, here, *table, !*table_sent, pick)
                                              : put_new_peaks(b, size, bound, *table, !*table_sent, pick);
    t.updates += update;
    *table_sent = true;
    if (kept) {
      kept->clear();
      for (const BasePeak &q : list) kept->push_back(q.pos * unit);
    }
    for (const BasePeak &k : list) {
      lv[i][static_cast<size_t>(k.pos)] = (k.first >> 8) / 256.0;
      if (k.second != 0) lv[i][static_cast<size_t>(k.pos) + 1] = (k.second >> 8) / 256.0;
      ++t.count;
    }
  }
  return t;
}

struct OverlayOptions {
  int hole_freq = 0, full_split = 1, single_weight = 1, weight_step = 2, weights_first = 0, repeat = 0;
  bool peaks = false;  // base peaks above the coded bandwidth (with a single weight)
};

// Overlay tiles in every sub-frame whose holes fit the format's 31 ranges;
// plus mode 3 frame headers with base plus, no peaks and no fex.
struct OverlayWriter {
  OverlayOptions opt;
  uint32_t seed;
  bool add_to_model;
  uint32_t rate;
  std::mt19937 rng{seed};
  bool restart = true;
  int tiles = 0, values = 0, skipped = 0, peaks = 0;
  int64_t frame = -1;
  bool table_sent = false;
  int peak_table = 0;
  // The ninth tile damaged: cut after this many bits of the tile
  // (negative: whole), or with random bits.
  int cut_after = -1;
  bool flip = false;
  bool cut_hit = false;  // the cut fell inside the tile
  bool force = false;    // tiles also where a channel has more than 31 ranges
  int over = 0;          // such tiles written

  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  void operator()(PlusSfrm &p) {
    SubframeSyntax &s = *p.s;
    std::vector<uint8_t> &b = s.fill_data;
    b.clear();
    const int n = static_cast<int>(s.channels.size());
    if (p.frame != frame) frame = p.frame, table_sent = false;
    if (p.tile == 0) {
      put_bits(b, opt.peaks ? 0b1110 : 0b1010, 4);  // present, peaks or not, base plus, no fex
      put_bits(b, 1, 1);       // overlay
      put_bits(b, static_cast<uint32_t>(opt.hole_freq), 1);
      put_bits(b, static_cast<uint32_t>(opt.full_split), 1);
      put_bits(b, static_cast<uint32_t>(opt.single_weight), 1);
      put_bits(b, static_cast<uint32_t>(opt.weight_step - 1), 2);
      put_bits(b, static_cast<uint32_t>(opt.weights_first), 1);
      put_bits(b, static_cast<uint32_t>(opt.repeat), 1);
      put_bits(b, 0b001, 3);  // no cx, no rfx; presence bits explicit
    }
    const int size = s.size;
    int cb = 1;
    for (int i = 0; i < n; ++i) {
      if (!s.coded[static_cast<size_t>(i)]) continue;
      for (int k = 0; k < size; ++k)
        if (s.coefs[static_cast<size_t>(i)][static_cast<size_t>(k)] != 0) cb = std::max(cb, k + 1);
    }
    const int f = opt.hole_freq ? 800 : 400;
    const int hole = std::max(4, static_cast<int>(static_cast<int64_t>(f) * size / static_cast<int64_t>(rate / 2)));
    const int split = std::max(1, opt.full_split ? hole : hole >> 1);
    std::vector<std::vector<uint8_t>> mask(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      mask[static_cast<size_t>(i)] = hole_mask(s.coded[static_cast<size_t>(i)] ? &s.coefs[static_cast<size_t>(i)] : nullptr, size, cb, hole);
    // Joint bands: the members of a transformed group share their coded positions.
    const std::vector<int> &e = *p.edges;
    for (const GroupSyntax &g : s.groups) {
      if (g.kind == Xform::kIdentity || g.members.size() < 2) continue;
      for (size_t band = 0; band + 1 < e.size(); ++band) {
        if (!g.band_on.empty() && !g.band_on[band]) continue;
        for (int k = e[band]; k < std::min(e[band + 1], cb); ++k) {
          bool any = false;
          for (int m : g.members) any = any || mask[static_cast<size_t>(m)][static_cast<size_t>(k)];
          if (any)
            for (int m : g.members) mask[static_cast<size_t>(m)][static_cast<size_t>(k)] = 1;
        }
      }
    }
    std::vector<std::vector<std::pair<int, int>>> ranges(static_cast<size_t>(n));
    bool fits = true;
    for (int i = 0; i < n; ++i) {
      ranges[static_cast<size_t>(i)] = hole_ranges(mask[static_cast<size_t>(i)], cb, split);
      fits = fits && ranges[static_cast<size_t>(i)].size() <= 31;
    }
    if (!fits && force) ++over;
    if (!fits && !force) {
      ++skipped;
      put_bits(b, 0, 1);  // no tile here
      return;
    }
    put_bits(b, 1, 1);  // the sub-frame's base-plus bit: a tile follows
    const size_t tile_start = b.size();
    if (restart && opt.repeat) {
      put_bits(b, static_cast<uint32_t>(opt.hole_freq), 1);
      put_bits(b, static_cast<uint32_t>(opt.full_split), 1);
      put_bits(b, static_cast<uint32_t>(opt.single_weight), 1);
      put_bits(b, static_cast<uint32_t>(opt.weight_step - 1), 2);
      put_bits(b, static_cast<uint32_t>(opt.weights_first), 1);
    }
    restart = false;
    ++tiles;
    // Weights per channel: one, or one per range.
    std::vector<std::vector<int>> w(static_cast<size_t>(n));
    const int sw = 16 / opt.weight_step, sw_bits = sw < 2 ? 0 : pro_test_log2(sw - 1) + 1;
    auto write_weights = [&](int i) {
      auto &wi = w[static_cast<size_t>(i)];
      if (opt.single_weight) {
        wi = {pick(std::min(4, 1 << sw_bits))};
        put_bits(b, static_cast<uint32_t>(wi[0]), sw_bits);
      } else {
        wi.clear();
        for (size_t r = 0; r < ranges[static_cast<size_t>(i)].size(); ++r) wi.push_back(pick(5) - 1);
        WeightCode::write(b, wi);
      }
    };
    if (!opt.weights_first)
      for (int i = 0; i < n; ++i) write_weights(i);
    // Levels in the holes that lie in a range; coded flags per channel.
    std::vector<std::vector<int32_t>> lv(static_cast<size_t>(n), std::vector<int32_t>(static_cast<size_t>(size), 0));
    std::vector<uint8_t> tile_coded(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      // Weights read after the coded flag stay those of an earlier tile for
      // a channel that is not coded; a partner in a transformed group still
      // gets values, so every channel is coded then.
      const bool coded = (opt.weights_first && n > 1) || pick(5) != 0;
      put_bits(b, coded, 1);
      tile_coded[static_cast<size_t>(i)] = coded;
      if (!coded) continue;
      if (opt.weights_first) write_weights(i);
      std::vector<int32_t> logical(static_cast<size_t>(size), 0);
      int j = 0;
      for (int k = 0; k < size; ++k) {
        if (mask[static_cast<size_t>(i)][static_cast<size_t>(k)]) continue;
        bool in_range = false;
        for (const auto &r : ranges[static_cast<size_t>(i)]) in_range = in_range || (k >= r.first && k <= r.second);
        int32_t v = 0;
        if (in_range && pick(3) == 0) v = (pick(2) ? 1 : -1) * (1 + pick(pick(8) == 0 ? 40 : 3));
        logical[static_cast<size_t>(j++)] = v;
        lv[static_cast<size_t>(i)][static_cast<size_t>(k)] = v;
        values += v != 0;
      }
      pro_test::Encoder enc;
      enc.rl_set = pick(2);
      enc.encode(logical, false, 0, pro_test_log2(static_cast<uint32_t>(size - 1)) + 1);
      put_writer(b, enc.w);
    }
    // Base peaks from the coded bandwidth on (at most 30 ranges each: the
    // peaks take one more); every channel's band values there move by its
    // offset, which the peaks' steps take.
    std::vector<std::vector<double>> pk(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(size), 0.0));
    std::vector<int> pd(static_cast<size_t>(n), 0);
    int pj = 0;
    if (opt.peaks) {
      check(opt.single_weight != 0, "base peaks in overlay tiles with a weight per range");
      bool any_coded = false, fit = true;
      for (int i = 0; i < n; ++i) {
        any_coded = any_coded || s.coded[static_cast<size_t>(i)] || tile_coded[static_cast<size_t>(i)];
        fit = fit && ranges[static_cast<size_t>(i)].size() <= 30;
      }
      const bool any = any_coded && fit && cb < size - 8 && pick(5) != 0;
      if (any_coded) put_bits(b, any, 1);
      if (any) {
        for (int k = static_cast<int>(e.size()) - 2; k >= 0; --k)
          if (e[static_cast<size_t>(k)] < cb) {
            pj = k + 1;
            break;
          }
        const TilePeaks tp = put_tile_peaks(b, size, cb, s.coded, tile_coded, &table_sent, &peak_table, pk,
                                            [&](int k) { return pick(k); });
        pd = tp.offset;
        peaks += tp.count;
      }
    }
    if (tiles == 9) damage(b, tile_start, cut_after, flip, &cut_hit, rng);
    if (!add_to_model) return;
    model(p, lv, mask, ranges, w, cb);
    // The peaks: above the coded bandwidth nothing is transformed; each takes
    // its band's step, moved by the channel's offset from band pj on (the
    // writer's masks are flat with a step of 1 dB), and the single weight.
    for (int i = 0; i < n; ++i)
      for (int k = cb; k < size; ++k) {
        const double v = pk[static_cast<size_t>(i)][static_cast<size_t>(k)];
        if (v == 0) continue;
        size_t band = 0;
        while (band + 2 < e.size() && e[band + 1] <= k) ++band;
        const double off = static_cast<int>(band) >= pj ? std::pow(10.0, pd[static_cast<size_t>(i)] / 20.0) : 1.0;
        const double gain = std::pow(10.0, -opt.weight_step * w[static_cast<size_t>(i)][0] / 20.0);
        (*p.dec)[static_cast<size_t>(i)][static_cast<size_t>(k)] += v * (*p.Q)[static_cast<size_t>(i)][band] * off * gain;
      }
  }

  static int pro_test_log2(uint32_t v) { return static_cast<int>(kwmad_log2(v)); }

  // The tile's share of the decoded values, in the model's float arithmetic.
  void model(PlusSfrm &p, const std::vector<std::vector<int32_t>> &lv, const std::vector<std::vector<uint8_t>> &mask,
             const std::vector<std::vector<std::pair<int, int>>> &ranges, const std::vector<std::vector<int>> &w, int) {
    SubframeSyntax &s = *p.s;
    const int n = static_cast<int>(s.channels.size()), size = s.size;
    const std::vector<int> &e = *p.edges;
    std::vector<std::vector<double>> x(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(size), 0.0));
    // Weights come after the transform and the band step, or, when they
    // came first in the tile, before the transform.
    auto gain_of = [&](int i, int k) {
      const auto &rs = ranges[static_cast<size_t>(i)];
      const auto &wi = w[static_cast<size_t>(i)];
      for (size_t r = 0; r < rs.size(); ++r) {
        if (k < rs[r].first || k > rs[r].second) continue;
        const int wt = wi.empty() ? 0 : (opt.single_weight ? wi[0] : wi[r]);
        return std::pow(10.0, -opt.weight_step * wt / 20.0);
      }
      return 0.0;
    };
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < size; ++k)
        x[static_cast<size_t>(i)][static_cast<size_t>(k)] =
            lv[static_cast<size_t>(i)][static_cast<size_t>(k)] * (opt.weights_first ? gain_of(i, k) : 1.0);
    // Sum and difference of a stereo pair, or 1 + sqrt(2) in its bands
    // without the transform (base plus's own scale there).
    for (const GroupSyntax &g : s.groups) {
      if (g.kind != Xform::kMidSide || g.members.size() != 2) continue;
      const size_t a = static_cast<size_t>(g.members[0]), c = static_cast<size_t>(g.members[1]);
      for (size_t band = 0; band + 1 < e.size(); ++band) {
        const bool on = g.band_on.empty() || g.band_on[band];
        for (int k = e[band]; k < e[band + 1]; ++k) {
          const size_t q = static_cast<size_t>(k);
          if (on) {
            if (mask[a][q]) continue;
            const double l0 = x[a][q], l1 = x[c][q];
            x[a][q] = l0 - l1;
            x[c][q] = l0 + l1;
          } else {
            if (!mask[a][q]) x[a][q] *= 1 + 362.0 / 256;
            if (!mask[c][q]) x[c][q] *= 1 + 362.0 / 256;
          }
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      for (const auto &r : ranges[static_cast<size_t>(i)]) {
        for (int k = r.first; k <= r.second; ++k) {
          size_t band = 0;
          while (band + 2 < e.size() && e[band + 1] <= k) ++band;
          const double gain = opt.weights_first ? 1.0 : gain_of(i, k);
          (*p.dec)[static_cast<size_t>(i)][static_cast<size_t>(k)] +=
              x[static_cast<size_t>(i)][static_cast<size_t>(k)] * (*p.Q)[static_cast<size_t>(i)][band] * gain;
        }
      }
    }
  }
};

// Base-plus band edges of table t (28, 54, 89 or 162 bands at the largest
// size) at sub-frame size `size` of a frame of N.
inline std::vector<int> bp_band_edges(int t, uint32_t rate, int N, int size) {
  static const int kHz[28] = {100,  200,  300,  400,  510,  630,  770,  920,   1080,  1270,  1480,  1720,  2000,  2320,
                              2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};
  static const int kW[4] = {0, 1600, 800, 400};
  std::vector<int> hz;
  int a = 0;
  for (int b : kHz) {
    if (t == 0) {
      hz.push_back(b);
      continue;
    }
    const int k = std::max(1, (b - a) / kW[t]), st = (b - a) / k;
    for (int i = 1; i < k; ++i) hz.push_back(a + i * st);
    hz.push_back(b);
    a = b;
  }
  std::vector<int> e{0};
  for (int f : hz) {
    if (e.back() >= N) break;
    const int64_t c = static_cast<int64_t>(f) * 2 * N / rate;
    const int r = static_cast<int>((c + 2) / 4 * 4);
    if (r > e.back()) e.push_back(r);
  }
  e.back() = N;
  int shift = 0;
  while ((N >> shift) > size) ++shift;
  if (shift == 0) return e;
  std::vector<int> out{0};
  for (size_t j = 1; j < e.size(); ++j) {
    const int v = ((e[j] + (1 << (shift + 1))) >> (shift + 2)) * 4;
    if (v > out.back()) out.push_back(v);
  }
  return out;
}

inline void put_prefix(std::vector<uint8_t> &b, const wma_writer::Code &c) { put_bits(b, c.bits, c.len); }

// Scale-factor residues of n bands with a code set: run-level coded.
inline void write_sf_residues(std::vector<uint8_t> &b, const BpSfCodes &codes, int set, const std::vector<int> &d) {
  const std::vector<std::pair<int, int>> pairs = bp_sf_pairs(set);
  const int n = static_cast<int>(d.size());
  int pos = 0, last = -1;
  for (int i = 0; i < n; ++i)
    if (d[static_cast<size_t>(i)] != 0) last = i;
  for (int i = 0; i <= last; ++i) {
    const int v = d[static_cast<size_t>(i)];
    if (v == 0) continue;
    const int run = i - pos, lv = std::abs(v);
    int sym = -1;
    for (size_t j = 0; j < pairs.size(); ++j)
      if (pairs[j].first == run && pairs[j].second == lv) sym = static_cast<int>(j) + 2;
    if (sym >= 0) {
      put_prefix(b, codes.code[set][static_cast<size_t>(sym)]);
      put_bits(b, v > 0, 1);
    } else {
      check(run < 256 && lv < 256, "scale-factor escape");
      put_prefix(b, codes.code[set][0]);
      put_bits(b, static_cast<uint32_t>(lv << 9 | run << 1 | (v > 0)), 17);
    }
    pos = i + 1;
  }
  if (pos < n) put_prefix(b, codes.code[set][1]);
}

struct ExclusiveOptions {
  int band_table = 3, order = 0, linear = 1, nonlin = 1, repeat = 1, sf_step = 2;
  bool predictor = false;  // the predictor tool in some channels
  bool skip_some = false;  // now and then a sub-frame without a tile
  bool remap = false;      // run remapping in some channels
  bool harmonic = false;   // harmonic scans in some channels
  int overlap_limit = 0;   // 1, 2 or 4 hundredths of a second; 0 none
  bool sf_from_previous = false;  // scale factors predicted from the previous tile
  bool sf_from_reference = false;  // a pair's second channel coded against the first
  bool smoothing = false;  // group smoothing of the scale factors (band tables 1-3)
  bool peaks = false;      // base peaks above the tile's levels
  bool peak_updates = false;  // lists moved and extended from tile to tile
};

// Per base-plus band: 1 where its centre reaches a new core Bark band of the
// sub-frame (the first band always), the groups that smoothing works over.
inline std::vector<uint8_t> bp_group_starts(const std::vector<int> &e, const std::vector<int> &bark) {
  const int n = static_cast<int>(e.size()) - 1, B = static_cast<int>(bark.size()) - 1;
  std::vector<uint8_t> gs(static_cast<size_t>(n), 0);
  for (int i = 0, j = 0; i < n; ++i)
    while (j < B - 1 && (e[static_cast<size_t>(i)] + e[static_cast<size_t>(i) + 1]) / 2 >= bark[static_cast<size_t>(j) + 1])
      gs[static_cast<size_t>(i)] = 1, ++j;
  gs[0] = 1;
  return gs;
}

// A predictor smoothed over each band group: every band takes the group's
// mean, halves away from zero.
inline std::vector<int> bp_group_means(const std::vector<int> &v, const std::vector<uint8_t> &gs) {
  std::vector<int> out(v.size());
  for (size_t a = 0; a < v.size();) {
    size_t e = a + 1;
    while (e < v.size() && !gs[e]) ++e;
    double sum = 0;
    for (size_t k = a; k < e; ++k) sum += v[k];
    for (size_t k = a; k < e; ++k) out[k] = static_cast<int>(std::round(sum / static_cast<double>(e - a)));
    a = e;
  }
  return out;
}

// The order smoothing sends band values in: the groups' first bands, then
// the rest, both in band order.
inline std::vector<int> bp_group_order(const std::vector<int> &v, const std::vector<uint8_t> &gs) {
  std::vector<int> out;
  for (size_t k = 0; k < v.size(); ++k)
    if (gs[k]) out.push_back(v[k]);
  for (size_t k = 0; k < v.size(); ++k)
    if (!gs[k]) out.push_back(v[k]);
  return out;
}

// What is sent for the scale factors `sf` over predictor `pred` with group
// smoothing: differences inside each group (a group's first band against
// the smoothed predictor alone), in the group order.
inline std::vector<int> bp_smoothed_residues(const std::vector<int> &sf, const std::vector<int> &pred, const std::vector<uint8_t> &gs) {
  const std::vector<int> mean = bp_group_means(pred, gs);
  std::vector<int> r(sf.size());
  for (size_t k = 0; k < sf.size(); ++k) r[k] = sf[k] - mean[k] - (gs[k] ? 0 : sf[k - 1] - mean[k - 1]);
  return bp_group_order(r, gs);
}


// The scan order of a harmonic scan: period P + 1 and eighths f, harmonics
// o to K, window w.
inline std::vector<int> harmonic_scan(int size, int P, int f, int o, int K, int w, int *starts) {
  const int L = 8 * (P + 1) + f;
  std::vector<int> pos{0};
  for (int k = 1; k < size / 8; ++k) {
    const int q = std::max(0, (k * L + 4) / 8 - w);
    if (q >= size) break;
    pos.push_back(q);
  }
  *starts = static_cast<int>(pos.size());
  std::vector<int> scan;
  if (K >= *starts || o > K) return scan;
  for (int i = 0; i < pos[static_cast<size_t>(o)]; ++i) scan.push_back(i);
  std::vector<int> next;
  for (int h = o; h < K; ++h) next.push_back(pos[static_cast<size_t>(h)]);
  for (int round = 0; static_cast<int>(scan.size()) < pos[static_cast<size_t>(K)]; ++round) {
    for (int h = o; h < K; ++h) {
      int &c = next[static_cast<size_t>(h - o)];
      const int end = pos[static_cast<size_t>(h) + 1];
      // The first round takes the window, later rounds one position.
      for (int take = round == 0 ? w + 1 : 1; take > 0 && c < end; --take) scan.push_back(c++);
    }
  }
  for (int i = pos[static_cast<size_t>(K)]; i < size; ++i) scan.push_back(i);
  return scan;
}

// The order table of run remapping: runs below M stay; from M on the runs
// N, M, then N - t, N + t, M + t for t = 1, 2, ... until the two ends meet.
inline std::vector<int> remap_table(int size, int N, int M) {
  const int T = 2 * (size / 8);
  std::vector<int> t(static_cast<size_t>(T));
  for (int i = 0; i < T; ++i) t[static_cast<size_t>(i)] = i;
  std::vector<int> seq;
  for (int k = 0;; ++k) {
    seq.push_back(N - k);
    if (k > 0) seq.push_back(N + k);
    if (N - k == M + k) break;
    seq.push_back(M + k);
    if (N - k == M + k + 1) break;
    if (static_cast<int>(seq.size()) > T) break;
  }
  for (size_t i = 0; i < seq.size() && M + static_cast<int>(i) < T; ++i) t[static_cast<size_t>(M) + i] = seq[i];
  return t;
}

struct ExclusiveWriter {
  ExclusiveOptions opt;
  uint32_t seed;
  bool add_to_model;
  uint32_t rate;
  int N;  // frame size
  const BpSfCodes *codes;
  std::mt19937 rng{seed};
  bool restart = true;
  bool prev_valid[8] = {};
  std::vector<int> prev_sf = {};  // the group's last scale factors and their sub-frame size
  int prev_size = 0;
  int tiles = 0, values = 0, predicted = 0, remapped = 0, scanned = 0, sf_predicted = 0, sf_referenced = 0, smoothed = 0;
  int peaks = 0, peak_tiles = 0, peak_updates = 0;
  std::vector<int> peak_lists[8] = {};  // per channel, in frame units
  int peak_field_at = -1, peak_field_len = 0;  // the ninth tile's peak field, in bits from the tile's start
  int64_t frame = -1;
  bool table_sent = false;
  int peak_table = 0;
  int cut_after = -1;
  bool flip = false, cut_hit = false;

  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  static int lg(uint32_t v) { return static_cast<int>(kwmad_log2(v)); }
  void put_table(std::vector<uint8_t> &b) const {
    static const char *const k[4] = {"0", "10", "110", "111"};
    put_code(b, k[opt.band_table]);
  }

  void operator()(PlusSfrm &p) {
    SubframeSyntax &s = *p.s;
    std::vector<uint8_t> &b = s.fill_data;
    b.clear();
    const int n = static_cast<int>(s.channels.size()), size = s.size;
    if (p.frame != frame) frame = p.frame, table_sent = false;
    if (p.tile == 0) {
      put_bits(b, opt.peaks ? 0b1110 : 0b1010, 4);  // present, peaks or not, base plus, no fex
      put_bits(b, 0, 1);       // exclusive
      put_table(b);
      put_bits(b, static_cast<uint32_t>(opt.order), 1);
      put_bits(b, static_cast<uint32_t>(opt.linear), 1);
      if (!opt.linear) put_bits(b, static_cast<uint32_t>(opt.nonlin), 2);
      put_bits(b, static_cast<uint32_t>(opt.repeat), 1);
      put_bits(b, 0, 1);       // the base-plus codes
      put_bits(b, opt.overlap_limit != 0, 1);
      if (opt.overlap_limit == 1) put_bits(b, 0, 1);
      if (opt.overlap_limit >= 2) put_bits(b, opt.overlap_limit == 2 ? 0b10 : 0b11, 2);
      put_bits(b, 0b001, 3);   // no cx, no rfx; presence bits explicit
    }
    if (opt.skip_some && pick(7) == 0) {
      put_bits(b, 0, 1);
      for (bool &v : prev_valid) v = false;
      return;
    }
    put_bits(b, 1, 1);  // the sub-frame's base-plus bit: a tile follows
    const size_t tile_start = b.size();
    if (restart) {
      for (bool &v : prev_valid) v = false;
      if (opt.repeat) {
        put_table(b);
        put_bits(b, static_cast<uint32_t>(opt.order), 1);
        put_bits(b, static_cast<uint32_t>(opt.linear), 1);
        if (!opt.linear) put_bits(b, static_cast<uint32_t>(opt.nonlin), 2);
        put_bits(b, 0, 1);
      }
      put_bits(b, static_cast<uint32_t>(opt.sf_step - 1), 2);
      restart = false;
    }
    ++tiles;
    bool any = false;
    int cb = 1;
    for (int i = 0; i < n; ++i) {
      if (!s.coded[static_cast<size_t>(i)]) continue;
      any = true;
      for (int k = 0; k < size; ++k)
        if (s.coefs[static_cast<size_t>(i)][static_cast<size_t>(k)] != 0) cb = std::max(cb, k + 1);
    }
    const int s0 = any ? cb : 0;
    // One group: sum and difference, or none, over some bands.
    const std::vector<int> &bark = *p.edges;
    const int B = static_cast<int>(bark.size()) - 1;
    bool ms = false;
    std::vector<uint8_t> band_on(static_cast<size_t>(B), 1);
    if (n == 2) {
      put_bits(b, 0, 1);
      ms = pick(3) != 0;
      if (ms) {
        put_bits(b, 0, 1);
        const bool all = pick(2) != 0;
        put_bits(b, all, 1);
        if (!all)
          for (auto &f : band_on) f = static_cast<uint8_t>(pick(3) != 0), put_bits(b, f, 1);
      } else {
        put_bits(b, 0b10, 2);  // identity
      }
    }
    // Scale factors, shared by the group: mode 0 or from the previous tile,
    // smoothed over the band groups or not.
    const std::vector<int> e = bp_band_edges(opt.band_table, rate, N, size);
    const int nb = static_cast<int>(e.size()) - 1;
    // Per member (a pair's second channel then from the first, mode 1), or
    // once for the group.
    const bool per_member = opt.sf_from_reference && n == 2 && pick(2) != 0;
    if (n == 2) put_bits(b, per_member ? 0 : 1, 1);
    if (per_member) put_bits(b, 1, 1);
    // Mode 2: each band from the previous tile's scale factor at its centre
    // (the previous layout's band whose end first reaches it), else mode 0.
    const bool from_prev = opt.sf_from_previous && prev_valid[s.channels[0]] && pick(3) != 0;
    if (prev_valid[s.channels[0]]) put_bits(b, from_prev, 1);
    const bool smooth = opt.smoothing && opt.band_table != 0;
    if (opt.band_table != 0) put_bits(b, smooth, 1);
    const std::vector<uint8_t> gs = bp_group_starts(e, bark);
    smoothed += smooth && static_cast<int>(std::count(gs.begin(), gs.end(), 1)) < nb;
    const int set = pick(4);
    put_bits(b, static_cast<uint32_t>(set), 2);
    std::vector<int> sf(static_cast<size_t>(nb));
    const int top = 45 / opt.sf_step;
    for (int k = 0; k < nb; ++k) sf[static_cast<size_t>(k)] = top - (k * 6 / std::max(1, nb)) + (pick(4) == 0 ? pick(3) - 1 : 0);
    if (pick(5) == 0) sf[static_cast<size_t>(pick(nb))] += 40;  // an escape
    // Smoothed, values that change band by band inside the groups, so that
    // the order they are sent in matters.
    if (smooth)
      for (int &v : sf) v += pick(5) - 2;
    std::vector<int> d(static_cast<size_t>(nb));
    if (from_prev) {
      ++sf_predicted;
      const std::vector<int> pe = bp_band_edges(opt.band_table, rate, N, prev_size);
      const int ps = lg(static_cast<uint32_t>(N / prev_size)), cs = lg(static_cast<uint32_t>(N / size));
      for (int k = 0; k < nb; ++k) {
        const int c = ((e[static_cast<size_t>(k)] + e[static_cast<size_t>(k) + 1] - 1) << cs) / 2;
        size_t j = 0;
        while (j + 2 < pe.size() && (pe[j + 1] << ps) < c) ++j;
        d[static_cast<size_t>(k)] = prev_sf[std::min(j, prev_sf.size() - 1)];
      }
      // d holds the resampled previous tile here: the predictor.
      if (smooth) {
        d = bp_smoothed_residues(sf, d, gs);
      } else {
        for (int k = 0; k < nb; ++k) d[static_cast<size_t>(k)] = sf[static_cast<size_t>(k)] - d[static_cast<size_t>(k)];
      }
    } else {
      for (int k = 0; k < nb; ++k) d[static_cast<size_t>(k)] = sf[static_cast<size_t>(k)] - (k ? sf[static_cast<size_t>(k - 1)] : top);
      // Smoothing without a predictor only reorders the differences.
      if (smooth) d = bp_group_order(d, gs);
    }
    prev_sf = sf;
    prev_size = size;
    write_sf_residues(b, *codes, set, d);
    std::vector<int> sf1 = sf;
    if (per_member) {
      ++sf_referenced;
      put_bits(b, 1, 1);
      if (prev_valid[s.channels[1]]) put_bits(b, 0, 1);
      put_bits(b, 1, 1);  // from the reference channel
      if (opt.band_table != 0) put_bits(b, smooth, 1);
      const int set1 = pick(4);
      put_bits(b, static_cast<uint32_t>(set1), 2);
      std::vector<int> d1(static_cast<size_t>(nb));
      // Smoothed, the reference enters as its group means.
      if (smooth) sf1 = bp_group_means(sf, gs);
      for (int k = 0; k < nb; ++k) {
        d1[static_cast<size_t>(k)] = pick(5) - 2;
        sf1[static_cast<size_t>(k)] += d1[static_cast<size_t>(k)];
      }
      write_sf_residues(b, *codes, set1, smooth ? bp_smoothed_residues(sf1, sf, gs) : d1);
    }
    for (int c : s.channels) prev_valid[c] = true;
    const int largest = *std::max_element(sf.begin(), sf.end());
    const int largest1 = *std::max_element(sf1.begin(), sf1.end());
    // Global step and step offsets.
    // Smoothed tiles 12 dB louder: a scale factor in the wrong band must
    // show well above the bound.
    const int base = (16 * 90) >> 4, q = 38 + pick(8) + (smooth ? 12 : 0);
    int v = q - base;
    if (v >= -31 && v <= 30) {
      put_bits(b, static_cast<uint32_t>(v & 63), 6);
    } else {
      const int sign = v > 0 ? 1 : -1;
      put_bits(b, sign > 0 ? 31u : 32u, 6);
      int rest = sign > 0 ? v - 31 : -v - 32;
      while (rest >= 31) put_bits(b, 31, 5), rest -= 31;
      put_bits(b, static_cast<uint32_t>(rest), 5);
    }
    std::vector<int> off(static_cast<size_t>(n), 0);
    if (n > 1) {
      put_bits(b, 0, 3);
      for (int i = 0; i < n; ++i) off[static_cast<size_t>(i)] = pick(2), put_bits(b, static_cast<uint32_t>(off[static_cast<size_t>(i)]), 1);
    }
    // Levels from the coded start.
    std::vector<std::vector<double>> y(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(size), 0.0));
    const int reach = s0 + (size - s0) * 2 / 3;
    std::vector<uint8_t> tile_coded(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      const bool coded = pick(6) != 0;
      put_bits(b, coded, 1);
      if (!coded) continue;
      tile_coded[static_cast<size_t>(i)] = 1;
      std::vector<int32_t> lv(static_cast<size_t>(size - s0), 0);
      for (int k = s0; k < reach; ++k)
        if (pick(3) == 0) lv[static_cast<size_t>(k - s0)] = (pick(2) ? 1 : -1) * (1 + pick(pick(10) == 0 ? 30 : 3));
      for (int k = 0; k < size - s0; ++k) y[static_cast<size_t>(i)][static_cast<size_t>(s0 + k)] = lv[static_cast<size_t>(k)];
      for (int32_t x : lv) values += x != 0;
      std::vector<int32_t> logical(static_cast<size_t>(size), 0);
      int P = 0, f = 0, o = 0, K = 0, w = 0, starts = 0;
      std::vector<int> scan;
      if (opt.harmonic && pick(2)) {
        P = 7 + pick(size / 16 - 7), f = pick(8), o = pick(3), w = pick(4);
        const int H = 8 * size / (8 * (P + 1) + f);
        harmonic_scan(size, P, f, o, 0, w, &starts);
        K = std::min({H, starts - 1, o + 1 + pick(6)});
        if (K >= o) scan = harmonic_scan(size, P, f, o, K, w, &starts);
      }
      if (!scan.empty()) {
        ++scanned;
        put_code(b, "110");
        put_bits(b, static_cast<uint32_t>(P), lg(static_cast<uint32_t>(size / 16)));
        put_bits(b, static_cast<uint32_t>(f), 3);
        put_bits(b, static_cast<uint32_t>(o), 3);
        const int H = 8 * size / (8 * (P + 1) + f);
        put_bits(b, static_cast<uint32_t>(K), H < 2 ? 0 : lg(static_cast<uint32_t>(H - 1)) + 1);
        put_bits(b, static_cast<uint32_t>(w), 2);
        // The levels in scan order; only positions the tile holds get them.
        for (size_t j = 0; j < scan.size(); ++j) {
          const int a = scan[j];
          logical[j] = a < size - s0 ? lv[static_cast<size_t>(a)] : 0;
        }
      } else if (opt.remap && pick(2)) {
        ++remapped;
        // Logical levels whose runs the table maps to the actual positions.
        put_code(b, "111");
        const int wN = lg(static_cast<uint32_t>(size / 8));
        const int Nv = 1 + pick(1 << wN);
        put_bits(b, static_cast<uint32_t>(Nv - 1), wN);
        int Mv = 0;
        if (Nv >= 4) {
          const int wM = lg(static_cast<uint32_t>(Nv / 2 - 1)) + 1;
          Mv = pick(std::min(1 << wM, Nv / 2));
          put_bits(b, static_cast<uint32_t>(Mv), wM);
        }
        const std::vector<int> table = remap_table(size, Nv, Mv);
        std::fill(y[static_cast<size_t>(i)].begin(), y[static_cast<size_t>(i)].end(), 0.0);
        values -= static_cast<int>(std::count_if(lv.begin(), lv.end(), [](int32_t x) { return x != 0; }));
        int64_t actual = -1;
        int last = -1;
        for (int k = 0; k < (size - s0) / 3; ++k) {
          if (pick(3) != 0) continue;
          const int32_t lvl = (pick(2) ? 1 : -1) * (1 + pick(3));
          logical[static_cast<size_t>(k)] = lvl;
          const int run = k - last - 1;
          actual += (run < static_cast<int>(table.size()) ? table[static_cast<size_t>(run)] : run) + 1;
          last = k;
          if (actual <= size - 1 - s0) y[static_cast<size_t>(i)][static_cast<size_t>(s0 + actual)] = lvl, ++values;
        }
      } else if (opt.predictor && pick(2)) {
        ++predicted;
        // Order 2, precision 4: tap = value - 31.
        put_code(b, "10");
        put_code(b, "10");
        put_bits(b, 3, 3);
        if (size >= 129) put_bits(b, 0, lg(static_cast<uint32_t>(size >> 7)));  // one segment
        const int taps[2] = {pick(9) - 4, pick(7) - 3};
        for (int t : taps) put_bits(b, static_cast<uint32_t>(t + 31), 6);
        for (int k = 0; k < size - s0; ++k) {
          int64_t pred = 0;
          if (k >= 2) {
            const int64_t acc = static_cast<int64_t>(lv[static_cast<size_t>(k - 1)]) * taps[0] + static_cast<int64_t>(lv[static_cast<size_t>(k - 2)]) * taps[1];
            pred = (acc + 8) >> 4;
          }
          logical[static_cast<size_t>(k)] = lv[static_cast<size_t>(k)] - static_cast<int32_t>(pred);
        }
      } else {
        put_bits(b, 0, 1);
        for (int k = 0; k < size - s0; ++k) logical[static_cast<size_t>(k)] = lv[static_cast<size_t>(k)];
      }
      pro_test::Encoder enc;
      enc.adaptive = true;
      enc.encode(logical, false, 0, lg(static_cast<uint32_t>(size - 1)) + 1);
      put_writer(b, enc.w);
    }
    // Base peaks above the highest level of any channel: every channel's
    // band values from that bound on move by its offset, and a coded
    // channel may carry a new list.
    std::vector<std::vector<int>> sfp = {sf, sf1};
    if (opt.peaks) {
      int bound = 0;
      for (int i = 0; i < n; ++i)
        for (int k = size - 1; k >= s0; --k)
          if (y[static_cast<size_t>(i)][static_cast<size_t>(k)] != 0) {
            bound = std::max(bound, k + 1);
            break;
          }
      const bool any_peaks = bound > 0 && bound < size - 8 && pick(5) != 0;
      const size_t field_at = b.size();
      // The presence bit is read only when some channel is coded.
      bool any_coded = false;
      for (int i = 0; i < n; ++i) any_coded = any_coded || s.coded[static_cast<size_t>(i)] || tile_coded[static_cast<size_t>(i)];
      if (any_coded) put_bits(b, any_peaks, 1);
      if (!any_peaks)
        for (int c : s.channels) peak_lists[c].clear();
      if (any_peaks) {
        ++peak_tiles;
        int j = 0;
        for (int k = nb - 1; k >= 0; --k)
          if (e[static_cast<size_t>(k)] < bound) {
            j = k + 1;
            break;
          }
        std::vector<std::vector<int>> lists(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) lists[static_cast<size_t>(i)] = peak_lists[s.channels[static_cast<size_t>(i)]];
        const TilePeaks tp = put_tile_peaks(b, size, bound, s.coded, tile_coded, &table_sent, &peak_table, y,
                                            [&](int k) { return pick(k); }, opt.peak_updates ? &lists : nullptr, N);
        for (int i = 0; i < n; ++i) peak_lists[s.channels[static_cast<size_t>(i)]] = lists[static_cast<size_t>(i)];
        peaks += tp.count;
        peak_updates += tp.updates;
        // The scale factors from the peaks' bound on move by the offsets.
        for (int i = 0; i < n; ++i) {
          std::vector<int> &vals = sfp[static_cast<size_t>(i)];
          const int base_v = vals[static_cast<size_t>(std::max(j - 1, 0))];
          for (int k = j; k < nb; ++k) vals[static_cast<size_t>(k)] = base_v + tp.offset[static_cast<size_t>(i)];
        }
      }
      if (tiles == 9) peak_field_at = static_cast<int>(field_at - tile_start), peak_field_len = static_cast<int>(b.size() - field_at);
    }
    if (tiles == 9) damage(b, tile_start, cut_after, flip, &cut_hit, rng);
    if (!add_to_model) return;
    // The model: transform of the pair (before or after the band steps),
    // band steps of the base-plus layout, non-linear levels.
    auto transform = [&](std::vector<std::vector<double>> &x) {
      if (n != 2 || !ms) return;
      for (int band = 0; band < B; ++band)
        for (int k = std::max(s0, bark[static_cast<size_t>(band)]); k < bark[static_cast<size_t>(band) + 1]; ++k) {
          double &a = x[0][static_cast<size_t>(k)], &c = x[1][static_cast<size_t>(k)];
          if (band_on[static_cast<size_t>(band)]) {
            const double l0 = a, l1 = c;
            a = l0 - l1;
            c = l0 + l1;
          } else {
            a *= 1 + 362.0 / 256;
            c *= 1 + 362.0 / 256;
          }
        }
    };
    static const int32_t *const kT[4] = {kwmadp_tbl_bp_levels0, kwmadp_tbl_bp_levels1, kwmadp_tbl_bp_levels2, kwmadp_tbl_bp_levels3};
    static const int kTn[4] = {18, 18, 12, 12};
    auto quant = [&](std::vector<std::vector<double>> &x) {
      for (int i = 0; i < n; ++i)
        for (int band = 0; band < nb; ++band) {
          const int sfi = sfp[static_cast<size_t>(i)][static_cast<size_t>(band)] - (i == 0 ? largest : largest1);
          const double g = std::pow(10.0, (off[static_cast<size_t>(i)] + q + sfi * opt.sf_step) / 20.0);
          for (int k = std::max(s0, e[static_cast<size_t>(band)]); k < e[static_cast<size_t>(band) + 1]; ++k) {
            double &val = x[static_cast<size_t>(i)][static_cast<size_t>(k)];
            // The level table maps the whole level; a peak's fraction
            // rides on the table's ratio, and a peak below one level is lost.
            if (!opt.linear && val != 0) {
              const int a = static_cast<int>(std::fabs(val)), m = kTn[opt.nonlin];
              const int32_t *T = kT[opt.nonlin];
              const double t = a < m ? T[a] : T[m - 1] + static_cast<double>(T[m - 1] - T[m - 2]) * (a - (m - 1));
              val = a == 0 ? 0.0 : val * std::floor(t / a) / 65536.0;
            }
            val *= g;
          }
        }
    };
    if (opt.order == 0) transform(y), quant(y);
    else quant(y), transform(y);
    for (int i = 0; i < n; ++i)
      for (int k = s0; k < size; ++k) (*p.dec)[static_cast<size_t>(i)][static_cast<size_t>(k)] += y[static_cast<size_t>(i)][static_cast<size_t>(k)];
  }
};

}  // namespace wma_writer
