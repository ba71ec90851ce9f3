/* AAC decoder (LC, Main, LTP, HE-AAC v1/v2, ER BSAC, LD, ELD) and AAC LC
 * encoder: what a caller uses. The kernels and tables the library exports
 * besides are in olmkac/exports/aac.h. */
#ifndef OLMKAC_AAC_H
#define OLMKAC_AAC_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- AAC decoder ------------------------------------------------------- */

/* Calls, in order:
 *   kaac_init()                      once, before any kaacd_create;
 *   h = kaacd_create(&cfg, &err);
 *   kaacd_decode_asi(h, asc, len)    optional AudioSpecificConfig;
 *   kaacd_info(h, &au, &si)          optional look at an access unit;
 *   kaacd_decode(h, &au, &pcm, &fi)  once per access unit (raw, no ADTS or
 *                                    LATM header: the caller strips those);
 *   kaacd_reset(h) after a jump;  kaacd_delete(h) at the end.
 * A zeroed kaacd_cfg asks for planar output (one buffer per channel: set
 * pcm.buf[k] for every channel) at 16 bits; set layout to 1 for one
 * interleaved buffer in pcm.buf[0]. A mono SBR stream stays mono unless the
 * output channel mode asks for stereo. */

/* SBR handling, word 4 of kaacd_cfg. */
typedef enum kaacd_sbr_mode {
  KAACD_SBR_AND_PS = 0, /* SBR and parametric stereo when the stream carries them */
  KAACD_SBR_NO_PS = 1,  /* SBR, never parametric stereo */
  KAACD_SBR_CORE = 3    /* core only: SBR payloads are parsed, not applied */
} kaacd_sbr_mode;

/* Decoder configuration: eight words, the first four a kcmn_cfg. */
typedef struct kaacd_cfg {
  kcmn_cfg common;      /* layout (0 planar, else interleaved), output channel mode
                           (0 as decoded, 1 mono, 2 stereo), sample format
                           (0/2 16-bit, 1 8-bit, 3 24-bit), reserved (0) */
  uint32_t sbr_mode;    /* a kaacd_sbr_mode value */
  uint32_t sample_rate; /* core rate in Hz when no AudioSpecificConfig is given */
  uint32_t channels;    /* ER BSAC channel count; LD/ELD: 1 = one SCE, else one CPE */
  uint32_t bsac;        /* not 0: every access unit is an ER BSAC frame */
} kaacd_cfg;

/* What kaacd_info found in an access unit. */
typedef struct kaacd_stream_info {
  uint32_t channels;
  uint32_t sample_rate;
  uint32_t sbr_found;
  uint32_t ps_found;
} kaacd_stream_info;

typedef struct kaacd_hdl kaacd_hdl;

/* Creates a decoder. Needs kaac_init() first. Reads *cfg (copied; the caller
 * keeps it); the stream is taken as AAC LC at cfg->sample_rate until
 * kaacd_decode_asi says otherwise. The handle is the library's until
 * kaacd_delete. Stores through err (may be null) 0, or on failure (null
 * returned):
 *   KCMN_ERR_UNSUPPORTED  kaac_init() not called
 *   KCMN_ERR_ARG          cfg null
 *   KCMN_ERR_CONFIG       cfg->common.reserved not 0
 *   KCMN_ERR_NO_MEMORY    allocation failed */
KCMN_API kaacd_hdl *kaacd_create(const kaacd_cfg *cfg, int *err);
/* Reads the AudioSpecificConfig asc[0..len) (only read, the caller's) and
 * sets object type, rate, channel configuration, SBR/PS signalling and the
 * ER tools for the access units that follow. Returns 0 or:
 *   KCMN_ERR_ARG          h not a live AAC decoder, asc null, len 0 or above
 *                         2^31 - 1
 *   KCMN_ERR_SYNTAX       configuration cut short, or no sampling rate
 *   KCMN_ERR_UNSUPPORTED  an object type or frame length not decoded
 * A refused configuration stays: kaacd_info and kaacd_decode return its code
 * until a good configuration arrives. */
KCMN_API int kaacd_decode_asi(kaacd_hdl *h, const uint8_t *asc, uint32_t len);
/* Parses the access unit in->data[0..in->size) (only read) without decoding
 * it and writes *info: the channels and rate kaacd_decode will deliver for
 * it with this configuration (size the output from it: channels x 1024
 * samples, x 2 when the rate is twice the core rate; LD/ELD 512 or 480), and
 * whether SBR and PS were found. The parse leaves the decoder's work state
 * changed: call kaacd_reset before decoding. Returns 0 or:
 *   KCMN_ERR_ARG          h not a live AAC decoder, in or info null, in->data
 *                         null with a size, a negative size
 *   KCMN_ERR_CONFIG       cfg->sample_rate 0, out_channels above 2 or
 *                         out_bytes above 3, a channel layout not decoded
 *   KCMN_ERR_UNSUPPORTED  an unknown sbr_mode, the code kaacd_decode_asi
 *                         refused with, an object type not decoded
 *   the syntax codes of kaacd_decode. */
KCMN_API int kaacd_info(kaacd_hdl *h, const kcmn_bs_in *in, kaacd_stream_info *info);
/* Decodes one access unit in->data[0..in->size) (only read, the caller's).
 * Writes the caller's out->buf buffers (one per output channel, or one
 * interleaved in buf[0]) with the frame's samples, out->count/bytes per
 * buffer and out->channels/bits/sample_rate/interleaved, and *fi (has_output,
 * consumed bytes of the unit, frame_count + 1, channels, bits, sample_rate).
 * Sample counts, byte counts and *fi are written only by a call that returns
 * 0; the caller's buffers must hold a frame (see kaacd_info). Returns 0 or:
 *   KCMN_ERR_ARG          h not a live AAC decoder, in/out/fi null, in->data
 *                         null with a size, a negative size, a missing output
 *                         buffer
 *   KCMN_ERR_CONFIG       an output channel mode or sample format not
 *                         supported, a channel layout not decoded
 *   KCMN_ERR_UNSUPPORTED  the code kaacd_decode_asi refused with, an object
 *                         type or tool not decoded, an unknown sbr_mode, a
 *                         channel the output layout has no place for
 *   KCMN_ERR_SYNTAX       bit-stream syntax error, the channel count or SBR
 *                         presence changed from the first unit
 *   KCMN_ERR_TRUNCATED    the unit ended before its syntax did
 *   KCMN_ERR_CORRUPT      a value out of range in the spectral data, an ER
 *                         BSAC frame larger than the decoder's input buffer
 *   KCMN_ERR_RESERVED_CB  a reserved codebook (coupling channel or section)
 *   other negative KCMN_ERR_* codes of the bit reader and stages. */
KCMN_API int kaacd_decode(kaacd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *fi);
/* Drops the overlap, SBR, PS and prediction history (for a seek or after
 * kaacd_info); the configuration stays. Returns 0, or KCMN_ERR_ARG when h is
 * not a live AAC decoder. */
KCMN_API int kaacd_reset(kaacd_hdl *h);
/* Frees the handle and all its memory; null or a foreign pointer is ignored. */
KCMN_API void kaacd_delete(kaacd_hdl *h);

/* ---- AAC LC encoder ---------------------------------------------------- */

/* Encoder configuration. */
typedef struct kaace_cfg {
  int32_t bit_rate;    /* bit/s of the whole stream, at most 320000 and at most
                          what 6144 bits per channel and frame carry (sample
                          rate x 6 x channels, in whole kbit/s per channel:
                          48 at 8 kHz, 264 at 44.1 kHz); a higher rate is
                          refused with KCMN_ERR_ARG, never lowered */
  int32_t sample_rate; /* Hz, one of the twelve AAC sampling frequencies */
  int32_t channels;    /* 1 or 2 */
} kaace_cfg;

typedef struct kaace_hdl kaace_hdl;

/* Creates an encoder; needs no init. Reads *cfg (copied; the caller keeps
 * it); the handle is the library's until kaace_delete. Stores through err
 * (may be null) 0, or on failure (null returned):
 *   KCMN_ERR_ARG          cfg null; a bit rate, sample rate or channel count
 *                         out of range, or a bit rate too low for a frame's
 *                         fixed fields
 *   KCMN_ERR_NO_MEMORY    allocation failed */
KCMN_API kaace_hdl *kaace_create(const kaace_cfg *cfg, int32_t *err);
/* One call: 1024 x channels interleaved int16 samples from pcm->buf[0] in
 * (only read), one raw_data_block (SCE or CPE, END, byte alignment; no
 * transport header) out into out->data, whose size is its capacity;
 * info->consumed receives the bytes written, info->has_output 1 and
 * info->frame_count grows by one. The output lags the input by 2048
 * samples. Returns 0 or:
 *   KCMN_ERR_ARG          h not an encoder, pcm, pcm->buf[0], out, out->data
 *                         or info null (nothing written)
 *   KCMN_ERR_CORRUPT      the block did not fit the capacity (the bytes that
 *                         did are reported, but they are not a valid block) */
KCMN_API int32_t kaace_encode(kaace_hdl *h, const kcmn_pcm_out *pcm, kcmn_bs_in *out, kcmn_frame_info *info);
/* Frees the encoder and its memory; null or a foreign pointer is ignored. */
KCMN_API void kaace_delete(kaace_hdl *h);

#ifdef __cplusplus
}
#endif

#endif
