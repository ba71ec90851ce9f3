// Frequency extension inside the decoder's plus layer: its records at
// creation, the per-frame flags, and the steps of a coding-domain tile that
// read the layer's state (channel groups, non-zero marks).
#pragma once

#include "wma/pro/plus.h"

namespace wma {

// Creation (fex on) and release of the global parameters and tile state.
int32_t fex_setup(AudObj *o, PlusState *s);
void fex_teardown(PlusState *s);
void fex_frame_init(PlusState *s);

// The channel whose fex parameters channel ch uses: ch without coded
// channel extension, else the first channel-extension group holding it
// (-1 when none does).
int32_t fex_get_fex_ch(const AudObj *o, const PlusState *s, int32_t ch);

void freqex_process_zero_mask_x_ch(AudObj *o, PlusState *s);
void freqex_process_valid_mask(AudObj *o, PlusState *s, int32_t row);
// Set-up of mv band b of the current channel; a band that must consult a
// row the buffer does not hold is corrupt input.
int32_t kwmadp_freqex_set_band_params(AudObj *o, PlusState *s, int32_t b);
int32_t freqex_find_start_pos_overlay(AudObj *o, PlusState *s, int32_t ch);
// Scale indices of one group of n scale bands in 3 dB steps into vals (cap
// entries, written past n by the syntax); *state gets the group's state.
int32_t fex_dec_sf_3db(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t n, int32_t cap, uint8_t *state);

// The escaped value of a 1 dB scale-factor difference: 5-bit chunks while a
// chunk is 31 (to 127), then the sign: 65 + x or -33 - x.
int32_t fex_sf1db_escape(PlusState *s, int32_t *v);

// Coding-domain layout into mv_band_size (which = 1) or sc_band_size.
int32_t freqex_set_band_config(AudObj *o, PlusState *s, int32_t n_max, uint8_t which);

}  // namespace wma
