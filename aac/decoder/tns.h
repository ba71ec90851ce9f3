// Temporal noise shaping: the decoder's all-pole filter and the matching
// all-zero filter that long-term prediction runs on its predicted spectrum.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

namespace olmk::aac {
void tns_encode_frame(kaacd_ch_rec *ch, int32_t *spectrum);
}  // namespace olmk::aac
