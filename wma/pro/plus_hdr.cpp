// Plus-layer headers: the tile header of every sub-frame, which carries the
// frame's plus header at its first base tile (layers present, base-plus
// header, fex global parameters) and the super-frame header at its last
// (cx global parameters and their quantisers, rfx global parameters, the
// reconstruction processor's tiling mode and split flags).
#include <cmath>

#include "wma/pro/plus.h"
#include "wma/pro_ext/chex.h"

namespace olmk::wma {
namespace {

// Width of a channel-extension field the set-up fixes.
constexpr int32_t kCxCfgBits = 3, kCxSizeBits = 2, kCxIdxBits = 2;
// Unlike the constants above, which are widths in bits, these three are counts of possible values
// and go to tb as its n.
constexpr int32_t kCxAnchorFlagModes = 3, kCxAnchorSelModes = 5, kCxBandFlagModes = 4;
constexpr int32_t kQ22One = 0x400000;
constexpr uint32_t kCxValueRange = 0x1400000;  // 5.0, Q22
// cx_derived keeps one of these marks in prm_bits. A change of mark makes it rebuild h.angle,
// which holds either a gain or an angle quantiser.
constexpr uint8_t kPrmGainPair = 0x40, kPrmAngle = 0x20;

int32_t log2i(int32_t v) { return static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(v))); }

// v starts at 0, so a read that stores nothing yields choice 0 rather than an undefined value.
int32_t tb(kcmn_bsr *r, int32_t n) {
  uint32_t v = 0;
  kwmadp_freqex_get1_of_nvals(r, n, &v);
  return static_cast<int32_t>(v);
}

int32_t to_q22(double v) { return static_cast<int32_t>(v * kQ22One); }

// Common tail of a quantiser set-up: step, top, counts and index range.
void quant_finish(kwmadp_cx_quant *q, int32_t n, int32_t full, int32_t n2) {
  // full lies one step above the highest level, so n steps cover it and hi ends up at the wanted
  // maximum. With n 6 and full 5033165 (1.2), step is 838860 and hi is 4194305, about 1.0.
  q->n = n;
  q->lo = 0;
  q->step = n > 0 ? full / n : 0;
  q->hi = full - q->step;
  q->n2 = n2;
  // Indexes run from 0 to n - 1, so the width is that of n - 1: for n 33 it is log2i(32) + 1 = 6.
  // Below two levels nothing needs coding and the width is 0.
  q->width = n < 2 ? 0 : log2i(n - 1) + 1;
  // A step of zero is replaced by 1 here because the two index bounds below divide by it.
  const int32_t st = q->step > 0 ? q->step : 1;
  auto clamp = [n](int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > n - 1 ? n - 1 : v)); };
  q->lo_idx = clamp((st >> 1) / st);
  // Rounds hi to the nearest index and keeps it within 0..n - 1. The sum is formed in 64 bits so
  // that adding half a step cannot overflow. For n 6: (4194305 + 419430) / 838860 gives 5.
  q->hi_idx = clamp((static_cast<int64_t>(q->hi) + (st >> 1) - q->lo) / st);
  q->valid = 1;
}

// n must be at least 2, since the range is stretched by 1 / (n - 1) to put the top level at about
// 1.0. cx_derived passes 6, 11, 21 or 41.
void gain_quant(kwmadp_cx_quant *q, int32_t n) {
  const float full = 1.0f + 1.0f / static_cast<float>(n - 1);
  quant_finish(q, n, to_q22(full), n);
}

// Turns the raw header fields into thresholds and quantisers, rebuilding a quantiser when its
// level count or kind has changed. cx_header calls it last, once the fields it uses are in place.
void cx_derived(PlusState *s) {
  CxHeader &h = s->cx;
  h.no_prev_set = 1;
  ReconEnv *env = s->env;
  if (env && env->rp && env->chex) {
    kwmadp_recon_proc *rp = env->rp;
    env->chex->last_anchor_tile = rp->ring ? &rp->ring[rp->cx] : nullptr;
    // While pending_spread is set, the thresholds and quantisers keep the values of an earlier
    // header, although the raw fields in h are already the new ones.
    if (env->chex->pending_spread != 0) return;
  }
  h.thresh = kwmadp_tbl_g_f_cx_adjust_scale_thresh_sq[h.thr_idx & 3];
  const int32_t sc = to_q22(kwmadp_tbl_g_f_max_matrix_scale[h.ms_idx & 3]);
  // The product of two Q22 numbers is Q44, so the shift brings the square back to Q22. 64 bits are
  // needed because 1.0 squared is already 1 << 44.
  const int64_t sq = (static_cast<int64_t>(sc) * sc) >> 22;
  // This is 2 / scale squared in Q22. For a scale of 1.0, sq is 1 << 22 and t is 1 << 23, which is
  // 2.0; four_s2 is then 4.0. A square of zero gives 0 instead of a division by zero.
  const int64_t t = sq != 0 ? (static_cast<int64_t>(1) << 45) / sq : 0;
  h.two_s2 = static_cast<int32_t>(t);
  h.four_s2 = static_cast<int32_t>(2 * t);
  if (env && env->chex) {
    // The channel-extension state gets its own copies of the scale and thresholds, so a change to
    // one of the header's values must be repeated here.
    env->chex->m_scale = sc;
    env->chex->thr2 = h.two_s2;
    env->chex->thr4 = h.four_s2;
    env->chex->K = h.thresh;
  }
  // Saved before prm_bits is overwritten, because the tests on h.angle below need to know which
  // kind the last header used.
  const uint8_t prev_bits = h.prm_bits;
  h.prm_bits = h.prm_set ? kPrmGainPair : kPrmAngle;

  static const int32_t kValueN[4] = {33, 50, 100, 200};
  static const int32_t kExtra[4] = {0, 0, 1, 2};
  const int32_t n = kValueN[h.k & 3], e = kExtra[h.k & 3];
  // The step, bounds and descriptors depend on n alone (e follows from the same index), so an
  // unchanged count keeps the quantiser as it is.
  if (n != h.value.n) {
    kwmadp_cx_quant &q = h.value;
    q.step = static_cast<int32_t>(kCxValueRange / static_cast<uint32_t>(n));
    q.hi = static_cast<int32_t>(kCxValueRange) - q.step;
    q.lo = 0;
    q.n = n;
    // Two indexes of 0..n - 1 can differ by -(n - 1) to n - 1, which makes 2n - 1 values: 65 for n
    // 33. desc[1] and desc[2] are sized for that count.
    q.n2 = 2 * n - 1;
    q.width = log2i(n - 1) + 1;
    q.lo_idx = 0;
    const int64_t hi = (static_cast<int64_t>(q.hi) + (q.step >> 1)) / q.step;
    q.hi_idx = static_cast<int32_t>(hi > n - 1 ? n - 1 : hi);
    q.valid = 1;
    // The two bounds before the table follow from e: -1..0 for 33 or 50 levels, -2..1 for 100 and
    // -4..3 for 200.
    h.desc[0] = {n, 0, 0, 11, 0, 4, e, -(1 << e), (1 << e) - 1, kwmadp_tbl_g_chex_huff_scale_dec};
    h.desc[1] = {2 * n - 1, 0, 0, 12, 0, 6, e, -(1 << e), (1 << e) - 1, kwmadp_tbl_g_chex_huff_scale_pred_dec};
    h.desc[2] = h.desc[1];
    // These pointers lead into h itself, so a header copied byte by byte would still refer to the
    // descriptors of the old one.
    q.desc[0] = &h.desc[0];
    q.desc[1] = &h.desc[1];
    q.desc[2] = &h.desc[2];
  }
  // The k3 field gives 6, 11, 21 or 41 levels. cx_header reads k3 only when prm_set is 0;
  // otherwise the value already held is used.
  const int32_t n3 = (5 << (h.k3 & 3)) + 1;
  if (n3 != h.gain2.n) gain_quant(&h.gain2, n3);
  if (h.prm_set == 0) {
    static const int32_t kAngleN[4] = {5, 7, 9, 17};
    const int32_t na = kAngleN[h.k2 & 3];
    if (prev_bits != h.prm_bits || na != h.angle.n) {
      const double pi = 3.14159265358979323846;
      // The range is pi plus one step, so that the top level falls on pi. With 5 angles, full is
      // 1.25 pi, the step 0.25 pi and hi is pi.
      const float full = static_cast<float>(pi / (na - 1) + pi);
      quant_finish(&h.angle, na, to_q22(full), na);
    }
  } else {
    const int32_t ng = (5 << (h.k2 & 3)) + 1;
    // h.angle is shared with the angle case above, so a switch of prm_set rebuilds it just as a
    // new count does.
    if (prev_bits != h.prm_bits || ng != h.angle.n) gain_quant(&h.angle, ng);
  }
}

// The cx global parameters; a field group that does not fit ends them.
void cx_header(PlusState *s, const ProState *p) {
  kcmn_bsr *r = &s->r;
  CxHeader &h = s->cx;
  // This and the later early returns leave before cx_derived, so fields already read are new while
  // the thresholds and quantisers stay those of an earlier header.
  if (!plus_needs(s, kCxCfgBits)) return;
  h.band_cfg = static_cast<int32_t>(kcmn_bsr_read(r, kCxCfgBits));
  const int32_t *counts = p->plus_mode == kPlusMode2 ? kwmadp_tbl_g_i_cx_bands_v2 : kwmadp_tbl_g_i_cx_bands_v3;
  h.n_bands = counts[h.band_cfg];
  h.alt = 0;
  // The bit for the second band layout is coded only for counts that have two layouts; alt was
  // cleared above for the others.
  if (h.n_bands >= kwmadp_tbl_g_i_min_cx_bands_for_two_configs) {
    if (!plus_needs(s, 1)) return;
    h.alt = static_cast<int32_t>(kcmn_bsr_read1(r));
  }
  h.cfg_per_anchor = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
  h.start_band = tb(r, h.n_bands);
  h.start_per_anchor = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
  h.prm_set = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
  h.thr_idx = static_cast<int32_t>(kcmn_bsr_read(r, kCxIdxBits));
  h.anchor_flag_mode = tb(r, kCxAnchorFlagModes);
  h.ms_idx = static_cast<int32_t>(kcmn_bsr_read(r, kCxIdxBits));
  h.anchor_sel_mode = tb(r, kCxAnchorSelModes);
  h.third_absent = 0;
  // Only mode 3 codes this flag. Elsewhere it stays 0, so k2 is read below.
  if (p->plus_mode == kPlusMode3) {
    if (!plus_needs(s, 1)) return;
    h.third_absent = static_cast<uint8_t>(kcmn_bsr_read1(r));
  }
  if (!plus_needs(s, kCxSizeBits)) return;
  h.k = static_cast<int32_t>(kcmn_bsr_read(r, kCxSizeBits));
  if (h.third_absent == 0) {
    if (!plus_needs(s, kCxSizeBits)) return;
    h.k2 = static_cast<int32_t>(kcmn_bsr_read(r, kCxSizeBits));
  }
  if (h.prm_set == 0) {
    if (!plus_needs(s, kCxSizeBits)) return;
    h.k3 = static_cast<int32_t>(kcmn_bsr_read(r, kCxSizeBits));
  }
  h.band_flag_mode = tb(r, kCxBandFlagModes);
  if (s->env && s->env->chex) s->env->chex->reused_anchor = 0;
  // A band count above the configured max_bands leaves the thresholds and quantisers unchanged.
  if (h.n_bands <= h.max_bands) cx_derived(s);
}

// The environment holds copies of the two coded flags, so this must run after they change and
// before code that reads them through env.
void sync_env(PlusState *s) {
  if (s->env == nullptr) return;
  s->env->cx_coded = s->cx_coded;
  s->env->rfx_coded = s->rfx_coded;
}

// Read at base tile 0 in mode23. An empty field or a present bit of 0 returns 0 with present
// cleared, which means no plus header and is not an error; a field cut off later is kErrPlusShort.
int32_t frame_plus_header(AudObj *o, PlusState *s) {
  const ProState *p = o->pro;
  kcmn_bsr *r = &s->r;
  s->first_seen = 0;
  s->present = 0;
  s->last_done = 0;
  if (plus_bits_left(s) < 1) return 0;
  if (!plus_needs(s, 1)) return kErrPlusShort;
  if (kcmn_bsr_read1(r) == 0) return 0;
  s->present = 1;
  if (p->plus_mode == kPlusMode3) {
    if (!plus_needs(s, 1)) return kErrPlusShort;
    s->peaks_coded = static_cast<uint8_t>(kcmn_bsr_read1(r));
  }
  if (!plus_needs(s, 2)) return kErrPlusShort;
  const uint8_t b = static_cast<uint8_t>(kcmn_bsr_read1(r));
  // A layer the configuration did not switch on has no set-up state, so a header that codes it is
  // refused.
  if (b && !p->bp_on) return kErrPlusRange;
  s->bp_coded = b;
  const uint8_t f = static_cast<uint8_t>(kcmn_bsr_read1(r));
  s->fex_coded = f;
  if (f && !p->fex_on) return kErrPlusRange;
  if (b) bp_dec_header(s);
  if (f && s->fex != nullptr) {
    // Both fex and rfx parameters are parsed through s->fex. The domain must be chosen before the
    // parser runs: 0 here, 1 for rfx in plus_dec_superfrm_hdr_last_tile.
    kwmadp_freqex_switch_fex_domain(s->fex, 0);
    const int32_t e = p->plus_mode == kPlusMode2 ? kwmadp_freqex_dec_coding_global_param(r, s->fex, 1, 1, 1, 1)
                                        : kwmadp_freqex_dec_global_param_v3(r, s->fex, 1);
    if (e < 0) return e == kErrOnHold ? kErrPlusShort : e;
    // The reader can run on into the zeroed slack without failing, so an overrun shows only
    // afterwards, as a negative number of bits left.
    if (plus_bits_left(s) < 0) return kErrPlusShort;
  }
  int32_t res = 0;
  if (f || b) {
    // With base-plus or fex coded, the super-frame header follows at once. last_done keeps
    // plus_dec_tile_hdr from reading it again at the last tile.
    s->last_done = 1;
    res = plus_dec_superfrm_hdr_last_tile(o, s);
  }
  // first_pending is set by plus_hdr_reset. Until a present header clears it, plus_layer_body
  // skips the layer outside mode1 and plus_dec_tile_hdr does not call kwmadp_chex_tile_init.
  if (s->first_pending) {
    s->first_pending = 0;
    s->first_seen = 1;
  }
  return res;
}

}  // namespace

// Sets the table and its length together, so that levels_n fits levels. A mode outside 0..3 keeps
// the pair already chosen.
void bp_set_non_linear_quant(BpHeader *h) {
  switch (h->nonlin_mode) {
    case 0: h->levels = kwmadp_tbl_bp_levels0, h->levels_n = 18; break;
    case 1: h->levels = kwmadp_tbl_bp_levels1, h->levels_n = 18; break;
    case 2: h->levels = kwmadp_tbl_bp_levels2, h->levels_n = 12; break;
    case 3: h->levels = kwmadp_tbl_bp_levels3, h->levels_n = 12; break;
    default: break;
  }
}

// Fields persist between headers: when the bits run out it returns 0, and whatever was not read
// keeps its earlier value. The overlay bit chooses between two layouts.
int32_t bp_dec_header(PlusState *s) {
  kcmn_bsr *r = &s->r;
  BpHeader &h = s->bph;
  if (!plus_needs(s, 1)) return 0;
  h.overlay = static_cast<uint8_t>(kcmn_bsr_read1(r));
  if (h.overlay) {
    // One test covers the whole overlay layout: three flags, a 2-bit step and two more flags make
    // 7 bits. The stored step is 1 to 4.
    if (!plus_needs(s, 7)) return 0;
    h.hole_freq = static_cast<int32_t>(kcmn_bsr_read1(r));
    h.full_split = static_cast<int32_t>(kcmn_bsr_read1(r));
    h.single_weight = static_cast<uint8_t>(kcmn_bsr_read1(r));
    h.weight_step = static_cast<int32_t>(kcmn_bsr_read(r, 2)) + 1;
    h.weights_first = static_cast<uint8_t>(kcmn_bsr_read1(r));
    h.repeat = static_cast<uint8_t>(kcmn_bsr_read1(r));
    return 0;
  }
  // Band table: 0, 10, 110, 111.
  int32_t t = 0;
  while (t < 3) {
    if (!plus_needs(s, 1)) return 0;
    if (kcmn_bsr_read1(r) == 0) break;
    ++t;
  }
  h.band_table = t;
  if (!plus_needs(s, 2)) return 0;
  h.order = static_cast<uint8_t>(kcmn_bsr_read1(r));
  h.linear = static_cast<uint8_t>(kcmn_bsr_read1(r));
  if (h.linear == 0 && plus_needs(s, 2)) {
    h.nonlin_mode = static_cast<int32_t>(kcmn_bsr_read(r, 2));
    bp_set_non_linear_quant(&h);
  }
  if (!plus_needs(s, 3)) return 0;
  h.repeat = static_cast<uint8_t>(kcmn_bsr_read1(r));
  h.core_sf = static_cast<uint8_t>(kcmn_bsr_read1(r));
  h.overlap_on = static_cast<uint8_t>(kcmn_bsr_read1(r));
  if (h.overlap_on && plus_needs(s, 1)) {
    // The limit is coded as 0 for 1, 10 for 2 and 11 for 4. If the second bit does not fit, the
    // old limit stays.
    if (kcmn_bsr_read1(r) == 0) h.overlap_limit = 1;
    else if (plus_needs(s, 1)) h.overlap_limit = kcmn_bsr_read1(r) ? 4 : 2;
  }
  return 0;
}

int32_t plus_overlap_cap(const AudObj *o) {
  const ProState *p = o ? o->pro : nullptr;
  const PlusState *s = p ? p->plus : nullptr;
  if (s == nullptr || !p->mode23 || !s->present || !s->bp_coded || !s->bph.overlap_on) return 0;
  // The limit counts hundredths of a second: 48000 Hz with a limit of 2 gives 960 samples. The
  // product is formed in 64 bits before the division.
  return static_cast<int32_t>(static_cast<int64_t>(o->sample_rate) * s->bph.overlap_limit / 100);
}

void plus_hdr_reset(PlusState *s) {
  s->first_pending = 1;
  s->cx_coded = 0;
  s->rfx_coded = 0;
  s->bph.restart = 1;
  // Zero marks a value not yet set, so the defaults are filled in after creation, while a later
  // reset keeps what the stream has coded.
  if (s->bph.overlap_limit == 0) s->bph.overlap_limit = 1;
  if (s->bph.weight_step == 0) s->bph.weight_step = 1;
  if (s->bph.levels == nullptr) {
    s->bph.nonlin_mode = 1;
    s->bph.linear = 1;
    s->bph.single_weight = 1;
    s->bph.band_table = 3;
    bp_set_non_linear_quant(&s->bph);
  }
  sync_env(s);
}

// Called from frame_plus_header when base-plus or fex is coded, otherwise from plus_dec_tile_hdr
// at the last base tile. The order of the reads is the order of the bits.
int32_t plus_dec_superfrm_hdr_last_tile(AudObj *o, PlusState *s) {
  const ProState *p = o->pro;
  kcmn_bsr *r = &s->r;
  if (plus_bits_left(s) < 1) return 0;
  if (s->present) {
    if (!plus_needs(s, 2)) return kErrPlusShort;
    s->cx_coded = static_cast<uint8_t>(kcmn_bsr_read1(r));
    if (s->cx_coded && !p->chex_on) return kErrPlusRange;
    s->rfx_coded = static_cast<uint8_t>(kcmn_bsr_read1(r));
    if (s->rfx_coded && !p->rfx_on) return kErrPlusRange;
    sync_env(s);
    if (s->cx_coded) cx_header(s, p);
    if (s->rfx_coded && s->fex != nullptr) {
      kwmadp_freqex_switch_fex_domain(s->fex, 1);
      if (p->plus_mode == kPlusMode2) kwmadp_freqex_dec_recon_global_param(r, s->fex, 1, 1, 1, 1);
      else kwmadp_freqex_dec_global_param_v3(r, s->fex, 1);
    }
    kwmadp_recon_proc *rp = s->env ? s->env->rp : nullptr;
    if ((s->cx_coded || s->rfx_coded) && plus_needs(s, 1)) {
      // The tiling mode is coded as 0 for mode 1, 10 for mode 0 and 11 for mode 2. The bits are
      // read even without a processor, to keep the reader in step.
      int8_t mode = 1;
      if (kcmn_bsr_read1(r) == 1) {
        if (!plus_needs(s, 1)) return kErrPlusShort;
        mode = kcmn_bsr_read1(r) ? 2 : 0;
      }
      if (rp) rp->mode = mode;
    }
    if (!plus_needs(s, 1)) return kErrPlusShort;
    s->explicit_presence = static_cast<uint8_t>(kcmn_bsr_read1(r));
  }
  // The split flags stand outside the present test: in a frame without a plus header they are
  // still read if the flags and mode kept from before call for them.
  kwmadp_recon_proc *rp = s->env ? s->env->rp : nullptr;
  if ((s->cx_coded || s->rfx_coded) && rp && rp->mode == 2) {
    const int32_t m = rp->m, T = rp->T;
    // The m flags are fetched in one read into a 32-bit word, hence the limit of 32.
    if (m < 0 || m > 32 || m > 2 * T) return kErrBrokenFrame;
    if (!plus_needs(s, m)) return kErrPlusShort;
    if (m >= 1) {
      const uint32_t bits = kcmn_bsr_read(r, m);
      for (int32_t i = 0; i < m; ++i) {
        // The first flag coded is the top bit: with m 3 and bits 100, i 0 gets 1. When m is at
        // least T a set flag is refused, so the stored values are zeros.
        const uint8_t bit = static_cast<uint8_t>((bits >> (m - 1 - i)) & 1u);
        if (m >= T && bit) return kErrPlusRange;
        if (rp->split) rp->split[i] = m < T ? bit : 0;
      }
    }
  }
  return 0;
}

int32_t plus_dec_tile_hdr(AudObj *o, PlusState *s) {
  ProState *p = o->pro;
  kwmadp_save_cur_ch(o);
  kwmadp_set_orig_ch(o);
  int32_t r = 0;
  ReconEnv *env = s->env;
  // The loop runs once. Its breaks lead errors and early exits to the restore below, which must
  // undo the channel switch made above.
  do {
    if (!p->mode1 && !p->mode23 && !p->rp_on) break;
    // Without an environment the sub-frame counts as the only tile, so it is both first and last.
    int32_t tile = 0, tiles = 1;
    if (env) {
      kwmadp_conv_sfrm_config_to_tile_config(env);
      tile = env->cur_base_tile;
      tiles = env->base_tiles;
      if (tile >= 0 && tile < env->base_tiles && env->tiles) env->tiles[tile].fex_coded = 0;
    }
    s->fex_sfrm = 0;
    const bool last = tile == tiles - 1;
    if (p->mode23) {
      if (tile == 0 && (r = frame_plus_header(o, s)) < 0) break;
      if (last && !s->last_done && (r = plus_dec_superfrm_hdr_last_tile(o, s)) < 0) break;
    }
    s->implied_cx = s->implied_fex = s->implied_rfx = 0;
    // Without explicit presence bits, the last tile implies one layer, taking rfx before fex
    // before cx, and an earlier tile can imply only fex.
    if (!s->explicit_presence) {
      if (last) {
        if (s->rfx_coded) s->implied_rfx = 1;
        else if (s->fex_coded) s->implied_fex = 1;
        else if (s->cx_coded) s->implied_cx = 1;
      } else if (s->fex_coded) {
        s->implied_fex = 1;
      }
    }
    sync_env(s);
    if (p->rp_on && env && (r = kwmadp_chex_init_sfrm_tiling_info(env, tile)) < 0) break;
    if (p->chex_on && !s->first_pending && env) r = kwmadp_chex_tile_init(env);
  } while (false);
  kwmadp_restore_cur_ch(o);
  return r == kErrOnHold ? kErrPlusShort : r;
}

// A 1 is only peeked at and stays for the next reader, while a 0 is consumed here. With bp_bit
// set, plus_sfrm_peaks reads no peaks.
int32_t plus_peek_base_plus_bit(PlusState *s) {
  s->bp_bit = 0;
  if (!s->bp_coded || plus_bits_left(s) < 1) return 0;
  if (!plus_needs(s, 1)) return kErrPlusShort;
  if (kcmn_bsr_peek(&s->r, 1) == 1) s->bp_bit = 1;
  else kcmn_bsr_skip(&s->r, 1);
  return 0;
}

void plus_init_sub_frm_tiling_info(AudObj *o, PlusState *s, int32_t n, const int16_t *channels) {
  const int64_t F = o->frame;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t ch = channels[i];
    if (ch < 0 || ch >= kPlusChannels || ch >= o->channels) continue;
    const PcInfo &pc = o->pc[ch];
    // The time base starts one and a half frames back. With F 2048, frame_count 2 and an earlier
    // sub-frame of 512, the start is 4096 - 3072 + 512 = 1536.
    int64_t start = static_cast<int64_t>(o->frame_count) * F - (3 * F) / 2;
    if (pc.cfg != nullptr && pc.cfg[0].sizes != nullptr) {
      const int32_t k = pc.sfrm_idx < pc.cfg[0].count ? pc.sfrm_idx : pc.cfg[0].count;
      for (int32_t j = 0; j < k; ++j) start += pc.cfg[0].sizes[j];
    }
    s->sfrm_start[ch] = static_cast<int32_t>(start);
  }
}

}  // namespace olmk::wma
