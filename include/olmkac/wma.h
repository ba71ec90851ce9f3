/* WMA decoders (versions 1, 2, 3/Pro and Lossless): what a caller uses.
 * Kernels and tables the library exports besides are in olmkac/exports/wma.h. */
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

/* Creates a decoder for one stream. Needs kwma_init() first. Reads *cfg
 * (copied; the caller keeps ownership); the handle is the library's until
 * kwmad_delete. Format tags 0x160 and 0x161 give versions 1 and 2, 0x162
 * version 3 (Pro), 0x163 or 0x162 with option bit 0 the lossless decoder.
 * Stores through err (may be null) KCMN_OK, or on failure (null returned):
 *   KCMN_ERR_UNSUPPORTED  kwma_init() not called
 *   KCMN_ERR_ARG          cfg null
 *   KCMN_ERR_CONFIG       configuration refused (reserved != 0, block_align
 *                         0 or above 84545, avg_bytes 0, unknown tag, ...)
 *   KCMN_ERR_NO_MEMORY    allocation failed
 *   another negative KCMN_ERR_* code from the version 3 or lossless setup. */
KCMN_API kwmad_hdl *kwmad_create(const kwmad_cfg *cfg, int32_t *err);
/* Decodes one packet (block_align bytes) from in->data[0..in->size); the
 * input stays the caller's and is only read. Writes PCM into the caller's
 * out->buf slots (one interleaved slot with layout 1, else one per output
 * channel; each at least KWMAD_MAX_BYTES for versions 1 and 2), the per-slot
 * count and bytes, and fills *info (consumed bytes, has_output, frame_count,
 * channels, bits, sample_rate). Returns KCMN_OK or:
 *   KCMN_ERR_ARG          h not a WMA handle, a null in/out/info, a missing
 *                         output slot, a packet larger than the decoder takes
 *   KCMN_ERR_UNSUPPORTED  the handle has no decode operation
 *   KCMN_ERR_SYNTAX       no packet to attach, a value out of range
 *   KCMN_ERR_TRUNCATED    the packet ended before its frame
 *   KCMN_ERR_NO_MEMORY    allocation failed
 *   KCMN_ERR_CORRUPT      damaged stream or output buffers too small; a
 *                         decoder stopped by a damaged stream answers this
 *                         until kwmad_reset
 *   other negative KCMN_ERR_* codes of the bit reader and stages. */
KCMN_API int32_t kwmad_decode(kwmad_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);
/* Drops the decoder's stream state (for a seek): the next packet starts a
 * new sync. Returns KCMN_OK, or KCMN_ERR_ARG when h is not a WMA handle. */
KCMN_API int32_t kwmad_reset(kwmad_hdl *h);
/* Frees the handle and everything it owns; null or a foreign pointer is
 * ignored. */
KCMN_API void kwmad_delete(kwmad_hdl *h);
/* The decoder context of a WMA Pro (lossy version 3) handle, for
 * kwmad_init_ch_dnmix; null for other handles. */
KCMN_API kwmad_dec_ctx *kwmad_dec_context(kwmad_hdl *h);
/* Downmix matrix of a version 3 decoder context: derived from the coded and
 * requested channel layouts, or from a caller's fold-down matrix of
 * in_channels x out_channels gains in 1/65536 dB (index c * out_channels + r,
 * INT32_MIN = no contribution). Returns 0 or a negative internal result.
 * For the context of a created decoder, in_channels must be the coded
 * channel count and out_channels the output channel count of the handle
 * (else 0x80070057 and nothing changes); a caller's matrix then applies to
 * every later output, also when the two layouts are the same, and a refused
 * call keeps the matrix in use. */
KCMN_API uint32_t kwmad_init_ch_dnmix(kwmad_dec_ctx *ctx, const int32_t *fold, uint32_t in_channels, uint32_t in_mask,
                                      int32_t out_channels, uint32_t out_mask);

#ifdef __cplusplus
}
#endif

#endif
