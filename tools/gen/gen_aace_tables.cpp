// Writes aac/encoder/aace_tables.cpp: the AAC encoder's constant tables.
// Huffman codewords and band widths come from ../shared/tables/aac; the
// quantiser's power, step and limit tables are computed from their formulas.
//   gen_aace_tables TABLES_DIR OUT.cpp
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

FILE *out;

template <class T>
void emit(const char *type, const char *name, const std::vector<T> &v, int per_line = 8) {
  std::fprintf(out, "KCMN_API extern const %s %s[%zu] = {", type, name, v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % static_cast<size_t>(per_line) == 0) std::fprintf(out, "\n   ");
    std::fprintf(out, " %lld,", static_cast<long long>(v[i]));
  }
  std::fprintf(out, "\n};\n\n");
}

std::vector<std::string> lines(const std::string &path) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> v;
  std::string s;
  while (std::getline(f, s)) v.push_back(s);
  return v;
}

long long nearest(long double v) { return static_cast<long long>(std::floor(v + 0.5L)); }

void huffman(const std::string &dir) {
  const auto books = lines(dir + "/spectral_huffman.txt");
  size_t i = 0;
  for (int cb = 1; cb <= 11; ++cb) {
    std::istringstream h(books.at(i++));
    std::string word, label;
    int number = 0, dim = 0, sign = 0, lav = 0, entries = 0;
    h >> word >> number >> label >> dim >> label >> sign >> label >> lav >> label >> entries;
    if (word != "codebook" || number != cb) throw std::runtime_error("unexpected codebook header");
    std::vector<uint32_t> len(static_cast<size_t>(entries)), code(static_cast<size_t>(entries));
    for (int e = 0; e < entries; ++e) {
      std::istringstream l(books.at(i++));
      int index = 0, v = 0, length = 0;
      std::string bits;
      l >> index;
      for (int d = 0; d < dim; ++d) l >> v;
      l >> length >> bits;
      if (index != e || static_cast<size_t>(length) != bits.size()) throw std::runtime_error("bad codeword line");
      len[static_cast<size_t>(e)] = static_cast<uint32_t>(length);
      code[static_cast<size_t>(e)] = static_cast<uint32_t>(std::stoul(bits, nullptr, 2));
    }
    std::fprintf(out, "KCMN_API extern const uint32_t kaace_tbl_huff%d[%d][2] = {", cb, entries);
    for (int e = 0; e < entries; ++e) {
      if (e % 4 == 0) std::fprintf(out, "\n   ");
      std::fprintf(out, " {%u, 0x%x},", len[static_cast<size_t>(e)], code[static_cast<size_t>(e)]);
    }
    std::fprintf(out, "\n};\n\n");
  }
  const auto sf = lines(dir + "/scalefactor_huffman.txt");
  if (sf.size() != 121) throw std::runtime_error("scalefactor codebook size");
  std::fprintf(out, "KCMN_API extern const uint32_t kaace_tbl_huff12[121][2] = {");
  for (int e = 0; e < 121; ++e) {
    std::istringstream l(sf[static_cast<size_t>(e)]);
    int index = 0, delta = 0, length = 0;
    std::string bits;
    l >> index >> delta >> length >> bits;
    if (index != e) throw std::runtime_error("bad scalefactor line");
    if (e % 4 == 0) std::fprintf(out, "\n   ");
    std::fprintf(out, " {%d, 0x%lx},", length, std::stoul(bits, nullptr, 2));
  }
  std::fprintf(out, "\n};\n\n");
}

void band_widths(const std::string &dir) {
  std::vector<int> lw(12 * 51, 0), sw(12 * 15, 0), nl(12, 0), ns(12, 0);
  for (const auto &s : lines(dir + "/swb_offsets.txt")) {
    std::istringstream l(s);
    std::string kind;
    int idx = 0, n = 0;
    l >> kind >> idx >> n;
    std::vector<int> o(static_cast<size_t>(n) + 1);
    for (auto &x : o) l >> x;
    std::vector<int> *w = nullptr;
    size_t row = 0;
    if (kind == "long") {
      w = &lw;
      row = 51;
      nl[static_cast<size_t>(idx)] = n;
    } else if (kind == "short") {
      w = &sw;
      row = 15;
      ns[static_cast<size_t>(idx)] = n;
    } else {
      continue;
    }
    if (static_cast<size_t>(n) > row) throw std::runtime_error("too many bands");
    for (int b = 0; b < n; ++b)
      (*w)[row * static_cast<size_t>(idx) + static_cast<size_t>(b)] = o[static_cast<size_t>(b) + 1] - o[static_cast<size_t>(b)];
  }
  std::fprintf(out, "// Scalefactor band widths: differences of the standard's swb_offset tables.\n");
  emit("uint8_t", "kaace_tbl_cb_w_long", lw, 17);
  emit("uint8_t", "kaace_tbl_cb_w_short", sw, 15);
  emit("uint8_t", "kaace_tbl_max_sfb_long", nl, 12);
  emit("uint8_t", "kaace_tbl_max_sfb_short", ns, 12);
}

void quantiser() {
  static const long double rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
  std::vector<long long> v;
  for (long double r : rates) v.push_back(nearest(std::ldexp(1.0L, 35) / r));
  std::fprintf(out, "// 2^35 / sample rate.\n");
  emit("uint32_t", "kaace_tbl_fs_recip", v, 6);

  v.clear();
  for (int i = 0; i <= 256; ++i) v.push_back(nearest(std::pow(2.0L, 21.75L) * std::pow((256 + i) / 256.0L, 0.75L)));
  std::fprintf(out, "// 2^21.75 x ((256 + i) / 256)^(3/4): |x|^(3/4) of a mantissa in [1, 2].\n");
  emit("int32_t", "kaace_tbl_pow34q27", v);

  v.clear();
  for (int k = 0; k < 4; ++k) v.push_back(nearest(std::ldexp(std::pow(2.0L, k / 4.0L), 22)));
  std::fprintf(out, "// 2^22 x 2^(k/4).\n");
  emit("int32_t", "kaace_tbl_pow34scale", v);

  std::vector<long long> m, e;
  for (int g = 0; g <= 210; ++g) {
    const long double a = -3.0L * (g - 84) / 16.0L;
    long long ex = static_cast<long long>(std::floor(a));
    long long mant = nearest(std::pow(2.0L, 22.0L + (a - ex)));
    if (mant >= (1LL << 23)) {
      mant >>= 1;
      ++ex;
    }
    m.push_back(mant);
    e.push_back(ex + 4);
  }
  std::fprintf(out, "// Quantiser step 2^(-3(g - 84)/16) = M[g] x 2^(E[g] - 26), M in [2^22, 2^23).\n");
  emit("int32_t", "kaace_tbl_istep_m", m);
  emit("int32_t", "kaace_tbl_istep_e", e, 16);

  v.clear();
  for (int g = 83; g <= 210; ++g) v.push_back(nearest(0.5946L * std::pow(2.0L, 3.0L * (g - 84) / 16.0L)));
  std::fprintf(out, "// Smallest |x|^(3/4) that can quantise to 1 at gain 83 + i.\n");
  emit("int32_t", "kaace_tbl_compval0", v);

  v.clear();
  for (int i = 0; i <= 138; ++i) {
    long long x = nearest(8191.0L * std::pow(2.0L, 3.0L * (i - 84) / 16.0L));
    v.push_back(x < 8388607 ? x : 8388607);
  }
  std::fprintf(out, "// Largest |x|^(3/4) that quantises to at most 8191 at gain i.\n");
  emit("int32_t", "kaace_tbl_x34_max", v);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLES_DIR OUT.cpp\n", argv[0]);
    return 2;
  }
  out = std::fopen(argv[2], "w");
  if (!out) return 1;
  try {
    std::fprintf(out, "// Generated by tools/gen/gen_aace_tables.cpp from ../shared/tables/aac and the\n"
                      "// quantiser's formulas. Do not edit.\n"
                      "#include \"olmkac/exports/aac.h\"\n\nextern \"C\" {\n\n");
    huffman(std::string(argv[1]));
    band_widths(std::string(argv[1]));
    quantiser();
    std::fprintf(out, "}  // extern \"C\"\n");
  } catch (const std::exception &ex) {
    std::fprintf(stderr, "%s\n", ex.what());
    std::fclose(out);
    return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
