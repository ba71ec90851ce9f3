// Stamps the fixed image into the top-left corner of a caller's YUV 4:2:0
// picture.
#include <cstddef>
#include <cstring>

#include "common/image_stamp.h"

namespace {

// Rows go in increasing order, so where the caller's rows overlap (a stride
// below the image width) the later row wins. memmove keeps even a picture
// laid over the image itself well defined.
void put_rows(uint8_t *dst, ptrdiff_t stride, const uint8_t *src, size_t width, int rows) {
  if (dst == nullptr) return;
  for (int r = 0; r < rows; ++r) std::memmove(dst + r * stride, src + static_cast<size_t>(r) * width, width);
}

}  // namespace

extern "C" {

KCMN_API void kcmn_e433890243243829403432432(kcmn_yuv_frame *frame) {
  if (frame == nullptr) return;
  const olmk::StampImage &img = olmk::kStamp;
  put_rows(frame->y_plane, frame->luma_stride, &img.luma[0][0], KCMN_STAMP_LUMA_W, KCMN_STAMP_LUMA_H);
  put_rows(frame->u_plane, frame->chroma_stride, &img.u[0][0], KCMN_STAMP_CHROMA_W, KCMN_STAMP_CHROMA_H);
  put_rows(frame->v_plane, frame->chroma_stride, &img.v[0][0], KCMN_STAMP_CHROMA_W, KCMN_STAMP_CHROMA_H);
}

}  // extern "C"
