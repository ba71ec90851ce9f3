// The bit reader's common case inline: when the cache already holds the bits
// asked for, these give exactly what kcmn_bsr_peek / _skip / _read give and
// leave the reader in exactly the state they leave it; anything else (a
// refill, the end of the data, an odd count) goes to those functions.
#pragma once

#include <cstdint>

#include "olmkac/exports/common.h"

namespace olmk {

// The first k (1 to 4) bytes at p as the top bytes of a big-endian word, as
// the reader's refills load them.
inline uint32_t load_be_bytes(const uint8_t *p, int k) {
  if (k == 4)
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  uint32_t c = 0;
  for (int i = 0; i < k; ++i) c |= static_cast<uint32_t>(p[i]) << (24 - 8 * i);
  return c;
}

inline uint32_t bsr_peek(kcmn_bsr *r, int32_t n) {
  if (n >= 1 && n <= r->bits) return n >= 32 ? r->cache : r->cache >> (32 - n);
  return kcmn_bsr_peek(r, n);
}

inline void bsr_skip(kcmn_bsr *r, int32_t n) {
  if (n >= 1 && n <= r->bits) {
    r->cache = n >= 32 ? 0u : r->cache << n;
    r->bits -= n;
    return;
  }
  kcmn_bsr_skip(r, n);
}

inline uint32_t bsr_read(kcmn_bsr *r, int32_t n) {
  if (n >= 1 && n <= r->bits) {
    const uint32_t v = n >= 32 ? r->cache : r->cache >> (32 - n);
    r->cache = n >= 32 ? 0u : r->cache << n;
    r->bits -= n;
    return v;
  }
  return kcmn_bsr_read(r, n);
}

}  // namespace olmk
