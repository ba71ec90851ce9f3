// Base plus: its state at creation, the tile entry of every sub-frame, the
// band layout of a tile, and the overlay tile, which fills the holes of the
// base spectrum: runs of coefficients below the base's coded bandwidth that
// the base decoded as zero, cut into weighted ranges.
#include <cstdlib>
#include <cstring>

#include "wma/pro/plus_bp.h"

namespace olmk::wma {
namespace {

int32_t log2i(int32_t v) { return v > 0 ? static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(v))) : 0; }

// Bits are stored lowest first: index 10 is bit 2 of byte 1. A set bit closes a position, a clear
// one is a hole.
bool bit_of(const uint8_t *m, int32_t i) { return (m[i >> 3] >> (i & 7)) & 1u; }
void set_bit(uint8_t *m, int32_t i) { m[i >> 3] = static_cast<uint8_t>(m[i >> 3] | (1u << (i & 7))); }

int32_t corrupt() {
  say_corrupt();
  return kErrBrokenFrame;
}

// Also true when the sub-frame has no channels.
bool base_is_zero(const AudObj *o) {
  for (int32_t i = 0; i < o->sfrm_channels; ++i)
    if (o->pc[o->sfrm_ch_idx[i]].coded) return false;
  return true;
}

// The decoders go back to the packet and the core's standard method.
void standard_method(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  // Position -1 lies before the first coefficient, so a first run of r lands on index r.
  o->coef_idx = -1;
  o->pro->slot = kwmadp_get_nxt_run_dec_vec_tbl_idx;
  kwmadp_reset_run_level_state(ctx);
}

// Range weights of a channel (or its single weight) for an overlay tile.
int32_t read_weights(PlusState *s, BpChannel &c) {
  const BpHeader &h = s->bph;
  // The run-level state is shared by the channels, so it restarts for each set of weights.
  s->rl.pos = 0;
  s->rl.sub = 0;
  if (!h.single_weight) return dec_wt_run_level(s, c.weights, c.range_count);
  // The field is just wide enough for 16 / weight_step values: step 1 gives 16 values in 4 bits,
  // step 3 gives 5 values in 3 bits. With fewer than two values nothing is read and the weight is
  // 0.
  const int32_t w = 16 / (h.weight_step > 0 ? h.weight_step : 1);
  const int32_t bits = w < 2 ? 0 : log2i(w - 1) + 1;
  if (!plus_needs(s, bits)) return kErrPlusShort;
  c.single_weight = bits > 0 ? static_cast<int32_t>(kcmn_bsr_read(&s->r, bits)) : 0;
  return 0;
}

// The next hole after index i, k holes on; stops at last. *hole tells
// whether the index found is a hole.
int32_t next_hole(const uint8_t *mask, int32_t i, int64_t k, int32_t last, bool *hole) {
  *hole = false;
  // With bits 1 and 2 set and 3 and 4 clear, two holes on from index 0 is index 4. If last is
  // reached first, k stays positive and no hole is reported.
  while (k > 0 && i < last) {
    ++i;
    if (!bit_of(mask, i)) --k;
  }
  *hole = k == 0 && i >= 0 && !bit_of(mask, i);
  return i;
}

// The levels of one coded channel, over its holes only.
int32_t overlay_levels(DecCtx *ctx, int32_t ch) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PcInfo *pc = &o->pc[ch];
  const BpChannel &c = p->plus->bp_state->ch[ch];
  // A rebuilt channel still has its levels read, to keep the reader in step, but nothing is
  // stored.
  int32_t *dst = p->pc[ch].rebuilt ? nullptr : pc->coef;
  const int32_t n = o->sfrm_size, last = n - 1, size = pc->sfrm_size;
  if (size < 1 || n < 1) return corrupt();
  // Width of an escaped run, taken from the coded count: 512 coefficients need log2(511) + 1 = 9
  // bits.
  p->rl.esc_run_width = static_cast<uint16_t>(log2i(pc->coded_count - 1) + 1);
  o->coef_idx = -1;
  int32_t ci = -1;
  bool hole = false;
  int32_t r = p->slot(ctx, pc);
  if (r < 0) return r;
  // Two cursors move together: pos counts the coded positions as if the holes lay side by side,
  // while ci is the matching index in the real spectrum. Both advance by last_run + 1.
  int32_t pos = o->coef_idx + o->last_run + 1;
  ci = next_hole(c.mask, ci, static_cast<int64_t>(o->last_run) + 1, last, &hole);
  for (;;) {
    if (pos < 0) return corrupt();
    if (pos > last) break;
    // A value past the last hole would land on a base coefficient.
    if (dst != nullptr && hole && ci < size) dst[ci] = bp_level_value(o);
    // The last position is filled, so no further symbol may be read.
    if (pos == last) break;
    o->coef_idx = static_cast<int16_t>(pos);
    if ((r = p->slot(ctx, pc)) < 0) return r;
    pos = o->coef_idx + o->last_run + 1;
    ci = next_hole(c.mask, ci, static_cast<int64_t>(o->last_run) + 1, last, &hole);
  }
  // coef_idx is narrowed to 16 bits, hence the cap. A pos equal to n is a run that ends exactly at
  // the tile's end and is accepted; anything beyond is refused.
  o->coef_idx = static_cast<int16_t>(pos > INT16_MAX ? INT16_MAX : pos);
  if (pos > n) return corrupt();
  return 0;
}

// Fills s->bp, the view set up ahead of the peak decoders, with pointers into the base-plus state,
// so writes through it change the channels themselves. Channels outside the sub-frame and rebuilt
// ones keep a null coefs pointer.
void point_view(AudObj *o, PlusState *s) {
  BpState *b = s->bp_state;
  s->bp.overlay = s->bph.overlay;
  s->bp.bands = b->bands;
  s->bp.edges = b->edges;
  for (int32_t c = 0; c < kPlusChannels; ++c) {
    s->bp.sf[c] = b->ch[c].sf;
    s->bp.coefs[c] = nullptr;
  }
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    s->bp.coefs[ch] = o->pro->pc[ch].rebuilt ? nullptr : o->pc[ch].coef;
  }
}

}  // namespace

// Base peaks inside a tile, then the base-peak pair after the ranges of an
// overlay tile; shared by both kinds of tile.
int32_t bp_tile_peaks(AudObj *o, PlusState *s, bool overlay) {
  BpState *b = s->bp_state;
  ProState *p = o->pro;
  point_view(o, s);
  int32_t r = plus_dec_base_peak(o, s);
  if (r < 0) return r;
  const int32_t cb = p->coef_bound;
  // m ends as the longest coded length among the channels, but at least the base's bound.
  int32_t m = cb;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if ((r = plus_dec_base_peak_ch(o, s, ch)) < 0) return r;
    if (p->pc[ch].coded_len > m) m = p->pc[ch].coded_len;
  }
  if (!overlay || !s->peak_result) return 0;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    BpChannel &c = b->ch[o->sfrm_ch_idx[i]];
    // Two entries are written past the counted ranges: the peak pair and the -1 terminator.
    // range_count is not raised, so the pair lies behind the ranges. A bound of 300 and a longest
    // length of 340 give 300..339; without any extension the pair is empty, 300..299.
    if (c.range_count > kBpMaxRanges - 1) return corrupt();
    c.ranges[c.range_count][0] = static_cast<int16_t>(cb);
    c.ranges[c.range_count][1] = static_cast<int16_t>(m - 1);
    c.ranges[c.range_count + 1][0] = c.ranges[c.range_count + 1][1] = -1;
  }
  return 0;
}

// Puts back the scale factors saved in s->peak. It runs after reconstruction, which still has to
// see the values the peaks left, and does nothing unless peaks were decoded in a stream of the
// right version and mode.
void bp_restore_peak_sf(AudObj *o, PlusState *s) {
  const ProState *p = o->pro;
  if (o->version <= 2 || !p->mode23 || p->plus_mode <= kPlusMode2 || !s->peak_result) return;
  BpState *b = s->bp_state;
  const int32_t n = b->bands < kPeakBands ? b->bands : kPeakBands;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    std::memcpy(b->ch[ch].sf, s->peak[ch].saved, sizeof(int32_t) * static_cast<size_t>(n < 0 ? 0 : n));
  }
}

int32_t bp_setup(AudObj *o, PlusState *s) {
  const ProState *p = o->pro;
  if (!p->bp_on) return 0;
  BpState *b = static_cast<BpState *>(std::calloc(1, sizeof(BpState)));
  if (b == nullptr) return kProErrNoMemory;
  // Attached before the remaining allocations, so bp_teardown can reach whatever exists if one of
  // them fails.
  s->bp_state = b;
  const int32_t C = p->post_channels, F = o->frame;
  // One block holds the masks of all channels, F / 8 + 1 bytes apart. The channels' mask pointers
  // lead into it and are not freed on their own.
  b->masks = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(C) * static_cast<size_t>(F / 8 + 1), 1));
  b->work_n = 2 * F + 8;
  b->work = static_cast<int16_t *>(std::calloc(static_cast<size_t>(b->work_n), sizeof(int16_t)));
  if (b->masks == nullptr || b->work == nullptr) return kProErrNoMemory;
  b->groups_n = C;
  int32_t r = kwmadp_alloc_ch_grp_info(&b->groups, C);
  if (r < 0) return r;
  for (int32_t i = 0; i < C; ++i) {
    b->groups[i].matrix = static_cast<int32_t *>(std::calloc(static_cast<size_t>(C * C), sizeof(int32_t)));
    if (b->groups[i].matrix == nullptr) return kProErrNoMemory;
  }
  for (int32_t c = 0; c < C && c < kPlusChannels; ++c) b->ch[c].mask = b->masks + static_cast<size_t>(c) * (F / 8 + 1);
  // The band layouts of all tables are worked out once here; a tile later just picks one by table
  // and shift.
  for (int32_t t = 0; t < kBpTables; ++t) {
    int32_t hz[kPeakBands];
    const int32_t n = bp_freq_table(t, hz);
    set_sf_idx(o, hz, n, b->bounds[t], b->counts[t]);
  }
  std::memcpy(b->edges, b->bounds[0], sizeof b->edges);
  return 0;
}

void bp_teardown(AudObj *o, PlusState *s) {
  BpState *b = s->bp_state;
  // Accepts a state that was never created, and clearing the pointer below makes a second call
  // harmless.
  if (b == nullptr) return;
  (void)o;
  kwmadp_del_ch_grp_info(&b->groups, b->groups_n);
  std::free(b->masks);
  std::free(b->work);
  std::free(b);
  s->bp_state = nullptr;
}

void bp_adapt(AudObj *o, PlusState *s) {
  BpState *b = s->bp_state;
  const int32_t t = s->bph.band_table < 0 || s->bph.band_table >= kBpTables ? 0 : s->bph.band_table;
  const int32_t size0 = o->sfrm_channels > 0 ? o->pc[o->sfrm_ch_idx[0]].sfrm_size : 0;
  // The first channel's size sets the shift for the whole tile: 2048 / 256 = 8 gives 3. A shift
  // without a layout falls back to 0.
  const int32_t q = size0 > 0 ? o->frame / size0 : 0;
  int32_t shift = q > 0 ? log2i(q) : 0;
  if (shift > 7 || shift >= o->size_count) shift = 0;
  b->bands = b->counts[t][shift];
  if (b->bands > kPeakBands) b->bands = kPeakBands;
  if (b->bands < 0) b->bands = 0;
  b->edges[0] = 0;
  kwmadp_base_plus_get_sf_idx(b->bounds[t], b->counts[t][0], b->edges, shift);
  // At most 28 core bands take part in the grouping. Without core edges group_starts keeps its
  // earlier content.
  const int32_t bark_n = o->cur_bands > 28 ? 28 : o->cur_bands;
  if (o->cur_edges != nullptr && bark_n > 0) bp_group_starts(b->edges, b->bands, o->cur_edges, bark_n, b->group_starts);
}

int32_t bp_overlay_tile(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  BpState *b = s->bp_state;
  BpHeader &h = s->bph;
  kcmn_bsr *rd = &s->r;
  // An overlay tile has no band table, linearity or order of its own, so these are fixed before
  // bp_adapt reads the table number.
  h.band_table = 0;
  h.linear = 1;
  h.order = 0;
  bp_adapt(o, s);
  if (h.restart) {
    if (h.repeat) {
      // The fields below take 1 + 1 + 1 + 2 + 1 = 6 bits, checked once for all. They stay in force
      // for later tiles, since restart is cleared here whether or not they were present.
      if (!plus_needs(s, 6)) return kErrPlusShort;
      h.hole_freq = static_cast<int32_t>(kcmn_bsr_read1(rd));
      h.full_split = static_cast<int32_t>(kcmn_bsr_read1(rd));
      h.single_weight = static_cast<uint8_t>(kcmn_bsr_read1(rd));
      h.weight_step = static_cast<int32_t>(kcmn_bsr_read(rd, 2)) + 1;
      h.weights_first = static_cast<uint8_t>(kcmn_bsr_read1(rd));
    }
    h.restart = 0;
  }
  // The core's channel groups and Bark bands.
  b->use = p->groups;
  b->use_count = p->group_count;
  const int32_t B = o->cur_bands;
  if (B < 1 || B > 28 || o->cur_edges == nullptr) return corrupt();
  // Replaces the layout bp_adapt has just set: an overlay tile works on the core's bands.
  b->bands = B;
  for (int32_t i = 0; i <= B; ++i) b->edges[i] = static_cast<int16_t>(o->cur_edges[i]);
  const int32_t size0 = o->sfrm_channels > 0 ? o->pc[o->sfrm_ch_idx[0]].sfrm_size : 0;
  // The least hole width is a frequency turned into coefficients. With 48000 samples per second
  // and a size of 2048, 400 * 2048 / 24000 gives 34; a size of 128 gives 2, which is raised to 4.
  // Ranges are split at that width or at half of it.
  const int32_t f = h.hole_freq ? 800 : 400, half = o->sample_rate / 2;
  const int32_t w = half > 0 ? static_cast<int32_t>(static_cast<int64_t>(f) * size0 / half) : 0;
  b->hole_width = w > 4 ? w : 4;
  b->split_width = h.full_split ? b->hole_width : b->hole_width >> 1;
  if (b->split_width < 1) b->split_width = 1;

  // Masks: the base's non-zero marks, closed above the coded bandwidth and
  // over holes narrower than the hole width.
  const int32_t cb = p->coef_bound;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    const int32_t size = o->pc[ch].sfrm_size;
    if (size < 8 || size > o->frame) return corrupt();
    // Everything starts closed. A rebuilt channel gets no mask of its own below and so offers no
    // holes of its own.
    std::memset(b->ch[ch].mask, 0xFF, static_cast<size_t>(size / 8));
  }
  for (int32_t g = 0; g < b->use_count && g < p->groups_n; ++g) {
    const kwmadp_ch_grp_info &grp = b->use[g];
    for (int32_t ch = 0; ch < o->channels && ch < kPlusChannels; ++ch) {
      if (!grp.member[ch] || p->pc[ch].rebuilt) continue;
      // Must come first for this channel, since the mask is then built from s->nz_row.
      int32_t r = freqex_set_group(o, s, ch, 0);
      if (r < 0) return corrupt();
      const int32_t size = o->pc[ch].sfrm_size;
      if (size < 8 || size > o->frame) return corrupt();
      bp_overlay_mask(s->nz_row, size, cb, b->hole_width, b->ch[ch].mask);
    }
  }
  // Joint bands share their coded positions between the members.
  if (!p->chex_on) {
    for (int32_t g = 0; g < b->use_count && g < p->groups_n; ++g) {
      const kwmadp_ch_grp_info &grp = b->use[g];
      // A predefined identity group mixes nothing, so its members keep separate masks.
      if (grp.predefined && grp.kind == kGroupIdentity) continue;
      for (int32_t band = 0; band < B; ++band) {
        if (!grp.band_on[band]) continue;
        const int32_t end = b->edges[band + 1] < cb ? b->edges[band + 1] : cb;
        for (int32_t i = b->edges[band] < 0 ? 0 : b->edges[band]; i < end; ++i) {
          // A position coded in one member is closed in all of them, so a hole remains only where
          // every member is zero.
          bool any = false;
          for (int32_t ch = 0; ch < o->channels && ch < kPlusChannels; ++ch)
            if (grp.member[ch] && i < o->pc[ch].sfrm_size && bit_of(b->ch[ch].mask, i)) any = true;
          if (!any) continue;
          for (int32_t ch = 0; ch < o->channels && ch < kPlusChannels; ++ch)
            if (grp.member[ch] && i < o->pc[ch].sfrm_size) set_bit(b->ch[ch].mask, i);
        }
      }
    }
  }
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    BpChannel &c = b->ch[ch];
    c.range_count = 0;
    // A count of 0 with a -1 pair is the empty list that rebuilt channels keep.
    c.ranges[0][0] = c.ranges[0][1] = -1;
    if (p->pc[ch].rebuilt) continue;
    const int32_t lim = cb < o->pc[ch].sfrm_size ? cb : o->pc[ch].sfrm_size;
    if (bp_mask_ranges(c.mask, lim, b->split_width, c.ranges, &c.range_count) < 0) return corrupt();
  }
  // With channel extension on, all channels follow the first one's ranges and holes. The mask is
  // copied only into a channel at least as long as the first.
  if (p->chex_on && o->sfrm_channels > 1) {
    const BpChannel &c0 = b->ch[o->sfrm_ch_idx[0]];
    const int32_t bytes = o->pc[o->sfrm_ch_idx[0]].sfrm_size / 8;
    for (int32_t i = 1; i < o->sfrm_channels; ++i) {
      BpChannel &c = b->ch[o->sfrm_ch_idx[i]];
      c.range_count = c0.range_count;
      std::memcpy(c.ranges, c0.ranges, sizeof c.ranges);
      if (o->pc[o->sfrm_ch_idx[i]].sfrm_size / 8 >= bytes) std::memcpy(c.mask, c0.mask, static_cast<size_t>(bytes));
    }
  }
  int32_t r = 0;
  // Weights come either here for all channels, or further down after a channel's coded bit and
  // then for coded channels only. Either way standard_method follows, because the levels need the
  // normal run-level method back.
  if (!h.weights_first) {
    for (int32_t i = 0; i < o->sfrm_channels && r == 0; ++i) r = read_weights(s, b->ch[o->sfrm_ch_idx[i]]);
    standard_method(ctx);
    if (r < 0) return r;
  }
  b->global_step = o->qstep_idx;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    PcInfo *pc = &o->pc[ch];
    const ProPc &pp = p->pc[ch];
    BpChannel &c = b->ch[ch];
    const int32_t nb = B < 28 ? B : 28;
    std::memcpy(c.sf, pp.mask_first ? pp.mask[0] : pp.mask[1], sizeof(int32_t) * static_cast<size_t>(nb));
    if (!plus_needs(s, 1)) return kErrPlusShort;
    const uint32_t bit = kcmn_bsr_read1(rd);
    // The bit can add the coded mark but not remove the base's; not_coded records the overlay's
    // part separately.
    if (bit) pc->coded = 1;
    c.not_coded = bit == 0;
    if (!bit) continue;
    if (h.weights_first) {
      r = read_weights(s, c);
      standard_method(ctx);
      if (r < 0) return r;
    }
    if ((r = overlay_levels(ctx, ch)) < 0) return r;
    standard_method(ctx);
  }
  // Peaks may add the range that reconstruction reads, and the saved scale factors return only
  // after it.
  if ((r = bp_tile_peaks(o, s, true)) < 0) return r;
  if ((r = bp_recon_coefs(o, s)) < 0) return r;
  bp_restore_peak_sf(o, s);
  return 0;
}

int32_t bpdec_tile(DecCtx *ctx, int32_t coded) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  BpState *b = s->bp_state;
  // Switches to the coded channels until kwmadp_set_orig_ch below. Errors are therefore carried in
  // r and not returned early.
  kwmadp_set_coded_ch(o);
  int32_t r = 0;
  if (!coded) {
    const bool zero = base_is_zero(o);
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      BpChannel &c = b->ch[o->sfrm_ch_idx[i]];
      // An uncoded tile breaks the chain of scale-factor prediction, so the next coded tile cannot
      // refer to it.
      c.prev_valid = 0;
      if (!s->bph.overlay && zero) c.not_coded = 1;
    }
    if (p->fex_on && !s->bph.overlay && zero) {
      freq_ex_set_ch_dep_grp(o, s, b->groups, b->group_count);
      freq_ex_zero_non_zero_mask(o, s);
    }
  } else {
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      // Noted before the tile is decoded, as an overlay tile may set pc->coded itself.
      b->base_coded[ch] = o->pc[ch].coded != 0;
    }
    // The core's run-level decoders read through p->reader. Pointing it at the plus field lets
    // them serve here, and both values go back before the result is looked at.
    kcmn_bsr *saved = p->reader;
    const int32_t shift = p->level_shift;
    p->reader = &s->r;
    p->level_shift = kBpLevelShift;
    r = s->bph.overlay ? bp_overlay_tile(ctx) : bp_exclusive_tile(ctx);
    p->reader = saved;
    p->level_shift = shift;
    // The field is complete: a decoder that runs out of it met a damaged
    // field, never a wait for more data.
    if (r == kErrOnHold) r = kErrPlusShort;
    // Whatever the tile left, the core's next channel starts afresh.
    standard_method(ctx);
  }
  if (r >= 0) {
    s->rl.pos = 0;
    s->rl.sub = 0;
  }
  kwmadp_set_orig_ch(o);
  return r;
}

int32_t plus_dec_base(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PlusState *s = o->pro->plus;
  if (s == nullptr || !s->bp_coded) return 0;
  if (s->bp_state == nullptr) return kErrPlusRange;
  int32_t coded = 0;
  if (s->bp_bit) {
    // A field that has run out before the presence bit skips the tile altogether, whereas a 0 bit
    // still goes through bpdec_tile.
    if (plus_bits_left(s) < 1) return 0;
    if (!plus_needs(s, 1)) return kErrPlusShort;
    coded = static_cast<int32_t>(kcmn_bsr_read1(&s->r));
  }
  return bpdec_tile(ctx, coded);
}

}  // namespace olmk::wma
