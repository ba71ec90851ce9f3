// Reconstruction-domain frequency extension of a frame's tiles: the channels
// that take part, which of the frame's tiles carry parameters and which
// base-band gains, the updates of the reconstruction-domain global
// parameters, the base-band layout of each tile with gains, and each tile's
// parameters (the run's gains and scale indices, hold counts, band modes and
// vectors), all read while the sub-frame's field is open; then, when the
// reconstruction processor rebuilds a tile, its bands from its own
// coefficients below the fex start or the noise table, and its gains.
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

namespace {

// The storage of a pool slot: its three size arrays, then per channel with
// band storage the six i32 band arrays; two fast-float arrays and the
// reverse flags per channel beside.
constexpr int32_t kSlotSizeArrays = 3;
constexpr int32_t kSlotBandWords = 6;
constexpr int32_t kSlotBandFloats = 2;

void bind_slot(FexTileState *t, const kwmadp_recon_proc *rp, kwmadp_rfx_tile_info *info) {
  const ptrdiff_t slot = info - rp->rfx_pool;
  if (t->rfx_slot_words == nullptr || slot < 0 || slot >= rp->rfx_pool_size) return;
  const size_t N = static_cast<size_t>(t->fx.max_coefs), k = static_cast<size_t>(slot);
  int32_t *w = t->rfx_slot_words + k * N * (kSlotSizeArrays + kRfxBandChannels * kSlotBandWords);
  FastFloat *f = t->rfx_slot_floats + k * N * kRfxBandChannels * kSlotBandFloats;
  uint8_t *u = t->rfx_slot_bytes + k * N * kRfxBandChannels;
  info->sc_size = w, w += N;
  info->mv_size = w, w += N;
  info->base_size = w, w += N;
  for (int32_t c = 0; c < kRfxBandChannels; ++c) {
    RfxBands &b = info->ch[c].bands;
    b.mode = w, w += N;
    b.mv = w, w += N;
    b.mv2 = w, w += N;
    b.power = w, w += N;
    b.sign = w, w += N;
    b.noise_start = w, w += N;
    b.scale = f, f += N;
    b.scale2 = f, f += N;
    b.reverse = u, u += N;
  }
}

// The band arrays of a channel's record as the band functions see them.
FexChBands view_of(RfxChRec &r, int32_t *noise) {
  FexChBands v{};
  v.scale = r.bands.scale;
  v.scale2 = r.bands.scale2;
  v.scale_q = r.scale_q;
  v.mv = r.bands.mv;
  v.mv2 = r.bands.mv2;
  v.mode = r.bands.mode;
  v.power = r.bands.power;
  v.sign = r.bands.sign;
  v.reverse = r.bands.reverse;
  v.scale_ref = r.scale_ref;
  v.sc_pred = r.sc_pred;
  v.noise_pos = noise;
  return v;
}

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

// A group of a frame's run: its tile carries base-band gains (plus mode 3)
// or fex (plus mode 2, where every tile with fex has the current layout).
bool gain_tile(const kwmadp_chex_tile *tile, bool bs) {
  return bs ? (tile->status & kTileCodeBs) != 0 : !(tile->status & kTileNoFx);
}

// The base-band gains of the run's N tiles with gains, one group per tile
// in ring order from the first: per group a bit, 1 for absolute indices, 0
// for a literal first value and differences; in 1 dB steps the bit and the
// literal (7 bits) lead each group and the indices of the second-scale code
// or 1 dB differences follow, in 3 dB steps all groups' values follow as
// run-level sequences. Each tile's record points at its group's values.
// size < 0: each group has its tile's base-band count.
int32_t dec_gains(PlusState *s, FexTileState *t, int32_t ord, int32_t ch, const kwmadp_chex_tile *first, int32_t step,
                  int32_t N, bool bs, int32_t fixed_size) {
  kwmadp_recon_proc *rp = s->env->rp;
  if (N < 1 || N > kMaxFrameTiles) return corrupt();
  RfxChRec *rec[kMaxFrameTiles];
  int32_t size[kMaxFrameTiles];
  uint8_t state[kMaxFrameTiles];
  const kwmadp_chex_tile *tile = first;
  int32_t total = 0;
  for (int32_t g = 0; g < N; ++g) {
    while (tile && !gain_tile(tile, bs)) tile = kwmadp_chex_next_tile(rp, tile);
    if (tile == nullptr || tile->rfx == nullptr) return corrupt();
    rec[g] = &tile->rfx->ch[ch];
    size[g] = fixed_size >= 0 ? fixed_size : tile->rfx->n_base_bands;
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

// The scale indices of the run's N1 tiles with fex, one group of n per
// tile in ring order from the first: 1 dB or 3 dB steps, a later channel
// possibly predicted from the first. Each tile's record points at its
// group's indices and takes the group's state as its prediction mode.
int32_t dec_scales(PlusState *s, FexTileState *t, int32_t ord, int32_t ch, const kwmadp_chex_tile *first,
                   int32_t step, int32_t N1, int32_t n) {
  kwmadp_recon_proc *rp = s->env->rp;
  kwmadp_freqex_state *fx = &t->fx;
  if (step != 1 && step != 3) return kErrFail;
  if (N1 < 1 || N1 > kMaxFrameTiles || n < 0 || n > fx->max_coefs) return corrupt();
  RfxChRec *rec[kMaxFrameTiles];
  const kwmadp_chex_tile *tile = first;
  for (int32_t g = 0; g < N1; ++g) {
    while (tile && (tile->status & kTileNoFx)) tile = kwmadp_chex_next_tile(rp, tile);
    if (tile == nullptr || tile->rfx == nullptr) return corrupt();
    rec[g] = &tile->rfx->ch[ch];
    tile = kwmadp_chex_next_tile(rp, tile);
  }
  int32_t e;
  if (ord != 0) {
    if ((e = get1(s, &fx->sf_ch_pred)) < 0) return e;
  } else {
    fx->first_sf_flag = 0;
    fx->sf_ch_pred = 0;
  }
  int32_t *vals = t->rfx_vals[ord];
  int32_t &fill = t->rfx_fill[ord];
  const int32_t room = fx->max_coefs * rp->rfx_pool_size;
  const int32_t total = N1 * n;
  if (vals == nullptr || fill + total > room) return corrupt();
  uint8_t state[kMaxFrameTiles];
  int32_t offset[kMaxFrameTiles];
  if (step == 1) {
    if ((e = fex_dec_sf_1db_uniform(s, fx, vals + fill, n, N1, state)) < 0) return e;
    for (int32_t g = 0; g < N1; ++g) offset[g] = g * n;
  } else if ((e = fex_dec_sf_3db_uniform(s, fx, vals + fill, room - fill, n, N1, state, offset)) < 0) {
    return e;
  }
  for (int32_t g = 0; g < N1; ++g) {
    if (offset[g] < 0 || offset[g] + n > room - fill) return corrupt();
    rec[g]->scale_q = vals + fill + offset[g];
    rec[g]->sc_pred = state[g];
  }
  fill += total;
  return 0;
}

}  // namespace

// A held channel reads nothing more of its tile: its parameters are the
// hold tile's.

int32_t rfx_dec_hold(PlusState *s, FexTileState *t, int32_t ord, int32_t N1, const kwmadp_chex_tile *tile,
                     const kwmadp_freqex_global_param *gp, bool *hold) {
  int32_t &cnt = t->rfx_hold[ord];
  *hold = false;
  if (cnt != 0) {
    const kwmadp_chex_tile *h = t->rfx_hold_tile[ord];
    if (h == nullptr || h->rfx == nullptr || !(h->status & kTileCodeFx)) {
      std::puts("encountered bit stream corruption!");
      return kErrBrokenFrame;
    }
    *hold = true;
    return 0;
  }
  int32_t e;
  if (ord != 0 && t->fx.shared) {
    cnt = t->rfx_hold[0] + 1;
    t->rfx_hold_tile[ord] = t->rfx_hold_tile[0];
    return 0;
  }
  uint8_t b = 0;
  if ((e = get1(s, &b)) < 0) return e;
  if (b == 0) {
    cnt = N1;
  } else {
    uint32_t inc = 0;
    do {
      if ((e = get(s, 3, &inc)) < 0) return e;
      cnt += static_cast<int32_t>(inc);
    } while (inc == 7 && cnt < N1);
    cnt += 1;
  }
  t->rfx_hold_tile[ord] = tile;
  if (gp->cb_set == 0) return fex_dec_mv_cb_set0(s, t, gp);
  for (int32_t i = 0; i < t->n_fex_ch; ++i) {
    FexChParam &c = t->ch[t->fex_ch[i]];
    c.mode2_allowed = c.power_coded = c.sign_coded = c.reverse_coded = 1;
  }
  return 0;
}

namespace {

// The band arrays of the tile's record take the hold tile's parameters.
void keep_held(const kwmadp_freqex_state *fx, RfxChRec &to, const RfxChRec &from, int32_t from_size) {
  const size_t n = static_cast<size_t>(fx->max_coefs);
  std::memcpy(to.bands.mode, from.bands.mode, n * sizeof(int32_t));
  std::memcpy(to.bands.mv, from.bands.mv, n * sizeof(int32_t));
  std::memcpy(to.bands.mv2, from.bands.mv2, n * sizeof(int32_t));
  std::memcpy(to.bands.power, from.bands.power, n * sizeof(int32_t));
  std::memcpy(to.bands.sign, from.bands.sign, n * sizeof(int32_t));
  std::memcpy(to.bands.noise_start, from.bands.noise_start, n * sizeof(int32_t));
  std::memcpy(to.bands.scale2, from.bands.scale2, n * sizeof(FastFloat));
  std::memcpy(to.bands.reverse, from.bands.reverse, n);
  to.held = 1;
  to.mv_size = from.mv_size > 0 ? from.mv_size : from_size;
}

// The fex state's size arrays point at a tile's while its parameters are
// read, and back at its own afterwards, whatever the outcome.
struct SizeArrays {
  kwmadp_freqex_state *fx;
  int32_t *sc, *mv, *base;
  SizeArrays(kwmadp_freqex_state *f, const kwmadp_rfx_tile_info *info)
      : fx(f), sc(f->sc_band_size), mv(f->mv_band_size), base(f->base_band_size) {
    if (info->sc_size) fx->sc_band_size = info->sc_size;
    if (info->mv_size) fx->mv_band_size = info->mv_size;
    if (info->base_size) fx->base_band_size = info->base_size;
  }
  ~SizeArrays() {
    fx->sc_band_size = sc;
    fx->mv_band_size = mv;
    fx->base_band_size = base;
  }
};

// A channel's band arrays are its record's while the band loop runs.
struct BandsView {
  FexChBands *slot, saved;
  BandsView(FexChBands *s, const FexChBands &v) : slot(s), saved(*s) { *slot = v; }
  ~BandsView() { *slot = saved; }
};

// The parameters of one tile of the frame's run: the first reads the
// base-band gains and scale indices of the whole run, every tile with fex
// its hold counter and, unless held, its bands' modes and vectors.
int32_t rfx_dec_tile(AudObj *o, PlusState *s, kwmadp_chex_tile *tile, bool first) {
  const ProState *p = o->pro;
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  kwmadp_recon_proc *rp = s->env->rp;
  const kwmadp_freqex_global_param *gp = &s->fex->gp[1];
  kwmadp_rfx_tile_info *info = tile->rfx;
  if (info == nullptr) return corrupt();
  if (!t->any_coded) return corrupt();
  const int32_t size = tile->size;
  if (size < 1 || size > rp->L || o->sample_rate < 2) return corrupt();
  const bool no_fx = (tile->status & kTileNoFx) != 0;
  const int32_t N1 = rp->n_fx_tiles;
  fx->domain = 1;
  struct Domain {
    kwmadp_freqex_state *fx;
    ~Domain() { fx->domain = 0; }
  } domain{fx};
  SizeArrays arrays(fx, info);
  fx->band_search = 3;
  fx->first_scale_q = 0;
  fx->n_halves = 1;
  fx->half = 0;
  fx->tile_size = fx->size = size;
  fx->end_idx_full = fx->end_idx;
  fx->start = static_cast<int32_t>(static_cast<int64_t>(size) * gp->freq * 2 / o->sample_rate);
  fx->v1_tile = 0;
  fx->overlay_only = 0;
  int32_t e;
  if (gp->n_sc_bands < 0 || gp->n_sc_bands > fx->max_coefs || gp->n_mv_bands < 0 || gp->n_mv_bands > fx->max_coefs ||
      gp->r_band_lim < 0 || gp->r_band_lim > fx->max_coefs)
    return corrupt();
  if ((e = fex_apply_globals(o, s, t, gp, size)) < 0) return e;
  fx->r_freq = gp->r_freq;
  fx->r_size_tbl = gp->r_slope_sizes ? kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope : kwmadp_tbl_g_rgi_fex_band_sizes_m;
  fx->base_uncapped = fx->base_relayout = 0;
  if (p->plus_mode == kPlusMode3 && s->rfx_bs_no_fex && (tile->status & kTileCodeBs)) {
    if (no_fx) fx->base_uncapped = 1;
    else fx->base_relayout = 1;
  }
  int32_t n_base = 0;
  for (int32_t ord = 0; ord < t->n_fex_ch; ++ord) {
    const int32_t c = t->fex_ch[ord];
    if (ord >= kRfxSlots || c < 0 || c >= kRfxBandChannels || (p->chex_on && ord != 0)) return corrupt();
    FexChParam &cp = t->ch[c];
    RfxChRec &rec = info->ch[c];
    if (rec.bands.mode == nullptr || info->sc_size == nullptr) return corrupt();
    fx->err = 0;
    t->cur_ch = c;
    t->ord = ord;
    fx->cur_cfg = cp.band_cfg;
    fx->last_coded = fx->last_coded_full = fx->start;
    fx->start_full = fx->start;
    fx->overlay_range_set = 0;
    if ((e = fex_layout(o, s, t, c)) < 0) return e;
    n_base = gp->r_band_lim >= 1 ? kwmadp_freqex_set_base_band_config(fx, gp->r_band_lim, o->sample_rate) : 0;
    if (fx->err < 0) return corrupt();
    if (first) t->rfx_fill[ord] = 0;
    if (n_base != 0 && first) {
      const bool bs = p->plus_mode == kPlusMode3;
      if (gp->r_scale_step != 1 && gp->r_scale_step != 3) return kErrFail;
      if ((e = dec_gains(s, t, ord, c, tile, gp->r_scale_step, bs ? rp->n_bs_tiles : N1, bs, bs ? -1 : n_base)) < 0)
        return e;
    }
    if (first && N1 >= 1 && (e = dec_scales(s, t, ord, c, tile, gp->scale_step, N1, fx->n_sc_bands)) < 0) return e;
    if (p->plus_mode == kPlusMode3 && no_fx) continue;
    bool hold = false;
    if ((e = rfx_dec_hold(s, t, ord, N1, tile, gp, &hold)) < 0) return e;
    const kwmadp_chex_tile *ht = t->rfx_hold_tile[ord];
    if (hold) keep_held(fx, rec, ht->rfx->ch[c], ht->size);
    else rec.held = 0, rec.mv_size = size;
    // The shared parameters of a later channel: the first channel's record
    // of its hold tile.
    const kwmadp_chex_tile *h0 = t->rfx_hold_tile[0];
    FexChBands held_view{};
    const FexChBands *held = nullptr;
    if (h0 != nullptr && h0->rfx != nullptr) {
      held_view = view_of(h0->rfx->ch[t->fex_ch[0]], nullptr);
      held = &held_view;
    }
    {
      BandsView view(&t->bands[c], view_of(rec, rec.bands.noise_start));
      fx->first_tile_band = ord == 0;
      if ((e = fex_band_loop(o, s, t, gp, c, nullptr, nullptr, fx->n_mv_bands, held, hold)) < 0) return e;
    }
    if (t->rfx_hold[ord] > 0) --t->rfx_hold[ord];
  }
  info->n_sc_bands = fx->n_sc_bands;
  info->n_mv_bands = fx->n_mv_bands;
  info->n_base_bands = n_base;
  info->start = fx->start;
  return plus_bits_left(s) < 0 ? kErrPlusShort : 0;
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
  // The frame's tiles start without parameters: nothing a tile holds may
  // come from an earlier frame, whatever part of this field is read.
  for (int32_t i = 0; i < n && i < kMaxFrameTiles; ++i) {
    kwmadp_rfx_tile_info *info = frame_tile(rp, i)->rfx;
    if (info == nullptr) continue;
    info->n_sc_bands = info->n_mv_bands = info->n_base_bands = info->start = 0;
    for (RfxChRec &c : info->ch) {
      c.sf_q = c.scale_q = nullptr;
      c.sf_mode = 0;
      c.scale_ref = 0;
      c.sc_pred = kRfxNoFex;
      c.held = 0;
      c.mv_size = 0;
    }
    bind_slot(t, rp, info);
  }
  for (int32_t i = 0; i < kRfxSlots; ++i) {
    t->rfx_hold[i] = 0;
    t->rfx_hold_tile[i] = nullptr;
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
        // Each tile keeps its own layout for its rebuilding.
        int32_t *own = fx->base_band_size;
        if (tile->rfx->base_size) fx->base_band_size = tile->rfx->base_size;
        tile->rfx->n_base_bands = kwmadp_freqex_set_base_band_config(fx, gp->r_band_lim, o->sample_rate);
        fx->base_band_size = own;
      }
    }
  }
  // The tiles' own parameters follow, in ring order: all of them are read
  // while this field is open, whenever the processor rebuilds the tiles.
  bool first = true;
  for (int32_t i = 0; i < n; ++i) {
    kwmadp_chex_tile *tile = frame_tile(rp, i);
    if (!(tile->status & (kTileCodeFx | kTileCodeBs))) continue;
    if ((e = rfx_dec_tile(o, s, tile, first)) < 0) return e;
    first = false;
  }
  *no_rfx = s->rfx_active ? 0 : 1;
  return 0;
}


int32_t rfx_setup(PlusState *s) {
  FexTileState *t = s->fex ? s->fex->tile : nullptr;
  kwmadp_recon_proc *rp = s->env ? s->env->rp : nullptr;
  if (t == nullptr || rp == nullptr) return kErrBrokenFrame;
  const size_t n = static_cast<size_t>(t->fx.max_coefs);
  const size_t slots = static_cast<size_t>(rp->rfx_pool_size);
  const size_t per = n * slots;
  const size_t words = kRfxSlots * per + kRfxBandChannels * n +
                       slots * n * (kSlotSizeArrays + kRfxBandChannels * kSlotBandWords);
  const size_t floats = n + slots * n * kRfxBandChannels * kSlotBandFloats;
  const size_t bytes = slots * n * kRfxBandChannels;
  t->rfx_block = std::calloc(1, words * sizeof(int32_t) + floats * sizeof(FastFloat) + bytes);
  if (t->rfx_block == nullptr) return kProErrNoMemory;
  int32_t *w = static_cast<int32_t *>(t->rfx_block);
  for (int32_t i = 0; i < kRfxSlots; ++i) t->rfx_vals[i] = w + per * static_cast<size_t>(i);
  w += kRfxSlots * per;
  for (int32_t i = 0; i < kRfxBandChannels; ++i) t->rfx_noise[i] = w, w += n;
  t->rfx_slot_words = w;
  w += slots * n * (kSlotSizeArrays + kRfxBandChannels * kSlotBandWords);
  FastFloat *f = reinterpret_cast<FastFloat *>(w);
  t->rfx_gains = f;
  t->rfx_slot_floats = f + n;
  t->rfx_slot_bytes = reinterpret_cast<uint8_t *>(f + floats);
  return 0;
}

void rfx_teardown(PlusState *s) {
  FexTileState *t = s->fex ? s->fex->tile : nullptr;
  if (t == nullptr) return;
  std::free(t->rfx_block);
  t->rfx_block = nullptr;
  t->rfx_vals[0] = t->rfx_vals[1] = nullptr;
  t->rfx_noise[0] = t->rfx_noise[1] = nullptr;
  t->rfx_gains = nullptr;
  t->rfx_slot_words = nullptr;
  t->rfx_slot_floats = nullptr;
  t->rfx_slot_bytes = nullptr;
}

namespace {

// The bands of channel ch rebuilt from the tile's parameters: the scale
// indices (predicted along the ring where the record says so), every mv
// band from the tile's own coefficients below the fex start or from the
// noise table, and in plus mode 3 the mode-4 bands mixed with the tile's
// coefficients as they were.
int32_t rebuild_bands(AudObj *o, PlusState *s, kwmadp_chex_tile *tile, int32_t ch, int32_t *coef,
                      const int32_t *copy) {
  const ProState *p = o->pro;
  FexTileState *t = s->fex->tile;
  kwmadp_freqex_state *fx = &t->fx;
  kwmadp_recon_proc *rp = s->env->rp;
  const kwmadp_freqex_global_param *gp = &s->fex->gp[1];
  kwmadp_rfx_tile_info *R = tile->rfx;
  RfxChRec &rec = R->ch[ch];
  const int32_t size = tile->size;
  if (ch >= kRfxBandChannels || R->n_sc_bands < 0 || R->n_sc_bands > fx->max_coefs || R->n_mv_bands < 0 ||
      R->n_mv_bands > fx->max_coefs || R->sc_size == nullptr || R->mv_size == nullptr || rec.bands.mode == nullptr)
    return corrupt();
  fx->n_sc_bands = R->n_sc_bands;
  fx->n_mv_bands = R->n_mv_bands;
  fx->start = R->start;
  fx->size = fx->tile_size = size;
  fx->n_lead_bands = 0;
  fex_rfx_spread(fx->n_sc_bands, fx->n_mv_bands, fx->n_lead_bands, fx->n_sc_in_mv);
  if (fx->n_sc_bands != 0) {
    rec.scale_ref = kwmadp_freqex_comp_scale_ref_v2(fx, coef, kReconFracBits, gp->scale_step);
    if (rec.scale_q == nullptr) return corrupt();
    const FastFloat *ch0 = ch != 0 ? R->ch[0].bands.scale : nullptr;
    uint8_t mode = rec.sc_pred;
    const int32_t e = fex_rfx_scale_indices(fx, rp, tile, ch, fx->n_sc_bands, gp->scale_step, ch0, rec.bands.scale,
                                            &mode);
    if (e < 0) return e;
  }
  // The noise runs on from the tile that coded the parameters.
  int32_t *noise = t->rfx_noise[ch];
  if (!rec.held) std::memcpy(noise, rec.bands.noise_start, sizeof(int32_t) * static_cast<size_t>(fx->max_coefs));
  const FexChBands bd = view_of(rec, noise);
  const FexChParam &cp = t->ch[ch];
  FexBandCtx bc{};
  int32_t headroom = kReconFracBits;
  bc.fx = fx;
  bc.fb = kReconFracBits;
  bc.headroom = &headroom;
  bc.buf = coef;
  bc.buf_len = size;
  bc.n = size;
  bc.from_last_coded = cp.from_last_coded;
  bc.no_second_mv = cp.no_second_mv;
  bc.chex_on = p->chex_on;
  bc.noise_win = t->noise_win;
  bc.mv_num = size;
  bc.mv_den = rec.mv_size > 0 ? rec.mv_size : size;
  fx->cb_extra = cp.cb_extra;
  fx->lead_band_start[fx->n_lead_bands] = fx->start;
  fx->sb_idx = fx->sb_count = 0;
  fx->band_start = fx->start;
  t->cur_ch = ch;
  int32_t e;
  for (int32_t b = 0; b < fx->n_mv_bands; ++b) {
    fx->band_size = R->mv_size[b];
    if (b <= fx->n_lead_bands) fx->band_start = fx->lead_band_start[b];
    if ((e = kwmadp_freqex_set_band_params(o, s, b)) < 0) return e;
    fex_set_need_mv_coding(fx, t, b, 1, 1);
    if (fx->band_start < 0 || fx->band_start > size) return corrupt();
    if ((e = kwmadp_freqex_recon_band(&bc, bd, b, coef + fx->band_start, coef, FastFloat{30, 1 << 30})) < 0) return e;
    const int32_t L = std::min(fx->band_size, size - fx->band_start);
    if (p->plus_mode == kPlusMode3 && bd.mode[b] == kFexPeaks && L >= 1) {
      int32_t *mix = t->half_buf;
      std::memcpy(mix, copy + fx->band_start, sizeof(int32_t) * static_cast<size_t>(L));
      fex_apply_gain(mix, L, bd.scale2[b]);
      for (int32_t k = 0; k < L; ++k)
        coef[fx->band_start + k] = static_cast<int32_t>(static_cast<uint32_t>(coef[fx->band_start + k]) +
                                                        static_cast<uint32_t>(mix[k]));
    }
    if (b >= fx->n_lead_bands) fx->band_start += fx->band_size;
  }
  return 0;
}

}  // namespace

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
  kwmadp_rfx_tile_info *R = tile->rfx;
  RfxChRec &rec = R->ch[ch];
  const int32_t size = tile->size;
  if (p->plus_mode == kPlusMode3) {
    if (tile->status & kTileNoFx) {
      R->n_sc_bands = R->n_mv_bands = 0;
      R->start = size;
      rec.sc_pred = kRfxNoFex;
    }
    if (!(tile->status & kTileCodeBs)) R->n_base_bands = 0;
  }
  if (R->start < 0 || R->start > size || ch >= p->post_channels || ch >= fx->n_cfg) return corrupt();
  std::memcpy(copy, coef, sizeof(int32_t) * static_cast<size_t>(size));
  std::memset(coef + R->start, 0, sizeof(int32_t) * static_cast<size_t>(size - R->start));
  fx->domain = 1;
  struct Restore {
    kwmadp_freqex_state *fx;
    int32_t *sc, *mv, *base;
    ~Restore() {
      fx->sc_band_size = sc;
      fx->mv_band_size = mv;
      fx->base_band_size = base;
      fx->domain = 0;
    }
  } restore{fx, fx->sc_band_size, fx->mv_band_size, fx->base_band_size};
  if (R->sc_size) fx->sc_band_size = R->sc_size;
  if (R->mv_size) fx->mv_band_size = R->mv_size;
  if (R->base_size) fx->base_band_size = R->base_size;
  const int32_t nb = R->n_base_bands;
  if (nb < 0 || nb > fx->max_coefs || (nb != 0 && rec.sf_q == nullptr)) return corrupt();
  const int32_t *sizes = fx->base_band_size;
  int32_t e;
  // The gains are measured on the base bands as the tile held them.
  if (nb != 0 && (e = fex_rfx_base_gains(fx, rec.sf_mode, nb, sizes, rec.sf_q, t->rfx_gains, coef, size,
                                         kReconFracBits, gp->r_scale_step)) < 0)
    return e;
  if ((R->n_sc_bands != 0 || R->n_mv_bands != 0) && (e = rebuild_bands(o, s, tile, ch, coef, copy)) < 0) return e;
  for (int32_t i = 0, pos = 0; i < nb; pos += sizes[i++]) {
    if (sizes[i] < 0 || pos + sizes[i] > size) return corrupt();
    fex_apply_gain(coef + pos, sizes[i], t->rfx_gains[i]);
  }
  return 0;
}

}  // namespace olmk::wma
