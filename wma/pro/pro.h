// WMA Pro (version 3) records and stages: the fast-float arithmetic, the
// coefficient entropy decoders, the quantisation step, the set-up of the Pro
// state and the frame-header services.
#pragma once

#include <cstdint>

#include "wma/core/records.h"
#include "olmkac/exports/wma.h"

namespace olmk::wma {

// An allocation of the Pro or plus state failed. The exported set-up calls
// have always returned -11 for it, so the value stays; it is not
// KCMN_ERR_RESERVED_CB, which shares the number.
constexpr int32_t kProErrNoMemory = -11;

using CoefDecFn = int32_t (*)(DecCtx *ctx, PcInfo *pc);

// Steps of the Pro coefficient decoders (CoefDecState::state): the vector
// decoder reads groups of four values (a 4-vector code, or after escapes
// 2-vector, single and large values), their signs, and emits them; with the
// frequency-adaptive tables each code first looks up its table. After the
// switch, run-level codes with their escapes follow.
enum CoefStep : uint8_t {
  kCvStart = 0,       // nothing decoded; the entry call sets the first step
  kCvVec4 = 1,
  kCvVec2 = 2,
  kCvVec1 = 3,
  kCvLarge = 4,       // a value of 100 or more
  kCvSigns = 5,
  kCvTable4 = 10,     // adaptive: the 4-vector table, then kCvVec4
  kCvTable2 = 11,     // adaptive: the 2-vector table, then kCvVec2
  kCvTable1 = 12,     // adaptive: the single-value table, then kCvVec1
  kCvTableRl = 13,    // adaptive: the run-level table
  kCvEmit = 14,       // the group's values, one run and level per call
  kCvRlCode = 15,     // the switch to run-level coding, then its codes
  kCvRlEscRun = 16,
  kCvRlEscLevel = 17, // an escape: the level first
  kCvRlEscSign = 18,
};

// Steps of a large value's escape (CoefDecState::esc_state): its prefix,
// then 8, 16 or 24 bits, or 24 high bits and 7 low ones.
enum EscStep : uint8_t {
  kEscPrefix = 0,
  kEsc8 = 1,
  kEsc16 = 2,
  kEsc24 = 3,
  kEscHigh24 = 4,
  kEscLow7 = 5,
};

// Coefficient decoder state of one channel; survives an on-hold return.
struct CoefDecState {
  uint8_t state;  // CoefStep
  int32_t element, zero_run, sw;
  int32_t values[4], signs[4];
  int32_t vec_count, band, position;
  uint8_t esc_state;  // EscStep
  uint32_t esc_high;
  int32_t last_band[4], span[4], index[4];
  const int16_t *tree4, *tree2, *tree1;
  const uint16_t *map4;
  const uint8_t *map2;
  int32_t esc4, esc2, esc1;
  const int16_t *rl_small;
  const uint16_t *small_run, *small_level;
  int32_t small_start;
  uint16_t esc_run_width;
  int32_t esc_run;
  uint32_t esc_level;
};

// The Pro fields of one channel.
struct ProPc {
  int32_t switch_count;  // groups of four before an explicit switch to run-level coding
  uint8_t rebuilt;       // produced entirely by channel extension
  uint16_t coded_len;    // one past the last stored coefficient
  int32_t headroom;
  // Band masks: [0] as coded, [1] resampled to the current size; mask_first
  // selects [0] for the weighting.
  int32_t mask[2][28];
  uint8_t mask_first;
  int32_t resample;
  int32_t coded_size;
};

// Transform of a channel group (kwmadp_ch_grp_info::kind).
enum GroupKind : uint8_t {
  kGroupRotations = 0,  // coded: rotation angles and signs
  kGroupSumDiff = 1,    // predefined: sum and difference of a pair
  kGroupIdentity = 2,   // predefined: the channels pass through
  kGroupTable = 3,      // predefined: the multichannel table of the group's size
};

// Which pass of the inverse channel transform a group belongs to
// (kwmadp_ch_grp_info::pass); groups of the first pass run first.
enum GroupPass : uint8_t {
  kPassSecond = 0,
  kPassFirst = 1,
};

// Channel-group record of the multichannel transform.
struct kwmadp_ch_grp_info {
  uint32_t count;
  uint8_t *member;
  uint8_t pass;        // GroupPass
  uint8_t predefined;
  uint8_t kind;        // GroupKind
  uint8_t all_bands;
  uint8_t band_on[28];
  uint8_t *rot_idx;
  uint8_t *sign;
  void *spare;
  int32_t *matrix;
};

// What the headroom of CoreV3Stages::pre_scale_coeffs_v3 is measured on:
// the coefficients as they are, or as the largest band step will weight them.
enum PreScaleMode : int32_t {
  kPreScalePlain = 0,
  kPreScaleWeighted = 1,
};

// Version 3 stages of the decoder core that the sub-frame decoder runs; the
// core installs them at creation. A missing stage refuses the sub-frame.
struct CoreV3Stages {
  int32_t (*vld_hdr_sfrm)(DecCtx *ctx, Hdl *hdl);
  int32_t (*ch_xform)(DecCtx *ctx);
  int32_t (*inv_mct)(AudObj *obj, int32_t pass);
  int32_t (*inv_weight_spec_v3)(AudObj *obj, PcInfo *pc, uint8_t variant);
  int32_t (*pre_scale_quant_v3)(AudObj *obj, int32_t zero);
  int32_t (*pre_scale_coeffs_v3)(AudObj *obj, int32_t target, int32_t mode, int32_t common);
  int32_t (*post_scale_coeffs_v3)(AudObj *obj);
  void (*low_pass2)(DecCtx *ctx, int32_t *coef, uint32_t n);
};

// The Pro state of a version 3 decoder. The core creates it with pro_setup
// after its own parameters (channels, mask, rate, frame size, size count and
// band edges, valid bits) and releases it with pro_teardown. Per sub-frame
// its header fills the audio object's channel list and quantisation-step
// index, each channel's coded flag, coefficient count, sizes and coefficient
// buffer, and below the lossless mode, first coded index, buffer length and
// each ProPc's switch count and band masks; then kwmadp_dec_sfrm_highrate
// runs the sub-frame from state 0 until it returns 0 with the state at 8.
struct ProState {
  uint32_t options;   // advanced options
  uint8_t options2;   // advanced options 2
  uint16_t post_channels, coded_channels;
  uint32_t post_mask, coded_mask;
  int16_t lfe;
  int32_t plus_mode;  // PlusMode
  uint8_t mode1, mode23, fex_on, rfx_on, chex_on, rp_on, bp_on, plus_present;
  uint8_t vector_coding, explicit_switch, adaptive;
  // Quantisation-step syntax: direction (0x7FFFFFFF before it begins) and escape flag.
  int32_t qs_dir;
  uint8_t qs_esc;
  int32_t level_shift;  // applied to every decoded level
  int32_t rate_shift;   // log2 of stream rate / output rate
  uint8_t reduced_rate, up_rate, pure_lossless;
  CoefDecState rl;
  CoefDecFn slot;
  // Base plus decodes with the adaptive decoders; a band or span past the
  // bands, or a position past the channel, is then a damaged tile.
  uint8_t bp_strict;
  kcmn_bsr *reader;  // the coefficient decoders read here
  ProPc *pc;
  uint8_t *bark;      // [i][k][b]: S x S tables of 28 bands
  int32_t ***mct;     // C + 1 entries of c row pointers each; entry 0 empty
  int32_t mct_n;      // C
  int32_t lfe_cut[8];
  int32_t cur_lfe_cut;
  kwmadp_ch_grp_info *groups;
  int32_t group_count;
  int32_t groups_n;  // records allocated

  CoreV3Stages core;
  // Sub-frame fields that the core's version 3 sub-frame header fills (with
  // the audio object's channel list).
  uint8_t lossless_mode;  // LosslessMode
  int32_t first_coef;     // first coded coefficient index
  int32_t coef_buf_len;
  uint16_t coef_bound;    // highest coefficient bound of the sub-frame
  uint8_t headroom_on;
  int32_t pre_shift;
  int32_t headroom;       // fraction bits of the lossless samples (5, 0 above 16 bits)
  int32_t post_frac;      // fraction bits the lossy coefficients keep through the inverse transform
  // Lossless residues at a reduced output rate: a whole coded sub-frame
  // (frame size words) before its output share goes to the channel.
  int32_t *shared_res;
  int32_t shared_len;
  int32_t stream_start;   // kStreamStart at the start of a stream
  int32_t low_pass;       // cut the spectrum before the inverse transform
  struct PlusState *plus;  // the plus layer, null without it
  // Saved layout of the switch to the layout after channel extension.
  uint16_t saved_channels;
  uint32_t saved_mask;
  uint8_t saved;
};

inline uint8_t bark_at(const ProState *p, int32_t size_count, int32_t i, int32_t k, int32_t b) {
  return p->bark[(i * size_count + k) * 28 + b];
}

// Set-up at creation and release at deletion (version 3 only).
int32_t pro_setup(AudObj *o, const kwmad_cfg &cfg);
// The shared residue buffer of a reduced output rate (after pro_setup).
int32_t pro_alloc_shared_residue(AudObj *o);
void pro_teardown(AudObj *o);

// The plus layer: creation, release, reset, the frame loop's calls and the
// sub-frame decoder's (header, base peaks, band masks, the layer itself).
int32_t plus_setup(AudObj *o);
void plus_teardown(AudObj *o);
void plus_reset(AudObj *o);
int32_t plus_frame_init(AudObj *o);
int32_t plus_end_sfrm(AudObj *o);
// With the reconstruction processor the plus layer owns the output: the
// stream's start offsets trim its tiles, a frame's end counts the samples
// every tile covering them has made ready, and delivery writes them.
void plus_adjust_start(AudObj *o);
bool plus_owns_output(const AudObj *o);
// Samples by which the processor's output lags the base layer's at a frame
// header (0 without the processor).
int32_t plus_recon_drop_adj(AudObj *o);
int32_t plus_frame_end(AudObj *o, uint32_t *ready);
int32_t plus_deliver(AudObj *o, uint8_t *dst, uint32_t bytes, uint32_t request, uint32_t *count);
int32_t plus_sfrm_header(DecCtx *ctx);
int32_t plus_sfrm_peaks(DecCtx *ctx);
void plus_sfrm_restore_masks(AudObj *o);
int32_t plus_sfrm_layer(DecCtx *ctx);
// Widest window overlap the frame's base-plus header allows, in samples
// (0: no limit).
int32_t plus_overlap_cap(const AudObj *o);

// Fast floats.
FastFloat fast_float_from_int(int32_t v);
FastFloat fast_float_from_float_pro(float f);
FastFloat fast_float_from_float_std(float f);
FastFloat fflt_add(FastFloat a, FastFloat b);
// Weights that fold channel 1 of a stereo base into channel 0 in a band with
// step indices q0 and q1 and the channel group's band flag; same is set when
// the steps are equal (the weights then hold their values under the flag).
void cx_lr_weights(int32_t q0, int32_t q1, uint8_t flag, uint8_t *same, FastFloat *wA, FastFloat *wB);
FastFloat fflt_mpy(FastFloat a, int32_t n, uint32_t k);
FastFloat fflt_div(FastFloat a, int32_t n, uint32_t k);
FastFloat ffltDivide(FastFloat a, FastFloat b);
FastFloat fflt_sqrt(FastFloat a);
uint32_t isqrt(uint32_t x);

// Entropy decoding.
int32_t huff_dec_get(const int16_t *tree, kcmn_bsr *r, uint32_t *length, uint32_t *symbol, uint32_t *rest);
int32_t dec_esc_large_val(uint32_t *value, uint32_t base, kcmn_bsr *r, CoefDecState *st);
int32_t esc_dec_run_v3(int32_t *run, int32_t width, kcmn_bsr *r);
int32_t get_freq_adapt_tbl_idx(DecCtx *ctx, PcInfo *pc, int32_t kind);
int32_t get_nxt_run_dec_vec_nonrl(DecCtx *ctx, PcInfo *pc);
int32_t get_nxt_run_dec_vec_rl(DecCtx *ctx, PcInfo *pc);
int32_t get_nxt_run_dec_vec_non_rlv4(DecCtx *ctx, PcInfo *pc);
int32_t get_nxt_run_dec_vec_rlv4(DecCtx *ctx, PcInfo *pc);
// The base-plus entry: always the adaptive decoders, no table-set bit.
int32_t get_nxt_bp_run_dec_vec_tbl_idx(DecCtx *ctx, PcInfo *pc);

// Bits a reader can still deliver.
inline int32_t reader_avail(const kcmn_bsr *r) {
  const intptr_t bytes = reinterpret_cast<intptr_t>(r->last) + 1 - reinterpret_cast<intptr_t>(r->next);
  return r->bits + static_cast<int32_t>(8 * (bytes > 0 ? bytes : 0));
}

}  // namespace olmk::wma

// The Pro stages the library exports (for its tests). C linkage keeps their
// names; they take the decoder's records, so they are declared here for C++
// and not in the C headers under include/.
extern "C" {
KCMN_API int32_t kwmadp_dec_sfrm_highrate(olmk::wma::DecCtx *ctx, olmk::wma::Hdl *hdl);
KCMN_API void kwmadp_save_cur_ch(olmk::wma::AudObj *obj);
KCMN_API void kwmadp_restore_cur_ch(olmk::wma::AudObj *obj);
KCMN_API void kwmadp_set_orig_ch(olmk::wma::AudObj *obj);
KCMN_API void kwmadp_set_coded_ch(olmk::wma::AudObj *obj);
KCMN_API void kwmadp_init_dec_tile_hdr(olmk::wma::DecCtx *ctx, int32_t index);
KCMN_API void kwmadp_reset_run_level_state(olmk::wma::DecCtx *ctx);
KCMN_API int32_t kwmadp_get_nxt_run_dec_vec_tbl_idx(olmk::wma::DecCtx *ctx, olmk::wma::PcInfo *pc);
KCMN_API olmk::wma::FastFloat kwmadp_qst_calc_quant_step_pro(int32_t q, uint32_t extra);
KCMN_API int32_t kwmadp_vld_dec_qstepv3(olmk::wma::DecCtx *ctx);
KCMN_API int32_t kwmadp_inv_rlc_coef_v3_ch(olmk::wma::AudObj *obj, olmk::wma::DecCtx *ctx, olmk::wma::PcInfo *pc, int32_t ch);
KCMN_API int32_t kwmadp_inv_rlc_coef_v3_ch_ht(olmk::wma::AudObj *obj, olmk::wma::DecCtx *ctx, olmk::wma::PcInfo *pc, int32_t ch);
KCMN_API int32_t kwmadp_init_plus_params(olmk::wma::AudObj *obj);
KCMN_API int32_t kwmadp_alloc_bark_resample_matrix(olmk::wma::AudObj *obj);
KCMN_API void kwmadp_init_bark_resample_matrix(olmk::wma::AudObj *obj);
KCMN_API void kwmadp_del_bark_resample_matrix(olmk::wma::AudObj *obj);
KCMN_API int32_t kwmadp_multi_x_idct_alloc(olmk::wma::AudObj *obj);
KCMN_API int32_t kwmadp_multi_x_idct_init(olmk::wma::AudObj *obj);
KCMN_API void kwmadp_set_sub_woofer_cut_offs(olmk::wma::AudObj *obj);
KCMN_API int32_t kwmadp_alloc_ch_grp_info(olmk::wma::kwmadp_ch_grp_info **out, int32_t n);
KCMN_API void kwmadp_del_ch_grp_info(olmk::wma::kwmadp_ch_grp_info **records, int32_t n);
KCMN_API int32_t kwmadp_cont_dec_adj(olmk::wma::AudObj *obj);
KCMN_API int32_t kwmadp_prep_resamp_mask_v3_ch(olmk::wma::AudObj *obj, olmk::wma::PcInfo *pc);

KCMN_API extern const olmk::wma::FastFloat kwmadp_tbl_g_qst_q_step_lut[290];
}
