// Layer III audio data: band exponents, Huffman decoding of the big values and
// count1 quadruples, and requantisation straight into Q27 lines.
#include <cstdint>
#include <cstring>

#include "mpeg_audio/fixed_point.h"
#include "common/bitreader_local.h"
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

// requantise() for one band exponent, split so the common case costs one
// compare, two shifts and a multiply per value: values up to `limit` take
// the shifts (only one of them nonzero) with the exact result of the full
// rule, larger ones go to the full rule for its saturation.
struct BandScale {
  int32_t limit;
  int32_t f;
  int left;
  int right;
  int e;
};

BandScale band_scale(int e) {
  BandScale k{INT32_MAX, kmp123d_tbl_l3_pow2_qtr[(-e) & 3], 0, 0, e};
  const int q = (-e) >> 2;
  if (e < -183) {
    k.f = 0;  // every magnitude is 0
  } else if (e <= -56) {
    k.right = q - 14;
  } else {
    const int s = 14 - q;
    k.left = s < 31 ? s : 0;
    k.limit = s < 31 ? (INT32_MAX >> s) : -1;
  }
  return k;
}

inline int32_t band_requantise(const BandScale &k, int32_t v) {
  if (v <= k.limit) return muldd_m(shl_wrap(v, k.left) >> k.right, k.f);
  return requantise(v, k.e);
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

// The reader's state in locals for the whole of part 3.
using Bits = LocalBits;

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

// m with the sign bit s (0 or 1) put on without a branch.
inline int32_t with_sign(int32_t m, uint32_t s) {
  return static_cast<int32_t>((static_cast<uint32_t>(m) ^ (0u - s)) + s);
}

inline int32_t signed_value(Bits &b, uint32_t x, int linbits, const BandScale &k) {
  if (x == 0) return 0;
  int32_t v;
  if (linbits && x == 15)
    v = table_value(x + b.take(linbits));
  else
    v = kmp123d_tbl_l3_pow43[x];
  const int32_t mag = band_requantise(k, v);
  return b.take(1) ? -mag : mag;
}

constexpr uint8_t kQuadOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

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
  // Table A's codes are 1 to 6 bits: with the whole code in the cache and
  // the budget, one look at six bits gives the code and its length (the
  // bit-by-bit walk's branches mostly mispredict). Index 15 of the table is
  // the 1-bit code's 0.
  uint32_t w;
  if (budget >= 6 && b.peek_cached(6, &w)) {
    // Selects by masks: as branches they mispredict as the walk did.
    const uint32_t v = w & 31;
    const uint32_t first = 0u - (w >> 5), four = 0u - (v >> 4), five = 0u - ((v + 26) >> 5);
    uint32_t idx = v ^ ((v ^ (3 + (v >> 1))) & five);
    idx ^= (idx ^ (7 + (v >> 2))) & four;
    idx ^= (idx ^ 15u) & first;
    uint32_t len = 6u + five + four;  // the masks are 0 or all ones: 6, 5 or 4
    len ^= (len ^ 1u) & first;
    b.skip(static_cast<int32_t>(len));
    budget -= static_cast<int32_t>(len);
    return static_cast<uint32_t>(kmp123d_tbl_l3_count1a[idx]);
  }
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
  Bits b(&h->bsr);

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
      if (line + 2 * n > kLines) return KCMN_ERR_SYNTAX;
      if (!tree) {
        std::memset(xr + line, 0, sizeof(int32_t) * 2 * n);
        line += 2 * n;
        continue;
      }
      const BandScale scale = band_scale(sf[entry]);
      for (int32_t k = 0; k < n; ++k) {
        const uint32_t leaf = static_cast<uint16_t>(decode_pair(b, tree));
        const uint32_t x = (leaf >> 3) & 15, y = (leaf >> 7) & 15;
        // No escape field: both signs follow the code, read at once where
        // the cache holds them (the sign branches mostly mispredict).
        const uint32_t nx = x != 0, ny = y != 0;
        uint32_t signs;
        if ((linbits == 0 || (x != 15 && y != 15)) && b.take_cached(static_cast<int32_t>(nx + ny), &signs)) {
          const int32_t mx = band_requantise(scale, kmp123d_tbl_l3_pow43[x]) & -static_cast<int32_t>(nx);
          const int32_t my = band_requantise(scale, kmp123d_tbl_l3_pow43[y]) & -static_cast<int32_t>(ny);
          xr[line] = with_sign(mx, nx & (signs >> ny));
          xr[line + 1] = with_sign(my, ny & signs);
        } else {
          xr[line] = signed_value(b, x, linbits, scale);
          xr[line + 1] = signed_value(b, y, linbits, scale);
        }
        line += 2;
      }
    }
  }
  budget -= static_cast<int32_t>(b.pos() - part3_start);

  // Count1 quadruples, continuing in the entry where the big values stopped.
  int32_t entry_pairs = pairs < 0 ? -pairs : 0;
  int e = entry >= 0 ? sf[entry] : 0;
  int32_t unit = unit_magnitude(e);
  bool done = false;
  while (budget >= 1 && !done) {
    const uint32_t quad = count1_code(b, g.count1table_select, budget);
    if (budget < 1) {
      if (end) end->dropped_nonzero = quad != 0;
      break;
    }
    // Both pairs inside the current entry and every sign bit within the
    // budget: the signs in one read, the lines without per-bit checks.
    if (entry_pairs >= 2 && budget >= 4 && line + 4 <= kLines) {
      const int n = kQuadOnes[quad & 15];
      uint32_t signs = 0;
      if (!b.take_cached(n, &signs)) signs = b.take(n);
      signs = (signs << 1) << (31 - n);  // first sign at the top
      budget -= n;
      for (int k = 0; k < 4; ++k) {
        const uint32_t bit = (quad >> (3 - k)) & 1;
        xr[line + k] = with_sign(unit & -static_cast<int32_t>(bit), (signs >> 31) & bit);
        signs <<= bit;
      }
      line += 4;
      entry_pairs -= 2;
      continue;
    }
    for (int half = 0; half < 2; ++half) {
      if (entry_pairs == 0) {
        if (entry + 1 >= entries || widths[entry + 1] == 0) {
          done = true;
          break;
        }
        ++entry;
        entry_pairs = widths[entry] / 2;
        e = sf[entry];
        unit = unit_magnitude(e);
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
