// Frequency extension: the scale-factor code trees and the escaped index
// reader of the plus layer. Eight of the trees have no public source; their
// slots stay empty, a stream that reaches one is refused naming it, and a
// tree installed as data (a test's, or a real one once found) is used as is.
#include <cstdio>

#include "wma/pro/plus.h"

namespace olmk::wma {
namespace {

struct TreeSlot {
  const char *name;
  int32_t symbols;
  const int16_t *tree;
};

TreeSlot g_sf_trees[kFexSfTreeCount] = {
    {"sf1db", 98, nullptr},   {"sf1db_s2", 33, nullptr}, {"sf1db_s4", 33, nullptr}, {"sf3db_a", 63, nullptr},
    {"sf3db_b", 57, nullptr}, {"sf3db_c", 110, nullptr}, {"sf3db_d", 30, nullptr},  {"sf3db_e", 33, nullptr},
};

constexpr uint32_t kSecondEscapeBase = 170;
constexpr int32_t kSecondEscapeBits = 6;

bool take(PlusState *s, int32_t n, uint32_t *v) {
  *v = 0;
  if (n <= 0) return true;
  if (n > 31 || !plus_needs(s, n)) return false;
  *v = kcmn_bsr_read(&s->r, n);
  return true;
}

}  // namespace

const char *fex_sf_tree_name(int32_t id) { return id >= 0 && id < kFexSfTreeCount ? g_sf_trees[id].name : nullptr; }

int32_t fex_sf_tree_symbols(int32_t id) { return id >= 0 && id < kFexSfTreeCount ? g_sf_trees[id].symbols : 0; }

int32_t fex_sf_tree(int32_t id, const int16_t **tree) {
  *tree = nullptr;
  if (id < 0 || id >= kFexSfTreeCount) return kErrFail;
  if (g_sf_trees[id].tree == nullptr) {
    std::fprintf(stderr, "WMA Pro: frequency-extension scale-factor table %s is not available\n", g_sf_trees[id].name);
    return kErrMissingTable;
  }
  *tree = g_sf_trees[id].tree;
  return 0;
}

int32_t plus_get_idx(PlusState *s, const int16_t *tree, uint32_t *idx, int32_t n, int32_t esc_bits,
                     int32_t extra_bits) {
  kcmn_bsr *r = &s->r;
  uint32_t len = 0, sym = 0;
  const int32_t e = huff_dec_get(tree, r, &len, &sym, nullptr);
  if (e < 0) return e == kErrOnHold ? kErrPlusShort : kErrBrokenFrame;
  if (len == 0) return kErrBrokenFrame;  // an empty leaf is a fault of the tree, never progress
  if (!plus_needs(s, static_cast<int32_t>(len))) return kErrPlusShort;
  kcmn_bsr_skip(r, static_cast<int32_t>(len));
  const uint32_t o = n > 1 ? static_cast<uint32_t>(n - 1) : 0u;
  uint32_t v = 0;
  if (sym == 0) {
    if (!take(s, esc_bits, &v)) return kErrPlusShort;
  } else if (sym + o == kSecondEscapeBase) {
    if (!take(s, kSecondEscapeBits, &v)) return kErrPlusShort;
    v += kSecondEscapeBase;
  } else {
    v = sym + o;
  }
  if (extra_bits > 0) {
    uint32_t x = 0;
    if (!take(s, extra_bits, &x)) return kErrPlusShort;
    v = (v << extra_bits) | x;
  }
  *idx = v;
  return 0;
}

}  // namespace olmk::wma

extern "C" {

KCMN_API int32_t kwmadp_test_set_fex_sf_tree(int32_t id, const int16_t *tree) {
  if (id < 0 || id >= olmk::wma::kFexSfTreeCount) return KCMN_ERR_ARG;
  olmk::wma::g_sf_trees[id].tree = tree;
  return KCMN_OK;
}

}
