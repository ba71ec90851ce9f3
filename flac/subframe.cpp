// Subframe header, the four subframe kinds, the partitioned Rice residual
// and the signed field readers.
#include "flac/flac_internal.h"

using olmk::flac::bits_available;

namespace {

inline int32_t sign_extend(uint32_t v, uint32_t bits) {
  if (bits >= 32) return static_cast<int32_t>(v);
  const uint32_t s = 32 - bits;
  return static_cast<int32_t>(v << s) >> s;
}

// An unsigned field of n bits. Past the end of the data the reader answers
// all ones; keeping only the field's bits leaves a value the field can hold.
inline uint32_t field(kcmn_bsr *r, int n) { return kcmn_bsr_read(r, n) & ((1u << n) - 1u); }

}  // namespace

namespace olmk::flac {

int dec_const(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t, int32_t *x) {
  kflac_pred_const(kflacd_bs_read_s32(r, width), n, x);
  return 0;
}

int dec_verb(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t, int32_t *x) {
  return kflacd_bs_read_s32_blk(r, width, n, x);
}

int dec_fixed(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t type, int32_t *x) {
  const int32_t order = type & 7;
  // A block shorter than the order would put warm-up samples behind the
  // block; the residual check would refuse it anyway.
  if (order > 4 || order > n) return KCMN_ERR_SYNTAX;
  kflacd_bs_read_s32_blk(r, width, order, x);
  const int32_t rc = kflacd_vld_res(r, order, n, x);
  if (rc != 0) return rc;
  if (order > 0) kflac_tbl_fn_pred_fixed[order - 1](x, n);
  return 0;
}

int dec_lpc(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t type, int32_t *x) {
  const int32_t order = type - 31;
  if (order > n) return KCMN_ERR_SYNTAX;
  kflacd_bs_read_s32_blk(r, width, order, x);
  const uint32_t prec_code = field(r, 4);
  if (prec_code >= 15) return KCMN_ERR_SYNTAX;
  const int32_t shift = kflacd_bs_read_s32(r, 5);
  if (shift < 0) return KCMN_ERR_SYNTAX;
  // Newest-sample coefficient last, and three zero words so a kernel may
  // take the sum four coefficients at a time.
  int32_t coef[32 + 3];
  for (int32_t j = order - 1; j >= 0; --j) coef[j] = kflacd_bs_read_s32(r, prec_code + 1);
  coef[order] = coef[order + 1] = coef[order + 2] = 0;
  const int32_t rc = kflacd_vld_res(r, order, n, x);
  if (rc != 0) return rc;
  olmk::flac::pred_lpc(x, coef, n, order, shift, width, static_cast<int32_t>(prec_code) + 1);
  return 0;
}

}  // namespace olmk::flac

extern "C" {

KCMN_API int32_t kflacd_vld_sfh(kcmn_bsr *r, kflacd_frame_hdr *fh, int32_t channel) {
  int32_t width = fh->bits;
  if ((channel == 0 && fh->decorrelation == 9) ||
      (channel != 0 && (fh->decorrelation == 8 || fh->decorrelation == 10)))
    ++width;
  const uint32_t b = kcmn_bsr_read(r, 8);
  if (b & 0x80) return KCMN_ERR_SYNTAX;
  fh->sf_type = static_cast<uint8_t>((b >> 1) & 0x3F);
  int32_t wasted = 0;
  if (b & 1) {
    wasted = 1;
    for (;;) {
      const uint32_t bit = kcmn_bsr_read1(r);
      if (bit == 1) break;
      // Past the end, or more wasted bits than the sample has: nothing left
      // to decode.
      if (bit != 0 || wasted >= width) return KCMN_ERR_SYNTAX;
      ++wasted;
    }
  }
  // Widths of 0 bits or less have no samples to read; such a subframe is
  // refused rather than guessed at.
  if (width - wasted < 1 || width - wasted > 32) return KCMN_ERR_SYNTAX;
  fh->sf_wasted = static_cast<uint8_t>(wasted);
  fh->sf_width = static_cast<uint8_t>(width - wasted);
  return 0;
}

KCMN_API int32_t kflacd_bs_read_s32(kcmn_bsr *r, uint32_t bits) {
  if (bits < 1) return 0;
  return sign_extend(kcmn_bsr_read(r, static_cast<int32_t>(bits)), bits);
}

KCMN_API int32_t kflacd_bs_read_s32_blk(kcmn_bsr *r, uint32_t bits, int32_t count, int32_t *out) {
  if (count < 1) return 0;
  if (bits == 0) {
    for (int32_t i = 0; i < count; ++i) out[i] = 0;
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) out[i] = sign_extend(kcmn_bsr_read(r, static_cast<int32_t>(bits)), bits);
  return 0;
}

KCMN_API int32_t kflacd_vld_res(kcmn_bsr *r, int32_t order, int32_t n, int32_t *x) {
  const uint32_t method = field(r, 2);
  if (method > 1) return KCMN_ERR_SYNTAX;
  const int32_t pbits = method == 0 ? 4 : 5;
  const uint32_t escape = method == 0 ? 15u : 31u;
  const uint32_t p = field(r, 4);
  const int32_t per = n >> p;
  if (per < order) return KCMN_ERR_SYNTAX;
  int32_t *pos = x + order;
  const int32_t parts = 1 << p;
  for (int32_t part = 0; part < parts; ++part) {
    const int32_t count = part == 0 ? per - order : per;
    const uint32_t k = field(r, pbits);
    if (k == escape) {
      const uint32_t raw = field(r, 5);
      kflacd_bs_read_s32_blk(r, raw, count, pos);
    } else if (kflacd_bs_read_rice_blk(r, k, count, pos) != 0) {
      return KCMN_ERR_TRUNCATED;
    }
    if (bits_available(r) == 0) return KCMN_ERR_TRUNCATED;
    pos += count;
  }
  return 0;
}

}  // extern "C"

namespace {

// One residual through the reader itself. Counts the quotient with one
// leading-zero count of the cache word. Relies on the reader keeping its
// unread bits at the top of the cache with zeros below them, so an all-zero
// cache means only quotient bits are left in it.
inline bool rice_one(kcmn_bsr *r, uint32_t k, int32_t *out) {
  uint64_t q = 0;
  while (r->cache == 0) {
    q += static_cast<uint32_t>(r->bits);
    if (kcmn_bsr_flush(r, 4) != 0) return false;
  }
  const int z = __builtin_clz(r->cache);
  q += static_cast<uint32_t>(z);
  r->cache = z >= 31 ? 0u : r->cache << (z + 1);
  r->bits -= z + 1;
  const uint64_t low = k > 0 ? kcmn_bsr_read(r, static_cast<int32_t>(k)) : 0u;
  const uint64_t v = (q << k) | low;
  const uint64_t h = v >> 1;
  *out = static_cast<int32_t>(static_cast<uint32_t>((v & 1) ? ~h : h));
  return true;
}

inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The block decoder's own view of the reader: a 64-bit cache whose top nb
// bits are the next bits of the stream, refilled a word at a time while at
// least 12 bytes are left. It hands back exactly the state the reader itself
// would have reached: the reader refills four bytes at a time from where it
// stood, only when it runs out, so it rests on the first four-byte step at or
// past the position with the unread bits of that step in its cache (its
// behaviour at the end of the data depends on that split, not only on the
// position).
struct WideCache {
  uint64_t c;
  int nb;
  const uint8_t *p;
  const uint8_t *end;     // one past the last byte
  const uint8_t *origin;  // the reader's next byte when loaded
  uint32_t cache0;        // and its cache and bit count then
  int bits0;

  explicit WideCache(const kcmn_bsr *r)
      : c(static_cast<uint64_t>(r->cache) << 32),
        nb(r->bits),
        p(r->next),
        end(reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(r->last) + 1u)),
        origin(r->next),
        cache0(r->cache),
        bits0(r->bits) {}

  bool can_refill() const {
    return reinterpret_cast<uintptr_t>(end) >= reinterpret_cast<uintptr_t>(p) &&
           reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(p) >= 12;
  }
  // Tops the cache up to 56..63 bits; the bits below those may already hold
  // the following stream bits, never anything else.
  void refill() {
    c |= load_be64(p) >> nb;
    p += (63 - nb) >> 3;
    nb |= 56;
  }
  // Bits consumed since the reader was loaded.
  int64_t consumed() const { return 8 * static_cast<int64_t>(p - origin) - nb + bits0; }
  void store(kcmn_bsr *r) const {
    const int64_t used = consumed();
    if (used == 0) return;
    const int64_t rel = used - bits0;  // position past the reader's next byte at load, in bits
    const int64_t steps = rel <= 0 ? 0 : (rel + 31) / 32;
    const int bits = static_cast<int>(32 * steps - rel);
    r->bits = bits;
    r->next = origin + 4 * steps;
    if (bits == 0)
      r->cache = 0;
    else if (steps == 0)
      r->cache = cache0 << (bits0 - bits);
    else
      r->cache = load_be32(r->next - 4) << (32 - bits);
  }
};

}  // namespace

extern "C" {

KCMN_API int32_t kflacd_bs_read_rice_blk(kcmn_bsr *r, uint32_t k, int32_t count, int32_t *out) {
  int32_t i = 0;
  if (r->fill == kcmn_bsr_flush && k < 32) {
    WideCache w(r);
    for (; i < count; ++i) {
      if (w.nb < 48) {
        if (!w.can_refill()) break;
        w.refill();
      }
      // A quotient running past the cached bits, or a code longer than them,
      // goes through the reader.
      const int z = w.c ? __builtin_clzll(w.c) : 64;
      if (z + 1 + static_cast<int>(k) > w.nb) {
        w.store(r);
        if (!rice_one(r, k, out + i)) return KCMN_ERR_TRUNCATED;
        w = WideCache(r);
        continue;
      }
      const uint64_t rest = w.c << z << 1;
      const uint64_t low = k ? rest >> (64 - k) : 0u;
      w.c = k ? rest << k : rest;
      w.nb -= z + 1 + static_cast<int>(k);
      const uint64_t v = (static_cast<uint64_t>(z) << k) | low;
      const uint64_t h = v >> 1;
      out[i] = static_cast<int32_t>(static_cast<uint32_t>((v & 1) ? ~h : h));
    }
    w.store(r);
  }
  for (; i < count; ++i)
    if (!rice_one(r, k, out + i)) return KCMN_ERR_TRUNCATED;
  return 0;
}

}  // extern "C"
