/* AAC kernels, stage calls and tables the library exports for its own
 * tests, tools and benchmarks: output, inverse quantisation, filter bank,
 * spectral tools, ER BSAC, the forward MDCT, the LC encoder's stages and
 * tables, SBR and parametric stereo. Not part of the coding API (that is
 * olmkac/aac.h): these follow the implementation. */
#ifndef OLMKAC_EXPORTS_AAC_H
#define OLMKAC_EXPORTS_AAC_H

#include "olmkac/aac.h"
#include "olmkac/exports/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- AAC decoder ------------------------------------------------------- */

/* Platform slots of a decoder: kaacd_platform_init reinstalls the work-area
 * operations (0, KCMN_ERR_ARG for a foreign handle, KCMN_ERR_CONFIG for a
 * reserved word not 0), kaacd_platform_deinit clears them; kaacd_ready
 * allocates the work area (0 or KCMN_ERR_NO_MEMORY), kaacd_flush frees it. */
KCMN_API int kaacd_platform_init(kaacd_hdl *h);
KCMN_API void kaacd_platform_deinit(kaacd_hdl *h);
KCMN_API int kaacd_ready(kaacd_hdl *h);
KCMN_API void kaacd_flush(kaacd_hdl *h);

/* Output kernels. */
KCMN_API int kaacd_recon_interleave_2ch(int32_t n, uint32_t fmt, const void *left, const void *right, void *out);
KCMN_API int kaacd_recon_interleave_2ch_eld(int32_t n, uint32_t fmt, const void *left, const void *right,
                                            void *out);
KCMN_API void kaacd_output_to_pcm_16bitv2(int32_t n, const int32_t *in, int16_t *out, int32_t shift);
KCMN_API void kaacd_output_to_pcm_16bit1(int32_t n, const int32_t *in, int16_t *out);
KCMN_API void kaacd_dnmix_3fr_2sr_lo_ro(int32_t n, int32_t stride, int32_t *base);
KCMN_API void kaacd_dnmix_3fr_2sr_lo_ro1(int32_t n, int32_t stride, int32_t *base);

/* Inverse quantisation kernels. */
KCMN_API void kaacd_apply_sf(int32_t shift, int32_t frac, int32_t n, int32_t *block);
KCMN_API void kaacd_inverse_quantization(int32_t *block);

/* Inverse filter bank kernels. */
KCMN_API int32_t kaacd_max_norm(int32_t n, const int32_t *x);
KCMN_API void kaacd_pre_fft(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                            const int32_t *sin_t);
KCMN_API void kaacd_rad4_bfly(int32_t n, int32_t *data);
KCMN_API void kaacd_pr_long(const int32_t *fft, int32_t *dst);
KCMN_API void kaacd_post_fft(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                             const int32_t *sin_t);
KCMN_API void kaacd_wola(int32_t n, const int32_t *a, const int32_t *b, const int32_t *c, int32_t *out);
KCMN_API void kaacd_rev_wola(int32_t n, const int32_t *a, const int32_t *b, const int32_t *c, int32_t *out);
KCMN_API void kaacd_rev_win(int32_t n, const int32_t *a, const int32_t *b, int32_t *out);
KCMN_API void kaacd_cfft256p(int32_t *data, int32_t log2n, const int32_t *tw, int32_t tw_len);
KCMN_API void kaacd_cfft240p(int32_t *data, int32_t n, int32_t f1, int32_t f2, const int32_t *cos_t,
                             const int32_t *sin_t);
KCMN_API void kaacd_fft_stg1(int32_t *data, int32_t n);
KCMN_API void kaacd_fft_stg2(int32_t *data, int32_t n, int32_t m, int32_t half);
KCMN_API void kaacd_fft_stg3(int32_t *data, int32_t n, int32_t m, int32_t half, int32_t stride, const int32_t *tw);
KCMN_API void kaacd_fft_stg4(int32_t *data, int32_t n, int32_t m, int32_t half);

/* ER AAC ELD filter bank kernels: DCT-IV rotations around the LD FFTs and
 * the low-delay windowing recursion (three state values per index). */
KCMN_API void kaacd_dct4_pre_stg(int32_t *x, int32_t n, const int32_t *cos_t, const int32_t *sin_t);
KCMN_API void kaacd_dct4_post_stg(int32_t *x, int32_t n);
KCMN_API void kaacd_eld_wola(int32_t *out, const int32_t *in, const int32_t *w, int32_t *ovl, int32_t n,
                             int32_t stride);
KCMN_API extern const int32_t kaac_tbl_eld512_win[1536];
KCMN_API extern const int32_t kaac_tbl_eld480_win[1440];

/* ---- Forward MDCT ------------------------------------------------------ */

/* Forward MDCT of 16-bit samples, shared by long-term prediction and the
 * encoder. Window sequence 0, 1, 3: 2048 samples in, 1024 coefficients out,
 * scratch of 1024. Sequence 2: one short window, 256 in, 128 out, scratch of
 * 128. Shape 0 is the sine window, anything else KBD. Output is a quarter of
 * sum w[n] x[n] cos(...), i.e. an eighth of the standard's MDCT. */
KCMN_API void kaac_mdct(const int16_t *input, int32_t *scratch, int32_t *output, uint32_t window_sequence,
                        uint32_t shape_first, uint32_t shape_second);
KCMN_API void kaac_tf_windowing(const int16_t *input, uint32_t window_sequence, uint32_t shape_first,
                                uint32_t shape_second, int32_t *a, int32_t *b);
KCMN_API void kaac_tf_fft(int32_t *data, int32_t *work, int32_t short_flag);
KCMN_API void kaac_tf_pre_fft(const int32_t *a, const int32_t *b, uint32_t window_sequence, int32_t *re, int32_t *im);
KCMN_API void kaac_tf_post_fft(const int32_t *re, const int32_t *im, uint32_t window_sequence, int32_t *output);
KCMN_API extern const int32_t kaac_tbl_stop_sin_win[1024];
KCMN_API extern const int32_t kaac_tbl_stop_kbd_win[1024];
KCMN_API extern const int32_t kaac_tbl_fftcos[512];
KCMN_API extern const int32_t kaac_tbl_fftsin[512];

/* Spectral tools. Intensity stereo of count lines: right = L * 2^(-pos/4),
 * negated for codebook 14 (INTENSITY_HCB2) and once more when sign < 0. */
KCMN_API void kaacd_sp_istero(const int32_t *left, int32_t pos, uint32_t count, int32_t codebook, int32_t sign,
                              int32_t *right);
KCMN_API extern const int32_t kaacd_tbl_is_scale[4];
KCMN_API extern const int32_t kaacd_tbl_pns_scale[4];
KCMN_API extern const int32_t kaacd_tbl_cc_gain[9];
KCMN_API extern const int32_t kaacd_tbl_ltp_coef[8];
KCMN_API extern const int32_t kaacd_tbl_tns_coef_r3[16];
KCMN_API extern const int32_t kaacd_tbl_tns_coef_r4[16];
KCMN_API extern const int32_t kaacd_tbl_tns_coef_r3c[16];
KCMN_API extern const int32_t kaacd_tbl_tns_coef_r4c[16];

/* ER BSAC. One binary decision of the arithmetic decoder with probability p
 * of a 0 (1/16384 units); no bits are read: the renormalisation count of the
 * new range goes to *pending for the caller to shift in. */
KCMN_API uint32_t kaacd_decode_symbol2(uint32_t p, uint32_t *value, uint32_t *range, uint16_t *pending);
KCMN_API extern const uint8_t kaacd_tbl_bsac_tns_max_bands[2][12];
KCMN_API extern const uint8_t kaacd_tbl_bsac_cband_len[32];
KCMN_API extern const uint32_t kaacd_tbl_bsac_norm[16];
KCMN_API extern const uint16_t kaacd_tbl_bsac_cband_model[8][23];
KCMN_API extern const uint8_t kaacd_tbl_bsac_cband_map[32];
KCMN_API extern const uint16_t kaacd_tbl_bsac_scf_model[8][64];
KCMN_API extern const uint16_t kaacd_tbl_bsac_noise_flag_model[2];
KCMN_API extern const uint16_t kaacd_tbl_bsac_ms_model[2];
KCMN_API extern const uint16_t kaacd_tbl_bsac_stereo_model[4];
KCMN_API extern const uint16_t kaacd_tbl_bsac_noise_mode_model[4];
KCMN_API extern const uint16_t kaacd_tbl_bsac_noise_energy_model[512];
KCMN_API extern const int16_t kaacd_tbl_bsac_spec_prob[1016];
KCMN_API extern const int16_t kaacd_tbl_bsac_spec_base[32][8];
KCMN_API extern const int16_t kaacd_tbl_bsac_spec_ctx[16][4][8];

/* Constant tables. */
KCMN_API extern const uint32_t kaacd_tbl_sampling_freq[16];
KCMN_API extern const int32_t kaacd_tbl_iq[1025];
KCMN_API extern const int32_t kaacd_tbl_sf_gain[4];
KCMN_API extern const int32_t *const kaacd_tbl_huff[12];
KCMN_API extern const int32_t kaac_tbl_sin_lw[1024];
KCMN_API extern const int32_t kaac_tbl_sin_sw[128];
KCMN_API extern const int32_t kaac_tbl_kbd_lw[1024];
KCMN_API extern const int32_t kaac_tbl_kbd_sw[128];
KCMN_API extern const int32_t kaac_tbl_tw_cos_l[512];
KCMN_API extern const int32_t kaac_tbl_tw_sin_l[512];
KCMN_API extern const int32_t kaac_tbl_tw_cos_s[64];
KCMN_API extern const int32_t kaac_tbl_tw_sin_s[64];
KCMN_API extern const int32_t kaacd_tbl_fft_tw_l[1020];
KCMN_API extern const int32_t kaacd_tbl_fft_tw_s[120];
KCMN_API extern const int16_t kaacd_tbl_bit_rev_l[64];
KCMN_API extern const int16_t kaacd_tbl_bit_rev_s[8];
KCMN_API extern const int32_t kaac_tbl_sin512_win[512];
KCMN_API extern const int32_t kaac_tbl_ld512_win[512];
KCMN_API extern const int32_t kaac_tbl_sin480_win[480];
KCMN_API extern const int32_t kaac_tbl_ld480_win[480];
KCMN_API extern const int32_t kaac_tbl_tw_cos512[256];
KCMN_API extern const int32_t kaac_tbl_tw_sin512[256];
KCMN_API extern const int32_t kaac_tbl_tw_cos480[240];
KCMN_API extern const int32_t kaac_tbl_tw_sin480[240];
KCMN_API extern const int32_t kaac_cplxfft_512p[514];
KCMN_API extern const int32_t kaac_cplxfftRe_240p[210];
KCMN_API extern const int32_t kaac_cplxfftIm_240p[210];


/* ---- AAC LC encoder ---------------------------------------------------- */

typedef struct kaace_state kaace_state;

/* Window sequences of a block. */
enum {
  KAACE_ONLY_LONG = 0,
  KAACE_LONG_START = 1,
  KAACE_EIGHT_SHORT = 2,
  KAACE_LONG_STOP = 3
};

/* Stages of one call, in the order the encode call runs them. */
KCMN_API void kaace_blksw(kaace_state *s);
KCMN_API int32_t kaace_transient_detect(kaace_state *s, const int16_t *samples, int32_t channel);
KCMN_API void kaace_hpf(int32_t *state, const int16_t *in, int16_t *out);
KCMN_API void kaace_tf(kaace_state *s, int32_t channel, const int16_t *history, int32_t *scratch,
                       int32_t *spectrum);
KCMN_API void kaace_tf_lpf(int32_t *coef, int32_t window_sequence, int32_t bandwidth_q8, int32_t sf_index);
KCMN_API void kaace_fq(kaace_state *s, int32_t channel, const int32_t *spectrum, int32_t *quantised);
KCMN_API void kaace_vlc(kaace_state *s, const int32_t *quantised, int32_t channels);

/* Quantiser helpers. */
KCMN_API int32_t kaace_qpow34(int32_t x);
KCMN_API int32_t kaace_fq_norm(int32_t x, int32_t *shift);
KCMN_API void kaace_fq_qxr_pow(int32_t gain, const int32_t *x34, int32_t *quantised);
KCMN_API int32_t kaace_fq_ix_max(const int32_t *begin, const int32_t *end);

/* Block writer. Mode 0 counts bits, mode 1 writes them. */
typedef int (*kaace_bit_fn)(kcmn_bsw *w, uint32_t value, int32_t length);
KCMN_API extern const kaace_bit_fn kaace_bit_func[2];
KCMN_API int kaace_calc_bits(kcmn_bsw *w, uint32_t value, int32_t length);
KCMN_API int32_t kaace_section_data(kaace_state *s, int32_t channel, int32_t mode);
KCMN_API int32_t kaace_scf_data(kaace_state *s, int32_t channel, int32_t mode);
KCMN_API int32_t kaace_spec_data(kaace_state *s, int32_t codebook, const int32_t *values, int32_t count,
                                 int32_t mode);
KCMN_API uint32_t kaace_fq_calc_bit_esc(int32_t value, uint32_t *length);

/* Encoder tables, indexed by the sampling frequency index 0 (96000 Hz) to
 * 11 (8000 Hz) where they have rows. Huffman entries: {length, codeword}. */
KCMN_API extern const uint8_t kaace_tbl_cb_w_long[12 * 51];
KCMN_API extern const uint8_t kaace_tbl_cb_w_short[12 * 15];
KCMN_API extern const uint8_t kaace_tbl_max_sfb_long[12];
KCMN_API extern const uint8_t kaace_tbl_max_sfb_short[12];
KCMN_API extern const uint32_t kaace_tbl_fs_recip[12];
KCMN_API extern const int32_t kaace_tbl_pow34q27[257];
KCMN_API extern const int32_t kaace_tbl_pow34scale[4];
KCMN_API extern const int32_t kaace_tbl_istep_m[211];
KCMN_API extern const int32_t kaace_tbl_istep_e[211];
KCMN_API extern const int32_t kaace_tbl_compval0[128];
KCMN_API extern const int32_t kaace_tbl_x34_max[139];
KCMN_API extern const uint32_t kaace_tbl_huff1[81][2];
KCMN_API extern const uint32_t kaace_tbl_huff2[81][2];
KCMN_API extern const uint32_t kaace_tbl_huff3[81][2];
KCMN_API extern const uint32_t kaace_tbl_huff4[81][2];
KCMN_API extern const uint32_t kaace_tbl_huff5[81][2];
KCMN_API extern const uint32_t kaace_tbl_huff6[81][2];
KCMN_API extern const uint32_t kaace_tbl_huff7[64][2];
KCMN_API extern const uint32_t kaace_tbl_huff8[64][2];
KCMN_API extern const uint32_t kaace_tbl_huff9[169][2];
KCMN_API extern const uint32_t kaace_tbl_huff10[169][2];
KCMN_API extern const uint32_t kaace_tbl_huff11[289][2];
KCMN_API extern const uint32_t kaace_tbl_huff12[121][2];

/* SBR and parametric stereo kernels. QMF buffers hold 64 words (32 complex
 * values); a matrix row is 64 complex bands (real, imaginary). */
KCMN_API void kaacd_win_an(const int32_t *win, const int32_t *delay_at_pos, int32_t *out64);
KCMN_API void kaacd_pre_mul(int32_t *buf64);
KCMN_API void kaacd_rad_8_pass(int32_t groups, int32_t *buf);
KCMN_API void kaacd_rad_4_pass(int32_t *buf64);
KCMN_API void kaacd_post_mul(int32_t n, int32_t *buf64);
KCMN_API void kaacd_pre_tw_stg(int32_t n, int32_t *re64, int32_t *im64);
KCMN_API void kaacd_post_tw_stg(int32_t n, int32_t pos, const int32_t *re64, const int32_t *im64, int32_t *delay);
KCMN_API int32_t *kaacd_win_syn(const int32_t *win, const int32_t *delay_at_pos, int32_t *out);
KCMN_API void kaacd_cov_matrix(int32_t band, const int32_t *x, int32_t *cov, int32_t rows);
KCMN_API void kaacd_apply_lpc(int32_t n, int32_t bw, const int32_t *alpha, const int32_t *src, int32_t *dst);
KCMN_API void kaacd_apply_lpc_eld(int32_t n, int32_t bw, const int32_t *alpha, const int32_t *src, int32_t *dst);
KCMN_API int32_t kaacd_gen_qmf_matrix(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                                      const int32_t *qf, const int32_t *s, int32_t *x);
KCMN_API int32_t kaacd_sqrt_fix(int32_t x, int32_t f, int32_t *out_f);
KCMN_API int32_t kaacd_inv_x_normalized(int32_t x);
KCMN_API void kaacd_gen_stereo(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h,
                               int32_t *left, int32_t *right);
KCMN_API extern const int32_t kaacd_tbl_sbr_qmf_coef[640];

/* The SBR QMF banks over the decoder's SBR records (opaque here: only the
 * decoder builds them). kaacd_a_fb analyses the 32 slots of 32 samples in
 * into matrix slots 8..39 of channel ch, bands 0..nb-1 (nb clamped to 0..32,
 * the rest zero). kaacd_s_fb synthesises matrix slots l0..l1-1 of qmf (rows
 * of 64 complex bands, slot l at row l + 2) with nb bands (clamped to 0..64),
 * writing 64 samples per slot at *cursor and advancing it. Both keep the
 * channel's delay line and position in sbr. */
typedef struct kaacd_sbr_ctx kaacd_sbr_ctx;
typedef struct kaacd_sbr_data kaacd_sbr_data;
KCMN_API void kaacd_a_fb(int32_t ch, int32_t nb, const int32_t *in, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
KCMN_API void kaacd_s_fb(int32_t ch, int32_t l0, int32_t l1, int32_t nb, const int32_t *qmf, kaacd_sbr_ctx *sbr,
                         int32_t **cursor);

/* Parametric stereo kernels. kaacd_taf_12: 12-band hybrid analysis of one QMF
 * band over 32 slots; in holds 44 complex samples, proto 7 Q31 prototype
 * taps, and sub-bands first..first+11 of the [32][32][2] hybrid matrix are
 * written. kaacd_calc_pow: adds the rounded power of bands band..end-1 (in
 * points at band's sample of slot 0, stride words per slot) to one entry per
 * slot of the [32][34] power matrix, always 32 slots. kaacd_decor_sum: the
 * three all-pass links 2, 1, 0 on the complex sample r of band or sub-band j;
 * kind 1 = sub-band (rows of 32), 2 = QMF band (rows of 64); links holds
 * 3 x 5 rows, link 2 first; phase2 points at the band's link-2 phase entry,
 * links 1 and 0 directly before it. */
KCMN_API void kaacd_taf_12(int32_t first, const int32_t *proto, const int32_t *in, int32_t *hyb);
KCMN_API void kaacd_calc_pow(int32_t band, int32_t end, int32_t first_slot, int32_t stride, int32_t last_slot,
                             const int32_t *in, int32_t *power);
KCMN_API void kaacd_decor_sum(int32_t j, int32_t kind, int32_t slope, const int32_t *phase2, int32_t pos0,
                              int32_t pos1, int32_t pos2, int32_t *links, int32_t *r);
KCMN_API extern const int32_t kaacd_tbl_ap_link_decay[3];

/* Low-delay SBR QMF banks of ER AAC ELD. The analysis turns 32 samples per
 * slot (16-bit PCM units) into 32 bands of matrix slot l + 2; the synthesis
 * turns 64 bands back into 64 samples at 4 times PCM. A and B, P and Q are
 * arrays of 32 resp. 64 words. The banks themselves, kaacld_sbr_anal and
 * kaacld_sbr_synth, run the stages over the records' qmf_slots slots of
 * channel ch (0..7; out of range, or a slot count outside 1..16, does
 * nothing): the analysis from 32 samples per slot in into matrix slots 2..,
 * the synthesis from those slots into 64 samples per slot at out. */
KCMN_API void kaacd_sbranalqmf_windowing(const int32_t *x320, int32_t *r64);
KCMN_API void kaacd_sbranalqmf_preproc(const int32_t *r64, int32_t *a, int32_t *b);
KCMN_API void kaacd_dct4_dst4_32P(int32_t *a, int32_t *b);
KCMN_API void kaacd_dct_dst_32p_prestg(int32_t *a, int32_t *b);
KCMN_API void kaacd_dct32_after_fft(int32_t *a);
KCMN_API void kaacd_dst32_after_fft(int32_t *b);
KCMN_API void kaacd_sbranalqmf_postproc(const int32_t *a, const int32_t *b, int32_t *slot);
KCMN_API void kaacd_dct4_dst4_64P(int32_t *p, int32_t *q);
KCMN_API void kaacd_dct_dst_64p_prestg(int32_t *p, int32_t *q);
KCMN_API void kaacd_dct64_after_fft(int32_t *p);
KCMN_API void kaacd_dst64_after_fft(int32_t *q);
KCMN_API void kaacd_sbrsynthqmf_preproc(const int32_t *slot, int32_t *out128);
KCMN_API void kaacd_sbrsynthqmf_postproc(int32_t *p, int32_t *q);
KCMN_API int32_t *kaacd_sbrsynthqmf_windowing(int32_t *state576, const int32_t *p, const int32_t *q, int32_t *out64);
KCMN_API int32_t *kaacd_sbrsynthqmf_windowing1(int32_t *state576, const int32_t *p, const int32_t *q,
                                               int32_t *out64);
KCMN_API void kaacld_sbr_anal(int32_t ch, const int32_t *in, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
KCMN_API void kaacld_sbr_synth(int32_t ch, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd, int32_t *out);
KCMN_API extern const int32_t kaac_sbrld_qmf_win320tbl[320];
KCMN_API extern const int32_t kaac_sbrld_qmf_win640tbl[640];
KCMN_API extern const int32_t kaac_sbrld_qmf_cos32tbl[32];
KCMN_API extern const int32_t kaac_sbrld_qmf_sin32tbl[32];
KCMN_API extern const int16_t kaac_sbrld_qmf_cos64tbl[64];
KCMN_API extern const int16_t kaac_sbrld_qmf_sin64tbl[64];
KCMN_API extern const int32_t kaacd_tbl_noise[1024];

#ifdef __cplusplus
}
#endif

#endif
