/* Media-type classification, video key-frame test and image stamp. */
#ifndef OLMKAC_MEDIA_H
#define OLMKAC_MEDIA_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Media-type numbers come in ranges by kind; the last number of each range
 * means "code not recognised". */
#define KCMN_MT_VID_FIRST 100
#define KCMN_MT_VID_NONE 299
#define KCMN_MT_AUD_FIRST 300
#define KCMN_MT_AUD_NONE 499
#define KCMN_MT_DRM_FIRST 1100
#define KCMN_MT_DRM_NONE 1299
#define KCMN_MT_SUB_FIRST 3000
#define KCMN_MT_SUB_NONE 3199

/* A four-character code is packed first character in the low byte ("avc1" is
 * 0x31637661); WAVE format tags (1, 0x162, ...) share the same integer space. */
KCMN_API int kcmn_fcc2mt_aud(int32_t code);
KCMN_API int kcmn_fcc2mt_vid(int32_t code);
KCMN_API int kcmn_fcc2mt_drm(uint32_t code);
KCMN_API int kcmn_fcc2mt_sub(int32_t code);
/* Audio, else video, else subtitle type; protected-content codes are not looked at. */
KCMN_API int kcmn_fcc2mt(int32_t code);

/* 1 when the compressed frame of the given video media type is a key frame,
 * else 0 (also for unknown types and frames too short to tell). Never reads
 * outside frame[0 .. size - 1]. */
KCMN_API int kcmn_is_vkeyfrm(int32_t media_type, const uint8_t *frame, int32_t size);

/* A caller's planar YUV 4:2:0 picture. The stamp reads only the strides and
 * the plane pointers; the other fields are the caller's. */
typedef struct kcmn_yuv_frame {
  int32_t width;
  int32_t height;
  int32_t luma_stride;   /* bytes between luma rows */
  int32_t chroma_stride; /* bytes between chroma rows, U and V alike */
  uint32_t pix_fmt;
  uint32_t flags;
  uint8_t *y_plane;
  uint8_t *u_plane;
  uint8_t *v_plane;
  int64_t pts;
  void *opaque;
} kcmn_yuv_frame;

/* Size of the stamped image: luma samples, and samples of each chroma plane. */
#define KCMN_STAMP_LUMA_W 64
#define KCMN_STAMP_LUMA_H 20
#define KCMN_STAMP_CHROMA_W 32
#define KCMN_STAMP_CHROMA_H 10

/* Overwrites the top-left 64 x 20 luma and 32 x 10 chroma samples of the
 * picture with a fixed image. Writes unconditionally: every plane must hold at
 * least that area at its stride. */
KCMN_API void kcmn_e433890243243829403432432(kcmn_yuv_frame *frame);

#ifdef __cplusplus
}
#endif

#endif
