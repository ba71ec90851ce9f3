/* MPEG-1/2/2.5 audio decoder. */
#ifndef OLMKAC_MPEG_AUDIO_H
#define OLMKAC_MPEG_AUDIO_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kmp123d_hdl kmp123d_hdl;
typedef struct kmp123d_work kmp123d_work;

/* Decoder lifecycle. One frame per kmp123d_decode call; the caller advances its
   input by the bytes consumed reported in the frame information. */
KCMN_API kmp123d_hdl *kmp123d_create(const kcmn_cfg *cfg, int *err);
KCMN_API int kmp123d_decode(kmp123d_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);
KCMN_API int kmp123d_reset(kmp123d_hdl *h);
KCMN_API void kmp123d_delete(kmp123d_hdl *h);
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
