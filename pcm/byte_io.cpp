// The family's LSB-first byte reader (decoders) and byte writer (encoders).
// The reader never touches a byte outside start..last; pointer arithmetic on
// the reader goes through integers so an empty buffer stays well defined.
#include <cstdint>

#include "common/fixed.h"
#include "olmkac/exports/pcm.h"

namespace {

using olmk::low_mask32;
using olmk::shr_u32;

// last is the address of the final byte, not one past it, hence the + 1. An empty buffer has last
// one below next and gives 0.
inline intptr_t bytes_left(const kxpcmd_bs *r) {
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(r->last) - reinterpret_cast<uintptr_t>(r->next)) + 1;
}

}  // namespace

extern "C" {

KCMN_API void kxpcmd_bs_init(kxpcmd_bs *r, const uint8_t *data, int32_t size) {
  r->cache = 0;
  r->bits = 0;
  r->next = data;
  r->start = data;
  r->last = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(data) +
                                              static_cast<uintptr_t>(static_cast<intptr_t>(size)) - 1u);
  r->size = size;
}

// Bits come out lowest first. A count below 1 reads nothing and a count above 32 is cut to 32.
// With 4 bits cached and n = 12, four new bytes are loaded, 8 of their bits go above the 4 old
// ones, and 24 stay cached.
KCMN_API uint32_t kxpcmd_bs_read_le32(kxpcmd_bs *r, int32_t n_in) {
  if (n_in < 1) return 0;
  const int n = n_in > 32 ? 32 : n_in;
  if (r->bits >= n) {
    const uint32_t v = r->cache & low_mask32(n);
    r->cache = shr_u32(r->cache, n);
    r->bits -= n;
    return v;
  }
  const intptr_t left = bytes_left(r);
  // Cached bits too few for the request are dropped here, not returned.
  if (left <= 0) {
    r->cache = 0;
    r->bits = 0;
    return 0xFFFFFFFFu;
  }
  const int b = r->bits;
  const uint32_t old = r->cache & low_mask32(b);
  const int k = left < 4 ? static_cast<int>(left) : 4;
  uint32_t c = 0;
  for (int i = 0; i < k; ++i) c |= static_cast<uint32_t>(r->next[i]) << (8 * i);
  r->next += k;
  const int need = n - b;
  if (8 * k >= need) {
    const uint32_t v = old | ((c & low_mask32(need)) << b);
    // need is 32 when the cache is empty and 32 bits are asked for, a distance a plain >> does not
    // define.
    r->cache = shr_u32(c, need);
    r->bits = 8 * k - need;
    return v;
  }
  // The data ended inside the read: the missing high bits are 0 and every
  // further read reports the end.
  r->cache = 0;
  r->bits = 0;
  r->next = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(r->last) + 1u);
  return old | (c << b);
}

KCMN_API void kxpcme_bs_init(kxpcme_bs *w, uint8_t *data, uint32_t capacity) {
  w->cur = data;
  w->start = data;
  w->free_bits = 8;
  w->capacity = capacity;
  // The byte writer ORs into the current byte, so the first one must start at 0; data needs room
  // for at least one byte.
  data[0] = 0;
}

// Bits enter at the low end of the current byte and push older ones up, so an unfinished byte
// stays right-aligned until the caller shifts it by free_bits. With 3 bits free, the 5-bit value
// 10110 puts 101 here and 10 in the next byte. Capacity is not consulted.
KCMN_API void kxpcme_bs_write_be8(kxpcme_bs *w, uint32_t value, int32_t n) {
  if (n < 1) return;
  if (n > 8) n = 8;
  const int t = n < w->free_bits ? n : w->free_bits;
  const uint32_t head = (value >> (n - t)) & low_mask32(t);
  *w->cur = static_cast<uint8_t>((static_cast<uint32_t>(*w->cur) << t) | head);
  w->free_bits -= t;
  if (w->free_bits == 0) {
    ++w->cur;
    w->free_bits = 8;
    const int rest = n - t;
    if (rest > 0) {
      *w->cur = static_cast<uint8_t>(value & low_mask32(rest));
      w->free_bits = 8 - rest;
    }
  }
}

// Fills each byte from its low end. value must have no bits set from n upward, since it is ORed in
// unmasked.
static void write_le(kxpcme_bs *w, uint32_t value, int32_t n) {
  int left = n;
  while (left > 0) {
    *w->cur = static_cast<uint8_t>(*w->cur | static_cast<uint8_t>(value << (8 - w->free_bits)));
    const int t = left < w->free_bits ? left : w->free_bits;
    value = shr_u32(value, w->free_bits);
    w->free_bits -= t;
    left -= t;
    if (w->free_bits == 0) {
      ++w->cur;
      w->free_bits = 8;
      // The next byte is cleared for later ORs, but not when the write has just filled the buffer.
      if (static_cast<uint64_t>(w->cur - w->start) < w->capacity) *w->cur = 0;
    }
  }
}

KCMN_API void kxpcme_bs_write_le8(kxpcme_bs *w, uint32_t value, int32_t n) { write_le(w, value, n > 8 ? 8 : n); }

KCMN_API void kxpcme_bs_write_le32(kxpcme_bs *w, uint32_t value, int32_t n) {
  write_le(w, value, n > 32 ? 32 : n);
}

}  // extern "C"
