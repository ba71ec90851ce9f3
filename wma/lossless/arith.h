// Small helpers of the lossless stages: sign extension, guarded packet reads
// and the rounding term of a shift (the wrapping arithmetic is common/fixed.h's).
#pragma once

#include <cstdint>

#include "wma/core/records.h"

namespace olmk::wma {
namespace ll_arith {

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
