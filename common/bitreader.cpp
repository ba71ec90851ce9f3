// MSB-first and LSB-first bit readers over a caller's bytes. The readers
// never touch a byte outside start..last; pointer arithmetic goes through
// integers so an empty (even null) buffer stays well defined.
#include <cstdint>

#include "common/bitreader_inline.h"
#include "common/fixed.h"
#include "olmkac/exports/common.h"

namespace {

// Serves bit fields from a 32-bit cache that a refill hook loads from the caller's bytes.
// MSB-first readers keep the unread bits at the top of the cache, LSB-first ones at the bottom;
// bits counts them, and next is the first byte not yet loaded. A refill overwrites the cache, so
// reads and peeks save the leftover bits before calling it. kcmn_bsr_init must run first, and the
// two families must not be mixed on one reader.
inline intptr_t bytes_left(const kcmn_bsr *r) {
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(r->last) -
                               reinterpret_cast<uintptr_t>(r->next)) + 1;
}

inline const uint8_t *past_last(const kcmn_bsr *r) {
  return reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(r->last) + 1u);
}

inline void exhaust(kcmn_bsr *r) {
  r->cache = 0;
  r->bits = 0;
  r->next = past_last(r);
}

// Limits only the upper end; callers deal with counts below 1 themselves.
inline int clamp_n(int32_t n) { return n > 32 ? 32 : n; }

// Top n bits of a left-aligned word, 1 <= n <= 32.
inline uint32_t top(uint32_t v, int n) { return n >= 32 ? v : v >> (32 - n); }
using olmk::low_mask32;
using olmk::shl_u32;
using olmk::shr_u32;

}  // namespace

extern "C" {

KCMN_API void kcmn_bsr_init(kcmn_bsr *r, const uint8_t *data, int32_t size, kcmn_bsr_fill_fn fill) {
  r->cache = 0;
  r->bits = 0;
  r->next = data;
  r->start = data;
  // last is inclusive. With null data and size 0 it wraps to the highest address, and bytes_left
  // wraps back to 0.
  r->last = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(data) +
                                              static_cast<uintptr_t>(static_cast<intptr_t>(size)) - 1u);
  r->size = size;
  // The default refill is MSB-first, so a reader for the kcmn_bsr_le_ functions must be given
  // kcmn_bsr_le_flush.
  r->fill = fill ? fill : kcmn_bsr_flush;
}

// Loads up to n bytes, n being at most 4, and succeeds with fewer near the end; it fails only when
// none remain. Callers must therefore check bits after a success.
KCMN_API int kcmn_bsr_flush(kcmn_bsr *r, int32_t n) {
  intptr_t left = bytes_left(r);
  intptr_t k = n < left ? n : left;
  if (k <= 0) {
    r->cache = 0;
    r->bits = 0;
    return KCMN_ERR_NO_BITS;
  }
  r->cache = olmk::load_be_bytes(r->next, static_cast<int>(k));
  r->bits = static_cast<int32_t>(8 * k);
  r->next += k;
  return 0;
}

KCMN_API uint32_t kcmn_bsr_read(kcmn_bsr *r, int32_t n_in) {
  if (n_in < 1) return 0;
  const int n = clamp_n(n_in);
  if (r->bits >= n) {
    uint32_t v = top(r->cache, n);
    r->cache = shl_u32(r->cache, n);
    r->bits -= n;
    return v;
  }
  const int b = r->bits;
  // Saved before the refill replaces the cache. With b = 0, top would shift by 32, which is
  // undefined.
  const uint32_t kept = b ? top(r->cache, b) : 0u;
  if (r->fill(r, 4) != 0) {
    r->cache = 0;
    r->bits = 0;
    return 0xFFFFFFFFu;
  }
  // For n = 12 with 5 bits left, 10110, need is 7. If the refill starts with 1100000, the result
  // is 22 * 128 + 96 = 2912.
  const int need = n - b;
  const uint32_t low = top(r->cache, need);
  const uint32_t v = shl_u32(kept, need) | low;
  if (r->bits >= need) {
    r->cache = shl_u32(r->cache, need);
    r->bits -= need;
  } else {
    exhaust(r);  // the data ended inside the field: its missing low bits read as 0
  }
  return v;
}

KCMN_API uint32_t kcmn_bsr_read1(kcmn_bsr *r) {
  if (r->bits == 0 && r->fill(r, 4) != 0) return 0xFFFFFFFFu;
  uint32_t v = r->cache >> 31;
  r->cache <<= 1;
  r->bits -= 1;
  return v;
}

// Keeps the end of data apart from the bit's value; on failure *bit is not written.
KCMN_API int kcmn_bsr_read1_value(kcmn_bsr *r, uint8_t *bit) {
  if (r->bits == 0 && r->fill(r, 4) != 0) return KCMN_ERR_NO_BITS;
  *bit = static_cast<uint8_t>(r->cache >> 31);
  r->cache <<= 1;
  r->bits -= 1;
  return 0;
}

// Returns false when the refill found no byte (the reader is then exhausted).
static bool skip_bits(kcmn_bsr *r, int32_t n_in) {
  if (n_in < 1) return true;
  const int n = clamp_n(n_in);
  if (r->bits >= n) {
    r->cache = shl_u32(r->cache, n);
    r->bits -= n;
    return true;
  }
  const int need = n - r->bits;
  r->cache = 0;
  r->bits = 0;
  if (r->fill(r, 4) != 0) {
    exhaust(r);
    return false;
  }
  if (r->bits >= need) {
    r->cache = shl_u32(r->cache, need);
    r->bits -= need;
  } else {
    exhaust(r);
  }
  return true;
}

// Longer skips go 32 bits at a time, so a caller passing over a whole
// payload never loses its place.
KCMN_API void kcmn_bsr_skip(kcmn_bsr *r, int32_t n) {
  while (n > 32) {
    if (!skip_bits(r, 32)) return;
    n -= 32;
  }
  skip_bits(r, n);
}

KCMN_API uint32_t kcmn_bsr_peek(kcmn_bsr *r, int32_t n_in) {
  if (n_in < 1) return 0;
  const int n = clamp_n(n_in);
  if (r->bits < n) {
    // Only whole bytes that fit below the leftover bits are loaded: 5 bits held allow 3 bytes,
    // making 29. With 25 or more held, k is 0.
    const int k = (32 - r->bits) / 8;
    if (k > 0) {
      const uint32_t old_cache = r->cache;
      const int old_bits = r->bits;
      if (r->fill(r, k) == 0) {
        r->cache = old_cache | shr_u32(r->cache, old_bits);
        r->bits += old_bits;
      } else {
        // The failed refill cleared the cache, but a peek must not lose unread bits.
        r->cache = old_cache;
        r->bits = old_bits;
      }
    }
  }
  uint32_t v = top(r->cache, n);
  // Takes the missing low bits from the next byte without consuming it. With n = 32 and 29 bits
  // held, d is 3 and that byte's top 3 bits fill the gap, which is zero because the cache is clear
  // below its valid bits.
  if (r->bits < n && bytes_left(r) > 0) {
    const int d = n - r->bits;  // at most 7: a refill leaves 25 or more bits
    v |= static_cast<uint32_t>(*r->next) >> (8 - d);
  }
  return v;
}

KCMN_API uint32_t kcmn_bsr_skip_peek(kcmn_bsr *r, int32_t skip, int32_t peek) {
  if (!skip_bits(r, skip)) return 0;
  return kcmn_bsr_peek(r, peek);
}

KCMN_API void kcmn_bsr_skip_to_align8(kcmn_bsr *r) {
  // Refills load whole bytes, so bits modulo 8 is what remains of a partly read byte: 29 held
  // means dropping 5.
  const int k = r->bits & 7;
  r->cache = shl_u32(r->cache, k);
  r->bits -= k;
}

KCMN_API int kcmn_bsr_le_flush(kcmn_bsr *r, int32_t n) {
  intptr_t left = bytes_left(r);
  intptr_t k = n < left ? n : left;
  if (k <= 0) {
    r->cache = 0;
    r->bits = 0;
    return KCMN_ERR_NO_BITS;
  }
  uint32_t c = 0;
  // The first byte lands lowest: 0x34, 0x12 load as 0x1234.
  for (intptr_t i = 0; i < k; ++i) c |= static_cast<uint32_t>(r->next[i]) << (8 * i);
  r->cache = c;
  r->bits = static_cast<int32_t>(8 * k);
  r->next += k;
  return 0;
}

KCMN_API uint32_t kcmn_bsr_le_read(kcmn_bsr *r, int32_t n_in) {
  if (n_in < 1) return 0;
  const int n = clamp_n(n_in);
  if (r->bits >= n) {
    uint32_t v = r->cache & low_mask32(n);
    r->cache = shr_u32(r->cache, n);
    r->bits -= n;
    return v;
  }
  const int b = r->bits;
  const uint32_t kept = r->cache & low_mask32(b);
  if (r->fill(r, 4) != 0) {
    r->cache = 0;
    r->bits = 0;
    return 0xFFFFFFFFu;
  }
  const int need = n - b;
  // Earlier bits are the less significant: kept 101 (5) with b = 3, then five new bits worth 19,
  // give 5 + 19 * 8 = 157.
  const uint32_t v = kept | shl_u32(r->cache & low_mask32(need), b);
  if (r->bits >= need) {
    r->cache = shr_u32(r->cache, need);
    r->bits -= need;
  } else {
    exhaust(r);
  }
  return v;
}

// Does not refill, unlike kcmn_bsr_skip: asking for 12 with 5 bits cached drops just those 5.
KCMN_API void kcmn_bsr_le_skip(kcmn_bsr *r, int32_t n_in) {
  if (n_in < 1) return;
  const int n = n_in > r->bits ? r->bits : n_in;  // never more than the cache holds
  r->cache = shr_u32(r->cache, n);
  r->bits -= n;
}

KCMN_API void kcmn_bsr_le_skip_to_align8(kcmn_bsr *r) {
  const int k = r->bits & 7;
  r->cache = shr_u32(r->cache, k);
  r->bits -= k;
}

}  // extern "C"
