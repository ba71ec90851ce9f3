// Base-plus band layouts: four tables of upper band edges in Hz (28 bands,
// and the same bands cut into parts of about 1600, 800 and 400 Hz), their
// edges in coefficients at every sub-frame size, and the band groups that
// follow the core's Bark bands; the run-level step of base plus and the
// range weights of an overlay tile.
#include "wma/pro/plus_bp.h"

namespace olmk::wma {
namespace {

// Upper edges in rising order; the lower edge of the first band is an implied 0.
const int32_t kSfFreqInf[28] = {100,  200,  300,  400,  510,  630,  770,  920,   1080,  1270,
                                1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,  5300,  6400,
                                7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};

}  // namespace

int32_t bp_freq_table(int32_t table, int32_t *hz) {
  static const int32_t kWidth[4] = {0, 1600, 800, 400};
  if (table < 0 || table > 3) return 0;
  int32_t n = 0, a = 0;
  for (int32_t b : kSfFreqInf) {
    if (table == 0) {
      hz[n++] = b;
      continue;
    }
    // A band is cut into as many parts as whole widths fit, at least one, and the last part takes
    // the rounding remainder. In table 2 the band from 20675 to 28575 gives k = 9 and s = 877, so
    // eight parts are 877 Hz wide and the last is 884.
    const int32_t k = (b - a) / kWidth[table] > 1 ? (b - a) / kWidth[table] : 1;
    const int32_t s = (b - a) / k;
    for (int32_t i = 1; i < k; ++i) hz[n++] = a + i * s;
    hz[n++] = b;
    a = b;
  }
  return n;
}

void set_sf_idx(const AudObj *o, const int32_t *edges_hz, int32_t n_edges, int16_t *bounds, int32_t *counts) {
  const int64_t F = 2 * static_cast<int64_t>(o->frame), half = F / 2;
  int32_t n = 0;
  bounds[0] = 0;
  for (int32_t i = 0; i < n_edges && bounds[n] < half; ++i) {
    // An edge of e Hz lies at coefficient e * 2 * frame / sample_rate, rounded to a multiple of 4.
    // With a frame of 2048 at 48000 Hz, 200 Hz gives 17 and then 16. Edges that round onto the
    // previous one are dropped, so the bounds rise strictly.
    const int64_t c = o->sample_rate > 0 ? static_cast<int64_t>(edges_hz[i]) * F / o->sample_rate : 0;
    const int64_t r = (c + 2) / 4 * 4;
    if (r > bounds[n]) bounds[++n] = static_cast<int16_t>(r);
  }
  // The last edge is moved to the end of the frame whether it fell short or went past, so the
  // bands cover the whole spectrum. Without a sample rate no edge is kept and every count becomes
  // 0.
  bounds[n] = static_cast<int16_t>(half);
  counts[0] = n;
  for (int32_t s = 1; s < o->size_count && s < 8; ++s) {
    int32_t m = 0, last = 0;
    for (int32_t e = 1; e <= n; ++e) {
      // This scales an edge down by 2^s and rounds to a multiple of 4: 36 at s = 1 gives 20. Bands
      // that collapse at the smaller size are not counted. kwmadp_base_plus_get_sf_idx must use
      // the same formula, or its edges would not match these counts.
      const int32_t v = ((bounds[e] + (1 << (s + 1))) >> (s + 2)) * 4;
      if (v > last) last = v, ++m;
    }
    counts[s] = n < 1 ? 0 : m;
  }
}

int32_t kwmadp_base_plus_get_sf_idx(const int16_t *bounds, int32_t count, int16_t *out, int32_t shift) {
  if (shift == 0) {
    for (int32_t i = 0; i <= count; ++i) out[i] = bounds[i];
    return 0;
  }
  // Here count is the band count at the largest size, not at the target size. out[0] is read as
  // the starting edge but not written on this path, so the caller has to supply it.
  int32_t n = 0;
  for (int32_t e = 1; e <= count; ++e) {
    const int32_t v = ((bounds[e] + (1 << (shift + 1))) >> (shift + 2)) * 4;
    if (v > out[n]) out[++n] = static_cast<int16_t>(v);
  }
  return 0;
}

int32_t bp_group_starts(const int16_t *edges, int32_t bands, const int32_t *bark, int32_t bark_n, uint8_t *starts) {
  int32_t j = 0;
  for (int32_t i = 0; i < bands; ++i) {
    starts[i] = 0;
    // A band opens a group when its midpoint has reached the next Bark edge. j only moves forward,
    // and a band that crosses several Bark edges still opens one group.
    while (j < bark_n - 1 && (edges[i] + edges[i + 1]) >> 1 >= bark[j + 1]) {
      starts[i] = 1;
      ++j;
    }
  }
  if (bands > 0) starts[0] = 1;
  return 0;
}

}  // namespace olmk::wma

namespace olmk::wma {

constexpr uint8_t kRlNormal = 0, kRlEscape = 3;
constexpr uint32_t kSymEscape = 0, kSymEnd = 1;
constexpr int32_t kWeightRunBits = 5, kWeightLevelBits = 4;
constexpr int32_t kMaxRanges = 32;

int32_t kwmadp_get_nxt_sf_run_dec(PlusState *s, const int16_t *runs, const uint16_t *levels, const int16_t *code,
                                  uint32_t run_bits, uint32_t level_bits, int32_t band_count) {
  BpRunLevel &rl = s->rl;
  kcmn_bsr *r = &s->r;
  // The result is left in rl, and the sub-state tells a later call whether an escape is still
  // pending.
  if (rl.sub != kRlNormal && rl.sub != kRlEscape) return 0;
  if (rl.sub == kRlNormal) {
    uint32_t len = 0, sym = 0;
    const int32_t e = huff_dec_get(code, r, &len, &sym, nullptr);
    if (e < 0) return e == kErrOnHold ? kErrPlusShort : e;
    if (!plus_needs(s, static_cast<int32_t>(len))) return kErrPlusShort;
    kcmn_bsr_skip(r, static_cast<int32_t>(len));
    if (sym == kSymEnd) {
      rl.level = 0;
      // The end symbol becomes a zero level whose run lands on the last band: with 10 bands and
      // pos 4 the run is 5, so pos + run = 9.
      rl.run = static_cast<int16_t>(band_count - rl.pos - 1);
      return 0;
    }
    if (sym != kSymEscape) {
      if (!plus_needs(s, 1)) return kErrPlusShort;
      rl.sign = kcmn_bsr_read1(r) == 1 ? 0 : -1;
      rl.run = runs[sym - 2];
      rl.level = static_cast<int16_t>(levels[sym - 2]);
      return 0;
    }
    // The state changes before the length check, so a short field leaves the escape marked as
    // pending.
    rl.sub = kRlEscape;
  }
  const int32_t w = static_cast<int32_t>(run_bits + 1 + level_bits);
  if (!plus_needs(s, w)) return kErrPlusShort;
  const uint32_t v = kcmn_bsr_read(r, w);
  // The escape word holds the level on top, then the run, then the sign bit, where 1 is positive.
  // With 5 run bits and 4 level bits, 0011 00010 1 is level 3, run 2, positive.
  rl.level = static_cast<int16_t>(v >> (run_bits + 1));
  rl.run = static_cast<int16_t>((v >> 1) & ((1u << run_bits) - 1u));
  rl.sign = (v & 1u) ? 0 : -1;
  rl.sub = kRlNormal;
  return 0;
}

int32_t dec_wt_run_level(PlusState *s, int32_t *weights, int32_t ranges) {
  for (int32_t i = 0; i < kMaxRanges; ++i) weights[i] = 0;
  const int32_t n = ranges < kMaxRanges ? ranges : kMaxRanges;
  BpRunLevel &rl = s->rl;
  // Reading starts from rl.pos as it stands, so the caller must have set it to 0 for a new tile. A
  // run that leaves the ranges ends the loop without a write.
  while (rl.pos < n) {
    const int32_t e = kwmadp_get_nxt_sf_run_dec(s, kwmadp_tbl_g_rgun_run_weight_v3, kwmadp_tbl_g_rgun_level_weight_v3,
                                                kwmadp_tbl_g_rgun_huff_dec_tbl_weight_rlcv3, kWeightRunBits,
                                                kWeightLevelBits, n);
    if (e < 0) return e;
    const int32_t level = rl.sign == -1 ? -rl.level : rl.level;
    const int32_t idx = rl.run + rl.pos;
    if (idx >= n || idx < 0) break;
    weights[idx] = level;
    rl.pos = static_cast<int16_t>(idx + 1);
    rl.sub = kRlNormal;
  }
  if (n < 1) {
    weights[0] = -1;
    return 0;
  }
  // Differences become absolute weights, so a range that received no level repeats the weight
  // before it: 3, 0, -1 turns into 3, 3, 2.
  for (int32_t i = 1; i < n; ++i) weights[i] += weights[i - 1];
  // The -1 terminator is written only when a slot is left; 32 ranges fill the array completely.
  if (n <= kMaxRanges - 1) weights[n] = -1;
  return 0;
}

}  // namespace olmk::wma

namespace olmk::wma {
namespace {

bool bit_of(const uint8_t *m, int32_t i) { return (m[i >> 3] >> (i & 7)) & 1u; }
void set_bit(uint8_t *m, int32_t i) { m[i >> 3] = static_cast<uint8_t>(m[i >> 3] | (1u << (i & 7))); }

}  // namespace

void bp_overlay_mask(const uint8_t *nz, int32_t size, int32_t cb, int32_t hole, uint8_t *mask) {
  if (cb > size) cb = size;
  const int32_t bytes = size / 8;
  // Whole bytes are copied, so size is expected to be a multiple of 8. Without marks the whole
  // area below cb starts as one open hole.
  for (int32_t i = 0; i < bytes; ++i) mask[i] = nz ? nz[i] : 0;
  for (int32_t i = cb; i < size; ++i) set_bit(mask, i);
  // Holes narrower than the hole width close.
  const int32_t end = size < cb + 1 ? size : cb + 1;
  // The scan includes the bit at cb, which was just set, so a narrow hole that ends at the coded
  // bandwidth closes too. With a hole width of 4, three clear bits between set ones close and four
  // stay open.
  for (int32_t i = 0, run = 0; i < end; ++i) {
    if (!bit_of(mask, i)) {
      ++run;
      continue;
    }
    if (run > 0 && run < hole)
      for (int32_t k = i - run; k < i; ++k) set_bit(mask, k);
    run = 0;
  }
}

int32_t bp_mask_ranges(const uint8_t *mask, int32_t cb, int32_t split, int16_t (*ranges)[2], int16_t *count) {
  *count = 0;
  ranges[0][0] = ranges[0][1] = -1;
  if (split < 1 || cb < 0) return kErrBrokenFrame;
  int32_t n = 0, first = -1;
  // More ranges than the weights and range slots hold is a damaged tile:
  // the tile would go on with open masks and write over the base.
  auto add = [&](int32_t a, int32_t b) {
    if (n >= kMaxRanges - 1) return false;
    ranges[n][0] = static_cast<int16_t>(a);
    ranges[n][1] = static_cast<int16_t>(b);
    ++n;
    return true;
  };
  for (int32_t i = 0; i < cb; ++i) {
    if (!bit_of(mask, i)) {
      if (first < 0) first = i;
      // A hole still open at the last coefficient is added whole, without the split; one that
      // begins there gives no range.
      if (i == cb - 1 && first < i && !add(first, i)) return kErrBrokenFrame;
      continue;
    }
    if (first < 0) continue;
    const int32_t last = i - 1, L = last - first + 1;
    if (L < split) {
      if (!add(first, last)) return kErrBrokenFrame;
    } else {
      // The last part takes the remainder, so it can be nearly twice the split width. A hole of 70
      // from 10 with split 32 gives 10 to 41 and 42 to 79.
      const int32_t k = L / split;
      for (int32_t m = 0; m < k - 1; ++m)
        if (!add(first + m * split, first + (m + 1) * split - 1)) return kErrBrokenFrame;
      if (!add(first + (k - 1) * split, last)) return kErrBrokenFrame;
    }
    first = -1;
  }
  ranges[n][0] = ranges[n][1] = -1;
  *count = static_cast<int16_t>(n);
  return 0;
}

int32_t bp_overlay_ranges(const uint8_t *nz, int32_t size, int32_t cb, int32_t hole, int32_t split, uint8_t *mask,
                          int16_t (*ranges)[2], int16_t *count) {
  *count = 0;
  // The list is made empty before the parameters are checked, so a refused tile does not leave the
  // ranges of an earlier one.
  ranges[0][0] = ranges[0][1] = -1;
  if (size < 8 || split < 1 || cb < 0) return kErrBrokenFrame;
  if (cb > size) cb = size;
  bp_overlay_mask(nz, size, cb, hole, mask);
  return bp_mask_ranges(mask, cb, split, ranges, count);
}

}  // namespace olmk::wma
