// Test-side writers of the ER AAC resilience syntax: spectral codewords laid
// out as Huffman codeword reordering places them, and scale factors coded
// with the RVLC and escape code books; code books read from the shared tables.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "aac/aac_util.h"

namespace er_test {

using aac_test::Bits;

struct Book {
  int dim = 0, lav = 0;
  bool sgn = false;
  std::vector<std::string> code;  // by index
};
const std::map<int, Book> &books();

// Longest codeword with its sign and escape bits, and largest value, by codebook.
extern const int kMaxLen[32];
extern const int kLav[32];
inline int dim_of(int cb) { return cb >= 1 && cb <= 4 ? 4 : 2; }
inline bool zero_cb(int cb) { return cb == 0 || (cb >= 12 && cb <= 15); }
// Codebook priority: the escape codebook first, then the virtual ones, then 10/9 down to 2/1.
inline int rank(int cb) { return cb == 11 ? 22 : (cb >= 16 ? cb - 10 : (cb + 1) / 2); }

// One codeword: body, sign bits, escapes.
std::string encode(int cb, const int32_t *v);

struct Section {
  int cb, width;
};

struct Layout {
  std::vector<uint8_t> bytes;  // `pre` bits of filler, then the reordered data, then filler
  uint32_t length = 0, longest = 0;
  size_t segments = 0, codewords = 0;
  bool complete = true;  // every codeword found room
};

// Lays the spectrum out; `extra` bits of room past the tight length.
Layout reorder(const std::vector<Section> &secs, const std::vector<int32_t> &spectrum, int pre, int extra, uint32_t seed);

// Random quantised values within each section's codebook, 1024 lines.
std::vector<int32_t> random_spectrum(const std::vector<Section> &secs, std::mt19937 &rng, int zero_pct);

struct Codes {
  std::map<int, std::string> sf, esc;
  std::vector<std::string> invalid;
};
const Codes &codes();

struct Band {
  int cb;
  int value;  // scale factor, intensity position or noise energy
};

struct Coded {
  std::string side, data, esc;  // bit strings
  std::vector<int32_t> want;    // by band
};

// Deltas in band order with their escapes; the side information in front.
Coded code(const std::vector<Band> &bands, int gg);

// Codewords of the scale factor Huffman code (by delta, sf) or of one
// spectral codebook (by index).
std::map<int, std::string> table_codes(const char *file, const char *header, bool sf);

}  // namespace er_test
