// Reconstruction-domain frequency extension of a frame's tiles, as far as the
// sub-frame carries it: the channels that take part, which of the frame's
// tiles carry parameters and which base-band gains, the updates of the
// reconstruction-domain global parameters and the base-band layout of each
// tile with gains. The band parameters of each tile are read when the
// reconstruction processor rebuilds it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wma/pro/plus.h"
#include "wma/pro_ext/chex.h"
#include "wma/pro_ext/fex_tile.h"

namespace olmk::wma {
namespace {

constexpr int32_t kMaxFrameTiles = 64;

int32_t corrupt() {
  say_corrupt();
  return kErrBrokenFrame;
}

int32_t refuse(const char *what) {
  std::fprintf(stderr, "WMA Pro: %s is not available\n", what);
  return kErrNotSupported;
}

// Fraction bits of the tiles' coefficients: those the base layer's PCM
// keeps for the processor.
constexpr int32_t kReconFracBits = 5;
constexpr int32_t kRfxSlots = 2;  // fex ordinals: at most two channels after extension
constexpr int32_t kSf2Symbols = 33;
constexpr int32_t kSf1dbSymbols = 98;
constexpr int32_t kSf1dbEscape = 97;

// The layer's field is complete when it is read: a read past its end is a
// damaged field.
int32_t get(PlusState *s, int32_t n, uint32_t *v) {
  *v = 0;
  if (n == 0) return 0;
  if (n < 0 || n > 24 || plus_bits_left(s) < n || !plus_needs(s, n)) return kErrPlusShort;
  *v = kcmn_bsr_read(&s->r, n);
  return 0;
}

int32_t get1(PlusState *s, uint8_t *v) {
  uint32_t u = 0;
  const int32_t e = get(s, 1, &u);
  *v = static_cast<uint8_t>(u);
  return e;
}

// The global-parameter readers check the buffer, not the field.
int32_t checked(const PlusState *s, int32_t e) {
  if (e == kErrOnHold) return kErrPlusShort;
  if (e < 0) return e;
  return plus_bits_left(s) < 0 ? kErrPlusShort : 0;
}

int32_t width_of(int32_t n) { return n >= 2 ? static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n - 1))) + 1 : 0; }

kwmadp_chex_tile *frame_tile(kwmadp_recon_proc *rp, int32_t i) {
  return &rp->ring[kwmadp_chex_off_set_buf(rp, rp->rfx, i)];
}

// An explicit count: f, then j - 1 in w(m) bits; f = 1 selects the first j
// of the n tiles, f = 0 the others. A count past the frame's tiles would
// select tiles of later frames: a damaged field.
int32_t explicit_count(PlusState *s, const kwmadp_recon_proc *rp, int32_t n, bool *sel) {
  uint32_t f = 0, v = 0;
  int32_t e;
  if ((e = get(s, 1, &f)) < 0 || (e = get(s, width_of(rp->m), &v)) < 0) return e;
  const int32_t j = static_cast<int32_t>(v) + 1;
  if (j > n) return corrupt();
  for (int32_t i = 0; i < n; ++i) sel[i] = (i < j) == (f == 1);
  return 0;
}

// A tile count that must equal the frame's.
int32_t tile_count(PlusState *s, const kwmadp_recon_proc *rp, int32_t n) {
  uint32_t v = 0;
  const int32_t e = get(s, width_of(rp->T), &v);
  if (e < 0) return e;
  return static_cast<int32_t>(v) + 1 != n ? corrupt() : 0;
}

// Group-update flags of plus mode 2 (set only, the caller clears them).
int32_t update_groups(PlusState *s, uint8_t *a, uint8_t *b, uint8_t *c, uint8_t *d) {
  uint32_t k = 0;
  uint8_t x = 0;
  int32_t e;
  if ((e = get(s, 2, &k)) < 0) return e;
  switch (k) {
    case 0: *a = *b = *c = *d = 1; break;
    case 1: *a = 1; break;
    case 2:
      if ((e = get1(s, &x)) < 0) return e;
      *(x ? c : b) = 1;
      break;
    default:
      if ((e = get1(s, &x)) < 0) return e;
      if (x) *c = 1;
      *a = *b = 1;
      break;
  }
  return 0;
}

// A tile without rfx parameters: no bands, no scale indices. With channel
// extension only channel 0 carries fex.
int32_t clear_tile(const ProState *p, const FexTileState *t, kwmadp_chex_tile *tile) {
  kwmadp_rfx_tile_info *info = tile->rfx;
  if (info == nullptr) return corrupt();
  info->n_sc_bands = info->n_mv_bands = info->n_base_bands = info->start = 0;
  for (int32_t c = 0; c < kRfxChannels; ++c) {
    if (!((tile->mask >> c) & 1u) || !t->ch_in_tile[c]) continue;
    if (p->chex_on && c != 0) return kErrPlusRange;
    info->ch[c].sc_pred = kRfxNoFex;
    info->ch[c].scale_q = nullptr;
  }
  return 0;
}

// Which of the n tiles carry parameters (plus mode 2 and 3 syntax);
// *count_read: plus mode 3 read the frame's tile count.
int32_t select_tiles(PlusState *s, const ProState *p, kwmadp_recon_proc *rp, int32_t n, bool *coded,
                     bool *count_read) {
  uint8_t sel = 0;
  int32_t e;
  if ((e = get1(s, &sel)) < 0) return e;
  if (sel == 0) {
    for (int32_t i = 0; i < n; ++i) coded[i] = frame_tile(rp, i)->coding_fex == 0;
    return 0;
  }
  int32_t k = 0;
  uint32_t v = 0;
  if (p->plus_mode == kPlusMode2 && s->implied_rfx) {
    if ((e = get(s, 1, &v)) < 0) return e;
    if (v == 0) k = 1;
    else if ((e = get(s, 1, &v)) < 0) return e;
    else k = v ? 3 : 2;
  } else {
    if ((e = get(s, 2, &v)) < 0) return e;
    k = static_cast<int32_t>(v);
  }
  switch (k) {
    case 0:
    case 1:
      for (int32_t i = 0; i < n; ++i) coded[i] = k == 1;
      return 0;
    case 2: return explicit_count(s, rp, n, coded);
    default:
      if (p->plus_mode == kPlusMode3 && s->present) {
        if ((e = tile_count(s, rp, n)) < 0) return e;
        *count_read = true;
      }
      for (int32_t i = 0; i < n; ++i) {
        if ((e = get(s, 1, &v)) < 0) return e;
        coded[i] = v == 1;
      }
      return 0;
  }
}

// Plus mode 3: the tiles with base-band gains.
int32_t select_gain_tiles(PlusState *s, kwmadp_recon_proc *rp, int32_t n, bool count_read, bool *bs) {
  uint32_t k = 0, v = 0;
  int32_t e;
  if ((e = get(s, 2, &k)) < 0) return e;
  switch (k) {
    case 0:
      for (int32_t i = 0; i < n; ++i) bs[i] = true;
      return 0;
    case 1:
      for (int32_t i = 0; i < n; ++i) bs[i] = !(frame_tile(rp, i)->status & kTileNoFx);
      return 0;
    case 2: return explicit_count(s, rp, n, bs);
    default:
      if (s->present && !count_read && (e = tile_count(s, rp, n)) < 0) return e;
      for (int32_t i = 0; i < n; ++i) {
        if ((e = get(s, 1, &v)) < 0) return e;
        bs[i] = v == 1;
      }
      return 0;
  }
}

}  // namespace

int32_t plus_dec_recon_fex(AudObj *o, PlusState *s, uint8_t *no_rfx) {
  const ProState *p = o->pro;
  ReconEnv *env = s->env;
  kwmadp_recon_proc *rp = env ? env->rp : nullptr;
  if (!s->rfx_coded) return 0;
  if (rp == nullptr || s->fex == nullptr || s->fex->tile == nullptr) return kErrBrokenFrame;
  FexGlobals *g = s->fex;
  FexTileState *t = g->tile;
  kwmadp_freqex_state *fx = &t->fx;
  kwmadp_freqex_global_param *gp = &g->gp[1];
  // The frame's tiles lie in the ring behind the rfx cursor.
  const int32_t n = std::min(rp->rfx_assigned, rp->E);
  s->rfx_run_first = nullptr;
  s->rfx_run_read = 0;
  s->rfx_field_open = 0;
  // The frame's tiles start without parameters: nothing a tile holds may
  // come from an earlier frame, whatever part of this field is read.
  for (int32_t i = 0; i < n && i < kMaxFrameTiles; ++i) {
    kwmadp_rfx_tile_info *info = frame_tile(rp, i)->rfx;
    if (info == nullptr) continue;
    info->n_sc_bands = info->n_mv_bands = info->n_base_bands = info->start = 0;
    for (RfxChRec &c : info->ch) c = RfxChRec{nullptr, 0, nullptr, 0, kRfxNoFex};
  }
  if (n >= 1) {
    t->n_fex_ch = 0;
    t->any_coded = 0;
    for (uint8_t &c : t->ch_in_tile) c = 0;
    const uint32_t mask = frame_tile(rp, 0)->mask;
    for (int32_t c = 0; c < o->channels && c < kPlusChannels; ++c) {
      if (!((mask >> c) & 1u)) continue;
      s->dep[c].dep_mask = mask;
      s->dep[c].grp_mask = 0;
      s->dep[c].group = 0;
      if (c == p->lfe) continue;
      t->fex_ch[t->n_fex_ch++] = c;
      t->ch_in_tile[c] = 1;
    }
    t->any_coded = t->n_fex_ch != 0;
  }
  s->rfx_active = n >= 1 && t->n_fex_ch >= 1;
  int32_t e = kwmadp_chex_tile_init(env);
  if (e < 0) return e;
  if (plus_bits_left(s) < 1) s->rfx_active = 0;
  if (fx->version != 1) fx->domain = 1;
  // The frame's tiles are at most the tiling's T (64).
  bool coded[kMaxFrameTiles] = {}, bs[kMaxFrameTiles] = {};
  if (n > kMaxFrameTiles) return corrupt();
  if (p->rfx_on) {
    rp->n_fx_tiles = rp->n_bs_tiles = 0;
    bool count_read = false;
    if (p->plus_mode == kPlusMode3 && s->rfx_active && !s->implied_rfx) {
      if ((e = get1(s, &s->rfx_active)) < 0) return e;
    }
    if (s->rfx_active && (e = select_tiles(s, p, rp, n, coded, &count_read)) < 0) return e;
    for (int32_t i = 0; i < n; ++i) {
      if (coded[i]) ++rp->n_fx_tiles;
      else frame_tile(rp, i)->status |= kTileNoFx;
    }
    s->rfx_base_gain = 0;
    if (p->plus_mode == kPlusMode2) {
      if (rp->n_fx_tiles >= 1) {
        uint8_t u = 0, a = 0, b = 0, c = 0, d = 0;
        if ((e = get1(s, &u)) < 0) return e;
        if (u) {
          if ((e = update_groups(s, &a, &b, &c, &d)) < 0) return e;
          g->domain = 1;
          if ((e = checked(s, kwmadp_freqex_dec_recon_global_param(&s->r, g, a, b, c, d))) < 0) return e;
        }
        if (gp->n_sc_bands + gp->r_band_lim > fx->max_coefs) return corrupt();
        uint8_t x = 0;
        if (!b && (e = get1(s, &x)) < 0) return e;
        if (x) {
          uint32_t q = 0, down = 0;
          if ((e = get(s, 2, &q)) < 0 || (e = get(s, 1, &down)) < 0) return e;
          const int32_t step = 125 << q;
          gp->freq += down ? -step : step;
        }
        if (gp->freq < 0) return corrupt();
        if (t->n_fex_ch >= 2 && (e = get1(s, &fx->shared)) < 0) return e;
      }
    } else {
      for (int32_t i = 0; i < n; ++i) frame_tile(rp, i)->status &= ~kTileCodeBs;
      if (s->rfx_active) {
        if ((e = get1(s, &s->rfx_base_gain)) < 0) return e;
        if (s->rfx_base_gain) {
          if ((e = select_gain_tiles(s, rp, n, count_read, bs)) < 0) return e;
          for (int32_t i = 0; i < n; ++i)
            if (bs[i]) frame_tile(rp, i)->status |= kTileCodeBs, ++rp->n_bs_tiles;
        }
      }
      if (rp->n_fx_tiles >= 1 || s->rfx_base_gain) {
        uint8_t u = 0, v = 0;
        if ((e = get1(s, &u)) < 0) return e;
        if (u && (e = get1(s, &v)) < 0) return e;
        g->domain = 1;
        g->base_gain = s->rfx_base_gain;
        if (u && v) {
          e = checked(s, kwmadp_freqex_dec_global_param_v3(&s->r, g, 1));
        } else {
          if (u && (e = checked(s, kwmadp_freqex_dec_global_param_v3(&s->r, g, 2))) < 0) return e;
          e = checked(s, kwmadp_freqex_dec_global_param_v3(&s->r, g, 4));
        }
        if (e < 0) return e;
        if (gp->n_sc_bands + gp->r_band_lim > fx->max_coefs) return corrupt();
        fx->shared = gp->share_params;
      }
    }
    s->rfx_bs_no_fex = 0;
    for (int32_t i = 0; i < n; ++i) {
      kwmadp_chex_tile *tile = frame_tile(rp, i);
      rp->rfx_pos = i;
      if ((tile->status & kTileCodeBs) && (tile->status & kTileNoFx)) s->rfx_bs_no_fex = 1;
      if (!(tile->status & kTileNoFx)) tile->status |= kTileCodeFx;
      else if ((e = clear_tile(p, t, tile)) < 0) return e;
    }
    if (p->plus_mode == kPlusMode3 && s->rfx_base_gain) {
      if (gp->r_band_lim < 0 || gp->r_band_lim > fx->max_coefs) return corrupt();
      for (int32_t i = 0; i < n; ++i) {
        kwmadp_chex_tile *tile = frame_tile(rp, i);
        if (!(tile->status & kTileCodeBs)) continue;
        if (tile->rfx == nullptr || tile->size < 1 || tile->size > rp->L) return corrupt();
        fx->tile_size = tile->size;
        fx->r_freq = gp->r_freq;
        fx->start = o->sample_rate > 0
                        ? static_cast<int32_t>(static_cast<int64_t>(tile->size) * gp->freq * 2 / o->sample_rate)
                        : 0;
        fx->r_size_tbl = gp->r_slope_sizes ? kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope
                                           : kwmadp_tbl_g_rgi_fex_band_sizes_m;
        fx->base_uncapped = fx->base_relayout = 0;
        if (s->rfx_bs_no_fex) {
          if (tile->status & kTileNoFx) fx->base_uncapped = 1;
          else fx->base_relayout = 1;
        }
        tile->rfx->n_base_bands = kwmadp_freqex_set_base_band_config(fx, gp->r_band_lim, o->sample_rate);
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    const kwmadp_chex_tile *tile = frame_tile(rp, i);
    // The band parameters of a tile with fex follow in the field; their
    // decoder is not built.
    if (tile->status & kTileCodeFx) return refuse("reconstruction-domain frequency-extension band parameters");
    if ((tile->status & kTileCodeBs) && s->rfx_run_first == nullptr) s->rfx_run_first = tile;
  }
  s->rfx_field_open = s->rfx_run_first != nullptr;
  *no_rfx = s->rfx_active ? 0 : 1;
  return 0;
}

namespace {

int32_t huff(PlusState *s, const int16_t *tree, int32_t symbols, uint32_t *sym) {
  uint32_t len = 0;
  const int32_t e = huff_dec_get(tree, &s->r, &len, sym, nullptr);
  if (e < 0 || len == 0 || *sym >= static_cast<uint32_t>(symbols)) return kErrBrokenFrame;
  if (plus_bits_left(s) < static_cast<int32_t>(len) || !plus_needs(s, static_cast<int32_t>(len))) return kErrPlusShort;
  kcmn_bsr_skip(&s->r, static_cast<int32_t>(len));
  return 0;
}

// One 1 dB difference of the main tree, with its escape.
int32_t delta_1db(PlusState *s, const int16_t *tree, int32_t *v) {
  uint32_t y = 0;
  int32_t e;
  if ((e = huff(s, tree, kSf1dbSymbols, &y)) < 0) return e;
  if (y < kSf1dbEscape) return *v = static_cast<int32_t>(y) - 32, 0;
  return fex_sf1db_escape(s, v);
}

// The base-band gains of the frame's tiles with gains, one group per tile
// in ring order from the first: per group a bit, 1 for absolute indices, 0
// for a literal first value and differences; in 1 dB steps the bit and the
// literal (7 bits) lead each group and the indices of the second-scale code
// or 1 dB differences follow, in 3 dB steps all groups' values follow as
// run-level sequences. Each tile's record points at its group's values.
int32_t dec_gains(PlusState *s, FexTileState *t, int32_t ord, int32_t ch, const kwmadp_chex_tile *first,
                  int32_t step) {
  kwmadp_recon_proc *rp = s->env->rp;
  const int32_t N = rp->n_bs_tiles;
  if (N < 1 || N > kMaxFrameTiles) return corrupt();
  RfxChRec *rec[kMaxFrameTiles];
  int32_t size[kMaxFrameTiles];
  uint8_t state[kMaxFrameTiles];
  const kwmadp_chex_tile *tile = first;
  int32_t total = 0;
  for (int32_t g = 0; g < N; ++g) {
    while (tile && !(tile->status & kTileCodeBs)) tile = kwmadp_chex_next_tile(rp, tile);
    if (tile == nullptr || tile->rfx == nullptr) return corrupt();
    rec[g] = &tile->rfx->ch[ch];
    size[g] = tile->rfx->n_base_bands;
    if (size[g] < 0 || size[g] > t->fx.max_coefs) return corrupt();
    total += size[g];
    tile = kwmadp_chex_next_tile(rp, tile);
  }
  int32_t *vals = t->rfx_vals[ord];
  int32_t &fill = t->rfx_fill[ord];
  const int32_t room = t->fx.max_coefs * rp->rfx_pool_size;
  if (vals == nullptr || fill + total > room) return corrupt();
  int32_t e;
  if (step == 3) {
    int32_t offset[kMaxFrameTiles];
    if ((e = fex_dec_sf_3db_sized(s, &t->fx, vals + fill, room - fill, size, N, state, offset)) < 0) return e;
    for (int32_t g = 0; g < N; ++g) {
      rec[g]->sf_q = vals + fill + offset[g];
      rec[g]->sf_mode = state[g];
    }
    fill += total;
    return 0;
  }
  uint32_t v = 0;
  int32_t at = fill;
  for (int32_t g = 0; g < N; ++g) {
    uint8_t b = 0;
    if ((e = get1(s, &b)) < 0) return e;
    state[g] = b ? 5 : 1;
    if (!b && size[g] >= 1) {
      if ((e = get(s, 7, &v)) < 0) return e;
      vals[at] = static_cast<int32_t>(v);
    }
    at += size[g];
  }
  const int16_t *main_tree = nullptr;
  at = fill;
  for (int32_t g = 0; g < N; ++g) {
    for (int32_t i = state[g] == 1 ? 1 : 0; i < size[g]; ++i) {
      if (state[g] == 5) {
        if ((e = huff(s, kwmadp_tbl_g_fex_huff_sf2, kSf2Symbols, &v)) < 0) return e;
        vals[at + i] = static_cast<int32_t>(v) - 16;
      } else {
        if (main_tree == nullptr && (e = fex_sf_tree(kFexSf1db, &main_tree)) < 0) return e;
        if ((e = delta_1db(s, main_tree, &vals[at + i])) < 0) return e;
      }
    }
    rec[g]->sf_q = vals + at;
    rec[g]->sf_mode = state[g];
    at += size[g];
  }
  fill = at;
  return 0;
}

// The tile's parameters: decoded for channel 0, the gains of the frame's
// run read by its first tile while the frame's field is open.
int32_t rfx_tile_params(AudObj *o, PlusState *s, kwmadp_chex_tile *tile, int32_t ch) {
  const ProState *p = o->pro;
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  const kwmadp_freqex_global_param *gp = &s->fex->gp[1];
  if (ch != 0) return 0;
  if ((tile->status & kTileNoFx) && !(tile->status & kTileCodeBs)) return clear_tile(p, t, tile);
  if (!t->any_coded) return corrupt();
  if (tile->status & kTileCodeFx) return refuse("reconstruction-domain frequency-extension band parameters");
  const int32_t size = tile->size;
  fx->tile_size = fx->size = size;
  fx->start = o->sample_rate > 0 ? static_cast<int32_t>(static_cast<int64_t>(size) * gp->freq * 2 / o->sample_rate) : 0;
  fx->r_freq = gp->r_freq;
  fx->r_size_tbl = gp->r_slope_sizes ? kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope : kwmadp_tbl_g_rgi_fex_band_sizes_m;
  fx->base_uncapped = fx->base_relayout = 0;
  if (p->plus_mode == 3 && s->rfx_bs_no_fex && (tile->status & kTileCodeBs)) {
    if (tile->status & kTileNoFx) fx->base_uncapped = 1;
    else fx->base_relayout = 1;
  }
  if (gp->r_band_lim < 0 || gp->r_band_lim > fx->max_coefs) return corrupt();
  const int32_t n_base = gp->r_band_lim >= 1 ? kwmadp_freqex_set_base_band_config(fx, gp->r_band_lim, o->sample_rate) : 0;
  int32_t e;
  for (int32_t ord = 0; ord < t->n_fex_ch; ++ord) {
    const int32_t c = t->fex_ch[ord];
    if (ord >= kRfxSlots || c < 0 || c >= kRfxChannels || (p->chex_on && ord != 0)) return corrupt();
    if (s->rfx_run_read || n_base == 0) continue;
    // Only the run's first tile reads, and only from its own frame's field.
    if (tile != s->rfx_run_first || !s->rfx_field_open) return corrupt();
    t->rfx_fill[ord] = 0;
    if (gp->r_scale_step != 1 && gp->r_scale_step != 3) return kErrFail;
    if ((e = dec_gains(s, t, ord, c, tile, gp->r_scale_step)) < 0) return e;
  }
  s->rfx_run_read = 1;
  kwmadp_rfx_tile_info *R = tile->rfx;
  R->n_sc_bands = R->n_mv_bands = 0;
  R->n_base_bands = n_base;
  R->start = fx->start;
  return 0;
}

}  // namespace

int32_t rfx_setup(PlusState *s) {
  FexTileState *t = s->fex ? s->fex->tile : nullptr;
  kwmadp_recon_proc *rp = s->env ? s->env->rp : nullptr;
  if (t == nullptr || rp == nullptr) return kErrBrokenFrame;
  const size_t per = static_cast<size_t>(t->fx.max_coefs) * static_cast<size_t>(rp->rfx_pool_size);
  const size_t n = static_cast<size_t>(t->fx.max_coefs);
  t->rfx_block = std::calloc(1, kRfxSlots * per * sizeof(int32_t) + n * sizeof(FastFloat));
  if (t->rfx_block == nullptr) return kProErrNoMemory;
  int32_t *w = static_cast<int32_t *>(t->rfx_block);
  for (int32_t i = 0; i < kRfxSlots; ++i) t->rfx_vals[i] = w + per * static_cast<size_t>(i);
  t->rfx_gains = reinterpret_cast<FastFloat *>(w + kRfxSlots * per);
  return 0;
}

void rfx_teardown(PlusState *s) {
  FexTileState *t = s->fex ? s->fex->tile : nullptr;
  if (t == nullptr) return;
  std::free(t->rfx_block);
  t->rfx_block = nullptr;
  t->rfx_vals[0] = t->rfx_vals[1] = nullptr;
  t->rfx_gains = nullptr;
}

int32_t rfx_recon_tile(void *obj, int32_t ch, kwmadp_chex_tile *tile, int32_t *coef, int32_t *copy) {
  AudObj *o = static_cast<AudObj *>(obj);
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr || s->fex == nullptr || s->fex->tile == nullptr || s->env == nullptr || tile->rfx == nullptr ||
      ch < 0 || ch >= kRfxChannels)
    return corrupt();
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  const kwmadp_freqex_global_param *gp = &s->fex->gp[1];
  if (p->mode23) fx->domain = 1;
  int32_t e = rfx_tile_params(o, s, tile, ch);
  fx->domain = 0;
  if (e < 0) return e;
  kwmadp_rfx_tile_info *R = tile->rfx;
  RfxChRec &rec = R->ch[ch];
  const int32_t size = tile->size;
  if (p->plus_mode == 3) {
    if (tile->status & kTileNoFx) {
      R->n_sc_bands = R->n_mv_bands = 0;
      R->start = size;
      rec.sc_pred = kRfxNoFex;
    }
    if (!(tile->status & kTileCodeBs)) R->n_base_bands = 0;
  }
  if (R->start < 0 || R->start > size || ch >= p->post_channels) return corrupt();
  if (R->n_sc_bands != 0 || R->n_mv_bands != 0) return refuse("reconstruction-domain frequency-extension bands");
  std::memcpy(copy, coef, sizeof(int32_t) * static_cast<size_t>(size));
  std::memset(coef + R->start, 0, sizeof(int32_t) * static_cast<size_t>(size - R->start));
  const int32_t nb = R->n_base_bands;
  if (nb == 0) return 0;
  if (nb < 0 || nb > fx->max_coefs || rec.sf_q == nullptr) return corrupt();
  // The layout of channel 0's call belongs to this tile.
  const int32_t *sizes = fx->base_band_size;
  if ((e = fex_rfx_base_gains(fx, rec.sf_mode, nb, sizes, rec.sf_q, t->rfx_gains, coef, size, kReconFracBits,
                              gp->r_scale_step)) < 0)
    return e;
  for (int32_t i = 0, pos = 0; i < nb; pos += sizes[i++]) {
    if (sizes[i] < 0 || pos + sizes[i] > size) return corrupt();
    fex_apply_gain(coef + pos, sizes[i], t->rfx_gains[i]);
  }
  return 0;
}

}  // namespace olmk::wma
