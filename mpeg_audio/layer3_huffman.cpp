// Layer III audio data: band exponents, Huffman decoding of the big values and
// count1 quadruples, and requantisation straight into Q27 lines.
#include <cstdint>
#include <cstring>

#include "common/bitreader_inline.h"
#include "mpeg_audio/fixed_point.h"
#include "mpeg_audio/layer3.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk {
namespace mpa {

namespace {

constexpr int kSfPerGc = 50;
constexpr int kLines = 576;

// |x|^(4/3) * 2^(e/4) in Q27 for a table value v = |x|^(4/3) * 2^13. Values of
// 16.0 and more have no Q27 form and are held at the largest int32.
int32_t requantise(int32_t v, int e) {
  if (e < -183) return 0;
  const int q = (-e) >> 2;
  const int32_t f = kmp123d_tbl_l3_pow2_qtr[(-e) & 3];
  if (e <= -56) return muldd_m(v >> (q - 14), f);
  const int s = 14 - q;
  if (s < 31 && v <= (INT32_MAX >> s)) return muldd_m(shl_wrap(v, s), f);
  // s * f / 2^31 with s = v << shift beyond 32 bits: split s at bit 31 to
  // keep the product within 64 bits, then saturate.
  if (s > 40) return INT32_MAX;
  const int64_t big = static_cast<int64_t>(v) << s;
  const int64_t hi = big >> 31, lo = big & 0x7FFFFFFF;
  const int64_t a = hi * f, b = lo * f;
  const int64_t half = (a >> 1) + ((((a & 1) << 31) + b) >> 32);
  return half > (INT32_MAX >> 1) ? INT32_MAX : static_cast<int32_t>(half * 2);
}

int32_t table_value(uint32_t x) {
  if (x <= 1023) return kmp123d_tbl_l3_pow43[x];
  const uint32_t k = x >> 3, r = x & 7;  // linear interpolation above the table
  const int32_t t0 = kmp123d_tbl_l3_pow43[k], t1 = kmp123d_tbl_l3_pow43[k + 1];
  return 16 * t0 + 2 * static_cast<int32_t>(r) * (t1 - t0);
}

// The count1 magnitude (|x| = 1) by its own rule, saturated like the above.
int32_t unit_magnitude(int e) {
  const int q = (-e) >> 2;
  const int c = 27 - q;
  const int32_t m = c < 0 ? 0 : (c >= 31 ? INT32_MAX : static_cast<int32_t>(1u << c));
  return muldd_m(m, kmp123d_tbl_l3_pow2_qtr[(-e) & 3]);
}

struct Bits {
  kcmn_bsr *r;
  uint32_t peek(int n) { return bsr_peek(r, n); }
  void skip(int n) { bsr_skip(r, n); }
  uint32_t take(int n) {
    const uint32_t v = bsr_peek(r, n);
    bsr_skip(r, n);
    return v;
  }
};

// One big-value pair: walks the tree five bits at the root and node & 7 bits
// below, never more than five levels.
inline int32_t decode_pair(Bits &b, const int16_t *tree) {
  int width = 5;
  int32_t node = tree[b.peek(5)];
  for (int level = 1; node >= 0 && level < 5; ++level) {
    b.skip(width);
    width = node & 7;
    node = tree[(node >> 3) + static_cast<int32_t>(b.peek(width))];
  }
  b.skip(node & 7);
  return node;
}

inline int32_t signed_value(Bits &b, uint32_t x, int linbits, int e) {
  if (x == 0) return 0;
  if (linbits && x == 15) x += b.take(linbits);
  const int32_t mag = requantise(table_value(x), e);
  return b.take(1) ? -mag : mag;
}

// The big values read by bit position from a 64-bit window while at least
// kFastMargin bytes of the buffer lie ahead: no pair reads more than 33 code
// bits and 28 escape and sign bits, so every window stays inside the data.
// Away from the end the shared reader gives exactly the bits at its position,
// so this gives the same values; near the end (and after) the shared reader
// takes over from the same position.
constexpr int64_t kFastMargin = 16;

inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

struct FastBits {
  const uint8_t *data;
  int64_t pos;    // bit position from data
  int64_t limit;  // last bit position at which a pair may start
  // The 57 or more bits from pos, left-aligned.
  uint64_t window() const { return load_be64(data + (pos >> 3)) << (pos & 7); }
  // n (0..32) bits at offset used of window w.
  static uint32_t field(uint64_t w, int used, int n) { return static_cast<uint32_t>(((w << used) >> 1) >> (63 - n)); }
};

// decode_pair over a window: the same walk, the same level limit.
inline int32_t fast_pair(FastBits &f, const int16_t *tree) {
  const uint64_t w = f.window();
  int used = 0, width = 5;
  int32_t node = tree[w >> 59];
  for (int level = 1; node >= 0 && level < 5; ++level) {
    used += width;
    width = node & 7;
    node = tree[(node >> 3) + static_cast<int32_t>(FastBits::field(w, used, width))];
  }
  f.pos += used + (node & 7);
  return node;
}

// signed_value over a window holding the value's escape and sign bits.
inline int32_t fast_value(uint64_t w, int &used, uint32_t x, int linbits, int e) {
  if (x == 0) return 0;
  if (linbits && x == 15) {
    x += FastBits::field(w, used, linbits);
    used += linbits;
  }
  const int32_t mag = requantise(table_value(x), e);
  const uint32_t sign = FastBits::field(w, used, 1);
  used += 1;
  return sign ? -mag : mag;
}

// count1_code over a window, for a budget of kCount1Fast bits or more.
constexpr int32_t kCount1Fast = 10;
inline uint32_t fast_count1_code(uint64_t w, uint32_t table_b, int &used) {
  if (table_b) {
    used = 4;
    return ~static_cast<uint32_t>(w >> 60) & 15;
  }
  if (w >> 63) {
    used = 1;
    return 0;
  }
  uint32_t a = static_cast<uint32_t>(w >> 60) & 7;
  if (a >= 4) {
    used = 4;
    return static_cast<uint32_t>(kmp123d_tbl_l3_count1a[7 + a]);
  }
  a = 2 * a + (static_cast<uint32_t>(w >> 59) & 1);
  if (a >= 3) {
    used = 5;
    return static_cast<uint32_t>(kmp123d_tbl_l3_count1a[3 + a]);
  }
  a = 2 * a + (static_cast<uint32_t>(w >> 58) & 1);
  used = 6;
  return static_cast<uint32_t>(kmp123d_tbl_l3_count1a[a]);
}

// The shared reader standing at bit position pos of its data, as after any
// sequence of reads that ended there.
void seek_bits(kcmn_bsr *r, int64_t pos) {
  const int64_t byte = pos >> 3;
  const int rest = static_cast<int>(pos & 7);
  r->next = r->start + byte + (rest ? 1 : 0);
  r->bits = rest ? 8 - rest : 0;
  r->cache = rest ? static_cast<uint32_t>(static_cast<uint8_t>(r->start[byte] << rest)) << 24 : 0u;
}

uint32_t count1_code(Bits &b, uint32_t table_b, int32_t &budget) {
  // Past the first bit no code may consume more than the budget still holds.
  auto take_limited = [&](int n) {
    const uint32_t v = b.peek(n);
    const int k = budget < n ? (budget > 0 ? budget : 0) : n;
    b.skip(k);
    budget -= k;
    return v;
  };
  if (table_b) return ~take_limited(4) & 15;
  if (b.take(1)) {
    budget -= 1;
    return 0;
  }
  budget -= 1;
  uint32_t a = take_limited(3);
  if (a >= 4) return static_cast<uint32_t>(kmp123d_tbl_l3_count1a[7 + a]);
  a = 2 * a + take_limited(1);
  if (a >= 3) return static_cast<uint32_t>(kmp123d_tbl_l3_count1a[3 + a]);
  a = 2 * a + take_limited(1);
  return static_cast<uint32_t>(kmp123d_tbl_l3_count1a[a]);
}

}  // namespace

int l3_decode_spectrum(kmp123d_hdl *h, kmp123d_work *w, int gc, L3PartEnd *end) {
  kmp123d_grch_info &g = w->grch[gc];
  int16_t *sf = h->sf_buf + kSfPerGc * gc;
  // The lines start one row into pcm; the driver publishes that as xr only
  // after the audio data has been parsed, so it is not read here.
  int32_t *xr = w->pcm + 18 + kLines * gc;
  const uint8_t *widths = g.band_widths;
  Bits b{&h->bsr};

  // Band exponents in quarter steps, in place of the scale factors.
  int entries = g.long_bands + g.short_bands;
  if (entries > 39) entries = 39;
  if (g.block_type != 2 && g.preflag)
    for (int j = 11; j <= 20; ++j) sf[j] = static_cast<int16_t>(sf[j] + kmp123d_tbl_l3_pretab[j]);
  if (g.block_type == 2) {
    for (int j = g.long_bands; j < entries; ++j) {
      const int win = (j - g.long_bands) % 3;
      sf[j] = static_cast<int16_t>(sf[j] + static_cast<int>(g.subblock_gain[win] << (2 - (g.scalefac_scale & 1))));
    }
  }
  const int gain = static_cast<int>(g.global_gain) - ((h->joint_stereo && h->ms_stereo) ? 212 : 210);
  const int sf_mult = 2 << (g.scalefac_scale & 1);
  for (int j = 0; j < entries; ++j) sf[j] = static_cast<int16_t>(gain - sf[j] * sf_mult);

  const int64_t part3_start = bsr_bit_pos(h->bsr);
  int32_t budget = static_cast<int32_t>(g.part3_bits);
  int line = 0;

  // From where the shared reader stands (its data are the bytes start..last).
  const int64_t data_bytes = static_cast<int64_t>(h->bsr.last - h->bsr.start) + 1;
  FastBits fast{h->bsr.start, part3_start, 8 * (data_bytes - kFastMargin)};
  if (fast.pos < 0 || fast.pos > fast.limit) fast.limit = -1;

  // Big values: three regions over consecutive band-list entries.
  int32_t pairs = static_cast<int32_t>(g.big_values);
  int entry = -1;  // last entry taken
  for (int region = 0; region < 3 && pairs >= 1; ++region) {
    const uint32_t t = g.table_select[region] & 31;
    const int16_t *tree = kmp123d_tbl_l3_huff[t];
    const int linbits = t >= 16 ? kmp123d_tbl_l3_linbits[t - 16] : 0;
    for (uint32_t left = g.region_count[region] + 1; left > 0 && pairs >= 1; --left) {
      const int width = widths[entry + 1];
      if (width == 0 || entry + 1 >= entries) {
        pairs = 0;  // the list is exhausted: nothing more to place
        break;
      }
      ++entry;
      const int32_t half = width / 2;
      const int32_t n = half < pairs ? half : pairs;
      pairs -= half;
      if (line + 2 * n > kLines) {
        if (fast.limit >= 0) seek_bits(&h->bsr, fast.pos);
        return KCMN_ERR_SYNTAX;
      }
      if (!tree) {
        std::memset(xr + line, 0, sizeof(int32_t) * 2 * n);
        line += 2 * n;
        continue;
      }
      const int e = sf[entry];
      int32_t k = 0;
      if (fast.limit >= 0) {
        for (; k < n && fast.pos <= fast.limit; ++k) {
          const uint32_t leaf = static_cast<uint16_t>(fast_pair(fast, tree));
          const uint32_t x = (leaf >> 3) & 15, y = (leaf >> 7) & 15;
          const uint64_t vw = fast.window();
          int used = 0;
          xr[line] = fast_value(vw, used, x, linbits, e);
          xr[line + 1] = fast_value(vw, used, y, linbits, e);
          fast.pos += used;
          line += 2;
        }
        if (k < n) {
          seek_bits(&h->bsr, fast.pos);
          fast.limit = -1;
        }
      }
      for (; k < n; ++k) {
        const uint32_t leaf = static_cast<uint16_t>(decode_pair(b, tree));
        const uint32_t x = (leaf >> 3) & 15, y = (leaf >> 7) & 15;
        xr[line] = signed_value(b, x, linbits, e);
        xr[line + 1] = signed_value(b, y, linbits, e);
        line += 2;
      }
    }
  }
  budget -= static_cast<int32_t>((fast.limit >= 0 ? fast.pos : bsr_bit_pos(h->bsr)) - part3_start);

  // Count1 quadruples, continuing in the entry where the big values stopped.
  int32_t entry_pairs = pairs < 0 ? -pairs : 0;
  int e = entry >= 0 ? sf[entry] : 0;
  int32_t unit = unit_magnitude(e);
  bool done = false;
  // Moves on to the next entry once this one's pairs are placed; false when
  // the list is exhausted.
  auto enter_pair = [&] {
    if (entry_pairs != 0) return true;
    if (entry + 1 >= entries || widths[entry + 1] == 0) return false;
    ++entry;
    entry_pairs = widths[entry] / 2;
    e = sf[entry];
    unit = unit_magnitude(e);
    return true;
  };
  // While the budget holds a whole quadruple with its signs, no read is cut
  // short by it.
  if (fast.limit >= 0) {
    while (budget >= kCount1Fast && fast.pos <= fast.limit && !done) {
      const uint64_t bits = fast.window();
      int used = 0;
      const uint32_t quad = fast_count1_code(bits, g.count1table_select, used);
      for (int half = 0; half < 2; ++half) {
        if (!enter_pair()) {
          done = true;
          break;
        }
        if (line + 2 > kLines) {
          seek_bits(&h->bsr, fast.pos + used);
          return KCMN_ERR_SYNTAX;
        }
        for (int k = 0; k < 2; ++k) {
          int32_t v = 0;
          if ((quad >> (3 - 2 * half - k)) & 1) {
            v = FastBits::field(bits, used, 1) ? -unit : unit;
            ++used;
          }
          xr[line + k] = v;
        }
        line += 2;
        --entry_pairs;
      }
      fast.pos += used;
      budget -= used;
    }
    seek_bits(&h->bsr, fast.pos);
  }
  while (budget >= 1 && !done) {
    const uint32_t quad = count1_code(b, g.count1table_select, budget);
    if (budget < 1) {
      if (end) end->dropped_nonzero = quad != 0;
      break;
    }
    for (int half = 0; half < 2; ++half) {
      if (!enter_pair()) {
        done = true;
        break;
      }
      if (line + 2 > kLines) return KCMN_ERR_SYNTAX;
      for (int k = 0; k < 2; ++k) {
        const uint32_t bit = (quad >> (3 - 2 * half - k)) & 1;
        int32_t v = 0;
        if (bit) {
          uint32_t sign;
          if (budget >= 1) {
            sign = b.take(1);
            --budget;
          } else {
            sign = b.peek(1);
          }
          v = sign ? -unit : unit;
        }
        xr[line + k] = v;
      }
      line += 2;
      --entry_pairs;
    }
  }

  if (end) end->left_bits = budget;
  // Stand at the end of this granule/channel; after an overrun of the big
  // values the next one starts where decoding stopped.
  while (budget >= 1) {
    const int n = budget > 32 ? 32 : budget;
    b.skip(n);
    budget -= n;
  }
  w->nz_lines[gc] = static_cast<uint16_t>(line);
  std::memset(xr + line, 0, sizeof(int32_t) * (kLines - line));
  return 0;
}

}  // namespace mpa
}  // namespace olmk

namespace olmk::mpa {

int l3_decode_audio(kmp123d_hdl *h, kmp123d_work *w) {
  const int n = 2 * h->granules;
  const int step = h->channels == 2 ? 1 : 2;
  for (int gc = 0; gc < n; gc += step) {
    olmk::mpa::l3_read_scalefactors(h, w, gc);
    const int r = olmk::mpa::l3_decode_spectrum(h, w, gc);
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace olmk::mpa
