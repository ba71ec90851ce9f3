// Internals of the low-delay SBR QMF banks: the FFTs under the DCT-IV/DST-IV
// pairs and their rotation tables (Q31).
#pragma once

#include <cstdint>

namespace olmk::aac {

extern const int32_t dct32_prefac_re[16];
extern const int32_t dct32_prefac_im[16];
extern const int32_t dct32_postfac_re_im[18];
extern const int32_t dct64_prefac_re[32];
extern const int32_t dct64_prefac_im[32];
extern const int32_t dct64_postfac_re_im[34];

// In place on interleaved complex values, natural order in and out.
void fft_8point(int32_t *z);   // DFT / 4
void fft_16point(int32_t *z);  // DFT / 4
void fft_32point(int32_t *z);  // DFT / 8
// The 32 complex values of z put in bit-reversed index order.
void bit_reverse_32(int32_t *z);

}  // namespace olmk::aac
