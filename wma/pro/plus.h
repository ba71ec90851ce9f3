// WMA Pro plus layer: the reader over a sub-frame's plus-layer field, the
// frame and super-frame headers of the layer, base peaks and the fex
// channel-dependency bookkeeping the base layer marks while it decodes.
#pragma once

#include <cstdint>

#include "wma/pro/pro.h"
#include "wma/pro_ext/fex.h"
#include "wma/pro_ext/recon_proc.h"
#include "olmkac/exports/wma.h"

namespace olmk::wma {

constexpr int32_t kPeakMax = 32;     // base peaks per channel
constexpr int32_t kPeakBands = 162;  // largest base-plus band count
constexpr int32_t kPlusChannels = 8;

// Results of the plus layer. Its field is complete when it is read, so a
// field shorter than its syntax is a damaged stream, never a wait for more
// data; a presence bit of a disabled layer and other range checks give the
// plain -5 of the format.
constexpr int32_t kErrPlusShort = kErrBrokenFrame;
constexpr int32_t kErrPlusRange = -5;

// Base peaks of one channel: positions in frame units between sub-frames,
// -1 beyond the count.
struct BasePeakCh {
  int16_t pos[kPeakMax];
  int32_t count;
  int32_t saved[kPeakBands];  // band values before the offset
  int32_t band;               // first band the offset moved
  int32_t width;              // peak width mode 0..2
};

// Fex dependency fields of one channel.
struct FexDep {
  uint32_t dep_mask, grp_mask;
  int32_t group;
};

// Base-plus fields the base peaks reach.
struct BasePlusView {
  uint8_t overlay;                  // the tile is an overlay tile
  int32_t bands;                    // base-plus band count
  const int16_t *edges;             // its current edges
  int32_t *sf[kPlusChannels];       // scale factors per channel
  int32_t *coefs[kPlusChannels];    // base-plus coefficients (null: rebuilt)
};

// Base-plus header of a frame.
struct BpHeader {
  uint8_t overlay, repeat, overlap_on;
  int32_t overlap_limit;
  uint8_t core_sf;
  uint8_t linear, order;
  int32_t band_table, nonlin_mode;
  const int32_t *levels;
  uint16_t levels_n;
  int32_t hole_freq, full_split, weight_step;
  uint8_t single_weight, weights_first;
  uint8_t restart;
};

// Huffman descriptor and quantiser of the channel-extension parameters.
struct kwmadp_cx_huff_desc {
  int32_t n, zero, min_sym, max_sym, min_bits, max_bits, e, neg, mask;
  const int16_t *tbl;
};

struct kwmadp_cx_quant {
  int32_t lo, hi, step, n, width, n2;
  const kwmadp_cx_huff_desc *desc[3];  // direct, from the previous set, from the previous band
  uint8_t valid;
  int32_t lo_idx, hi_idx;
};

// Channel-extension global parameters of a super-frame.
struct CxHeader {
  int32_t band_cfg, alt, n_bands, start_band;
  uint8_t cfg_per_anchor, start_per_anchor, prm_set, third_absent;
  int32_t thr_idx, anchor_flag_mode, ms_idx, anchor_sel_mode, band_flag_mode;
  int32_t k, k2, k3;
  int32_t max_bands;  // largest band count the decoder holds
  kwmadp_cx_quant value, angle, gain2;
  kwmadp_cx_huff_desc desc[3];
  int32_t thresh, two_s2, four_s2;  // Q22
  uint8_t prm_bits;                 // 0x40 gain pair, 0x20 angle set
  uint8_t no_prev_set;
  // Indices of the previous band (per group) and of the previous set (per band).
  int32_t prev_band[3];
  int32_t prev_set[3][kCxMaxBands];
};

// The run-level step of base-plus weights and scale factors.
struct BpRunLevel {
  int16_t run, level, pos;
  int32_t sign;  // 0 positive, -1 negative
  uint8_t sub;   // 0 normal, 3 escape pending
};

struct PlusState {
  // Reader over the plus-layer buffer; `bits` is the sub-frame's field length.
  kcmn_bsr r;
  uint8_t *buf;
  int32_t cap;  // bytes, the zeroed slack included
  int32_t bits;
  // Frame and super-frame flags.
  uint32_t present;
  uint8_t first_seen, first_pending, peaks_coded, bp_coded, fex_coded, last_done;
  uint8_t cx_coded, rfx_coded, explicit_presence;
  uint8_t implied_cx, implied_fex, implied_rfx;
  uint8_t bp_bit;    // the sub-frame's base-plus bit
  uint8_t fex_sfrm;  // fex coded in this sub-frame
  // Base peaks.
  uint8_t peak_result;
  uint16_t peak_bound;
  int32_t peak_max;
  const int32_t *peak_tbl;
  uint16_t peak_tbl_n;
  uint8_t peak_tbl_pending;
  BasePeakCh peak[kPlusChannels];
  BasePlusView bp;
  int8_t fex_ch[kPlusChannels];  // the channel whose fex parameters a channel uses
  // Fex non-zero marks: one row of F bits per channel, the row in use.
  uint8_t *nz_rows;
  uint8_t *nz_row;
  int32_t nz_rows_n;
  int32_t n_dep_rows, n_ch_grps;
  FexDep dep[kPlusChannels];
  BpHeader bph;
  BpRunLevel rl;
  struct BpState *bp_state;  // null without base plus
  CxHeader cx;
  FexGlobals *fex;  // null without frequency extension
  // The reconstruction processor and the base-tile records (null when the
  // decoder runs without them).
  ReconEnv *env;
  int32_t sfrm_start[kPlusChannels];  // reconstruction timeline
  // Storage behind env when the decoder owns it: base tiles and the
  // channels' sub-frame sizes of the frame.
  kwmadp_tile_config *tiles;
  const int16_t *sizes[kPlusChannels];
  int32_t counts[kPlusChannels];
  // Channel-extension groups of the super-frame (cx coded), as speaker masks.
  const uint32_t *cx_grp_mask;
  int32_t cx_groups;
  uint8_t start_pending;  // the stream's start offsets still trim this frame's tiles
  // Reconstruction-domain fex of the sub-frame: it carries parameters; the
  // frame's tiles carry base-band gains; one of those carries no fex.
  uint8_t rfx_active, rfx_base_gain, rfx_bs_no_fex;
};

// Plus-layer bits left (R) and bits the reader can still deliver (A).
int32_t plus_bits_left(const PlusState *s);
inline bool plus_needs(const PlusState *s, int32_t n) { return reader_avail(&s->r) >= n; }

// Reader over the sub-frame's field of `bits` bits; never beyond `cap` bytes.
void plus_reader_open(PlusState *s, int32_t bits);

// Escaped index of the plus layer: symbol 0 is followed by esc_bits bits, the
// symbol that lands on 170 by 6 more (170 to 233), any other gives
// symbol + max(n - 1, 0); extra_bits low bits follow.
int32_t plus_get_idx(PlusState *s, const int16_t *tree, uint32_t *idx, int32_t n, int32_t esc_bits,
                     int32_t extra_bits);

// Fex scale-factor trees. A tree not held is refused naming it, with
// kErrMissingTable.
enum FexSfTree : int32_t {
  kFexSf1db,
  kFexSf1dbS2,
  kFexSf1dbS4,
  kFexSf3dbA,
  kFexSf3dbB,
  kFexSf3dbC,
  kFexSf3dbD,
  kFexSf3dbE,
  kFexSfTreeCount
};
int32_t fex_sf_tree(int32_t id, const int16_t **tree);
const char *fex_sf_tree_name(int32_t id);
int32_t fex_sf_tree_symbols(int32_t id);

// Headers: the tile header of every sub-frame (frame header at the first
// base tile, super-frame header at the last), the base-plus bit peek, the
// sub-frame starts on the reconstruction timeline.
int32_t plus_dec_tile_hdr(AudObj *o, PlusState *s);
int32_t plus_dec_superfrm_hdr_last_tile(AudObj *o, PlusState *s);
int32_t plus_peek_base_plus_bit(PlusState *s);
void plus_init_sub_frm_tiling_info(AudObj *o, PlusState *s, int32_t n, const int16_t *channels);
int32_t bp_dec_header(PlusState *s);
void bp_set_non_linear_quant(BpHeader *h);
// Base-plus band layouts: the Hz edges of table 0..3 (28, 54, 89, 162
// bands), their coefficient edges at the largest size with the band count
// per size index, the edges at another size, and the starts of the band
// groups over the core's Bark bands.
int32_t bp_freq_table(int32_t table, int32_t *hz);
void set_sf_idx(const AudObj *o, const int32_t *edges_hz, int32_t n_edges, int16_t *bounds, int32_t *counts);
int32_t kwmadp_base_plus_get_sf_idx(const int16_t *bounds, int32_t count, int16_t *out, int32_t shift);
int32_t bp_group_starts(const int16_t *edges, int32_t bands, const int32_t *bark, int32_t bark_n, uint8_t *starts);
// One run-level step (codes of symbol 0 escape, 1 end, 2.. pairs) and the
// range weights of an overlay tile (weights[32], coded as differences).
int32_t kwmadp_get_nxt_sf_run_dec(PlusState *s, const int16_t *runs, const uint16_t *levels, const int16_t *code,
                                  uint32_t run_bits, uint32_t level_bits, int32_t band_count);
int32_t dec_wt_run_level(PlusState *s, int32_t *weights, int32_t ranges);
// Masks and ranges of one channel of an overlay tile: from the non-zero
// marks nz (null: none), holes below the coded bandwidth cb narrower than
// `hole` closed, the others cut into ranges of at most `split` coefficients;
// ranges[count] is (-1, -1). More than 31 ranges is a damaged tile.
int32_t bp_overlay_ranges(const uint8_t *nz, int32_t size, int32_t cb, int32_t hole, int32_t split, uint8_t *mask,
                          int16_t (*ranges)[2], int16_t *count);
// Creation and reset values of the header state.
void plus_hdr_reset(PlusState *s);

// The coding-domain fex of a sub-frame up to its tile syntax.
int32_t plus_dec_fex(AudObj *o, PlusState *s, uint8_t *no_fex);

// Reconstruction-domain fex of the frame's tiles: which carry parameters and
// base-band gains, the global-parameter updates, the base-band layouts and
// every tile's own parameters; *no_rfx becomes 1 when the sub-frame carries
// none.
int32_t plus_dec_recon_fex(AudObj *o, PlusState *s, uint8_t *no_rfx);
// The hold counter of fex ordinal ord in a tile of a run of N1 tiles with
// fex: a running counter keeps the parameters of the tile that set it
// (*hold; a hold tile without fex is corrupt); else the count is read ("0":
// the whole run; "1": three-bit increments while 7 and below N1, plus one)
// with the channel switches; a later channel sharing parameters follows
// the first.
int32_t rfx_dec_hold(PlusState *s, FexTileState *t, int32_t ord, int32_t N1, const kwmadp_chex_tile *tile,
                     const kwmadp_freqex_global_param *gp, bool *hold);
// Storage of the reconstruction-domain gains (after the processor exists).
int32_t rfx_setup(PlusState *s);
void rfx_teardown(PlusState *s);
// The processor's fex stage for channel ch of a tile (obj: the audio
// object); copy receives the coefficients as they were.
int32_t rfx_recon_tile(void *obj, int32_t ch, kwmadp_chex_tile *tile, int32_t *coef, int32_t *copy);

// Channel-extension parameters of the frame's tiles; *no_cx becomes 0 when
// the frame carries them. The index readers of their syntax.
int32_t plus_dec_cx(AudObj *o, PlusState *s, uint8_t *no_cx);
int32_t plus_get_idx2(kcmn_bsr *r, const kwmadp_cx_huff_desc *d, uint32_t *value);
int32_t chex_quant_dec_rnd_sign(kcmn_bsr *r, int32_t *value, uint8_t mode, int32_t *index, const kwmadp_cx_quant *q);
int32_t chex_quant_dec_close_idx(kcmn_bsr *r, int32_t *value, uint8_t mode, int32_t *index, const kwmadp_cx_quant *q,
                                 uint8_t symmetric);

// Base peaks of a sub-frame and of one channel.
int32_t plus_dec_base_peak(AudObj *o, PlusState *s);
int32_t plus_dec_base_peak_ch(AudObj *o, PlusState *s, int32_t ch);
void plus_clear_peaks(BasePeakCh *c);

// Fex channel-dependency groups and the non-zero marks.
void freq_ex_set_ch_dep_grp(AudObj *o, PlusState *s, const kwmadp_ch_grp_info *grps, int32_t n);
void set_ch_dep_mask(AudObj *o, PlusState *s, const kwmadp_ch_grp_info *grps, uint32_t n, int32_t ch);
void freq_ex_zero_non_zero_mask(AudObj *o, PlusState *s);
// Chooses the row the base layer marks for channel ch; a row outside the
// rows (no cx group holds the channel) is a damaged stream.
int32_t freqex_set_group(AudObj *o, PlusState *s, int32_t ch, uint8_t first);
void freqex_set_non_zero_mask(AudObj *o, PlusState *s, uint32_t k);

}  // namespace olmk::wma
