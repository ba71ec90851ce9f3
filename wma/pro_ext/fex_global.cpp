// Frequency extension: the global parameters of the coding and the
// reconstruction domain, in the field-group syntax of plus mode 2 and the
// field-mask syntax (with stored update masks) of plus mode 3.
#include <algorithm>

#include "wma/pro/pro.h"
#include "wma/pro_ext/fex.h"

namespace olmk::wma {
namespace {

struct Pair {
  uint8_t sc, mv;
};

// Two-level band-count codes: first code width and limit, then per table.
struct CountCode {
  // Index 0 describes the first code, 1..3 the second code that a first one at or above limit[0]
  // selects. limit[t] is the number of entries in tbl[t], so codes from it upwards have no pair.
  int32_t width[4], limit[4];
  const Pair *tbl[4];
};

// The four tables for up to 8 bands hold 13 + 8 + 8 + 7 = 36 pairs, every combination with mv <=
// sc <= 8 once.
const Pair k8t0[] = {{4, 2}, {4, 4}, {5, 3}, {5, 5}, {6, 2}, {6, 3}, {6, 6}, {7, 3}, {7, 5}, {7, 7}, {8, 4}, {8, 6}, {8, 8}};
const Pair k8t1[] = {{2, 2}, {3, 2}, {3, 3}, {4, 3}, {5, 2}, {5, 4}, {6, 4}, {6, 5}};
const Pair k8t2[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}};
const Pair k8t3[] = {{7, 2}, {7, 4}, {7, 6}, {8, 2}, {8, 3}, {8, 5}, {8, 7}};
// The same split for up to 16 bands: 29 + 16 + 32 + 59 = 136 pairs, the number of combinations
// with mv <= sc <= 16.
const Pair k16t0[] = {{4, 2},   {4, 4},   {5, 3},   {5, 5},   {6, 3},   {6, 6},   {7, 4},   {7, 7},
                      {8, 4},   {8, 6},   {8, 8},   {9, 5},   {9, 7},   {9, 9},   {10, 5},  {10, 7},
                      {10, 10}, {11, 6},  {11, 8},  {11, 11}, {12, 6},  {12, 9},  {12, 12}, {13, 7},
                      {13, 10}, {13, 13}, {14, 7},  {14, 10}, {14, 14}};
const Pair k16t1[] = {{2, 2},  {3, 3},  {6, 2},   {7, 2},   {8, 2},  {9, 3},   {10, 3}, {11, 3},
                      {12, 3}, {13, 4}, {15, 8},  {15, 11}, {15, 15}, {16, 8}, {16, 12}, {16, 16}};
const Pair k16t2[] = {{1, 1}, {2, 1}, {3, 1},  {3, 2},  {4, 1},  {4, 3},  {5, 1},  {5, 2},  {5, 4},  {6, 1},  {6, 4},
                      {6, 5}, {7, 1}, {7, 3},  {7, 5},  {7, 6},  {8, 1},  {8, 3},  {8, 5},  {8, 7},  {9, 1},  {9, 2},
                      {9, 4}, {9, 6}, {9, 8},  {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}};
const Pair k16t3[] = {{10, 2},  {10, 4},  {10, 6},  {10, 8},  {10, 9},  {11, 2},  {11, 4},  {11, 5},  {11, 7},  {11, 9},
                      {11, 10}, {12, 2},  {12, 4},  {12, 5},  {12, 7},  {12, 8},  {12, 10}, {12, 11}, {13, 2},  {13, 3},
                      {13, 5},  {13, 6},  {13, 8},  {13, 9},  {13, 11}, {13, 12}, {14, 2},  {14, 3},  {14, 4},  {14, 5},
                      {14, 6},  {14, 8},  {14, 9},  {14, 11}, {14, 12}, {14, 13}, {15, 2},  {15, 3},  {15, 4},  {15, 5},
                      {15, 6},  {15, 7},  {15, 9},  {15, 10}, {15, 12}, {15, 13}, {15, 14}, {16, 2},  {16, 3},  {16, 4},
                      {16, 5},  {16, 6},  {16, 7},  {16, 9},  {16, 10}, {16, 11}, {16, 13}, {16, 14}, {16, 15}};
const CountCode kCount8 = {{4, 3, 3, 3}, {13, 8, 8, 7}, {k8t0, k8t1, k8t2, k8t3}};
const CountCode kCount16 = {{5, 4, 5, 6}, {29, 16, 32, 59}, {k16t0, k16t1, k16t2, k16t3}};

// Field-mask bits of the version 3 syntax.
enum : int32_t {
  // The values are mask bits and also the order of the fields in the stream, so they must not be
  // rearranged: kCbSet precedes kModeSet, whose code depends on cb_set, and kUpdMask precedes
  // kUpdMask2, which is read against it.
  kMvBins = 0, kCbSet, kModeSet, kNoMv2, kOpt2, kStartPos, kMvRange, kOverlap, kShare, kScaleStep, kSlope,
  kBandCfg, kFreq, kEndFreq, kMode4, kBit15, kBit16, kBit17, kBit18, kStepMode, kTileCfg, kUpdMask, kUpdMask2
};
constexpr uint32_t kFields = (1u << 21) - 1;  // bits 0..20

// Availability is checked before the read, so a shortage consumes nothing and leaves *v as it was;
// get_i and get_u8 keep their targets untouched in the same way.
int32_t get(kcmn_bsr *r, int32_t n, uint32_t *v) {
  if (reader_avail(r) < n) return kErrOnHold;
  *v = kcmn_bsr_read(r, n);
  return 0;
}

int32_t get_i(kcmn_bsr *r, int32_t n, int32_t *v) {
  uint32_t u = 0;
  const int32_t e = get(r, n, &u);
  if (e == 0) *v = static_cast<int32_t>(u);
  return e;
}

int32_t get_u8(kcmn_bsr *r, int32_t n, uint8_t *v) {
  uint32_t u = 0;
  const int32_t e = get(r, n, &u);
  if (e == 0) *v = static_cast<uint8_t>(u);
  return e;
}

// 0 -> 0, 10 -> 1, 11 -> 2, one bit available before each.
int32_t get_012(kcmn_bsr *r, int32_t *v) {
  uint32_t b = 0;
  int32_t e;
  if ((e = get(r, 1, &b)) < 0) return e;
  if (b == 0) return *v = 0, 0;
  if ((e = get(r, 1, &b)) < 0) return e;
  *v = 1 + static_cast<int32_t>(b);
  return 0;
}

int32_t full_freq(kcmn_bsr *r, int32_t *hz) {
  uint32_t v = 0;
  const int32_t e = freqex_dec_freq_v2(r, &v);
  if (e == 0) *hz = static_cast<int32_t>(v);
  return e;
}

// The upper two bits are the size less one in units of 250 Hz, the lowest is the sign: 101 gives m
// = 3 and -750. Zero cannot be coded here; callers spend a separate bit on no change.
int32_t freq_delta(kcmn_bsr *r, int32_t *delta) {
  uint32_t v = 0;
  const int32_t e = get(r, 3, &v);
  if (e < 0) return e;
  const int32_t m = static_cast<int32_t>(v >> 1) + 1;
  *delta = (v & 1u) ? -250 * m : 250 * m;
  return 0;
}

// A frequency stored as (rate / 2) - f, with the incremental 1 / 01 / 00
// choice of a full value, a delta or no change.
int32_t top_freq(kcmn_bsr *r, int32_t half_rate, bool incremental, int32_t *stored) {
  // The preset 1 makes the non-incremental form go straight to a full value without reading a
  // choice bit.
  uint32_t b = 1;
  int32_t e, f = 0;
  if (incremental && (e = get(r, 1, &b)) < 0) return e;
  if (b == 1) {
    if ((e = full_freq(r, &f)) < 0) return e;
    *stored = half_rate - f;
    return 0;
  }
  if ((e = get(r, 1, &b)) < 0) return e;
  if (b == 1) {
    if ((e = freq_delta(r, &f)) < 0) return e;
    *stored += f;
  }
  return 0;
}

// Reads the modes in the form cb_set selects, so cb_set must be decoded earlier. A cb_set of 0 has
// four separate flags and marks mode_set with -1; the others use a prefix code mapped through a
// table. bitwise_flags changes only how a shortage acts: bit by bit, flags already read stay
// stored, while the 4-bit read takes all or none.
int32_t mode_set(kcmn_bsr *r, kwmadp_freqex_global_param *gp, bool bitwise_flags) {
  int32_t e;
  uint32_t v = 0;
  if (gp->cb_set == 0) {
    gp->mode_set = -1;
    if (bitwise_flags) {
      for (uint8_t &f : gp->cb_flags)
        if ((e = get_u8(r, 1, &f)) < 0) return e;
      return 0;
    }
    if ((e = get(r, 4, &v)) < 0) return e;
    for (int32_t i = 0; i < 4; ++i) gp->cb_flags[i] = static_cast<uint8_t>((v >> (3 - i)) & 1u);
    return 0;
  }
  if ((e = get(r, 2, &v)) < 0) return e;
  uint32_t x = 0;
  // The prefix 11 extends the code by 2 bits for cb_set 1 and by 3 otherwise, and v becomes the
  // whole code. With cb_set 1, 1110 is 14 and gives mode set 6; otherwise 11010 is 26 and gives
  // set2[2] = 4.
  if (v == 3) {
    if (gp->cb_set == 1) {
      if ((e = get(r, 2, &x)) < 0) return e;
      v = 12 + x;
    } else {
      if ((e = get(r, 3, &x)) < 0) return e;
      v = 24 + x;
    }
  }
  static const int8_t set1[16] = {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 4, 6, 7};
  static const int8_t set2[8] = {5, 3, 4, 7, 10, 11, 12, 13};
  if (gp->cb_set == 1) gp->mode_set = v < 16 ? set1[v] : -1;
  else gp->mode_set = v < 3 ? (v == 0 ? 6 : (v == 1 ? 9 : 8)) : set2[v - 24];
  return 0;
}

// Uses the cb_set already in the record, so grp_d must run first when both groups are sent.
int32_t grp_c(kcmn_bsr *r, kwmadp_freqex_global_param *gp) {
  int32_t e;
  uint32_t v = 0;
  if ((e = get(r, 1, &v)) < 0) return e;
  gp->scale_step = v ? 3 : 1;
  if ((e = get_i(r, 3, &gp->mv_bins_idx)) < 0) return e;
  return mode_set(r, gp, true);
}

int32_t grp_d(kcmn_bsr *r, const FexGlobals *g, kwmadp_freqex_global_param *gp) {
  int32_t e;
  uint32_t v = 0;
  if ((e = get_u8(r, 1, &gp->overlap)) < 0) return e;
  if (gp->overlap) {
    if ((e = get(r, 2, &v)) < 0) return e;
    gp->overlap_len = static_cast<int32_t>(v) + 1;
  }
  // Covers the four bits read here and the first bit of the cb_set code after them.
  if (reader_avail(r) < 5) return kErrOnHold;
  gp->start_pos_mode = static_cast<uint8_t>(kcmn_bsr_read(r, 2));
  gp->mv_range_mode = static_cast<int32_t>(kcmn_bsr_read(r, 2));
  if ((e = get_012(r, &gp->cb_set)) < 0) return e;
  // A cb_set of 2 carries neither field, and the record keeps their former values.
  if (gp->cb_set != 2) {
    if (reader_avail(r) < 3) return kErrOnHold;
    gp->no_mv2 = static_cast<uint8_t>(kcmn_bsr_read(r, 1));
    gp->opt2 = static_cast<int32_t>(kcmn_bsr_read(r, 2));
  }
  int32_t t = 0;
  for (;;) {
    if ((e = get(r, 2, &v)) < 0) return e;
    t += static_cast<int32_t>(v);
    if (v < 3) break;
  }
  const int32_t H = g->sample_rate / 2 - 1000 * t;
  // With a single cell this is the rounded middle of the kilohertz below H, H - 499: for a rate of
  // 48000 and t = 2, H = 22000 and end_freq = 21501. A result below 1 fails.
  gp->end_freq = kwmadp_freq_ex_inv_quant_cter(0, 1, H - 1000, H);
  return gp->end_freq < 1 ? kErrFail : 0;
}

}  // namespace

// Selects which of the two records later calls of kwmadp_freqex_dec_global_param_v3 fill; for
// version 1 the domain is left alone.
void kwmadp_freqex_switch_fex_domain(FexGlobals *g, int32_t domain) {
  if (g->version == 1) return;
  g->domain = domain == 1 ? 1 : 0;
}

// Reads both band counts as one code. Widths 3 and 4 use the pair tables: with width 3, 1101 is
// 13, the limit of the first code, so t = 1, and the next bits 010 select k8t1[2], 3 scale and 3
// mv bands. Other widths carry one plain count used for both.
int32_t freqex_dec_num_scmv_bands(kcmn_bsr *r, const FexGlobals *g, kwmadp_freqex_global_param *gp) {
  const int32_t W = g->width;
  const CountCode *cc = W == 3 ? &kCount8 : (W == 4 ? &kCount16 : nullptr);
  uint32_t v = 0;
  int32_t e;
  if (cc == nullptr) {
    if (W < 1 || W > 16) return kErrBrokenFrame;
    if ((e = get(r, W, &v)) < 0) return e;
    // The band arrays hold max_coefs entries.
    if (static_cast<int32_t>(v) + 1 > g->max_coefs) return kErrBrokenFrame;
    gp->n_sc_bands = gp->n_mv_bands = static_cast<int32_t>(v) + 1;
    return 0;
  }
  if ((e = get(r, cc->width[0], &v)) < 0) return e;
  int32_t t = 0;
  if (v >= static_cast<uint32_t>(cc->limit[0])) {
    t = static_cast<int32_t>(v) - cc->limit[0] + 1;
    if (t > 3) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    if ((e = get(r, cc->width[t], &v)) < 0) return e;
    if (v >= static_cast<uint32_t>(cc->limit[t])) {
      say_corrupt();
      return kErrBrokenFrame;
    }
  }
  gp->n_sc_bands = cc->tbl[t][v].sc;
  gp->n_mv_bands = cc->tbl[t][v].mv;
  return 0;
}

// Reads one count for both kinds of band and, when sizes_coded is set, the sizes themselves. The
// two flags are stored before the later checks, so a shortage can leave them changed while the
// counts stay as they were.
int32_t freqex_dec_arbitary_uniform_band_config(kcmn_bsr *r, FexGlobals *g, kwmadp_freqex_global_param *gp) {
  if (reader_avail(r) < 2) return kErrOnHold;
  gp->flat_sizes = static_cast<uint8_t>(kcmn_bsr_read1(r));
  gp->sizes_coded = static_cast<uint8_t>(kcmn_bsr_read1(r));
  const int32_t W = g->width;
  if (W < 0 || W > 16) return kErrBrokenFrame;
  if (reader_avail(r) < W + ((gp->flat_sizes || gp->sizes_coded) ? 1 : 0)) return kErrOnHold;
  const int32_t count = static_cast<int32_t>(kcmn_bsr_read(r, W)) + 1;
  // The band arrays hold max_coefs entries.
  if (count > g->max_coefs) return kErrBrokenFrame;
  if (gp->sizes_coded) {
    if (gp->band_sizes == nullptr || g->step_list == nullptr) return kErrBrokenFrame;
    uint32_t m = 0;
    int32_t e = freqex_dec_min_ratio_band_sizem(r, &m);
    if (e < 0) return e;
    gp->min_size = static_cast<int32_t>(m);
    const int32_t *mult = gp->slope_sizes ? kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope
                                          : kwmadp_tbl_g_rgi_fex_band_sizes_m;
    int32_t idx = 0, step = 0;
    uint8_t dev = 0;
    // step_list is split here: the first max_coefs entries take the nominal grid, the next
    // max_coefs the prediction for each band. The check of count against max_coefs keeps the
    // predictions and band_sizes within their room.
    e = freqex_dec_band_sizem(r, mult, gp->min_size, gp->band_sizes, gp->flat_sizes, &idx, &step,
                              g->step_list + g->max_coefs, g->step_list, g->max_coefs, count, &dev);
    if (e < 0) return e;
  }
  gp->n_sc_bands = gp->n_mv_bands = count;
  return 0;
}

// Decodes the fields whose bits are set in M, in ascending bit order, into the record of the
// current domain. Incremental updates (I) may keep a value or add a delta to it, so they build on
// what earlier updates stored. Fields decoded before an error keep their new values.
int32_t kwmadp_freqex_dec_global_param_v3(kcmn_bsr *r, FexGlobals *g, int8_t update_mode) {
  if (update_mode < 1 || update_mode > 5) return kErrFail;
  kwmadp_freqex_global_param *gp = &g->gp[g->domain ? 1 : 0];
  const bool recon = g->domain != 0;
  uint32_t M = 0;
  bool I = false;
  switch (update_mode) {
    case 1: M = (1u << 23) - 1; break;
    case 2: M = (1u << kUpdMask) | (1u << kUpdMask2); break;
    case 3: M = 1u << kUpdMask2; break;
    // Modes 4 and 5 split the fields of upd_mask: with upd_mask 1101 and upd_mask2 0100 in binary,
    // mode 4 reads bits 0 and 3, and mode 5 reads bit 2.
    case 4: M = gp->upd_mask & ~gp->upd_mask2, I = true; break;
    default: M = gp->upd_mask2, I = true; break;
  }
  const int32_t half_rate = g->sample_rate / 2;
  int32_t e = 0;
  uint32_t v = 0;
  for (int32_t bit = 0; bit < 23; ++bit) {
    if (!((M >> bit) & 1u)) continue;
    // These two fields take no bits in the reconstruction domain, even when their mask bits are
    // set.
    if (recon && (bit == kStepMode || bit == kTileCfg)) continue;
    switch (bit) {
      case kMvBins: e = get_i(r, 3, &gp->mv_bins_idx); break;
      case kCbSet: e = get_012(r, &gp->cb_set); break;
      case kModeSet: e = mode_set(r, gp, false); break;
      case kNoMv2: e = get_u8(r, 1, &gp->no_mv2); break;
      case kOpt2: e = get_i(r, 2, &gp->opt2); break;
      case kStartPos: e = get_u8(r, 2, &gp->start_pos_mode); break;
      case kMvRange: e = get_i(r, 2, &gp->mv_range_mode); break;
      case kOverlap:
        if ((e = get_u8(r, 1, &gp->overlap)) == 0 && gp->overlap && (e = get(r, 2, &v)) == 0)
          gp->overlap_len = static_cast<int32_t>(v) + 1;
        break;
      case kShare: e = get_u8(r, 1, &gp->share_params); break;
      case kScaleStep:
        if ((e = get(r, 1, &v)) == 0) gp->scale_step = v ? 3 : 1;
        break;
      case kSlope: e = get_u8(r, 1, &gp->slope_sizes); break;
      case kBandCfg:
        // Cleared first because the pair-count path does not write them. In an incremental update
        // two zero bits therefore keep the counts but still clear both flags.
        gp->flat_sizes = gp->sizes_coded = 0;
        if ((e = get(r, 1, &v)) < 0) break;
        if (v == 1) {
          e = freqex_dec_arbitary_uniform_band_config(r, g, gp);
        } else if (!I) {
          e = freqex_dec_num_scmv_bands(r, g, gp);
        } else if ((e = get(r, 1, &v)) == 0 && v == 1) {
          e = freqex_dec_num_scmv_bands(r, g, gp);
        }
        gp->uniform = !gp->flat_sizes && !gp->sizes_coded;
        break;
      case kFreq: {
        uint32_t full = 1;
        if (I && (e = get(r, 1, &full)) < 0) break;
        if (full == 1) {
          if (gp->freq < 0) break;
          e = full_freq(r, &gp->freq);
          break;
        }
        if ((e = get(r, 1, &v)) < 0) break;
        int32_t d = 0;
        if (v == 1 && (e = freq_delta(r, &d)) < 0) break;
        gp->freq += d;
        break;
      }
      case kEndFreq: e = top_freq(r, half_rate, I, &gp->end_freq); break;
      case kMode4: e = get_u8(r, 1, &gp->mode4); break;
      // Bits 15 to 18 carry different fields in the two domains, so an update mask has meaning
      // only together with the record that holds it.
      case kBit15: e = recon ? get_u8(r, 1, &gp->r_slope_sizes) : get_u8(r, 1, &gp->from_last); break;
      case kBit16:
        if (!recon) {
          e = get_i(r, 3, &gp->step_code);
        } else if (I && !g->base_gain) {
          gp->r_band_lim = 0;
        } else if ((e = get(r, 1, &v)) == 0) {
          // A set bit is followed by the limit less one; a clear bit means 0 in a full update and
          // no change in an incremental one.
          if (v == 1 && (e = get(r, g->width, &v)) == 0) gp->r_band_lim = static_cast<int32_t>(v) + 1;
          else if (v == 0 && !I) gp->r_band_lim = 0;
        }
        break;
      case kBit17: e = recon ? top_freq(r, half_rate, I, &gp->r_freq) : get_i(r, 3, &gp->step_code2); break;
      case kBit18:
        if (recon) {
          if ((e = get(r, 1, &v)) == 0) gp->r_scale_step = v ? 3 : 1;
        } else {
          e = get_u8(r, 1, &gp->step_flag);
        }
        break;
      case kStepMode: e = get_012(r, &gp->step_mode); break;
      case kTileCfg:
        if ((e = get_u8(r, 1, &gp->tile_cfg)) == 0 && gp->tile_cfg) e = get_i(r, 3, &gp->sc_bins_idx);
        break;
      case kUpdMask:
        gp->upd_mask = 0;
        for (int32_t k = 0; k < 21 && e == 0; ++k)
          if ((kFields >> k) & 1u && (e = get(r, 1, &v)) == 0 && v) gp->upd_mask |= 1u << k;
        break;
      default: {
        // Only fields present in upd_mask have a bit here, so upd_mask2 comes out as a subset of
        // it, and modes 4 and 5 together cover each of its fields once.
        const uint32_t cand = gp->upd_mask;
        gp->upd_mask2 = 0;
        for (int32_t k = 0; k < 21 && e == 0; ++k)
          if ((cand >> k) & 1u && (e = get(r, 1, &v)) == 0 && v) gp->upd_mask2 |= 1u << k;
        break;
      }
    }
    if (e < 0) return e;
    // Deltas can take the frequency below zero: 500 with -750 gives -250, which is refused.
    if (bit == kFreq && gp->freq < 0) {
      say_corrupt();
      return kErrBrokenFrame;
    }
  }
  return 0;
}

// The groups come in the order d, a, b, c, not in that of the arguments. d has to precede c
// because it supplies tile_cfg and cb_set; when d is absent, c relies on the stored ones.
int32_t kwmadp_freqex_dec_coding_global_param(kcmn_bsr *r, FexGlobals *g, uint8_t a, uint8_t b, uint8_t c,
                                              uint8_t d) {
  kwmadp_freqex_global_param *gp = &g->gp[0];
  int32_t e;
  uint32_t v = 0;
  if (d) {
    if ((e = get_u8(r, 1, &gp->tile_cfg)) < 0 || (e = grp_d(r, g, gp)) < 0) return e;
  }
  if (a) {
    if ((e = get_u8(r, 1, &gp->slope_sizes)) < 0 || (e = get(r, 1, &v)) < 0) return e;
    gp->uniform = v == 0;
  }
  if (b) {
    if ((e = get_u8(r, 1, &gp->from_last)) < 0) return e;
    if (gp->from_last == 0) {
      if ((e = full_freq(r, &gp->freq)) < 0 || (e = get_i(r, 2, &gp->step_code)) < 0) return e;
    } else {
      if ((e = get_u8(r, 1, &gp->step_flag)) < 0) return e;
      // With step_flag clear, step_code keeps its former value.
      if (gp->step_flag && (e = get_i(r, 2, &gp->step_code)) < 0) return e;
    }
  }
  if (c) {
    if (gp->tile_cfg && (e = get_i(r, 3, &gp->sc_bins_idx)) < 0) return e;
    if ((e = grp_c(r, gp)) < 0) return e;
  }
  return 0;
}

// Same group order as kwmadp_freqex_dec_coding_global_param, but on record 1 and without tile_cfg.
int32_t kwmadp_freqex_dec_recon_global_param(kcmn_bsr *r, FexGlobals *g, uint8_t a, uint8_t b, uint8_t c,
                                             uint8_t d) {
  kwmadp_freqex_global_param *gp = &g->gp[1];
  int32_t e;
  uint32_t v = 0;
  if (d && (e = grp_d(r, g, gp)) < 0) return e;
  if (a) {
    if (reader_avail(r) < 2) return kErrOnHold;
    gp->slope_sizes = static_cast<uint8_t>(kcmn_bsr_read1(r));
    // The pair-count branch leaves these flags alone, so values from an earlier update would
    // survive without the reset.
    gp->flat_sizes = gp->sizes_coded = 0;
    e = kcmn_bsr_read1(r) ? freqex_dec_arbitary_uniform_band_config(r, g, gp) : freqex_dec_num_scmv_bands(r, g, gp);
    if (e < 0) return e;
  }
  if (b) {
    if ((e = get(r, 1, &v)) < 0) return e;
    if (v == 0) {
      // A limit of 0 comes without a layout; r_slope_sizes, r_freq and r_scale_step keep their
      // former values.
      gp->r_band_lim = 0;
    } else {
      if (reader_avail(r) < g->width + 1) return kErrOnHold;
      gp->r_slope_sizes = static_cast<uint8_t>(kcmn_bsr_read1(r));
      gp->r_band_lim = static_cast<int32_t>(kcmn_bsr_read(r, g->width)) + 1;
      if ((e = full_freq(r, &gp->r_freq)) < 0 || (e = get(r, 1, &v)) < 0) return e;
      gp->r_scale_step = v ? 3 : 1;
    }
    if ((e = full_freq(r, &gp->freq)) < 0) return e;
  }
  if (c && (e = grp_c(r, gp)) < 0) return e;
  return 0;
}

}  // namespace olmk::wma
