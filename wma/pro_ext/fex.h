// Frequency extension: band layouts over the filled part of the spectrum,
// explicit band-size codes and the small quantiser helpers of its syntax.
#pragma once

#include <cstdint>

#include "wma/core/records.h"
#include "olmkac/exports/wma.h"

namespace olmk::wma {

constexpr int32_t kFexNoiseLen = 1024;      // entries of the noise table
constexpr int32_t kFexNoisePublic = 8;      // entries of it the library holds
constexpr int32_t kFexMaxBandSize = 769;    // largest band, also the peak mask
constexpr int32_t kFexPowerHalf = 0x4000000;  // band powers, Q27
constexpr int32_t kFexPowerOne = 0x8000000;
constexpr int32_t kFexPowerTwo = 0x10000000;

// Band modes of an mv band.
enum FexMode : int32_t { kFexCopy = 0, kFexNoise = 1, kFexPeaksNoise = 2, kFexPeaks = 4 };

// The fex state: the band cursor and valid-mask fields the band functions
// read, and what the tile decoder keeps between its steps.
struct kwmadp_freqex_state {
  int32_t band_start;  // first coefficient of the current mv band
  uint8_t start_mode3;  // the valid mask is not consulted
  uint8_t use_valid_mask;
  const uint8_t *mask_row;  // bit p (byte p / 8, bit p mod 8): coefficient p may be filled
  int32_t cb_extra;  // the channel's peak-threshold index

  int32_t version;  // plus mode 1..3
  uint8_t domain, v1_tile, shared, overlay, overlay_only, overlap, overlap_ok, overlay_range_set;
  int32_t overlap_khz;
  int32_t size, tile_size, start, start_full, end_idx, end_idx_full, start_idx;
  int32_t last_coded, last_coded_full;
  int32_t overlay_lo, overlay_hi;
  int32_t band_size, band_idx;
  int32_t n_sc_bands, n_mv_bands, n_lead_bands;
  int32_t *sc_band_size, *mv_band_size, *lead_band_start, *n_sc_in_mv;  // max_coefs (+1) entries
  // Base bands of the reconstruction domain: sizes (max_coefs entries), the
  // layout's end and frequency, its size multipliers and the tile's two switches.
  int32_t *base_band_size;
  int32_t base_end, r_freq;
  const int32_t *r_size_tbl;
  uint8_t base_uncapped, base_relayout;
  int32_t max_coefs, min_band_size, max_band_size, band_search;
  int32_t min_zero_run, run_piece, lead_mode;
  int32_t end_freq, sample_rate;
  const int32_t *sc_size_tbl;
  int32_t mv_bins, mv_bits;
  int32_t copy_next, noise_next, second_next, mv_lo, mv_hi;
  uint8_t first_copy_pending, need_mv, no_dep;
  uint8_t first_sf_flag, sf_ch_pred;
  int32_t sf_pred_offset, scale_frac_offset;
  int32_t mv_scale_thr;
  int32_t sb_idx, sb_count;
  uint8_t *peak_mask;  // kFexMaxBandSize bytes
  FastFloat *peak_scales, *noise_scales;  // max_coefs entries
  uint8_t fixed_scale_on;
  FastFloat fixed_scale;
  uint32_t valid_done;
  int32_t valid_done_run;
  uint8_t zero_mask_done;
  int32_t err;

  // The mode-1 syntax: quantiser resolutions of the frame header, the
  // tile header's switches and the scale predictors of its band loop.
  int32_t scale_bins_base, scale_bins_mult, scale_bins_last, scale_bins, scale_extra_bits;
  int32_t mv_bins_base, mv_bins_mult, mv_bins_last;
  int32_t mv_win, mv_win_lo, mv_win_hi, mv_win_bits, mv_rest;
  int32_t n_start_pos, freq_width, n_freq_levels, n_bands_width, n_cfg;
  int32_t first_scale_q, prev_scale_q;
  uint8_t first_tile_band, first_band, pred_copy_mv, pred_noise_mv, mv_range_read;
  uint8_t frame_hdr_pending, overlay_read, cb_read, half;
  int32_t n_halves, n_coded_ch, cur_cfg, min_zero_run_code, pred_bin;
  int32_t *cur_band_cfg;
};

// Coding switches of one fex channel.
struct FexChParam {
  uint8_t power_coded, mode2_allowed, sign_coded, reverse_coded, no_second_mv;
  int32_t cb_extra;
  uint8_t start_mode;
  int32_t mv_range_mode;
  uint8_t from_last_coded, size_flag, sizes_coded;
  int32_t n_sc_bands, n_mv_bands;
  int32_t band_cfg;  // the band configuration the channel uses
};

// Band parameters of one fex channel: per scale band the scale and its
// index, per mv band the mode and source; max_coefs entries each.
struct FexChBands {
  FastFloat *scale, *scale2;
  int32_t *scale_q, *mv, *mv2, *mode, *power, *sign;
  uint8_t *reverse;
  int32_t scale_ref;
  uint8_t sc_pred;  // state of the channel's first scale-factor group
  int32_t *noise_pos;  // reconstruction domain: running noise offsets (null in the coding domain)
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

struct FexTileState;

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
  FexTileState *tile;    // the tile decoder's state (null without it)
};

// The tile decoder's state beside the global parameters.
struct FexTileState {
  kwmadp_freqex_state fx;
  FexChParam ch[8];
  FexChBands bands[8];  // per fex ordinal (coding domain: channel slots)
  int32_t n_fex_ch, fex_ch[8];
  int32_t cur_ch, ord;
  uint8_t any_coded, gp_update_pending, min_zero_run_read;
  uint8_t ch_in_tile[8];  // the channel takes part in the tile
  uint8_t *band_done;  // max_coefs
  int32_t *band_cfg;   // explicit band sizes, max_coefs per configuration (one per channel)
  int32_t *half_buf;   // a frame of scratch for the half tiles' pair transform
  int32_t *noise_win;  // 2 x kFexNoiseLen
  void *block;         // storage of the arrays
  // Reconstruction domain: per fex ordinal the frame's decoded gain indices
  // (max_coefs x T entries) and their fill; the gains of the tile at hand.
  int32_t *rfx_vals[2];
  int32_t rfx_fill[2];
  FastFloat *rfx_gains;  // max_coefs
  void *rfx_block;
  // Per pool slot the tile's band sizes and band parameters; per fex
  // ordinal the hold counter and the tile whose parameters it keeps, and
  // per channel the running noise offsets of the tiles rebuilt so far.
  int32_t *rfx_slot_words;
  FastFloat *rfx_slot_floats;
  uint8_t *rfx_slot_bytes;
  int32_t rfx_hold[2];
  const struct kwmadp_chex_tile *rfx_hold_tile[2];
  int32_t *rfx_noise[2];
};

// What one band reconstruction needs of its channel.
struct FexBandCtx {
  kwmadp_freqex_state *fx;
  int32_t fb;          // fraction bits of the channel's coefficients (may fall)
  int32_t *headroom;   // the channel's record of them, lowered with fb
  int32_t *buf;        // the channel's coefficients
  int32_t buf_len;     // tile_size
  int32_t n;           // coefficients of the tile after a rate change
  uint8_t from_last_coded, power_coded, sign_coded, no_second_mv, chex_on, off, rebuilt;
  // At a reduced output rate the channel holds only its lower n
  // coefficients: a band across them is filled up to them, the rest is
  // never played.
  uint8_t reduced;
  int32_t *noise_win;  // 2 x kFexNoiseLen entries
  // Reconstruction domain: the vectors were coded for a tile of mv_den
  // coefficients and apply to one of mv_num (0: as coded).
  int32_t mv_num, mv_den;
};

int32_t freqex_scale_band(FexBandCtx *bc, const FastFloat *scales, FastFloat rms, int32_t *dst, const int32_t *base,
                          const uint8_t *mask, int32_t n, FastFloat divisor, int32_t power, int32_t sign,
                          uint8_t reverse, int32_t W, int32_t *cursor, int32_t *fb, uint8_t noise);
// One mv band b: dst at its first coefficient, src the copy source (the
// tile's coefficients); divisor further divides every scale when not zero.
int32_t kwmadp_freqex_recon_band(FexBandCtx *bc, const FexChBands &bd, int32_t b, int32_t *dst, const int32_t *src,
                                 FastFloat divisor);
void kwmadp_freqex_process_valid_mask_helper(uint8_t *row, int32_t n, int32_t min_run);
// Gain of a scale index (a fast float, possibly fractional): 10^(v x step /
// 20) x 2^scale_frac_offset, linear in sixteenths of a step.
FastFloat kwmadp_freqex_inv_quant_scale_v2(const kwmadp_freqex_state *fx, int32_t step, FastFloat v);
int32_t kwmadp_freqex_comp_scale_ref_v2(const kwmadp_freqex_state *fx, const int32_t *coefs, int32_t fb, int32_t step);
void fex_set_need_mv_coding(kwmadp_freqex_state *fx, const FexTileState *t, int32_t b, int32_t hint, int32_t step);

// Reconstruction domain, the steps within one tile. Scale bands per mv band:
// leading bands one each, the rest spread evenly (8 over 3: 2, 3, 3).
void fex_rfx_spread(int32_t n_sc, int32_t n_mv, int32_t n_lead, int32_t *n_sc_in_mv);
// RMS of n coefficients with fb fraction bits; 0 for silence or no band.
FastFloat fex_band_rms(const int32_t *x, int32_t n, int32_t fb);
// x *= g in fixed point; a gain of 2^31 or more saturates, one with more
// than 62 fraction bits gives 0 (or -1 for negative products' signs).
void fex_apply_gain(int32_t *x, int32_t n, FastFloat g);
// Base-band gains: mode 5 absolute indices, mode 1 differences whose gain is
// normalised by the band's current RMS (1.0 for an index below 1).
int32_t fex_rfx_base_gains(const kwmadp_freqex_state *fx, uint8_t mode, int32_t n_base, const int32_t *sizes,
                           int32_t *q, FastFloat *gains, const int32_t *coef, int32_t n_coef, int32_t fb, int32_t step);
// Scale indices coded within the tile (mode 1) or relative to channel 0's
// scales (mode 4); the modes that predict from other tiles are the ring's.
int32_t fex_rfx_scale_local(const kwmadp_freqex_state *fx, uint8_t mode, int32_t *q, int32_t n, int32_t step,
                            const FastFloat *ch0, FastFloat *scale);

// Scale indices of channel ch of a ring tile by its record's prediction
// mode: 0 differences from the scale reference (found along the ring after
// an interpolated tile), 1 differences, 2 from the nearest earlier tile
// coding each index, 3 coded ones from earlier tiles and uncoded ones
// interpolated towards the next tile coding them, 4 relative to channel 0's
// scales; the gains of step into scale. *mode_out: the channel's mode byte
// (an interpolated tile ending a frame's group resets it).
int32_t fex_rfx_scale_indices(const kwmadp_freqex_state *fx, struct kwmadp_recon_proc *rp,
                              struct kwmadp_chex_tile *tile, int32_t ch, int32_t n, int32_t step, const FastFloat *ch0,
                              FastFloat *scale, uint8_t *mode_out);

void kwmadp_freqex_switch_fex_domain(FexGlobals *g, int32_t domain);
int32_t kwmadp_freqex_dec_global_param_v3(kcmn_bsr *r, FexGlobals *g, int8_t update_mode);
int32_t kwmadp_freqex_dec_coding_global_param(kcmn_bsr *r, FexGlobals *g, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
int32_t kwmadp_freqex_dec_recon_global_param(kcmn_bsr *r, FexGlobals *g, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
int32_t freqex_dec_num_scmv_bands(kcmn_bsr *r, const FexGlobals *g, kwmadp_freqex_global_param *gp);
int32_t freqex_dec_arbitary_uniform_band_config(kcmn_bsr *r, FexGlobals *g, kwmadp_freqex_global_param *gp);

// The noise table: the whole table once installed as data, otherwise its
// public head; a read that reaches the missing part is refused naming it.
int32_t fex_noise_table(const int32_t **tbl);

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
// Base-band layout of a reconstruction-domain tile (start and tile_size
// set): at most n_max bands up to r_freq, below start unless uncapped.
int32_t kwmadp_freqex_set_base_band_config(kwmadp_freqex_state *fx, int32_t n_max, int32_t sample_rate);
// The mv and scale quantisers of the mode-1 syntax from their bases and
// multipliers; a resolution whose scale conversion would need a negative
// shift is refused (non-zero result).
void kwmadp_freq_ex_set_mv_bins(kwmadp_freqex_state *fx);
int32_t kwmadp_freq_ex_set_sc_bins(kwmadp_freqex_state *fx);
// Gain 10^(9q / 2^(9+B)) x 2^scale_frac_offset of a mode-1 scale index.
FastFloat fex_v1_scale(const kwmadp_freqex_state *fx, int32_t q);
int32_t kwmadp_freq_ex_idx_2_mv_bins(int32_t i);
int32_t kwmadp_freq_ex_idx_2_scale_bins(int32_t i);
int32_t kwmadp_freq_ex_quant(int32_t x, int32_t n, int32_t lo, int32_t hi);
int32_t kwmadp_freq_ex_inv_quant_cter(int32_t q, int32_t n, int32_t lo, int32_t hi);

}  // namespace olmk::wma
