/* WMA decoders. */
#ifndef OLMKAC_WMA_H
#define OLMKAC_WMA_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration: the first four words are a kcmn_cfg; the rest describes the
 * stream as its container does (WAVEFORMATEX and codec-specific data). */
typedef struct kwmad_cfg {
  uint32_t layout;          /* 1 interleaved (required for versions 1 and 2) */
  uint32_t out_channels;    /* 0 as coded */
  uint32_t out_bytes;       /* 0 as coded */
  uint32_t reserved;        /* must be 0 */
  uint32_t channels;        /* coded channels */
  uint32_t sample_rate;     /* Hz */
  uint32_t avg_bytes;       /* average bytes per second */
  uint32_t block_align;     /* packet size in bytes */
  uint32_t bits;            /* bits per sample */
  uint32_t spare;
  uint32_t full_rate;       /* forced to 1 for versions 1 and 2 */
  uint32_t enc_options;     /* the stream's 16 option bits */
  uint32_t channel_mask;
  uint32_t adv_options;
  uint32_t adv_options2;
  uint32_t format_tag;      /* 0x160 version 1, 0x161 version 2 */
} kwmad_cfg;

typedef struct kwmad_hdl kwmad_hdl;
typedef struct kwmad_dec_ctx kwmad_dec_ctx;

/* Largest batch one decode call delivers (versions 1 and 2): samples per
 * channel and bytes of interleaved PCM. Output buffers must hold this much. */
#define KWMAD_MAX_SAMPLES 32767
#define KWMAD_MAX_BYTES 196608

/* Creation stores 0 through err, or on failure a negative KCMN_ERR_* code
 * (-8 before kwma_init). Decoding returns 0 or a negative KCMN_ERR_* code;
 * a decoder stopped by a damaged stream answers -10 until kwmad_reset. */
KCMN_API kwmad_hdl *kwmad_create(const kwmad_cfg *cfg, int32_t *err);
KCMN_API int32_t kwmad_decode(kwmad_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);
KCMN_API int32_t kwmad_reset(kwmad_hdl *h);
KCMN_API void kwmad_delete(kwmad_hdl *h);
/* The decoder context of a lossy version 3 (WMA Pro) handle, for
 * kwmad_init_ch_dnmix; null for other handles. A matrix installed there
 * replaces the one creation derived, for the output channels configured. */
KCMN_API kwmad_dec_ctx *kwmad_dec_context(kwmad_hdl *h);
/* Downmix matrix of a version 3 decoder context: derived from the coded and
 * requested channel layouts, or from a caller's fold-down matrix of
 * in_channels x out_channels gains in 1/65536 dB (index c * out_channels + r,
 * INT32_MIN = no contribution). Returns 0 or a negative internal result. */
KCMN_API uint32_t kwmad_init_ch_dnmix(kwmad_dec_ctx *ctx, const int32_t *fold, uint32_t in_channels, uint32_t in_mask,
                                      int32_t out_channels, uint32_t out_mask);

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

#ifdef __cplusplus
}
#endif

#endif
