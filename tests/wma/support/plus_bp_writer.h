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
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wma/pro_encoder.h"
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

struct OverlayOptions {
  int hole_freq = 0, full_split = 1, single_weight = 1, weight_step = 2, weights_first = 0, repeat = 0;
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
  int tiles = 0, values = 0, skipped = 0;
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
    if (p.tile == 0) {
      put_bits(b, 0b1010, 4);  // present, no peaks, base plus, no fex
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
    for (int i = 0; i < n; ++i) {
      // Weights read after the coded flag stay those of an earlier tile for
      // a channel that is not coded; a partner in a transformed group still
      // gets values, so every channel is coded then.
      const bool coded = (opt.weights_first && n > 1) || pick(5) != 0;
      put_bits(b, coded, 1);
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
    if (cut_after >= 0 && tiles == 9 && b.size() > tile_start + static_cast<size_t>(cut_after)) {
      b.resize(tile_start + static_cast<size_t>(cut_after));
      cut_hit = true;
    }
    if (flip && tiles == 9)
      for (size_t k = tile_start; k < b.size(); ++k)
        if (pick(16) == 0) b[k] ^= 1u;
    if (!add_to_model) return;
    model(p, lv, mask, ranges, w, cb);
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

}  // namespace wma_writer
