/* PCM family (G.711, G.726, IMA and Microsoft ADPCM): the descriptors,
 * handle and state records, byte reader/writer, kernels and tables the
 * library exports for its own tests, tools and benchmarks. Not part of the
 * coding API (that is olmkac/pcm.h): these follow the implementation. */
#ifndef OLMKAC_EXPORTS_PCM_H
#define OLMKAC_EXPORTS_PCM_H

#include "olmkac/pcm.h"
#include "olmkac/exports/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*kxpcmd_decode_fn)(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed);
typedef int (*kxpcme_encode_fn)(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written);

typedef struct kxpcmd_desc {
  int32_t codec_id;
  int32_t state_size; /* bytes of the codec's state record */
  int (*init)(kxpcmd_hdl *h);
  void (*deinit)(kxpcmd_hdl *h);
  int (*reset)(kxpcmd_hdl *h); /* may be null */
} kxpcmd_desc;

typedef struct kxpcme_desc {
  int32_t codec_id;
  int32_t state_size;
  int (*init)(kxpcme_hdl *h);
  void (*deinit)(kxpcme_hdl *h);
} kxpcme_desc;

struct kxpcmd_hdl {
  uint32_t tag; /* KCMN_TAG_PCMD once created */
  kxpcmd_cfg cfg;
  kxpcmd_hdl *self;
  const kxpcmd_desc *desc;
  kxpcmd_decode_fn decode_fn;
  void *state;
};

struct kxpcme_hdl {
  uint32_t tag; /* KCMN_TAG_PCME once created */
  kxpcme_cfg cfg;
  kxpcme_hdl *self;
  const kxpcme_desc *desc;
  kxpcme_encode_fn encode_fn;
  void *state;
};

/* LSB-first byte reader of the decoders; refilling is built in. */
typedef struct kxpcmd_bs {
  uint32_t cache; /* next unread bit is bit 0 */
  int32_t bits;
  const uint8_t *next;
  const uint8_t *last;
  const uint8_t *start;
  int32_t size;
} kxpcmd_bs;

/* Byte writer of the encoders. */
typedef struct kxpcme_bs {
  uint8_t *cur;
  int32_t free_bits; /* bits still free in *cur, 8 when it is empty */
  uint32_t capacity;
  uint8_t *start;
} kxpcme_bs;

/* Registries. */
KCMN_API const kxpcmd_desc *kxpcmd_search_decoders(int32_t codec_id);
KCMN_API const kxpcme_desc *kxpcme_search_encoders(int32_t codec_id);

KCMN_API extern const kxpcmd_desc kxpcm_g711_alaw_decoder;
KCMN_API extern const kxpcmd_desc kxpcm_g711_mlaw_decoder;
KCMN_API extern const kxpcme_desc kxpcm_g711_alaw_encoder;
KCMN_API extern const kxpcme_desc kxpcm_g711_mlaw_encoder;

/* Byte reader and writer. */
KCMN_API void kxpcmd_bs_init(kxpcmd_bs *r, const uint8_t *data, int32_t size);
KCMN_API uint32_t kxpcmd_bs_read_le32(kxpcmd_bs *r, int32_t n);
KCMN_API void kxpcme_bs_init(kxpcme_bs *w, uint8_t *data, uint32_t capacity);
KCMN_API void kxpcme_bs_write_be8(kxpcme_bs *w, uint32_t value, int32_t n);
KCMN_API void kxpcme_bs_write_le8(kxpcme_bs *w, uint32_t value, int32_t n);
KCMN_API void kxpcme_bs_write_le32(kxpcme_bs *w, uint32_t value, int32_t n);

/* G.711. */
KCMN_API int kxpcmd_g711_platform_init(kxpcmd_hdl *h);
KCMN_API void kxpcmd_g711_platform_deinit(kxpcmd_hdl *h);
KCMN_API int kxpcmd_g711_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed);
KCMN_API int kxpcme_g711_platform_init(kxpcme_hdl *h);
KCMN_API void kxpcme_g711_platform_deinit(kxpcme_hdl *h);
KCMN_API int kxpcme_g711_enc(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written);
KCMN_API void kxpcmd_g711_alaw_to_linear(const uint8_t *src, int16_t *dst, int32_t count);
KCMN_API void kxpcmd_g711_mlaw_to_linear(const uint8_t *src, int16_t *dst, int32_t count);
KCMN_API void kxpcmd_g711_alaw_to_linear_pck_2ch(const uint8_t *src, int16_t *dst, int32_t count);
KCMN_API void kxpcmd_g711_mlaw_to_linear_pck_2ch(const uint8_t *src, int16_t *dst, int32_t count);
KCMN_API void kxpcme_g711_linear_to_alaw(const int16_t *src, uint8_t *dst, int32_t count);
KCMN_API void kxpcme_g711_linear_to_mlaw(const int16_t *src, uint8_t *dst, int32_t count);

/* G.726: adaptive quantiser and predictor core. */
typedef struct kxpcm_g726_flt {
  uint8_t sign; /* 1 when negative */
  uint8_t exp;  /* significant bits of the magnitude, 0 for 0 */
  uint8_t mant; /* six leading bits of the magnitude (32..63), 32 for 0 */
} kxpcm_g726_flt;

typedef struct kxpcm_g726_state {
  int32_t se;  /* signal estimate for the next code */
  int32_t sez; /* its zero-section part */
  uint32_t y;  /* quantizer scale factor for the next code */
  uint32_t yl; /* slow scale factor, 6 more fraction bits than y */
  uint32_t dms, dml, ap, td;
  int16_t a[2]; /* pole coefficients, 14 fraction bits */
  kxpcm_g726_flt sr[2];
  uint8_t pk[2];
  int16_t b[6]; /* zero coefficients, 14 fraction bits */
  kxpcm_g726_flt dq[6];
  uint32_t bits; /* bits per code, 2..5 */
} kxpcm_g726_state;

typedef struct kxpcmd_g726_state {
  kxpcm_g726_state core;
  const int16_t *dqln;
  const int16_t *wi;
  const uint8_t *fi;
  kcmn_bsr bsr;
} kxpcmd_g726_state;

typedef struct kxpcme_g726_quan {
  const int16_t *levels; /* ascending decision levels on the normalised log scale */
  uint32_t count;
} kxpcme_g726_quan;

typedef struct kxpcme_g726_state {
  kxpcm_g726_state core;
  const int16_t *levels;
  uint32_t count;
  const int16_t *dqln;
  const int16_t *wi;
  const uint8_t *fi;
  kxpcme_bs bsw;
} kxpcme_g726_state;

/* Three tables per rate (16, 24, 32, 40 kbit/s): DQLN (int16), WI (int16), FI (uint8). */
KCMN_API extern const void *const kxpcm_g726_dq_tbl_pool[12];
KCMN_API extern const kxpcme_g726_quan kxpcme_g726_quan_tbl[4];

KCMN_API uint32_t kxpcm_g726_dq_compute_diff(int32_t dqln, int32_t y);
KCMN_API uint32_t kxpcm_g726_dq_compute_sf(int32_t wi, int32_t y, uint32_t *yl, uint32_t al);
KCMN_API uint32_t kxpcm_g726_dq_ctrl_adapt_speed(uint8_t fi, uint32_t *dms, uint32_t *dml, uint32_t *ap, uint32_t td,
                                                 int32_t y);
KCMN_API int kxpcm_g726_td_detect_transition(int32_t yl, uint32_t dq);
KCMN_API int kxpcm_g726_pred_uint_to_float(uint32_t magnitude, uint8_t sign, kxpcm_g726_flt *f);
KCMN_API int kxpcm_g726_pred_int_to_float(int32_t value, kxpcm_g726_flt *f);
KCMN_API void kxpcm_g726_pred_update_coeff_a(int32_t dqsez, uint8_t *pk, int16_t *a);
KCMN_API void kxpcm_g726_pred_update_coeff_b(uint8_t dq_sign, uint32_t dq_mag, int32_t bits, int16_t *b,
                                             kxpcm_g726_flt *dq);
KCMN_API int32_t kxpcm_g726_pred_mul_accum_coeff_b(const int16_t *b, const kxpcm_g726_flt *dq);
KCMN_API int32_t kxpcm_g726_pred_mul_accum_coeff_a(int32_t sezi, const int16_t *a, const kxpcm_g726_flt *sr);

/* G.726 decoder and encoder: codes packed most significant bit first. */
KCMN_API extern const kxpcmd_desc kxpcm_g726_16k_decoder;
KCMN_API extern const kxpcmd_desc kxpcm_g726_24k_decoder;
KCMN_API extern const kxpcmd_desc kxpcm_g726_32k_decoder;
KCMN_API extern const kxpcmd_desc kxpcm_g726_40k_decoder;
KCMN_API extern const kxpcme_desc kxpcm_g726_16k_encoder;
KCMN_API extern const kxpcme_desc kxpcm_g726_24k_encoder;
KCMN_API extern const kxpcme_desc kxpcm_g726_32k_encoder;
KCMN_API extern const kxpcme_desc kxpcm_g726_40k_encoder;
KCMN_API int kxpcmd_g726_platform_init(kxpcmd_hdl *h);
KCMN_API int kxpcmd_g726_platform_reset(kxpcmd_hdl *h);
KCMN_API void kxpcmd_g726_platform_deinit(kxpcmd_hdl *h);
KCMN_API int kxpcmd_g726_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed);
KCMN_API int kxpcme_g726_platform_init(kxpcme_hdl *h);
KCMN_API void kxpcme_g726_platform_deinit(kxpcme_hdl *h);
KCMN_API int kxpcme_g726_enc(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written);

/* IMA ADPCM: blocks of one header per channel and 4-bit codes. */
typedef struct kxpcm_ima_ch {
  int16_t predictor; /* the last reconstructed sample */
  int8_t index;      /* step index, 0..88 */
} kxpcm_ima_ch;

typedef struct kxpcmd_ima_state {
  kxpcm_ima_ch ch[2]; /* left, right */
  uint32_t block_size;
  int (*block_fn)(kxpcmd_hdl *h, kcmn_pcm_out *out, uint32_t n);
  kxpcmd_bs bs;
} kxpcmd_ima_state;

typedef struct kxpcme_ima_state kxpcme_ima_state;
struct kxpcme_ima_state {
  kxpcm_ima_ch ch[2]; /* left, right; carried from call to call */
  int (*block_fn)(kxpcme_ima_state *st, const kcmn_pcm_out *in, int32_t capacity);
  kxpcme_bs bs;
};

KCMN_API extern const uint16_t kxpcm_ima_step_tbl[89];
KCMN_API extern const int8_t kxpcm_ima_index_tbl[16];
KCMN_API uint16_t kxpcm_ima_compute_stepsize(uint32_t code, int8_t *index);
KCMN_API void kxpcm_ima_compute_diff_pred(uint32_t code, int16_t step, int16_t *predictor);

KCMN_API extern const kxpcmd_desc kxpcm_adpcm_ima_decoder;
KCMN_API extern const kxpcme_desc kxpcm_adpcm_ima_ms_encoder;
KCMN_API int kxpcmd_ima_platform_init(kxpcmd_hdl *h);
KCMN_API void kxpcmd_ima_platform_deinit(kxpcmd_hdl *h);
KCMN_API int kxpcmd_ima_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed);
KCMN_API int kxpcme_ima_platform_init(kxpcme_hdl *h);
KCMN_API void kxpcme_ima_platform_deinit(kxpcme_hdl *h);
KCMN_API int kxpcme_ima_enc(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written);

/* Microsoft ADPCM (decoder only). */
typedef struct kxpcm_ms_ch {
  uint8_t coef_index; /* coefficient pair of the block, 0..6 */
  int16_t delta;      /* adaptive scale of the next code */
  int16_t sample1;    /* the last sample */
  int16_t sample2;    /* the one before */
} kxpcm_ms_ch;

typedef struct kxpcmd_ms_state {
  kxpcm_ms_ch ch[2]; /* left, right */
  uint32_t block_size;
  int (*block_fn)(kxpcmd_hdl *h, kcmn_pcm_out *out, uint32_t n);
  kxpcmd_bs bs;
} kxpcmd_ms_state;

KCMN_API extern const int16_t kxpcm_ms_coef_tbl[7][2];
KCMN_API extern const int16_t kxpcm_ms_adapt_tbl[16];
KCMN_API int16_t kxpcm_ms_decode_nibble(kxpcm_ms_ch *ch, uint8_t code);

KCMN_API extern const kxpcmd_desc kxpcm_adpcm_ms_decoder;
KCMN_API int kxpcmd_ms_platform_init(kxpcmd_hdl *h);
KCMN_API void kxpcmd_ms_platform_deinit(kxpcmd_hdl *h);
KCMN_API int kxpcmd_ms_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed);

#ifdef __cplusplus
}
#endif

#endif
