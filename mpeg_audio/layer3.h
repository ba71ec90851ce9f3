// Layer III stages below the frame driver: the exported kernels of the hybrid
// filter bank and the internal steps of the audio-data parser.
#pragma once

#include <cstdint>

#include "mpeg_audio/records.h"

extern "C" {

// Short-block band reorder of one short part: lines from its first line, the
// band-width list from its first short entry; returns the lines covered.
KCMN_API uint32_t kmp123d_reorder(int32_t *lines, uint16_t limit, const uint8_t *widths);

// Alias butterflies over `count` subband boundaries of one granule/channel's
// 576 lines (nothing when count <= 0; count at most 31).
KCMN_API void kmp123d_alias_reduction(int32_t *lines, int64_t count);

// One long subband: 18 pre-added lines in, 18 samples to the 18 words before
// `lines`; `overlap` (18 words) read and rewritten.
KCMN_API void kmp123d_imdct36(int32_t *lines, int32_t *overlap, const int32_t *window, const int16_t *shifts);
// One short subband, lines in the interleaved short order (3f + w).
KCMN_API void kmp123d_imdct12(int32_t *lines, int32_t *overlap, const int32_t *window);

// The MPEG-2/2.5 intensity and middle/side processing of one run of band-list
// entries of granule 0 (the long part, or one window of the short part).
void js_process_blk(kmp123d_work *w, int32_t *lines, int16_t *pos, int32_t count, int32_t first, int32_t step,
                    int32_t width_start, uint32_t shift);

}  // extern "C"

namespace olmk {
namespace mpa {

// Scale factors (part 2) of granule/channel gc into sf_buf and is_pos;
// sets part2_bits and part3_bits.
void l3_read_scalefactors(kmp123d_hdl *h, kmp123d_work *w, int gc);

// Band exponents, Huffman decoding and requantisation (part 3) of gc into
// its 576 lines; 0 or -5.
int l3_decode_spectrum(kmp123d_hdl *h, kmp123d_work *w, int gc);

// Reader position in bits from the start of its buffer.
inline int64_t bsr_bit_pos(const kcmn_bsr &r) {
  return 8 * static_cast<int64_t>(r.next - r.start) - r.bits;
}

}  // namespace mpa
}  // namespace olmk
