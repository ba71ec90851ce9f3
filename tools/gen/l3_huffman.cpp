// Builds the Layer III big-value decoding trees from the code listing in
// shared/tables/mpeg_audio/l3_huffman.txt and writes them as C++ source.
//
//   l3_huffman <l3_huffman.txt> <out.cpp>
//
// Node layout (int16): the first 32 nodes are the root group, indexed by the
// next 5 bits. A non-negative node is internal: its child group starts at
// node >> 3 and is indexed by the next node & 7 bits. A negative node is a
// leaf 0x8000 | y << 7 | x << 3 | n, where n is the number of bits of the
// current level that belong to the code. Child widths are the longest code
// remainder below the node, capped at 4 bits; that keeps every tree within
// five levels and the groups dense.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Code {
  int x, y;
  std::string bits;
};

constexpr int kRootWidth = 5;
constexpr int kMaxChildWidth = 4;
constexpr int kMaxLevels = 5;

struct Builder {
  std::vector<int32_t> nodes;
  bool ok = true;

  struct Pending {
    size_t group;      // first node of the group
    int width;
    std::vector<Code> codes;  // remainders relative to this group
    int level;
  };

  void build(const std::vector<Code> &codes) {
    std::vector<Pending> queue;
    nodes.assign(1u << kRootWidth, 0);
    queue.push_back({0, kRootWidth, codes, 0});
    // Breadth first: the children of a group follow in the order of their parents.
    for (size_t qi = 0; qi < queue.size(); ++qi) {
      Pending p = queue[qi];
      const size_t n = size_t{1} << p.width;
      std::vector<bool> set(n, false);
      std::map<uint32_t, std::vector<Code>> below;
      for (const Code &c : p.codes) {
        if (static_cast<int>(c.bits.size()) <= p.width) {
          const int k = static_cast<int>(c.bits.size());
          const uint32_t v = std::stoul(c.bits, nullptr, 2);
          const uint32_t first = v << (p.width - k);
          for (uint32_t j = 0; j < (1u << (p.width - k)); ++j) {
            if (set[first + j]) ok = false;
            set[first + j] = true;
            nodes[p.group + first + j] =
                static_cast<int32_t>(0x8000u | (uint32_t(c.y) << 7) | (uint32_t(c.x) << 3) | uint32_t(k));
          }
        } else {
          const uint32_t v = std::stoul(c.bits.substr(0, p.width), nullptr, 2);
          below[v].push_back({c.x, c.y, c.bits.substr(p.width)});
        }
      }
      for (auto &kv : below) {
        if (set[kv.first]) ok = false;
        set[kv.first] = true;
        size_t longest = 0;
        for (const Code &c : kv.second) longest = std::max(longest, c.bits.size());
        const int w = static_cast<int>(std::min<size_t>(longest, kMaxChildWidth));
        const size_t at = nodes.size();
        if (p.level + 1 >= kMaxLevels || at >= 4096) ok = false;
        nodes.resize(at + (size_t{1} << w), 0);
        nodes[p.group + kv.first] = static_cast<int32_t>((at << 3) | static_cast<size_t>(w));
        queue.push_back({at, w, kv.second, p.level + 1});
      }
      for (bool b : set)
        if (!b) ok = false;  // a complete code fills every node
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s l3_huffman.txt out.cpp\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::map<int, std::vector<Code>> tables;
  std::map<int, int> linbits;
  int cur = -1;
  int count1a[16];
  for (int &c : count1a) c = -1;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string first;
    ls >> first;
    if (first == "table") {
      ls >> cur;
      std::string label;
      int v;
      while (ls >> label >> v)
        if (label == "linbits") linbits[cur] = v;
      tables[cur];
      continue;
    }
    if (cur == 32) {
      // Count1 table A: place each quadruple where the decoder's bit walk lands.
      int v, w, x, y, len;
      std::string bits;
      std::istringstream q(line);
      q >> v >> w >> x >> y >> len >> bits;
      const int code = std::stoi(bits, nullptr, 2);
      const int at = len == 1 ? -1 : len == 4 ? 7 + (code & 7) : len == 5 ? 3 + (code & 15) : code;
      if (at >= 0) {
        if (at > 15 || count1a[at] >= 0) {
          std::fprintf(stderr, "count1 table A does not fit the walk\n");
          return 1;
        }
        count1a[at] = 8 * v + 4 * w + 2 * x + y;
      }
      continue;
    }
    if (cur < 0 || cur >= 32) continue;
    Code c;
    c.x = std::stoi(first);
    int len;
    ls >> c.y >> len >> c.bits;
    if (static_cast<int>(c.bits.size()) != len) {
      std::fprintf(stderr, "table %d: length mismatch\n", cur);
      return 1;
    }
    tables[cur].push_back(c);
  }

  // Tables 17..23 and 25..31 repeat the codes of 16 and 24.
  const int trees[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24};
  std::ostringstream out;
  out << "// Generated by tools/gen/l3_huffman.cpp from shared/tables/mpeg_audio/l3_huffman.txt.\n"
         "// Do not edit: rerun the generator.\n"
         "#include <cstdint>\n\n"
         "#include \"olmkac/mpeg_audio.h\"\n\n"
         "namespace {\n\n"
         "// Nodes are written as their 16-bit patterns; leaves have bit 15 set.\n"
         "constexpr int16_t N(uint16_t v) { return static_cast<int16_t>(v); }\n\n";
  for (int t : trees) {
    if (tables[t].empty()) {
      std::fprintf(stderr, "table %d missing\n", t);
      return 1;
    }
    Builder b;
    b.build(tables[t]);
    if (!b.ok) {
      std::fprintf(stderr, "table %d does not fit the node layout\n", t);
      return 1;
    }
    out << "const int16_t l3_tree" << t << "[" << b.nodes.size() << "] = {";
    for (size_t i = 0; i < b.nodes.size(); ++i) {
      if (i % 8 == 0) out << "\n   ";
      char buf[24];
      std::snprintf(buf, sizeof buf, " N(0x%04X),", static_cast<unsigned>(b.nodes[i]));
      out << buf;
    }
    out << "\n};\n\n";
  }
  out << "}  // namespace\n\n"
         "extern \"C\" {\n\n"
         "KCMN_API extern const int16_t *const kmp123d_tbl_l3_huff[32] = {\n";
  for (int t = 0; t < 32; ++t) {
    int src = t < 16 ? t : (t < 24 ? 16 : 24);
    if (t == 0 || t == 4 || t == 14)
      out << "    nullptr,\n";
    else
      out << "    l3_tree" << src << ",\n";
  }
  out << "};\n\n"
         "KCMN_API extern const uint8_t kmp123d_tbl_l3_linbits[16] = {";
  for (int t = 16; t < 32; ++t) out << linbits[t] << (t < 31 ? ", " : "");
  out << "};\n\n"
         "// Count1 table A in the order of the decoder's bit walk; bit 3 v, 2 w, 1 x, 0 y.\n"
         "KCMN_API extern const int8_t kmp123d_tbl_l3_count1a[16] = {";
  for (int i = 0; i < 16; ++i) {
    if (count1a[i] < 0 && i != 15) {
      std::fprintf(stderr, "count1 table A incomplete\n");
      return 1;
    }
    out << (count1a[i] < 0 ? 0 : count1a[i]) << (i < 15 ? ", " : "");
  }
  out << "};\n\n}  // extern \"C\"\n";

  std::ofstream o(argv[2]);
  o << out.str();
  return o ? 0 : 1;
}
