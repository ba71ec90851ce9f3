/* WMA kernels and tables the library exports for its own tests, tools and
 * benchmarks. Not part of the decoding API (that is olmkac/wma.h): these
 * signatures follow the implementation and may change with it. */
#ifndef OLMKAC_EXPORTS_WMA_H
#define OLMKAC_EXPORTS_WMA_H

#include "olmkac/exports/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Numeric helpers and the version 1/2 inverse transform. */
KCMN_API uint32_t kwmad_log2(uint32_t v);
KCMN_API int64_t kwmad_mul_32_shift(int32_t a, int32_t b, int32_t n);
/* Returns the OR of the output magnitudes; (uint32_t)KCMN_ERR_ARG with the
 * data untouched for a size other than 64..2048 (a power of two), a null
 * buffer or a scale whose product with n is not finite. */
KCMN_API uint32_t kwmad_dct4_std(int32_t *data, int32_t n, uint32_t *result, float scale);
/* Version 3 transforms: any power of two from 16 to 8192, scale in Q30. */
KCMN_API uint32_t kwmad_audct4(int32_t *data, int32_t scale, uint32_t *result, int32_t n);
KCMN_API int32_t kwmad_audst4(int32_t *data, int32_t scale, uint32_t *result, int32_t n, uint8_t reverse_first);
KCMN_API void kwmad_flip_coeff(int32_t *data, int32_t n);

/* Version 3 lapped-transform kernels: window loops, reflection, overlap-add loops,
 * history shift, peak search. */
KCMN_API void kwmad_app_win_loop(int32_t first, int32_t second, int32_t step, int32_t count, int32_t direction,
                                 int32_t *lo, int32_t *hi);
KCMN_API void kwmad_apply_reflection_v3(int32_t *buf, int32_t n);
KCMN_API void kwmad_ola_v3_dct_flip_loop(int32_t sine, int32_t cosine, int32_t step, int32_t count,
                                         const int32_t *x_fwd, const int32_t *y_back, int32_t *out_lo,
                                         int32_t *out_hi);
KCMN_API void kwmad_ola_v3_dct_no_flip_loop(int32_t sine, int32_t cosine, int32_t step, int32_t count,
                                            const int32_t *x_back, const int32_t *y_fwd, int32_t *out_lo,
                                            int32_t *out_hi);
KCMN_API void kwmad_shift_history_v3(int32_t *dst, const int32_t *src, int32_t n, uint8_t second_half);
KCMN_API void kwmad_find_max(const int32_t *x, int32_t n, uint64_t *out);

/* Version 3 (Pro) numeric helpers, Huffman walker and channel count adjustment;
 * then the Pro coefficient tables. */
KCMN_API void kwmadp_norm_ff_rev(int32_t *m, int32_t *f);
KCMN_API void kwmadp_fflt_mpy(int32_t ma, int32_t fa, int32_t mb, int32_t fb, int32_t *m, int32_t *f);
KCMN_API uint32_t kwmad_isqrt32(uint32_t x);
KCMN_API uint32_t kwmad_isqrt64(uint64_t x);
KCMN_API int32_t kwmad_huff_dec_get(const int16_t *tree, kcmn_bsr *r, uint32_t *length, uint32_t *symbol,
                                    uint32_t *rest);
KCMN_API void kwmadp_adjust_ch_for_cx(uint32_t options, uint8_t options2, uint16_t channels, uint16_t *out_channels,
                                      uint32_t mask, uint32_t *out_mask);
KCMN_API extern const uint16_t kwmad_tbl_fflt_inv_sqrt[193];
KCMN_API extern const int32_t kwmadp_tbl_g_rgflt_multi_xidct[91];
KCMN_API extern const int16_t kwmadp_tbl_g_wma_huff_dec_tbls_0_0[];
KCMN_API extern const int16_t kwmadp_tbl_g_wma_huff_dec_tbls_1_0[];
KCMN_API extern const int16_t kwmadp_tbl_g_wma_huff_dec_tbls_2_0[];
KCMN_API extern const int16_t kwmadp_tbl_g_wma_huff_dec_tbls_3_ss[];
KCMN_API extern const int16_t kwmadp_tbl_g_wma_huff_dec_tbls_3_sm[];
KCMN_API extern const uint16_t kwmadp_tbl_g_wma_sym_to_vec4[126];
KCMN_API extern const uint8_t kwmadp_tbl_g_wma_sym_to_vec2[136];
KCMN_API extern const uint16_t kwmadp_tbl_g_wma_run_level_to_run_ss[242];
KCMN_API extern const uint16_t kwmadp_tbl_g_wma_run_level_to_level_ss[242];
KCMN_API extern const uint16_t kwmadp_tbl_g_wma_run_level_to_run_sm[270];
KCMN_API extern const uint16_t kwmadp_tbl_g_wma_run_level_to_level_sm[270];

/* Version 1/2 (and shared) tables: Huffman trees, run and level maps, mask and
 * power tables, square-root and inverse fractions, LSP codebook, transform twiddles. */
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_44smqb[];
KCMN_API extern const uint16_t kwmads_tbl_g_run44sm_qb[];
KCMN_API extern const uint16_t kwmads_tbl_g_level44sm_qb[];
KCMN_API extern const int16_t kwmad_tbl_rgi_huff_44ssqb[];
KCMN_API extern const uint16_t kwmad_tbl_g_run44ss_qb[];
KCMN_API extern const uint16_t kwmad_tbl_g_level44ss_qb[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_44smob[];
KCMN_API extern const uint16_t kwmads_tbl_g_run44sm_ob[];
KCMN_API extern const uint16_t kwmads_tbl_g_level44sm_ob[];
KCMN_API extern const int16_t kwmad_tbl_rgi_huff_44ssob[];
KCMN_API extern const uint16_t kwmad_tbl_g_run44ss_ob[];
KCMN_API extern const uint16_t kwmad_tbl_g_level44ss_ob[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_16smob[];
KCMN_API extern const uint16_t kwmads_tbl_rg_run16sm_ob[];
KCMN_API extern const uint16_t kwmads_tbl_g_level16sm_ob[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_16ssob[];
KCMN_API extern const uint16_t kwmads_tbl_g_run16ss_ob[];
KCMN_API extern const uint16_t kwmads_tbl_g_level16ss_ob[];
/* The run-level trees' first-level tables: the node a walk stands on after a
 * word's first ten bits. */
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_44smqb_first[];
KCMN_API extern const int16_t kwmad_tbl_rgi_huff_44ssqb_first[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_44smob_first[];
KCMN_API extern const int16_t kwmad_tbl_rgi_huff_44ssob_first[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_16smob_first[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_16ssob_first[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_mask_delta[];
KCMN_API extern const int16_t kwmads_tbl_rgi_huff_noise_pwr[];
KCMN_API extern const int32_t kwmad_tbl_rgi_mask_minus_power10[72];
KCMN_API extern const int32_t kwmad_tbl_rgi_mask_plus_power10[62];
KCMN_API extern const uint32_t kwmad_tbl_rg_db_power10[128];
KCMN_API extern const uint32_t kwmad_tbl_g_sqrt_fraction[257];
KCMN_API extern const uint32_t kwmad_tbl_g_inverse_fraction[257];
KCMN_API extern const uint32_t kwmad_tbl_g_inv_quad_root_fraction[257];
KCMN_API extern const uint32_t kwmad_tbl_g_inv_quad_root_exponent[65];
KCMN_API extern const int32_t kwmad_tbl_lsp_codebook[10][16];
KCMN_API extern const int32_t *const kwmads_tbl_rg_sin_cos_tables[17];
KCMN_API extern const int32_t *const kwmadp_tbl_rg_sin_cos_tables[65];
KCMN_API extern const int32_t kwmad_tbl_cos_pi_by_np[16];
KCMN_API extern const int32_t kwmad_tbl_sin_pi_by_np[16];
KCMN_API extern const uint32_t kwmads_tbl_g_rgi_bark_freq[25];

/* Version 3 band masks: the delta codes, the run-level codes of resampled
 * masks with their run and level maps; the headroom of a band step. */
KCMN_API extern const int16_t kwmadp_tbl_g_rgun_huff_dec_tbl_mask_vlcv3[];
KCMN_API extern const int16_t kwmad_tbl_g_rgun_huff_dec_tbl_mask_rlcv3[];
KCMN_API extern const uint16_t kwmad_tbl_g_rgun_run_mask_v3[118];
KCMN_API extern const uint16_t kwmad_tbl_g_rgun_level_mask_v3[118];
KCMN_API extern const int32_t kwmadp_tbl_g_rgi_log2dbpower10v3[192];
/* Version 3 channel-group rotations in Q30, indexed by the coded angle + 32. */
KCMN_API extern const int32_t kwmadp_tbl_g_flt_rotation_cos[64];
KCMN_API extern const int32_t kwmadp_tbl_g_flt_rotation_sin[64];

/* Pro plus layer tables (base peak, channel extension scale, weights, levels). */
KCMN_API extern const int16_t kwmadp_tbl_bpeak_huff_mask_delta[];
KCMN_API extern const int16_t kwmadp_tbl_bpeak_huff_pos_delta[];
KCMN_API extern const int16_t kwmadp_tbl_bpeak_huff_level[];
KCMN_API extern const int16_t kwmadp_tbl_bpeak_huff_shape3[];
KCMN_API extern const int16_t kwmadp_tbl_bpeak_huff_shape6[];
KCMN_API extern const int16_t kwmadp_tbl_g_chex_huff_scale_dec[];
KCMN_API extern const int16_t kwmadp_tbl_g_chex_huff_scale_pred_dec[];
KCMN_API extern const int16_t kwmadp_tbl_g_rgun_huff_dec_tbl_weight_rlcv3[];
KCMN_API extern const int16_t kwmadp_tbl_g_rgun_run_weight_v3[10];
KCMN_API extern const uint16_t kwmadp_tbl_g_rgun_level_weight_v3[10];
KCMN_API extern const int32_t kwmadp_tbl_cx_level_coarse[35];
KCMN_API extern const int32_t kwmadp_tbl_cx_level_fine[217];
KCMN_API extern const int32_t kwmadp_tbl_bp_levels0[18];
KCMN_API extern const int32_t kwmadp_tbl_bp_levels1[18];
KCMN_API extern const int32_t kwmadp_tbl_bp_levels2[12];
KCMN_API extern const int32_t kwmadp_tbl_bp_levels3[12];

/* Channel extension tables. */
KCMN_API extern const int32_t kwmadp_tbl_g_i_cx_bands_v2[8];
KCMN_API extern const int32_t kwmadp_tbl_g_i_chex_band_mult_msize_v2[8];
KCMN_API extern const int32_t kwmadp_tbl_g_i_cx_bands_v3[8];
KCMN_API extern const int32_t kwmadp_tbl_g_i_chex_band_mult_msize_v3[8];
KCMN_API extern const int32_t kwmadp_tbl_g_i_min_cx_bands_for_two_configs;
KCMN_API extern const int16_t kwmadp_tbl_g_i_chex_band_sizes_m1[1][1];
KCMN_API extern const int16_t kwmadp_tbl_g_i_chex_band_sizes_m4[1][4];
KCMN_API extern const int16_t kwmadp_tbl_g_i_chex_band_sizes_m8[1][8];
KCMN_API extern const int16_t kwmadp_tbl_g_i_chex_band_sizes_m10[1][10];
KCMN_API extern const int16_t kwmadp_tbl_g_i_chex_band_sizes_m12[1][12];
KCMN_API extern const int16_t kwmadp_tbl_g_i_chex_band_sizes_m16[2][16];
KCMN_API extern const int16_t kwmadp_tbl_g_i_chex_band_sizes_m20[2][20];
KCMN_API extern const int16_t *const kwmadp_tbl_g_i_chex_band_sizes_mv2[8];
KCMN_API extern const int16_t *const kwmadp_tbl_g_i_chex_band_sizes_mv3[8];
KCMN_API extern const int32_t kwmadp_tbl_cx_reverb_taps[3];
KCMN_API extern const int32_t kwmadp_tbl_cx_reverb_delays[3][4];
KCMN_API extern const int32_t kwmadp_tbl_cx_resample_gain[8];
KCMN_API extern const uint16_t kwmadp_tbl_cx_sin_q15[65];
KCMN_API extern const float kwmadp_tbl_g_f_max_matrix_scale[4];
KCMN_API extern const int32_t kwmadp_tbl_g_f_cx_adjust_scale_thresh_sq[4];

/* Frequency extension tables. */
KCMN_API extern const int32_t kwmadp_tbl_g_rgi_fex_band_sizes_m[4];
KCMN_API extern const int32_t kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope[4];
KCMN_API extern const int32_t kwmadp_tbl_g_i_fex_num_band_size;
KCMN_API extern const int64_t kwmadp_tbl_fex_peak_thresh[4];
KCMN_API extern const int16_t kwmadp_tbl_g_fex_huff_sf2[];
KCMN_API extern const int16_t kwmadp_tbl_g_fex_huff_sf_abs[];
KCMN_API extern const int16_t kwmadp_tbl_g_fex_huff_sf_diff[];
KCMN_API extern const uint32_t kwmadp_tbl_g_fex_exp2_q30[1024];

/* Test-only seams for the plus-layer code tables that have no public source.
 * Each installs a process-wide table (null removes it) that a stream reaching
 * the slot then decodes with; without one such a stream is refused with
 * KCMN_ERR_MISSING_TABLE. The caller keeps the table alive while it is
 * installed. Not thread-safe: for tests and the fuzz target only.
 * Base-plus scale-factor code set 0..3; KCMN_ERR_ARG for another set. */
KCMN_API int32_t kwmadp_test_set_bp_sf_code(int32_t set, const int16_t *tree);
/* Frequency-extension scale-factor tree by its slot; KCMN_ERR_ARG outside the slots. */
KCMN_API int32_t kwmadp_test_set_fex_sf_tree(int32_t id, const int16_t *tree);
/* The whole 1024-entry frequency-extension noise table. */
KCMN_API int32_t kwmadp_test_set_fex_noise(const int32_t *table);

#ifdef __cplusplus
}
#endif

#endif
