/* Records, conventions and services shared by every codec family. */
#ifndef OLMKAC_COMMON_H
#define OLMKAC_COMMON_H

#include <stddef.h>
#include <stdint.h>

#if defined(OLMK_BUILDING_LIBRARY)
#define KCMN_API __attribute__((visibility("default")))
#else
#define KCMN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes shared by every family. */
enum {
  KCMN_OK = 0,
  KCMN_ERR_NO_BITS = -1,      /* bit reader out of data, bit writer full */
  KCMN_ERR_NO_MEMORY = -2,    /* out of memory or internal buffer limit */
  KCMN_ERR_CONFIG = -3,       /* configuration refused */
  KCMN_ERR_ARG = -4,          /* missing/foreign handle, missing argument, value out of range */
  KCMN_ERR_SYNTAX = -5,       /* no usable input or bit-stream syntax error */
  KCMN_ERR_NO_SYNC = -6,      /* no frame synchronisation found */
  KCMN_ERR_UNSUPPORTED = -8,  /* family not initialised, operation missing, mode not supported */
  KCMN_ERR_TRUNCATED = -9,    /* access unit ended before its syntax did */
  KCMN_ERR_CORRUPT = -10,     /* corrupt data or output buffer too small */
  KCMN_ERR_RESERVED_CB = -11, /* reserved codebook in an AAC coupling channel */
  KCMN_ERR_MISSING_TABLE = -12 /* the stream needs a code table the library does not hold */
};

/* Handle tags: the first 32-bit word of every handle. */
#define KCMN_TAG_MP3D 0x4D503344u
#define KCMN_TAG_AACD 0x41414344u
#define KCMN_TAG_FLCD 0x464C4344u
#define KCMN_TAG_WMAD 0x41433344u
#define KCMN_TAG_PCMD 0x50434D44u
#define KCMN_TAG_PCME 0x50434D45u

/* Output configuration handed to a decoder's create function. */
typedef struct kcmn_cfg {
  uint32_t layout;       /* 1 = interleaved in slot 0, else one slot per channel */
  uint32_t out_channels; /* 0 = as coded */
  uint32_t out_bytes;    /* bytes per sample, 0 = codec default */
  uint32_t reserved;     /* must be 0 */
} kcmn_cfg;

/* One compressed buffer: decoder input, or encoder output (size = capacity). */
typedef struct kcmn_bs_in {
  uint8_t *data;
  uint64_t user_word; /* the caller's own; never touched by the library */
  int32_t size;
} kcmn_bs_in;

/* The caller's PCM buffers and what a call wrote into them. */
typedef struct kcmn_pcm_out {
  uint32_t count[8];
  uint32_t bytes[8];
  void *buf[8];
  uint64_t spare[8];
  uint32_t channels;
  uint32_t bits;
  uint32_t sample_rate;
  uint32_t interleaved;
} kcmn_pcm_out;

/* Per-call result of the MPEG audio, AAC and WMA decoders and the AAC encoder. */
typedef struct kcmn_frame_info {
  uint32_t has_output;
  uint32_t consumed;
  uint64_t frame_count;
  uint32_t channels;
  uint32_t bits;
  uint32_t sample_rate;
  uint32_t reserved;
} kcmn_frame_info;

/* MSB-first (or, with kcmn_bsr_le_flush, LSB-first) bit reader. */
typedef struct kcmn_bsr kcmn_bsr;
typedef int (*kcmn_bsr_fill_fn)(kcmn_bsr *r, int32_t n);
struct kcmn_bsr {
  uint32_t cache;
  int32_t bits;
  const uint8_t *next;
  const uint8_t *last;
  const uint8_t *start;
  int32_t size;
  kcmn_bsr_fill_fn fill;
};

/* MSB-first bit writer. */
typedef struct kcmn_bsw kcmn_bsw;
struct kcmn_bsw {
  uint8_t *cur;
  int32_t free_bits;
  uint8_t *last;
  uint8_t *start;
  int32_t size;
  void (*on_byte)(kcmn_bsw *w);
};

/* Family initialisation and platform stubs. */
KCMN_API int kmp123_init(void);
KCMN_API int kaac_init(void);
KCMN_API int kflac_init(void);
KCMN_API int kwma_init(void);
KCMN_API int kxpcm_init(void);
KCMN_API void kwma_deinit(void);
KCMN_API int kaac_platform_init(int *status);
KCMN_API int kflac_platform_init(int *status);
KCMN_API int kmp123_platform_init(int *status);
KCMN_API void kaac_deinit(void);
KCMN_API void kaac_platform_deinit(void);
KCMN_API void kflac_deinit(void);
KCMN_API void kflac_platform_deinit(void);
KCMN_API void kmp123_deinit(void);
KCMN_API void kmp123_platform_deinit(void);
KCMN_API void kxpcm_deinit(void);
KCMN_API void kxpcm_platform_deinit(void);
KCMN_API int kxpcm_platform_init(void);

/* 32-byte-aligned allocation; blocks are not cleared. */
KCMN_API void *kcmn_malloc_align32(uint32_t n);
KCMN_API void *kcmn_malloc_fast_align32(uint32_t n);
KCMN_API void kcmn_mfree_align32(void *p);
KCMN_API void kcmn_mfree_fast_align32(void *p);

KCMN_API void kcmn_blk_mcpy(void *dst, const void *src, int32_t dst_stride, int32_t src_stride,
                            int32_t width, int32_t rows);
KCMN_API int kcmn_bsr_clz_in_code(uint32_t x);
KCMN_API int kcmn_floor_log2(uint32_t x);
KCMN_API int kcmn_ceil_log2(uint32_t x);

/* MSB-first reader. */
KCMN_API void kcmn_bsr_init(kcmn_bsr *r, const uint8_t *data, int32_t size, kcmn_bsr_fill_fn fill);
KCMN_API int kcmn_bsr_flush(kcmn_bsr *r, int32_t n);
KCMN_API uint32_t kcmn_bsr_read(kcmn_bsr *r, int32_t n);
KCMN_API uint32_t kcmn_bsr_read1(kcmn_bsr *r);
KCMN_API int kcmn_bsr_read1_value(kcmn_bsr *r, uint8_t *bit);
KCMN_API uint32_t kcmn_bsr_peek(kcmn_bsr *r, int32_t n);
KCMN_API void kcmn_bsr_skip(kcmn_bsr *r, int32_t n);
KCMN_API uint32_t kcmn_bsr_skip_peek(kcmn_bsr *r, int32_t skip, int32_t peek);
KCMN_API void kcmn_bsr_skip_to_align8(kcmn_bsr *r);

/* LSB-first reader (a kcmn_bsr initialised with kcmn_bsr_le_flush). */
KCMN_API int kcmn_bsr_le_flush(kcmn_bsr *r, int32_t n);
KCMN_API uint32_t kcmn_bsr_le_read(kcmn_bsr *r, int32_t n);
KCMN_API void kcmn_bsr_le_skip(kcmn_bsr *r, int32_t n);
KCMN_API void kcmn_bsr_le_skip_to_align8(kcmn_bsr *r);

/* MSB-first writer. */
KCMN_API void kcmn_bsw_init(kcmn_bsw *w, uint8_t *data, int32_t size, void (*on_byte)(kcmn_bsw *w));
KCMN_API int kcmn_bsw_write1(kcmn_bsw *w, uint32_t bit);
KCMN_API int kcmn_bsw_write(kcmn_bsw *w, uint32_t value, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
