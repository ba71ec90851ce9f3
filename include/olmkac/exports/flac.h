/* FLAC kernels, records and tables the library exports for its own tests,
 * tools and benchmarks. Not part of the decoding API (that is
 * olmkac/flac.h): these follow the implementation. */
#ifndef OLMKAC_EXPORTS_FLAC_H
#define OLMKAC_EXPORTS_FLAC_H

#include "olmkac/flac.h"
#include "olmkac/exports/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values of the stream's STREAMINFO block; all zero until one was parsed. */
typedef struct kflacd_streaminfo {
  uint16_t min_block;
  uint16_t max_block;
  uint32_t min_frame;
  uint32_t max_frame;
  uint32_t sample_rate;
  uint8_t channels;
  uint8_t bits;
  uint8_t seen;        /* 1 once a STREAMINFO block was parsed */
  uint8_t fixed_block; /* max block != 0 and max == min */
} kflacd_streaminfo;

/* Header of the frame being decoded and state of the current subframe.
 * While the header is parsed, sample_rate, block_size, channels and bits hold
 * the header's codes. */
typedef struct kflacd_frame_hdr {
  uint32_t sample_rate;
  uint16_t block_size; /* 65536 cannot be held and reads 0 */
  uint8_t variable;    /* blocking-strategy bit */
  uint8_t channels;
  uint8_t bits;
  uint8_t sf_type;
  uint8_t sf_wasted;
  uint8_t sf_width;
  uint64_t sample_number;
  uint32_t frame_number;
  uint8_t decorrelation; /* 0 independent, 8 left/side, 9 right/side, 10 mid/side */
} kflacd_frame_hdr;

/* Output writer: channel buffers, block size, coded channels, bits per sample,
 * the caller's eight output buffer pointers. */
typedef void (*kflacd_mux_fn)(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);

/* Subframe decoder: reader, subframe width, block size, subframe type, samples. */
typedef int (*kflacd_subfrm_dec_fn)(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t type, int32_t *x);
typedef void (*kflacd_pred_fn)(int32_t *x, uint32_t n);
typedef void (*kflacd_recon_fn)(int32_t **ch, uint32_t n);

KCMN_API int32_t kflacd_platform_init(kflacd_hdl *h);
KCMN_API void kflacd_platform_deinit(kflacd_hdl *h);

/* Operation slots (the handle argument is a kflacd_hdl). */
KCMN_API int kflacd_ready(void *h);
KCMN_API void kflacd_flush(void *h);
KCMN_API int kflacd_dec(void *h, kcmn_bs_in *in, kcmn_pcm_out *out, void *info);
KCMN_API int32_t kflacd_dec_frm(kflacd_hdl *h, kflacd_frame_hdr *fh, kcmn_pcm_out *out);

/* Stream syntax. */
KCMN_API int32_t kflacd_vld_is_meta(const uint8_t *data, int32_t size);
KCMN_API int32_t kflacd_vld_meta(const uint8_t *data, int32_t size, kflacd_streaminfo *si,
                                 uint32_t *consumed);
KCMN_API int32_t kflacd_bs_search_sync(kcmn_bsr *r);
KCMN_API int32_t kflacd_bs_read_utf8_b32(kcmn_bsr *r, uint32_t *value);
KCMN_API int32_t kflacd_bs_read_utf8_b64(kcmn_bsr *r, uint64_t *value);
KCMN_API int32_t kflacd_vld_fh(kcmn_bsr *r, const kflacd_streaminfo *si, kflacd_frame_hdr *fh);
KCMN_API extern const uint8_t kflacd_tbl_crc8[256];

/* Subframes, residual, prediction and decorrelation. */
KCMN_API int32_t kflacd_vld_sfh(kcmn_bsr *r, kflacd_frame_hdr *fh, int32_t channel);
KCMN_API int32_t kflacd_bs_read_s32(kcmn_bsr *r, uint32_t bits);
KCMN_API int32_t kflacd_bs_read_s32_blk(kcmn_bsr *r, uint32_t bits, int32_t count, int32_t *out);
KCMN_API int32_t kflacd_vld_res(kcmn_bsr *r, int32_t order, int32_t n, int32_t *x);
KCMN_API int32_t kflacd_bs_read_rice_blk(kcmn_bsr *r, uint32_t k, int32_t count, int32_t *out);
KCMN_API void kflac_pred_const(int32_t value, uint32_t n, int32_t *x);
KCMN_API void kflac_pred_fixed_o1(int32_t *x, uint32_t n);
KCMN_API void kflac_pred_fixed_o2(int32_t *x, uint32_t n);
KCMN_API void kflac_pred_fixed_o3(int32_t *x, uint32_t n);
KCMN_API void kflac_pred_fixed_o4(int32_t *x, uint32_t n);
KCMN_API void kflac_pred_lpc(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift);
KCMN_API void kflacd_recon_sft_left(int32_t *x, int32_t n, int32_t shift);
KCMN_API void kflacd_recon_left_side(int32_t **ch, uint32_t n);
KCMN_API void kflacd_recon_right_side(int32_t **ch, uint32_t n);
KCMN_API void kflacd_recon_mid_side(int32_t **ch, uint32_t n);
KCMN_API extern const kflacd_subfrm_dec_fn kflacd_subfrm_fn[7];
KCMN_API extern const kflacd_pred_fn kflac_tbl_fn_pred_fixed[4];
KCMN_API extern const kflacd_recon_fn kflac_tbl_fn_recon[3];

/* Output writers and downmix. Table index: (coded channels - 1) * 9 +
 * output channels * 3 + output bytes. */
KCMN_API void kflacd_mux_1ch_to_pck(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_1ch_to_pck_2ch(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_2ch_to_pck(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_6ch_to_pck6ch(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_8ch_to_pck8ch(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_6ch_to_pck2ch(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_8ch_to_pck(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_nch_to_unpck(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_1ch_pck_1ch16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_1ch_pck_2ch16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_2ch_to_pck2ch16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_6ch_to_pck6ch16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_8ch_to_pck8ch16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_6ch_to_pck2ch16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_8ch_to_pck2ch16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API void kflacd_mux_nch_to_unpck16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
KCMN_API extern const kflacd_mux_fn kflacd_tbl_fn_mux_pck[72];
KCMN_API extern const kflacd_mux_fn kflacd_tbl_fn_mux_unpck[72];
KCMN_API void dnmix_6ch_to_2ch(int32_t n, int32_t **channels);
KCMN_API void dnmix_8ch_to_2ch(int32_t n, int32_t **channels);

#ifdef __cplusplus
}
#endif

#endif
