// The version 1/2 overlap-add window's rotations as tables
// (wma/core/window_tables.cpp, written by tools/gen/gen_wma_tables.cpp from
// the chain below), so the overlap-add reads them instead of running the
// serial chain for every sub-frame.
#pragma once

#include <cstdint>

#include "common/fixed.h"

namespace olmk::wma {

// The rotation chain of an overlap: each rotation comes from the two before
// it and the step's sine.
struct WindowChain {
  int32_t cos2, nsin, cos, sin, step;

  // The next len rotations (cosines to wc, sines to ws), the chain moved on.
  void run(int32_t len, int32_t *wc, int32_t *ws) {
    for (int32_t j = 0; j < len; ++j) {
      wc[j] = cos;
      ws[j] = sin;
      const int32_t nc =
          static_cast<int32_t>(static_cast<uint32_t>(cos2) - static_cast<uint32_t>(olmk::mul_q30(sin, step)));
      const int32_t ns = olmk::add_wrap(nsin, olmk::mul_q30(cos, step));
      cos2 = cos;
      nsin = sin;
      cos = nc;
      sin = ns;
    }
  }

  bool operator==(const WindowChain &o) const {
    return cos2 == o.cos2 && nsin == o.nsin && cos == o.cos && sin == o.sin && step == o.step;
  }
};

// The chain a version 1/2 sub-frame starts with for an overlap of a
// power-of-two size, from that size's sine and cosine record.
inline WindowChain window_chain_v12(const int32_t *rec) {
  return WindowChain{rec[1] >> 1, -(rec[0] >> 1), rec[1] >> 1, rec[0] >> 1, rec[8]};
}

// Overlaps of n = 64 .. 2048 points: n / 2 rotations each.
constexpr int32_t kWindowTableMinLog2 = 6;
constexpr int32_t kWindowTableSizes = 6;

struct WindowTable {
  WindowChain start;  // the chain the table holds the run of
  const int32_t *wc, *ws;
};

// Index log2(n) - kWindowTableMinLog2.
extern const WindowTable kWindowV12Tables[kWindowTableSizes];

}  // namespace olmk::wma
