// Layer III internals below the frame driver: the steps of the audio-data
// parser and the MPEG-2 joint-stereo run. The kernels and tables are exported
// through the public header.
#pragma once

#include <cstdint>

#include "mpeg_audio/records.h"

namespace olmk {
namespace mpa {

// The MPEG-2/2.5 intensity and middle/side processing of one run of band-list
// entries of granule 0 (the long part, or one window of the short part).
void l3_stereo_mpeg2_run(kmp123d_work *w, int32_t *lines, int16_t *pos, int32_t count, int32_t first, int32_t step,
                    int32_t width_start, uint32_t shift);

// Scale factors (part 2) of granule/channel gc into sf_buf and is_pos;
// sets part2_bits and part3_bits.
void l3_read_scalefactors(kmp123d_hdl *h, kmp123d_work *w, int gc);

// How part 3 of one granule/channel ended, for checking streams: the bits
// left over before the final skip (negative when the big values ran past the
// end) and whether a quadruple with non-zero values was dropped at the end.
struct L3PartEnd {
  int32_t left_bits = 0;
  bool dropped_nonzero = false;
};

// Band exponents, Huffman decoding and requantisation (part 3) of gc into
// its 576 lines; 0 or -5.
int l3_decode_spectrum(kmp123d_hdl *h, kmp123d_work *w, int gc, L3PartEnd *end = nullptr);

// Reader position in bits from the start of its buffer.
inline int64_t bsr_bit_pos(const kcmn_bsr &r) {
  return 8 * static_cast<int64_t>(r.next - r.start) - r.bits;
}

}  // namespace mpa
}  // namespace olmk
