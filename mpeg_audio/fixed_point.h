// Q31 products of the MPEG audio decoder, inline for the inner loops (the
// wrapping and saturating sums and shifts are those of common/fixed.h). The
// exported kmp123_* helpers are thin wrappers around these. Each name says
// which bits of the exact 64-bit product it keeps; the few saturating special
// cases (MIN times MIN) are those the decoder's output depends on.
#pragma once

#include <cstdint>

#include "common/fixed.h"

namespace olmk {
namespace mpa {

constexpr int32_t kMin = INT32_MIN;

inline int64_t prod(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }
// Bits lo..lo+31 of a 64-bit value, read as signed.
inline int32_t bits_from(int64_t p, int lo) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> lo)));
}

// Q31 x Q31 -> Q30 (bits 32..63); MIN x MIN gives 0x3FFFFFFF.
inline int32_t mul(int32_t a, int32_t b) {
  if (a == kMin && b == kMin) return 0x3FFFFFFF;
  return bits_from(prod(a, b), 32);
}
// Q31 product, bits 31..62 (MIN x MIN wraps to MIN).
inline int32_t muldd(int32_t a, int32_t b) { return bits_from(prod(a, b), 31); }
// Q31 product with bit 0 cleared: (bits 32..63) * 2.
inline int32_t muldd_m(int32_t a, int32_t b) { return shl_wrap(bits_from(prod(a, b), 32), 1); }
// (bits 32..63) << (s + 1), s in 0..30.
inline int32_t mulddsl_m(int32_t a, int32_t b, int s) { return shl_wrap(bits_from(prod(a, b), 32), s + 1); }
// x + 0x8000, saturated at the top so bits 31..16 are x rounded half up to 16 bits.
inline int32_t round_off(int32_t x) { return x > INT32_MAX - 0x8000 ? INT32_MAX : x + 0x8000; }

}  // namespace mpa
}  // namespace olmk
