// Frequency extension inside the decoder's plus layer: its records at
// creation, the per-frame flags, and the steps of a coding-domain tile that
// read the layer's state (channel groups, non-zero marks).
#pragma once

#include "wma/pro/plus.h"

namespace olmk::wma {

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
// ng groups of n scale indices in 1 dB steps (one per coded tile of a
// frame's run; one in the coding domain) at vals[g * n]: a prediction offset
// for a predicted channel (state 4), else the literal flag and for later
// groups a bit, 1 for values of their own code (state 2).
int32_t fex_dec_sf_1db_uniform(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t n, int32_t ng,
                               uint8_t *states);
// ng groups of n scale indices in 3 dB steps (one per coded tile of a
// frame's run; one in the coding domain): a prediction offset for a
// predicted channel (state 4), else the literal flag and for later groups a
// state code ("0" 2, "10" like the first, "11" 3, whose missing values are
// 0x7FFF). Group i's values start at offsets[i], class by class.
int32_t fex_dec_sf_3db_uniform(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t room, int32_t n,
                               int32_t ng, uint8_t *states, int32_t *offsets);
// Groups of sizes[0..ng) in 3 dB steps, each led by a bit: 0 a literal first
// value and differences (state 1), 1 absolute indices (state 5, whose
// decoded values are negated). Values go to vals[0..room); group i's start at
// offsets[i] (groups of state 1 first) with its state in states[i].
int32_t fex_dec_sf_3db_sized(PlusState *s, kwmadp_freqex_state *fx, int32_t *vals, int32_t room, const int32_t *sizes,
                             int32_t ng, uint8_t *states, int32_t *offsets);

// The escaped value of a 1 dB scale-factor difference: 5-bit chunks while a
// chunk is 31 (to 127), then the sign: 65 + x or -33 - x.
int32_t fex_sf1db_escape(PlusState *s, int32_t *v);
// The tile's field reads: every read checks the end of the sub-frame's plus
// field; a short field is a damaged one.
int32_t fex_read(PlusState *s, int32_t n, uint32_t *v);
int32_t fex_read_wide(PlusState *s, int32_t n, uint32_t *v);  // up to 31 bits
int32_t fex_read_trunc(PlusState *s, int64_t V, uint32_t *u);  // one of V values, truncated binary
int32_t fex_read_bit(PlusState *s, uint8_t *v);
int32_t fex_huff(PlusState *s, const int16_t *tree, int32_t symbols, uint32_t *sym);
int32_t fex_checked(const PlusState *s, int32_t e);
int32_t fex_corrupt();
int32_t fex_dec_power(PlusState *s, int32_t *power);
// One motion vector of kind 0..4 for the band at the cursor, and the running
// positions a band of mode m moves (mv2 < 0: no second vector).
int32_t fex_dec_mv(AudObj *o, PlusState *s, FexTileState *t, int32_t kind, int32_t *mv);
void fex_mv_advance(kwmadp_freqex_state *fx, int32_t m, int32_t mv, int32_t mv2);
// Mode, power, vectors, sign and reverse flag of band b.
void fex_copy_band(FexChBands &to, const FexChBands &from, int32_t b);
void fex_set_last_coded(AudObj *o, PlusState *s, FexTileState *t, int32_t ch);
int32_t fex_layout(AudObj *o, PlusState *s, FexTileState *t, int32_t ch);
// A tile of the mode-1 syntax: its header, configurations and bands.
int32_t fex_dec_tile_v1(AudObj *o, PlusState *s, int32_t size);

// A shared band to be copied in the reconstruction domain without the
// record it is copied from.
constexpr int32_t kErrHeldMissing = -15;

// The band loop of plus modes 2 and 3 for channel ch (the scale factors
// decoded): modes, vectors and second scales of the first n_mv_trunc mv
// bands, rebuilt at once in the coding domain and only stored in the
// reconstruction domain, where held (the first channel's record of the
// hold tile) gives the shared parameters and hold skips their syntax.
int32_t fex_band_loop(AudObj *o, PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp, int32_t ch,
                      int32_t *coef, FexBandCtx *bc, int32_t n_mv_trunc, const FexChBands *held, bool hold);
// The global parameters gp applied to the tile and its channels; tile_size
// above 0 presents every channel with that size (reconstruction domain).
int32_t fex_apply_globals(AudObj *o, PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp,
                          int32_t tile_size);
// The channel switches of the general mode set, read for the first fex
// channel and copied to the others.
int32_t fex_dec_mv_cb_set0(PlusState *s, FexTileState *t, const kwmadp_freqex_global_param *gp);

// Coding-domain layout into mv_band_size (which = 1) or sc_band_size.
int32_t freqex_set_band_config(AudObj *o, PlusState *s, int32_t n_max, uint8_t which);

}  // namespace olmk::wma
