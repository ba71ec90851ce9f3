// Test-side writers of the ER AAC resilience syntax.
#include "aac/er_writers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/test_support.h"

namespace er_test {



// Turns quantised spectra and scale factors into strings of code bits by looking codewords up in
// text tables. books() and codes() parse their table on the first call and keep it for the whole
// run, while table_codes() reads its file on each call. reorder() has encode() build the codewords
// and then spreads their bits over fixed segments; code() follows three running values and splits
// large deltas over two strings. A table that cannot be opened gives an empty map, so the failure
// shows only later, when at() throws in encode() or code().
const std::map<int, Book> &books() {
  static const std::map<int, Book> b = [] {
    std::map<int, Book> m;
    FILE *f = std::fopen(olmk_test::tables("aac/spectral_huffman.txt").c_str(), "r");
    if (!f) return m;
    char line[256];
    Book *cur = nullptr;
    while (std::fgets(line, sizeof line, f)) {
      int cb, dim, sg, lav, n;
      if (std::sscanf(line, "codebook %d dim %d signed %d lav %d entries %d", &cb, &dim, &sg, &lav, &n) == 5) {
        cur = &m[cb];
        cur->dim = dim;
        cur->sgn = sg != 0;
        cur->lav = lav;
        continue;
      }
      if (!cur) continue;
      int idx, v[4], len;
      char bits[64];
      const int got = cur->dim == 4
                          ? std::sscanf(line, "%d %d %d %d %d %d %63s", &idx, &v[0], &v[1], &v[2], &v[3], &len, bits)
                          : std::sscanf(line, "%d %d %d %d %63s", &idx, &v[0], &v[1], &len, bits);
      // Rows are stored in file order and the parsed idx is dropped, so the table has to list each
      // book by rising index from 0.
      if (got == cur->dim + 3) cur->code.push_back(bits);
    }
    std::fclose(f);
    return m;
  }();
  return b;
}

// Longest codeword with its sign and escape bits, by codebook.
extern const int kMaxLen[32];
const int kMaxLen[32] = {0,  11, 9,  20, 16, 13, 11, 14, 12, 17, 14, 49, 0,  0,  0,  0,
                         14, 17, 21, 21, 25, 25, 29, 29, 29, 29, 33, 33, 33, 37, 37, 41};
extern const int kLav[32];
const int kLav[32] = {0,  1,  1,  2,  2,  4,   4,   7,   7,   12,  12,  8191, 0,    0,    0,    0,
                      15, 31, 47, 63, 95, 127, 159, 191, 223, 255, 319, 383,  511,  767,  1023, 2047};


// One codeword: body, sign bits, escapes.
std::string encode(int cb, const int32_t *v) {
  const Book &b = books().at(cb >= 16 ? 11 : cb);
  // m is how many values one coordinate can take, and o shifts the smallest to 0. A signed book of
  // four values with lav 1 has m = 3 and o = 1, so 1, 0, 0, 0 gives index 2*27 + 9 + 3 + 1 = 67.
  const int m = b.sgn ? 2 * b.lav + 1 : b.lav + 1, o = b.sgn ? b.lav : 0;
  int idx = 0;
  for (int j = 0; j < b.dim; ++j) {
    int a = b.sgn ? v[j] : std::abs(v[j]);
    // In the index 16 only marks an escape; the true magnitude follows after the sign bits.
    if (cb == 11 || cb >= 16) a = a > 16 ? 16 : a;
    idx = idx * m + a + o;
  }
  std::string s = b.code.at(static_cast<size_t>(idx));
  if (!b.sgn)
    for (int j = 0; j < b.dim; ++j)
      if (v[j] != 0) s += v[j] < 0 ? '1' : '0';
  if (cb == 11 || cb >= 16) {
    for (int j = 0; j < 2; ++j) {
      const int a = std::abs(v[j]);
      if (a < 16) continue;
      // An escape is n ones, a zero and the low n + 4 bits, the top set bit being implied by n.
      // For 40, n is 1 and the bits are 10 then 01000; for 16, n is 0 and they are 0 then 0000.
      int n = 0;
      while ((a >> (n + 5)) != 0) ++n;
      s += std::string(static_cast<size_t>(n), '1') + '0';
      for (int k = n + 3; k >= 0; --k) s += ((a >> k) & 1) ? '1' : '0';
    }
  }
  return s;
}





// Lays the spectrum out; `extra` bits of room past the tight length.
Layout reorder(const std::vector<Section> &secs, const std::vector<int32_t> &spectrum, int pre, int extra,
               uint32_t seed) {
  std::vector<int> order(secs.size());
  std::vector<int> line(secs.size());
  int l = 0;
  for (size_t i = 0; i < secs.size(); ++i) {
    order[i] = static_cast<int>(i);
    line[i] = l;
    l += secs[i].width;
  }
  // The sort must be stable: books of equal rank, such as 9 and 10, keep their spectral order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const int ra = zero_cb(secs[static_cast<size_t>(a)].cb) ? 0 : rank(secs[static_cast<size_t>(a)].cb);
    const int rb = zero_cb(secs[static_cast<size_t>(b)].cb) ? 0 : rank(secs[static_cast<size_t>(b)].cb);
    return ra > rb;
  });
  struct Cw {
    std::string bits;
    int cb;
    size_t done = 0;
  };
  std::vector<Cw> cws;
  Layout out;
  uint32_t total = 0;
  for (int i : order) {
    const Section &s = secs[static_cast<size_t>(i)];
    if (zero_cb(s.cb)) continue;
    const int d = dim_of(s.cb);
    // Each step hands encode() d values, so a width has to be a multiple of d and the spectrum
    // must cover all the sections.
    for (int k = 0; k < s.width; k += d) {
      Cw c{encode(s.cb, &spectrum[static_cast<size_t>(line[static_cast<size_t>(i)] + k)]), s.cb};
      total += static_cast<uint32_t>(c.bits.size());
      out.longest = std::max(out.longest, static_cast<uint32_t>(c.bits.size()));
      cws.push_back(c);
    }
  }
  out.length = total + static_cast<uint32_t>(extra);
  out.codewords = cws.size();
  // Segments as wide as their priority codeword may get, the last one up to the end.
  std::vector<uint32_t> left, right;
  uint32_t p = 0;
  for (const auto &c : cws) {
    // No codeword exceeds either bound, so each priority codeword fits its segment whole. With
    // length 30, longest 12 and book 1, w is 11: segments start at 0 and 11, a third would end
    // past 30, and the second is widened to 11..29. With extra >= 0 the first always fits, so
    // right.back() exists.
    const uint32_t w = std::min<uint32_t>(static_cast<uint32_t>(kMaxLen[c.cb]), out.longest);
    if (p + w > out.length) {
      right.back() = out.length - 1;
      break;
    }
    left.push_back(p);
    right.push_back(p + w - 1);
    p += w;
  }
  const size_t S = left.size();
  out.segments = S;
  // One seeded generator feeds the unused room and the filler on both sides, so the same seed
  // gives the same bytes.
  std::mt19937 rng(seed);
  std::vector<char> bits(out.length);
  for (auto &b : bits) b = static_cast<char>(rng() & 1);  // room nobody fills stays noise
  auto put = [&](size_t g, bool backward, Cw &c) {
    // right[g] is unsigned: using up bit 0 backwards wraps it to UINT32_MAX, which the left <=
    // right test alone would take for free room. c.done survives the call, so a cut codeword
    // resumes in its next segment.
    while (c.done < c.bits.size() && left[g] <= right[g] && right[g] != UINT32_MAX) {
      const uint32_t at = backward ? right[g]-- : left[g]++;
      bits[at] = c.bits[c.done++] == '1';
    }
  };
  for (size_t g = 0; g < S; ++g) put(g, false, cws[g]);
  // Later sets of S codewords fill what is left, odd sets from the right end of a segment and even
  // sets from the left.
  for (size_t first = S, set = 1; first < cws.size(); first += S, ++set) {
    const size_t n = std::min(S, cws.size() - first);
    // In trial t codeword j tries segment (j + t) % S, so with S = 4 and t = 1 codeword 3 moves on
    // to segment 0. A short last set leaves some j without a codeword.
    for (size_t t = 0; t < S; ++t)
      for (size_t g = 0; g < S; ++g) {
        const size_t j = (g + S - t) % S;
        if (j < n) put(g, set & 1, cws[first + j]);
      }
  }
  for (const auto &c : cws) out.complete = out.complete && c.done == c.bits.size();
  Bits w;
  for (int i = 0; i < pre; ++i) w.put(static_cast<uint32_t>(rng() & 1), 1);
  for (char b : bits) w.put(static_cast<uint32_t>(b), 1);
  for (int i = 0; i < 40; ++i) w.put(static_cast<uint32_t>(rng() & 1), 1);
  out.bytes = w.bytes;
  return out;
}

std::vector<int32_t> random_spectrum(const std::vector<Section> &secs, std::mt19937 &rng, int zero_pct) {
  std::vector<int32_t> spectrum;
  for (const auto &s : secs) {
    const int lav = zero_cb(s.cb) ? 0 : kLav[s.cb];
    for (int k = 0; k < s.width; ++k) {
      int32_t v = 0;
      // zero_pct is the least share of zeros, as the draw below can give 0 too.
      if (lav && static_cast<int>(rng() % 100) >= zero_pct) {
        // Escape books: mostly small values, some escapes of every length.
        const int top = (s.cb == 11 || s.cb >= 16) && rng() % 3 == 0 ? lav : std::min(lav, 16);
        v = static_cast<int32_t>(rng() % static_cast<uint32_t>(top + 1));
        if (rng() & 1) v = -v;
      }
      spectrum.push_back(zero_cb(s.cb) ? 0 : v);
    }
  }
  // Pads with zeros to 1024 lines, and would cut off sections that add up to more.
  spectrum.resize(1024, 0);
  return spectrum;
}



const Codes &codes() {
  static const Codes c = [] {
    Codes k;
    FILE *f = std::fopen(olmk_test::tables("aac/rvlc.txt").c_str(), "r");
    if (!f) return k;
    char line[128];
    int table = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "table", 5) == 0) {
        ++table;
        continue;
      }
      char v[16], bits[64];
      int len;
      if (std::sscanf(line, "%15s %d %63s", v, &len, bits) != 3) continue;
      // In the first table a value starting with x marks a bit pattern that is no codeword; rows
      // of the later table are keyed by escape value.
      if (table == 1 && v[0] == 'x') k.invalid.push_back(bits);
      else if (table == 1) k.sf[std::atoi(v)] = bits;
      else k.esc[std::atoi(v)] = bits;
    }
    std::fclose(f);
    return k;
  }();
  return c;
}





// Deltas in band order with their escapes; the side information in front.
Coded code(const std::vector<Band> &bands, int gg) {
  Coded c;
  // Scale factors, intensity positions and noise energies are each coded against the last value of
  // their own kind, so a band of one kind leaves the other two untouched.
  int sf = gg, is = 0, noise = gg - 346;
  bool first_noise = true, noise_used = false;
  int nrg = 0;
  auto put = [&](int d) {
    // A delta of 7 or more either way is sent as +7 or -7, with the rest in the escape string: -9
    // becomes the code for -7 plus escape 2.
    if (std::abs(d) >= 7) {
      c.data += codes().sf.at(d < 0 ? -7 : 7);
      c.esc += codes().esc.at(std::abs(d) - 7);
    } else {
      c.data += codes().sf.at(d);
    }
  };
  for (const auto &b : bands) {
    switch (b.cb) {
      case 0:
        c.want.push_back(0);
        break;
      case 13:
        noise_used = true;
        if (first_noise) {
          first_noise = false;
          // The first noise band goes into the side information as a plain 9-bit number instead of
          // a codeword, so it has to lie in 0..511.
          nrg = b.value - noise;
        } else {
          put(b.value - noise);
        }
        noise = b.value;
        c.want.push_back(noise);
        break;
      case 14:
      case 15:
        put(b.value - is);
        is = b.value;
        c.want.push_back(is);
        break;
      default:
        put(b.value - sf);
        sf = b.value;
        c.want.push_back(sf);
        break;
    }
  }
  auto bits = [](uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
  };
  c.side = "1" + bits(static_cast<uint32_t>(gg), 8);  // sf_concealment, rev_global_gain
  // The length counts nine further bits when noise is used, and the sum must stay below 512 to fit
  // its field.
  c.side += bits(static_cast<uint32_t>(c.data.size() + (noise_used ? 9 : 0)), 9);
  if (noise_used) c.side += bits(static_cast<uint32_t>(nrg), 9);
  c.side += c.esc.empty() ? "0" : "1" + bits(static_cast<uint32_t>(c.esc.size()), 8);
  if (noise_used) c.side += bits(300, 9);  // dpcm_noise_last_position: read, not used
  return c;
}

// Codewords of the scale factor Huffman code (by delta) and of spectral
// codebook 1 (by index), for the plain copies of the frames.
std::map<int, std::string> table_codes(const char *file, const char *header, bool sf) {
  std::map<int, std::string> m;
  FILE *f = std::fopen(olmk_test::tables(file).c_str(), "r");
  if (!f) return m;
  char line[256];
  // Without a header, rows count from the top of the file until a codebook line appears.
  bool in = header == nullptr;
  while (std::fgets(line, sizeof line, f)) {
    // The header is matched as a prefix, so it must be long enough to tell book 1 from book 11.
    if (std::strncmp(line, "codebook", 8) == 0) {
      in = header && std::strncmp(line, header, std::strlen(header)) == 0;
      continue;
    }
    if (!in) continue;
    int idx, a, b, c, d, len;
    char bits[64];
    if (sf && std::sscanf(line, "%d %d %d %63s", &idx, &a, &len, bits) == 4) m[a] = bits;
    // Seven fields are required, so only books of four values yield entries here.
    if (!sf && std::sscanf(line, "%d %d %d %d %d %d %63s", &idx, &a, &b, &c, &d, &len, bits) == 7) m[idx] = bits;
  }
  std::fclose(f);
  return m;
}

}  // namespace er_test
