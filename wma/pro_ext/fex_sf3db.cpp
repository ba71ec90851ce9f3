// Frequency-extension scale factors in 3 dB steps, one group of a channel's
// scale bands (the coding domain's syntax) or one group per tile of a
// frame's run (the reconstruction domain's base-band gains): magnitudes as run-level
// sequences of five classes, literals merged in front, then the signs, part
// of them carried by the values written past the end of each class.
#include <algorithm>
#include <cstring>

#include "wma/pro_ext/fex_tile.h"

namespace olmk::wma {
namespace {

constexpr int32_t kMissing = 0x7FFF;  // class C: no value at this position

// One class: its tree, the value its runs consist of, its escape symbol
// (-1: none) and its table as (level, longest run) pairs; the symbols list
// the pairs level by level, runs ascending from 0.
struct RlClass {
  int32_t tree;
  int32_t fill;
  int32_t escape;
  int32_t n_levels;
  int32_t levels[10][2];
};

const RlClass kClasses[5] = {
    {kFexSf3dbA, 1, 62, 10, {{0, 12}, {2, 9}, {3, 7}, {4, 6}, {5, 4}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 2}}},
    {kFexSf3dbB, 1, -1, 7, {{0, 16}, {2, 12}, {3, 8}, {4, 6}, {5, 4}, {6, 2}, {7, 2}}},
    {kFexSf3dbC, kMissing, -1, 6, {{0, 24}, {1, 24}, {2, 20}, {3, 16}, {4, 12}, {5, 8}}},
    {kFexSf3dbD, 0, 29, 5, {{1, 9}, {2, 7}, {3, 4}, {4, 3}, {5, 1}}},
    {kFexSf3dbE, 0, 32, 5, {{1, 17}, {2, 5}, {3, 5}, {4, 0}, {5, 0}}},
};

int32_t get(PlusState *s, int32_t n, uint32_t *v) {
  *v = 0;
  if (n == 0) return 0;
  if (plus_bits_left(s) < n || !plus_needs(s, n)) return kErrPlusShort;
  *v = kcmn_bsr_read(&s->r, n);
  return 0;
}

// Sign bits, most significant first in each word.
struct Signs {
  uint32_t words[8];
  int32_t n = 0;  // bits appended
  void append(int32_t v) {
    if (n >= 256) return;
    words[n / 32] |= static_cast<uint32_t>(v) << (31 - n % 32);
    ++n;
  }
  bool bit(int32_t i) const { return i < n && ((words[i / 32] >> (31 - i % 32)) & 1u); }
};

// The run-level sequence of one class over N values at vals[0..]; *k gets
// the positions written past them, *nz the entries that are neither zero
// nor missing, *longest whether the last symbol had its level's longest run.
int32_t dec_class(PlusState *s, const RlClass &c, int32_t *vals, int32_t room, int32_t N, int32_t *k, int32_t *nz,
                  bool *longest, int32_t *last_level) {
  *k = *nz = 0;
  *longest = false;
  *last_level = 0;
  if (N <= 0) return 0;
  const int16_t *tree = nullptr;
  int32_t e = fex_sf_tree(c.tree, &tree);
  if (e < 0) return e;
  const int32_t symbols = fex_sf_tree_symbols(c.tree);
  int32_t pos = 0;
  while (pos < N) {
    uint32_t len = 0, sym = 0;
    if (huff_dec_get(tree, &s->r, &len, &sym, nullptr) < 0 || len == 0 || sym >= static_cast<uint32_t>(symbols))
      return kErrBrokenFrame;
    if (plus_bits_left(s) < static_cast<int32_t>(len)) return kErrPlusShort;
    kcmn_bsr_skip(&s->r, static_cast<int32_t>(len));
    int32_t run = 0, level = 0;
    *longest = false;
    if (static_cast<int32_t>(sym) == c.escape) {
      uint32_t chunk = 0;
      do {
        if ((e = get(s, 4, &chunk)) < 0) return e;
        run += static_cast<int32_t>(chunk);
        if (run > room) break;  // far past any slot: refused below
      } while (chunk == 15);
      level = 1;
      do {
        if ((e = get(s, 3, &chunk)) < 0) return e;
        level += static_cast<int32_t>(chunk);
      } while (chunk == 7 && level < kMissing);
      if (level > kMissing) return kErrFail;
      if (c.tree == kFexSf3dbA && level == 1) level = 0;
      for (int32_t i = 0; i < c.n_levels; ++i)
        if (c.levels[i][0] == level) run += c.levels[i][1] + 1;
    } else {
      int32_t left = static_cast<int32_t>(sym);
      for (int32_t i = 0; i < c.n_levels; ++i) {
        const int32_t runs = c.levels[i][1] + 1;
        if (left < runs) {
          level = c.levels[i][0];
          run = left;
          *longest = left == c.levels[i][1];
          break;
        }
        left -= runs;
      }
    }
    if (pos + run >= room) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    for (int32_t i = 0; i < run; ++i) vals[pos++] = c.fill;
    vals[pos++] = level;
    *last_level = level;
  }
  *k = pos - N;
  for (int32_t i = 0; i < pos; ++i) *nz += vals[i] != 0 && vals[i] != kMissing;
  return 0;
}

int32_t literal_3db(PlusState *s, int32_t *literal) {
  uint32_t v = 0;
  int32_t e;
  if ((e = get(s, 5, &v)) < 0) return e;
  *literal = static_cast<int32_t>(v);
  if (*literal == 31) {
    if ((e = get(s, 3, &v)) < 0) return e;
    *literal += static_cast<int32_t>(v);
  }
  return 0;
}

struct Group {
  int32_t size;
  uint8_t state;
  int32_t literal;
  bool has_literal() const { return state == 1 && size >= 1; }
};

constexpr int32_t kClassOfState[6] = {0, 0, 1, 2, 3, 4};

// The values of every group, class by class (a class's groups in group
// order, each literal in front of its group's values), signs applied and
// the prediction offset added; room bounds the positions written.
int32_t decode_values(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t room, const Group *g, int32_t ng) {
  int32_t N[5] = {}, n_lit = 0, total = 0;
  for (int32_t i = 0; i < ng; ++i) {
    if (g[i].state > 5 || g[i].size < 0) return kErrFail;
    N[kClassOfState[g[i].state]] += g[i].size - (g[i].has_literal() ? 1 : 0);
    n_lit += g[i].has_literal() ? 1 : 0;
    total += g[i].size;
  }
  if (total > room) return kErrBrokenFrame;
  Signs sg{};
  std::memset(sg.words, 0, sizeof(sg.words));
  int32_t need = 0, at = 0, e;
  for (int32_t c = 0; c < 5; ++c) {
    const int32_t Nc = N[c];
    int32_t k = 0, nz = 0, last = 0;
    bool longest = false;
    if ((e = dec_class(s, kClasses[c], vals + at, room - at, Nc, &k, &nz, &longest, &last)) < 0) return e;
    if (k >= 1) {
      int32_t p = k, r = 1;
      if (c == 0) r = k - 1;
      if (c == 1) r = k - 1, p = longest ? k - 1 : k;
      if (c == 2) {
        if (longest) p = k - 1, r = last != 0 ? 1 : 0;
      }
      for (int32_t i = 0; i < p; ++i) {
        const int32_t x = vals[at + Nc + i];
        sg.append(x == kMissing ? 0 : x);
      }
      nz -= r;
    }
    need += nz;
    at += Nc;
    if (c == 0 && n_lit > 0) {
      // Downwards from the end, so that every value moves once: each
      // literal, stored negated, goes in front of its group's values.
      int32_t rd = Nc - 1, wr = rd + n_lit;
      for (int32_t i = ng - 1; i >= 0; --i) {
        if (kClassOfState[g[i].state] != 0) continue;
        const bool lit = g[i].has_literal();
        for (int32_t j = 0; j < g[i].size - (lit ? 1 : 0) && rd >= 0; ++j) vals[wr--] = vals[rd--];
        if (lit && wr >= 0) vals[wr--] = -g[i].literal;
      }
      if (rd != -1 || wr != -1) {
        say_corrupt();
        return kErrBrokenFrame;
      }
      at += n_lit;
    }
  }
  if (at != total) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  uint32_t v = 0;
  while (sg.n < need) {
    if ((e = get(s, 1, &v)) < 0) return e;
    if (sg.n >= 256) return kErrBrokenFrame;
    sg.append(static_cast<int32_t>(v));
  }
  for (int32_t i = 0, b = 0; i < total; ++i) {
    int32_t x = vals[i];
    if (x != kMissing && x != 0) {
      if (x < 0) x = -x;
      else if (sg.bit(b++)) x = -x;
    }
    vals[i] = x == kMissing ? x : x + fx->sf_pred_offset;
  }
  return 0;
}

constexpr int32_t kMaxRunTiles = 64;  // groups: one per tile of a frame's run at most

// The groups' values lie class by class, which is state by state: each
// group's start, the absolute (state 5) values negated.
void distribute(const Group *g, int32_t ng, int32_t *vals, uint8_t *states, int32_t *offsets) {
  int32_t at = 0;
  for (uint8_t st = 0; st <= 5; ++st) {
    for (int32_t i = 0; i < ng; ++i) {
      if (g[i].state != st) continue;
      offsets[i] = at;
      states[i] = st;
      if (st == 5)
        for (int32_t j = 0; j < g[i].size; ++j) vals[at + j] = -vals[at + j];
      at += g[i].size;
    }
  }
}

}  // namespace

int32_t fex_dec_sf_3db_uniform(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t room, int32_t n,
                               int32_t ng, uint8_t *states, int32_t *offsets) {
  if (n < 0 || ng < 1 || ng > kMaxRunTiles) return kErrBrokenFrame;
  fx->sf_pred_offset = 0;
  uint32_t v = 0;
  int32_t e;
  Group g[kMaxRunTiles] = {};
  for (int32_t i = 0; i < ng; ++i) g[i].size = n;
  if (fx->sf_ch_pred) {
    for (int32_t i = 0; i < ng; ++i) g[i].state = 4;
    if ((e = get(s, 1, &v)) < 0) return e;
    if (v) {
      uint32_t m = 0, neg = 0;
      if ((e = get(s, 2, &m)) < 0 || (e = get(s, 1, &neg)) < 0) return e;
      fx->sf_pred_offset = neg ? -static_cast<int32_t>(m + 1) : static_cast<int32_t>(m + 1);
    }
  } else {
    if ((e = get(s, 1, &v)) < 0) return e;
    fx->first_sf_flag = static_cast<uint8_t>(v);
    const uint8_t lead = fx->first_sf_flag ? 1 : 0;
    for (int32_t i = 0; i < ng; ++i) {
      // Later groups: "0" values of their own code, "10" like the first,
      // "11" values that may be missing.
      g[i].state = lead;
      if (i > 0) {
        if ((e = get(s, 1, &v)) < 0) return e;
        if (v == 0) g[i].state = 2;
        else if ((e = get(s, 1, &v)) < 0) return e;
        else if (v == 1) g[i].state = 3;
      }
      if (g[i].has_literal() && (e = literal_3db(s, &g[i].literal)) < 0) return e;
    }
  }
  if ((e = decode_values(s, fx, vals, room, g, ng)) < 0) return e;
  distribute(g, ng, vals, states, offsets);
  return 0;
}

int32_t fex_dec_sf_3db(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t n, int32_t cap, uint8_t *state) {
  int32_t offset = 0;
  return fex_dec_sf_3db_uniform(s, fx, vals, std::min(cap, fx->max_coefs), n, 1, state, &offset);
}

int32_t fex_dec_sf_3db_sized(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t room, const int32_t *sizes,
                             int32_t ng, uint8_t *states, int32_t *offsets) {
  if (ng < 0 || ng > kMaxRunTiles) return kErrBrokenFrame;
  fx->sf_pred_offset = 0;
  fx->first_sf_flag = 1;
  Group g[kMaxRunTiles] = {};
  int32_t e;
  for (int32_t i = 0; i < ng; ++i) {
    uint32_t absolute = 0;
    if ((e = get(s, 1, &absolute)) < 0) return e;
    g[i] = Group{sizes[i], static_cast<uint8_t>(absolute ? 5 : 1), 0};
    if (g[i].has_literal() && (e = literal_3db(s, &g[i].literal)) < 0) return e;
  }
  if ((e = decode_values(s, fx, vals, room, g, ng)) < 0) return e;
  distribute(g, ng, vals, states, offsets);
  return 0;
}

}  // namespace olmk::wma
