// What the vector forms of the SBR slot adjustment share: the noise table's
// words for four bands at a time, read round the table's end.
#pragma once

#include <cstdint>

#include "olmkac/exports/aac.h"

namespace olmk::aac {

constexpr int32_t kSbrNoiseWords = 1024;

// The indexes a vector form takes; it passes any other to the portable form.
inline bool sbr_noise_index_vectorisable(int32_t noise_idx) {
  return (noise_idx & 1) == 0 && noise_idx >= 0 && noise_idx < kSbrNoiseWords;
}

// The eight noise words of four bands from noise_idx: the table's own, or
// copied into wrapped where they run past its end.
inline const int32_t *sbr_noise_words(int32_t noise_idx, int32_t wrapped[8]) {
  if (noise_idx + 8 <= kSbrNoiseWords) return kaacd_tbl_noise + noise_idx;
  for (int j = 0; j < 8; j += 2) {
    const int32_t at = (noise_idx + j) & (kSbrNoiseWords - 1);
    wrapped[j] = kaacd_tbl_noise[at];
    wrapped[j + 1] = kaacd_tbl_noise[at + 1];
  }
  return wrapped;
}

}  // namespace olmk::aac
