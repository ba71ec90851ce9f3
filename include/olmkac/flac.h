/* FLAC decoder: what a caller uses. The stream records, operation slots,
 * syntax, prediction and output kernels the library exports besides are in
 * olmkac/exports/flac.h. */
#ifndef OLMKAC_FLAC_H
#define OLMKAC_FLAC_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder handle; its layout is the library's own. */
typedef struct kflacd_hdl kflacd_hdl;

/* Per-call result of kflacd_decode. */
typedef struct kflacd_frame_info {
  uint32_t has_frame; /* 1 exactly when status is 0 */
  uint32_t consumed;  /* bytes the caller advances its input by */
  uint64_t frame_number;
  uint32_t status;    /* KFLACD_STATUS_* */
  uint32_t channels;
  uint32_t bits;
  uint32_t sample_rate;
} kflacd_frame_info;

enum {
  KFLACD_STATUS_FRAME = 0,         /* a frame was decoded */
  KFLACD_STATUS_META = 1,          /* marker and metadata parsed, no frame */
  KFLACD_STATUS_META_FRAME = 2,    /* marker and metadata parsed, and a frame decoded */
  KFLACD_STATUS_NOTHING = 10       /* nothing decoded, or the call failed */
};

/* Result of kflacd_info. */
typedef struct kflacd_stream_info {
  uint32_t source; /* 1 STREAMINFO, 0 first frame header, 10 nothing found */
  uint32_t channels;
  uint32_t bits;
  uint32_t sample_rate;
} kflacd_stream_info;

/* Creates a decoder. Needs kflac_init() first. Reads *cfg (copied; the
 * caller keeps it): layout 1 interleaved, else one buffer per channel;
 * out_channels 0 (as coded), 1 or 2; out_bytes 0 (as coded), 1 or 2 (16-bit);
 * reserved 0. The handle is the library's until kflacd_delete. Stores through
 * err (may be null) 0, or on failure (null returned):
 *   KCMN_ERR_UNSUPPORTED  kflac_init() not called
 *   KCMN_ERR_ARG          cfg null
 *   KCMN_ERR_CONFIG       a configuration no output writer serves
 *   KCMN_ERR_NO_MEMORY    allocation failed */
KCMN_API kflacd_hdl *kflacd_create(const kcmn_cfg *cfg, int32_t *err);
/* Frees the handle and its buffers; null or a foreign pointer is ignored. */
KCMN_API void kflacd_delete(kflacd_hdl *h);
/* Decodes from in->data[0..in->size) (only read; the caller's): the "fLaC"
 * marker and metadata blocks when they start there, then one frame. out may
 * be null to parse metadata only; else the caller's buffers (one interleaved
 * or one per output channel, each sized from STREAMINFO's maximum block)
 * receive the samples and out->count/bytes/channels/bits/sample_rate are
 * written. *info is filled on every call (status KFLACD_STATUS_NOTHING on
 * failure). Data before a frame's sync is skipped. Returns 0 or:
 *   KCMN_ERR_ARG          h not a FLAC decoder, in or info null, a missing
 *                         output buffer
 *   KCMN_ERR_UNSUPPORTED  no decode operation, or more than 24 bits
 *   KCMN_ERR_SYNTAX       in->data null or in->size below 1, a syntax error
 *                         (block size 0 or 65536, reserved codes, ...)
 *   KCMN_ERR_TRUNCATED    the data ended inside a block or frame
 *   KCMN_ERR_CORRUPT      a CRC mismatch, a frame larger than STREAMINFO
 *   KCMN_ERR_NO_MEMORY    allocation failed
 *   KCMN_ERR_NO_BITS      the bit reader ran out of data */
KCMN_API int32_t kflacd_decode(kflacd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out,
                               kflacd_frame_info *info);
/* Nothing to reset (every frame stands alone); returns 0. */
KCMN_API int32_t kflacd_reset(kflacd_hdl *h);
/* Stream parameters from the start of a stream without a handle (the first
 * argument is not read): STREAMINFO when in starts with the marker, else the
 * first frame header found. Needs no init. Writes *out (source 10 on
 * failure). Returns 0, KCMN_ERR_ARG for a null in or out, KCMN_ERR_SYNTAX
 * for empty input, or the parse's negative code (KCMN_ERR_NO_SYNC when no
 * frame header is found). */
KCMN_API int32_t kflacd_info(void *ignored, const kcmn_bs_in *in, kflacd_stream_info *out);

#ifdef __cplusplus
}
#endif

#endif
