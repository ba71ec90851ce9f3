// Frequency extension in the coding domain (plus modes 2 and 3): which
// channels of a sub-frame take part, the tile header with its global
// parameter updates, per channel the start and band layout, the scale
// factors and per band the mode and source, then the band reconstruction
// on the sub-frame's coefficients.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wma/pro_ext/fex_tile.h"

namespace olmk::wma {
namespace {

// Symbol y of this tree stands for y - 16 wherever the band loop reads it, so 33 symbols cover
// differences from -16 to 16.
constexpr int32_t kSf2Symbols = 33;
// Symbols 0 to 96 stand for -32 to 64. Symbol 97 and above hand over to fex_sf1db_escape, whose
// results start just outside that range.
constexpr int32_t kSf1dbEscape = 97;

// Calls say_corrupt before handing back the error, so a syntax violation can be reported and
// returned in one expression.
int32_t corrupt() {
  say_corrupt();
  return kErrBrokenFrame;
}

// Reads inside the sub-frame's plus field only: a field cut short is a
// damaged stream even where the buffer's slack would give zeros.
bool need(const PlusState *s, int32_t n) { return n >= 0 && plus_bits_left(s) >= n && plus_needs(s, n); }

// Reads up to 24 bits after checking the field. The output is zeroed first, so a failed read
// leaves 0 rather than a stale value. Longer codes have to go through read_wide, since n above 24
// is refused.
int32_t get(PlusState *s, int32_t n, uint32_t *v) {
  *v = 0;
  // Zero-width codes are legal and give 0 without touching the reader, even when the field is used
  // up.
  if (n == 0) return 0;
  if (n > 24 || !need(s, n)) return kErrPlusShort;
  *v = kcmn_bsr_read(&s->r, n);
  return 0;
}

// Writes *v on failure too, as 0, because get clears its output before checking. The return value
// is therefore the only sign of a failed read.
int32_t bit(PlusState *s, uint8_t *v) {
  uint32_t u = 0;
  const int32_t e = get(s, 1, &u);
  *v = static_cast<uint8_t>(u);
  return e;
}

// Looks the code up first and consumes it last. The symbol must lie below the table size and the
// field must still hold len bits before the skip, so a code that runs past the field is refused
// even if the buffer after it happened to decode.
int32_t huff(PlusState *s, const int16_t *tree, int32_t symbols, uint32_t *sym) {
  uint32_t len = 0;
  const int32_t e = huff_dec_get(tree, &s->r, &len, sym, nullptr);
  if (e < 0 || len == 0 || *sym >= static_cast<uint32_t>(symbols)) return kErrBrokenFrame;
  if (!need(s, static_cast<int32_t>(len))) return kErrPlusShort;
  kcmn_bsr_skip(&s->r, static_cast<int32_t>(len));
  return 0;
}

// The global-parameter readers check the buffer, not the field: past the
// field they read the zeroed slack, which this turns into a damaged field.
int32_t checked(const PlusState *s, int32_t e) {
  if (e == kErrOnHold) return kErrPlusShort;
  if (e < 0) return e;
  return plus_bits_left(s) < 0 ? kErrPlusShort : 0;
}

// A FastFloat is worth m / 2^f, so taking offset away from f multiplies the gain by 2^offset. With
// 24 valid bits the offset is 8 and the gain grows by 256.
FastFloat step_gain(int32_t q, int32_t offset) {
  FastFloat r = kwmadp_qst_calc_quant_step_pro(q, 0);
  r.f -= offset;
  return r;
}

// Expects M to be a power of two, as 16 bins give 4 bits. width_of is the variant for arbitrary
// counts.
int32_t mv_bits_of(int32_t M) { return static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(M))); }

// Bits needed to code 0 to n - 1: n = 5 gives log2(4) + 1 = 3 and n = 9 gives 4. A single choice,
// or none, takes no bits.
int32_t width_of(int32_t n) { return n >= 2 ? static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n - 1))) + 1 : 0; }

// Coefficients of f Hz at size n: f x n / (rate / 2), 0 without a rate.
int32_t hz_to_bin(int32_t f, int32_t n, int32_t rate) {
  // The product is formed in 64 bits before the division, so large sizes do not overflow. For
  // example 4000 Hz at n = 2048 and 44100 Hz gives 8192000 / 22050 = 371, rounded down.
  const int32_t half = rate / 2;
  return half > 0 ? static_cast<int32_t>(static_cast<int64_t>(f) * n / half) : 0;
}

// The four channel switches of the general mode set.
int32_t dec_mv_cb_set0(PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp) {
  // Other mode sets carry no switches here. dec_tile_header turns all four on for them instead.
  if (gp->cb_set != 0) return 0;
  FexChParam &c0 = t->ch[t->fex_ch[0]];
  // The array order is the bitstream order. A switch whose cb_flags entry is clear takes no bit
  // and stays 0.
  uint8_t *sw[4] = {&c0.mode2_allowed, &c0.power_coded, &c0.sign_coded, &c0.reverse_coded};
  for (int32_t i = 0; i < 4; ++i) {
    *sw[i] = 0;
    if (gp->cb_flags[i]) {
      const int32_t e = bit(s, sw[i]);
      if (e < 0) return e;
    }
  }
  // The switches are coded once per tile. dec_mode and dec_vectors read them from the first fex
  // channel, and the copies keep the other channels consistent with it.
  for (int32_t i = 1; i < t->n_fex_ch; ++i) {
    FexChParam &c = t->ch[t->fex_ch[i]];
    c.mode2_allowed = c0.mode2_allowed;
    c.power_coded = c0.power_coded;
    c.sign_coded = c0.sign_coded;
    c.reverse_coded = c0.reverse_coded;
  }
  return 0;
}

// Last coded base coefficient over the channels that channel ch depends on.
void set_last_coded_idx(AudObj *o, PlusState *s, FexTileState *t, int32_t ch) {
  kwmadp_freqex_state *fx = &t->fx;
  const ProState *p = o->pro;
  // largest becomes the highest coded length among the channels that count, and counted tells
  // whether that was the whole sub-frame, which the consistency check below depends on.
  int32_t largest = 0, counted = 0;
  bool coded = false;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t c = o->sfrm_ch_idx[i];
    if (c < 0 || c >= kPlusChannels) continue;
    // With shared parameters the sub-frame's channels are taken together. Otherwise only those in
    // ch's dependency mask matter.
    if (!fx->shared && !((s->dep[ch].dep_mask >> c) & 1u)) continue;
    // Under channel extension, a channel whose fex is carried by a different channel does not
    // contribute its length.
    if (s->cx_coded && fex_get_fex_ch(o, s, c) != c) continue;
    ++counted;
    largest = std::max<int32_t>(largest, p->pc[c].coded_len);
    coded = coded || o->pc[c].coded;
  }
  // When the whole sub-frame was counted and something is coded, the largest length has to match
  // coef_bound. The mismatch is stored in fx->err because this function returns nothing, so a
  // caller must clear err beforehand and test it afterwards, as dec_tile does.
  if (counted == o->sfrm_channels && coded && largest >= 1 && largest != p->coef_bound) fx->err = kErrBrokenFrame;
  fx->last_coded_full = largest;
  fx->last_coded = fx->half ? largest / 2 : largest;
}

// The running positions later predictions start from, after a vector of
// the given kind for the band at the cursor.
void advance(kwmadp_freqex_state *fx, int32_t kind, int32_t v) {
  // Each kind continues right behind its last vector: v = 100 with a band of 16 makes the next
  // prediction 116.
  const int32_t L = fx->band_size;
  // U is false for a band that overlaps coded coefficients. Such bands are predicted from their
  // own start in mv_pred, so they must not disturb the running copy position.
  const bool U = fx->band_start >= fx->last_coded || !fx->overlap;
  switch (kind) {
    case 0:
    case 2:
      if (U) fx->copy_next = L + v;
      break;
    case 1:
      // A noise band still moves the copy position by its length, so the next copy band is
      // predicted as if copying had gone on through it.
      if (U) fx->copy_next += L;
      fx->noise_next = L + v;
      break;
    case 3: fx->second_next = L + v; break;
    default:
      if (U) fx->copy_next += L;
      break;
  }
}

// The second modulo brings negative remainders back into range: -3 in 256 gives 253 and 260 gives
// 4. A range that is not positive gives 0 instead of dividing by zero.
int32_t wrap_into(int64_t x, int64_t n) { return n > 0 ? static_cast<int32_t>(((x % n) + n) % n) : 0; }

// The predicted position of a vector (coding domain): where the previous
// band of its kind left off.
int32_t mv_pred(const kwmadp_freqex_state *fx, int32_t kind) {
  switch (kind) {
    case 0:
    case 2:
      // In the overlapped region the band sits on coded coefficients, and its own start is the
      // prediction.
      if (fx->band_start < fx->last_coded && fx->overlap) return fx->band_start;
      // The clamp uses the limits that dec_mv_band stores just before the call, so those must be
      // set to the full range first.
      return std::min(std::max(fx->copy_next, fx->mv_lo), fx->mv_hi);
    // Noise positions run in a ring instead of being clamped. With mv_hi = 255, a vector of 250
    // and a band of 16 predict 266, which wraps to 10.
    case 1: return wrap_into(fx->noise_next, static_cast<int64_t>(fx->mv_hi) + 1);
    case 3: return wrap_into(fx->second_next, static_cast<int64_t>(fx->mv_hi) + 1);
    default: return 0;
  }
}

int32_t read_wide(PlusState *s, int32_t n, uint32_t *v) {
  *v = 0;
  // get takes at most 24 bits, so longer codes are read as n - 16 high bits and then 16 low bits.
  // A 28-bit value is read as 12 and 16, and values of up to 32 bits fit the result.
  if (n <= 24) return get(s, n, v);
  uint32_t hi = 0, lo = 0;
  int32_t e = get(s, n - 16, &hi);
  if (e < 0) return e;
  if ((e = get(s, 16, &lo)) < 0) return e;
  *v = hi << 16 | lo;
  return 0;
}

// A truncated-binary value of V values: w bits, or w - 1 for the first
// 2^w - V values.
int32_t read_trunc(PlusState *s, int64_t V, uint32_t *u) {
  *u = 0;
  const int32_t w = V >= 2 ? static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(V - 1))) + 1 : 0;
  if (w == 0) return 0;
  // The number of short codes. For V = 14, w is 4 and t is 2: a 3-bit prefix of 0 or 1 is the
  // value itself, while prefixes 2 to 7 take one more bit and give (prefix x 2 + bit) - 2, which
  // is 2 to 13.
  const int64_t t = (int64_t{1} << w) - V;
  uint32_t hi = 0, b = 0;
  int32_t e = read_wide(s, w - 1, &hi);
  if (e < 0) return e;
  if (hi < t) return *u = hi, 0;
  if ((e = get(s, 1, &b)) < 0) return e;
  *u = static_cast<uint32_t>((static_cast<int64_t>(hi) << 1 | b) - t);
  return 0;
}

// The bin of a predicted vector: the predicted bin itself, one of the M/8
// bins around it, or an escape to the bins outside that window.
int32_t pred_bin_code(PlusState *s, kwmadp_freqex_state *fx, int32_t pb, int32_t *q) {
  // The M/8-bin window is placed around pb and shifted inward at either end of the range, so its
  // size never changes. With M = 64, pb = 20 gives bins 17 to 24, pb = 2 gives 0 to 7 and pb = 60
  // gives 56 to 63.
  const int32_t M = fx->mv_bins;
  uint8_t a = 0;
  int32_t e = bit(s, &a);
  if (e < 0) return e;
  if (a == 0) return *q = pb, 0;
  int32_t base, top;
  if (static_cast<int64_t>(pb) + M / 16 + 1 < M) {
    base = pb - (M / 16 - 1);
    top = pb + M / 16;
    if (base <= 0) base = 0, top = M / 8 - 1;
  } else {
    top = M - 1;
    base = top - (M / 8 - 1);
  }
  uint32_t r = 0;
  if ((e = read_wide(s, fx->mv_win_bits, &r)) < 0) return e;
  // The value mv_win is the escape; other codes number the window's bins from base.
  if (static_cast<int32_t>(r) != fx->mv_win) {
    *q = base + static_cast<int32_t>(r);
    // The predicted bin already has its own one-bit code, so the window codes step over it. With
    // base 17 and pb 20, code 2 means bin 19 and code 3 means bin 21.
    if (*q >= pb) ++*q;
    return 0;
  }
  // The 7M/8 bins outside the window.
  uint32_t u = 0;
  if ((e = read_trunc(s, fx->mv_rest, &u)) < 0) return e;
  *q = static_cast<int32_t>(u);
  // Escaped values count the outside bins without a gap, so those at or past base jump over the
  // window. With the window 17 to 24, value 16 stays 16 and 17 becomes 25.
  if (*q >= base) *q += top - base + 1;
  return 0;
}

// A predicted vector keeps the prediction's place inside its bin.
int64_t pred_dequant(int32_t M, int64_t R, int64_t u, int32_t q) {
  // With more bins than positions, a bin number is already an offset and needs no scaling.
  if (M > R) return q;
  const int32_t qp = kwmadp_freq_ex_quant(static_cast<int32_t>(u), M, 0, static_cast<int32_t>(R));
  auto clampR = [&](int64_t v) { return std::min<int64_t>(std::max<int64_t>(v, 0), R); };
  // first and last are the lowest and highest offsets in bin j, clamped to 0..R. With M = 4 and R
  // = 15, bin 1 runs from 4 to 7.
  auto first = [&](int64_t j) { return clampR(((M - 1) + j * (R + 1)) / M); };
  auto last = [&](int64_t j) { return clampR(((j + 1) * (R + 1) - 1) / M); };
  // A prediction on a bin edge maps to the same edge of the new bin, which avoids rounding drift
  // on uneven bins.
  if (u == first(qp)) return first(q);
  if (u == last(qp)) return last(q);
  // Moves u by the bin distance times (R + 1) / M, rounded to nearest. With M = 4, R = 15, u = 5
  // in bin 1 and q = 3, this is (4 + 40 + 64) / 8 = 13, two bins of 4 further on. The result may
  // leave the range, so the caller checks it.
  return (M + 2 * static_cast<int64_t>(M) * u + (static_cast<int64_t>(q) - qp) * (2 * R + 2)) / (2 * static_cast<int64_t>(M));
}

// One motion vector of the band at the cursor. The syntax of plus modes 2
// and 3 codes every vector by itself; the mode-1 syntax may code it against
// a prediction.
int32_t dec_mv_band(AudObj *o, PlusState *s, FexTileState *t, int32_t kind, int32_t *mv) {
  // Works in three stages: find the highest usable source position, narrow it to a window of span
  // + 1 positions, then decode a bin within that window. The band cursor, band size and last_coded
  // in fx must already describe this band.
  kwmadp_freqex_state *fx = &t->fx;
  const FexChParam &cp = t->ch[t->cur_ch];
  *mv = 0;
  const int32_t S = fx->band_start, L = fx->band_size, N = fx->size, C = fx->last_coded, M = fx->mv_bins;
  // Leading bands are treated as start mode 1, so their source limit is their own start.
  const int32_t sm = fx->band_idx < fx->n_lead_bands ? 1 : cp.start_mode;
  int64_t h0 = sm >= 2 ? N : (sm == 1 ? S : fx->start);
  // Sources may reach the end of the coded coefficients, plus one band length when overlapping, or
  // the band's own start if that is higher. The latter lets a band draw on bands rebuilt before
  // it.
  h0 = std::min<int64_t>(h0, std::max<int64_t>(static_cast<int64_t>(C) + (fx->overlap ? L : 0), S));
  // Lets the source run into the band itself except for a set distance. That distance is in kHz,
  // so 1 kHz at N = 2048 and 48000 Hz takes off 4096000 / 48000 = 85 bins.
  if (sm == 1 && fx->overlap_ok && o->sample_rate > 0)
    h0 = h0 + L - static_cast<int64_t>(fx->overlap_khz) * N * 2000 / o->sample_rate;
  int64_t hi, span;
  // Odd kinds do not address coefficients. Their positions always span 0 to 255.
  if (kind & 1) {
    hi = span = 255;
  } else {
    // The vector names the first source bin, so the band length is taken off to keep the last one
    // below the limit.
    hi = std::min<int64_t>(h0, N) - L;
    // With M = 64 and hi = 1000 the four modes give spans of 1000, 500, 127 and 255.
    switch (cp.mv_range_mode) {
      case 0: span = hi; break;
      case 1: span = hi / 2; break;
      case 2: span = 2 * static_cast<int64_t>(M) - 1; break;
      default: span = 4 * static_cast<int64_t>(M) - 1; break;
    }
    // The window is at least M wide but never wider than the range. If the band is longer than its
    // source, hi is negative, span follows it down, and the test for top below lo rejects the
    // vector.
    span = std::min<int64_t>(std::max<int64_t>(span, M), hi);
  }
  if (hi < INT32_MIN || hi > INT32_MAX) return corrupt();
  // mv_pred clamps or wraps against these limits, so the full range has to be in place before the
  // prediction and is narrowed only afterwards.
  fx->mv_lo = 0;
  fx->mv_hi = static_cast<int32_t>(hi);
  const bool copy = kind == 0 || kind == 2;
  bool P = false;
  // Prediction belongs to the mode-1 syntax, which a later version can also select for a single
  // tile through v1_tile.
  if (fx->version == 1 || (fx->domain == 0 && fx->v1_tile)) {
    if (S < C && copy && fx->overlap) P = true;
    else if (fx->first_copy_pending) P = !copy && fx->pred_noise_mv;
    else P = copy ? fx->pred_copy_mv : fx->pred_noise_mv;
  }
  // Without a prediction the window covers the topmost positions, those nearest the band.
  int64_t lo = hi - span, top = hi, p = 0;
  if (P) {
    p = mv_pred(fx, kind);
    // The window is centred on p, with the odd position going above: span 127 around 300 gives 237
    // to 364. If either end falls outside the range, the window slides back without shrinking.
    const int64_t a = p - (span >> 1), b = p + ((span + 1) >> 1);
    if (a < 0) lo = 0, top = span;
    else if (b > hi) lo = hi - span, top = hi;
    else lo = a, top = b;
  } else if (lo < 0) {
    lo = 0, top = span;
  }
  if (top < lo || top > INT32_MAX || lo < INT32_MIN) return corrupt();
  fx->mv_lo = static_cast<int32_t>(lo);
  fx->mv_hi = static_cast<int32_t>(top);
  int32_t v;
  int32_t e;
  if (P) {
    // The quantizer below needs p inside the window, as the bin and the offset p - lo would
    // otherwise be meaningless.
    if (p < lo || p > top) return corrupt();
    int32_t q = 0;
    fx->pred_bin = kwmadp_freq_ex_quant(static_cast<int32_t>(p), M, fx->mv_lo, fx->mv_hi);
    if ((e = pred_bin_code(s, fx, fx->pred_bin, &q)) < 0) return e;
    const int64_t w = lo + pred_dequant(M, top - lo, p - lo, q);
    // Only the lower end is pulled into the window. A value above the top is kept so that the
    // range check below turns it into an error.
    v = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(w, lo), INT32_MAX));
  } else {
    const int64_t n = top - lo + 1;
    // A window with fewer positions than bins uses a shorter code: 10 positions take 4 bits even
    // when mv_bits is larger.
    const int32_t w = n >= M ? fx->mv_bits : width_of(static_cast<int32_t>(n));
    uint32_t q = 0;
    if ((e = get(s, w, &q)) < 0) return e;
    v = kwmadp_freq_ex_inv_quant_cter(static_cast<int32_t>(q), M, fx->mv_lo, fx->mv_hi);
  }
  *mv = v;
  // The running positions are advanced only for a vector that passes this check, so a rejected one
  // cannot shift later predictions.
  if (v < fx->mv_lo || v > fx->mv_hi) return kErrBrokenFrame;
  advance(fx, kind, v);
  return 0;
}

// Power code: 0 -> 0.5, 10 -> 1.0, 11 -> 2.0.
int32_t dec_power(PlusState *s, int32_t *power) {
  uint8_t a = 0, b = 0;
  int32_t e = bit(s, &a);
  if (e < 0) return e;
  if (a == 0) return *power = kFexPowerHalf, 0;
  if ((e = bit(s, &b)) < 0) return e;
  *power = b ? kFexPowerTwo : kFexPowerOne;
  return 0;
}

}  // namespace

// Computes index x step in sixteenths and looks up the gain, interpolating between neighbouring
// whole steps when there is a fraction. The whole-number inputs built with fast_float_from_int
// take the direct lookup.
FastFloat kwmadp_freqex_inv_quant_scale_v2(const kwmadp_freqex_state *fx, int32_t step, FastFloat v) {
  int32_t F = v.f, M = v.m;
  // Giving up eight low bits of a large mantissa leaves headroom for the product with step and the
  // shift that follows. Lowering F by the same amount keeps the value.
  if (M > (1 << 24) || M < -(1 << 24)) {
    M >>= 8;
    F -= 8;
  }
  int64_t t = static_cast<int64_t>(M) * step;
  if (F < 4) t = 4 - F >= 40 ? 0 : t * (int64_t{1} << (4 - F));
  else if (F > 4) t = F - 4 >= 63 ? (t < 0 ? -1 : 0) : t >> (F - 4);
  // Indices beyond the format's range give the gain of its end.
  t = std::min<int64_t>(std::max<int64_t>(t, -16 * 4096), 16 * 4096);
  const int32_t off = fx->scale_frac_offset;
  if (t % 16 == 0) return step_gain(static_cast<int32_t>(t / 16), off);
  // The division truncates toward zero, so the second step lies one further from zero. t = 37
  // gives steps 2 and 3 with f = 5, and t = -37 gives -2 and -3 with the same f.
  const int32_t q = static_cast<int32_t>(t / 16);
  const int32_t f = static_cast<int32_t>((t < 0 ? -t : t) % 16);
  const int32_t q2 = t > 0 ? q + 1 : q - 1;
  const FastFloat a = kwmadp_qst_calc_quant_step_pro(q, 0), b = kwmadp_qst_calc_quant_step_pro(q2, 0);
  // The weights add up to 16, so dividing each mantissa by 16 first keeps the products within 32
  // bits and leaves the exponents valid. For t = 37 that is 11/16 of step 2 plus 5/16 of step 3.
  FastFloat r = fflt_add(FastFloat{a.f, (a.m >> 4) * (16 - f)}, FastFloat{b.f, (b.m >> 4) * f});
  r.f -= off;
  return r;
}

// Sums 5-bit chunks for as long as a chunk is 31, then reads a sign. Chunks 31 and 4 give x = 35,
// meaning 100 or -68, which continues the directly coded range of -32 to 64 on both sides.
int32_t fex_sf1db_escape(PlusState *s, int32_t *v) {
  uint32_t chunk = 0;
  int32_t e;
  if ((e = get(s, 5, &chunk)) < 0) return e;
  int32_t x = static_cast<int32_t>(chunk);
  // The limit on x ends the chain after at most five chunks, with 155 as the largest x, so damaged
  // data cannot keep the loop running.
  while (chunk == 31 && x < 127) {
    if ((e = get(s, 5, &chunk)) < 0) return e;
    x += static_cast<int32_t>(chunk);
  }
  uint8_t neg = 0;
  if ((e = bit(s, &neg)) < 0) return e;
  *v = neg ? -33 - x : 65 + x;
  return 0;
}

// Fills vals with ng groups of n values one after another, and states with how each group was
// coded: 4 for differences to another channel, 1 for an absolute first value, 2 for the separate
// difference code, 0 for plain differences. The values are raw; dec_sf_frm adds them up. The
// caller sets sf_ch_pred first and provides n x ng entries in vals and ng in states.
int32_t fex_dec_sf_1db_uniform(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t n, int32_t ng,
                               uint8_t *states) {
  constexpr int32_t kMaxRunTiles = 64;
  if (n < 0 || ng < 1 || ng > kMaxRunTiles) return kErrBrokenFrame;
  fx->sf_pred_offset = 0;
  uint8_t b = 0;
  uint32_t v = 0;
  int32_t e;
  if (fx->sf_ch_pred) {
    for (int32_t g = 0; g < ng; ++g) states[g] = 4;
    if ((e = bit(s, &b)) < 0) return e;
    if (b) {
      uint8_t neg = 0;
      if ((e = get(s, 4, &v)) < 0 || (e = bit(s, &neg)) < 0) return e;
      // The stored magnitude is one less than the offset, since the flag bit already covers zero.
      // A value of 4 with the sign set gives -5.
      fx->sf_pred_offset = neg ? -static_cast<int32_t>(v + 1) : static_cast<int32_t>(v + 1);
    }
  } else {
    if ((e = bit(s, &fx->first_sf_flag)) < 0) return e;
    for (int32_t g = 0; g < ng; ++g) {
      // Later groups: 1 for values of their own code, 0 like the first.
      b = 0;
      if (g > 0 && (e = bit(s, &b)) < 0) return e;
      states[g] = b ? 2 : (fx->first_sf_flag ? 1 : 0);
      // Absolute first values are 7 bits and sit in the group header, so they are read for every
      // such group before any Huffman value.
      if (states[g] == 1 && n >= 1) {
        if ((e = get(s, 7, &v)) < 0) return e;
        vals[g * n] = static_cast<int32_t>(v);
      }
    }
  }
  for (int32_t g = 0; g < ng; ++g) {
    int32_t *d = vals + g * n;
    // The first entry of a state 1 group is already in place and must not be read again.
    int32_t i = states[g] == 1 && n >= 1 ? 1 : 0;
    const int32_t tree_id = states[g] == 4 ? kFexSf1dbS4 : states[g] == 2 ? kFexSf1dbS2 : kFexSf1db;
    const int16_t *tree = nullptr;
    // The tree is fetched only when a value remains to be read, so empty groups cannot fail here.
    if (i < n && (e = fex_sf_tree(tree_id, &tree)) < 0) return e;
    const int32_t symbols = fex_sf_tree_symbols(tree_id);
    for (; i < n; ++i) {
      uint32_t y = 0;
      if ((e = huff(s, tree, symbols, &y)) < 0) return e;
      if (states[g] == 4) {
        d[i] = static_cast<int32_t>(y) - 16 + fx->sf_pred_offset;
      } else if (states[g] == 2) {
        d[i] = static_cast<int32_t>(y) - 16;
      } else if (y < kSf1dbEscape) {
        d[i] = static_cast<int32_t>(y) - 32;
      } else if ((e = fex_sf1db_escape(s, &d[i])) < 0) {
        return e;
      }
    }
  }
  return 0;
}

namespace {

// The channel's scale indices and scales for the tile (coding domain).
int32_t dec_sf_frm(PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp, int32_t ch, int32_t ref,
                   int32_t order) {
  kwmadp_freqex_state *fx = &t->fx;
  FexChBands &bd = t->bands[ch];
  // The step multiplies the scale index and also picks the decoder: 1 for the uniform reader
  // above, 3 for the other one.
  const int32_t step = gp->scale_step;
  if (step != 1 && step != 3) return kErrFail;
  int32_t e;
  // The first channel of the tile has nothing to be predicted from, so it carries no flag. Both
  // flags must be settled before the decoder runs, because the decoder branches on sf_ch_pred.
  if (order != 0) {
    if ((e = bit(s, &fx->sf_ch_pred)) < 0) return e;
  } else {
    fx->first_sf_flag = 0;
    fx->sf_ch_pred = 0;
  }
  uint8_t state = 0;
  e = step == 1 ? fex_dec_sf_1db_uniform(s, fx, bd.scale_q, fx->n_sc_bands, 1, &state)
               : fex_dec_sf_3db(s, fx, bd.scale_q, fx->n_sc_bands, fx->max_coefs, &state);
  if (e < 0) return e;
  const FexChBands &rb = t->bands[ref];
  if (order != 0 && fx->sf_ch_pred) {
    for (int32_t i = 0; i < fx->n_sc_bands; ++i) {
      // The gain is taken from the difference before the reference index is added, because
      // multiplying gains matches adding indices. A reference index of 20 and a difference of -3
      // leave 17, and the scale is the reference scale times the gain of -3.
      const FastFloat g = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(bd.scale_q[i]));
      kwmadp_fflt_mpy(g.m, g.f, rb.scale[i].m, rb.scale[i].f, &bd.scale[i].m, &bd.scale[i].f);
      bd.scale_q[i] += rb.scale_q[i];
    }
  } else {
    // Values accumulate along the bands. With scale_ref 30, the values 2 and -1 become 32 and 31.
    // When the first value is absolute the sum starts at 0, so 40 and 2 become 40 and 42.
    int32_t acc = fx->first_sf_flag ? 0 : bd.scale_ref;
    for (int32_t i = 0; i < fx->n_sc_bands; ++i) {
      acc += bd.scale_q[i];
      bd.scale_q[i] = acc;
      bd.scale[i] = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(acc));
    }
  }
  bd.sc_pred = state;
  return 0;
}

// Mode of an mv band.
int32_t dec_mode(PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp, int32_t *m) {
  const FexChParam &c0 = t->ch[t->fex_ch[0]];
  uint8_t a = 0, c = 0;
  int32_t e;
  // The general set uses a prefix code: 1 is noise and 0 is copy, with a second bit after the 0
  // only when mode2_allowed is on.
  if (gp->cb_set == 0) {
    if ((e = bit(s, &a)) < 0) return e;
    if (a) return *m = kFexNoise, 0;
    if (!c0.mode2_allowed) return *m = kFexCopy, 0;
    if ((e = bit(s, &c)) < 0) return e;
    *m = c ? (gp->mode4 ? kFexPeaks : kFexPeaksNoise) : kFexCopy;
    return 0;
  }
  const int32_t k = gp->mode_set;
  if (k < 0 || k > 13) return corrupt();  // a set the code table does not name
  // Sets 8 to 12 imply copy and set 13 implies noise, so the mode takes no bits there.
  if (k >= 8 && k <= 12) return *m = kFexCopy, 0;
  if (k == 13) return *m = kFexNoise, 0;
  if ((e = bit(s, &a)) < 0) return e;
  if (a) return *m = kFexNoise, 0;
  // Sets 3 to 7 choose between noise and copy only. The second bit exists just for sets 0 to 2.
  if (k > 2 || !c0.mode2_allowed) return *m = kFexCopy, 0;
  if ((e = bit(s, &c)) < 0) return e;
  *m = c ? (gp->mode4 ? kFexPeaks : kFexPeaksNoise) : kFexCopy;
  return 0;
}

// Power, sign, vectors and reverse flag of an mv band of mode m.
int32_t dec_vectors(AudObj *o, PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp, int32_t b,
                    int32_t m) {
  kwmadp_freqex_state *fx = &t->fx;
  const FexChParam &c0 = t->ch[t->fex_ch[0]];
  FexChBands &bd = t->bands[t->cur_ch];
  // These defaults stand for whatever the mode set does not code: unit power, positive sign,
  // vectors at 0 and no reversal.
  int32_t power = kFexPowerOne, sign = 1, mv = 0, mv2 = 0, e;
  uint8_t rev = 0, x = 0;
  // -1 marks the general set, where the channel switches decide what is read. Otherwise k selects
  // a fixed combination.
  const int32_t k = gp->cb_set == 0 ? -1 : gp->mode_set;
  if (gp->cb_set != 0 && (k < 0 || k > 13)) return corrupt();
  const bool copy_like = m == kFexCopy || m == kFexPeaksNoise || m == kFexPeaks;
  bool read_power, read_sign, read_mv, read_rev;
  if (k < 0) {
    read_power = m != kFexPeaksNoise && c0.power_coded;
    read_sign = c0.sign_coded;
    read_mv = true;
    read_rev = c0.reverse_coded;
  } else {
    read_power = ((m == kFexCopy || m == kFexPeaks) && k != 12 && k != 13) || (m == kFexNoise && k < 5);
    // Bit k of the mask tells whether set k codes a sign: 0, 1, 3, 5, 6, 8 and 9 do. The reverse
    // masks below work alike, with 0, 3, 4, 5, 8 and 10 for copy-like modes and 0, 3 and 4 for
    // noise.
    read_sign = (0x36Bu >> k) & 1u;
    read_mv = (copy_like && k != 13) || (m == kFexNoise && (k < 8 || k > 12));
    read_rev = copy_like ? ((0x539u >> k) & 1u) : (m == kFexNoise && ((0x19u >> k) & 1u));
  }
  // The stream order is power, sign, first vector, reverse flag, second vector. Swapping any of
  // these reads would misread the rest of the tile.
  if (read_power && (e = dec_power(s, &power)) < 0) return e;
  if (read_sign) {
    if ((e = bit(s, &x)) < 0) return e;
    sign = x ? -1 : 1;
  }
  if (read_mv && (e = dec_mv_band(o, s, t, m, &mv)) < 0) return e;
  if (read_rev) {
    if ((e = bit(s, &rev)) < 0) return e;
    // The fixed sets do not admit a reversed band while the source overlaps the target.
    if (k >= 0 && rev && fx->overlap) return corrupt();
  }
  if (m == kFexPeaksNoise && !gp->no_mv2 && (e = dec_mv_band(o, s, t, 3, &mv2)) < 0) return e;
  bd.mv[b] = mv;
  bd.mv2[b] = mv2;
  bd.power[b] = power;
  bd.sign[b] = sign;
  bd.reverse[b] = rev;
  return 0;
}

// Band parameters and reconstruction of one fex channel of the tile.
int32_t dec_bands(AudObj *o, PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp, int32_t ch,
                  int32_t *coef, FexBandCtx *bc) {
  kwmadp_freqex_state *fx = &t->fx;
  const int32_t first = t->fex_ch[0];
  int32_t n_mv_trunc = fx->n_mv_bands, n_sc_trunc = fx->n_sc_bands;
  // When only the overlay is coded, just the bands starting below last_coded are present. With
  // start 100, last_coded 150 and bands of 32, the starts 100 and 132 count and 164 does not,
  // leaving 2.
  if (fx->overlay_only) {
    int32_t pos = fx->start;
    for (n_mv_trunc = 0; n_mv_trunc < fx->n_mv_bands && pos < fx->last_coded; ++n_mv_trunc)
      pos += fx->mv_band_size[n_mv_trunc];
    pos = fx->start;
    for (n_sc_trunc = 0; n_sc_trunc < fx->n_sc_bands && pos < fx->last_coded; ++n_sc_trunc)
      pos += fx->sc_band_size[n_sc_trunc];
  }
  int32_t e;
  if (n_sc_trunc >= 1) {
    const int32_t full = fx->n_sc_bands;
    // dec_sf_frm takes its count from fx, so the shortened count is swapped in for the call and
    // restored before the error check, leaving the full layout for the band loop.
    fx->n_sc_bands = n_sc_trunc;
    e = dec_sf_frm(s, t, gp, ch, first, t->ord);
    fx->n_sc_bands = full;
    if (e < 0) return e;
  }
  return fex_band_loop(o, s, t, gp, ch, coef, bc, n_mv_trunc, nullptr, false);
}

}  // namespace

int32_t fex_band_loop(AudObj *o, PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp, int32_t ch,
                      int32_t *coef, FexBandCtx *bc, int32_t n_mv_trunc, const FexChBands *held, bool hold) {
  // Walks the bands in rising order, reading the parameters of each one and, in the coding domain,
  // rebuilding it at once. The reconstruction domain leaves the rebuilding to its caller. With
  // hold set, no mode or vectors are read or shared.
  kwmadp_freqex_state *fx = &t->fx;
  FexChBands &bd = t->bands[ch];
  const int32_t first = t->fex_ch[0];
  FexChBands &b0 = t->bands[first];
  const bool recon = fx->domain == 1;
  int32_t e;
  // Leading bands take their starts from this list. The extra entry gives the first regular band
  // the region start, after which band_start simply grows by each band length.
  fx->lead_band_start[fx->n_lead_bands] = fx->start;
  // The running positions belong to one channel's pass, so predictions never carry over from the
  // previous channel.
  fx->copy_next = fx->noise_next = fx->second_next = 0;
  fx->first_copy_pending = 1;
  fx->sb_idx = fx->sb_count = 0;
  int32_t sc_first = 0;
  const bool shared = fx->shared && t->n_fex_ch > 1;
  for (int32_t b = 0; b < std::min(n_mv_trunc, fx->n_mv_bands); ++b) {
    const int32_t L = fx->mv_band_size[b];
    if (b <= fx->n_lead_bands) fx->band_start = fx->lead_band_start[b];
    const int32_t S = fx->band_start;
    fx->band_size = L;
    if ((e = kwmadp_freqex_set_band_params(o, s, b)) < 0) return e;
    bool coded = true;
    if (fx->use_valid_mask) {
      if (L < 1) {
        coded = false;
      } else if (coef != nullptr && !fx->start_mode3) {
        coded = false;
        // The band counts as coded if a single mask bit in it is set. Bits are stored lowest
        // first, so position 19 is bit 3 of byte 2.
        for (int32_t p = S; p < S + L && !coded; ++p)
          coded = p >= 0 && p < o->frame && ((fx->mask_row[p >> 3] >> (p & 7)) & 1);
      }
    }
    // An uncoded band gets index 0 for its scale bands, and the bound keeps the writes inside the
    // arrays.
    if (!coded)
      for (int32_t i = 0; i < fx->n_sc_in_mv[b] && sc_first + i < fx->max_coefs; ++i) bd.scale_q[sc_first + i] = 0;
    fex_set_need_mv_coding(fx, t, b, coded ? 1 : 0, recon ? 1 : gp->scale_step);
    // The first channel of the tile clears the marker, so a band's parameters are read by
    // whichever channel first needs them and reused by later ones.
    if (!hold && shared && t->ord == 0) t->band_done[b] = 0;
    if (!hold && fx->need_mv) {
      const bool done = shared && t->band_done[b];
      // The parameters a later channel shares: the first channel's in the
      // coding domain, the held record's in the reconstruction domain.
      const FexChBands *from = recon ? held : &b0;
      // Sharing in the reconstruction domain depends on the caller's held record, so there is
      // nothing to copy when none was passed.
      if (done && from == nullptr) return kErrHeldMissing;
      int32_t m = 0;
      if (done) m = from->mode[b];
      else if ((e = dec_mode(s, t, gp, &m)) < 0) return e;
      bd.mode[b] = m;
      if (done) {
        fex_copy_band(bd, *from, b);
      } else {
        if ((e = dec_vectors(o, s, t, gp, b, m)) < 0) return e;
        // If the first channel did not need this band, the channel that read it stores the
        // parameters there too, since later channels look in the first channel's record.
        if (shared && ch != first) fex_copy_band(b0, bd, b);
        if (shared) t->band_done[b] = 1;
      }
      if (m == kFexPeaksNoise) {
        uint32_t y = 0;
        if ((e = huff(s, kwmadp_tbl_g_fex_huff_sf2, kSf2Symbols, &y)) < 0) {
          bd.scale2[b] = FastFloat{0, 0};
          return e;
        }
        // The symbol is a difference from -16 to 16. In the coding domain it adds to the band's
        // own scale index, so symbol 20 on index 30 gives 34; in the reconstruction domain it
        // stands alone.
        const int32_t d = static_cast<int32_t>(y) - 16 + (recon ? 0 : bd.scale_q[b]);
        bd.scale2[b] = kwmadp_freqex_inv_quant_scale_v2(fx, gp->scale_step, fast_float_from_int(d));
      }
      // Noise bands start at position 0, and -1 marks the bands that take no noise position.
      if (recon && bd.noise_pos) bd.noise_pos[b] = m == kFexNoise ? 0 : -1;
    }
    if (recon && fx->version == 3) {
      // Plus mode 3 keeps a second scale only for mode-4 bands, which mix
      // the tile's own coefficients back in.
      bd.scale2[b] = FastFloat{0, 0};
      if (fx->need_mv && bd.mode[b] == kFexPeaks) {
        if (!gp->mode4) return corrupt();
        uint32_t y = 0;
        if ((e = huff(s, kwmadp_tbl_g_fex_huff_sf2, kSf2Symbols, &y)) < 0) return e;
        bd.scale2[b] =
            kwmadp_freqex_inv_quant_scale_v2(fx, gp->r_scale_step, fast_float_from_int(static_cast<int32_t>(y) - 16));
      }
    }
    // Rebuilding must follow band order, because a source vector can reach up to the band's start
    // and so into bands rebuilt just before.
    if (!recon && (e = kwmadp_freqex_recon_band(bc, bd, b, coef + S, coef, FastFloat{0, 0})) < 0) return e;
    // From the first copy band outside the overlap onwards, copy vectors may be predicted;
    // dec_mv_band tests this flag.
    if ((bd.mode[b] == kFexCopy || bd.mode[b] == kFexPeaksNoise) && fx->need_mv &&
        (S >= fx->last_coded || !fx->overlap))
      fx->first_copy_pending = 0;
    if (b >= fx->n_lead_bands) fx->band_start += L;
    // The scale cursor moves on for uncoded bands as well, or later bands would pick up the wrong
    // scales.
    sc_first += fx->n_sc_in_mv[b];
  }
  return 0;
}

namespace {

// The tile header of plus modes 2 and 3 in the coding domain.
int32_t dec_tile_header(AudObj *o, PlusState *s, FexTileState *t, int32_t size) {
  FexGlobals *g = s->fex;
  kwmadp_freqex_state *fx = &t->fx;
  kwmadp_freqex_global_param *gp = &g->gp[0];
  int32_t e;
  uint8_t u = 0;
  if (fx->version == 2) {
    // The flag is raised by fex_frame_init, so global updates and the tile's syntax choice are
    // read in the first tile of a frame and stay in force for the rest.
    if (t->gp_update_pending) {
      if ((e = bit(s, &u)) < 0) return e;
      if (u) {
        uint8_t f[4] = {0, 0, 0, 0}, w = 0;
        uint32_t k = 0;
        if ((e = get(s, 2, &k)) < 0) return e;
        // The selector names which of four parameter groups follow: 0 all of them, 1 the first, 2
        // the second or third depending on w, and 3 the first two plus the third when w is set.
        if (k == 0) f[0] = f[1] = f[2] = f[3] = 1;
        else if (k == 1) f[0] = 1;
        else if ((e = bit(s, &w)) < 0) return e;
        if (k == 2) f[w ? 2 : 1] = 1;
        if (k == 3) f[0] = f[1] = 1, f[2] = w;
        if ((e = checked(s, kwmadp_freqex_dec_coding_global_param(&s->r, g, f[0], f[1], f[2], f[3]))) < 0) return e;
      }
      t->gp_update_pending = 0;
      fx->v1_tile = 0;
      if (gp->tile_cfg && (e = bit(s, &fx->v1_tile)) < 0) return e;
      if (!fx->v1_tile && t->n_fex_ch >= 2 && (e = bit(s, &fx->shared)) < 0) return e;
    }
    // A tile in the mode-1 syntax has its own header, so reading stops here and dec_tile passes it
    // to fex_dec_tile_v1.
    if (fx->v1_tile) return 0;
    fx->overlay_only = 0;
    if ((gp->from_last == 0 || gp->step_flag) && (e = bit(s, &fx->overlay_only)) < 0) return e;
  } else {
    bool upd1 = false;
    if (t->gp_update_pending) {
      int8_t mode = 0;
      if ((e = bit(s, &u)) < 0) return e;
      if (u) {
        uint8_t v = 0, w = 0;
        if ((e = bit(s, &v)) < 0) return e;
        // The prefix code maps 0 to update mode 3, 10 to mode 2 and 11 to mode 1.
        if (v == 0) mode = 3;
        else if ((e = bit(s, &w)) < 0) return e;
        else mode = w ? 1 : 2;
      }
      if (mode && (e = checked(s, kwmadp_freqex_dec_global_param_v3(&s->r, g, mode))) < 0) return e;
      // Part 4 is read even without an update. A mode 1 update skips both this part and the
      // per-tile part 5 below.
      if (mode != 1 && (e = checked(s, kwmadp_freqex_dec_global_param_v3(&s->r, g, 4))) < 0) return e;
      upd1 = mode == 1;
      t->gp_update_pending = 0;
      fx->v1_tile = 0;
      if (gp->tile_cfg && (e = bit(s, &fx->v1_tile)) < 0) return e;
    }
    if (fx->v1_tile) return 0;
    if (!upd1 && (e = checked(s, kwmadp_freqex_dec_global_param_v3(&s->r, g, 5))) < 0) return e;
    fx->overlay_only = 0;
  }
  if (gp->cb_set == 0) {
    if ((e = dec_mv_cb_set0(s, t, gp)) < 0) return e;
  } else {
    for (int32_t i = 0; i < t->n_fex_ch; ++i) {
      FexChParam &c = t->ch[t->fex_ch[i]];
      c.mode2_allowed = c.power_coded = c.sign_coded = c.reverse_coded = 1;
    }
  }
  if (fx->version == 3) fx->shared = gp->share_params;
  fx->tile_size = fx->size = size;
  fx->end_idx_full = fx->end_idx;
  // Converts the start frequency to a bin of this tile size: 6000 Hz at size 2048 and 48000 Hz
  // gives 512.
  fx->start_idx = o->sample_rate > 0
                      ? static_cast<int32_t>(static_cast<int64_t>(size) * gp->freq * 2 / o->sample_rate)
                      : 0;
  // Version 2 sends its band layout with every tile, and this must be read before
  // fex_apply_globals copies the counts into the channels.
  if (fx->version == 2) {
    if (!gp->uniform) {
      e = freqex_dec_arbitary_uniform_band_config(&s->r, g, gp);
    } else {
      gp->flat_sizes = gp->sizes_coded = 0;
      e = freqex_dec_num_scmv_bands(&s->r, g, gp);
    }
    if ((e = checked(s, e)) < 0) return e;
  }
  return 0;
}

}  // namespace

int32_t fex_apply_globals(AudObj *o, PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp,
                          int32_t tile_size) {
  // Copies the global parameters into the tile and channel state and turns frequencies into bins.
  // A positive tile_size selects the reconstruction domain; 0 means the coding domain, where the
  // size comes from the sub-frame. It must run before set_start and layout, which use the results.
  kwmadp_freqex_state *fx = &t->fx;
  const ProState *p = o->pro;
  const bool recon = tile_size > 0;
  // The band counts fill arrays of max_coefs entries.
  if (gp->n_sc_bands < 0 || gp->n_sc_bands > fx->max_coefs || gp->n_mv_bands < 0 || gp->n_mv_bands > fx->max_coefs)
    return corrupt();
  for (int32_t i = 0; i < t->n_fex_ch; ++i) {
    const int32_t ch = t->fex_ch[i];
    // With chex_on, a single channel may carry the extension: channel 0 when reconstructing,
    // otherwise the first of the sub-frame.
    if (p->chex_on && ch != (recon ? 0 : o->sfrm_ch_idx[0])) return corrupt();
    FexChParam &c = t->ch[ch];
    c.band_cfg = 0;
    c.size_flag = gp->flat_sizes;
    c.sizes_coded = gp->sizes_coded;
    if (c.sizes_coded && gp->band_sizes)
      std::memcpy(t->band_cfg, gp->band_sizes, sizeof(int32_t) * static_cast<size_t>(gp->n_sc_bands));
  }
  fx->sc_size_tbl = gp->slope_sizes ? kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope : kwmadp_tbl_g_rgi_fex_band_sizes_m;
  fx->mv_bins = kwmadp_freq_ex_idx_2_mv_bins(gp->mv_bins_idx);
  fx->mv_bits = mv_bits_of(fx->mv_bins);
  fx->overlap_ok = gp->overlap;
  fx->overlap_khz = gp->overlap_len;
  fx->end_freq = gp->end_freq;
  for (int32_t i = 0; i < t->n_fex_ch; ++i) {
    FexChParam &c = t->ch[t->fex_ch[i]];
    c.start_mode = gp->start_pos_mode;
    c.mv_range_mode = gp->mv_range_mode;
    c.from_last_coded = gp->from_last;
    c.cb_extra = gp->opt2;
    c.no_second_mv = gp->no_mv2;
  }
  const uint8_t sm0 = t->ch[0].start_mode;
  fx->overlap = sm0 == 2 || sm0 == 3;
  fx->start_mode3 = sm0 == 3;
  fx->run_piece = fx->lead_mode = 0;
  fx->overlay_range_set = 0;
  t->min_zero_run_read = 0;
  fx->min_zero_run = 0;
  fx->overlay = gp->step_flag;
  const int32_t rate = o->sample_rate;
  // These run lengths apply to the search for gaps among coded coefficients, so they are set only
  // in the coding domain and only when the region is not tied to the last coded coefficient or an
  // overlay is on.
  if (!recon && (gp->from_last == 0 || gp->step_flag)) {
    if (fx->version == 2) {
      const int32_t k = gp->step_code;
      // Code 0 means a run of one bin, and other codes are steps of 150 Hz with at least 2 bins.
      // Code 1 at size 2048 and 48000 Hz gives 12.
      fx->min_zero_run = k == 0 ? 1 : std::max(hz_to_bin(150 * k, fx->size, rate), 2);
    } else {
      // Here code 0 already means 150 Hz, and results below 3 become 2.
      fx->min_zero_run = hz_to_bin(150 * gp->step_code + 150, fx->size, rate);
      if (fx->min_zero_run < 3) fx->min_zero_run = 2;
      fx->run_piece = hz_to_bin(150 * gp->step_code2 + 150, fx->size, rate);
      if (fx->run_piece < 3) fx->run_piece = 2;
      fx->lead_mode = gp->step_mode;
    }
    t->min_zero_run_read = 1;
  }
  for (int32_t i = 0; i < t->n_fex_ch; ++i) {
    const int32_t ch = t->fex_ch[i];
    FexChParam &c = t->ch[ch];
    c.n_sc_bands = gp->n_sc_bands;
    c.n_mv_bands = gp->n_mv_bands;
    const int32_t n = recon ? tile_size : o->pc[ch].sfrm_size;
    fx->end_idx = std::min<int32_t>(n, hz_to_bin(fx->end_freq, n, rate));
  }
  return 0;
}

namespace {

// Start of the fex region of channel ch.
void set_start(AudObj *o, PlusState *s, FexTileState *t, int32_t ch) {
  // Picks the first bin of the region from a fixed frequency, from bin 0 when overlapping, or from
  // the last coded coefficient. It also marks the range below the start that an overlay may fill,
  // which dec_tile passes on to the zero mask.
  kwmadp_freqex_state *fx = &t->fx;
  const FexChParam &c = t->ch[ch];
  const int32_t rate = o->sample_rate;
  fx->overlay_lo = fx->overlay_hi = 0;
  fx->overlay_range_set = 0;
  auto end_of_tile = [&]() { fx->end_idx = std::min(fx->tile_size, hz_to_bin(fx->end_freq, fx->tile_size, rate)); };
  if (!c.from_last_coded) {
    fx->start = fx->start_idx;
    if (fx->version == 3) {
      set_last_coded_idx(o, s, t, ch);
      end_of_tile();
      // Coded coefficients reach past the nominal start, so the region begins after them and the
      // part in between becomes overlay. With start_idx 300, last coded 400 and end 900, the start
      // is 400 and the overlay covers 300 to 400.
      if (fx->start_idx < fx->last_coded_full) {
        fx->start = std::min(fx->last_coded_full, fx->end_idx);
        fx->overlay_lo = fx->start_idx;
        fx->overlay_hi = fx->start;
        fx->overlay_range_set = 1;
      } else {
        fx->start = std::min(fx->start_idx, fx->end_idx);
      }
    }
  } else if (fx->overlap) {
    // When source and target may overlap, the region covers the spectrum from its first bin.
    fx->start = 0;
  } else if (fx->version == 2) {
    set_last_coded_idx(o, s, t, ch);
    fx->start = fx->last_coded_full;
    if (fx->overlay) fx->start = freqex_find_start_pos_overlay(o, s, ch);
  } else {
    set_last_coded_idx(o, s, t, ch);
    end_of_tile();
    fx->start = std::min(fx->last_coded_full, fx->end_idx);
    if (fx->overlay) {
      fx->overlay_lo = 0;
      fx->overlay_hi = fx->start;
      fx->overlay_range_set = 1;
    }
  }
  fx->start_full = fx->start;
}

// Band layout of the channel: scale and mv bands, the scale bands spread
// over the mv bands.
int32_t layout(AudObj *o, PlusState *s, FexTileState *t, int32_t ch) {
  kwmadp_freqex_state *fx = &t->fx;
  const FexChParam &c = t->ch[ch];
  const int32_t nsc = c.n_sc_bands, nmv = c.n_mv_bands;
  // Equal counts pair each mv band with one scale band, and both layouts must come out the same
  // length.
  if (nsc == nmv) {
    fx->n_sc_bands = freqex_set_band_config(o, s, nsc, 0);
    fx->n_mv_bands = freqex_set_band_config(o, s, nsc, 1);
    for (int32_t i = 0; i < fx->max_coefs; ++i) fx->n_sc_in_mv[i] = 1;
    if (fx->n_sc_bands != fx->n_mv_bands) return corrupt();
  } else if (nmv < nsc && !fx->v1_tile) {
    fx->n_sc_bands = freqex_set_band_config(o, s, nsc, 0);
    fx->n_mv_bands = freqex_set_band_config(o, s, nmv, 1);
    int32_t sc_left = fx->n_sc_bands, at = 0;
    for (int32_t b = 0; b < fx->n_mv_bands; ++b) {
      const int32_t mv_left = fx->n_mv_bands - b;
      // Dividing what is left by the bands left spreads the remainder toward the end: 7 scale
      // bands over 3 mv bands become 2, 2 and 3. Leading bands take exactly one.
      const int32_t take = b < fx->n_lead_bands ? 1 : sc_left / mv_left;
      if (take < 0 || at + take > fx->n_sc_bands) return corrupt();
      fx->n_sc_in_mv[b] = take;
      int32_t sum = 0;
      for (int32_t i = 0; i < take; ++i) sum += fx->sc_band_size[at + i];
      // The mv band's size is replaced by the sum of its scale bands, so both layouts share the
      // same boundaries.
      fx->mv_band_size[b] = sum;
      at += take;
      sc_left -= take;
    }
  } else {
    // More mv bands than scale bands: a layout the syntax does not give.
    return corrupt();
  }
  return 0;
}

// Fex of the tile in the coding domain.
int32_t dec_tile(AudObj *o, PlusState *s) {
  // Reads the header, applies the globals, then handles the fex channels in sub-frame order:
  // start, layout, reference scale, and finally the bands. The order matters because later
  // channels may reuse the first one's start, scales and band parameters.
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  ProState *p = o->pro;
  const int32_t size = o->pc[o->sfrm_ch_idx[0]].sfrm_size;
  fx->band_search = 3;
  // Extension needs coded coefficients to draw on, so a tile in which no participating channel is
  // coded is rejected.
  if (!t->any_coded) return corrupt();
  if (fx->version == 1) return fex_dec_tile_v1(o, s, size);
  int32_t e;
  if ((e = dec_tile_header(o, s, t, size)) < 0) return e;
  if (fx->v1_tile) return fex_dec_tile_v1(o, s, size);
  if ((e = fex_apply_globals(o, s, t, &s->fex->gp[0], 0)) < 0) return e;
  const kwmadp_freqex_global_param *gp = &s->fex->gp[0];
  for (int32_t i = 0, ord = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if (!t->ch_in_tile[ch]) continue;
    if (i >= o->channels) return corrupt();
    PcInfo &pc = o->pc[ch];
    if ((e = freqex_set_group(o, s, ch, 1)) < 0) return e;
    if (fx->version == 3) freqex_find_start_pos_overlay(o, s, ch);
    // Cleared for each channel because the start search and layout report through err, which is
    // tested once after them.
    fx->err = 0;
    t->cur_ch = ch;
    t->ord = ord;
    set_last_coded_idx(o, s, t, ch);
    // Shared parameters include the start, so later channels keep the one found for the first.
    if (ord == 0 || !fx->shared) set_start(o, s, t, ch);
    if (fx->overlay_range_set) freqex_process_zero_mask_x_ch(o, s);
    if ((e = freqex_set_group(o, s, ch, 0)) < 0) return e;
    const FexChParam &c = t->ch[ch];
    if (c.n_sc_bands < 0 || c.n_sc_bands > fx->max_coefs) return corrupt();
    if ((e = layout(o, s, t, ch)) < 0) return e;
    if (fx->err < 0) return corrupt();
    // The start and the buffer are checked before the reference scale and the band loop use them
    // on the coefficients.
    if (fx->start < 0 || fx->start > pc.sfrm_size || pc.coef == nullptr) return corrupt();
    FexChBands &bd = t->bands[ch];
    V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
    const int32_t fb = hc.acc_shift - hc.allowance;
    // dec_sf_frm begins its running sum at this reference when the first scale is not absolute, so
    // it has to be ready before dec_bands.
    bd.scale_ref = kwmadp_freqex_comp_scale_ref_v2(fx, pc.coef, fb, gp->scale_step);
    FexBandCtx bc{};
    bc.fx = fx;
    bc.fb = fb;
    bc.headroom = &hc.acc_shift;
    bc.buf = pc.coef;
    bc.buf_len = fx->tile_size;
    // The reconstruction length follows the output rate: with a rate shift of 1, a tile of 2048
    // becomes 1024 when reduced and 4096 when raised.
    bc.n = p->reduced_rate ? fx->size >> p->rate_shift : (p->up_rate ? fx->size << p->rate_shift : fx->size);
    bc.reduced = p->reduced_rate;
    bc.from_last_coded = c.from_last_coded;
    bc.power_coded = t->ch[t->fex_ch[0]].power_coded;
    bc.sign_coded = t->ch[t->fex_ch[0]].sign_coded;
    bc.no_second_mv = c.no_second_mv;
    bc.chex_on = p->chex_on;
    bc.rebuilt = p->pc[ch].rebuilt;
    bc.noise_win = t->noise_win;
    fx->cb_extra = c.cb_extra;
    if ((e = dec_bands(o, s, t, gp, ch, pc.coef, &bc)) < 0) return e;
    // Members of a channel-extension group must cover the rebuilt bands.
    if (s->cx_coded && s->cx_grp_mask != nullptr && ch < s->cx_groups) {
      for (int32_t k = 0; k < o->channels && k < kPlusChannels; ++k)
        if (k != ch && (s->cx_grp_mask[ch] >> k) & 1u && !p->pc[k].rebuilt && o->pc[k].sfrm_size < fx->start_full)
          return corrupt();
    }
    ++ord;
  }
  // A last check for parsing that ran past the field without any single read noticing.
  return plus_bits_left(s) < 0 ? kErrPlusShort : 0;
}

}  // namespace

// Chooses the participating channels, reads the presence bits and decodes the tile. *no_fex is
// written only after a successful decode, so on the early exits the caller keeps its own value.
int32_t plus_dec_fex(AudObj *o, PlusState *s, uint8_t *no_fex) {
  ProState *p = o->pro;
  if (!s->fex_coded) return 0;
  if (s->fex == nullptr || s->fex->tile == nullptr) return kErrBrokenFrame;
  FexTileState *t = s->fex->tile;
  t->n_fex_ch = 0;
  t->any_coded = 0;
  std::memset(t->ch_in_tile, 0, sizeof(t->ch_in_tile));
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if (ch < 0 || ch >= kPlusChannels) return kErrBrokenFrame;
    // The masks are rebuilt for the whole sub-frame before channels are chosen, since they vary
    // with the channel grouping.
    s->dep[ch].dep_mask = s->dep[ch].grp_mask = 0;
    set_ch_dep_mask(o, s, p->groups, static_cast<uint32_t>(p->group_count < 0 ? 0 : p->group_count), ch);
  }
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    // The low-frequency channel never takes part.
    if (ch == p->lfe) continue;
    bool part = false;
    // A channel takes part if one it depends on is coded, so a channel without coefficients of its
    // own can still join through its group. any_coded looks at the channel's own coefficients
    // alone.
    for (int32_t k = 0; k < o->channels && k < kPlusChannels; ++k)
      if ((s->dep[ch].dep_mask >> k) & 1u && o->pc[k].coded && (!s->cx_coded || fex_get_fex_ch(o, s, k) == k))
        part = true;
    if (!part) continue;
    t->fex_ch[t->n_fex_ch++] = ch;
    t->ch_in_tile[ch] = 1;
    if (o->pc[ch].coded) t->any_coded = 1;
  }
  // Nothing to extend or no bits left counts as a tile without extension, not as an error.
  if (t->n_fex_ch == 0 || plus_bits_left(s) < 1) return 0;
  uint8_t b = 0;
  int32_t e;
  // In this mode an extra bit comes first, and it has to be 0.
  if (p->mode1) {
    if ((e = bit(s, &b)) < 0) return e;
    if (b) return corrupt();
  }
  // The presence bit is left out when extension is implied, so reading it there would shift the
  // rest of the field.
  if (!(s->implied_fex && p->mode23)) {
    if ((e = bit(s, &b)) < 0) return e;
    if (b == 0) return 0;
  }
  t->fx.domain = 0;
  const int32_t r = dec_tile(o, s);
  if (r == 0) *no_fex = t->fx.overlay_only;
  return r;
}

// Allocates and lays out the extension state. g is attached to s before the later allocations, so
// fex_teardown can release a partly built state after a memory failure.
int32_t fex_setup(AudObj *o, PlusState *s) {
  const ProState *p = o->pro;
  // A 3-bit field of the options sets the capacity N to 16 << shift, from 16 to 2048 entries. The
  // plus mode decides where in the options it sits.
  const int32_t shift = p->mode1 ? ((p->options >> 6) & 7) : ((p->options >> 7) & 7);
  const int32_t N = 2 * (8 << shift);
  // Plus mode 1 codes tiles as two halves: each channel's band arrays hold both.
  const int32_t slot = p->mode1 ? 2 * N : N;
  FexGlobals *g = static_cast<FexGlobals *>(std::calloc(1, sizeof(FexGlobals)));
  if (g == nullptr) return kProErrNoMemory;
  s->fex = g;
  g->version = p->plus_mode;
  g->max_coefs = N;
  g->width = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(N / 2)));
  g->sample_rate = o->sample_rate;
  // One allocation serves both parameter sets, with the second starting N entries in. For that
  // reason only gp[0].band_sizes may be freed.
  g->gp[0].band_sizes = static_cast<int32_t *>(std::calloc(static_cast<size_t>(2 * N), sizeof(int32_t)));
  g->step_list = static_cast<int32_t *>(std::calloc(static_cast<size_t>(3 * N), sizeof(int32_t)));
  FexTileState *t = static_cast<FexTileState *>(std::calloc(1, sizeof(FexTileState)));
  g->tile = t;
  if (g->gp[0].band_sizes == nullptr || g->step_list == nullptr || t == nullptr) return kProErrNoMemory;
  g->gp[1].band_sizes = g->gp[0].band_sizes + N;
  // Everything else in one block: the per-channel band arrays, the band
  // layout arrays and the scratch of the band reconstruction.
  const size_t n = static_cast<size_t>(N), sl = static_cast<size_t>(slot);
  const size_t frame = static_cast<size_t>(o->frame > 0 ? o->frame : 0);
  // These totals must match the carving below: seven rows per channel, five layout arrays,
  // band_cfg, two extra entries for lead_band_start, the noise window and one frame for half_buf.
  // Adding an array means changing both places.
  const size_t words = kPlusChannels * sl * 7 + 5 * n + kPlusChannels * n + 2 + 2 * kFexNoiseLen + frame;
  const size_t floats = kPlusChannels * sl * 2 + 2 * n;
  const size_t bytes = kPlusChannels * sl + sl + kFexMaxBandSize;
  t->block = std::calloc(1, words * sizeof(int32_t) + floats * sizeof(FastFloat) + bytes);
  if (t->block == nullptr) return kProErrNoMemory;
  int32_t *w = static_cast<int32_t *>(t->block);
  // Words come first, then FastFloats, then bytes, so each part starts suitably aligned.
  FastFloat *f = reinterpret_cast<FastFloat *>(w + words);
  uint8_t *u = reinterpret_cast<uint8_t *>(f + floats);
  for (int32_t c = 0; c < kPlusChannels; ++c) {
    FexChBands &bd = t->bands[c];
    bd.scale_q = w, w += sl;
    bd.mv = w, w += sl;
    bd.mv2 = w, w += sl;
    bd.mode = w, w += sl;
    bd.power = w, w += sl;
    bd.sign = w, w += sl;
    w += sl;  // spare row keeps the layout's word count simple
    bd.scale = f, f += sl;
    bd.scale2 = f, f += sl;
    bd.reverse = u, u += sl;
  }
  kwmadp_freqex_state *fx = &t->fx;
  fx->sc_band_size = w, w += n;
  fx->mv_band_size = w, w += n;
  fx->n_sc_in_mv = w, w += n;
  // The extra entries leave room for the closing one that fex_band_loop writes after the last
  // leading band.
  fx->lead_band_start = w, w += n + 2;
  t->band_cfg = w, w += kPlusChannels * n;
  fx->base_band_size = w, w += n;
  t->noise_win = w, w += 2 * kFexNoiseLen;
  t->half_buf = w;
  fx->peak_scales = f, f += n;
  fx->noise_scales = f;
  t->band_done = u, u += sl;
  fx->peak_mask = u;
  fx->version = p->plus_mode;
  fx->max_coefs = N;
  fx->min_band_size = 1;
  fx->max_band_size = kFexMaxBandSize;
  fx->mv_scale_thr = 2;
  // Gains are raised by one power of two for each valid bit above 16, which is 8 for 24-bit audio.
  fx->scale_frac_offset = o->valid_bits > 16 ? o->valid_bits - 16 : 0;
  fx->sc_size_tbl = kwmadp_tbl_g_rgi_fex_band_sizes_m;
  fx->mv_bins = 16;
  fx->mv_bits = 4;
  fx->valid_done_run = -1;
  fx->n_start_pos = 128;
  fx->n_cfg = std::min<int32_t>(o->channels, kPlusChannels);
  fx->n_bands_width = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(N / 2)));
  const int32_t rate = o->sample_rate;
  // Counts 1 kHz steps between 4 kHz and half the rate: 44100 Hz gives 18 and thus 5 bits. Below
  // 12000 Hz there is a single level and no bits.
  fx->freq_width = rate >= 12000 ? width_of((rate / 2 - 4000) / 1000) : 0;
  fx->n_freq_levels = 1 << fx->freq_width;
  if (p->mode1) {
    fx->mv_bins_base = 16 << (p->options & 7);
    fx->scale_bins_base = 234 << ((p->options >> 3) & 7);
    fx->mv_bins_mult = fx->scale_bins_mult = 1;
    fx->mv_bins_last = fx->scale_bins_last = 0;
    kwmadp_freq_ex_set_sc_bins(fx);  // the options reach at most 7 extra bits
    kwmadp_freq_ex_set_mv_bins(fx);
  }
  fex_frame_init(s);
  return 0;
}

// The band arrays all point into block, so they go with one free, and block must be freed before
// the tile that holds its pointer. Clearing s->fex makes a second call harmless.
void fex_teardown(PlusState *s) {
  FexGlobals *g = s->fex;
  if (g == nullptr) return;
  if (g->tile) std::free(g->tile->block);
  std::free(g->tile);
  std::free(g->gp[0].band_sizes);
  std::free(g->step_list);
  std::free(g);
  s->fex = nullptr;
}

// Re-arms the once-per-frame header reads and must run before the first tile of each frame.
// fex_setup calls it for the initial state.
void fex_frame_init(PlusState *s) {
  if (s->fex == nullptr || s->fex->tile == nullptr) return;
  FexTileState *t = s->fex->tile;
  if (t->fx.version >= 2) t->gp_update_pending = 1;
  t->min_zero_run_read = 0;
  t->fx.frame_hdr_pending = 1;
  t->fx.overlay_read = t->fx.cb_read = 0;
}

// These wrappers give code outside this unit the same field-checked readers and band steps, which
// have internal linkage here.
int32_t fex_read(PlusState *s, int32_t n, uint32_t *v) { return get(s, n, v); }
int32_t fex_read_wide(PlusState *s, int32_t n, uint32_t *v) { return read_wide(s, n, v); }
int32_t fex_read_trunc(PlusState *s, int64_t V, uint32_t *u) { return read_trunc(s, V, u); }
int32_t fex_read_bit(PlusState *s, uint8_t *v) { return bit(s, v); }
int32_t fex_huff(PlusState *s, const int16_t *tree, int32_t symbols, uint32_t *sym) {
  return huff(s, tree, symbols, sym);
}
int32_t fex_checked(const PlusState *s, int32_t e) { return checked(s, e); }
int32_t fex_dec_mv_cb_set0(PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp) {
  return dec_mv_cb_set0(s, t, gp);
}
int32_t fex_corrupt() { return corrupt(); }
int32_t fex_dec_power(PlusState *s, int32_t *power) { return dec_power(s, power); }
int32_t fex_dec_mv(AudObj *o, PlusState *s, FexTileState *t, int32_t kind, int32_t *mv) {
  return dec_mv_band(o, s, t, kind, mv);
}
// Advances the running positions for vectors that were not read through dec_mv_band. A negative
// mv2 means the band has no second vector, so that position stays.
void fex_mv_advance(kwmadp_freqex_state *fx, int32_t m, int32_t mv, int32_t mv2) {
  advance(fx, m, mv);
  if (mv2 >= 0) advance(fx, 3, mv2);
}
void fex_set_last_coded(AudObj *o, PlusState *s, FexTileState *t, int32_t ch) { set_last_coded_idx(o, s, t, ch); }
int32_t fex_layout(AudObj *o, PlusState *s, FexTileState *t, int32_t ch) { return layout(o, s, t, ch); }

// Copies what channels share for a band. Scales are left out because each channel decodes its own,
// including the second scale read after this copy.
void fex_copy_band(FexChBands &to, const FexChBands &from, int32_t b) {
  to.mode[b] = from.mode[b];
  to.power[b] = from.power[b];
  to.mv[b] = from.mv[b];
  to.mv2[b] = from.mv2[b];
  to.sign[b] = from.sign[b];
  to.reverse[b] = from.reverse[b];
}

}  // namespace olmk::wma
