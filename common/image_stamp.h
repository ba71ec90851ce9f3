// Internal side of the image stamp: the image's three planes.
#pragma once

#include <cstdint>

#include "olmkac/media.h"

namespace olmk {

struct StampImage {
  uint8_t luma[KCMN_STAMP_LUMA_H][KCMN_STAMP_LUMA_W];
  uint8_t u[KCMN_STAMP_CHROMA_H][KCMN_STAMP_CHROMA_W];
  uint8_t v[KCMN_STAMP_CHROMA_H][KCMN_STAMP_CHROMA_W];
};

extern const StampImage kStamp;

// Sample values of the image: light text on black, no colour.
constexpr uint8_t kStampInk = 235;
constexpr uint8_t kStampPaper = 16;
constexpr uint8_t kStampChroma = 128;

}  // namespace olmk
