// The version 1/2 DCT-IV's twiddles as tables (wma/core/dct_tables.cpp,
// written by tools/gen/gen_wma_tables.cpp from the chains of dct_chains.h),
// so a transform reads them instead of running the serial chains.
#pragma once

#include <cstdint>

namespace olmk::wma {

// The version 1/2 transforms take n = 64 .. 2048 points.
constexpr int32_t kDctTableMinLog2 = 6;
constexpr int32_t kDctTableSizes = 6;
// The Q31 scale every version 2 transform has (2 / n times n, halved into
// range): the only scale the pre- and post-twiddle tables are made for.
constexpr int32_t kDctTableScale = 1073741824;

struct DctTwiddleTable {
  // Pre-twiddles, half = n / 2 entries each.
  const int32_t *pre_a, *pre_b;
  // Post-twiddles, n / 4 + 1 entries each.
  const int32_t *post_a, *post_b;
  // The n / 2-point FFT's stage rotations, stages m = n / 2 down to 4 back to
  // back, m / 2 entries each (independent of the scale).
  const int32_t *stage_c, *stage_s;
};

// Index log2(n) - kDctTableMinLog2.
extern const DctTwiddleTable kDctV12Tables[kDctTableSizes];

}  // namespace olmk::wma
