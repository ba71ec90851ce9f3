// Internals of the ER AAC ELD filter bank: the DCT-IV of a frame and
// its rotation tables (Q31).
#pragma once

#include <cstdint>

namespace olmk::aac {

extern const int32_t dct512_prefac_re[256];
extern const int32_t dct512_prefac_im[256];
extern const int32_t dct512_postfac_re[129];
extern const int32_t dct512_postfac_im[129];
extern const int32_t dct480_prefac_re[240];
extern const int32_t dct480_prefac_im[240];
extern const int32_t dct480_postfac_re[121];
extern const int32_t dct480_postfac_im[121];

// In-place DCT-IV of 512 (gain 1/8) or 480 (gain 1/4) values.
void eld_dct4_512(int32_t *x);
void eld_dct4_480(int32_t *x);

}  // namespace olmk::aac
