// Test-side encoder of WMA Pro channel coefficients, written from the stream
// format with the shared code list: vector coding of groups of four up to a
// switch, then run-level coding with the ss tables.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wma/pro/pro.h"

namespace pro_test {

struct CodeList {
  std::map<std::string, std::vector<std::string>> codes;  // name -> bits per symbol
  std::map<std::string, std::vector<std::vector<int>>> rows;
};

inline const CodeList &code_list() {
  static CodeList cl = [] {
    CodeList c;
    std::ifstream f(olmk_test::tables("wma/pro_huffman.txt"));
    std::string line, kind, name, cur;
    int left = 0;
    bool is_code = false;
    while (std::getline(f, line)) {
      std::istringstream s(line);
      if (left == 0) {
        s >> kind >> name;
        std::string w;
        int n = 0;
        if (kind == "pairs") s >> w;
        s >> w >> n;
        left = n;
        cur = name;
        is_code = kind == "code";
        continue;
      }
      --left;
      int a;
      s >> a;
      if (is_code) {
        int len;
        std::string bits;
        s >> len >> bits;
        c.codes[cur].push_back(bits);
      } else {
        std::vector<int> v;
        int x;
        while (s >> x) v.push_back(x);
        c.rows[cur].push_back(v);
      }
    }
    return c;
  }();
  return cl;
}

struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (used % 8));
      ++used;
    }
  }
  void put(const std::string &bits) {
    for (char c : bits) put(c == '1', 1);
  }
};

// Encoder of one channel: vector coding up to a switch, then run-level coding
// with the ss tables.
struct Encoder {
  const CodeList &cl = code_list();
  BitWriter w;
  std::map<uint32_t, int> vec4, vec2, rl_ss, rl_sm;
  // Run-level table set: 1 the ss tables, 0 the sm tables (one bit per channel).
  int rl_set = 1;

  Encoder() {
    for (int i = 0; i < 126; ++i) vec4[kwmadp_tbl_g_wma_sym_to_vec4[i]] = i;
    for (int i = 0; i < 136; ++i) vec2[kwmadp_tbl_g_wma_sym_to_vec2[i]] = i;
    for (int i = 0; i < 242; ++i)
      rl_ss[kwmadp_tbl_g_wma_run_level_to_run_ss[i] * 65536u + kwmadp_tbl_g_wma_run_level_to_level_ss[i]] = i;
    for (int i = 0; i < 270; ++i)
      rl_sm[kwmadp_tbl_g_wma_run_level_to_run_sm[i] * 65536u + kwmadp_tbl_g_wma_run_level_to_level_sm[i]] = i;
  }
  const std::string &code(const char *t, int sym) { return cl.codes.at(t)[sym]; }
  void large(uint32_t v) {
    if (v < 256) w.put(0, 1), w.put(v, 8);
    else if (v < 65536) w.put(2, 2), w.put(v, 16);
    else if (v < (1u << 24)) w.put(6, 3), w.put(v, 24);
    else w.put(7, 3), w.put(v >> 7, 24), w.put(v & 127, 7);
  }
  void single(uint32_t v) {
    if (v < 100) {
      w.put(code("kwmadp_tbl_g_wma_huff_dec_tbls_2_0", static_cast<int>(v)));
    } else {
      w.put(code("kwmadp_tbl_g_wma_huff_dec_tbls_2_0", 100));
      large(v - 100);
    }
  }
  // Returns the number of groups coded before the switch.
  // Frequency-adaptive streams: one choice of the first table of each kind
  // for all bands left, made where the kind is first needed.
  bool adaptive = false;
  bool chosen[4] = {false, false, false, false};
  void choose(int kind) {
    if (adaptive && !chosen[kind]) w.put(8, 4);  // whole-span flag, table 0
    chosen[kind] = true;
  }
  int encode(const std::vector<int32_t> &c, bool explicit_switch, int switch_groups, int width) {
    const int count = static_cast<int>(c.size()), thr = count / 256;
    for (bool &k : chosen) k = false;
    if (!adaptive) w.put(static_cast<uint32_t>(rl_set), 1);
    const std::map<uint32_t, int> &rl = rl_set ? rl_ss : rl_sm;
    const char *rl_code = rl_set ? "kwmadp_tbl_g_wma_huff_dec_tbls_3_ss" : "kwmadp_tbl_g_wma_huff_dec_tbls_3_sm";
    int pos = 0, zr = 0, groups = 0;
    bool sw = false;
    while (!sw && pos < count && !(explicit_switch && groups == switch_groups)) {
      uint32_t m[4];
      for (int i = 0; i < 4; ++i) m[i] = static_cast<uint32_t>(std::abs(c[pos + i]));
      const uint32_t key = m[0] * 4096 + m[1] * 256 + m[2] * 16 + m[3];
      choose(0);
      if (m[0] + m[1] + m[2] + m[3] <= 5) {
        w.put(code("kwmadp_tbl_g_wma_huff_dec_tbls_0_0", vec4.at(key)));
      } else {
        w.put(code("kwmadp_tbl_g_wma_huff_dec_tbls_0_0", 126));
        choose(1);
        for (int h = 0; h < 4; h += 2) {
          if (m[h] + m[h + 1] <= 15) {
            w.put(code("kwmadp_tbl_g_wma_huff_dec_tbls_1_0", vec2.at(m[h] * 16 + m[h + 1])));
          } else {
            w.put(code("kwmadp_tbl_g_wma_huff_dec_tbls_1_0", 136));
            choose(2);
            single(m[h]);
            single(m[h + 1]);
          }
        }
      }
      for (int i = 0; i < 4; ++i)
        if (m[i]) w.put(c[pos + i] > 0, 1);
      for (int i = 0; i < 4; ++i) {
        if (m[i]) zr = 0;
        else ++zr;
        if (!explicit_switch && zr > thr) sw = true;
      }
      pos += 4;
      ++groups;
    }
    if (pos >= count) return groups;
    // Run-level: the zeros at the end of the vector part count into the first run.
    int carry = zr;
    for (; pos < count; ++pos) {
      if (c[pos] == 0) continue;
      int run = 0;
      for (int q = pos - 1; q >= 0 && c[q] == 0; --q) ++run;
      run -= carry;
      carry = 0;
      const uint32_t lv = static_cast<uint32_t>(std::abs(c[pos]));
      choose(3);
      const auto it = rl.find(static_cast<uint32_t>(run) * 65536u + lv);
      if (it != rl.end()) {
        w.put(code(rl_code, it->second + 2));
      } else {
        w.put(code(rl_code, 0));
        large(lv);
        if (run == 0) w.put(0, 1);
        else if (run <= 4) w.put(2, 2), w.put(static_cast<uint32_t>(run - 1), 2);
        else w.put(6, 3), w.put(static_cast<uint32_t>(run - 4), width);
      }
      w.put(c[pos] > 0, 1);
    }
    // A value at the last position ends the channel by itself.
    if (c[static_cast<size_t>(count - 1)] == 0) {
      choose(3);
      w.put(code(rl_code, 1));
    }
    return groups;
  }
};

inline std::vector<int32_t> random_coefs(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> c(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    const uint32_t u = rng() % 100;
    int32_t v = 0;
    if (i < count / 4) v = u < 40 ? 0 : (u < 85 ? 1 + static_cast<int32_t>(rng() % 3) : (u < 97 ? static_cast<int32_t>(rng() % 60) : 100 + static_cast<int32_t>(rng() % 70000)));
    else v = u < 85 ? 0 : (u < 97 ? 1 + static_cast<int32_t>(rng() % 4) : static_cast<int32_t>(rng() % 400));
    c[static_cast<size_t>(i)] = (rng() & 1) ? v : -v;
  }
  return c;
}

}  // namespace pro_test
