// The Layer III Huffman code listing of shared/tables, read for the tests.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct Code {
  int x, y;
  std::string bits;
};

struct Listing {
  std::map<int, std::vector<Code>> pairs;
  std::map<int, int> linbits;
  std::vector<std::pair<int, std::string>> quad_a;  // value 8v+4w+2x+y, code
};

inline Listing read_listing() {
  Listing l;
  std::ifstream in(olmk_test::tables("mpeg_audio/l3_huffman.txt"));
  EXPECT_TRUE(in.good());
  std::string line;
  int cur = -1;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string w;
    s >> w;
    if (w == "table") {
      s >> cur;
      // Indexing creates the entry, so a table whose header has no code lines below it still
      // exists for the at() in code_of.
      if (cur < 32) l.pairs[cur];
      std::string label;
      int v;
      while (s >> label >> v)
        if (label == "linbits") l.linbits[cur] = v;
      continue;
    }
    if (cur < 32) {
      Code c;
      int len;
      // Each line that is not a table header must begin with a number, since std::stoi throws on
      // other text, an empty line included.
      c.x = std::stoi(w);
      s >> c.y >> len >> c.bits;
      l.pairs[cur].push_back(c);
    } else if (cur == 32) {
      int v = std::stoi(w), x1, x2, x3, len;
      std::string bits;
      s >> x1 >> x2 >> x3 >> len >> bits;
      // Four bits become one index: 1 0 1 1 gives 8 + 0 + 2 + 1 = 11. Lines of tables above 32 are
      // read and dropped.
      l.quad_a.push_back({8 * v + 4 * x1 + 2 * x2 + x3, bits});
    }
  }
  return l;
}

// The code word of pair (x, y) in big-value table t.
inline std::string code_of(const Listing &l, int t, int x, int y) {
  // at() throws for a table number without a header, while a pair that is not listed gives an
  // empty string.
  for (const Code &c : l.pairs.at(t))
    if (c.x == x && c.y == y) return c.bits;
  return "";
}

}  // namespace
