// Reconstruction-domain frequency extension of a tile: the scale bands
// spread over the mv bands, the base-band gains, the scale indices (coded
// within the tile, relative to channel 0, or predicted along the ring from
// earlier tiles and interpolated towards later ones), the base-band layout
// and the fixed-point gain of a coefficient.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "wma/pro/pro.h"
#include "wma/pro_ext/fex.h"
#include "wma/pro_ext/recon_proc.h"

namespace olmk::wma {

// Hands out n_sc scale bands: the first n_lead mv bands get one, and each later one takes its
// share of what is left, divided by the bands still to serve, so remainders drift to the end. With
// 7 over 3 and no lead bands the result is 2, 2, 3.
void fex_rfx_spread(int32_t n_sc, int32_t n_mv, int32_t n_lead, int32_t *n_sc_in_mv) {
  int32_t m = std::max(n_sc, 0);
  for (int32_t i = 0; i < n_mv; ++i) {
    n_sc_in_mv[i] = i < n_lead ? 1 : m / (n_mv - i);
    m -= n_sc_in_mv[i];
  }
}

FastFloat fex_band_rms(const int32_t *x, int32_t n, int32_t fb) {
  if (n < 1 || x == nullptr) return FastFloat{0, 0};
  // A negative fraction-bit count takes no pre-shift; the exponent follows
  // the shift applied.
  const int32_t h = std::min(std::max(fb / 2, 0), 31);
  // A FastFloat stands for m / 2^f. For x = {4, 4} and fb = 0 the squares sum to 32, 26 doublings
  // give 2^31 with F = 26, halving for n gives 2^30, which is 16, and the root is 4.
  uint64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t v = x[i] >> h;
    sum += static_cast<uint64_t>(v * v);
  }
  // Besides being the right answer for silence, this return keeps the doubling loop below from
  // running forever.
  if (sum == 0) return FastFloat{0, 0};
  int32_t F = 2 * (fb - h);
  while (sum < 0x70000000u) sum <<= 1, ++F;
  uint64_t q = sum / static_cast<uint64_t>(n);
  while (q >= (uint64_t{1} << 31)) q >>= 2, F -= 2;
  return fflt_sqrt(FastFloat{F, static_cast<int32_t>(q)});
}

void fex_apply_gain(int32_t *x, int32_t n, FastFloat g) {
  if (g.f < 0) {
    // A gain of 2^31 or more: the product saturates.
    const int32_t up = std::min(-g.f, 62);
    for (int32_t i = 0; i < n; ++i) {
      const __int128 p = static_cast<__int128>(x[i]) * g.m * (static_cast<__int128>(1) << up);
      x[i] = p > INT32_MAX ? INT32_MAX : (p < INT32_MIN ? INT32_MIN : static_cast<int32_t>(p));
    }
    return;
  }
  // An exponent above 32 is split: the excess comes off the mantissa first, so the product shift
  // stays at 32 or less. With f = 34 and m = 2^30, d is 2, m becomes 2^28 and x * 2^28 >> 32 is x
  // / 16.
  const int32_t d = g.f > 32 ? g.f - 32 : 0;
  // From 31 on the result is written out as the sign fill, since a shift count of 32 or more is
  // undefined for a 32-bit value.
  const int32_t m = d >= 31 ? (g.m < 0 ? -1 : 0) : g.m >> d;
  const int32_t s = g.f <= 32 ? g.f : 32;
  for (int32_t i = 0; i < n; ++i)
    x[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(x[i]) * m) >> s)));
}

int32_t fex_rfx_base_gains(const kwmadp_freqex_state *fx, uint8_t mode, int32_t n_base, const int32_t *sizes,
                           int32_t *q, FastFloat *gains, const int32_t *coef, int32_t n_coef, int32_t fb, int32_t step) {
  if (n_base < 0 || n_base > fx->max_coefs) return kErrBrokenFrame;
  // In this mode the indices are independent absolute gains: q is left as it is and the
  // coefficients are not read.
  if (mode == 5) {
    for (int32_t i = 0; i < n_base; ++i) gains[i] = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(q[i]));
    return 0;
  }
  if (mode != 1) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  int32_t p = 0, pos = 0;
  for (int32_t i = 0; i < n_base; ++i) {
    const int32_t size = sizes[i];
    // The bands lie inside the tile's coefficients.
    if (size < 0 || pos + size > n_coef) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    // Mode 1 codes differences, and the sums replace them in q: 3, -1, 2 becomes 3, 2, 4.
    q[i] += p;
    p = q[i];
    // A summed index below 1 means unit gain, 2^30 / 2^30, whatever the band's energy.
    if (p < 1) {
      gains[i] = FastFloat{30, 1 << 30};
    } else {
      const FastFloat e = fex_band_rms(coef + pos, size, fb);
      const FastFloat g = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(p));
      // A silent band has no level to scale from, and the division below needs a nonzero RMS.
      if (e.m == 0) {
        gains[i] = FastFloat{0, 0};
      } else {
        // The index gives the level wanted, so the gain is that level times the reciprocal of the
        // level measured.
        const FastFloat inv = ffltDivide(FastFloat{30, 1 << 30}, e);
        kwmadp_fflt_mpy(g.m, g.f, inv.m, inv.f, &gains[i].m, &gains[i].f);
      }
    }
    // Bands with unit or zero gain advance the position too, otherwise later bands would measure
    // the wrong coefficients.
    pos += size;
  }
  return 0;
}

int32_t fex_rfx_scale_local(const kwmadp_freqex_state *fx, uint8_t mode, int32_t *q, int32_t n, int32_t step,
                            const FastFloat *ch0, FastFloat *scale) {
  if (n < 0 || n > fx->max_coefs) return kErrBrokenFrame;
  if (mode == 1) {
    for (int32_t i = 0; i < n; ++i) {
      // The running sum stays in q, where tiles that predict from this one later read absolute
      // indices.
      if (i > 0) q[i] += q[i - 1];
      scale[i] = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(q[i]));
    }
    return 0;
  }
  // Here the index is a ratio to channel 0: no summing over bands, and channel 0's scales must be
  // computed before this call.
  if (mode == 4) {
    if (ch0 == nullptr) return kErrBrokenFrame;
    for (int32_t i = 0; i < n; ++i) {
      const FastFloat g = kwmadp_freqex_inv_quant_scale_v2(fx, step, fast_float_from_int(q[i]));
      kwmadp_fflt_mpy(g.m, g.f, ch0[i].m, ch0[i].f, &scale[i].m, &scale[i].f);
    }
    return 0;
  }
  return mode > 4 ? kErrFail : kErrNotSupported;  // modes 0, 2, 3 predict from other tiles
}

int32_t kwmadp_freqex_set_base_band_config(kwmadp_freqex_state *fx, int32_t n_max, int32_t sample_rate) {
  const int32_t half = sample_rate / 2;
  auto end_of_layout = [&]() {
    // The frequency is mapped to a coefficient position, in 64 bits because the product can exceed
    // 32. A frequency of 8000 with 2048 coefficients and a half rate of 16000 ends at 1024.
    int64_t e = half > 0 ? static_cast<int64_t>(fx->r_freq) * fx->tile_size / half : 0;
    if (!fx->base_uncapped) e = std::min<int64_t>(e, fx->start);
    return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(e, fx->tile_size), 0));
  };
  // When a relayout follows, the first pass ignores the start cap so that its bands can reach
  // across fx->start.
  const bool capped = !fx->base_uncapped && !fx->base_relayout;
  int64_t e0 = half > 0 ? static_cast<int64_t>(fx->r_freq) * fx->tile_size / half : 0;
  if (capped) e0 = std::min<int64_t>(e0, fx->start);
  fx->base_end = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(e0, fx->tile_size), 0));
  fx->n_lead_bands = 0;
  fx->lead_band_start[0] = 0;
  int32_t fixed_end = 0;
  const int32_t *tbl = fx->r_size_tbl ? fx->r_size_tbl : kwmadp_tbl_g_rgi_fex_band_sizes_m;
  int32_t count = kwmadp_freqex_set_band_config_loop(n_max, 0, fx->base_end, fx->base_band_size, fx->min_band_size,
                                                     fx->max_band_size, 0, 0, tbl, 0, &fixed_end, fx->max_coefs);
  // The second pass keeps as many bands as are needed to reach fx->start, then lays them out again
  // up to the capped end. Sizes 16, 16, 32 with start 20 give m = 2 and band_start = 32.
  if (fx->base_relayout) {
    int32_t m = 0, sum = 0;
    while (m < count && sum < fx->start) sum += fx->base_band_size[m++];
    fx->band_start = sum;
    fx->base_end = end_of_layout();
    fx->n_lead_bands = 0;
    fx->lead_band_start[0] = 0;
    count = kwmadp_freqex_set_band_config_loop(m, 0, fx->base_end, fx->base_band_size, fx->min_band_size,
                                               fx->max_band_size, 0, 0, tbl, 0, &fixed_end, fx->max_coefs);
  }
  return count;
}

namespace {

constexpr int32_t kUncoded = 0x7FFF;

const RfxChRec *rec_of(const kwmadp_chex_tile *t, int32_t ch) { return t && t->rfx ? &t->rfx->ch[ch] : nullptr; }

// Coded index i of a tile's record; uncoded without an index array.
int32_t idx_of(const kwmadp_chex_tile *t, int32_t ch, int32_t i) {
  const RfxChRec *r = rec_of(t, ch);
  return r && r->scale_q ? r->scale_q[i] : kUncoded;
}

uint8_t mode_of(const kwmadp_chex_tile *t, int32_t ch) {
  const RfxChRec *r = rec_of(t, ch);
  return r ? r->sc_pred : kRfxNoFex;
}

bool added(const kwmadp_chex_tile *t) { return t && (t->status & kTileAdd); }

int32_t corrupt() {
  say_corrupt();
  return kErrBrokenFrame;
}

// The reference of an anchor: from `from`, walk back over the tiles whose
// index i is uncoded or that carry no fex (one i after the other), then
// forward or back to the first tile with fex; its scale reference.
int32_t walk_reference(kwmadp_recon_proc *rp, kwmadp_chex_tile *from, int32_t ch, int32_t n, bool forward,
                       kwmadp_chex_tile **found) {
  kwmadp_chex_tile *P = from;
  if (P == nullptr) return corrupt();
  // P is not reset between indices, so the search for index i goes on from where the previous one
  // stopped and moves backwards only.
  for (int32_t i = 0; i < n; ++i) {
    while (added(P) && (idx_of(P, ch, i) == kUncoded || mode_of(P, ch) == kRfxNoFex)) {
      P = kwmadp_chex_prv_tile(rp, P);
      if (P == nullptr) return corrupt();
    }
  }
  kwmadp_chex_tile *T = kwmadp_chex_next_tile(rp, P);
  while (T && rec_of(T, ch) && mode_of(T, ch) == kRfxNoFex)
    T = forward ? kwmadp_chex_next_tile(rp, T) : kwmadp_chex_prv_tile(rp, T);
  if (T == nullptr || rec_of(T, ch) == nullptr) return corrupt();
  *found = T;
  return 0;
}

// Index i of the nearest earlier tile that codes it: v, and the distance j.
int32_t earlier_index(kwmadp_recon_proc *rp, const kwmadp_chex_tile *tile, int32_t ch, int32_t i, int32_t *v,
                      int32_t *j) {
  // The search begins one tile back, so j is at least 1 on success. If the previous tile leaves
  // index i uncoded and the one before codes 7, v is 7 and j is 2.
  const kwmadp_chex_tile *T = kwmadp_chex_prv_tile(rp, tile);
  if (T == nullptr) return corrupt();
  *v = kUncoded;
  *j = 0;
  while (added(T)) {
    *v = idx_of(T, ch, i);
    // The mode must be read before T steps back, since it belongs to the tile that supplied v.
    const uint8_t m = mode_of(T, ch);
    T = kwmadp_chex_prv_tile(rp, T);
    ++*j;
    if (T == nullptr || (*v != kUncoded && m != kRfxNoFex)) break;
  }
  return *v == kUncoded ? corrupt() : 0;
}

FastFloat sixteen_bits(int64_t m) {
  // The interpolated index in 1/65536 steps, normalised.
  m = std::min<int64_t>(std::max<int64_t>(m, INT32_MIN + 1), INT32_MAX);
  int32_t M = static_cast<int32_t>(m), F = 16;
  // Zero cannot be normalised; the loop below would not end. An index of 1.5 arrives as 98304 and
  // is doubled 14 times, giving F = 30.
  if (M == 0) return FastFloat{0, 0};
  while (M > -(1 << 30) && M < (1 << 30)) M *= 2, ++F;
  return FastFloat{F, M};
}

}  // namespace

// Turns the tile's coded indices into absolute ones, then into scales. Modes 1 and 4 need this
// tile alone; modes 0, 2 and 3 walk the tile ring. Resolved indices are written back to scale_q,
// so tiles must be processed in order, once each: a second call would add the predictions again.
int32_t fex_rfx_scale_indices(const kwmadp_freqex_state *fx, kwmadp_recon_proc *rp, kwmadp_chex_tile *tile,
                              int32_t ch, int32_t n, int32_t step, const FastFloat *ch0, FastFloat *scale,
                              uint8_t *mode_out) {
  if (tile == nullptr || tile->rfx == nullptr || ch < 0 || ch >= kRfxChannels) return corrupt();
  RfxChRec &rec = tile->rfx->ch[ch];
  if (n < 0 || n > fx->max_coefs) return corrupt();
  if (n == 0) return 0;
  int32_t *q = rec.scale_q;
  if (q == nullptr) return corrupt();
  const uint8_t mode = rec.sc_pred;
  if (mode > 4) return kErrFail;
  if (mode == 1 || mode == 4) return fex_rfx_scale_local(fx, mode, q, n, step, ch0, scale);
  int32_t r = 0, e;
  if (mode == 0) {
    int32_t ref = rec.scale_ref;
    kwmadp_chex_tile *P = kwmadp_chex_prv_tile(rp, tile);
    // After an interpolated tile the stored reference is replaced by the one found along the ring,
    // and kept in the record for later walks.
    if (P && P->rfx && added(P) && mode_of(P, ch) == 3) {
      kwmadp_chex_tile *T = nullptr;
      if ((e = walk_reference(rp, P, ch, n, false, &T)) < 0) return e;
      ref = rec.scale_ref = T->rfx->ch[ch].scale_ref;
    }
    // The reference enters through the first index and the running sum carries it on: ref 10 with
    // 2, -1, 3 gives 12, 11, 14.
    q[0] += ref;
    for (int32_t i = 1; i < n; ++i) q[i] += q[i - 1];
    for (int32_t i = 0; i < n; ++i) scale[i] = fast_float_from_int(q[i]);
  } else if (mode == 2) {
    for (int32_t i = 0; i < n; ++i) {
      int32_t v = 0, j = 0;
      if ((e = earlier_index(rp, tile, ch, i, &v, &j)) < 0) return e;
      q[i] += v;
      scale[i] = fast_float_from_int(q[i]);
    }
  } else {
    // Interpolation: the later record A that codes the indices, walking
    // forward until a frame's group is released.
    const RfxChRec *A = &rec;
    const kwmadp_chex_tile *At = tile;
    uint8_t rel = tile->rfx->release;
    kwmadp_chex_tile *N = kwmadp_chex_next_tile(rp, tile);
    // As in walk_reference, A and At carry over from one index to the next, so they end on the
    // furthest tile that had to be visited.
    for (int32_t i = 0; i < n; ++i) {
      int32_t v = idx_of(At, ch, i);
      while (!rel && N && (v == kUncoded || A->sc_pred == kRfxNoFex)) {
        if (N->rfx == nullptr) return corrupt();
        A = &N->rfx->ch[ch];
        At = N;
        v = idx_of(At, ch, i);
        rel = N->rfx->release;
        N = kwmadp_chex_next_tile(rp, N);
      }
    }
    const RfxChRec *anchor = nullptr;
    int32_t ref = 0;
    kwmadp_chex_tile *T1 = N ? kwmadp_chex_prv_tile(rp, N) : nullptr;
    if (N && T1 && A->sc_pred == 0) {
      kwmadp_chex_tile *T = nullptr;
      if ((e = walk_reference(rp, kwmadp_chex_prv_tile(rp, T1), ch, n, true, &T)) < 0) return e;
      ref = T->rfx->ch[ch].scale_ref;
      if (T1->rfx) T1->rfx->ch[ch].scale_ref = ref;
      anchor = A;
    } else if (A->sc_pred == 1) {
      anchor = A;
    }
    kwmadp_chex_tile *next = kwmadp_chex_next_tile(rp, tile);
    for (int32_t i = 0; i < n; ++i) {
      int32_t acc = ref, v = 0, j = 0;
      if ((e = earlier_index(rp, tile, ch, i, &v, &j)) < 0) return e;
      if (anchor) acc += anchor->scale_q ? anchor->scale_q[i] : kUncoded;
      // A coded index in this mode is a difference to the nearest earlier value and needs no
      // interpolation.
      if (q[i] != kUncoded) {
        q[i] += v;
        scale[i] = fast_float_from_int(q[i]);
        continue;
      }
      // With nothing later to aim at, the earlier value is held. q[i] stays uncoded here and
      // below, so later searches pass over this tile to the real coded value.
      if (next == nullptr || tile->rfx->release) {
        scale[i] = fast_float_from_int(v);
        continue;
      }
      const kwmadp_chex_tile *W = next;
      int64_t s = 0;
      int32_t k = j, w = kUncoded, m = 0;
      for (;;) {
        w = idx_of(W, ch, i);
        m = mode_of(W, ch);
        // A tile without a record counts as released, which ends the walk.
        const uint8_t wrel = W->rfx ? W->rfx->release : 1;
        W = kwmadp_chex_next_tile(rp, W);
        // Adding v once per step makes s equal v * (k - j), the earlier value's weighted share,
        // while k grows to the full distance between the two coded tiles.
        s += v;
        ++k;
        if (wrel || W == nullptr || !(w == kUncoded || m == kRfxNoFex)) break;
      }
      if (w == kUncoded) {
        scale[i] = fast_float_from_int(v);
        continue;
      }
      int64_t target = w;
      if (m <= 1) target = acc;
      else if (m <= 3) target = static_cast<int64_t>(w) + v;
      else r = kErrFail;
      // Linear interpolation at distance j out of k, scaled by 65536 before dividing to keep the
      // fraction. With v = 4, j = 1 and a target of 10 two tiles ahead, k = 3, s = 8 and the index
      // is 18 / 3 = 6.
      scale[i] = sixteen_bits((s + target * j) * 65536 / k);
    }
    // Recording mode 0 makes the next tile's test for an interpolated predecessor fail, so it uses
    // its own stored reference.
    if (next && tile->rfx->release) {
      rec.sc_pred = 0;
      if (mode_out) *mode_out = 0;
    }
  }
  // Modes 0, 2 and 3 meet here with scale still holding indices, fractional ones included; this
  // step converts them to gains.
  for (int32_t i = 0; i < n; ++i) scale[i] = kwmadp_freqex_inv_quant_scale_v2(fx, step, scale[i]);
  return r;
}

}  // namespace olmk::wma
