// Writes wma/core/wma_tables.cpp: the version 1/2 run-level and side-information
// Huffman codes in the two-bits-then-one-bit node format, their run and level
// tables (from the shared WMA code lists), and the tables defined by formula:
// mask and decibel powers, square-root and inverse fractions, transform twiddles.
//
// With a second output it also writes wma/core/v3_tables.cpp: the two version 3
// band-mask codes and the run and level tables of the run-level one; with a
// third, wma/core/dct_tables.cpp: the version 1/2 DCT-IV twiddles, its chains
// (wma/core/dct_chains.h) run once per size; with a fourth,
// wma/core/rl_tables.cpp: the run-level codes' one-look tables
// (wma/core/rl_tables.h); with a fifth, wma/core/window_tables.cpp: the
// overlap-add window's rotations (wma/core/window_tables.h).
//
// usage: gen_wma_tables <shared>/tables/wma <out.cpp> [<out_v3.cpp> [<out_dct.cpp> [<out_rl.cpp> [<out_window.cpp>]]]]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "olmkac/exports/wma.h"
#include "wma/core/dct_chains.h"
#include "wma/core/dct_tables.h"
#include "wma/core/rl_tables.h"
#include "wma/core/window_tables.h"

namespace {

// Bits of the run-level codes' first-level tables (an even count: the walk
// takes two bits a step there).
constexpr int kHuffFirstBits = 10;

struct Code {
  std::string name;
  std::vector<std::pair<int, std::string>> codes;  // symbol -> bits
  std::string run_name, level_name;
  std::vector<int> runs, levels;
};

bool read_codes(const std::string &path, std::map<std::string, Code> &out) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[512];
  Code *cur = nullptr;
  int left = 0, mode = 0;
  while (std::fgets(line, sizeof line, f)) {
    char a[128], b[128];
    int n = 0;
    if (left == 0) {
      if (std::sscanf(line, "code %127s symbols %d", a, &n) == 2) {
        cur = &out[a];
        cur->name = a;
        left = n;
        mode = 1;
      } else if (std::sscanf(line, "pairs %127s %127s count %d", a, b, &n) == 3) {
        if (cur) {
          cur->run_name = a;
          cur->level_name = b;
        }
        left = n;
        mode = 2;
      } else {
        mode = 3;  // a block we do not use: skip by counting its lines
        if (std::sscanf(line, "%*s %*s count %d", &n) == 1) left = n;
        else if (std::sscanf(line, "%*s %*s symbols %d", &n) == 1) left = n;
      }
      continue;
    }
    --left;
    if (mode == 1) {
      int sym, len;
      char bits[64];
      if (std::sscanf(line, "%d %d %63s", &sym, &len, bits) == 3) cur->codes.push_back({sym, bits});
    } else if (mode == 2) {
      int k, r, l;
      if (std::sscanf(line, "%d %d %d", &k, &r, &l) == 3) {
        cur->runs.push_back(r);
        cur->levels.push_back(l);
      }
    }
  }
  std::fclose(f);
  return true;
}

// Node builder: groups of four slots selected by two bits for the first 16
// bits, then groups of two. Symbols of 1020 and above use the escape leaf
// 1023 whose real symbol sits four nodes further on, after the group.
struct Builder {
  std::vector<int32_t> nodes;
  bool ok = true;

  static int group_size(int depth) { return depth < 16 ? 4 : 2; }

  // Codes whose bits start with prefix (depth bits long).
  int build(const std::vector<std::pair<int, std::string>> &codes, const std::string &prefix) {
    const int depth = static_cast<int>(prefix.size());
    const int g = group_size(depth);
    const int step = g == 4 ? 2 : 1;
    const int base = static_cast<int>(nodes.size());
    nodes.resize(base + g + 4, 0);  // four spare words for escape symbols
    for (int slot = 0; slot < g; ++slot) {
      std::string p = prefix;
      if (step == 2) {
        p += (slot & 2) ? '1' : '0';
        p += (slot & 1) ? '1' : '0';
      } else {
        p += slot ? '1' : '0';
      }
      // A code that ends within this step's bits fills the slot.
      int leaf = -1;
      std::vector<std::pair<int, std::string>> sub;
      for (const auto &c : codes) {
        const std::string &cb = c.second;
        if (cb.size() <= prefix.size()) continue;
        if (cb.size() < p.size()) {
          if (p.compare(0, cb.size(), cb) == 0) leaf = static_cast<int>(&c - &codes[0]);
        } else if (cb.compare(0, p.size(), p) == 0) {
          if (cb.size() == p.size()) leaf = static_cast<int>(&c - &codes[0]);
          else sub.push_back(c);
        }
      }
      if (leaf >= 0) {
        const int sym = codes[leaf].first;
        const int len = static_cast<int>(codes[leaf].second.size());
        if (sym >= 1020) {
          nodes[base + slot] = static_cast<int16_t>(0x8000 | (len << 10) | 1023);
          nodes[base + slot + 4] = sym;
        } else {
          nodes[base + slot] = static_cast<int16_t>(0x8000 | (len << 10) | sym);
        }
      } else if (!sub.empty()) {
        if (depth + step >= 22) { ok = false; continue; }
        const int child = build(sub, p);
        nodes[base + slot] = child - (base + slot);
      } else {
        nodes[base + slot] = static_cast<int16_t>(0x8000 | (31 << 10));  // unused prefix
      }
    }
    return base;
  }
};

void emit_i16(FILE *o, const char *name, const std::vector<int32_t> &v) {
  std::fprintf(o, "KCMN_API extern const int16_t %s[%zu];\nconst int16_t %s[%zu] = {", name, v.size(), name, v.size());
  for (size_t i = 0; i < v.size(); ++i) std::fprintf(o, "%s%d,", i % 16 ? " " : "\n    ", static_cast<int16_t>(v[i]));
  std::fprintf(o, "\n};\n\n");
}

void emit_u16(FILE *o, const char *name, const std::vector<int> &v) {
  std::fprintf(o, "KCMN_API extern const uint16_t %s[%zu];\nconst uint16_t %s[%zu] = {", name, v.size(), name, v.size());
  for (size_t i = 0; i < v.size(); ++i) std::fprintf(o, "%s%d,", i % 16 ? " " : "\n    ", v[i]);
  std::fprintf(o, "\n};\n\n");
}

template <typename T>
void emit_values(FILE *o, const std::vector<T> &v, const char *indent) {
  for (size_t i = 0; i < v.size(); ++i)
    std::fprintf(o, "%s%lld,", i % 6 ? " " : indent, static_cast<long long>(v[i]));
  std::fprintf(o, "\n};\n\n");
}

template <typename T>
void emit_32(FILE *o, const char *type, const char *name, const std::vector<T> &v) {
  std::fprintf(o, "KCMN_API extern const %s %s[%zu];\nconst %s %s[%zu] = {", type, name, v.size(), type, name, v.size());
  emit_values(o, v, "\n    ");
}

// The version 1/2 DCT-IV twiddles of n = 64 .. 2048 points: the pre- and
// post-twiddle chains at the version 2 scale, and the stage chains of the
// n / 2-point FFT (unit 2^30 - 1, as the version 1/2 transform runs it).
bool write_dct_tables(const char *path, const std::map<int, std::vector<int32_t>> &records) {
  FILE *o = std::fopen(path, "w");
  if (!o) return false;
  std::fprintf(o,
               "// Generated by tools/gen/gen_wma_tables.cpp from the DCT-IV's twiddle chains; do not edit.\n"
               "#include \"wma/core/dct_tables.h\"\n\nnamespace olmk::wma {\n\nnamespace {\n\n");
  auto emit = [o](const char *what, int n, const std::vector<int32_t> &v) {
    std::fprintf(o, "const int32_t k%s%d[%zu] = {", what, n, v.size());
    emit_values(o, v, "\n    ");
  };
  constexpr int32_t kUnit = 1073741823;
  for (int L = olmk::wma::kDctTableMinLog2; L < olmk::wma::kDctTableMinLog2 + olmk::wma::kDctTableSizes; ++L) {
    const int n = 1 << L, half = n / 2, quarter = n / 4;
    const olmk::wma::Twiddles w = olmk::wma::table_twiddles(records.at(n).data(), olmk::wma::kDctTableScale);
    std::vector<int32_t> pa(half), pb(half), qa(quarter + 1), qb(quarter + 1), sc, ss, cw(half / 2), sw(half / 2);
    olmk::wma::pre_twiddle_chain<false>(w, half, pa.data(), pb.data());
    olmk::wma::post_twiddle_chain(w, quarter, qa.data(), qb.data());
    olmk::wma::stage_twiddle_chain(kUnit, L - 1, kwmad_tbl_cos_pi_by_np[L - 1], kwmad_tbl_sin_pi_by_np[L - 1], cw.data(),
                             sw.data(), [&](int32_t m, const int32_t *c, const int32_t *s) {
                               sc.insert(sc.end(), c, c + m / 2);
                               ss.insert(ss.end(), s, s + m / 2);
                             });
    emit("PreA", n, pa);
    emit("PreB", n, pb);
    emit("PostA", n, qa);
    emit("PostB", n, qb);
    emit("StageC", n, sc);
    emit("StageS", n, ss);
  }
  std::fprintf(o, "}  // namespace\n\nconst DctTwiddleTable kDctV12Tables[kDctTableSizes] = {\n");
  for (int L = olmk::wma::kDctTableMinLog2; L < olmk::wma::kDctTableMinLog2 + olmk::wma::kDctTableSizes; ++L) {
    const int n = 1 << L;
    std::fprintf(o, "    {kPreA%d, kPreB%d, kPostA%d, kPostB%d, kStageC%d, kStageS%d},\n", n, n, n, n, n, n);
  }
  std::fprintf(o, "};\n\n}  // namespace olmk::wma\n");
  return std::fclose(o) == 0;
}

// The run-level codes in the order of kRlLookTables.
const char *const kRunLevelCodes[olmk::wma::kRlLookCodes] = {
    "kwmads_tbl_rgi_huff_44smqb", "kwmad_tbl_rgi_huff_44ssqb",  "kwmads_tbl_rgi_huff_44smob",
    "kwmad_tbl_rgi_huff_44ssob",  "kwmads_tbl_rgi_huff_16smob", "kwmads_tbl_rgi_huff_16ssob"};

// Every value of the first kRlLookBits bits that starts with a pair's code
// word and its sign bit, the end code or the escape holds what they decode
// to; a value that starts longer words points to a second-level block of
// 2^b entries (b: what the longest of them needs beyond the first bits, at
// most kRlSubMaxBits), filled the same way from the words' further bits.
bool write_rl_tables(const char *path, const std::map<std::string, Code> &codes) {
  using namespace olmk::wma;
  FILE *o = std::fopen(path, "w");
  if (!o) return false;
  std::fprintf(o,
               "// Generated by tools/gen/gen_wma_tables.cpp from the shared WMA code lists; do not edit.\n"
               "#include \"olmkac/exports/wma.h\"\n#include \"wma/core/rl_tables.h\"\n\n"
               "namespace olmk::wma {\n\nnamespace {\n\n");
  // Every entry that starts with the given bits, in a table indexed by width bits from base.
  auto fill = [](std::vector<uint32_t> &t, size_t base, int width, const std::string &bits, uint32_t entry) {
    const int n = static_cast<int>(bits.size());
    const size_t at = n == 0 ? 0 : static_cast<size_t>(std::stoul(bits, nullptr, 2)) << (width - n);
    for (size_t k = 0; k < (size_t{1} << (width - n)); ++k) t[base + at + k] = entry;
  };
  for (int c = 0; c < kRlLookCodes; ++c) {
    const Code &code = codes.at(kRunLevelCodes[c]);
    std::vector<uint32_t> look(kRlLookSize, 0), sub;
    std::map<std::string, std::vector<std::pair<std::string, uint32_t>>> longer;  // first bits -> (rest, entry)
    for (const auto &sc : code.codes) {
      const int sym = sc.first;
      std::vector<std::pair<std::string, uint32_t>> words;  // the word with its sign, and its entry
      if (sym == 0 || sym == 1) {
        const uint32_t len = static_cast<uint32_t>(sc.second.size());
        words.push_back({sc.second, rl_look_entry(len, true, sym == 0, 0, 0)});
      } else {
        const uint32_t run = static_cast<uint32_t>(code.runs.at(static_cast<size_t>(sym - 2)));
        const uint32_t level = static_cast<uint32_t>(code.levels.at(static_cast<size_t>(sym - 2)));
        if (level > kRlLookLevelMask || run > 0xFFFFu) return false;
        const uint32_t take = static_cast<uint32_t>(sc.second.size()) + 1;
        for (int s = 0; s < 2; ++s)
          words.push_back({sc.second + (s ? '1' : '0'), rl_look_entry(take, false, s != 0, run, level)});
      }
      for (const auto &w : words) {
        if (w.first.size() <= static_cast<size_t>(kRlLookBits)) fill(look, 0, kRlLookBits, w.first, w.second);
        else longer[w.first.substr(0, kRlLookBits)].push_back({w.first.substr(kRlLookBits), w.second});
      }
    }
    for (const auto &l : longer) {
      size_t need = 0;
      for (const auto &w : l.second) need = std::max(need, w.first.size());
      const int bits = static_cast<int>(std::min<size_t>(need, kRlSubMaxBits));
      const size_t offset = sub.size();
      sub.resize(offset + (size_t{1} << bits), 0);
      for (const auto &w : l.second)
        if (w.first.size() <= static_cast<size_t>(bits)) fill(sub, offset, bits, w.first, w.second);
      const size_t at = std::stoul(l.first, nullptr, 2);
      if (look[at] != 0 || offset > 0xFFFFu) return false;  // a code that is not prefix-free, or too many blocks
      look[at] = rl_sub_entry(static_cast<uint32_t>(offset), static_cast<uint32_t>(bits));
    }
    std::fprintf(o, "const uint32_t kLook%d[%d] = {", c, kRlLookSize);
    emit_values(o, look, "\n    ");
    std::fprintf(o, "const uint32_t kSub%d[%zu] = {", c, sub.size());
    emit_values(o, sub, "\n    ");
  }
  std::fprintf(o, "}  // namespace\n\nconst RlLookTable kRlLookTables[kRlLookCodes] = {\n");
  for (int c = 0; c < kRlLookCodes; ++c) std::fprintf(o, "    {%s, kLook%d, kSub%d},\n", kRunLevelCodes[c], c, c);
  std::fprintf(o, "};\n\n}  // namespace olmk::wma\n");
  return std::fclose(o) == 0;
}

// The version 1/2 overlap-add rotations of n = 64 .. 2048 points: the chain
// a sub-frame starts from the size's record, run over the n / 2 pairs.
bool write_window_tables(const char *path, const std::map<int, std::vector<int32_t>> &records) {
  using namespace olmk::wma;
  FILE *o = std::fopen(path, "w");
  if (!o) return false;
  std::fprintf(o,
               "// Generated by tools/gen/gen_wma_tables.cpp from the overlap-add window's chain; do not edit.\n"
               "#include \"wma/core/window_tables.h\"\n\nnamespace olmk::wma {\n\nnamespace {\n\n");
  std::vector<WindowChain> starts;
  for (int L = kWindowTableMinLog2; L < kWindowTableMinLog2 + kWindowTableSizes; ++L) {
    const int n = 1 << L;
    WindowChain chain = window_chain_v12(records.at(n).data());
    starts.push_back(chain);
    std::vector<int32_t> wc(static_cast<size_t>(n / 2)), ws(wc.size());
    chain.run(n / 2, wc.data(), ws.data());
    std::fprintf(o, "const int32_t kCos%d[%d] = {", n, n / 2);
    emit_values(o, wc, "\n    ");
    std::fprintf(o, "const int32_t kSin%d[%d] = {", n, n / 2);
    emit_values(o, ws, "\n    ");
  }
  std::fprintf(o, "}  // namespace\n\nconst WindowTable kWindowV12Tables[kWindowTableSizes] = {\n");
  for (int i = 0; i < kWindowTableSizes; ++i) {
    const WindowChain &c = starts[static_cast<size_t>(i)];
    const int n = 1 << (kWindowTableMinLog2 + i);
    std::fprintf(o, "    {{%d, %d, %d, %d, %d}, kCos%d, kSin%d},\n", c.cos2, c.nsin, c.cos, c.sin, c.step, n, n);
  }
  std::fprintf(o, "};\n\n}  // namespace olmk::wma\n");
  return std::fclose(o) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 7) {
    std::fprintf(stderr,
                 "usage: %s <tables/wma> <out.cpp> [<out_v3.cpp> [<out_dct.cpp> [<out_rl.cpp> [<out_window.cpp>]]]]\n",
                 argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::map<std::string, Code> codes;
  if (!read_codes(dir + "/v12_coef_huffman.txt", codes) || !read_codes(dir + "/v12_misc.txt", codes)) {
    std::fprintf(stderr, "cannot read the code lists\n");
    return 1;
  }
  if (argc >= 4) {
    std::map<std::string, Code> v3;
    if (!read_codes(dir + "/pro_huffman.txt", v3)) {
      std::fprintf(stderr, "cannot read the version 3 code list\n");
      return 1;
    }
    FILE *o3 = std::fopen(argv[3], "w");
    if (!o3) return 1;
    std::fprintf(o3,
                 "// Generated by tools/gen/gen_wma_tables.cpp from the shared WMA code lists; do not edit.\n"
                 "#include <cstdint>\n\n#include \"olmkac/common.h\"\n\nextern \"C\" {\n\n");
    for (const char *n : {"kwmadp_tbl_g_rgun_huff_dec_tbl_mask_vlcv3", "kwmad_tbl_g_rgun_huff_dec_tbl_mask_rlcv3"}) {
      auto it = v3.find(n);
      if (it == v3.end()) {
        std::fprintf(stderr, "missing code %s\n", n);
        return 1;
      }
      Builder b;
      b.build(it->second.codes, "");
      if (!b.ok) return 1;
      emit_i16(o3, n, b.nodes);
      if (!it->second.run_name.empty()) {
        emit_u16(o3, it->second.run_name.c_str(), it->second.runs);
        emit_u16(o3, it->second.level_name.c_str(), it->second.levels);
      }
    }
    // floor(q log2(10) / 20): the headroom a step of 10^(q/20) takes; 187 entries, 5 spare zeros.
    std::vector<int32_t> l2(192, 0);
    for (int q = 0; q <= 186; ++q) l2[q] = static_cast<int32_t>(std::floor(q * std::log2(10.0) / 20.0 + 1e-9));
    emit_32(o3, "int32_t", "kwmadp_tbl_g_rgi_log2dbpower10v3", l2);
    // Channel-group rotations by pi r / 64, indexed by r + 32 (Q30, truncated).
    std::vector<int32_t> rc(64), rs(64);
    for (int k = 0; k < 64; ++k) {
      rc[k] = static_cast<int32_t>(std::trunc(1073741824.0 * std::sin(3.14159265358979323846 * k / 64)));
      rs[k] = static_cast<int32_t>(std::trunc(-1073741824.0 * std::cos(3.14159265358979323846 * k / 64)));
    }
    emit_32(o3, "int32_t", "kwmadp_tbl_g_flt_rotation_cos", rc);
    emit_32(o3, "int32_t", "kwmadp_tbl_g_flt_rotation_sin", rs);
    std::fprintf(o3, "}  // extern \"C\"\n");
    std::fclose(o3);
  }
  FILE *o = std::fopen(argv[2], "w");
  if (!o) return 1;
  std::fprintf(o,
               "// Generated by tools/gen/gen_wma_tables.cpp from the shared WMA code lists; do not edit.\n"
               "#include <cstdint>\n\n#include \"olmkac/common.h\"\n\nextern \"C\" {\n\n");
  std::vector<const char *> names(kRunLevelCodes, kRunLevelCodes + olmk::wma::kRlLookCodes);
  names.push_back("kwmads_tbl_rgi_huff_mask_delta");
  names.push_back("kwmads_tbl_rgi_huff_noise_pwr");
  for (const char *n : names) {
    auto it = codes.find(n);
    if (it == codes.end()) {
      std::fprintf(stderr, "missing code %s\n", n);
      return 1;
    }
    Builder b;
    b.build(it->second.codes, "");
    if (!b.ok) {
      std::fprintf(stderr, "code %s too long\n", n);
      return 1;
    }
    emit_i16(o, n, b.nodes);
    if (!it->second.run_name.empty()) {
      emit_u16(o, it->second.run_name.c_str(), it->second.runs);
      emit_u16(o, it->second.level_name.c_str(), it->second.levels);
      // The run-level codes' first-level table: for each value of a code
      // word's first kHuffFirstBits bits, the node the walk stands on after
      // the steps those bits take (a leaf where the walk ends sooner).
      std::vector<int32_t> first(1u << kHuffFirstBits);
      for (uint32_t v = 0; v < first.size(); ++v) {
        const uint32_t w = v << (23 - kHuffFirstBits);
        int32_t q = static_cast<int32_t>((w >> 21) & 3u);
        for (int i = 1; i < kHuffFirstBits / 2 && b.nodes[q] >= 0; ++i)
          q = q + b.nodes[q] + static_cast<int32_t>((w >> (21 - 2 * i)) & 3u);
        first[v] = q;
      }
      emit_i16(o, (std::string(n) + "_first").c_str(), first);
    }
  }

  std::vector<int32_t> minus(72), plus(62);
  for (int i = 0; i < 72; ++i) minus[i] = static_cast<int32_t>(std::pow(10.0, -i / 16.0) * std::ldexp(1.0, 28 + i / 4));
  for (int i = 1; i <= 62; ++i) plus[i - 1] = static_cast<int32_t>(std::pow(10.0, i / 16.0) * std::ldexp(1.0, 28 - i / 4));
  emit_32(o, "int32_t", "kwmad_tbl_rgi_mask_minus_power10", minus);
  emit_32(o, "int32_t", "kwmad_tbl_rgi_mask_plus_power10", plus);
  std::vector<uint32_t> db(128);
  for (int q = 18; q <= 145; ++q) db[q - 18] = static_cast<uint32_t>(std::pow(10.0, q / 20.0) * std::ldexp(1.0, 24 - q / 8));
  emit_32(o, "uint32_t", "kwmad_tbl_rg_db_power10", db);
  std::vector<uint32_t> sq(257), inv(257);
  for (int i = 0; i < 257; ++i) sq[i] = static_cast<uint32_t>(std::floor(std::ldexp(std::sqrt(1.0 + i / 256.0), 30) + 0.5));
  sq[0] = 0x3FFFFFFF;
  sq[256] = 0x5A827998;  // the endpoints as the format lists them
  for (int i = 0; i < 257; ++i) inv[i] = i == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::floor(4294967296.0 / (1.0 + i / 256.0)));
  emit_32(o, "uint32_t", "kwmad_tbl_g_sqrt_fraction", sq);
  std::vector<uint32_t> iqr(257), iqe(65);
  for (int i = 0; i < 257; ++i)
    iqr[i] = i == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::floor(4294967296.0 * std::pow(1.0 + i / 256.0, -0.25)));
  for (int j = 0; j < 65; ++j) iqe[j] = static_cast<uint32_t>(std::floor(std::pow(2.0, (j + 50) / 4.0)));
  emit_32(o, "uint32_t", "kwmad_tbl_g_inv_quad_root_fraction", iqr);
  emit_32(o, "uint32_t", "kwmad_tbl_g_inv_quad_root_exponent", iqe);
  emit_32(o, "uint32_t", "kwmad_tbl_g_inverse_fraction", inv);

  const double pi = 3.14159265358979323846;
  std::map<int, std::vector<int32_t>> records;
  for (int n = 64; n <= 2048; n *= 2) {
    const double v[13] = {std::sin(pi / (4 * n)), std::cos(pi / (4 * n)), std::sin(3 * pi / (4 * n)),
                          std::cos(3 * pi / (4 * n)), std::sin(pi / n), std::cos(pi / n),
                          std::sin(2 * pi / n), std::cos(2 * pi / n), std::sin(pi / (2 * n)),
                          std::cos(pi / (2 * n)), 2 * std::sin(pi / n), std::sin(4 * pi / n),
                          std::cos(4 * pi / n)};
    std::vector<int32_t> w(13);
    for (int i = 0; i < 13; ++i) w[i] = static_cast<int32_t>(std::floor(v[i] * (i < 11 ? 2147483647.0 : 1073741823.0)));
    char name[64];
    std::snprintf(name, sizeof name, "kwmad_tbl_g_sct%d_std", n);
    emit_32(o, "int32_t", name, w);
    records[n] = w;
  }
  // Version 3 records: sizes 64 to 8192, the same words 0 to 10 and 0 in 11 and 12.
  for (int n = 64; n <= 8192; n *= 2) {
    const double v[11] = {std::sin(pi / (4 * n)), std::cos(pi / (4 * n)), std::sin(3 * pi / (4 * n)),
                          std::cos(3 * pi / (4 * n)), std::sin(pi / n), std::cos(pi / n),
                          std::sin(2 * pi / n), std::cos(2 * pi / n), std::sin(pi / (2 * n)),
                          std::cos(pi / (2 * n)), 2 * std::sin(pi / n)};
    std::vector<int32_t> w(13, 0);
    for (int i = 0; i < 11; ++i) w[i] = static_cast<int32_t>(std::floor(v[i] * 2147483647.0));
    char name[64];
    std::snprintf(name, sizeof name, n == 64 ? "kwmadp_tbl_rg_sct%d" : "kwmadp_tbl_g_sct%d", n);
    emit_32(o, "int32_t", name, w);
  }
  std::fprintf(o, "KCMN_API extern const int32_t *const kwmadp_tbl_rg_sin_cos_tables[65];\n"
                  "const int32_t *const kwmadp_tbl_rg_sin_cos_tables[65] = {\n"
                  "    kwmadp_tbl_rg_sct64, kwmadp_tbl_g_sct128, kwmadp_tbl_g_sct256, nullptr, kwmadp_tbl_g_sct512,\n"
                  "    nullptr, nullptr, nullptr, kwmadp_tbl_g_sct1024, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
                  "    nullptr, nullptr, kwmadp_tbl_g_sct2048, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
                  "    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
                  "    kwmadp_tbl_g_sct4096, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
                  "    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
                  "    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
                  "    nullptr, nullptr, nullptr, kwmadp_tbl_g_sct8192};\n\n");
  std::fprintf(o, "KCMN_API extern const int32_t *const kwmads_tbl_rg_sin_cos_tables[17];\n"
                  "const int32_t *const kwmads_tbl_rg_sin_cos_tables[17] = {\n"
                  "    kwmad_tbl_g_sct64_std, kwmad_tbl_g_sct128_std, kwmad_tbl_g_sct256_std, nullptr,\n"
                  "    kwmad_tbl_g_sct512_std, nullptr, nullptr, nullptr, kwmad_tbl_g_sct1024_std, nullptr,\n"
                  "    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kwmad_tbl_g_sct2048_std};\n\n");
  std::fprintf(o, "}  // extern \"C\"\n");
  std::fclose(o);
  if (argc >= 5 && !write_dct_tables(argv[4], records)) return 1;
  if (argc >= 6 && !write_rl_tables(argv[5], codes)) return 1;
  if (argc == 7 && !write_window_tables(argv[6], records)) return 1;
  return 0;
}
