// M/S and intensity stereo of a channel pair, and the spectral stage that
// runs every spectral tool of a frame in order.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

namespace olmk::aac {

void mid_side_pair(const kaacd_ch_rec *l, const kaacd_ch_rec *r, int32_t *left, int32_t *right);
void intensity_pair(const kaacd_ch_rec *l, const kaacd_ch_rec *r, const int32_t *left, int32_t *right);

}  // namespace olmk::aac
