// The walk of the IMDCT FFT's radix-4 pass for the vector forms of four
// lanes: groups of four butterflies under one run of twiddles, and in the
// eight-point pass (runs of two) the two butterflies of two groups a step;
// the pass without twiddles goes through the portable form. L gives the
// lanes: Point (four complex points), Vec, and load_run, load_pair_run,
// load_points, store_points, load_pairs, store_pairs, butterflies.
#pragma once

#include <cstdint>

#include "aac/decoder/kernels.h"

namespace olmk::aac {

template <class L>
inline void rad4_pass_lanes(int32_t *x, int m, int len, const int32_t *tw) {
  const int q = len / 4;
  if (q < 2) {
    rad4_pass_portable(x, m, len, tw);
    return;
  }
  typename L::Vec t[6];
  if (q == 2) {
    for (int k = 0; k < 6; ++k) t[k] = L::load_pair_run(tw + 2 * k);
    for (int g0 = 0; g0 < m; g0 += 2 * len) {
      int32_t *p = x + 2 * g0;
      typename L::Point a = L::load_pairs(p, len), b = L::load_pairs(p + 2 * q, len),
                        c = L::load_pairs(p + 4 * q, len), d = L::load_pairs(p + 6 * q, len);
      L::butterflies(a, b, c, d, t);
      L::store_pairs(p, len, a);
      L::store_pairs(p + 2 * q, len, b);
      L::store_pairs(p + 4 * q, len, c);
      L::store_pairs(p + 6 * q, len, d);
    }
    return;
  }
  for (int j = 0; j < q; j += 4) {
    for (int k = 0; k < 6; ++k) t[k] = L::load_run(tw + 6 * j + 4 * k);
    for (int g0 = j; g0 < m; g0 += len) {
      int32_t *p = x + 2 * g0;
      typename L::Point a = L::load_points(p), b = L::load_points(p + 2 * q), c = L::load_points(p + 4 * q),
                        d = L::load_points(p + 6 * q);
      L::butterflies(a, b, c, d, t);
      L::store_points(p, a);
      L::store_points(p + 2 * q, b);
      L::store_points(p + 4 * q, c);
      L::store_points(p + 6 * q, d);
    }
  }
}

}  // namespace olmk::aac
