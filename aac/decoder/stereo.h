// M/S and intensity stereo of a channel pair, and the spectral stage that
// runs every spectral tool of a frame in order.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

void kaacd_ms_pair(const kaacd_ch_rec *l, const kaacd_ch_rec *r, int32_t *left, int32_t *right);
void kaacd_is_pair(const kaacd_ch_rec *l, const kaacd_ch_rec *r, const int32_t *left, int32_t *right);
