// Temporal noise shaping: the decoder's all-pole filter and the matching
// all-zero filter that long-term prediction runs on its predicted spectrum.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

namespace olmk::aac {
void tns_encode_frame(kaacd_ch_rec *ch, int32_t *spectrum);
// One filter over n values from x, step (1 or -1) apart: a holds the order
// (1..12; any other filters nothing) Q25 direct-form coefficients, a[i] that
// of lag i + 1; the all-pole (synthesis) or all-zero filter, each value
// carried with 5 extra fraction bits, every product truncated.
void tns_filter_range(int32_t *x, int n, int step, const int32_t *a, int order, bool synthesis);
}  // namespace olmk::aac
