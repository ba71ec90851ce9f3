// The test-side code tables of the WMA Pro plus layer that the library holds
// only as slots: the base-plus scale-factor code sets, the fex 1 dB
// scale-factor code and the fex noise table. The tests and the WMA fuzz
// target build the same ones (so the writer's seed streams decode under the
// fuzzer) and install them through the library's seams.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "wma/support/prefix_code.h"
#include "olmkac/exports/wma.h"


namespace wma_writer {

// The four scale-factor code sets: pairs level by level, runs from 0.
inline std::vector<std::pair<int, int>> bp_sf_pairs(int set) {
  static const int kFirst[4] = {1, 2, 2, 2};
  static const int kLast[4][7] = {{0, 23, 17, 4, 2, 1, 1}, {23, 15, 4, 3, 2, 1, 1}, {11, 7, 4, 3, 3, 1, 1}, {23, 8, 4, -1, -1, -1, -1}};
  std::vector<std::pair<int, int>> v;
  for (int l = 0; l < 7 && kLast[set][l] >= 0; ++l)
    for (int r = 0; r <= kLast[set][l]; ++r) v.push_back({r, kFirst[set] + l});
  return v;
}

// A test-side code of each set (complete prefix codes of its symbol count)
// and its tree for the decoder's seam.
struct BpSfCodes {
  std::vector<wma_writer::Code> code[4];
  std::vector<int16_t> tree[4];
  BpSfCodes() {
    for (int k = 0; k < 4; ++k) {
      code[k] = wma_writer::make_code(static_cast<int>(bp_sf_pairs(k).size()) + 2);
      wma_writer::TreeBuilder tb{code[k], {}};
      tree[k] = tb.build();
    }
  }
};

// Complete prefix codes for the fex 1 dB scale-factor tree (98 symbols) and
// the 3 dB class A tree (63), and a noise table of Q27 values of RMS near 1.
struct FexTestTables {
  std::vector<Code> sf1db = make_code(98);
  std::vector<int16_t> tree;
  std::vector<Code> sf3db_a = make_code(63);
  std::vector<int16_t> tree_3db_a;
  std::vector<int32_t> noise = std::vector<int32_t>(1024);
  FexTestTables() {
    TreeBuilder tb{sf1db, {}};
    tree = tb.build();
    TreeBuilder tb3{sf3db_a, {}};
    tree_3db_a = tb3.build();
    std::mt19937 rng(99);
    std::normal_distribution<double> d(0.0, 1.0);
    for (auto &v : noise) v = static_cast<int32_t>(std::lround(std::max(-4.3, std::min(4.3, d(rng))) * 134217728.0));
  }
};

}  // namespace wma_writer
