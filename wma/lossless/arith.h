// Small helpers of the lossless stages: 32-bit wrapping arithmetic, 16-bit
// coefficient wrap, sign extension and guarded packet reads.
#pragma once

#include <cstdint>

#include "wma/core/records.h"

namespace olmk::wma {
namespace ll_arith {

inline int32_t addw(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t subw(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t mulw(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int16_t w16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// The low w bits of v as a two's-complement value.
inline int32_t sext(uint32_t v, int32_t w) {
  if (w <= 0) return 0;
  if (w >= 32) return static_cast<int32_t>(v);
  const uint32_t m = 1u << (w - 1);
  return static_cast<int32_t>((v ^ m) - m);
}

inline int32_t avail(const DecCtx *ctx) { return bits_avail(ctx->pkt); }
// A field of n bits (0 reads nothing and gives 0); the caller checked avail.
inline uint32_t rd(DecCtx *ctx, int32_t n) { return n > 0 ? kcmn_bsr_read(&ctx->pkt.r, n) : 0u; }

// 1 << ((s - 1) mod 32): the rounding term of a shift by s (-2^31 for s = 0).
inline int32_t rounding(int32_t s) { return static_cast<int32_t>(1u << ((static_cast<uint32_t>(s) - 1u) & 31u)); }

}  // namespace ll_arith
}  // namespace olmk::wma
