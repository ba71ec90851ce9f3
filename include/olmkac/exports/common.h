/* The bit reader and writer, aligned allocation, platform stubs and integer
 * helpers the library exports for its own families, tests, tools and
 * benchmarks. Not part of the coding API (that is olmkac/common.h): these
 * follow the implementation. */
#ifndef OLMKAC_EXPORTS_COMMON_H
#define OLMKAC_EXPORTS_COMMON_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handle tags: the first 32-bit word of every handle. */
#define KCMN_TAG_MP3D 0x4D503344u
#define KCMN_TAG_AACD 0x41414344u
#define KCMN_TAG_FLCD 0x464C4344u
#define KCMN_TAG_WMAD 0x41433344u
#define KCMN_TAG_PCMD 0x50434D44u
#define KCMN_TAG_PCME 0x50434D45u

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

/* Platform stubs of the families: no platform state is held; each returns 0
 * (and stores 0 through status when given). */
KCMN_API int kaac_platform_init(int *status);
KCMN_API int kflac_platform_init(int *status);
KCMN_API int kmp123_platform_init(int *status);
KCMN_API void kaac_platform_deinit(void);
KCMN_API void kflac_platform_deinit(void);
KCMN_API void kmp123_platform_deinit(void);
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
