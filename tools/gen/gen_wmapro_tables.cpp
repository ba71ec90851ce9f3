// Writes wma/pro/pro_tables.cpp: the WMA Pro coefficient codes in the
// two-bits-then-one-bit node format with their vector and run-level maps (from
// the shared WMA Pro code list), and the tables defined by formula or by short
// constant lists: the inverse square-root grid, the quantisation steps
// 10^(q/20) and the multichannel inverse-transform rows.
//
// usage: gen_wmapro_tables <shared>/tables/wma <out.cpp>
//        gen_wmapro_tables --plus <out.cpp>   (the plus layer's codes and levels)
//        gen_wmapro_tables --fex <out.cpp>    (the public frequency-extension codes)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Block {
  std::string kind, name, name2;
  std::vector<std::pair<int, std::string>> codes;  // symbol -> bits
  std::vector<std::vector<int>> rows;              // vec4, vec2 and pairs lines without their index
};

bool read_blocks(const std::string &path, std::map<std::string, Block> &out) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[512];
  Block *cur = nullptr;
  int left = 0;
  while (std::fgets(line, sizeof line, f)) {
    char a[128], b[128], c[128];
    int n = 0;
    if (left == 0) {
      if (std::sscanf(line, "code %127s symbols %d", a, &n) == 2) {
        cur = &out[a];
        cur->kind = "code";
      } else if (std::sscanf(line, "pairs %127s %127s count %d", a, b, &n) == 3) {
        cur = &out[a];
        cur->kind = "pairs";
        cur->name2 = b;
      } else if (std::sscanf(line, "%127s %127s count %d", c, a, &n) == 3) {
        cur = &out[a];
        cur->kind = c;
      } else {
        return false;
      }
      cur->name = a;
      left = n;
      continue;
    }
    --left;
    if (cur->kind == "code") {
      int sym, len;
      char bits[64];
      if (std::sscanf(line, "%d %d %63s", &sym, &len, bits) == 3) cur->codes.push_back({sym, bits});
    } else {
      std::vector<int> v;
      int k = 0, pos = 0, x;
      bool first = true;
      while (std::sscanf(line + pos, "%d%n", &x, &k) == 1) {
        if (!first) v.push_back(x);
        first = false;
        pos += k;
      }
      cur->rows.push_back(v);
    }
  }
  std::fclose(f);
  return true;
}

// Groups of four slots selected by two bits for the first 16 code bits, then
// groups of two selected by one bit.
struct Builder {
  std::vector<int32_t> nodes;
  bool ok = true;

  int build(const std::vector<std::pair<int, std::string>> &codes, const std::string &prefix) {
    const int depth = static_cast<int>(prefix.size());
    const int g = depth < 16 ? 4 : 2;
    const int base = static_cast<int>(nodes.size());
    nodes.resize(base + g, 0);
    for (int slot = 0; slot < g; ++slot) {
      std::string p = prefix;
      if (g == 4) {
        p += (slot & 2) ? '1' : '0';
        p += (slot & 1) ? '1' : '0';
      } else {
        p += slot ? '1' : '0';
      }
      int leaf = -1;
      std::vector<std::pair<int, std::string>> sub;
      for (size_t i = 0; i < codes.size(); ++i) {
        const std::string &cb = codes[i].second;
        if (cb.size() <= prefix.size()) continue;
        if (cb.size() < p.size()) {
          if (p.compare(0, cb.size(), cb) == 0) leaf = static_cast<int>(i);
        } else if (cb.compare(0, p.size(), p) == 0) {
          if (cb.size() == p.size()) leaf = static_cast<int>(i);
          else sub.push_back(codes[i]);
        }
      }
      if (leaf >= 0) {
        const int sym = codes[leaf].first, len = static_cast<int>(codes[leaf].second.size());
        if (sym >= 1020) ok = false;  // no Pro code has symbols that large
        nodes[base + slot] = static_cast<int16_t>(0x8000 | (len << 10) | sym);
      } else if (!sub.empty() && depth + (g == 4 ? 2 : 1) < 22) {
        const int child = build(sub, p);
        nodes[base + slot] = child - (base + slot);
      } else {
        ok = false;  // an incomplete code
      }
    }
    return base;
  }
};

template <typename T>
void emit(FILE *o, const char *type, const char *name, const std::vector<T> &v, int per_line) {
  std::fprintf(o, "const %s %s[%zu] = {", type, name, v.size());
  for (size_t i = 0; i < v.size(); ++i)
    std::fprintf(o, "%s%lld,", i % per_line ? " " : "\n    ", static_cast<long long>(v[i]));
  std::fprintf(o, "\n};\n\n");
}

// Codes of the plus layer: base-peak band offset, position change, amplitude
// and the two shape codes, and the channel-extension magnitude codes (bits in
// reading order, symbol = index).
struct PlusCode {
  const char *name;
  std::vector<const char *> bits;
};

// The tree of a code (symbol = index) in the decoder's node format.
bool emit_code(FILE *o, const PlusCode &c) {
  std::vector<std::pair<int, std::string>> list;
  for (size_t i = 0; i < c.bits.size(); ++i) list.push_back({static_cast<int>(i), c.bits[i]});
  Builder b;
  b.build(list, "");
  if (!b.ok) {
    std::fprintf(stderr, "code %s does not fit the node format\n", c.name);
    return false;
  }
  emit(o, "int16_t", c.name, b.nodes, 12);
  return true;
}

int write_plus(const char *path) {
  const PlusCode codes[] = {
      {"kwmadp_tbl_bpeak_huff_mask_delta",
       {"0110010", "1011", "0001", "11", "010", "100", "0000", "0011", "1010", "00100", "01101", "01110", "00101",
        "01111", "011000", "0110011"}},
      {"kwmadp_tbl_bpeak_huff_pos_delta",
       {"000111001", "00011101", "0001101", "000101", "0000", "1", "001", "000100", "0001100", "0001111",
        "000111000", "01"}},
      {"kwmadp_tbl_bpeak_huff_level", {"0", "10", "110", "1110", "1111"}},
      {"kwmadp_tbl_bpeak_huff_shape3", {"0", "101", "11", "100"}},
      {"kwmadp_tbl_bpeak_huff_shape6", {"01", "1011", "11", "000", "1010", "001", "100"}},
      // Base-plus range weights: 0 escape, 1 end, 2.. the run-level pairs.
      {"kwmadp_tbl_g_rgun_huff_dec_tbl_weight_rlcv3",
       {"0110000101", "1", "00", "010", "01101", "01100000", "0111", "011001", "011000011", "0110001",
        "01100001000", "01100001001"}},
      // Channel-extension magnitudes: direct, and predicted from the previous set or band.
      {"kwmadp_tbl_g_chex_huff_scale_dec",
       {"1", "00", "010", "0110", "01110", "011110", "0111111", "01111100", "0111110100", "011111011",
        "01111101010", "011111010110", "011111010111"}},
      {"kwmadp_tbl_g_chex_huff_scale_pred_dec",
       {"0", "11", "101", "1001", "10001", "100001", "1000001", "10000001", "100000000", "1000000010",
        "10000000110", "100000001110", "1000000011110", "1000000011111"}},
  };
  FILE *o = std::fopen(path, "w");
  if (!o) return 1;
  std::fprintf(o,
               "// Generated by tools/gen/gen_wmapro_tables.cpp (--plus); do not edit.\n"
               "#include \"wma/pro/plus.h\"\n\nextern \"C\" {\n\n");
  for (const PlusCode &c : codes)
    if (!emit_code(o, c)) return 1;
  // Level tables of the non-linear quantiser (Q16).
  const std::vector<int> lv0 = {0,       68157,   144389,  225090,  308852,  394972,  483027,  572726,  663853,
                                756259,  849805,  944400,  1039945, 1136381, 1233650, 1331685, 1430448, 1529899};
  // Near a^1.25 x 65536, but the format's own rounding.
  const std::vector<int> lv1 = {0,       65536,   155871,  258749,  370731,  489993,  615416,  746193,  881741,
                                1021608, 1165414, 1312870, 1463714, 1617743, 1774761, 1934610, 2097152, 2262250};
  const std::vector<int> lv2 = {0, 76618, 191149, 332300, 494581, 674818, 870888, 1081239, 1304691, 1540280,
                                1787232, 2044881};
  const std::vector<int> lv3 = {0, 83899, 236493, 445900, 705115, 1009707, 1356497, 1743048, 2167413, 2627968,
                                3123334, 3652341};
  // Channel-extension levels, Q22: 10^(5i/33) for i = -17..17 (the format's
  // own values) and 10^(i/40) for i = -108..108 in single precision,
  // truncated (the format's table is known only at its ends and centre).
  const std::vector<long long> coarse = {
      11140,     15791,     22383,     31728,     44974,     63749,     90363,     128088,    181561,
      257358,    364799,    517093,    732966,    1038961,   1472700,   2087515,   2958998,   4194304,
      5945317,   8427334,   11945529,  16932476,  24001350,  34021292,  48224304,  68356712,  96893872,
      137344544, 194682352, 275957184, 391162176, 554462272, 785935808, 1114044032, 1579128576};
  std::vector<long long> fine;
  for (int i = -108; i <= 108; ++i)
    fine.push_back(static_cast<long long>(static_cast<float>(std::pow(10.0, i / 40.0)) * 4194304.0f));
  emit(o, "int32_t", "kwmadp_tbl_cx_level_coarse", coarse, 9);
  emit(o, "int32_t", "kwmadp_tbl_cx_level_fine", fine, 9);
  // The run-level pairs of the range weights.
  emit(o, "int16_t", "kwmadp_tbl_g_rgun_run_weight_v3", std::vector<int>{0, 1, 2, 3, 0, 1, 2, 0, 1, 0}, 10);
  emit(o, "uint16_t", "kwmadp_tbl_g_rgun_level_weight_v3", std::vector<int>{1, 1, 1, 1, 2, 2, 2, 3, 3, 4}, 10);
  emit(o, "int32_t", "kwmadp_tbl_bp_levels0", lv0, 9);
  emit(o, "int32_t", "kwmadp_tbl_bp_levels1", lv1, 9);
  emit(o, "int32_t", "kwmadp_tbl_bp_levels2", lv2, 9);
  emit(o, "int32_t", "kwmadp_tbl_bp_levels3", lv3, 9);
  std::fprintf(o, "}  // extern \"C\"\n");
  std::fclose(o);
  return 0;
}

// Codes of the frequency extension whose contents are public: the second
// scale of a mode-2 band (value = symbol - 16), the absolute and
// differential scales of the mode-1 syntax, and the 2^(i/1024) grid of its
// scale conversion.
int write_fex(const char *path) {
  const PlusCode sf2 = {"kwmadp_tbl_g_fex_huff_sf2",
                        {"11010010101100", "1101010101010", "1101001010111", "110011010101", "11010101011",
                         "11010010100", "1101001011", "110101011", "110011011", "11010100", "1101011", "1101000",
                         "11011", "11000", "111", "10", "0", "110010", "1100111", "11001100", "11010011", "110100100",
                         "1100110100", "1101010100", "11001101011", "110011010100", "110100101010", "1101010101000",
                         "1101010101011", "11010010101101", "11010101010011", "110101010100100", "110101010100101"}};
  const PlusCode sf_abs = {"kwmadp_tbl_g_fex_huff_sf_abs",
       {"01001010110000", "0100101011001", "0010000100111", "010010101101", "0010000100110", "0000101110001",
        "0010000100100", "111111000000", "001101110110", "001101110111", "11111100001", "01000100010", "00001011101",
        "0110001010", "0100010000", "011000100", "001101111", "000010110", "01000011", "00110101", "00110110",
        "00110000", "00100000", "1011000", "0011100", "0101001", "0110000", "0100111", "0100011", "0011111",
        "0011110", "0011001", "0010100", "0010101", "0001111", "0001001", "0001110", "111110", "0000000", "110010",
        "101010", "100111", "110000", "011110", "010101", "010110", "011100", "011001", "010111", "100011", "100010",
        "011111", "110101", "110100", "011011", "011101", "100001", "100101", "011010", "101110", "100110", "100000",
        "111001", "100100", "101001", "101101", "110001", "110110", "101111", "101000", "101011", "111000", "110011",
        "0000011", "110111", "111101", "111010", "111100", "0000110", "0001000", "0000100", "0000001", "0000010",
        "0000111", "0001100", "0001010", "0001011", "0001101", "0010011", "0010010", "0010001", "0010111", "0010110",
        "0011101", "0100000", "0100100", "0100110", "0101000", "1110110", "1110111", "1111111", "00001010",
        "00110100", "00110001", "01000101", "01000010", "01001011", "10110011", "10110010", "11111101", "001000011",
        "010001001", "010010100", "011000111", "011000110", "111111001", "0011011100", "0100101010", "1111110001",
        "0110001011", "00001011110", "00100001000", "00001011111", "00100001010", "00110111010", "00100001011",
        "01000100011", "01001010111", "000010111001", "111111000001", "00100001001011", "00001011100001",
        "000010111000000", "01001010110001", "001000010010101", "00001011100000110", "000010111000001110001",
        "00001011100000100", "001000010010100", "00001011100000101", "000010111000001110010",
        "000010111000001110011", "000010111000001110100", "000010111000001110101", "000010111000001110110",
        "000010111000001110111", "000010111000001111000", "000010111000001111001", "000010111000001111010",
        "000010111000001111011", "000010111000001111100", "000010111000001111101", "000010111000001111110",
        "000010111000001111111", "0000101110000011100000", "0000101110000011100001"}};
  const PlusCode sf_diff = {"kwmadp_tbl_g_fex_huff_sf_diff",
       {"000101011010010111001", "000101011010010110100", "000101011010010110011", "000101011010010110010",
        "000101011010010110001", "000101011010010110101", "000101011010010110110", "000101011010010110111",
        "000101011010010111000", "000101011010010111010", "000101011010010111011", "0001010110100101000110",
        "000101011010010111100", "000101011010010111101", "000101011010010111110", "000101011010010111111",
        "0001010110100101000000", "0001010110100101000001", "0001010110100101000010", "0001010110100101000011",
        "0001010110100101000100", "0001010110100101000101", "0001010110100101000111", "000101011010111",
        "000101011010100", "000101011010011", "10010101011000", "00010101101000", "1001010111011", "1001010101101",
        "1001010101110", "0001010100100", "101110100101", "101110100100", "000101011011", "10010101111",
        "00010101100", "1001010110", "0001010111", "101110001", "010110011", "10111001", "01011000", "1001011",
        "0001011", "100100", "000100", "10011", "00011", "1010", "0100", "0000", "011", "11", "001", "1000", "01010",
        "10110", "010111", "101111", "0101101", "00010100", "10010100", "10111011", "010110010", "101110000",
        "101110101", "0001010101", "1001010100", "1011101000", "00010101000", "10010101010", "10111010011",
        "000101010011", "100101011100", "1001010111010", "0001010100101", "1001010101111", "10010101011001",
        "000101011010101", "000101011010110", "0001010110100100", "0001010110100101001000", "0001010110100101001001",
        "0001010110100101001010", "0001010110100101001011", "0001010110100101001100", "0001010110100101001101",
        "0001010110100101001110", "0001010110100101001111", "0001010110100101010000", "0001010110100101010001",
        "0001010110100101010010", "0001010110100101010011", "0001010110100101010100", "0001010110100101010101",
        "0001010110100101010110", "0001010110100101010111", "0001010110100101011000", "0001010110100101011001",
        "0001010110100101011010", "0001010110100101011011", "0001010110100101011100", "0001010110100101011101",
        "0001010110100101011110", "0001010110100101011111", "0001010110100101100000", "0001010110100101100001"}};
  // floor(2^(i/1024) x 2^30): exact in double precision for every entry
  // (the nearest fraction to an integer is entry 0, itself exact).
  std::vector<long long> exp2;
  for (int i = 0; i < 1024; ++i)
    exp2.push_back(static_cast<long long>(std::floor(std::exp2(i / 1024.0) * 1073741824.0)));
  FILE *o = std::fopen(path, "w");
  if (!o) return 1;
  std::fprintf(o,
               "// Generated by tools/gen/gen_wmapro_tables.cpp (--fex); do not edit.\n"
               "#include \"olmkac/exports/wma.h\"\n\nextern \"C\" {\n\n");
  const bool ok = emit_code(o, sf2) && emit_code(o, sf_abs) && emit_code(o, sf_diff);
  emit(o, "uint32_t", "kwmadp_tbl_g_fex_exp2_q30", exp2, 8);
  std::fprintf(o, "}  // extern \"C\"\n");
  std::fclose(o);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--plus") return write_plus(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--fex") return write_fex(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tables/wma> <out.cpp>\n", argv[0]);
    return 2;
  }
  std::map<std::string, Block> blocks;
  if (!read_blocks(std::string(argv[1]) + "/pro_huffman.txt", blocks)) {
    std::fprintf(stderr, "cannot read the code list\n");
    return 1;
  }
  FILE *o = std::fopen(argv[2], "w");
  if (!o) return 1;
  std::fprintf(o,
               "// Generated by tools/gen/gen_wmapro_tables.cpp from the shared WMA Pro code list; do not edit.\n"
               "#include \"wma/pro/pro.h\"\n\nextern \"C\" {\n\n");
  const char *trees[] = {"kwmadp_tbl_g_wma_huff_dec_tbls_0_0", "kwmadp_tbl_g_wma_huff_dec_tbls_1_0",
                         "kwmadp_tbl_g_wma_huff_dec_tbls_2_0", "kwmadp_tbl_g_wma_huff_dec_tbls_3_ss",
                         "kwmadp_tbl_g_wma_huff_dec_tbls_3_sm"};
  for (const char *n : trees) {
    auto it = blocks.find(n);
    if (it == blocks.end()) {
      std::fprintf(stderr, "missing code %s\n", n);
      return 1;
    }
    Builder b;
    b.build(it->second.codes, "");
    if (!b.ok) {
      std::fprintf(stderr, "code %s does not fit the node format\n", n);
      return 1;
    }
    emit(o, "int16_t", n, b.nodes, 12);
  }
  {
    const Block &v4 = blocks["kwmadp_tbl_g_wma_sym_to_vec4"];
    std::vector<int> w;
    for (const auto &r : v4.rows) w.push_back(r[0] * 4096 + r[1] * 256 + r[2] * 16 + r[3]);
    emit(o, "uint16_t", "kwmadp_tbl_g_wma_sym_to_vec4", w, 12);
    const Block &v2 = blocks["kwmadp_tbl_g_wma_sym_to_vec2"];
    w.clear();
    for (const auto &r : v2.rows) w.push_back(r[0] * 16 + r[1]);
    emit(o, "uint8_t", "kwmadp_tbl_g_wma_sym_to_vec2", w, 16);
  }
  for (const char *n : {"kwmadp_tbl_g_wma_run_level_to_run_ss", "kwmadp_tbl_g_wma_run_level_to_run_sm"}) {
    const Block &p = blocks[n];
    std::vector<int> run, level;
    for (const auto &r : p.rows) {
      run.push_back(r[0]);
      level.push_back(r[1]);
    }
    emit(o, "uint16_t", p.name.c_str(), run, 16);
    emit(o, "uint16_t", p.name2.c_str(), level, 16);
  }

  std::vector<int> inv(193);
  for (int i = 0; i < 193; ++i) inv[i] = static_cast<int>(16384.0 / std::sqrt(1.0 + i / 64.0));
  emit(o, "uint16_t", "kwmad_tbl_fflt_inv_sqrt", inv, 12);

  // 10^(q/20) rounded to single precision; three entries keep the last bits of
  // the format's own table.
  std::fprintf(o, "const olmk::wma::FastFloat kwmadp_tbl_g_qst_q_step_lut[290] = {");
  for (int q = -32; q <= 257; ++q) {
    const double v = static_cast<float>(std::pow(10.0, q / 20.0));
    int f = 0;
    while (std::ldexp(v, f) < 1073741824.0) ++f;
    while (std::ldexp(v, f) >= 2147483648.0) --f;
    long long m = static_cast<long long>(std::ldexp(v, f));
    if (q == -32) m = 0x66E30000;
    if (q == 40) m = 0x64000080;
    if (q == 257) m = 0x67050C00;
    std::fprintf(o, "%s{%d, 0x%08llX},", (q + 32) % 4 ? " " : "\n    ", f, m);
  }
  std::fprintf(o, "\n};\n\n");

  // Rows of the inverse transforms of 1 to 6 channels in units of 1/256.
  const int rows[91] = {256,
                        181, -181, 181, 181,
                        148, 181, 105, 148, -181, 105, 148, 0, -209,
                        128, 167, 128, 69, 128, 69, -128, -167, 128, -69, -128, 167, 128, -167, 128, -69,
                        114, 154, 131, 95, 50, 114, 95, -50, -154, -131, 114, 0, -162, 0, 162,
                        114, -95, -50, 154, -131, 114, -154, 131, -95, 50,
                        105, 143, 128, 105, 74, 38, 105, 105, 0, -105, -148, -105,
                        105, 38, -128, -105, 74, 143, 105, -38, -128, 105, 74, -143,
                        105, -105, 0, 105, -148, 105, 105, -143, 128, -105, 74, -38};
  std::vector<long long> x(91);
  for (int i = 0; i < 91; ++i) x[i] = static_cast<long long>(rows[i]) * (1 << 22);
  emit(o, "int32_t", "kwmadp_tbl_g_rgflt_multi_xidct", x, 6);
  std::fprintf(o, "}  // extern \"C\"\n");
  std::fclose(o);
  return 0;
}
