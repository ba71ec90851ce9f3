// Fex scale-factor trees and the escaped index reader of the plus layer:
// a tree the library does not hold is refused naming it with its own code;
// test-side trees (complete prefix codes of each tree's symbol count)
// installed through the test seam are read as data; the index reader's
// escapes, its extra bits, and every truncation and random field.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "wma/pro/plus.h"
#include "wma/pro_ext/fex_tile.h"
#include "wma/support/prefix_code.h"
#include "olmkac/exports/wma.h"

namespace {

using namespace olmk::wma;
using wma_writer::Code;
using wma_writer::make_code;
using wma_writer::TreeBuilder;

struct Bits {
  std::vector<uint8_t> b;
  int used = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) b.push_back(0);
      if ((v >> i) & 1u) b.back() |= static_cast<uint8_t>(0x80u >> (used % 8));
      ++used;
    }
  }
  void put(const Code &c) { put(c.bits, c.len); }
};

struct Field {
  std::vector<uint8_t> buf;
  PlusState s{};
  Field(const Bits &w, int bits, size_t slack) : buf(w.b) {
    buf.resize(static_cast<size_t>((bits + 7) / 8) + slack, 0);
    s.buf = buf.data();
    s.cap = static_cast<int32_t>(buf.size());
    plus_reader_open(&s, bits);
  }
};

// Installs a test tree for the test's duration and takes it out again.
struct Installed {
  int32_t id;
  Installed(int32_t i, const int16_t *t) : id(i) { EXPECT_EQ(kwmadp_test_set_fex_sf_tree(i, t), KCMN_OK); }
  ~Installed() { kwmadp_test_set_fex_sf_tree(id, nullptr); }
};

TEST(PlusFexTrees, MissingTreesAreRefusedByNameAndTestTreesDropIn) {
  const char *names[kFexSfTreeCount] = {"sf1db", "sf1db_s2", "sf1db_s4", "sf3db_a",
                                        "sf3db_b", "sf3db_c", "sf3db_d", "sf3db_e"};
  const int symbols[kFexSfTreeCount] = {98, 33, 33, 63, 57, 110, 30, 33};
  for (int32_t id = 0; id < kFexSfTreeCount; ++id) {
    SCOPED_TRACE(names[id]);
    EXPECT_STREQ(fex_sf_tree_name(id), names[id]);
    ASSERT_EQ(fex_sf_tree_symbols(id), symbols[id]);
    const int16_t *t = reinterpret_cast<const int16_t *>(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fex_sf_tree(id, &t), kErrMissingTable);
    const std::string msg = testing::internal::GetCapturedStderr();
    EXPECT_NE(msg.find(std::string("WMA Pro: frequency-extension scale-factor table ") + names[id] +
                       " is not available"),
              std::string::npos)
        << msg;
    EXPECT_EQ(t, nullptr);

    // A complete code of the tree's symbol count reads back every symbol.
    const std::vector<Code> code = make_code(symbols[id]);
    TreeBuilder tb{code, {}};
    const std::vector<int16_t> tree = tb.build();
    Installed in(id, tree.data());
    ASSERT_EQ(fex_sf_tree(id, &t), 0);
    ASSERT_EQ(t, tree.data());
    for (int s = 0; s < symbols[id]; ++s) {
      Bits w;
      w.put(code[static_cast<size_t>(s)]);
      Field f(w, w.used, 4);
      uint32_t len = 0, sym = 0;
      ASSERT_EQ(kwmad_huff_dec_get(t, &f.s.r, &len, &sym, nullptr), 0);
      EXPECT_EQ(sym, static_cast<uint32_t>(s));
      EXPECT_EQ(len, static_cast<uint32_t>(code[static_cast<size_t>(s)].len));
    }
  }
  const int16_t *d = nullptr;
  EXPECT_EQ(fex_sf_tree(kFexSfTreeCount, &d), kErrFail);
  EXPECT_EQ(kwmadp_test_set_fex_sf_tree(-1, nullptr), KCMN_ERR_ARG);
}

// The index as the syntax defines it, from the symbol and the bits behind it.
uint32_t model_idx(uint32_t sym, int n, int esc_bits, uint32_t esc, uint32_t second, int extra_bits, uint32_t extra) {
  const uint32_t o = n > 1 ? static_cast<uint32_t>(n - 1) : 0;
  uint32_t v = sym == 0 ? esc : (sym + o == 170 ? 170 + second : sym + o);
  (void)esc_bits;
  return extra_bits > 0 ? (v << extra_bits | extra) : v;
}

struct IdxCase {
  uint32_t sym;
  int n, esc_bits, extra_bits;
  uint32_t esc, second, extra;
};

const IdxCase kIdx[] = {
    {0, 16, 4, 0, 11, 0, 0},     // symbol 0: 4 escape bits, 0..15
    {0, 16, 4, 0, 15, 0, 0},
    {155, 16, 4, 0, 0, 5, 0},    // lands on 170: 6 more bits, 170..233
    {155, 16, 4, 0, 0, 63, 0},
    {1, 16, 4, 0, 0, 0, 0},      // s + 15
    {154, 16, 4, 0, 0, 0, 0},
    {156, 16, 4, 0, 0, 0, 0},    // past the second escape: plain
    {170, 1, 3, 0, 0, 9, 0},     // n = 1: no offset, 170 is the second escape
    {170, 0, 3, 0, 0, 9, 0},     // n = 0 counts as no offset
    {0, 1, 3, 0, 6, 0, 0},
    {3, 16, 4, 2, 0, 0, 2},      // extra bits below the index
    {0, 16, 5, 3, 21, 0, 7},
    {155, 16, 4, 1, 0, 1, 1},
};

struct IdxStream {
  std::vector<Code> code = make_code(200);
  std::vector<int16_t> tree;
  IdxStream() {
    TreeBuilder tb{code, {}};
    tree = tb.build();
  }
  void write(Bits &w, const IdxCase &c) const {
    w.put(code[c.sym]);
    const uint32_t o = c.n > 1 ? static_cast<uint32_t>(c.n - 1) : 0;
    if (c.sym == 0) w.put(c.esc, c.esc_bits);
    else if (c.sym + o == 170) w.put(c.second, 6);
    if (c.extra_bits > 0) w.put(c.extra, c.extra_bits);
  }
};

TEST(PlusFexTrees, EscapedIndexMatchesTheModel) {
  const IdxStream st;
  Bits w;
  std::vector<int> ends;
  for (const IdxCase &c : kIdx) {
    st.write(w, c);
    ends.push_back(w.used);
  }
  Field f(w, w.used, 4);
  for (size_t i = 0; i < std::size(kIdx); ++i) {
    const IdxCase &c = kIdx[i];
    uint32_t idx = 0xDEAD;
    ASSERT_EQ(plus_get_idx(&f.s, st.tree.data(), &idx, c.n, c.esc_bits, c.extra_bits), 0) << i;
    EXPECT_EQ(idx, model_idx(c.sym, c.n, c.esc_bits, c.esc, c.second, c.extra_bits, c.extra)) << i;
    EXPECT_EQ(w.used - plus_bits_left(&f.s), ends[i]) << i;
  }
  EXPECT_EQ(plus_bits_left(&f.s), 0);

  // Every cut of the field: the indices before the cut read as before, the
  // reader reports a short field or reads the cleared slack, never past it.
  for (int cut = 0; cut < w.used; ++cut) {
    for (size_t slack : {size_t{0}, size_t{4}}) {
      Bits part;
      for (int b = 0; b < cut; ++b) part.put((w.b[static_cast<size_t>(b / 8)] >> (7 - b % 8)) & 1u, 1);
      Field g(part, cut, slack);
      for (size_t i = 0; i < std::size(kIdx); ++i) {
        const IdxCase &c = kIdx[i];
        uint32_t idx = 0;
        const int32_t r = plus_get_idx(&g.s, st.tree.data(), &idx, c.n, c.esc_bits, c.extra_bits);
        if (r != 0) {
          EXPECT_EQ(r, kErrPlusShort) << cut;
          if (slack == 0) {
            EXPECT_GT(ends[i], cut - 23) << cut;  // only the look-ahead may be missing
          }
          break;
        }
        if (ends[i] <= cut) {
          EXPECT_EQ(idx, model_idx(c.sym, c.n, c.esc_bits, c.esc, c.second, c.extra_bits, c.extra)) << cut;
        }
      }
    }
  }
}

TEST(PlusFexTrees, RandomFieldsEndCleanly) {
  const IdxStream st;
  std::mt19937 rng(1402);
  for (int trial = 0; trial < 300; ++trial) {
    Bits w;
    const int bits = static_cast<int>(rng() % 400);
    for (int b = 0; b < bits; ++b) w.put(rng() & 1u, 1);
    Field f(w, bits, rng() % 2 ? 4 : 0);
    for (int k = 0; k < 1000; ++k) {
      const int n = static_cast<int>(rng() % 40);
      const int esc = static_cast<int>(rng() % 32);
      const int extra = static_cast<int>(rng() % 8);
      const int32_t before = plus_bits_left(&f.s);
      uint32_t idx = 0;
      const int32_t r = plus_get_idx(&f.s, st.tree.data(), &idx, n, esc, extra);
      if (r != 0) {
        EXPECT_EQ(r, kErrPlusShort);
        break;
      }
      ASSERT_LT(plus_bits_left(&f.s), before);
    }
  }
}

using Fields = std::vector<std::pair<int, uint32_t>>;
using Codes = std::vector<std::pair<int, const std::vector<Code> *>>;

// (bits, value) fields; a negative width names the code (a tag of codes)
// whose symbol value is written.
Bits coded_field(const Fields &fields, const Codes &codes) {
  Bits w;
  for (const auto &f : fields) {
    if (f.first >= 0) {
      w.put(f.second, f.first);
      continue;
    }
    for (const auto &c : codes)
      if (c.first == f.first) w.put((*c.second)[f.second]);
  }
  return w;
}

Bits first_bits(const Bits &w, int cut) {
  Bits part;
  for (int b = 0; b < cut; ++b) part.put((w.b[static_cast<size_t>(b / 8)] >> (7 - b % 8)) & 1u, 1);
  return part;
}

// Scale factors in 3 dB steps of one group, read with test-side class
// trees: magnitudes as run-level sequences, the literal in front, signs from
// the values written past the class and from the stream; every cut of such
// a field is a short field; a run past the slot is refused.
TEST(PlusFexTrees, ThreeDbScaleFactors) {
  const std::vector<Code> a = make_code(63), d = make_code(30);
  TreeBuilder ta{a, {}}, td{d, {}};
  const std::vector<int16_t> tree_a = ta.build(), tree_d = td.build();
  Installed ia(kFexSf3dbA, tree_a.data()), id(kFexSf3dbD, tree_d.data());
  struct Case {
    const char *name;
    uint8_t pred;
    std::vector<std::pair<int, uint32_t>> fields;  // (bits, value); bits < 0: code of that class's symbol
    int n;
    std::vector<int32_t> want;
    int32_t offset;
  };
  // Class A symbols: (run r, level 0) is r; (run r, level 2) is 13 + r; 62 escapes.
  // Class D symbols: (run r, level 1) is r; (run r, level 2) is 10 + r; 29 escapes.
  const Case cases[] = {
      // Predicted: offset bits 1, 11, 1 (-4); one class-D symbol of run 3 and
      // level 1 fills the three values with 0 and its level is the only sign bit.
      {"predicted, sign from the overflow", 1, {{1, 1}, {2, 3}, {1, 1}, {-4, 3}}, 3, {-4, -4, -4}, -4},
      // Predicted, no offset: (run 1, level 2) then (run 0, level 2): 0, 2, 2;
      // two values need sign bits, read from the stream: 1 then 0.
      {"predicted, signs read", 1, {{1, 0}, {-4, 11}, {-4, 10}, {1, 1}, {1, 0}}, 3, {0, -2, 2}, 0},
      // A literal 20 and class A: (run 2, level 0) gives 1, 1, 0; signs 0, 1.
      {"literal and class A", 0, {{1, 1}, {5, 20}, {-1, 2}, {1, 0}, {1, 1}}, 4, {20, 1, -1, 0}, 0},
      // A literal 31 + 5 and class A's escape: run 3, level 1 + 7 + 2 = 10, a
      // table level, so the run goes on past its 3 table runs: six ones, 10;
      // then (run 0, level 0); seven signs read.
      {"escape past the table's runs", 0, {{1, 1}, {5, 31}, {3, 5}, {-1, 62}, {4, 3}, {3, 7}, {3, 2}, {-1, 0},
                                           {7, 0b1010101}}, 9, {36, -1, 1, -1, 1, -1, 1, -10, 0}, 0},
      // No literal: class A (run 0, level 3) is symbol 23: one value 3, its sign read.
      {"class A, one value", 0, {{1, 0}, {-1, 23}, {1, 1}}, 1, {-3}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bits w = coded_field(c.fields, {{-1, &a}, {-4, &d}});
    for (int cut = 0; cut <= w.used; ++cut) {
      Field f(first_bits(w, cut), cut, 4);
      kwmadp_freqex_state fx{};
      fx.max_coefs = 16;
      fx.sf_ch_pred = c.pred;
      std::vector<int32_t> vals(16, 99);
      uint8_t state = 9;
      const int32_t r = fex_dec_sf_3db(&f.s, &fx, vals.data(), c.n, 16, &state);
      if (cut < w.used) {
        EXPECT_EQ(r, kErrPlusShort) << cut;
        continue;
      }
      ASSERT_EQ(r, 0);
      EXPECT_EQ(state, c.pred ? 4 : (c.fields[1].first == 5 ? 1 : 0));
      EXPECT_EQ(fx.sf_pred_offset, c.offset);
      EXPECT_EQ(std::vector<int32_t>(vals.begin(), vals.begin() + c.n), c.want);
      EXPECT_EQ(plus_bits_left(&f.s), 0);
    }
  }
  // An escaped run beyond the slot's 16 values.
  Bits w;
  w.put(0, 1);
  w.put(a[62]);
  w.put(15, 4), w.put(3, 4), w.put(0, 3);
  Field f(w, w.used, 4);
  kwmadp_freqex_state fx{};
  fx.max_coefs = 16;
  std::vector<int32_t> vals(16, 0);
  uint8_t state = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fex_dec_sf_3db(&f.s, &fx, vals.data(), 4, 16, &state), kErrBrokenFrame);
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// Base-band gains in 3 dB steps, one group per tile: each group's bit and
// literal first, then class A over the literal groups' differences and class
// E over the absolute groups' values, then signs; the literal groups' values
// come first, each group's at its offset, the absolute ones negated. Every
// cut is a short field; a run past the room is refused.
TEST(PlusFexTrees, ThreeDbGroupsOfARun) {
  const std::vector<Code> a = make_code(63), e = make_code(33);
  TreeBuilder ta{a, {}}, te{e, {}};
  const std::vector<int16_t> tree_a = ta.build(), tree_e = te.build();
  Installed ia(kFexSf3dbA, tree_a.data()), ie(kFexSf3dbE, tree_e.data());
  struct Case {
    const char *name;
    std::vector<int32_t> sizes;
    std::vector<std::pair<int, uint32_t>> fields;  // (bits, value); -1 / -5: code of that class A / E symbol
    std::vector<uint8_t> states;
    std::vector<int32_t> offsets;
    std::vector<int32_t> want;  // the room's values in position order
  };
  // Class A: (run r, level 0) is r, (run r, level 2) is 13 + r, (run 0, level 3) is 23.
  // Class E: (run r, level 1) is r, (run r, level 2) is 18 + r.
  const Case cases[] = {
      // Literal 20 with A values 1, 0 (symbol run 1, level 0); E values 0, 2
      // (run 1, level 2); signs 1 (the 1) and 0 (the 2, then negated).
      {"a literal group, then an absolute one", {3, 2}, {{1, 0}, {5, 20}, {1, 1}, {-1, 1}, {-5, 19}, {1, 1}, {1, 0}},
       {1, 5}, {0, 3}, {20, -1, 0, 0, -2}},
      // The absolute group first still comes after the literal one; literal
      // 31 + 5; A value 3; E values 1, 1 with signs 1, 0.
      {"an absolute group, then a literal one", {2, 2}, {{1, 1}, {1, 0}, {5, 31}, {3, 5}, {-1, 23}, {-5, 0}, {-5, 0},
                                                         {1, 0}, {1, 1}, {1, 0}},
       {5, 1}, {2, 0}, {36, 3, 1, -1}},
      // Two literal groups share class A: its values 2, 0, 2 go one to the
      // first group and two to the second; signs 0, 1.
      {"two literal groups", {2, 3}, {{1, 0}, {5, 5}, {1, 0}, {5, 7}, {-1, 13}, {-1, 0}, {-1, 13}, {1, 0}, {1, 1}},
       {1, 1}, {0, 2}, {5, 2, 7, 0, -2}},
      // E values 2, then (run 2, level 1): 0, 0 and a 1 past the class,
      // which is the sign bit of the 2; no sign bit is read.
      {"a sign from past the class", {3}, {{1, 1}, {-5, 18}, {-5, 2}}, {5}, {0}, {2, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bits w = coded_field(c.fields, {{-1, &a}, {-5, &e}});
    const int32_t ng = static_cast<int32_t>(c.sizes.size());
    for (int cut = 0; cut <= w.used; ++cut) {
      Field f(first_bits(w, cut), cut, 4);
      kwmadp_freqex_state fx{};
      fx.max_coefs = 16;
      std::vector<int32_t> vals(16, 99), offsets(static_cast<size_t>(ng), -1);
      std::vector<uint8_t> states(static_cast<size_t>(ng), 9);
      const int32_t r =
          fex_dec_sf_3db_sized(&f.s, &fx, vals.data(), 16, c.sizes.data(), ng, states.data(), offsets.data());
      if (cut < w.used) {
        EXPECT_EQ(r, kErrPlusShort) << cut;
        continue;
      }
      ASSERT_EQ(r, 0);
      EXPECT_EQ(states, c.states);
      EXPECT_EQ(offsets, c.offsets);
      EXPECT_EQ(std::vector<int32_t>(vals.begin(), vals.begin() + static_cast<std::ptrdiff_t>(c.want.size())), c.want);
      EXPECT_EQ(plus_bits_left(&f.s), 0);
    }
  }
  // Groups larger than the room, and an escaped run past it.
  for (int k = 0; k < 2; ++k) {
    Bits w;
    w.put(1, 1);
    if (k == 1) w.put(e[32]), w.put(15, 4), w.put(3, 4), w.put(0, 3);
    Field f(w, w.used, 4);
    kwmadp_freqex_state fx{};
    fx.max_coefs = 16;
    std::vector<int32_t> vals(8, 0);
    const int32_t size = k == 0 ? 9 : 4;
    int32_t offset = 0;
    uint8_t state = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fex_dec_sf_3db_sized(&f.s, &fx, vals.data(), 8, &size, 1, &state, &offset), kErrBrokenFrame) << k;
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace

namespace {

// Scale indices of several groups of equal size, one per coded tile of a
// frame's run, in 1 dB and in 3 dB steps: the state of each later group from
// its own bits, literals, the prediction offset, the values of each group
// (in 3 dB steps class by class, each group at its offset). Every cut is a
// short field.
TEST(PlusFexTrees, UniformGroupsOfARun) {
  const std::vector<Code> c1 = make_code(98), c2 = make_code(33), c4 = make_code(33);
  const std::vector<Code> a = make_code(63), b = make_code(57), c = make_code(110), d = make_code(30);
  std::vector<std::vector<int16_t>> trees;
  for (const auto *k : {&c1, &c2, &c4, &a, &b, &c, &d}) trees.push_back(TreeBuilder{*k, {}}.build());
  Installed i1(kFexSf1db, trees[0].data()), i2(kFexSf1dbS2, trees[1].data()), i4(kFexSf1dbS4, trees[2].data());
  Installed ia(kFexSf3dbA, trees[3].data()), ib(kFexSf3dbB, trees[4].data()), ic(kFexSf3dbC, trees[5].data()),
      id(kFexSf3dbD, trees[6].data());
  const Codes codes = {{-10, &c1}, {-12, &c2}, {-14, &c4}, {-1, &a}, {-2, &b}, {-3, &c}, {-4, &d}};
  struct Case {
    const char *name;
    int step;
    uint8_t pred;
    int n, ng;
    Fields fields;
    std::vector<uint8_t> states;
    std::vector<int32_t> offsets;  // 3 dB steps
    std::vector<int32_t> want;
    int32_t offset;
  };
  // 1 dB: the main code's symbol s is s - 32 (97 escapes), the second and
  // fourth codes' s - 16. 3 dB: class A (run r, level 0) is r, (run 0, level
  // 2) 13, (run 0, level 3) 23; class B (run 0, level 0) 0, (run 0, level 2)
  // 17; class C (run r, level 1) 25 + r; class D (run r, level 1) r, (run r,
  // level 2) 10 + r.
  const Case cases[] = {
      {"1 dB, a later group of its own code", 1, 0, 2, 2, {{1, 0}, {1, 1}, {-10, 35}, {-10, 31}, {-12, 20}, {-12, 14}},
       {0, 2}, {}, {3, -1, 4, -2}, 0},
      {"1 dB, literals in both groups", 1, 0, 2, 2, {{1, 1}, {7, 20}, {1, 0}, {7, 9}, {-10, 34}, {-10, 30}}, {1, 1}, {},
       {20, 2, 9, -2}, 0},
      {"1 dB, predicted with an offset", 1, 1, 1, 3, {{1, 1}, {4, 3}, {1, 1}, {-14, 16}, {-14, 18}, {-14, 15}},
       {4, 4, 4}, {}, {-4, -2, -5}, -4},
      {"1 dB, an escape in a later group", 1, 0, 1, 2, {{1, 0}, {1, 0}, {-10, 32}, {-10, 97}, {5, 31}, {5, 4}, {1, 0}},
       {0, 0}, {}, {0, 100}, 0},
      // Class A 0, 2 and class B 2, 0; signs 1 then 0.
      {"3 dB, a later group of class B", 3, 0, 2, 2, {{1, 0}, {1, 0}, {-1, 0}, {-1, 13}, {-2, 17}, {-2, 0}, {1, 1},
                                                      {1, 0}},
       {0, 2}, {0, 2}, {0, -2, 2, 0}, 0},
      // Literals 5 and 31 + 2 in front of class A's 3 and 0; one sign.
      {"3 dB, literals in both groups", 3, 0, 2, 2, {{1, 1}, {5, 5}, {2, 0b10}, {5, 31}, {3, 2}, {-1, 23}, {-1, 0},
                                                     {1, 0}},
       {1, 1}, {0, 2}, {5, 3, 33, 0}, 0},
      // Class A 2, 2; class C (run 1, level 1): a missing value, then 1.
      {"3 dB, a later group of class C", 3, 0, 2, 2, {{1, 0}, {2, 0b11}, {-1, 13}, {-1, 13}, {-3, 26}, {1, 0}, {1, 1},
                                                      {1, 1}},
       {0, 3}, {0, 2}, {2, -2, 0x7FFF, -1}, 0},
      // Class D over both groups: 0, 1, 0, 2; signs 0, 1.
      {"3 dB, predicted", 3, 1, 2, 2, {{1, 0}, {-4, 1}, {-4, 11}, {1, 0}, {1, 1}}, {4, 4}, {0, 2}, {0, 1, 0, -2}, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const Bits w = coded_field(k.fields, codes);
    for (int cut = 0; cut <= w.used; ++cut) {
      Field f(first_bits(w, cut), cut, 4);
      kwmadp_freqex_state fx{};
      fx.max_coefs = 16;
      fx.sf_ch_pred = k.pred;
      std::vector<int32_t> vals(16, 99), offsets(static_cast<size_t>(k.ng), -1);
      std::vector<uint8_t> states(static_cast<size_t>(k.ng), 9);
      const int32_t r = k.step == 1
                            ? fex_dec_sf_1db_uniform(&f.s, &fx, vals.data(), k.n, k.ng, states.data())
                            : fex_dec_sf_3db_uniform(&f.s, &fx, vals.data(), 16, k.n, k.ng, states.data(), offsets.data());
      if (cut < w.used) {
        EXPECT_EQ(r, kErrPlusShort) << cut;
        continue;
      }
      ASSERT_EQ(r, 0);
      EXPECT_EQ(states, k.states);
      if (k.step == 3) {
        EXPECT_EQ(offsets, k.offsets);
      }
      EXPECT_EQ(fx.sf_pred_offset, k.offset);
      EXPECT_EQ(std::vector<int32_t>(vals.begin(), vals.begin() + static_cast<std::ptrdiff_t>(k.want.size())), k.want);
      EXPECT_EQ(plus_bits_left(&f.s), 0);
    }
  }
}

}  // namespace
