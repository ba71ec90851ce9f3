// MSB-first bit writer. Bytes are built by shifting in new bits at the
// bottom, so a partly written byte holds its bits right-aligned.
#include <cstdint>

#include "olmkac/exports/common.h"

namespace {
// Packs values into a caller's buffer, most significant bit first. Init sets the cursor and the
// last writable byte; a write then fills the byte at the cursor, hands it to the callback if one
// is set, and moves on. Once the cursor has passed the last byte, writes return KCMN_ERR_NO_BITS.
inline bool full(const kcmn_bsw *w) {
  return reinterpret_cast<uintptr_t>(w->cur) > reinterpret_cast<uintptr_t>(w->last);
}
}  // namespace

extern "C" {

KCMN_API void kcmn_bsw_init(kcmn_bsw *w, uint8_t *data, int32_t size, void (*on_byte)(kcmn_bsw *w)) {
  w->cur = data;
  w->start = data;
  w->free_bits = 8;
  // With size 0 this lies one before data, so the first write already finds the buffer full.
  w->last = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(data) +
                                        static_cast<uintptr_t>(static_cast<intptr_t>(size)) - 1u);
  w->size = size;
  w->on_byte = on_byte;
}

KCMN_API int kcmn_bsw_write(kcmn_bsw *w, uint32_t value, int32_t n_in) {
  if (full(w)) return KCMN_ERR_NO_BITS;
  if (n_in < 1) return 0;
  const int n = n_in > 32 ? 32 : n_in;
  // Left-aligning drops bits above the lowest n: 5 in 3 bits becomes 0xA0000000.
  uint32_t v = n == 32 ? value : value << (32 - n);
  int rem = n;
  while (rem > 0) {
    const int t = rem < w->free_bits ? rem : w->free_bits;
    const uint32_t bits = v >> (32 - t);
    *w->cur = static_cast<uint8_t>((static_cast<uint32_t>(*w->cur) << t) | bits);
    v = t >= 32 ? 0u : v << t;
    rem -= t;
    w->free_bits -= t;
    if (w->free_bits == 0) {
      // Called before the cursor moves, so the callback sees cur on the finished byte.
      if (w->on_byte) w->on_byte(w);
      ++w->cur;
      w->free_bits = 8;
      if (rem > 0 && full(w)) return KCMN_ERR_NO_BITS;
    }
  }
  return 0;
}

KCMN_API int kcmn_bsw_write1(kcmn_bsw *w, uint32_t bit) { return kcmn_bsw_write(w, bit & 1u, 1); }

}  // extern "C"
