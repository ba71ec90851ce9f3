// Perceptual noise substitution.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

namespace olmk::aac {

// Fills the noise bands (codebook 13) of one channel. partner_cb and
// partner_ms are the first channel's arrays when ch is the second channel of
// a pair, else null; saved holds the generator state at the start of every
// noise band of the first channel, by window and band (16w + b).
void noise_substitution(const kaacd_ch_rec *ch, int32_t *spectrum, uint32_t *state, const uint8_t *partner_cb,
                        const uint8_t *partner_ms, uint32_t *saved);

// Noise of one band: width values from the generator, scaled to the band
// energy 2^(energy/2). The generator state advances.
void noise_band(int32_t *lines, int width, int32_t energy, uint32_t *state);

// Bands of a window that a band loop may visit: max_sfb, kept within the
// band table of the window length.
int band_limit(const kaacd_ch_rec *ch);

}  // namespace olmk::aac
