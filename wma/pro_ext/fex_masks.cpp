// Frequency extension: the valid masks (which coefficients a band may fill,
// from the base layer's non-zero marks), the per-band set-up, the test for
// coded motion vectors, the overlay start, the scale reference below the
// fex start, and the coding-domain band layout.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "wma/pro_ext/fex_tile.h"

namespace olmk::wma {
namespace {

// Turns rows of one bit per coefficient, set where the base layer is non-zero, into masks set
// where a band may be filled, and lays out the bands over them. The conversion is done in place,
// so a row changes meaning once; the done flags in the tile's shared state keep a repeated call
// from flipping it back. Marks of dependent channels therefore have to be merged before a row is
// converted. Band set-up picks the row, triggers merge and conversion, and leaves the result in
// mask_row, which the overlay start search and the lead-band layout also read.
bool bit_at(const uint8_t *row, int32_t p) { return (row[p >> 3] >> (p & 7)) & 1; }
void set_bit(uint8_t *row, int32_t p) { row[p >> 3] = static_cast<uint8_t>(row[p >> 3] | (1u << (p & 7))); }
void clr_bit(uint8_t *row, int32_t p) { row[p >> 3] = static_cast<uint8_t>(row[p >> 3] & ~(1u << (p & 7))); }

int32_t row_bytes(const AudObj *o) { return o->frame > 0 ? o->frame / 8 : 0; }

// The row of channel ch, or -1 when no channel-extension group holds it.
int32_t row_of(const AudObj *o, const PlusState *s, int32_t ch, bool no_dep) {
  // With mode1, row 0 serves channels without a dependency and group g uses row g + 1. With mode23
  // the row is the channel itself, or its channel-extension group once that is coded, which can be
  // -1; the row getters turn -1 into a null pointer.
  const ProState *p = o->pro;
  if (p->mode1) return no_dep || ch < 0 || ch >= kPlusChannels ? 0 : s->dep[ch].group + 1;
  if (!p->mode23) return 0;
  if (p->chex_on && !s->first_pending && s->cx_coded) return fex_get_fex_ch(o, s, ch);
  return ch;
}

uint8_t *full_row(const AudObj *o, const PlusState *s, int32_t r) {
  if (s->nz_rows == nullptr || r < 0 || r >= s->nz_rows_n) return nullptr;
  return s->nz_rows + static_cast<int64_t>(row_bytes(o)) * r;
}

// Half tiles: rows of one bit per coefficient pair behind the full rows.
uint8_t *half_row(const AudObj *o, const PlusState *s, int32_t r) {
  if (s->nz_rows == nullptr || r < 0 || r >= s->nz_rows_n || !o->pro->mode1) return nullptr;
  // The half rows start after nz_rows_n full rows and take frame / 16 bytes each. With a frame of
  // 2048 a full row is 256 bytes and a half row 128.
  return s->nz_rows + static_cast<int64_t>(row_bytes(o)) * s->nz_rows_n + static_cast<int64_t>(o->frame) * r / 16;
}

}  // namespace

int32_t fex_get_fex_ch(const AudObj *o, const PlusState *s, int32_t ch) {
  if (!s->cx_coded) return ch;
  // The first group whose mask holds ch wins. The limit of 32 keeps the shift defined.
  for (int32_t i = 0; i < s->cx_groups && s->cx_grp_mask != nullptr && o->channels > 0; ++i)
    if (ch >= 0 && ch < 32 && (s->cx_grp_mask[i] >> ch) & 1u) return i;
  return -1;
}

// Rewrites non-zero marks as fillable bits: a position ends up set when it lies in a run of at
// least min_run zeros. Running it twice on one row would treat the mask as marks. With min_run 0
// it is a plain inversion.
void kwmadp_freqex_process_valid_mask_helper(uint8_t *row, int32_t n, int32_t min_run) {
  if (row == nullptr) return;
  if (min_run == 0) {
    for (int32_t p = 0; p < n; ++p) row[p >> 3] = static_cast<uint8_t>(row[p >> 3] ^ (1u << (p & 7)));
    return;
  }
  int32_t run = 0, run_start = 0;
  for (int32_t p = 0; p < n; ++p) {
    if (!bit_at(row, p)) {
      if (run == 0) run_start = p;
      ++run;
    } else {
      run = 0;
      clr_bit(row, p);
    }
    // Each bit is read before it is rewritten, so a run is left clear until it is long enough and
    // then back-filled. With min_run 3, the marks 0 0 0 1 0 become 1 1 1 0 0: position 2 sets 0 to
    // 2, and the last zero is too short a run.
    if (run == min_run && run_start < p)
      for (int32_t k = run_start; k < p; ++k) set_bit(row, k);
    if (run >= min_run) set_bit(row, p);
  }
}

// Gives joined channels a common set of marks, once until zero_mask_done is cleared. It works on
// raw marks, so it has to come before the helper converts the rows.
void freqex_process_zero_mask_x_ch(AudObj *o, PlusState *s) {
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  if (fx->zero_mask_done) return;
  const ProState *p = o->pro;
  const int32_t C = std::min<int32_t>(o->channels, kPlusChannels);
  const int32_t nb = o->cur_edges ? std::min<int32_t>(o->cur_bands, 28) : 0;
  const int32_t bits = row_bytes(o) * 8;
  // Tells whether channel c shares band k: in each band with channel extension on, never when it
  // depends on itself alone, otherwise where one of its groups has the band switched on.
  auto merges = [&](int32_t c, int32_t k) {
    if (p->chex_on) return true;
    if (s->dep[c].dep_mask == (1u << c)) return false;
    for (int32_t g = 0; g < s->n_ch_grps && g < 32 && g < p->group_count; ++g)
      if ((s->dep[c].grp_mask >> g) & 1u && p->groups[g].band_on[k] == 1) return true;
    return false;
  };
  auto band_copy = [&](uint8_t *to, const uint8_t *from, int32_t k) {
    const int32_t lo = std::max(o->cur_edges[k], 0), hi = std::min(o->cur_edges[k + 1], bits);
    for (int32_t q = lo; q < hi; ++q) {
      if (bit_at(from, q)) set_bit(to, q);
      else if (to != from) clr_bit(to, q);
    }
  };
  // Pass 0 ORs the members' marks into the row of their group's channel; pass 1 copies the merged
  // bands back to the members. Copying earlier would miss marks of channels not yet visited.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t u = 0; u < s->n_dep_rows && u < 32; ++u) {
      for (int32_t c = 0; c < C; ++c) {
        const int32_t tr = s->dep[c].group;
        if (!((s->dep[c].grp_mask >> u) & 1u) || tr == c) continue;
        const int32_t v = pass == 0 ? fex_get_fex_ch(o, s, c) : c;
        if (pass == 0 && tr == v) continue;
        uint8_t *rt = full_row(o, s, tr), *rc = full_row(o, s, c);
        if (rt == nullptr || rc == nullptr) continue;
        for (int32_t k = 0; k < nb; ++k) {
          if (!merges(c, k)) continue;
          if (pass == 0) {
            const int32_t lo = std::max(o->cur_edges[k], 0), hi = std::min(o->cur_edges[k + 1], bits);
            for (int32_t q = lo; q < hi; ++q)
              if (bit_at(rc, q)) set_bit(rt, q);
          } else {
            band_copy(rc, rt, k);
          }
        }
      }
    }
  }
  fx->zero_mask_done = 1;
}

// Converts row r at most once per min_zero_run value, tracked by one bit of valid_done, hence the
// limit of 32 rows. It does nothing unless use_valid_mask is set.
void freqex_process_valid_mask(AudObj *o, PlusState *s, int32_t r) {
  kwmadp_freqex_state *fx = &s->fex->tile->fx;
  if (!fx->use_valid_mask || r < 0 || r >= 32) return;
  if ((fx->valid_done >> r) & 1u) {
    if (fx->valid_done_run == fx->min_zero_run) return;
    fx->valid_done = 0;
    fx->zero_mask_done = 0;
  }
  if (o->pro->mode23) freqex_process_zero_mask_x_ch(o, s);
  uint8_t *row = full_row(o, s, r);
  const int32_t n = std::min(fx->tile_size, row_bytes(o) * 8);
  int32_t run = fx->min_zero_run;
  if (fx->half) {
    uint8_t *hr = half_row(o, s, r);
    if (hr != nullptr && row != nullptr && n >= 16) {
      // A pair counts as coded when either of its coefficients is. This must read the full row
      // while it still holds marks, before the helper overwrites it below.
      for (int32_t j = 0; j < n / 16 * 8; ++j) {
        if (bit_at(row, 2 * j) || bit_at(row, 2 * j + 1)) set_bit(hr, j);
        else clr_bit(hr, j);
      }
      kwmadp_freqex_process_valid_mask_helper(hr, n / 2, fx->min_zero_run);
    }
    // The half row counts pairs and the full row single coefficients, so a minimum run of 4 pairs
    // is 8 coefficients here.
    run *= 2;
  }
  kwmadp_freqex_process_valid_mask_helper(row, n, run);
  fx->valid_done |= 1u << r;
  fx->valid_done_run = fx->min_zero_run;
}

int32_t kwmadp_freqex_set_band_params(AudObj *o, PlusState *s, int32_t b) {
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  const int32_t ch = t->cur_ch;
  fx->band_idx = b;
  fx->no_dep = ch < 0 || ch >= kPlusChannels || s->dep[ch].group == -1;
  if (!fx->no_dep && fx->domain == 0 && fx->version == 1 && o->cur_edges != nullptr) {
    // A band depends on its group's row only where a transform of the
    // channel's groups covers one of the base bands under it.
    const int32_t sh = fx->half ? 1 : 0, nb = std::min<int32_t>(o->cur_bands, 28);
    // Half-tile positions are doubled to compare them with the full-resolution base edges. With
    // edges 0, 4, 8, 16 and a band covering 5 to 9, lo becomes 1 and hi 3, so base bands 1 and 2
    // are checked.
    const int64_t a = static_cast<int64_t>(fx->band_start) << sh;
    const int64_t z = static_cast<int64_t>(fx->band_start + fx->band_size) << sh;
    int32_t lo = 0, hi = nb;
    while (lo < nb && o->cur_edges[lo + 1] <= a) ++lo;
    for (int32_t j = 1; j <= nb; ++j)
      if (o->cur_edges[j] >= z) {
        hi = j;
        break;
      }
    const ProState *p = o->pro;
    bool joint = false;
    for (int32_t g = 0; g < p->group_count && g < 32 && !joint; ++g)
      if ((s->dep[ch].grp_mask >> g) & 1u)
        for (int32_t k = lo; k < hi && !joint; ++k) joint = p->groups[g].band_on[k] == 1;
    fx->no_dep = !joint;
  }
  // The mask matters where the band starts among coded coefficients; above them, in the
  // reconstruction domain or in a lead band, it is not consulted.
  fx->use_valid_mask = (fx->band_start < fx->last_coded || (fx->half && fx->band_start == fx->last_coded)) &&
                       fx->domain == 0 && b >= fx->n_lead_bands;
  if (o->pro->mode23 && (fx->overlay_range_set || (b >= fx->n_lead_bands && fx->use_valid_mask)))
    freqex_process_zero_mask_x_ch(o, s);
  // The row depends on no_dep as narrowed above, so this cannot move before the joint test.
  const int32_t r = row_of(o, s, ch, fx->no_dep);
  fx->mask_row = fx->half ? half_row(o, s, r) : full_row(o, s, r);
  // A channel no row holds has no valid mask: its bands are corrupt input.
  if (fx->use_valid_mask && fx->mask_row == nullptr) return kErrBrokenFrame;
  if (fx->use_valid_mask) freqex_process_valid_mask(o, s, r);
  return 0;
}

void fex_set_need_mv_coding(kwmadp_freqex_state *fx, const FexTileState *t, int32_t b, int32_t hint, int32_t step) {
  // Every band of the reconstruction domain codes its vectors; its scale
  // indices may not be in place yet.
  if (fx->version != 1 && !fx->v1_tile && fx->domain) {
    fx->need_mv = 1;
    return;
  }
  const int32_t i = t->bands[t->cur_ch].scale_q[b];
  // For integers this is x > mv_scale_thr: with a threshold of 3, x = 3 gives 6 >= 7 and fails, x
  // = 4 gives 8 >= 7 and passes. The 64-bit type keeps index times step from overflowing.
  auto above = [&](int64_t x) { return 2 * x >= 2 * static_cast<int64_t>(fx->mv_scale_thr) + 1; };
  if (fx->version == 1 || fx->v1_tile) fx->need_mv = above(i);
  else if (hint >= 1 && !fx->first_sf_flag) fx->need_mv = 1;
  else if (fx->n_sc_bands == fx->n_mv_bands) fx->need_mv = above(static_cast<int64_t>(i) * step);
  else fx->need_mv = fx->n_sc_in_mv[b] >= 1 && above(static_cast<int64_t>(i) * step);
}

// Finds the first fillable coefficient, or sfrm_size if there is none, and returns it unless the
// frequency limit below is higher. no_dep and use_valid_mask are borrowed and restored, but
// band_start stays 0 and mask_row stays on the full row.
int32_t freqex_find_start_pos_overlay(AudObj *o, PlusState *s, int32_t ch) {
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  const uint8_t no_dep = fx->no_dep, use = fx->use_valid_mask;
  fx->band_start = 0;
  fx->no_dep = ch < 0 || ch >= kPlusChannels || s->dep[ch].group == -1;
  // Without this flag freqex_process_valid_mask returns at once and the search would read raw
  // marks.
  fx->use_valid_mask = 1;
  if (o->pro->mode23) freqex_process_zero_mask_x_ch(o, s);
  const int32_t r = row_of(o, s, ch, fx->no_dep);
  fx->mask_row = full_row(o, s, r);
  freqex_process_valid_mask(o, s, r);
  const PcInfo &pc = o->pc[ch];
  int32_t pos = 0;
  if (pc.sfrm_size >= 1 && pc.coef != nullptr && !fx->start_mode3) {
    pos = pc.sfrm_size;
    const int32_t n = std::min<int32_t>(pc.sfrm_size, row_bytes(o) * 8);
    for (int32_t k = 0; k < n && fx->mask_row; ++k)
      if (bit_at(fx->mask_row, k)) {
        pos = k;
        break;
      }
  }
  fx->no_dep = no_dep;
  fx->use_valid_mask = use;
  const int32_t half_rate = o->sample_rate / 2;
  // Position of frequency 4000 on a scale where sfrm_size is half the sample rate: 2048
  // coefficients at 48000 give 341. With last_coded_full 600 that is cut to 300, and a first
  // fillable position of 350 still wins.
  const int32_t f = half_rate ? static_cast<int32_t>(static_cast<int64_t>(pc.sfrm_size) * 4000 / half_rate) : 0;
  return std::max(std::min(f, fx->last_coded_full / 2), pos);
}

// Measures the RMS of the coefficients just below start, converts it to decibels and returns it in
// units of step, rounded and never negative. Silence or no usable range gives 0.
int32_t kwmadp_freqex_comp_scale_ref_v2(const kwmadp_freqex_state *fx, const int32_t *coefs, int32_t fb, int32_t step) {
  const int32_t L0 = fx->n_sc_bands > 0 ? fx->sc_band_size[0] : 0;
  if (L0 < 1 || coefs == nullptr) return 0;
  // Ten coefficients rounded up to whole first scale bands: a band size of 4 gives 12. The next
  // line keeps the range from running below position 0.
  int32_t n = (10 + L0 - 1) / L0 * L0;
  n = std::min(n, fx->start);
  if (n < 1) return 0;
  // A negative fraction-bit count takes no pre-shift (the shift would be
  // undefined), and the exponent follows the shift actually applied.
  const int32_t h = std::min(std::max(fb / 2, 0), 31);
  uint64_t sum = 0;
  for (int32_t i = fx->start - n; i < fx->start; ++i) {
    const int64_t v = coefs[i] >> h;
    sum += static_cast<uint64_t>(v * v);
  }
  if (sum == 0) return 0;
  // Squaring doubles the fraction bits left after the pre-shift: fb 9 gives h 4 and F 10. F then
  // follows each shift of the sum, so the value stays the same while small sums gain precision
  // before the division.
  int32_t F = 2 * (fb - h);
  while (sum < 0x70000000u) sum <<= 1, ++F;
  uint64_t q = sum / static_cast<uint64_t>(n);
  while (q >= (uint64_t{1} << 31)) q >>= 2, F -= 2;
  const FastFloat r = fflt_sqrt(FastFloat{F, static_cast<int32_t>(q)});
  FastFloat r2{0, 0};
  // A zero root skips the logarithm, which would be minus infinity.
  if (r.m >= 1) {
    const float x = std::ldexp(static_cast<float>(r.m), -(r.f + fx->scale_frac_offset));
    const float d = static_cast<float>(20.0 * std::log10(static_cast<double>(x)));
    r2 = fast_float_from_float_pro(d);
  }
  const float v = std::ldexp(static_cast<float>(r2.m), -r2.f) / static_cast<float>(step > 0 ? step : 1);
  const int32_t out = roundf_1(v);
  return out < 0 ? 0 : out;
}

int32_t freqex_set_band_config(AudObj *o, PlusState *s, int32_t n_max, uint8_t which) {
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  const FexChParam &cp = t->ch[t->cur_ch];
  fx->n_lead_bands = 0;
  int32_t *sizes = which == 1 ? fx->mv_band_size : fx->sc_band_size;
  const int32_t cfg = cp.band_cfg >= 0 && cp.band_cfg < kPlusChannels ? cp.band_cfg : 0;
  // Coded sizes lie in one table of max_coefs entries per configuration; an out-of-range band_cfg
  // has already become 0.
  const int32_t *tbl = cp.sizes_coded ? t->band_cfg + static_cast<int64_t>(fx->max_coefs) * cfg : fx->sc_size_tbl;
  const int32_t cap = fx->max_coefs;
  n_max = std::min(n_max, cap);
  int32_t fixed_end = 0;
  if (!fx->overlay_range_set || fx->domain) {
    fx->lead_band_start[0] = fx->start;
    int32_t count = 0;
    // Retries the layout with a growing j until its fixed part reaches last_coded, the count no
    // longer exceeds j, or searching is off.
    for (int32_t j = 0;; ++j) {
      count = kwmadp_freqex_set_band_config_loop(n_max, fx->start, fx->end_idx, sizes, fx->min_band_size,
                                                 fx->max_band_size, cp.sizes_coded, cp.size_flag, tbl, j, &fixed_end,
                                                 cap);
      if (fixed_end >= fx->last_coded || count <= j || fx->band_search <= 1) break;
    }
    return count;
  }
  // Bands on runs of fillable coefficients inside the overlay range first.
  int32_t placed = 0;
  const PcInfo &pc0 = o->pc[o->sfrm_ch_idx[0]];
  // min_zero_run of at least 1 is needed for termination: with 0, an empty run would pass the
  // length test and the scan would never end. run_piece is a divisor.
  if (fx->band_search >= 2 && pc0.coef != nullptr && fx->mask_row != nullptr && fx->min_zero_run >= 1 &&
      fx->run_piece >= 1) {
    const int32_t hi = std::min(fx->overlay_hi, row_bytes(o) * 8);
    int32_t p = std::max(fx->overlay_lo, 0);
    for (;;) {
      int32_t run_start = -1, len = 0;
      for (; p < hi; ++p) {
        if (bit_at(fx->mask_row, p)) {
          if (len == 0) run_start = p;
          ++len;
          // A run touching the end of the range has no closing position, so it is accepted here.
          if (p + 1 == hi && len >= fx->min_zero_run) {
            ++p;
            break;
          }
        } else if (len >= fx->min_zero_run) {
          break;
        } else {
          len = 0;
        }
      }
      ++p;
      if (len < fx->min_zero_run) break;
      const int32_t room = cap / 2 - placed;
      if (room <= 0) break;
      // The run is cut into pieces of about run_piece, fewer when room is short. A run of 10 with
      // run_piece 4 gives 3 pieces sized 3, 3 and 4; dividing what remains by the pieces left
      // makes them add up exactly.
      const int32_t P = std::min(room, (len + fx->run_piece - 1) / fx->run_piece);
      int32_t rem = len, at = run_start;
      for (int32_t d = P; d >= 1; --d) {
        const int32_t sz = rem / d;
        fx->lead_band_start[placed] = at;
        sizes[placed] = sz;
        ++placed;
        rem -= sz;
        at += sz;
      }
    }
  }
  int32_t m = std::min(placed, n_max);
  // Mode 0 keeps no lead bands and just moves start to the first run; the layout below then
  // overwrites their sizes. Mode 1 keeps at most cap / 4, and start moves to the first one
  // dropped.
  if (fx->lead_mode == 0 && m >= 1) {
    fx->start = fx->lead_band_start[0];
    m = 0;
  } else if (fx->lead_mode == 1 && m > cap / 4) {
    m = cap / 4;
    fx->start = fx->lead_band_start[m];
  }
  fx->n_lead_bands = m;
  // The entry after the last lead band holds where the ordinary bands begin.
  fx->lead_band_start[m] = fx->start;
  const int32_t rest = kwmadp_freqex_set_band_config_loop(std::max(n_max - m, 0), fx->start, fx->end_idx, sizes + m,
                                                          fx->min_band_size, fx->max_band_size, cp.sizes_coded,
                                                          cp.size_flag, tbl, 0, &fixed_end, cap - m);
  return rest + m;
}

}  // namespace olmk::wma
