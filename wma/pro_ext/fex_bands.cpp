// Frequency-extension band layouts: explicit size codes, the layout loop
// that fills a coefficient range and rescales it to fit, bin counts and
// quantiser helpers.
#include <algorithm>
#include <cstring>

#include "wma/core/records.h"
#include "wma/pro/pro.h"
#include "wma/pro_ext/fex.h"

namespace olmk::wma {

namespace {

// First band slot of each size class; the last class runs to the capacity.
int32_t class_of(int32_t slot) {
  static const int32_t kAtSize[4] = {0, 2, 4, 8};
  int32_t k = 0;
  while (k < 3 && slot >= kAtSize[k + 1]) ++k;
  return k;
}

}  // namespace

// Reads a truncated binary code for 0..n-1: the first u values take b bits, the rest b + 1. For n
// = 5, b = 2, L = 3 and u = 3, so 00, 01, 10 mean 0, 1, 2 and 110, 111 mean 3, 4.
int32_t kwmadp_freqex_get1_of_nvals(kcmn_bsr *r, int32_t n, uint32_t *value) {
  *value = 0;
  if (n <= 1) return 0;
  const int32_t b = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n - 1)));
  const int32_t L = b + 1;
  const uint32_t u = (1u << L) - static_cast<uint32_t>(n);
  if (reader_avail(r) < L) return kErrOnHold;
  const uint32_t v = kcmn_bsr_peek(r, L);
  if ((v >> 1) >= u) {
    *value = v - u;
    kcmn_bsr_skip(r, L);
  } else {
    *value = v >> 1;
    if (b > 0) kcmn_bsr_skip(r, b);
  }
  return 0;
}

// Whole kilohertz come first, where 7 opens a chain of 2-bit groups that goes on while a group
// reads 3, then an optional fraction. Bits 111 11 01 1 11 10 give 7000 + 3000 + 1000 + 125 + 500 =
// 11625. A shortage leaves *hz untouched.
int32_t freqex_dec_freq_v2(kcmn_bsr *r, uint32_t *hz) {
  if (reader_avail(r) < 3) return kErrOnHold;
  uint32_t base = kcmn_bsr_read(r, 3);
  if (base < 7) {
    base *= 1000;
  } else {
    base = 7000;
    for (;;) {
      if (reader_avail(r) < 2) return kErrOnHold;
      const uint32_t g = kcmn_bsr_read(r, 2);
      base += 1000 * g;
      if (g < 3) break;
    }
  }
  if (reader_avail(r) < 1) return kErrOnHold;
  uint32_t fine = 0;
  if (kcmn_bsr_read1(r)) {
    if (reader_avail(r) < 2) return kErrOnHold;
    const uint32_t f = kcmn_bsr_read(r, 2);
    if (f < 3) {
      fine = 250 * (f + 1);
    } else {
      if (reader_avail(r) < 2) return kErrOnHold;
      fine = 125 + 250 * kcmn_bsr_read(r, 2);
    }
  }
  *hz = base + fine;
  return 0;
}

// Prefix code 0, 10, 110, 111 for 1, 2, 3, 4. Six bits must be available although at most three
// are consumed.
int32_t freqex_dec_min_ratio_band_sizem(kcmn_bsr *r, uint32_t *min_size) {
  if (reader_avail(r) < 6) return kErrOnHold;
  const uint32_t v = kcmn_bsr_peek(r, 3);
  if (!(v & 4u)) {
    kcmn_bsr_skip(r, 1);
    *min_size = 1;
  } else if (!(v & 2u)) {
    kcmn_bsr_skip(r, 2);
    *min_size = 2;
  } else {
    kcmn_bsr_skip(r, 3);
    *min_size = (v & 1u) ? 4 : 3;
  }
  return 0;
}

// Codes each band as a deviation d from s, the distance to the next point of the nominal grid in
// step_list. After a band, s restarts at -d and takes further steps until it is positive, so a
// deviation does not shift the grid: with steps 4, 4 and d = 1 the first band is 5, the next
// prediction 3, and both end at 8.
int32_t freqex_dec_band_sizem(kcmn_bsr *r, const int32_t *mult_tbl, int32_t min_size, int32_t *sizes, uint8_t flat,
                              int32_t *step_idx, int32_t *step, int32_t *steps_out, int32_t *step_list,
                              int32_t capacity, int32_t n_bands, uint8_t *deviates) {
  *deviates = 0;
  if (capacity < 1) return 0;
  for (int32_t i = 0; i < capacity; ++i) step_list[i] = flat ? min_size : mult_tbl[class_of(i)] * min_size;
  *step_idx = 0;
  int32_t s = step_list[0];
  for (int32_t b = 0; b < n_bands; ++b) {
    // The lower limit keeps s + d at 1 or more. For s = 4, lo = -3: t of 0..2 gives -3..-1 and t
    // of 3..15 gives 1..13, zero being left out because the flag bit already says it.
    const int32_t lo = std::max(1 - s, -8);
    int32_t d = 0;
    if (reader_avail(r) < 1) return kErrOnHold;
    if (kcmn_bsr_read1(r)) {
      if (reader_avail(r) < 4) return kErrOnHold;
      const int32_t t = static_cast<int32_t>(kcmn_bsr_read(r, 4));
      d = t + lo + (t + lo >= 0 ? 1 : 0);
      // Only t = 15 reaches lo + 16 and opens the escape: u zeros and a one, then max(u, 1) bits
      // on top of 2^u (nothing for u = 0). So u = 2 with bits 01 adds 4 + 1 = 5.
      if (d == lo + 16) {
        int32_t u = 0;
        for (;;) {
          if (reader_avail(r) < 1) return kErrOnHold;
          if (kcmn_bsr_read1(r)) break;
          if (++u > 30) {  // wider than any band
            say_corrupt();
            return kErrBrokenFrame;
          }
        }
        const int32_t w = std::max(u, 1);
        if (reader_avail(r) < w) return kErrOnHold;
        d += (u > 0 ? (1 << u) : 0) + static_cast<int32_t>(kcmn_bsr_read(r, w));
      }
      if (d) *deviates = 1;
    }
    sizes[b] = s + d;
    steps_out[b] = s;
    s = -d;
    // Each step is at least 1, so this ends.
    while (s < 1) {
      ++*step_idx;
      s += step_list[std::min(*step_idx, capacity - 1)];
      if (step_list[std::min(*step_idx, capacity - 1)] < 1) break;
    }
    *step = s;
  }
  return 0;
}

// Lays out nominal sizes until they cover R or the slots run out, drops a last band that
// overshoots, then stretches the rest over R. Four bands of 30 over R = 100 lose the fourth; f =
// 204800 / 90 = 2275 turns the others into 33, 33 and the remaining 34. Returns the number of
// bands.
int32_t kwmadp_freqex_set_band_config_loop(int32_t n_max, int32_t first, int32_t end, int32_t *sizes, int32_t min_size,
                                           int32_t max_size, uint8_t per_band, uint8_t all_min, const int32_t *mult_tbl,
                                           int32_t n_fixed, int32_t *fixed_end, int32_t capacity) {
  *fixed_end = first;
  const int32_t R = end - first;
  n_max = std::min(n_max, capacity);
  if (n_max <= 0 || R < 1) return 0;
  int32_t n = 0;
  int64_t sum = 0;
  while (n < n_max && sum < R) {
    int32_t v;
    if (n < n_fixed || all_min) v = min_size;
    else if (per_band) v = mult_tbl[n] * min_size;
    else v = mult_tbl[class_of(n)] * min_size;
    sizes[n++] = v;
    sum += v;
  }
  int32_t count = n;
  if (sum > R) {
    sum -= sizes[--count];
  }
  if (count == 0) return 0;
  bool complete = sum > 0;
  if (complete) {
    const int64_t f = (static_cast<int64_t>(R) * 2048) / sum;
    int64_t a = 0, done = 0;
    for (int32_t i = 0; i < count; ++i) {
      // Rounding works on the running total, not on each band, so a fraction dropped by one band
      // is picked up by a later one.
      a += sizes[i] * f;
      int32_t v = i == count - 1 ? static_cast<int32_t>(R - done) : static_cast<int32_t>((a - 2048 * done) / 2048);
      v = std::min(v, max_size);
      if (v < min_size) {
        sizes[i] = min_size;
        complete = false;
        break;
      }
      sizes[i] = v;
      done += v;
    }
  }
  if (min_size < 1) {
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (sizes[i] != 0) sizes[k++] = sizes[i];
    }
    count = k;
  }
  if (n_fixed >= 1 && complete) {
    int32_t e = first;
    for (int32_t i = 0; i < std::min(n_fixed, count); ++i) e += sizes[i];
    *fixed_end = e;
  }
  return count;
}

namespace {

// With W = 3 the forward order is 0, 1, 2, 0 and the reversed one 0, -1, -2, 0. The callers raise
// W to at least 1, where the cursor stays on 0.
int32_t step_cursor(int32_t c, uint8_t reverse, int32_t W) {
  if (!reverse) return c >= W - 1 ? 0 : c + 1;
  return c <= 1 - W ? 0 : c - 1;
}

// Position k of the band may be filled (the valid-mask test, on with dst).
bool valid_at(const kwmadp_freqex_state *fx, const int32_t *dst, int32_t k) {
  const int32_t pos = fx->band_start + k;
  return !(dst && !fx->start_mode3 && fx->use_valid_mask && fx->mask_row && pos >= 0 &&
           !((fx->mask_row[pos >> 3] >> (pos & 7)) & 1));
}

// Mean of a sum of count values with F fraction bits, normalised, square-rooted.
FastFloat rms_of(uint64_t sum, int64_t count, int32_t F) {
  if (count == 0 || sum == 0) return FastFloat{0, 0};
  // A small sum moves up 32 bits so that the division keeps its fraction, and F follows each
  // shift. A sum of 4 with F = 0 and count 1 becomes 2^34 with F = 32, then 2^30 with F = 28, and
  // its root is 2.
  if (sum < 0x3FFFFFFFu) {
    sum <<= 32;
    F += 32;
  }
  uint64_t q = sum / static_cast<uint64_t>(count);
  while (q >= (uint64_t{1} << 31)) {
    q >>= 2;
    F -= 2;
  }
  int32_t e = 0;
  while (q != 0 && (q & 0xE0000000u) == 0) {
    q <<= 2;
    e += 2;
  }
  if (!(q & 0x40000000u)) {
    q <<= 1;
    e += 1;
  }
  return fflt_sqrt(FastFloat{F + e, static_cast<int32_t>(q)});
}

uint32_t mag(int32_t x) { return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x); }

}  // namespace

FastFloat freqex_get_mv_band_scale(const kwmadp_freqex_state *fx, const int32_t *base, const int32_t *dst, int32_t n,
                                   int32_t power, uint8_t reverse, int32_t W, int32_t *cursor, int32_t fb) {
  // p is twice the power, so 1, 2 or 4: the root that rms_of takes of the mean of |x|^p is the RMS
  // of |x|^(p / 2).
  const int32_t p = power >> 26;
  if (W < 1) W = 1;
  const int32_t c0 = cursor ? *cursor : 0;
  uint32_t orv = 0;
  int32_t c = c0;
  for (int32_t k = 0; k < n; ++k) {
    const int64_t x = base[c];
    orv |= static_cast<uint32_t>(x < 0 ? -x : x);
    c = step_cursor(c, reverse, W);
  }
  int32_t s = 0;
  if (n >= 1 && orv != 0) {
    // The OR of the magnitudes has the top bit of the largest one, which bounds the sum. With n =
    // 1024, top bit 30 and p = 2, s = (10 + 62 - 59) & ~3 = 12. A multiple of 4 lets the loop
    // shift x itself by a whole s / 2 or s / 4.
    s = (static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n))) +
         (static_cast<int32_t>(kwmad_log2(orv)) + 1) * p - 59) & ~3;
    if (s < 0) s = 0;
  }
  c = c0;
  uint64_t sum = 0;
  int64_t count = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = base[c];
    const bool skip = !valid_at(fx, dst, k);
    if (!skip) {
      if (p == 1) {
        sum += static_cast<uint64_t>((x < 0 ? -static_cast<int64_t>(x) : x) >> s);
      } else if (p == 2) {
        const int64_t v = x >> (s / 2);
        sum += static_cast<uint64_t>(v * v);
      } else {
        const int64_t v = x >> (s / 4);
        const uint64_t sq = static_cast<uint64_t>(v * v);
        sum += sq * sq;
      }
      ++count;
    }
    // The source advances past skipped positions too, which keeps source and destination in step.
    c = step_cursor(c, reverse, W);
  }
  if (cursor) *cursor = c;
  return rms_of(sum, count, p * fb - s);
}

FastFloat freqex_get_mv_band_scale_with_mask(const kwmadp_freqex_state *fx, const int32_t *base, const int32_t *dst,
                                             const uint8_t *mask, int32_t n, uint8_t reverse, int32_t W,
                                             int32_t *cursor, int32_t fb) {
  if (!mask) return freqex_get_mv_band_scale(fx, base, dst, n, 0x8000000, reverse, W, cursor, fb);
  if (n < 1) return FastFloat{0, 0};
  if (W < 1) W = 1;
  const int32_t c0 = cursor ? *cursor : 0;
  uint32_t mx = 0;
  int32_t c = c0;
  for (int32_t k = 0; k < n; ++k, c = step_cursor(c, reverse, W)) mx = std::max(mx, mag(base[c]));
  if (mx == 0) return FastFloat{0, 0};
  const int32_t t = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n))) +
                    2 * static_cast<int32_t>(kwmad_log2(mx)) - 60;
  const int32_t s = t > 0 ? t + (t & 1) : 0;
  uint64_t sum = 0;
  int64_t count = 0;
  c = c0;
  for (int32_t k = 0; k < n; ++k, c = step_cursor(c, reverse, W)) {
    if (mask[k] != 1 || !valid_at(fx, dst, k)) continue;
    const int64_t x = base[c];
    sum += static_cast<uint64_t>(x * x) >> s;
    ++count;
  }
  if (cursor) *cursor = c;
  return rms_of(sum, count, 2 * fb - s);
}

// The first pass finds the largest magnitude among valid positions, the second marks those above a
// Q27 fraction of it. A threshold of 0x4000000 with a largest value of 100 marks magnitudes from
// 51 up. Both passes start at the same cursor, so mask[k] belongs to the k-th source position.
int32_t freqex_keep_peaks(const kwmadp_freqex_state *fx, const int32_t *base, const int32_t *dst, uint8_t *mask,
                          int32_t n, uint8_t reverse, int32_t W, int32_t *cursor, int32_t *n_valid) {
  *n_valid = 0;
  if (n < 1) return 0;
  if (W < 1) W = 1;
  const int32_t c0 = cursor ? *cursor : 0;
  uint32_t mx = 0;
  int32_t c = c0;
  for (int32_t k = 0; k < n; ++k, c = step_cursor(c, reverse, W)) {
    if (!valid_at(fx, dst, k)) continue;
    mx = std::max(mx, mag(base[c]));
    ++*n_valid;
  }
  const int64_t thr = (fx->cb_extra >= 0 && fx->cb_extra < 4 ? kwmadp_tbl_fex_peak_thresh[fx->cb_extra] : 0) *
                      static_cast<int64_t>(mx);
  int32_t peaks = 0;
  c = c0;
  for (int32_t k = 0; k < n; ++k, c = step_cursor(c, reverse, W)) {
    const bool v = valid_at(fx, dst, k);
    // In a silent band every valid position is marked, as no magnitude could exceed a threshold of
    // 0.
    mask[k] = v && (mx == 0 || (static_cast<int64_t>(mag(base[c])) << 27) > thr) ? 1 : 0;
    peaks += mask[k];
  }
  if (cursor) *cursor = c;
  return peaks;
}

int32_t kwmadp_freq_ex_idx_2_mv_bins(int32_t i) { return i > 0 && i < 24 ? 16 << i : 16; }
int32_t kwmadp_freq_ex_idx_2_scale_bins(int32_t i) { return i > 0 && i < 20 ? 234 << i : 234; }

// Divides lo..hi, both ends included, into n cells: x = 50 with n = 4 over 0..99 gives 50 x 4 /
// 100 = 2. When hi - lo is below n, the offset x - lo is the code itself.
int32_t kwmadp_freq_ex_quant(int32_t x, int32_t n, int32_t lo, int32_t hi) {
  const int64_t R = static_cast<int64_t>(hi) - lo;
  const int64_t v = R >= n ? ((static_cast<int64_t>(x) - lo) * n) / (R + 1) : static_cast<int64_t>(x) - lo;
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), n - 1));
}

// Returns the rounded centre of cell q: q = 2 with n = 4 over 0..99 gives (5 x 100 + 4) / 8 = 63.
// Short ranges mirror the direct offsets of kwmadp_freq_ex_quant.
int32_t kwmadp_freq_ex_inv_quant_cter(int32_t q, int32_t n, int32_t lo, int32_t hi) {
  const int64_t R = static_cast<int64_t>(hi) - lo;
  const int64_t v = lo + (R >= n && n > 0 ? ((2 * static_cast<int64_t>(q) + 1) * (R + 1) + n) / (2 * n) : q);
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
}

}  // namespace olmk::wma
