// Four 32-bit lanes on AArch64: the signed products the NEON kernel forms of
// every family share.
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>

namespace olmk::neon {

// Bits kShift..kShift+31 of each lane's exact 64-bit product (an arithmetic
// shift, truncated to 32 bits), as the portable forms take them.
template <int kShift>
inline int32x4_t product_bits(int32x4_t a, int32x4_t b) {
  return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), kShift),
                      vshrn_n_s64(vmull_high_s32(a, b), kShift));
}

}  // namespace olmk::neon

#endif
