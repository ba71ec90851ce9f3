// Channel-extension parameters of a frame: per tile of the reconstruction
// processor either a new parameter set (an anchor from the pool, shared by
// reference) or the set of the tile before; the new set is spread back to
// the tiles since the last anchor, between which reconstruction
// interpolates. With it the escaped magnitude and the two index readers.
#include <cmath>

#include "wma/pro/plus.h"
#include "wma/pro_ext/chex.h"

namespace olmk::wma {
namespace {

// Gain limits in Q22: 0x7EC00000 is 507.0 and 0x2050 about 0.002.
constexpr int32_t kGainMin = 0x2050, kGainMax = 0x7EC00000;
constexpr int32_t kUnity = 0x400000;  // 1.0, Q22
// The level tables are centred on index 0, so these bounds mean 35 coarse and 217 fine entries.
constexpr int32_t kCoarseMax = 17, kFineMax = 108;

// Where an index is predicted from: nowhere, the band below in the same group, or the same band as
// last decoded.
enum Pred : uint8_t { kDirect = 0, kFromBand = 1, kFromSet = 2 };
enum BandFlagMode : uint8_t { kAllOn = 0, kAllOff = 1, kPerBand = 2 };

// Yields kErrOnHold when fewer than n bits remain; plus_dec_cx turns that into kErrPlusShort for a
// new set.
int32_t need(kcmn_bsr *r, int32_t n) { return reader_avail(r) < n ? kErrOnHold : 0; }

int32_t tbv(kcmn_bsr *r, int32_t n, int32_t *v) {
  uint32_t u = 0;
  const int32_t e = kwmadp_freqex_get1_of_nvals(r, n, &u);
  *v = static_cast<int32_t>(u);
  return e;
}

// Takes 64 bits so that sums are limited before they are narrowed.
int32_t clampi(int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v)); }

// The curve is odd: the magnitude is lo + step * |index| and the sign follows the index. With lo 0
// and step 100, index -3 gives -300.
int32_t dequant(const kwmadp_cx_quant *q, int32_t index) {
  const int64_t m = static_cast<int64_t>(q->lo) + static_cast<int64_t>(q->step) * (index < 0 ? -index : index);
  return clampi(index < 0 ? -m : m, INT32_MIN, INT32_MAX);
}

// The value is a base-10 exponent in Q22: 0 gives gain 1.0 and 0x400000 gives 10.0. The range is
// checked before the cast, because converting an oversized double to int32_t is undefined.
int32_t gain_of(int32_t value) {
  const float v = static_cast<float>(value) * (1.0f / kUnity);
  const double g = static_cast<float>(std::pow(10.0, static_cast<double>(v))) * static_cast<double>(kUnity);
  const int32_t q = g >= 2147483647.0 ? INT32_MAX : (g <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(g));
  return clampi(q, kGainMin, kGainMax);
}

int32_t corrupt(const char *msg) {
  std::puts(msg);
  return kErrBrokenFrame;
}

// The double modulo keeps negative offsets inside the ring: cursor 0 and i = -1 in a ring of 8
// give slot 7. E must be at least 1.
kwmadp_chex_tile *ring_at(kwmadp_recon_proc *rp, int32_t cursor, int32_t i) {
  return &rp->ring[((cursor + i) % rp->E + rp->E) % rp->E];
}

// All reference counting goes through here: the old anchor loses one and the new one gains one,
// also when they are the same. A tile may hold an anchor twice, as cur and as next.
void take(kwmadp_cx_anchor **slot, kwmadp_cx_anchor *a) {
  if (*slot) --(*slot)->ref_cnt;
  *slot = a;
  if (a) ++a->ref_cnt;
}

// The stream numbers the modes backwards: 0 is kFromSet, 1 kFromBand, 2 kDirect.
int32_t pred_mode(kcmn_bsr *r, uint8_t *mode) {
  int32_t v = 0;
  const int32_t e = tbv(r, 3, &v);
  *mode = static_cast<uint8_t>(2 - v);
  return e;
}

// The band-configuration update of a new set.
int32_t band_update(kcmn_bsr *r, CxHeader &h, kwmadp_cx_anchor *a, const int32_t *counts) {
  bool cfg = false, start = false;
  int32_t e;
  // With both fields allowed, a prefix tells what follows: 0 nothing, 10 a start band, 110 a
  // configuration, 111 both.
  if (h.cfg_per_anchor && h.start_per_anchor) {
    if ((e = need(r, 6)) < 0) return e;
    const uint32_t v = kcmn_bsr_peek(r, 3);
    if (!(v & 4u)) {
      kcmn_bsr_skip(r, 1);
    } else if (!(v & 2u)) {
      kcmn_bsr_skip(r, 2);
      start = true;
    } else {
      kcmn_bsr_skip(r, 3);
      cfg = true;
      start = (v & 1u) != 0;
    }
  } else if (h.cfg_per_anchor || h.start_per_anchor) {
    if ((e = need(r, 1)) < 0) return e;
    (h.cfg_per_anchor ? cfg : start) = kcmn_bsr_read1(r) == 1;
  }
  if (cfg) {
    if ((e = need(r, 3)) < 0) return e;
    a->band_cfg = static_cast<int32_t>(kcmn_bsr_read(r, 3));
    a->n_bands = counts[a->band_cfg];
    a->band_cfg_alt = 0;
    if (a->n_bands >= kwmadp_tbl_g_i_min_cx_bands_for_two_configs) {
      if ((e = need(r, 1)) < 0) return e;
      a->band_cfg_alt = static_cast<int32_t>(kcmn_bsr_read1(r));
    }
  }
  // Read after the configuration, since the number of possible start bands is the new band count.
  if (start && (e = tbv(r, a->n_bands, &a->start_band)) < 0) return e;
  if (a->start_band > a->n_bands - 1) a->start_band = a->n_bands - 1;
  // The header keeps the result, so the next set inherits it unless it sends its own.
  if (h.cfg_per_anchor) h.band_cfg = a->band_cfg, h.alt = a->band_cfg_alt, h.n_bands = a->n_bands;
  if (h.start_per_anchor) h.start_band = a->start_band;
  return 0;
}

int32_t angle_index(kcmn_bsr *r, const kwmadp_cx_quant *q, uint8_t mode, int32_t pred, int32_t *index) {
  int32_t e;
  if ((e = need(r, 1)) < 0) return e;
  int32_t delta = 0;
  if (kcmn_bsr_read1(r) == 1) {
    int32_t v = 0;
    if ((e = tbv(r, 2 * q->n - 3, &v)) < 0) return e;
    // Non-zero steps alternate in sign: 0, 1, 2, 3 stand for 1, -1, 2, -2.
    delta = (v & 1) ? -(v / 2 + 1) : v / 2 + 1;
  }
  int32_t idx = delta + (mode != kDirect ? pred : 0);
  // Angles are circular with 2n - 2 positions. For n = 5 the index stays within -3..4, so 3 + 4 =
  // 7 wraps to -1. The test on wrap keeps the loops from running forever when n is 1.
  const int32_t n = q->n, wrap = 2 * n - 2;
  if (wrap > 0) {
    while (idx >= n) idx -= wrap;
    while (idx <= 1 - n) idx += wrap;
  }
  *index = idx;
  return 0;
}

// The parameters of one channel group over the anchor's bands.
int32_t group_params(kcmn_bsr *r, CxHeader &h, kwmadp_chex_state *chex, kwmadp_cx_anchor *a) {
  int32_t e;
  // Band 0 has no lower neighbour, so prediction along the bands starts at 0, except the second
  // parameter without prm_set, which starts at the top of its range.
  h.prev_band[0] = h.prev_band[2] = 0;
  h.prev_band[1] = a->prm_set ? 0 : h.gain2.hi_idx;
  chex->start_bin = 0;
  const int32_t bands = a->n_bands < kCxMaxBands ? a->n_bands : kCxMaxBands;
  for (int32_t b = 0; b < bands; ++b) {
    chex->cur_band = b;
    if (a->band_flag_mode == kPerBand) {
      if ((e = need(r, 1)) < 0) return e;
      a->band_flag[b] = static_cast<int32_t>(kcmn_bsr_read1(r));
    } else {
      a->band_flag[b] = a->band_flag_mode == kAllOn ? 1 : 0;
    }
    // prev_band restarts with the group, while prev_set keeps the last index decoded for a band
    // and so reaches across groups and sets.
    auto pred = [&](int p, uint8_t mode) { return mode == kFromBand ? h.prev_band[p] : h.prev_set[p][b]; };
    int32_t idx[3] = {0, 0, 0}, val = 0;
    // With prm_set the first two parameters are separate gains. Without it the first is a level
    // from a table and the second depends on it.
    if (a->prm_set) {
      int32_t g[2];
      const uint8_t modes[2] = {a->mode0, a->mode1};
      for (int p = 0; p < 2; ++p) {
        idx[p] = pred(p, modes[p]);
        if ((e = chex_quant_dec_rnd_sign(r, &val, modes[p], &idx[p], &h.value)) < 0) return e;
        g[p] = gain_of(val);
      }
      if (!h.third_absent) {
        idx[2] = pred(2, a->mode2);
        if ((e = chex_quant_dec_close_idx(r, &val, a->mode2, &idx[2], &h.angle, 1)) < 0) return e;
        a->prm2[b] = val;
      } else {
        a->prm2[b] = 0;
      }
      a->prm0[b] = g[0];
      a->prm1[b] = g[1];
    } else {
      idx[0] = pred(0, a->mode0);
      if ((e = chex_quant_dec_rnd_sign(r, &val, a->mode0, &idx[0], &h.value)) < 0) return e;
      const int32_t i = idx[0];
      // The index is limited to the table before it is centred. In the fine table it is first
      // scaled by k: index 5 with k = 1 becomes 20 and reads entry 128.
      const int32_t level = h.k == 0 ? kwmadp_tbl_cx_level_coarse[clampi(i, -kCoarseMax, kCoarseMax) + kCoarseMax]
                                     : kwmadp_tbl_cx_level_fine[clampi(static_cast<int64_t>(i) * (1 << (3 - (h.k & 3))),
                                                                       -kFineMax, kFineMax) + kFineMax];
      a->prm0[b] = clampi(level, kGainMin, kGainMax);
      // At the largest level, on either side, the second parameter is not in the stream: it is
      // unity, and its index is recorded as the top one for later prediction.
      const bool edge = (i < 0 ? -i : i) == h.value.hi_idx;
      if (edge) {
        idx[1] = h.gain2.hi_idx;
        a->prm1[b] = kUnity;
      } else {
        idx[1] = pred(1, a->mode1);
        if ((e = chex_quant_dec_close_idx(r, &val, a->mode1, &idx[1], &h.gain2, 0)) < 0) return e;
        a->prm1[b] = val;
      }
      // The angle is sent only when the second index is neither 0 nor implied; otherwise its index
      // is recorded as 0.
      if (idx[1] == 0 || edge || h.third_absent) {
        a->prm2[b] = 0;
      } else {
        if ((e = angle_index(r, &h.angle, a->mode2, pred(2, a->mode2), &idx[2])) < 0) return e;
        a->prm2[b] = dequant(&h.angle, idx[2]);
      }
    }
    // Implied indices are stored as well, so that the next prediction starts from what was really
    // used.
    for (int p = 0; p < 3; ++p) h.prev_band[p] = h.prev_set[p][b] = idx[p];
    chex->start_bin += chex->band_sizes[b];
  }
  return 0;
}

// A new set reaches back to the tiles since the last anchor.
int32_t spread(kwmadp_recon_proc *rp, kwmadp_chex_state *chex, kwmadp_chex_tile *t, kwmadp_cx_anchor *a) {
  // The walk begins behind the previous anchor, or at this tile if there has been none.
  kwmadp_chex_tile *from = chex->last_anchor_tile ? chex->last_anchor_tile : t;
  const int64_t d = static_cast<int64_t>(t->seq) - from->seq;
  // The walk ends at this tile. The half-tile span (2d less the position
  // bit) belongs to the interpolation weight, not to the walk: walking that
  // many tiles would give the tiles after this one, not yet coded, this set
  // as their next, and a set of their own would then be refused.
  int64_t span = d;
  // A damaged sequence number cannot walk the ring more than once.
  if (span < 0) span = 0;
  if (span > rp->E - 1) span = rp->E - 1;
  int32_t pos = static_cast<int32_t>(from - rp->ring), counted = 0;
  bool chain = true;
  int32_t prev_seq = from->seq - 1;
  for (int64_t k = 0; k <= span; ++k) {
    kwmadp_chex_tile *p = &rp->ring[pos];
    // One gap in the sequence numbers ends the chain for the rest of the walk, so left-over ring
    // entries are not given the set.
    if (chain && p->seq != prev_seq + 1) chain = false;
    if (chain && !kwmadp_chex_tile_not_in_use(p) && p != t) {
      // A tile that holds its own set (its next anchor is its current one)
      // still moves towards the set found ahead: no conflict.
      if (p->next == nullptr) take(&p->next, a);
      else if (p->next != a && p->next != p->cur) return corrupt("encountered a bit stream corruption!");
      ++counted;
    }
    prev_seq = p->seq;
    pos = (pos + 1) % rp->E;
  }
  // Walked tiles that were not counted, this one among them, remain as a debt that reuse pays off.
  // If the last anchor was tile 10 and this is tile 14, tiles 11 to 13 are counted and 1 stays
  // pending.
  chex->pending_spread = static_cast<int32_t>(span + 1 - counted);
  // pos has moved one past the walk, so the next walk starts right after this tile.
  chex->last_anchor_tile = &rp->ring[pos];
  return 0;
}

int32_t new_set(AudObj *o, PlusState *s, kwmadp_chex_tile *t) {
  kwmadp_recon_proc *rp = s->env->rp;
  kwmadp_chex_state *chex = s->env->chex;
  kcmn_bsr *r = &s->r;
  CxHeader &h = s->cx;
  int32_t e;
  chex->reused_anchor = 0;
  if (rp->anchor_count < 1 || rp->anchors == nullptr) return kErrBrokenFrame;
  // The pool is used in rotation. A slot still referenced by a tile cannot be overwritten, so it
  // is refused.
  kwmadp_cx_anchor *a = &rp->anchors[rp->next_anchor % rp->anchor_count];
  if (a->ref_cnt != 0) return corrupt("We encountered a bit stream corruption!");
  const bool changed = t->cur != a;
  if (changed) take(&t->cur, a);
  if (t->next != nullptr && t->next != a) return corrupt("We encountered a bit stream corruption!");
  // The tile holds the set as both current and next, that is, at its target already, and the
  // anchor counts two references.
  if (t->next == nullptr) take(&t->next, a);
  if (changed) rp->next_anchor = (rp->next_anchor + 1) % rp->anchor_count;
  t->since_anchor = 1;
  a->valid = 1;
  if ((e = need(r, 1)) < 0) return e;
  a->pos_bit = static_cast<uint8_t>(kcmn_bsr_read1(r));
  // The set starts from the header's values; the reads below replace those the stream sends for
  // this set.
  a->band_cfg = h.band_cfg;
  a->band_cfg_alt = h.alt;
  a->n_bands = h.n_bands;
  a->start_band = h.start_band;
  a->anchor_flag = static_cast<uint8_t>(h.anchor_flag_mode);
  a->band_flag_mode = static_cast<uint8_t>(h.band_flag_mode);
  a->anchor_sel = static_cast<uint8_t>(h.anchor_sel_mode);
  if (a->start_band > a->n_bands - 1) a->start_band = a->n_bands - 1;
  const int32_t *counts = o->pro->plus_mode == kPlusMode2 ? kwmadp_tbl_g_i_cx_bands_v2 : kwmadp_tbl_g_i_cx_bands_v3;
  if ((e = band_update(r, h, a, counts)) < 0) return e;
  // Modes 2, 4 and 3 of the three header fields here mean that the choice is sent with the set.
  // The anchor flag is sent inverted.
  if (h.anchor_flag_mode == 2) {
    if ((e = need(r, 1)) < 0) return e;
    a->anchor_flag = kcmn_bsr_read1(r) == 0 ? 1 : 0;
  }
  if (h.anchor_sel_mode == 4) {
    if ((e = need(r, 2)) < 0) return e;
    a->anchor_sel = static_cast<uint8_t>(kcmn_bsr_read(r, 2));
  }
  if (h.band_flag_mode == 3) {
    int32_t v = 0;
    if ((e = tbv(r, 3, &v)) < 0) return e;
    a->band_flag_mode = static_cast<uint8_t>(v);
  }
  a->prm_set = h.prm_set;
  // Needs the final band count and start band, so it follows band_update.
  if ((e = kwmadp_chex_init_tile_config(chex, t, true, 0)) < 0) return e;
  int32_t &hist = chex->start_band_hist[chex->start_band_slot & 3];
  // The slot keeps the highest start band among the frame's new sets.
  if (a->start_band > hist) hist = a->start_band;
  a->mode2 = kDirect;
  if ((e = pred_mode(r, &a->mode0)) < 0) return e;
  if (a->prm_set) {
    if ((e = pred_mode(r, &a->mode1)) < 0) return e;
  } else {
    // Without prm_set the second parameter cannot be coded directly, so one bit is enough for its
    // mode.
    if ((e = need(r, 1)) < 0) return e;
    a->mode1 = kcmn_bsr_read1(r) ? kFromBand : kFromSet;
  }
  if (!h.third_absent && (e = pred_mode(r, &a->mode2)) < 0) return e;
  // Before a first complete set there is nothing in prev_set to predict from.
  if (h.no_prev_set && (a->mode0 == kFromSet || a->mode1 == kFromSet || (a->mode2 == kFromSet && !h.third_absent)))
    return corrupt("We encountered a bit stream corruption!");
  // A shift by 32 would be undefined, so 32 channels or more get the full mask directly.
  const uint32_t all = o->channels >= 32 ? 0xFFFFFFFFu : (1u << o->channels) - 1;
  for (int32_t g = 0; g < t->groups && g < kMaxGroups; ++g) {
    const uint32_t m = t->grp_mask[g] & all;
    if (m != 0 && (m & (m - 1)) == 0) continue;  // one channel carries no parameters
    if ((e = group_params(r, h, chex, a)) < 0) return e;
  }
  if ((e = spread(rp, chex, t, a)) < 0) return e;
  // Reached only when the whole set was read, so a failed one does not count as a base for
  // prediction.
  h.no_prev_set = 0;
  return 0;
}

void reuse(PlusState *s, kwmadp_chex_tile *t, kwmadp_chex_tile *prev) {
  kwmadp_chex_state *chex = s->env->chex;
  // If the tile before has nothing to hand on, this tile drops its own set too.
  if ((prev->status & kTileNoCx) || chex->reused_anchor || prev->cur == nullptr) {
    kwmadp_chex_rel_cx_code_anchor(t);
  } else if (t->cur != prev->cur) {
    take(&t->cur, prev->cur);
  }
  // Passes the next set along from tile to tile until the debt left by spread is paid.
  if (chex->pending_spread > 0 && t->next == nullptr && prev->next != nullptr) {
    take(&t->next, prev->next);
    --chex->pending_spread;
  }
  // With no tile left waiting, the tile holds its set until the next one:
  // reconstruction finds that set ahead and moves towards it.
  if (t->next == nullptr && t->cur != nullptr) take(&t->next, t->cur);
  // Counts the tiles since the set was sent; new_set starts it at 1.
  t->since_anchor = chex->no_target ? 1 : prev->since_anchor + 1;
}

}  // namespace

int32_t plus_get_idx2(kcmn_bsr *r, const kwmadp_cx_huff_desc *d, uint32_t *value) {
  // The decoder reports the code length without consuming it, so the bits are skipped once they
  // are known to exist.
  uint32_t len = 0, sym = 0;
  if (huff_dec_get(d->tbl, r, &len, &sym, nullptr) < 0) return kErrBrokenFrame;
  int32_t e;
  if ((e = need(r, static_cast<int32_t>(len))) < 0) return e;
  kcmn_bsr_skip(r, static_cast<int32_t>(len));
  const int32_t s0 = d->min_sym, s1 = d->max_sym, N = d->n;
  uint32_t v = 0;
  // Values outside min_sym..max_sym share escape symbols followed by an evenly coded rest. With
  // min_sym 3, max_sym 6 and n 12, symbol 0 leads to 0..2, symbols 1 to 4 mean 3..6, and symbol 5
  // leads to 7..11.
  if (s0 > 0 && sym == 0) {
    if ((e = kwmadp_freqex_get1_of_nvals(r, s0, &v)) < 0) return e;
  } else {
    const int32_t b = s0 - 1 > 0 ? s0 - 1 : 0;
    if (static_cast<int32_t>(sym) == s1 + 1 - b && s1 != N - 1) {
      if ((e = kwmadp_freqex_get1_of_nvals(r, N - s1 - 1, &v)) < 0) return e;
      v += static_cast<uint32_t>(s1 + 1);
    } else {
      v = sym + static_cast<uint32_t>(b);
    }
  }
  if (d->e > 0) {
    if ((e = need(r, d->e)) < 0) return e;
    // The low bits are sent plainly: 5 with e = 2 and bits 11 gives 23.
    v = (v << d->e) | kcmn_bsr_read(r, d->e);
  }
  *value = v;
  return 0;
}

int32_t chex_quant_dec_rnd_sign(kcmn_bsr *r, int32_t *value, uint8_t mode, int32_t *index, const kwmadp_cx_quant *q) {
  if (mode > kFromSet) return kErrFail;
  // The tables are ordered direct, set, band, which differs from the order of Pred.
  const kwmadp_cx_huff_desc *d = q->desc[mode == kDirect ? 0 : (mode == kFromBand ? 2 : 1)];
  if (d == nullptr || d->tbl == nullptr) return kErrBrokenFrame;
  uint32_t m = 0;
  int32_t e = plus_get_idx2(r, d, &m);
  if (e < 0) return e;
  int32_t sign = 1;
  // A sign bit follows non-zero magnitudes only, and 1 means positive. *index holds the prediction
  // on entry and the decoded index on return; direct mode ignores the former.
  if (m != 0) {
    if ((e = need(r, 1)) < 0) return e;
    sign = kcmn_bsr_read1(r) ? 1 : -1;
  }
  const int64_t k = static_cast<int64_t>(sign) * m + (mode == kDirect ? 0 : *index);
  *index = clampi(k, -0x40000000, 0x40000000);
  *value = dequant(q, *index);
  return 0;
}

int32_t chex_quant_dec_close_idx(kcmn_bsr *r, int32_t *value, uint8_t mode, int32_t *index, const kwmadp_cx_quant *q,
                                 uint8_t symmetric) {
  const int32_t p = mode == kDirect ? 0 : *index;
  int32_t hi = q->hi_idx, lo = symmetric ? -q->hi_idx : q->lo_idx;
  // The limits now bound the difference, so the stream need not spell out what the range already
  // decides.
  if (mode != kDirect) lo -= p, hi -= p;
  int32_t mag = 0, sign = 1;
  // Only one difference is possible, so no bit is read.
  if (lo == hi) {
    mag = lo < 0 ? -lo : lo;
    sign = lo < 0 ? -1 : 1;
  } else {
    int32_t e;
    if ((e = need(r, 1)) < 0) return e;
    const int32_t alo = lo < 0 ? -lo : lo, ahi = hi < 0 ? -hi : hi;
    // The magnitude is a run of ones above the smallest one possible, closed by a 0 or by reaching
    // the limit. With range 0..7 and prediction 5 the difference lies in -5..2; bits 1110 give 3,
    // which fits only as -3, so the index is 2 and no sign bit follows.
    const int32_t base = (lo <= 0 && hi >= 0) ? 0 : (alo < ahi ? alo : ahi);
    const int32_t limit = (alo > ahi ? alo : ahi) - base;
    int32_t count = 0;
    while (count < limit) {
      if (count > 0 && (e = need(r, 1)) < 0) return e;
      if (kcmn_bsr_read1(r) != 1) break;
      ++count;
    }
    mag = base + count;
    const bool pos_in = mag >= lo && mag <= hi, neg_in = -mag >= lo && -mag <= hi;
    if (neg_in && !pos_in) {
      sign = -1;
    } else if (pos_in && neg_in && mag != 0) {
      // Both signs fit, so the stream has to say which.
      if ((e = need(r, 1)) < 0) return e;
      sign = kcmn_bsr_read1(r) ? 1 : -1;
    }
  }
  *index = sign * mag + p;
  *value = dequant(q, *index);
  return 0;
}

int32_t plus_dec_cx(AudObj *o, PlusState *s, uint8_t *no_cx) {
  ReconEnv *env = s->env;
  kwmadp_recon_proc *rp = env ? env->rp : nullptr;
  // These exits leave *no_cx as the caller set it; it is cleared only once the frame's parameters
  // are done.
  if (!s->cx_coded || rp == nullptr || env->chex == nullptr || rp->frame_tiles == 0 || rp->E < 1) return 0;
  kwmadp_chex_state *chex = env->chex;
  kcmn_bsr *r = &s->r;
  int32_t e;
  // The tiles are initialised here only when neither fex_coded nor rfx_coded is set.
  if (!s->fex_coded && !s->rfx_coded && (e = kwmadp_chex_tile_init(env)) < 0) return e;
  if (plus_bits_left(s) < 1) return 0;
  if (!s->implied_cx) {
    if (!plus_needs(s, 1)) return kErrPlusShort;
    if (kcmn_bsr_read1(r) == 0) return 0;
  }
  // A single channel has nothing to extend and carries no tile data.
  if (o->channels == 1) {
    *no_cx = 0;
    return 0;
  }
  chex->start_band_hist[chex->start_band_slot & 3] = 0;
  // The tile before the frame's first one, so a set can carry over from the previous frame.
  kwmadp_chex_tile *prev = ring_at(rp, rp->cx, -1);
  for (int32_t i = 0; i < rp->frame_tiles && i < rp->E; ++i) {
    kwmadp_chex_tile *t = ring_at(rp, rp->cx, i);
    if (!plus_needs(s, 1)) return kErrPlusShort;
    t->cx_coded = static_cast<uint8_t>(kcmn_bsr_read1(r));
    if (t->cx_coded) {
      if ((e = new_set(o, s, t)) < 0) return e == kErrOnHold ? kErrPlusShort : e;
    } else {
      reuse(s, t, prev);
    }
    t->status |= kTileCode;
    prev = t;
  }
  // The four slots take turns, and one is used up only when all tiles were read.
  chex->start_band_slot = (chex->start_band_slot + 1) & 3;
  *no_cx = 0;
  return 0;
}

}  // namespace olmk::wma
