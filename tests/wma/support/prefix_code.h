// Complete prefix codes of a given symbol count and their trees in the
// decoder's node layout: the test side of the code tables the library holds
// only as slots (the tests and the WMA fuzz target install these through
// the seams). No test framework here: the fuzz target builds these too.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace wma_writer {

struct Code {
  uint32_t bits;
  int len;
};

// Complete prefix code of n symbols: ten symbols with lengths 1..10 (when
// there is room), the rest balanced in what is left, so that the deep
// 1-bit steps of the tree reader are reached too. Canonical assignment.
inline std::vector<Code> make_code(int n) {
  std::vector<int> len(static_cast<size_t>(n));
  const int m = n > 12 ? 10 : 0;
  for (int i = 0; i < m; ++i) len[static_cast<size_t>(i)] = i + 1;
  const int rest = n - m;
  int k = 0;
  while ((1 << k) < rest) ++k;
  const int shorter = (1 << k) - rest;  // these take k - 1 bits
  for (int i = 0; i < rest; ++i) len[static_cast<size_t>(m + i)] = m + (i < shorter ? k - 1 : k);
  std::vector<Code> c(static_cast<size_t>(n));
  uint32_t next = 0;
  int cur = 0;
  for (int L = 1; L <= 22; ++L) {
    next <<= 1;
    for (int s = 0; s < n; ++s)
      if (len[static_cast<size_t>(s)] == L) c[static_cast<size_t>(s)] = {next++, L};
    cur = L;
  }
  if (next != 1u << cur) throw std::logic_error("prefix code not complete");
  return c;
}

// The decoder's tree layout: a 2-bit root, 2-bit steps to depth 16, then
// 1-bit steps; a leaf is a negative word with the length at bit 10.
struct TreeBuilder {
  const std::vector<Code> &code;
  std::vector<int16_t> t;
  int leaf_at(uint32_t prefix, int depth) const {
    for (size_t s = 0; s < code.size(); ++s) {
      const Code &c = code[s];
      if (c.len <= depth && (prefix >> (depth - c.len)) == c.bits) return static_cast<int>(s);
    }
    return -1;
  }
  void block(size_t at, uint32_t prefix, int depth) {
    const int w = depth < 16 ? 2 : 1;
    for (uint32_t b = 0; b < (1u << w); ++b) {
      const uint32_t p = prefix << w | b;
      const int s = leaf_at(p, depth + w);
      const size_t e = at + b;
      if (s >= 0) {
        t[e] = static_cast<int16_t>(0x8000u | static_cast<uint32_t>(code[static_cast<size_t>(s)].len) << 10 |
                                    static_cast<uint32_t>(s));
      } else {
        const size_t child = t.size();
        t.resize(child + (depth + w < 16 ? 4 : 2));
        t[e] = static_cast<int16_t>(child - e);
        block(child, p, depth + w);
      }
    }
  }
  std::vector<int16_t> build() {
    t.assign(4, 0);
    block(0, 0, 0);
    return t;
  }
};

}  // namespace wma_writer
