// G.726 per-code update shared by the decoder and the encoder.
#pragma once

#include <cstdint>

#include "olmkac/exports/pcm.h"

namespace olmk::pcm {

struct G726Tables {
  const int16_t *dqln;
  const int16_t *wi;
  const uint8_t *fi;
};

// The rate's tables for codec identifiers 3..6.
G726Tables g726_tables(uint32_t codec_id);

// Initial adaptive state; bits is left as it is.
void g726_reset(kxpcm_g726_state *s);

// Runs one code through the inverse quantizer, adaptation and predictor;
// returns the reconstructed signal SR on the 14-bit scale.
int32_t g726_update(kxpcm_g726_state *s, const G726Tables &t, uint32_t code);

}  // namespace olmk::pcm
