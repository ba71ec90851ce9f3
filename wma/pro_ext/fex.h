// Frequency extension: band layouts over the filled part of the spectrum,
// explicit band-size codes and the small quantiser helpers of its syntax.
#pragma once

#include <cstdint>

#include "wma/core/records.h"
#include "olmkac/exports/wma.h"

namespace wma {

// Truncated-binary value in [0, n - 1] and the fex start frequency in Hz.
// The fex state fields the band reconstruction reads.
struct kwmadp_freqex_state {
  int32_t band_start;  // first coefficient of the current mv band
  uint8_t start_mode3;  // the valid mask is not consulted
  uint8_t use_valid_mask;
  const uint8_t *mask_row;  // bit p (byte p / 8, bit p mod 8): coefficient p may be filled
  int32_t cb_extra;  // the channel's peak-threshold index
};

// RMS of n source positions, each raised to the Q27 power (0.5, 1.0, 2.0)
// with its sign kept; fb: fraction bits of the source. A non-null dst
// switches the valid-mask test on. The cursor cycles through base[0..W-1],
// or base[0], base[-1], .., base[1-W] when reversed.
FastFloat freqex_get_mv_band_scale(const kwmadp_freqex_state *fx, const int32_t *base, const int32_t *dst, int32_t n,
                                   int32_t power, uint8_t reverse, int32_t W, int32_t *cursor, int32_t fb);
// RMS (power 1.0) over the positions k with mask[k] = 1.
FastFloat freqex_get_mv_band_scale_with_mask(const kwmadp_freqex_state *fx, const int32_t *base, const int32_t *dst,
                                             const uint8_t *mask, int32_t n, uint8_t reverse, int32_t W,
                                             int32_t *cursor, int32_t fb);
// Marks in mask[0..n-1] the source positions above the peak threshold.
int32_t freqex_keep_peaks(const kwmadp_freqex_state *fx, const int32_t *base, const int32_t *dst, uint8_t *mask,
                          int32_t n, uint8_t reverse, int32_t W, int32_t *cursor, int32_t *n_valid);
// Fex parameters that hold for many tiles; one record per domain (coding,
// reconstruction).
struct kwmadp_freqex_global_param {
  uint8_t slope_sizes, flat_sizes, sizes_coded, uniform;
  int32_t n_sc_bands, n_mv_bands, min_size;
  int32_t *band_sizes;  // max_coefs entries
  uint8_t r_slope_sizes;
  int32_t r_band_lim, r_scale_step;
  uint8_t step_flag;
  int32_t freq, r_freq;
  uint8_t from_last;
  int32_t step_code;
  int32_t scale_step, mv_bins_idx, sc_bins_idx, mode_set;
  uint8_t cb_flags[4];
  uint8_t overlap;
  int32_t overlap_len;
  uint8_t start_pos_mode;
  int32_t mv_range_mode;
  uint8_t tile_cfg;
  int32_t cb_set;
  uint8_t no_mv2;
  int32_t opt2, end_freq;
  uint8_t share_params, mode4;
  int32_t step_code2, step_mode;
  uint32_t upd_mask, upd_mask2;
};

// What the global-parameter syntax reads beside the two records.
struct FexGlobals {
  kwmadp_freqex_global_param gp[2];
  uint8_t domain;        // 0 coding, 1 reconstruction
  int32_t version;       // the plus mode
  int32_t width;         // bits of a band count: floor(log2(max_coefs / 2))
  int32_t max_coefs;     // band capacity
  int32_t sample_rate;
  uint8_t base_gain;     // the reconstruction domain codes base-band gains
  int32_t *step_list;    // 3 x max_coefs scratch of the band-size decoder
};

void kwmadp_freqex_switch_fex_domain(FexGlobals *g, int32_t domain);
int32_t kwmadp_freqex_dec_global_param_v3(kcmn_bsr *r, FexGlobals *g, int8_t update_mode);
int32_t kwmadp_freqex_dec_coding_global_param(kcmn_bsr *r, FexGlobals *g, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
int32_t kwmadp_freqex_dec_recon_global_param(kcmn_bsr *r, FexGlobals *g, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
int32_t freqex_dec_num_scmv_bands(kcmn_bsr *r, const FexGlobals *g, kwmadp_freqex_global_param *gp);
int32_t freqex_dec_arbitary_uniform_band_config(kcmn_bsr *r, FexGlobals *g, kwmadp_freqex_global_param *gp);

int32_t kwmadp_freqex_get1_of_nvals(kcmn_bsr *r, int32_t n, uint32_t *value);
int32_t freqex_dec_freq_v2(kcmn_bsr *r, uint32_t *hz);
int32_t freqex_dec_min_ratio_band_sizem(kcmn_bsr *r, uint32_t *min_size);
int32_t freqex_dec_band_sizem(kcmn_bsr *r, const int32_t *mult_tbl, int32_t min_size, int32_t *sizes, uint8_t flat,
                              int32_t *step_idx, int32_t *step, int32_t *steps_out, int32_t *step_list,
                              int32_t capacity, int32_t n_bands, uint8_t *deviates);
// capacity: the decoder's band capacity, the last slot of the largest size class.
int32_t kwmadp_freqex_set_band_config_loop(int32_t n_max, int32_t first, int32_t end, int32_t *sizes, int32_t min_size,
                                           int32_t max_size, uint8_t per_band, uint8_t all_min, const int32_t *mult_tbl,
                                           int32_t n_fixed, int32_t *fixed_end, int32_t capacity);
int32_t kwmadp_freq_ex_idx_2_mv_bins(int32_t i);
int32_t kwmadp_freq_ex_idx_2_scale_bins(int32_t i);
int32_t kwmadp_freq_ex_quant(int32_t x, int32_t n, int32_t lo, int32_t hi);
int32_t kwmadp_freq_ex_inv_quant_cter(int32_t q, int32_t n, int32_t lo, int32_t hi);

}  // namespace wma
