/* G.711, G.726, IMA and Microsoft ADPCM codecs.
 *
 * One pair of entry points serves every codec of the family: the caller names
 * the codec by its identifier in the configuration, create finds its
 * descriptor in a registry and the codec's init installs the function that
 * does the work. Decoders deliver signed 16-bit PCM; one output channel goes
 * to buf[0], two interleaved channels to buf[0], two planar channels to
 * buf[1] (left) and buf[2] (right). The codec descriptors, state records
 * and kernels the library exports besides are in olmkac/exports/pcm.h. */
#ifndef OLMKAC_PCM_H
#define OLMKAC_PCM_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codec identifiers, shared by decoders and encoders. */
enum {
  KXPCM_G711_ALAW = 1,
  KXPCM_G711_MLAW = 2,
  KXPCM_G726_16K = 3, /* 2-bit codes */
  KXPCM_G726_24K = 4, /* 3-bit codes */
  KXPCM_G726_32K = 5, /* 4-bit codes */
  KXPCM_G726_40K = 6, /* 5-bit codes */
  KXPCM_ADPCM_IMA = 7,
  KXPCM_ADPCM_MS = 8  /* decoder only */
};

typedef struct kxpcmd_cfg {
  uint32_t codec_id;
  uint32_t coded_channels; /* G.726: 1; IMA and Microsoft ADPCM: 1 or 2; G.711: not read */
  uint32_t block_size;     /* bytes per ADPCM block; not read by G.711 and G.726 */
  kcmn_cfg out;            /* out_bytes must be 0: 16-bit output */
} kxpcmd_cfg;

typedef struct kxpcme_cfg {
  uint32_t codec_id;
  uint32_t channels; /* channels of the input PCM */
  uint32_t reserved; /* must be 0 */
} kxpcme_cfg;

typedef struct kxpcmd_hdl kxpcmd_hdl;
typedef struct kxpcme_hdl kxpcme_hdl;

/* Creates a decoder for cfg->codec_id. Needs kxpcm_init() first. Reads
 * *cfg (copied; the caller keeps it); the handle is the library's until
 * kxpcmd_delete. Stores through err (may be null) 0, or on failure (null
 * returned):
 *   KCMN_ERR_UNSUPPORTED  kxpcm_init() not called
 *   KCMN_ERR_ARG          cfg null, out.out_channels above 2, out.layout
 *                         above 1, coded_channels not 1 (G.726) or not 1 or
 *                         2 (IMA, Microsoft), block_size 0 (IMA, Microsoft)
 *   KCMN_ERR_CONFIG       unknown codec_id, out.reserved or out.out_bytes
 *                         not 0
 *   KCMN_ERR_NO_MEMORY    allocation failed */
KCMN_API kxpcmd_hdl *kxpcmd_create(const kxpcmd_cfg *cfg, int *err);
/* Decodes in->data[0..in->size) (only read; the caller's): G.711 and G.726
 * the whole buffer, IMA and Microsoft ADPCM one block of at most block_size
 * bytes. Writes 16-bit PCM into the caller's out->buf slots (see above) and
 * out->count, and the bytes used through *consumed. Returns 0 or:
 *   KCMN_ERR_ARG      h not a PCM decoder, in/out/consumed null, a needed
 *                     output slot null
 *   KCMN_ERR_SYNTAX   in->data null or in->size below 1, an ADPCM block
 *                     shorter than its header (or a stereo IMA block not a
 *                     whole number of 8-byte groups)
 *   KCMN_ERR_CORRUPT  the output would not fit one slot's 32-bit size */
KCMN_API int kxpcmd_decode(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed);
/* Clears G.726's adaptive state (the next call starts like the first); the
 * other codecs keep none across calls. Returns 0, or KCMN_ERR_ARG when h is not a PCM decoder. */
KCMN_API int kxpcmd_reset(kxpcmd_hdl *h);
/* Frees the handle and its state; null or a foreign pointer is ignored. */
KCMN_API void kxpcmd_delete(kxpcmd_hdl *h);
/* Creates an encoder for cfg->codec_id (not KXPCM_ADPCM_MS). Needs
 * kxpcm_init() first; *cfg is copied. Stores through err (may be null) 0, or
 * on failure (null returned): KCMN_ERR_UNSUPPORTED before kxpcm_init(),
 * KCMN_ERR_ARG for a null cfg, KCMN_ERR_CONFIG for an unknown codec_id,
 * reserved not 0 or a channel count the codec refuses (G.726 1, IMA 1 or 2),
 * KCMN_ERR_NO_MEMORY when allocation failed. */
KCMN_API kxpcme_hdl *kxpcme_create(const kxpcme_cfg *cfg, int *err);
/* Encodes in->count[0] 16-bit samples of in->buf[0] (interleaved when two
 * channels; only read) into out->data, whose capacity is out->size (the
 * caller's), and stores the bytes written through *written. Returns 0 or:
 *   KCMN_ERR_ARG      h not a PCM encoder, in/out/written null
 *   KCMN_ERR_SYNTAX   out->data null or out->size below 1, in->buf[0] null
 *                     with samples to encode
 *   KCMN_ERR_CORRUPT  the output does not fit out->size */
KCMN_API int kxpcme_encode(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written);
/* Frees the handle and its state; null or a foreign pointer is ignored. */
KCMN_API void kxpcme_delete(kxpcme_hdl *h);

#ifdef __cplusplus
}
#endif

#endif
