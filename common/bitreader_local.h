// The bit reader's state held in locals for a sample loop: peeks,
// skips, reads and their refills done here exactly as the shared reader does them
// (same values, same cache, count and position after each call) while at
// least a whole refill word lies ahead; near the data end, or with a reader
// of its own fill rule, the shared functions themselves. The state goes back
// to the reader on store() and when this goes out of scope.
#pragma once

#include <cstdint>

#include "common/bitreader_inline.h"
#include "common/fixed.h"
#include "olmkac/exports/common.h"

namespace olmk {

// The reader's state in registers for a loop of short code words that the
// caller keeps a whole refill word or more short of the data end, on a
// reader of the usual fill rule (suits()): peeks and reads of 1..25 bits and
// skips of no more than the last peek saw, with the values and state the
// shared peek, read and skip give. The refill's choice is made without a branch (in a
// loop of short words it goes either way): its bytes are masked from one
// whole-word load. The state goes back to the reader on store().
struct AheadBits {
  uint32_t cache;
  int32_t bits;
  const uint8_t *next;

  explicit AheadBits(const kcmn_bsr &r) : cache(r.cache), bits(r.bits), next(r.next) {}
  static bool suits(const kcmn_bsr &r) { return r.fill == kcmn_bsr_flush; }
  // Bits from the read position to the end of the data at last (inclusive).
  int64_t bits_to(const uint8_t *last) const {
    return 8 * (static_cast<int64_t>(reinterpret_cast<uintptr_t>(last)) + 1 -
                static_cast<int64_t>(reinterpret_cast<uintptr_t>(next))) +
           bits;
  }
  uint32_t peek(int32_t n) {
    // k: the refill's bytes, none while the cache holds n bits (a mask,
    // so the compiler cannot make it a branch).
    const int k = ((32 - bits) >> 3) & -static_cast<int>(bits < n);
    const uint32_t keep = static_cast<uint32_t>(~(uint64_t{0xFFFFFFFFu} >> (8 * k)));
    const uint32_t word = load_be_bytes(next, 4);
    // The value needs neither k nor the mask: with the whole word behind
    // the cache's bits, its top n bits are the refilled cache's (a refill
    // leaves at least 25 bits), so a loop of peeks and skips waits on the
    // refill's choice only for the state. (A 64-bit shift, as bits reaches 32.)
    const uint32_t ahead = cache | static_cast<uint32_t>((static_cast<uint64_t>(word) << 31) >> (31 + bits));
    cache |= shr_u32(word & keep, bits);
    bits += 8 * k;
    next += k;
    return ahead >> (32 - n);
  }
  void skip(int32_t n) {
    cache = shl_u32(cache, n);
    bits -= n;
  }
  // kcmn_bsr_read for n of 1..25: the same value and state (its refill
  // keeps the cache's bits and loads one whole word).
  uint32_t read(int32_t n) {
    if (n <= bits) {
      const uint32_t v = cache >> (32 - n);
      cache = shl_u32(cache, n);
      bits -= n;
      return v;
    }
    const int b = bits;
    const uint32_t kept = b ? cache >> (32 - b) : 0u;
    const uint32_t word = load_be_bytes(next, 4);
    next += 4;
    const int need = n - b;
    const uint32_t v = shl_u32(kept, need) | (word >> (32 - need));
    cache = shl_u32(word, need);
    bits = 32 - need;
    return v;
  }
  void store(kcmn_bsr *r) const {
    r->cache = cache;
    r->bits = bits;
    r->next = next;
  }
};

class LocalBits {
 public:
  explicit LocalBits(kcmn_bsr *r) : r_(r) { load(); }
  ~LocalBits() { store(); }
  LocalBits(const LocalBits &) = delete;
  LocalBits &operator=(const LocalBits &) = delete;

  uint32_t peek(int32_t n) {
    if (n >= 1 && n <= bits_) return top(n);
    if (n < 1 || !word_ahead()) return shared([&] { return kcmn_bsr_peek(r_, n); });
    // The shared peek's refill: as many whole bytes as the word has room for.
    const int k = (32 - bits_) / 8;
    if (k > 0) {
      cache_ |= shr_u32(load_be_bytes(next_, k), bits_);
      bits_ += 8 * k;
      next_ += k;
    }
    if (n > 32) n = 32;
    if (bits_ < n) return shared([&] { return kcmn_bsr_peek(r_, n); });
    return top(n);
  }

  void skip(int32_t n) {
    if (n >= 1 && n <= bits_) {
      cache_ = n >= 32 ? 0u : cache_ << n;
      bits_ -= n;
      return;
    }
    if (n < 1) return;
    if (n > 32 || !word_ahead()) {
      shared([&] {
        kcmn_bsr_skip(r_, n);
        return 0u;
      });
      return;
    }
    // The shared skip's refill: the cache dropped, one whole word read.
    const int need = n - bits_;
    cache_ = shl_u32(load_be_bytes(next_, 4), need);
    next_ += 4;
    bits_ = 32 - need;
  }

  uint32_t take(int32_t n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }

  // The next n bits (0..31) when the cache holds them all: exactly what n
  // takes of one bit would give and leave (n = 0 reads nothing). False, with
  // nothing read, when it does not hold them.
  bool take_cached(int32_t n, uint32_t *v) {
    if (n > bits_) return false;
    *v = (cache_ >> 1) >> (31 - n);
    cache_ <<= n;
    bits_ -= n;
    return true;
  }

  // The next n bits (1..32) when the cache holds them all, as peek gives
  // them; false when it does not.
  bool peek_cached(int32_t n, uint32_t *v) const {
    if (n < 1 || n > bits_) return false;
    *v = top(n);
    return true;
  }

  // kcmn_bsr_read: the same value, and the same state after it as that
  // refill leaves (which differs from take()'s, though the position agrees).
  uint32_t read(int32_t n) {
    if (n >= 1 && n <= bits_) {
      const uint32_t v = top(n);
      cache_ = n >= 32 ? 0u : cache_ << n;
      bits_ -= n;
      return v;
    }
    if (n < 1) return 0;
    if (n > 32 || !word_ahead()) return shared([&] { return kcmn_bsr_read(r_, n); });
    // The shared read's refill: the cache's bits kept, one whole word read.
    const int b = bits_;
    const uint32_t kept = b ? top(b) : 0u;
    cache_ = load_be_bytes(next_, 4);
    next_ += 4;
    const int need = n - b;
    const uint32_t v = shl_u32(kept, need) | top(need);
    cache_ = shl_u32(cache_, need);
    bits_ = 32 - need;
    return v;
  }

  // Position in bits from the start of the reader's data.
  int64_t pos() const { return 8 * static_cast<int64_t>(next_ - r_->start) - bits_; }

  void store() {
    r_->cache = cache_;
    r_->bits = bits_;
    r_->next = next_;
  }

 private:
  void load() {
    cache_ = r_->cache;
    bits_ = r_->bits;
    next_ = r_->next;
    own_fill_ = r_->fill == kcmn_bsr_flush;
  }
  uint32_t top(int n) const { return n >= 32 ? cache_ : cache_ >> (32 - n); }
  // Four bytes or more before the data end, read by the usual fill rule.
  bool word_ahead() const {
    return own_fill_ && reinterpret_cast<uintptr_t>(r_->last) >= reinterpret_cast<uintptr_t>(next_) + 3u;
  }
  template <typename F>
  uint32_t shared(F f) {
    store();
    const uint32_t v = f();
    load();
    return v;
  }

  kcmn_bsr *r_;
  uint32_t cache_ = 0;
  int32_t bits_ = 0;
  const uint8_t *next_ = nullptr;
  bool own_fill_ = false;
};

}  // namespace olmk
