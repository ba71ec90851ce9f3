// Base plus: the part of the plus layer that codes spectral coefficients the
// base layer left out, per sub-frame tile, either in the holes of the base
// spectrum (overlay tiles, on the base's own steps corrected by range
// weights) or above the base's coded bandwidth with channel groups, steps and
// scale factors of its own (exclusive tiles).
#pragma once

#include <cstdint>

#include "wma/pro/plus.h"

namespace olmk::wma {

constexpr int32_t kBpTables = 4;
constexpr int32_t kBpMaxRanges = 31;  // ranges of one channel in an overlay tile
constexpr int32_t kBpRangeSlots = kBpMaxRanges + 2;  // and the base-peak pair, the terminator
constexpr int32_t kBpWeights = 32;
// Fraction bits of the levels a tile stores: the weights and transforms that
// run on the levels before their band step would otherwise truncate them to
// whole levels. The band step takes them off again.
constexpr int32_t kBpLevelShift = 8;

// Base-plus fields of one channel.
struct BpChannel {
  int32_t sf[kPeakBands];    // scale factors per band
  int32_t pred[kPeakBands];  // predicted scale factors (the resampled previous tile)
  int32_t weights[kBpWeights];
  int16_t ranges[kBpRangeSlots][2];
  int16_t range_count;
  int32_t largest_sf;
  int32_t step_offset;  // dB
  uint8_t prev_valid, first_of_group;
  int32_t ref_ch, prev_size, prev_bands;
  uint8_t pred_mode, smoothing;
  int32_t code_set;
  uint8_t not_coded;
  int32_t single_weight;
  uint8_t *mask;  // one bit per coefficient; 1 = not coded by base plus
};

struct BpState {
  // Band layouts: edges at the largest size and the band count per size index.
  int16_t bounds[kBpTables][kPeakBands + 1];
  int32_t counts[kBpTables][8];
  int32_t bands;
  int16_t edges[kPeakBands + 1];
  int16_t prev_edges[kPeakBands + 1];
  uint8_t group_starts[kPeakBands];
  int32_t global_step, sf_step, coded_start;
  int32_t hole_width, split_width;
  kwmadp_ch_grp_info *groups;  // base plus's own (exclusive tiles)
  int32_t groups_n, group_count;
  const kwmadp_ch_grp_info *use;  // the groups of the current tile
  int32_t use_count;
  uint8_t assigned[kPlusChannels];
  uint8_t base_coded[kPlusChannels];  // the base's coded flags before the tile
  uint8_t *masks;     // F / 8 bytes per channel
  int16_t *work;      // scan orders and run maps of the exclusive tools
  int32_t work_n;
  BpChannel ch[kPlusChannels];
};

// Set-up and release with the plus layer; reset at a restart.
int32_t bp_setup(AudObj *o, PlusState *s);
void bp_teardown(AudObj *o, PlusState *s);

// The tile of a sub-frame, run in the reconstruction state with the layout
// after channel extension; the layout is that one again on return.
int32_t plus_dec_base(DecCtx *ctx);

// Steps of a tile, for tests.
void bp_adapt(AudObj *o, PlusState *s);
int32_t bp_overlay_tile(DecCtx *ctx);
int32_t bp_exclusive_tile(DecCtx *ctx);
int32_t bp_recon_coefs(AudObj *o, PlusState *s);
// Base peaks inside a tile (and the base-peak pair after an overlay tile's
// ranges); the scale factors back as they were before the peaks' offset.
int32_t bp_tile_peaks(AudObj *o, PlusState *s, bool overlay);
void bp_restore_peak_sf(AudObj *o, PlusState *s);
// Masks of one channel of an overlay tile from the base's non-zero marks nz
// (null: none) below the coded bandwidth cb: holes narrower than `hole`
// closed, everything from cb on set.
void bp_overlay_mask(const uint8_t *nz, int32_t size, int32_t cb, int32_t hole, uint8_t *mask);
// The ranges of the holes of a mask: at most kBpMaxRanges, else the tile is
// damaged.
int32_t bp_mask_ranges(const uint8_t *mask, int32_t cb, int32_t split, int16_t (*ranges)[2], int16_t *count);

// The level of the last triple with the tile's fraction bits, signed.
inline int32_t bp_level_value(const AudObj *o) {
  const uint32_t v = static_cast<uint32_t>(o->last_level) << o->pro->level_shift;
  const uint32_t sign = static_cast<uint32_t>(o->last_sign);
  return static_cast<int32_t>((v ^ sign) - sign);
}

// A quantisation step applied to a coefficient: (v x M) >> F with M reduced
// for F above 32, as every step of base plus is applied.
int32_t bp_apply_step(int32_t v, FastFloat step);

// The four scale-factor code sets of exclusive tiles. A set whose code is not
// held is refused naming it with kErrMissingTable.
struct BpSfCode {
  const int16_t *runs;
  const uint16_t *levels;
  const int16_t *tree;
};
int32_t bp_sf_code(int32_t set, BpSfCode *code);
const char *bp_sf_code_name(int32_t set);
int32_t bp_sf_code_symbols(int32_t set);
int32_t bp_dec_tile_sf(DecCtx *ctx);

}  // namespace olmk::wma
