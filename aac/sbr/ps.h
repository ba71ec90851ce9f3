// Parametric stereo stages shared between its files.
#pragma once

#include "aac/sbr/sbr.h"

// Delta decoding, repetition, borders and the 34-band mapping of one frame.
void ps_decode_params(kaacd_ps_ctx *ps, kaacd_ps_work *pw);
// The mixing of every envelope on both channels' hybrid and QMF samples.
void ps_mix(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]);
