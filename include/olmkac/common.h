/* Result codes, records and family initialisation shared by every codec
 * family: what a caller uses. The bit reader and writer, allocation and
 * platform calls the library exports besides are in
 * olmkac/exports/common.h. */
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

/* Family initialisation. Each family's create function refuses with
 * KCMN_ERR_UNSUPPORTED until its init has run once in the process; the AAC
 * encoder and the media-type helpers need none. An init only sets the
 * family's flag (safe from several threads, no memory held) and returns
 * KCMN_OK; calling it again is harmless. The deinit calls keep the handles
 * already made working and return nothing; kwma_deinit clears the WMA flag,
 * so a later kwmad_create needs kwma_init again. */
KCMN_API int kmp123_init(void);
KCMN_API int kaac_init(void);
KCMN_API int kflac_init(void);
KCMN_API int kwma_init(void);
KCMN_API int kxpcm_init(void);
KCMN_API void kmp123_deinit(void);
KCMN_API void kaac_deinit(void);
KCMN_API void kflac_deinit(void);
KCMN_API void kwma_deinit(void);
KCMN_API void kxpcm_deinit(void);
#ifdef __cplusplus
}
#endif

#endif
