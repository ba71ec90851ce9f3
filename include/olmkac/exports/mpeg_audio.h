/* MPEG audio kernels, stage tables and fixed-point helpers the library
 * exports for its own tests, tools and benchmarks. Not part of the decoding
 * API (that is olmkac/mpeg_audio.h): these follow the implementation. */
#ifndef OLMKAC_EXPORTS_MPEG_AUDIO_H
#define OLMKAC_EXPORTS_MPEG_AUDIO_H

#include "olmkac/mpeg_audio.h"
#include "olmkac/exports/common.h"

#ifdef __cplusplus
extern "C" {
#endif

KCMN_API int kmp123d_platform_init(kmp123d_hdl *rec, int32_t flag);
KCMN_API kmp123d_hdl *kmp123d_platform_deinit(kmp123d_hdl *rec);

/* Output functions: (sample block, output channels, bits per sample, the eight
   buffer pointers of a kcmn_pcm_out). Tables indexed by frame kind * 2 + coded
   channels - 1; kind 0 MPEG-2/2.5 Layer III, 1 MPEG-1 Layer III, 2 Layer II,
   3 Layer I. */
typedef void (*kmp123d_mux_fn)(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API extern const kmp123d_mux_fn kmp123d_tbl_fn_mux_pck[8];
KCMN_API extern const kmp123d_mux_fn kmp123d_tbl_fn_mux_unpck[8];
KCMN_API void kmp123d_mux_l3_1ch_pck_1(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l3_2ch_pck_1(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l3_1ch_pck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l3_2ch_pck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l2_1ch_pck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l2_2ch_pck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l1_1ch_pck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l1_2ch_pck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l3_1ch_unpck_1(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l3_2ch_unpck_1(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l3_1ch_unpck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l3_2ch_unpck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l2_1ch_unpck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l2_2ch_unpck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l1_1ch_unpck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);
KCMN_API void kmp123d_mux_l1_2ch_unpck(const int32_t *pcm, int32_t out_channels, int32_t bits, void *const *buf);

/* Stage dispatch of the frame driver: audio data per layer_id, joint stereo per version_id. */
typedef int (*kmp123d_adata_fn)(kmp123d_hdl *h, kmp123d_work *w);
typedef void (*kmp123d_js_fn)(kmp123d_work *w);
KCMN_API extern const kmp123d_adata_fn kmp123d_vld_adata[4];
KCMN_API extern const kmp123d_js_fn kmp123d_js[4];

/* Polyphase synthesis kernels and their tables. */
KCMN_API void kmp123d_sf_dct64(const int32_t *in, int32_t *out_a, int32_t *out_b);
KCMN_API void kmp123d_sf_wndowing(const int32_t *half, int32_t index, int32_t *out);
KCMN_API extern const int32_t kmp123d_tbl_sf_dct64_coef[32];
KCMN_API extern const int32_t kmp123d_tbl_sf_dct64_shf16[16];
KCMN_API extern const int32_t kmp123d_tbl_sf_dct64_shf8[8];
KCMN_API extern const int32_t kmp123d_tbl_sf_dct64_shf4[4];
KCMN_API extern const int32_t kmp123d_tbl_sf_win[1024];

/* Frame lengths in bytes without padding, rows by version_id, entry bitrate_index * 3 + fs_index. */
KCMN_API extern const uint16_t *const kmp123d_tbl_l1_fsize[4];
KCMN_API extern const uint16_t *const kmp123d_tbl_l2_fsize[4];
KCMN_API extern const uint16_t *const kmp123d_tbl_l3_fsize[4];
KCMN_API extern const uint16_t kmp123d_tbl_l1_fsize_v1[45];
KCMN_API extern const uint16_t kmp123d_tbl_l1_fsize_v2[45];
KCMN_API extern const uint16_t kmp123d_tbl_l2_fsize_v1[45];
KCMN_API extern const uint16_t kmp123d_tbl_l2_fsize_v2[45];
KCMN_API extern const uint16_t kmp123d_tbl_l3_fsize_v1[45];
KCMN_API extern const uint16_t kmp123d_tbl_l3_fsize_v2[45];
KCMN_API extern const uint16_t kmp123d_tbl_l3_fsize_v25[45];

/* Layer III scale-factor band lists, entry version_id * 9 + fs_index * 3 + kind
   (0 long, 1 short, 2 mixed): widths ending in 0, start lines ending in 576. */
KCMN_API extern const uint8_t *const kmp123d_tbl_l3_sfb_width[36];
KCMN_API extern const uint16_t *const kmp123d_tbl_l3_sfb_start[36];
KCMN_API extern const uint8_t kmp123d_tbl_l3_mixed_long[9];

/* Layer I and II dequantisation and allocation tables. */
KCMN_API extern const int32_t kmp123d_tbl_l12_dequant[54];
KCMN_API extern const uint8_t kmp123d_tbl_l2_qclass[76];
KCMN_API extern const int8_t kmp123d_tbl_l2_alloc_ab[12];
KCMN_API extern const int8_t kmp123d_tbl_l2_alloc_cd[6];
KCMN_API extern const int8_t kmp123d_tbl_l2_alloc_v2[9];

/* Layer III tables. */
/* Scale-factor field widths by scalefac_compress (MPEG-1) and the number of
   band-list entries in each of four groups: row 0 MPEG-1, rows 1..6 the six
   MPEG-2 partitions. */
KCMN_API extern const uint8_t kmp123d_tbl_l3_slen1[16];
KCMN_API extern const uint8_t kmp123d_tbl_l3_slen2[16];
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_long[7][4];
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_short[7][4];
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_mixed[7][4];

/* Requantisation: pre-emphasis of long bands, |x|^(4/3) * 2^13, 2^(-f/4) in Q31. */
KCMN_API extern const uint8_t kmp123d_tbl_l3_pretab[22];
KCMN_API extern const int32_t kmp123d_tbl_l3_pow43[1027];
KCMN_API extern const int32_t kmp123d_tbl_l3_pow2_qtr[4];

/* Huffman trees indexed by table_select (null: the region decodes to zeros),
   linbits of tables 16..31, and count1 table A's quadruples in walk order. */
KCMN_API extern const int16_t *const kmp123d_tbl_l3_huff[32];
KCMN_API extern const uint8_t kmp123d_tbl_l3_linbits[16];
KCMN_API extern const int8_t kmp123d_tbl_l3_count1a[16];

/* Joint stereo factors, Q30: MPEG-1 intensity pairs (left, right) without and
   with middle/side, and the MPEG-2 intensity base 2^((2 - m) / 4). */
KCMN_API extern const int32_t kmp123d_tbl_js_coef_is[8][2];
KCMN_API extern const int32_t kmp123d_tbl_js_coef_isms[8][2];
KCMN_API extern const int32_t kmp123d_tbl_js_power_of_two[6];

/* Short-block pair permutation cycles per band width, entry N / 2 - 1. */
KCMN_API extern const uint8_t *const kmp123d_tbl_ro_lc_pos[33];

/* Alias butterflies, Q31: cs_0..cs_7 then |ca_0|..|ca_7|; and reversed. */
KCMN_API extern const int32_t kmp123d_tbl_ar_csca[16];
KCMN_API extern const int32_t kmp123d_tbl_ar_csca_inv[16];

/* IMDCT windows (output factors folded in, Q31 after the shift of
   kmp123d_tbl_imdct_win_shf), even and odd subbands, and the nine-point tables. */
KCMN_API extern const int32_t kmp123d_tbl_imdct_win1[4][36];
KCMN_API extern const int32_t kmp123d_tbl_imdct_win2[4][36];
KCMN_API extern const int16_t kmp123d_tbl_imdct_win_shf[4][36];
KCMN_API extern const int32_t kmp123d_tbl_imdct36_tbl_lp1[16];
KCMN_API extern const int32_t kmp123d_tbl_imdct36_tbl_lp2a[16];
KCMN_API extern const int32_t kmp123d_tbl_imdct36_tbl_lp2b[16];
KCMN_API extern const int32_t kmp123d_tbl_imdct_cos36_mod[20];
KCMN_API extern const int32_t kmp123d_tbl_imdct_cos36_shf_int[9];
KCMN_API extern const int32_t kmp123d_tbl_imdct_cos36[9];
KCMN_API extern const int16_t kmp123d_tbl_imdct_cos36_shf[9];

/* Layer III kernels: the short-block band reorder of one short part (returns
   the lines covered), alias butterflies over count subband boundaries (at most
   31), and the long and short IMDCT of one subband, writing its 18 samples to
   the 18 words before lines and rewriting its 18 overlap words. */
KCMN_API uint32_t kmp123d_reorder(int32_t *lines, uint16_t limit, const uint8_t *widths);
KCMN_API void kmp123d_alias_reduction(int32_t *lines, int64_t count);
KCMN_API void kmp123d_imdct36(int32_t *lines, int32_t *overlap, const int32_t *window, const int16_t *shifts);
KCMN_API void kmp123d_imdct12(int32_t *lines, int32_t *overlap, const int32_t *window);

/* Q31 fixed-point helpers. */
KCMN_API int32_t kmp123_mul(int32_t a, int32_t b);
KCMN_API int32_t kmp123_muldd(int32_t a, int32_t b);
KCMN_API int32_t kmp123_square(int32_t a);
KCMN_API int32_t kmp123_muldd_m(int32_t a, int32_t b);
KCMN_API int32_t kmp123_mulddsr(int32_t a, int32_t b, int32_t s);
KCMN_API int32_t kmp123_mulddsr1(int32_t a, int32_t b);
KCMN_API int32_t kmp123_mulddsl(int32_t a, int32_t b, int32_t s);
KCMN_API int32_t kmp123_mulddsl_m(int32_t a, int32_t b, int32_t s);
KCMN_API int32_t kmp123_mulddsl1(int32_t a, int32_t b);
KCMN_API int32_t kmp123_muldd64(int32_t a, int32_t b, uint32_t *lo);
KCMN_API int32_t kmp123_mladd64(uint32_t hi, int32_t a, int32_t b, uint32_t *lo);
KCMN_API int32_t kmp123_round_off(int32_t x);
KCMN_API int32_t kmp123_mul_ss_left_sft(int32_t a, int32_t b, int32_t s);
KCMN_API int32_t kmp123_mul_us(uint32_t a, int32_t b);
KCMN_API int32_t kmp123_mul_ss_1632(int32_t a, int32_t b);
KCMN_API int32_t kmp123_sadd(int32_t a, int32_t b);
KCMN_API int32_t kmp123_cls(int32_t x);
KCMN_API int32_t kmp123_clz(uint32_t x);
KCMN_API int32_t kmp123_loge(int32_t x);
KCMN_API int32_t kmp123_div(int32_t x, uint8_t *e);
KCMN_API int32_t kmp123_log_approx(uint32_t x, uint8_t *q);
KCMN_API extern const int32_t kmp123_tbl_div_guess[32];
KCMN_API extern const int32_t kmp123_tbl_loge[128];

#ifdef __cplusplus
}
#endif

#endif
