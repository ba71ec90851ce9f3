// Quantisation with one global gain per channel, found by a bounded search
// that prices every pass with the writer's counting mode, and the channel's
// account with the bit reservoir.
#include <cstdint>
#include <cstring>

#include "aac/encoder/aace_records.h"

namespace {

// Caps the input of pow34 so its leading bit is at most 22, the one position whose interpolated
// value is returned without rescaling.
constexpr int32_t kMaxMag = (1 << 23) - 1;
// Largest magnitude the escape code of a conforming stream carries.
constexpr int32_t kMaxQuant = 8191;

int32_t leading_bit(uint32_t v) { return v ? kcmn_floor_log2(v) : 0; }

// Takes |x| to the power 3/4 in three steps: normalise the leading one to bit 22, interpolate
// linearly in a table, then scale back for the bits shifted. The sign is dropped, so callers keep
// it themselves. Widening to 64 bits first lets INT32_MIN be negated.
int32_t pow34(int32_t x) {
  uint32_t a = static_cast<uint32_t>(x < 0 ? -static_cast<int64_t>(x) : x);
  if (a == 0) return 0;
  if (a > static_cast<uint32_t>(kMaxMag)) a = kMaxMag;
  const int32_t p = leading_bit(a);
  const uint32_t m = (a << (30 - p)) >> 8;  // leading 1 at bit 22
  // The 8 bits below the leading one pick the table interval and the low 14 bits place the value
  // inside it. Index 255 also reads entry 256.
  const uint32_t i = (m >> 14) & 0xFFu, f = m & 0x3FFFu;
  const int64_t t0 = kaace_tbl_pow34q27[i], t1 = kaace_tbl_pow34q27[i + 1];
  const int64_t y = t0 + ((int64_t{f} * 512 * (t1 - t0) + (int64_t{1} << 22)) >> 23);
  if (p >= 22) return static_cast<int32_t>(y);
  // Undoing a shift of 22 - p costs a factor 2^(-3(22 - p)/4), so e counts quarter powers of two.
  // For p = 20, e = 6 gives q = 1 and r = 2: the factor 2^-1.5 is applied as scale entry 2 and a
  // right shift by 2.
  const int32_t e = 66 - 3 * p, q = e >> 2, r = e & 3;
  const int64_t v = r == 0 ? ((kaace_tbl_pow34scale[0] * y) >> q) : ((kaace_tbl_pow34scale[4 - r] * y) >> (q + 1));
  return static_cast<int32_t>((v + (int64_t{1} << 21)) >> 22);
}

inline int32_t quant_one(int64_t m2, int32_t e, int32_t v) {
  const int64_t p = m2 * v;
  const int64_t scaled = e > 3 ? p * (int64_t{1} << (e - 3)) : p >> (3 - e);
  // The added constant is about 0.4054 in Q24, so a value rounds up only from a fraction of about
  // 0.595: 1.5 becomes 1 and 1.6 becomes 2.
  const int64_t q = (scaled + 6801484) >> 24;
  return static_cast<int32_t>(q > kMaxQuant ? kMaxQuant : q);
}

// Expects the non-negative output of pow34 and yields magnitudes without signs. From gain 211 up
// the block is zeroed before any table is indexed.
void quantise(int32_t g, const int32_t *x34, int32_t *q) {
  if (g >= 211) {
    std::memset(q, 0, sizeof(int32_t) * KAACE_FRAME);
    return;
  }
  const int64_t m2 = 2 * int64_t{kaace_tbl_istep_m[g]};
  const int32_t e = kaace_tbl_istep_e[g];
  if (g < 83) {
    for (int i = 0; i < KAACE_FRAME; ++i) q[i] = quant_one(m2, e, x34[i]);
    return;
  }
  // Inputs under this gain's threshold become 0 without the multiplication. The table is entered
  // only for gains 83 to 210.
  const int32_t floor_v = kaace_tbl_compval0[g - 83];
  for (int i = 0; i < KAACE_FRAME; ++i) q[i] = x34[i] < floor_v ? 0 : quant_one(m2, e, x34[i]);
}

int32_t ix_max(const int32_t *b, const int32_t *e) {
  int32_t m = 0;
  for (; b + 1 < e; b += 2) {
    if (b[0] > m) m = b[0];
    if (b[1] > m) m = b[1];
  }
  if (b < e && b[0] > m) m = b[0];
  return m;
}

// Gain-step coefficient of the search, Q31.
int64_t step_coef(int32_t g) {
  // Gain steps per bit of budget error, growing with the gain: 1000 bits of error give about 4
  // steps here and about 15 above gain 180.
  if (g <= 144) return 8301484;
  if (g <= 159) return 13979044;
  if (g <= 170) return 21225728;
  if (g <= 180) return 32116691;
  return 32641751;
}

// Picks each band's codebook for magnitudes q (qs: the same values with
// their signs) and returns the bits of the channel's section, scalefactor and
// spectral data at gain g. Signed codebooks are priced with the signs they
// will be written with, so the count is the block's real size.
int32_t count_bits(kaace_state *s, int32_t c, const int32_t *q, const int32_t *qs) {
  static const int8_t kCands[6][3] = {{1, 2, 3}, {3, 4, 5}, {5, 6, 7}, {7, 8, 9}, {9, 10, 0}, {11, 0, 0}};
  const kaace_ics_info &ics = s->ics[c];
  int32_t bits = 0;
  for (int b = 0; b < ics.coded_bands; ++b) {
    const int32_t lo = s->offset[b], hi = s->offset[b + 1];
    const int32_t m = hi > lo ? ix_max(q + lo, q + hi) : 0;
    int32_t best_cb = 0, best = 0;
    if (m > 0) {
      // The band's peak limits the trial to books that can hold it: a peak of 6 tries 7, 8 and 9.
      // On equal cost the lower number stays, and an all-zero band keeps book 0 at no spectral
      // cost.
      const int row = m == 1 ? 0 : m == 2 ? 1 : m <= 4 ? 2 : m <= 7 ? 3 : m <= 12 ? 4 : 5;
      best = INT32_MAX;
      for (int k = 0; k < 3 && kCands[row][k]; ++k) {
        const int32_t n = kaace_spec_data(s, kCands[row][k], qs + lo, hi - lo, 0);
        if (n < best) {
          best = n;
          best_cb = kCands[row][k];
        }
      }
    }
    // Must be stored before the return below, because the section and scalefactor counts read both
    // arrays.
    s->codebook[c][b] = best_cb;
    s->scf[c][b] = ics.global_gain;
    bits += best;
  }
  return bits + kaace_section_data(s, c, 0) + kaace_scf_data(s, c, 0);
}

}  // namespace

// Turns the demand into a loan of about 0.645 bits per unit and adds it to the channel's share. A
// demand of 1050 asks for 677 bits, while -50 rounds to a negative loan and is clamped to 0.
// Channel 0 must come first: it sets budgets[1] and res_rest, which the call for channel 1 uses.
void olmk::aac::enc::budget_from_reservoir(kaace_state *s, int32_t channel, int32_t *budgets, int32_t demand) {
  const int32_t extra_raw = static_cast<int32_t>((int64_t{demand} * 10824010 + (1 << 23)) >> 24);
  const int32_t extra = extra_raw > 0 ? extra_raw : 0;
  if (channel != 0) {
    // Never more than channel 0 left in the reservoir.
    int32_t loan = extra < s->res_rest ? extra : s->res_rest;
    // Checked again because quantising channel 0 has moved the level since res_rest was set.
    if (loan > s->res_level) loan = s->res_level > 0 ? s->res_level : 0;
    budgets[channel] += loan;
    return;
  }
  // Below the low mark nothing is lent, and above the high mark the excess is not offered.
  int32_t avail = s->res_level < s->res_low ? 0 : s->res_level;
  if (avail > s->res_high) avail = s->res_high;
  if (avail < 0) avail = 0;
  int32_t base = s->frame_share;
  if (s->channels == 2) {
    budgets[1] = s->frame_share >> 1;
    base = s->frame_share >> 1;
  }
  // Channel 0 may take at most half of what is available; the remainder is kept in res_rest for
  // channel 1.
  const int32_t take = (avail >> 1) < extra ? (avail >> 1) : extra;
  budgets[0] = base + take;
  s->res_rest = avail - take;
}

extern "C" {

KCMN_API int32_t kaace_qpow34(int32_t x) { return pow34(x); }

// Splits x into a signed mantissa with its leading one at bit 22 and a shift: 5 becomes 5 << 20
// with shift 20. Magnitudes of 2^23 and more get a negative shift and lose low bits.
KCMN_API int32_t kaace_fq_norm(int32_t x, int32_t *shift) {
  const uint32_t a = static_cast<uint32_t>(x < 0 ? -static_cast<int64_t>(x) : x);
  if (a == 0) {
    if (shift) *shift = 0;
    return 0;
  }
  const int32_t p = leading_bit(a);
  const uint32_t m = p <= 22 ? a << (22 - p) : a >> (p - 22);
  if (shift) *shift = 22 - p;
  return x < 0 ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
}

// Negative gains are raised to 0; large ones need no limit, since quantise zeroes the block for
// them.
KCMN_API void kaace_fq_qxr_pow(int32_t gain, const int32_t *x34, int32_t *quantised) {
  if (!x34 || !quantised) return;
  quantise(gain < 0 ? 0 : gain, x34, quantised);
}

KCMN_API int32_t kaace_fq_ix_max(const int32_t *begin, const int32_t *end) {
  if (!begin || !end || end <= begin) return 0;
  return ix_max(begin, end);
}

// Needs the band layout from kaace_tf and channels in ascending order, because channel 0 computes
// the shares. It searches for the gain on magnitudes, leaves the chosen codebooks and scalefactors
// in the state for the writer, and restores the signs in q last.
KCMN_API void kaace_fq(kaace_state *s, int32_t c, const int32_t *spectrum, int32_t *q) {
  if (!s || !spectrum || !q || c < 0 || c >= s->channels) return;
  kaace_ics_info &ics = s->ics[c];
  if (c == 0) {
    // The block's fixed fields and the worst-case byte alignment come off
    // the mean before the channels share it.
    s->frame_share =
        s->mean_bits - olmk::aac::enc::fixed_bits(s->channels, static_cast<int32_t>(ics.window_sequence)) - 7;
    s->ch_share = s->channels == 2 ? s->frame_share >> 1 : s->frame_share;
  }
  olmk::aac::enc::budget_from_reservoir(s, c, s->budget, s->demand);
  const int32_t budget = s->budget[c];

  ics.global_gain = 0;
  for (int b = 0; b < KAACE_MAX_BANDS; ++b) s->scf[c][b] = 0;

  bool silent = true;
  for (int i = 0; i < KAACE_FRAME && silent; ++i) silent = spectrum[i] == 0;
  if (silent) {
    std::memset(q, 0, sizeof(int32_t) * KAACE_FRAME);
    for (int b = 0; b < KAACE_MAX_BANDS; ++b) s->codebook[c][b] = 0;
    // A silent channel returns its whole share and leaves last_gain alone, so the next search
    // still starts from a useful gain.
    s->res_level += s->ch_share;
    return;
  }

  for (int b = 0; b < KAACE_MAX_BANDS; ++b) s->codebook[c][b] = 0;
  // Packs 16 signs per word, the first at bit 31, for the final loop to restore.
  for (int g = 0; g < 64; ++g) {
    uint32_t w = 0;
    for (int j = 0; j < 16; ++j) w = (w << 1) | (spectrum[16 * g + j] < 0 ? 1u : 0u);
    s->sign[g] = w << 16;
  }
  int32_t x34[KAACE_FRAME], qs[KAACE_FRAME];
  bool negative[KAACE_FRAME];
  int32_t vmax = 0;
  for (int i = 0; i < KAACE_FRAME; ++i) {
    negative[i] = spectrum[i] < 0;
    x34[i] = pow34(spectrum[i]);
    if (x34[i] > vmax) vmax = x34[i];
  }
  // The lowest gain whose table limit covers the block's peak; the search does not go below it.
  int32_t min_gain = 138;
  for (int i = 0; i <= 138; ++i)
    if (kaace_tbl_x34_max[i] >= vmax) {
      min_gain = i;
      break;
    }
  const int32_t k = s->kbps >> (s->channels - 1);
  // Passes before the search must settle, by kbit/s per channel: 128 kbit/s stereo gives k = 64
  // and so 4 passes.
  const int32_t limit = k > 64 ? 3 : k > 32 ? 4 : k > 16 ? 5 : k > 8 ? 6 : 7;
  // About 9 percent of the budget: 1000 bits give 62 + 31 = 93.
  const int32_t tol = (budget >> 4) + (budget >> 5);
  // A near miss may only spend what the reservoir keeps after this
  // channel's own loan.
  const int32_t level_at_start = s->res_level - (budget - s->ch_share);

  // Starts from the gain last settled on, by either channel, as neighbouring blocks tend to need
  // similar ones.
  int32_t g = min_gain > s->last_gain ? min_gain : s->last_gain;
  if (g > 255) g = 255;
  int32_t pass = 1, lowest_under = 255, highest_over = 0, near = 0;
  bool good_under = false;
  int32_t unders = 0, overs = 0, run_under = 0, run_over = 0;
  enum { kNone, kUnder, kOver } last = kNone;
  int32_t used = 0;
  for (;;) {
    ics.global_gain = static_cast<uint16_t>(g);
    quantise(g, x34, q);
    for (int i = 0; i < KAACE_FRAME; ++i) qs[i] = negative[i] ? -q[i] : q[i];
    used = count_bits(s, c, q, qs);
    const int32_t diff = used - budget;
    int32_t step = 0;
    const int64_t kg = step_coef(g);
    if (diff <= 0) {
      // Counts repeats in the same direction, 0 for the first, so that a search creeping one way
      // speeds up.
      run_under = last == kUnder ? run_under + 1 : 0;
      if (g < lowest_under) {
        lowest_under = g;
        if (diff > -4 * tol) good_under = true;
      }
      if (diff > -tol) break;
      ++unders;
      if (pass < limit) {
        // The step is proportional to the error, an eighth smaller once the other side has been
        // seen, and at least one downwards.
        step = static_cast<int32_t>(((kg - (overs > 0 ? kg >> 3 : 0)) * diff + (int64_t{1} << 30)) >> 31);
        if (step == 0) step = -1;
        step -= run_under;
        // Never step onto or past a gain known to overspend; go halfway instead. From 150 with 145
        // known as over, a step of -7 becomes -3.
        if (step <= highest_over - g) step = (highest_over - g) >> 1;
      } else {
        // Out of passes and under budget: settle here, unless a slightly overspent gain was noted.
        // Then one more pass requantises at that gain and ends in the branch below.
        if (near == 0) break;
        step = near - g;
      }
      last = kUnder;
    } else {
      run_over = last == kOver ? run_over + 1 : 0;
      if (g > highest_over) highest_over = g;
      ++overs;
      // A small excess the reservoir can cover is remembered in near as an acceptable result,
      // while the search tries one step higher.
      if (diff < 2 * tol && diff < level_at_start) {
        step = 1;
        near = g;
      } else {
        const int32_t sv =
            static_cast<int32_t>(((kg - (unders > 0 ? kg >> 3 : 0) + 25600) * diff + (int64_t{1} << 30)) >> 31);
        step = run_over + sv + (sv < 1 ? 1 : 0);
      }
      if (pass < limit) {
        // The mirror of the rule above: from 140 with 146 known to fit, a step of 8 becomes 3.
        if (step >= lowest_under - g) step = (lowest_under - g) >> 1;
      } else if (near != 0) {
        break;
      } else if (good_under) {
        step = lowest_under - g;
      } else {
        // At gain 255 every value is 0 already: a budget below the bare
        // section data cannot be met, so stop there.
        if (g >= 255) break;
        // With no acceptable gain yet, the search runs past its limit in larger strides: 15 extra
        // below gain 110, 5 below 130, otherwise 2.
        step += (g < 110 ? 10 : 0) + (g < 130 ? 5 : 2);
        good_under = false;
      }
      last = kOver;
    }
    // The rules above end within L passes or at gain 255; this only guards
    // against a count that is not monotonic in the gain.
    if (pass >= 255) break;
    int32_t next = g + step;
    // Adding the pass number keeps repeated clamping from trying the same gain again.
    if (next < min_gain) next = min_gain + pass;
    if (next > 255) next = 255;
    g = next;
    ++pass;
  }

  s->last_gain = g;
  for (int b = 0; b < ics.coded_bands; ++b) s->scf[c][b] = g;
  // Drops trailing all-zero bands so the writer codes fewer sections. Short blocks keep their
  // count, which has to stay a multiple of the group count.
  if (ics.window_sequence != KAACE_EIGHT_SHORT) {
    int last_band = -1;
    for (int b = 0; b < ics.coded_bands; ++b)
      if (s->codebook[c][b] != 0) last_band = b;
    if (last_band >= 0) {
      ics.max_sfb = static_cast<uint32_t>(last_band + 1);
      ics.coded_bands = static_cast<uint8_t>(last_band + 1);
    }
  }
  // Provisional, for the next channel's budget; kaace_encode later resets the level from the bytes
  // written.
  s->res_level += s->ch_share - used;
  for (int i = 0; i < KAACE_FRAME; ++i)
    if ((s->sign[i >> 4] << (i & 15)) & 0x80000000u) q[i] = -q[i];
}

}  // extern "C"
