/* MPEG-1/2/2.5 audio decoder: what a caller uses. The kernels and tables
 * the library exports besides are in olmkac/exports/mpeg_audio.h. */
#ifndef OLMKAC_MPEG_AUDIO_H
#define OLMKAC_MPEG_AUDIO_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kmp123d_hdl kmp123d_hdl;
typedef struct kmp123d_work kmp123d_work;

/* Decoder lifecycle. One frame per kmp123d_decode call; the caller advances its
   input by the bytes consumed reported in the frame information.
   Free format (bit-rate index 0): the header gives no frame length, so the
   caller hands in exactly one frame and the input's size is its length, at
   most KMP123D_MAX_FREE_FRAME bytes (a caller finds it from the distance
   between the first two frame headers, plus the padding slot of each frame). */
enum { KMP123D_MAX_FREE_FRAME = 3456 /* twice the longest frame of the bit-rate tables */ };
/* Creates a decoder. Needs kmp123_init() first. Reads *cfg (copied; the
 * caller keeps it): layout 1 interleaved, else one buffer per channel;
 * out_channels 0 (as coded), 1 or 2; out_bytes 0, 1 or 2; reserved 0. The
 * handle is the library's until kmp123d_delete. Stores through err (may be
 * null) 0, or on failure (null returned):
 *   KCMN_ERR_UNSUPPORTED  kmp123_init() not called
 *   KCMN_ERR_ARG          cfg null
 *   KCMN_ERR_CONFIG       reserved not 0, out_channels or out_bytes above 2
 *   KCMN_ERR_NO_MEMORY    allocation failed */
KCMN_API kmp123d_hdl *kmp123d_create(const kcmn_cfg *cfg, int *err);
/* Decodes the frame at in->data (at least 5 bytes; only read, the caller's),
 * keeping the Layer III bit reservoir across calls. Writes the caller's
 * out->buf buffers (one interleaved, or one per output channel), the counts
 * in *out and *info (consumed bytes, has_output, frame_count, format).
 * Returns 0 or:
 *   KCMN_ERR_ARG          h not an MPEG audio decoder, in/out/info null, a
 *                         missing output buffer
 *   KCMN_ERR_UNSUPPORTED  no decode operation or work memory
 *   KCMN_ERR_SYNTAX       in->data null or shorter than a header, a bad or
 *                         changed header, a frame longer than the input (or
 *                         than KMP123D_MAX_FREE_FRAME in free format)
 *   KCMN_ERR_CORRUPT      a frame reaching back before the reservoir
 *   KCMN_ERR_NO_MEMORY    allocation failed, reservoir overflow */
KCMN_API int kmp123d_decode(kmp123d_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);
/* Drops the reservoir and synthesis history (for a seek). Returns 0,
 * KCMN_ERR_ARG when h is not an MPEG audio decoder, KCMN_ERR_UNSUPPORTED
 * when it has no reset operation. */
KCMN_API int kmp123d_reset(kmp123d_hdl *h);
/* Frees the handle and its memory; null or a foreign pointer is ignored. */
KCMN_API void kmp123d_delete(kmp123d_hdl *h);

#ifdef __cplusplus
}
#endif

#endif
