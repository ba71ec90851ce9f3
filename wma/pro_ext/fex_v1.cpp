// Frequency extension in the mode-1 syntax (plus mode 1, and the tiles of
// plus modes 2 and 3 that switch to it): the frame and tile header with the
// channels' band configurations, per band the scale (absolute for the
// tile's first band, then differential), mode and motion vectors read band
// by band, and tiles coded as two half tiles of sums and differences.
#include <algorithm>
#include <cstring>

#include "wma/pro_ext/fex_tile.h"

namespace olmk::wma {
namespace {

// Decodes one tile of the mode-1 syntax and rebuilds its bands in the channels' coefficient
// buffers. fex_dec_tile_v1 first has dec_tile_config read the header and band configurations, then
// for each channel in the tile picks the start, lays out the bands and runs dec_bands, which reads
// a band's fields and fills it before reading the next. A tile coded as halves is split into sums
// and differences first, runs dec_bands once per half on shifted band arrays, and is merged
// afterwards. The scale predictor, the running vector positions and the "already read" flags live
// in the tile state and carry over between calls, so the order of reads, channels and halves is
// part of the syntax.
constexpr int32_t kAbsSymbols = 156;
constexpr int32_t kDiffSymbols = 108;
constexpr int32_t kMaxMultLog = 20;     // quantiser multipliers stay below 2^20
constexpr int32_t kScaleShiftTop = 18;  // scale indices carry at most 18 extra bits
constexpr uint32_t kLog2Of10Quarter = 0xD49A784Cu;  // log2(10) / 4, Q32
constexpr int64_t kLn2Q32 = 0xB17217F8;

// An index of the scale codes: symbol 0 escapes to esc_bits bits, symbol
// 170 - (n - 1) to 170 + 6 bits, any other gives symbol + n - 1; then the
// extra precision bits.
int32_t plus_get_idx(PlusState *s, const int16_t *tree, int32_t symbols, uint32_t *idx, int32_t n, int32_t esc_bits,
                     int32_t extra) {
  uint32_t sym = 0, v = 0;
  int32_t e = fex_huff(s, tree, symbols, &sym);
  if (e < 0) return e;
  // With n = 16 and esc_bits = 4, o is 15: symbol 0 gives 0..15, symbols 1..154 give 16..169, and
  // symbol 155, the last of 156, gives 170..233. With n = 64 and 6 bits the last of the 108
  // symbols, 107, plays the same part. Both codes thus cover 0..233 without a gap.
  const int32_t o = std::max(n - 1, 0);
  if (sym == 0) {
    if ((e = fex_read(s, esc_bits, idx)) < 0) return e;
  } else if (static_cast<int32_t>(sym) == 170 - o) {
    if ((e = fex_read(s, 6, &v)) < 0) return e;
    *idx = 170 + v;
  } else {
    *idx = sym + static_cast<uint32_t>(o);
  }
  // The extra bits become the low bits of the index: index 20 with two extra bits of value 3 gives
  // 83.
  if (extra > 0) {
    if ((e = fex_read(s, extra, &v)) < 0) return e;
    *idx = *idx << extra | v;
  }
  return 0;
}

// A quantiser multiplier: 1 doubled for every 1 bit before a 0 bit.
int32_t get_mult(PlusState *s, int32_t *mult) {
  int32_t k = 0;
  for (;;) {
    uint8_t b = 0;
    const int32_t e = fex_read_bit(s, &b);
    if (e < 0) return e;
    if (!b) break;
    // Bits 1, 1, 0 give a multiplier of 4. The limit also ends the loop on a long run of ones and
    // keeps the shift below inside an int32_t.
    if (++k >= kMaxMultLog) return fex_corrupt();
  }
  *mult = 1 << k;
  return 0;
}

// The start index on a grid of P positions scaled to K coefficients.
int32_t get_start_idx(PlusState *s, kwmadp_freqex_state *fx, int32_t K, int32_t *out) {
  const int32_t P = fx->n_start_pos;
  uint32_t v = 0;
  int32_t e = fex_read(s, 3, &v);
  if (e < 0) return e;
  int64_t vp;
  if (v < 7) {
    // Codes 0..6 are coarse positions, an eighth of the grid apart and rounded up: with P = 64,
    // code 3 gives position 24.
    vp = P > 8 ? (static_cast<int64_t>(v) * P + 7) / 8 : v;
    vp = std::min<int64_t>(std::max<int64_t>(vp, 0), P - 1);
  } else {
    uint32_t u = 0;
    if ((e = fex_read_trunc(s, P - 7, &u)) < 0) return e;
    // Code 7 reaches the positions the coarse codes leave out, so u has to step over one coarse
    // position after every d values. With P = 64, d is 7: u = 6 gives 7, u = 7 gives 9 (8 is
    // coarse), and from u = 49 on, past the last coarse position 48, the offset stays at 7, giving
    // 56..63.
    const int32_t d = P / 8 - 1;
    const int64_t q = d > 0 ? u / d : 0;
    vp = q < 7 ? u + q + 1 : static_cast<int64_t>(u) + 7;
  }
  if (vp >= K) return kErrBrokenFrame;
  // A grid coarser than the coefficients is stretched, rounding up: P = 64, K = 256 and position 9
  // give coefficient 36. A grid of K or more positions is used as coefficient indices directly,
  // which is why the check above compares with K.
  if (P < K) vp = std::min<int64_t>((static_cast<int64_t>(K) * vp + P - 1) / P, K - 1);
  if (vp < 0) return kErrBrokenFrame;
  *out = static_cast<int32_t>(vp);
  return 0;
}

// Rounds down: 4000 Hz in 2048 coefficients at a rate of 44100 gives bin 371. The 64-bit f keeps
// the product from overflowing.
int32_t hz_to_bin(int64_t f, int32_t n, int32_t rate) {
  const int32_t half = rate / 2;
  return half > 0 ? static_cast<int32_t>(f * n / half) : 0;
}

// Frame and tile header of the mode-1 syntax and the channels' band
// configurations.
int32_t dec_tile_config(AudObj *o, PlusState *s, FexTileState *t, int32_t size) {
  kwmadp_freqex_state *fx = &t->fx;
  const int32_t rate = o->sample_rate;
  uint32_t v = 0;
  int32_t e;
  // These fields are read only while the header is pending; tiles after that keep the end
  // frequency, the shared flag and both quantisers until the flag is set again.
  if (fx->frame_hdr_pending) {
    if ((e = fex_read(s, fx->freq_width, &v)) < 0) return e;
    fx->end_freq = kwmadp_freq_ex_inv_quant_cter(static_cast<int32_t>(v), fx->n_freq_levels, 4000, rate / 2);
    fx->shared = 0;
    if (t->n_fex_ch >= 2 && (e = fex_read_bit(s, &fx->shared)) < 0) return e;
    if ((e = get_mult(s, &fx->scale_bins_mult)) < 0) return e;
    // The scale resolution can be refused here, while the vector resolution below is only capped.
    // Each must follow its own multiplier read, since it works from the value just stored.
    if (kwmadp_freq_ex_set_sc_bins(fx) != 0) return fex_corrupt();
    if ((e = get_mult(s, &fx->mv_bins_mult)) < 0) return e;
    kwmadp_freq_ex_set_mv_bins(fx);
    // The overlay flag, the second-vector settings and the zero-run code are each read at most
    // once after a header, by the first tile that needs them. Clearing the marks here makes them
    // readable again.
    fx->overlay_read = fx->cb_read = 0;
    t->min_zero_run_read = 0;
    fx->frame_hdr_pending = 0;
  }
  fx->n_coded_ch = fx->shared ? 1 : t->n_fex_ch;
  // Unlike the marks above, this one is cleared for each tile: dec_bands reads the vector range
  // mode at the first band that copies.
  fx->mv_range_read = 0;
  if ((e = fex_read_bit(s, &fx->half)) < 0) return e;
  const int32_t n_coded = std::min(fx->n_coded_ch, t->n_fex_ch);
  bool any_mode2 = false;
  for (int32_t i = 0; i < n_coded; ++i) {
    FexChParam &c = t->ch[t->fex_ch[i]];
    // Value 5 (binary 101) means coded powers and signs, with mode 2 not allowed.
    if ((e = fex_read(s, 3, &v)) < 0) return e;
    c.power_coded = (v >> 2) & 1;
    c.mode2_allowed = (v >> 1) & 1;
    c.sign_coded = v & 1;
    any_mode2 = any_mode2 || c.mode2_allowed;
  }
  FexChParam &c0 = t->ch[t->fex_ch[0]];
  if (fx->shared)
    for (int32_t i = 1; i < t->n_fex_ch; ++i) {
      FexChParam &c = t->ch[t->fex_ch[i]];
      c.power_coded = c0.power_coded;
      c.mode2_allowed = c0.mode2_allowed;
      c.sign_coded = c0.sign_coded;
    }
  // The three bits are present only if some coded channel allows mode 2. Value 6 (110) sets
  // no_second_mv and makes cb_extra 2; the loop further down hands both to the other channels.
  if (any_mode2 && !fx->cb_read) {
    if ((e = fex_read(s, 3, &v)) < 0) return e;
    c0.no_second_mv = (v >> 2) & 1;
    c0.cb_extra = static_cast<int32_t>(v & 3);
    fx->cb_read = 1;
  }
  // Value 13 (1101) gives start mode 3, no prediction for copy vectors and prediction for noise
  // vectors.
  if ((e = fex_read(s, 4, &v)) < 0) return e;
  c0.start_mode = static_cast<uint8_t>(v >> 2);
  fx->pred_copy_mv = (v >> 1) & 1;
  fx->pred_noise_mv = v & 1;
  for (int32_t i = 1; i < t->n_fex_ch; ++i) {
    FexChParam &c = t->ch[t->fex_ch[i]];
    c.no_second_mv = c0.no_second_mv;
    c.cb_extra = c0.cb_extra;
    c.start_mode = c0.start_mode;
    c.mv_range_mode = c0.mv_range_mode;
  }
  // Channel 0's start mode, as the base layer's first channel sees it.
  const uint8_t sm0 = t->ch[0].start_mode;
  // Start modes 2 and 3 both let a channel that starts from its last coded position begin at 0.
  // Mode 3 alone also makes dec_bands skip the mask test and keeps the held coefficient of a split
  // tile from being put back.
  fx->overlap = sm0 == 2 || sm0 == 3;
  fx->start_mode3 = sm0 == 3;
  bool all_last = true;
  for (int32_t i = 0; i < n_coded; ++i) {
    FexChParam &c = t->ch[t->fex_ch[i]];
    if ((e = fex_read_bit(s, &c.from_last_coded)) < 0) return e;
    if (c.from_last_coded && !fx->overlap && !fx->overlay_read) {
      if ((e = fex_read_bit(s, &fx->overlay)) < 0) return e;
      fx->overlay_read = 1;
    }
    all_last = all_last && c.from_last_coded;
  }
  if (fx->shared)
    for (int32_t i = 1; i < t->n_fex_ch; ++i) t->ch[t->fex_ch[i]].from_last_coded = c0.from_last_coded;
  const int32_t K = o->sfrm_size;
  bool zero_run = true;
  // One start index serves the tile and is absent only if every coded channel starts from its last
  // coded position. In that case the zero-run code is needed only for the overlay or for start
  // mode 2.
  if (!all_last) {
    if ((e = get_start_idx(s, fx, K, &fx->start_idx)) < 0) return e;
  } else {
    zero_run = (fx->overlay && fx->overlay_read) || c0.start_mode == 2;
  }
  fx->end_idx = std::min(size, hz_to_bin(fx->end_freq, size, rate));
  if (zero_run && !t->min_zero_run_read) {
    if ((e = fex_read(s, 2, &v)) < 0) return e;
    fx->min_zero_run_code = static_cast<int32_t>(v);
    t->min_zero_run_read = 1;
  }
  fx->n_halves = 1;
  fx->tile_size = fx->size = size;
  fx->end_idx_full = fx->end_idx;
  // From here on size and end_idx count coefficients of one half, while tile_size and end_idx_full
  // keep the whole tile's. The end rounds up, so 371 becomes 186 and the pair holding the last
  // coefficient is not lost.
  if (fx->half) {
    fx->n_halves = 2;
    fx->size = size / 2;
    fx->end_idx = (fx->end_idx + 1) >> 1;
  }
  // Code 0 means a run of 1; other codes mean 150 Hz per step, at least 2 bins. At rate 44100 and
  // size 2048, code 2 gives 27. It uses the halved size, so it must come after the split above.
  const int32_t k = fx->min_zero_run_code;
  fx->min_zero_run = k == 0 ? 1 : std::max(hz_to_bin(150 * k, fx->size, rate), 2);
  // Band configurations: each claims one or more of the coded channels.
  uint8_t claimed[kPlusChannels] = {0};
  int32_t left = n_coded;
  if (left < 1) return fex_corrupt();
  int32_t result = 0;
  for (int32_t cfg = 0; cfg < fx->n_cfg; ++cfg) {
    int32_t ki = 0;
    while (ki < n_coded && claimed[ki]) ++ki;
    // The first unclaimed channel leads the configuration and receives its fields, which are then
    // copied to every channel that claims it.
    if (ki >= n_coded) return fex_corrupt();
    FexChParam &ck = t->ch[t->fex_ch[ki]];
    int32_t *sizes = t->band_cfg + static_cast<int64_t>(fx->max_coefs) * cfg;
    fx->cur_cfg = cfg;
    fx->cur_band_cfg = sizes;
    if ((e = fex_read(s, 2, &v)) < 0) return e;
    ck.size_flag = (v >> 1) & 1;
    ck.sizes_coded = v & 1;
    if ((e = fex_read(s, fx->n_bands_width, &v)) < 0) return e;
    const int32_t n = static_cast<int32_t>(v) + 1;
    if (ck.sizes_coded) {
      uint32_t min_size = 0;
      if ((e = fex_checked(s, freqex_dec_min_ratio_band_sizem(&s->r, &min_size))) < 0) return e;
      int32_t step_idx = 0, step = 0;
      uint8_t deviates = 0;
      // The number of sizes written is capped at max_coefs, but n itself is stored as read;
      // fex_dec_tile_v1 refuses a larger count before it lays out the bands.
      e = freqex_dec_band_sizem(&s->r, fx->sc_size_tbl, static_cast<int32_t>(min_size), sizes, ck.size_flag,
                                &step_idx, &step, s->fex->step_list + fx->max_coefs, s->fex->step_list, fx->max_coefs,
                                std::min(n, fx->max_coefs), &deviates);
      if ((e = fex_checked(s, e)) < 0) return e;
      result = e;
    }
    ck.n_sc_bands = ck.n_mv_bands = n;
    ck.band_cfg = cfg;
    // With a single channel left no bit is spent, and that channel takes the configuration.
    // Otherwise a 1 gives it to all unclaimed channels and a 0 is followed by one bit for each of
    // them. For three channels, bits 0, 1, 0, 1 claim the first and third, and the next
    // configuration goes to the second.
    uint8_t all = 1;
    if (left > 1 && (e = fex_read_bit(s, &all)) < 0) return e;
    int32_t took = 0;
    for (int32_t i = 0; i < n_coded; ++i) {
      if (claimed[i]) continue;
      uint8_t take = all;
      if (!all && (e = fex_read_bit(s, &take)) < 0) return e;
      if (!take) continue;
      FexChParam &c = t->ch[t->fex_ch[i]];
      c.band_cfg = cfg;
      c.size_flag = ck.size_flag;
      c.sizes_coded = ck.sizes_coded;
      c.n_sc_bands = c.n_mv_bands = n;
      claimed[i] = 1;
      ++took;
    }
    // A configuration nobody claims would make no progress, so it counts as corrupt.
    if (took == 0 || took > left) return fex_corrupt();
    left -= took;
    if (left == 0) {
      if (fx->shared)
        for (int32_t i = 1; i < t->n_fex_ch; ++i) {
          FexChParam &c = t->ch[t->fex_ch[i]];
          c.band_cfg = ck.band_cfg;
          c.size_flag = ck.size_flag;
          c.sizes_coded = ck.sizes_coded;
          c.n_sc_bands = c.n_mv_bands = n;
        }
      fx->overlay_only = 0;
      fx->sc_size_tbl = kwmadp_tbl_g_rgi_fex_band_sizes_m;
      return result;
    }
  }
  // The configurations ran out while some coded channel still had none.
  return fex_corrupt();
}

// The channel's bands of one (half) tile: scale, mode, vectors and the fill.
int32_t dec_bands(AudObj *o, PlusState *s, FexTileState *t, int32_t ch, int32_t *coef, FexBandCtx *bc) {
  kwmadp_freqex_state *fx = &t->fx;
  FexChBands &bd = t->bands[ch];
  const int32_t first = t->fex_ch[0];
  FexChBands &b0 = t->bands[first];
  const FexChParam &cp = t->ch[ch];
  const bool shared = fx->shared && t->n_fex_ch > 1;
  // Scale values are held in half steps of the index, so their range is 0..top, twice the number
  // of scale bins.
  const int32_t B = fx->scale_extra_bits, top = 2 * fx->scale_bins;
  // The entry after the lead bands is the regular start. Bands up to and including that index take
  // their start from the table, and later ones follow each other by band length, as the end of the
  // loop does.
  fx->lead_band_start[fx->n_lead_bands] = fx->start;
  fx->copy_next = fx->noise_next = fx->second_next = 0;
  fx->first_copy_pending = 1;
  fx->sb_idx = fx->sb_count = 0;
  int32_t e;
  for (int32_t b = 0; b < fx->n_mv_bands; ++b) {
    const int32_t L = fx->mv_band_size[b];
    if (b <= fx->n_lead_bands) fx->band_start = fx->lead_band_start[b];
    const int32_t S = fx->band_start;
    fx->band_size = L;
    if ((e = kwmadp_freqex_set_band_params(o, s, b)) < 0) return e;
    // Stays set until a band with a scale is met, so bands without one at the front leave the
    // start of the prediction to the first that has it.
    if (b == 0) fx->first_band = 1;
    bool coded = true;
    // With the mask in use, a band is coded only if at least one of its positions is marked:
    // position 19 is bit 3 of byte 2. Positions outside the row count as unmarked. An unmarked
    // band has no scale in the stream and leaves the predictor as it was.
    if (fx->use_valid_mask) {
      if (L < 1) {
        coded = false;
      } else if (coef != nullptr && !fx->start_mode3) {
        coded = false;
        const int32_t bits = fx->half ? o->frame / 2 : o->frame;
        for (int32_t p = S; p < S + L && !coded; ++p)
          coded = p >= 0 && p < bits && ((fx->mask_row[p >> 3] >> (p & 7)) & 1);
      }
    }
    if (!coded) {
      bd.scale_q[b] = 0;
      bd.scale[b] = FastFloat{0, 0};
    } else {
      uint32_t idx = 0;
      // Only the first coded band of the tile is absolute: index 20 gives 41. The first coded band
      // of each later channel or half predicts from that value instead of from the band decoded
      // just before it.
      const bool absolute = fx->first_tile_band && fx->first_band;
      int64_t q;
      if (absolute) {
        e = plus_get_idx(s, kwmadp_tbl_g_fex_huff_sf_abs, kAbsSymbols, &idx, 16, 4, B);
        q = 2 * static_cast<int64_t>(idx) + 1;
      } else {
        if (fx->first_band) fx->prev_scale_q = fx->first_scale_q;
        e = plus_get_idx(s, kwmadp_tbl_g_fex_huff_sf_diff, kDiffSymbols, &idx, 64, 6, B);
        // With 234 scale bins top is 468, so index 117 adds 2 and index 116 subtracts 2; a
        // previous value of 41 becomes 43 or 39.
        q = 4 * static_cast<int64_t>(idx) + 2 - top + fx->prev_scale_q;
      }
      if (e < 0) {
        bd.scale[b] = FastFloat{0, 0};
        return e;
      }
      // An absolute index past the scale's range is a damaged field, as the
      // differential ones are held inside it.
      if (absolute && q > top) return fex_corrupt();
      // The predictor takes the limited value, so a difference that runs past either end does not
      // carry its excess into the next band.
      q = std::min<int64_t>(std::max<int64_t>(q, 0), top);
      fx->prev_scale_q = static_cast<int32_t>(q);
      if (absolute) fx->first_scale_q = fx->prev_scale_q;
      fx->first_tile_band = fx->first_band = 0;
      bd.scale_q[b] = fx->prev_scale_q;
      bd.scale[b] = fex_v1_scale(fx, bd.scale_q[b]);
    }
    fex_set_need_mv_coding(fx, t, b, coded ? 1 : 0, 1);
    // In shared mode the first channel that needs a band reads its mode and vectors, and later
    // channels take them from the first channel's arrays. That reader need not be the first
    // channel, whose own mask may have ruled the band out, hence a mark per band.
    if (shared && t->ord == 0) t->band_done[b] = 0;
    const bool done = shared && t->band_done[b];
    if (fx->need_mv) {
      int32_t m = 0;
      if (done) {
        m = b0.mode[b];
      } else {
        uint8_t a = 0, c = 0;
        if ((e = fex_read_bit(s, &a)) < 0) return e;
        // A 1 bit is mode 1. A 0 bit means copy, unless mode 2 is allowed, when a second bit
        // chooses between copy and kFexPeaksNoise.
        m = a;
        if (a == 0 && cp.mode2_allowed) {
          if ((e = fex_read_bit(s, &c)) < 0) return e;
          m = c ? kFexPeaksNoise : kFexCopy;
        }
        // Read once per tile, ahead of the power, sign and vector of the first band that copies,
        // and given to every channel.
        if ((m == kFexCopy || m == kFexPeaksNoise) && !fx->mv_range_read) {
          uint32_t r = 0;
          if ((e = fex_read(s, 2, &r)) < 0) return e;
          for (int32_t i = 0; i < kPlusChannels; ++i) t->ch[i].mv_range_mode = static_cast<int32_t>(r);
          fx->mv_range_read = 1;
        }
      }
      bd.mode[b] = m;
      if (done) {
        fex_copy_band(bd, b0, b);
        // Nothing is read for a shared band, but the running positions must move as if it had
        // been, or the following vectors would be taken from the wrong place.
        fex_mv_advance(fx, m, bd.mv[b], m == kFexPeaksNoise && !cp.no_second_mv ? bd.mv2[b] : -1);
      } else {
        // These values stand when the fields are not coded: unit power and positive sign. A
        // kFexPeaksNoise band never has a power field.
        int32_t power = kFexPowerOne, sign = 1, mv = 0, mv2 = 0;
        if (m != kFexPeaksNoise && cp.power_coded && (e = fex_dec_power(s, &power)) < 0) return e;
        if (cp.sign_coded) {
          uint8_t x = 0;
          if ((e = fex_read_bit(s, &x)) < 0) return e;
          sign = x ? -1 : 1;
        }
        if ((e = fex_dec_mv(o, s, t, m, &mv)) < 0) return e;
        if (m == kFexPeaksNoise && !cp.no_second_mv && (e = fex_dec_mv(o, s, t, 3, &mv2)) < 0) return e;
        bd.mv[b] = mv;
        bd.mv2[b] = mv2;
        bd.power[b] = power;
        bd.sign[b] = sign;
        bd.reverse[b] = 0;
        // Stored in the first channel's arrays even when another channel did the reading, since
        // that is where the later ones look.
        if (shared) {
          fex_copy_band(b0, bd, b);
          t->band_done[b] = 1;
        }
      }
      if (m == kFexPeaksNoise) {
        uint32_t idx = 0;
        // The second scale is a difference from this band's own first scale. It does not touch
        // prev_scale_q, so the next band still predicts from the first scale.
        if ((e = plus_get_idx(s, kwmadp_tbl_g_fex_huff_sf_diff, kDiffSymbols, &idx, 64, 6, B)) < 0) return e;
        int64_t q2 = 4 * static_cast<int64_t>(idx) + 2 - top + bd.scale_q[b];
        q2 = std::min<int64_t>(std::max<int64_t>(q2, 0), top);
        bd.scale2[b] = fex_v1_scale(fx, static_cast<int32_t>(q2));
      }
      // The band's whole length must lie inside the noise table from the vector's position on. The
      // second vector is the one that points into it in kFexPeaksNoise.
      if ((m == kFexNoise && L + bd.mv[b] > kFexNoiseLen) || (m == kFexPeaksNoise && L + bd.mv2[b] > kFexNoiseLen))
        return fex_corrupt();
    } else if (done) {
      // The channel needs no vector here, yet its running positions still follow the shared band.
      fex_mv_advance(fx, b0.mode[b], b0.mv[b], b0.mode[b] == kFexPeaksNoise && !cp.no_second_mv ? b0.mv2[b] : -1);
    } else if (S >= fx->last_coded || !fx->overlap) {
      fx->copy_next += L;
    }
    if ((e = kwmadp_freqex_recon_band(bc, bd, b, coef + S, coef, FastFloat{0, 0})) < 0) return e;
    // need_mv is tested as well because mode[b] is not written for a band without vectors and may
    // hold an earlier value.
    if ((bd.mode[b] == kFexCopy || bd.mode[b] == kFexPeaksNoise) && fx->need_mv &&
        (S >= fx->last_coded || !fx->overlap))
      fx->first_copy_pending = 0;
    if (b >= fx->n_lead_bands) fx->band_start += L;
  }
  return 0;
}

// Sums of the coefficient pairs into the first half, differences into the
// second: x[2i], x[2i + 1] -> (x[2i] + x[2i + 1]) / 2 at i and their
// half-difference at n / 2 + i.
void half_split(int32_t *x, int32_t n, int32_t *scratch) {
  const int32_t h = n / 2;
  for (int32_t i = 0; i < h; ++i) {
    // The 64-bit sum cannot overflow. Division truncates towards zero, so the pair 7, 2 becomes 4
    // and 2, which half_merge turns into 6 and 2: odd sums lose their last bit.
    const int64_t a = x[2 * i], b = x[2 * i + 1];
    scratch[i] = static_cast<int32_t>((a + b) / 2);
    scratch[h + i] = static_cast<int32_t>((a - b) / 2);
  }
  // The scratch buffer is needed because writing in place would overwrite pairs not yet read. It
  // must hold 2h entries; for an odd n the last coefficient stays untouched.
  std::memcpy(x, scratch, sizeof(int32_t) * static_cast<size_t>(2 * h));
}

// The inverse: each pair back at 2i, 2i + 1 as the sum and difference of the
// halves (wrapping as the fixed point does).
void half_merge(int32_t *x, int32_t n, int32_t *scratch) {
  const int32_t h = n / 2;
  for (int32_t i = 0; i < h; ++i) {
    const uint32_t a = static_cast<uint32_t>(x[i]), b = static_cast<uint32_t>(x[h + i]);
    scratch[2 * i] = static_cast<int32_t>(a + b);
    scratch[2 * i + 1] = static_cast<int32_t>(a - b);
  }
  std::memcpy(x, scratch, sizeof(int32_t) * static_cast<size_t>(2 * h));
}

// The channel's band arrays of half h (the second half's follow the first's).
FexChBands half_view(const FexChBands &b, int32_t off) {
  // The copy holds moved pointers to the same storage, so what dec_bands writes through the view
  // lands in the channel's own arrays.
  FexChBands v = b;
  v.scale += off;
  v.scale2 += off;
  v.scale_q += off;
  v.mv += off;
  v.mv2 += off;
  v.mode += off;
  v.power += off;
  v.sign += off;
  v.reverse += off;
  return v;
}

}  // namespace

void kwmadp_freq_ex_set_mv_bins(kwmadp_freqex_state *fx) {
  // Skips the work while the multiplier is unchanged. A caller that changes the base must zero
  // mv_bins_last, which no multiplier equals, as fex_dec_tile_v1 does.
  if (fx->mv_bins_mult == fx->mv_bins_last) return;
  const int64_t M = static_cast<int64_t>(fx->mv_bins_base) * fx->mv_bins_mult;
  fx->mv_bins = static_cast<int32_t>(std::min<int64_t>(M, int64_t{1} << 30));
  fx->mv_bits = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(fx->mv_bins)));
  const int32_t Mi = fx->mv_bins;
  // With 256 positions the window is 31, split into 15 below and 16 above, and the rest is 224.
  fx->mv_win = Mi / 8 - 1;
  fx->mv_win_lo = Mi / 16 - 1;
  fx->mv_win_hi = Mi / 16;
  fx->mv_win_bits = fx->mv_bits - 3;
  fx->mv_rest = 7 * (Mi / 8);
  fx->mv_bins_last = fx->mv_bins_mult;
}

int32_t kwmadp_freq_ex_set_sc_bins(kwmadp_freqex_state *fx) {
  const int64_t S = static_cast<int64_t>(fx->scale_bins_base) * fx->scale_bins_mult;
  // The index codes give 234 values, so B is the largest number of extra bits with 2^B no greater
  // than the ratio: 936 bins give a ratio of 4 and B = 2. The bound on 2 * S below keeps
  // dec_bands' top inside an int32_t.
  const int64_t ratio = S / 234;
  int32_t B = 0;
  while (B < 40 && (int64_t{2} << B) <= ratio) ++B;
  // The conversion shifts by 18 - B: a finer resolution has no meaning.
  if (S < 1 || B > kScaleShiftTop || 2 * S > INT32_MAX) return kErrBrokenFrame;
  fx->scale_bins = static_cast<int32_t>(S);
  fx->scale_extra_bits = B;
  fx->scale_bins_last = fx->scale_bins_mult;
  return 0;
}

// Gives 10^(9q / (512 * 2^B)) as a mantissa with its count of fraction bits, less the offset O.
// With B = 0, q = 41 gives about 5.26.
FastFloat fex_v1_scale(const kwmadp_freqex_state *fx, int32_t q) {
  const int32_t O = fx->scale_frac_offset;
  const int32_t B = std::min(std::max(fx->scale_extra_bits, 0), kScaleShiftTop);
  const uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(9u * static_cast<uint32_t>(q)) << (kScaleShiftTop - B));
  if (x == 0) {
    FastFloat one = fast_float_from_float_pro(1.0f);
    one.f -= O;
    return one;
  }
  // e is the base-2 logarithm with 25 fraction bits. Adding 0x4000 rounds it to the nearest 1/1024
  // octave: bits 15..24 of g pick the table entry, the bits above are whole octaves, and r is the
  // signed remainder.
  const int64_t e = static_cast<int64_t>((static_cast<uint64_t>(x) * kLog2Of10Quarter) >> 32);
  const int64_t g = e + 0x4000;
  const int32_t i = static_cast<int32_t>((g >> 15) & 1023);
  const int64_t r = e - (g & 0xFE000000) - (static_cast<int64_t>(i) << 15);
  const int64_t T = kwmadp_tbl_g_fex_exp2_q30[i];
  // y is r times ln 2 with 42 fraction bits. The next two lines apply 1 + y + y^2 / 2 to the table
  // entry, enough for a remainder of at most half a table step.
  const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r * kLn2Q32) >> 15));
  const int64_t z = y + ((static_cast<int64_t>(y) * y) >> 43);
  const int64_t M = T + ((z * T) >> 42);
  return FastFloat{30 - static_cast<int32_t>(g >> 25) - O, static_cast<int32_t>(M)};
}

int32_t fex_dec_tile_v1(AudObj *o, PlusState *s, int32_t size) {
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  ProState *p = o->pro;
  int32_t e;
  if (fx->version >= 2) {
    const kwmadp_freqex_global_param *gp = &s->fex->gp[0];
    fx->scale_bins_base = kwmadp_freq_ex_idx_2_scale_bins(gp->sc_bins_idx);
    fx->mv_bins_base = kwmadp_freq_ex_idx_2_mv_bins(gp->mv_bins_idx);
    // The bases may have changed, so the cached multipliers are dropped to force both resolutions
    // to be computed again before any field is read.
    fx->scale_bins_last = fx->mv_bins_last = 0;
    if (kwmadp_freq_ex_set_sc_bins(fx) != 0) return fex_corrupt();
    kwmadp_freq_ex_set_mv_bins(fx);
  }
  if ((e = dec_tile_config(o, s, t, size)) < 0) return e;
  // Each half's band arrays lie behind the first's; the buffers hold two
  // halves only in plus mode 1.
  if (fx->half && fx->version >= 2) return fex_corrupt();
  for (int32_t i = 0, ord = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if (!t->ch_in_tile[ch]) continue;
    if (i >= fx->n_cfg) return fex_corrupt();
    PcInfo &pc = o->pc[ch];
    if (pc.coef == nullptr || pc.sfrm_size > fx->tile_size || fx->tile_size > o->frame) return fex_corrupt();
    // At a reduced output rate the channel holds only the coefficients it
    // plays: everything the tile reads or writes stays below them.
    const int32_t stored = p->reduced_rate ? fx->tile_size >> p->rate_shift : fx->tile_size;
    if ((e = freqex_set_group(o, s, ch, 1)) < 0) return e;
    if (fx->version == 1 && t->min_zero_run_read && s->nz_row != nullptr) {
      // The channel's own non-zero coefficients make its row.
      std::memset(s->nz_row, 0, static_cast<size_t>(o->frame / 8));
      for (int32_t k = 0; k < pc.sfrm_size && k < o->frame && k < stored; ++k)
        if (pc.coef[k] != 0) s->nz_row[k >> 3] = static_cast<uint8_t>(s->nz_row[k >> 3] | (1u << (k & 7)));
      // The row holds marks again, not a valid mask.
      fx->valid_done &= ~1u;
    } else if (fx->version == 3) {
      freqex_find_start_pos_overlay(o, s, ch);
    }
    fx->err = 0;
    t->cur_ch = ch;
    t->ord = ord;
    FexChParam &c = t->ch[ch];
    if (c.band_cfg < 0 || c.band_cfg >= fx->n_cfg) return fex_corrupt();
    fx->cur_cfg = c.band_cfg;
    fx->cur_band_cfg = t->band_cfg + static_cast<int64_t>(fx->max_coefs) * c.band_cfg;
    fex_set_last_coded(o, s, t, ch);
    // With shared parameters the first channel's start holds for all of them, so it is worked out
    // once.
    if (ord == 0 || !fx->shared) {
      fx->overlay_lo = fx->overlay_hi = 0;
      fx->overlay_range_set = 0;
      if (!c.from_last_coded) {
        fx->start = fx->start_idx;
      } else if (fx->overlap) {
        fx->start = 0;
      } else {
        fex_set_last_coded(o, s, t, ch);
        fx->start = fx->last_coded_full;
        if (fx->overlay) fx->start = freqex_find_start_pos_overlay(o, s, ch);
      }
      fx->start_full = fx->start;
      // start_full keeps the position in whole-tile coefficients, which the odd-start handling
      // below needs.
      if (fx->half) fx->start = fx->start_full / 2;
    }
    if (c.n_sc_bands < 0 || c.n_sc_bands > fx->max_coefs) return fex_corrupt();
    if ((e = fex_layout(o, s, t, ch)) < 0) return e;
    if (fx->err < 0) return fex_corrupt();
    if (fx->start_full < 0 || fx->start_full > fx->tile_size) return fex_corrupt();
    V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
    int32_t held = 0;
    const int32_t fb_before = hc.acc_shift;
    const bool split = fx->half;
    // An odd start cuts through a pair. With start_full = 37 the half starts at 18, whose pair is
    // coefficients 36 and 37, but 36 lies below the start. It is set aside and zeroed before the
    // split, then put back after the merge.
    const bool holds = split && (fx->start_full & 1) && fx->start_full <= stored;
    if (split) {
      if (holds) {
        held = pc.coef[fx->start_full - 1];
        pc.coef[fx->start_full - 1] = 0;
      }
      half_split(pc.coef, stored, t->half_buf);
    }
    FexBandCtx bc{};
    bc.fx = fx;
    bc.fb = hc.acc_shift - hc.allowance;
    bc.headroom = &hc.acc_shift;
    bc.buf = pc.coef;
    bc.buf_len = stored;
    bc.n = p->reduced_rate ? fx->size >> p->rate_shift : (p->up_rate ? fx->size << p->rate_shift : fx->size);
    bc.reduced = p->reduced_rate;
    bc.from_last_coded = c.from_last_coded;
    bc.power_coded = c.power_coded;
    bc.sign_coded = c.sign_coded;
    bc.no_second_mv = c.no_second_mv;
    bc.chex_on = p->chex_on;
    bc.rebuilt = p->pc[ch].rebuilt;
    bc.noise_win = t->noise_win;
    fx->cb_extra = c.cb_extra;
    // The loop points the band arrays and marks at one half at a time. The originals are restored
    // before the error check, so a failed tile does not leave shifted pointers behind.
    const FexChBands whole = t->bands[ch], whole0 = t->bands[t->fex_ch[0]];
    uint8_t *const done0 = t->band_done;
    for (int32_t h = 0; h < fx->n_halves && e >= 0; ++h) {
      const int32_t off = h * fx->max_coefs;
      t->bands[ch] = half_view(whole, off);
      // The first channel's arrays must show the same half, since shared parameters are copied
      // from and to them by band number.
      if (fx->shared) t->bands[t->fex_ch[0]] = ch == t->fex_ch[0] ? t->bands[ch] : half_view(whole0, off);
      t->band_done = done0 + off;
      if (h == 0 && ord == 0) fx->first_tile_band = 1;
      // Each half's scales start from the tile's first.
      if (h > 0) fx->first_band = 1;
      // The copy sources are the half's own coefficients.
      e = dec_bands(o, s, t, ch, pc.coef + h * (fx->n_halves > 1 ? stored / 2 : 0), &bc);
      // The band fill lowers the channel's fraction bits for both halves.
      bc.fb = hc.acc_shift - hc.allowance;
    }
    t->bands[ch] = whole;
    t->bands[t->fex_ch[0]] = ch == t->fex_ch[0] ? whole : whole0;
    t->band_done = done0;
    if (split) {
      half_merge(pc.coef, stored, t->half_buf);
      // The kept coefficient takes the fraction bits the fill left.
      const int32_t drop = std::min(std::max(fb_before - hc.acc_shift, 0), 31);
      // If the fill lowered the fraction bits from 12 to 10, a held 100 goes back as 25. In start
      // mode 3 the merged value stays.
      if (holds && held != 0 && !fx->start_mode3) pc.coef[fx->start_full - 1] = held >> drop;
    }
    if (e < 0) return e;
    ++ord;
  }
  // A last check that the reads did not run past the end of the plus field.
  return plus_bits_left(s) < 0 ? kErrPlusShort : 0;
}

}  // namespace olmk::wma
