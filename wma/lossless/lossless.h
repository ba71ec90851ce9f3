// WMA Lossless: the lossless sub-frame decoder, its prediction stages
// (cascaded and multichannel sign-sign LMS, all-pole and inverse LPC filters)
// and the residuals of the WMA Pro mixed and pure lossless channels.
#pragma once

#include <cstdint>

#include "wma/core/records.h"

namespace olmk::wma {

// One cascaded sign-sign LMS filter. History and update vector are doubled
// (2 x 256 entries) so the active window [R, R + N) never wraps; a block copy
// every N samples replaces the circular index.
struct kwmadl_lms_state {
  int32_t order;     // N, a multiple of 8 from 8 to 256
  int32_t order8;    // N / 8
  int32_t order16;   // N / 16
  int32_t sent;      // sent coefficients, 1 .. 256
  int32_t width;     // bits per sent coefficient (parsing only)
  int32_t scaling;   // S, 0 .. 12
  int32_t round;     // 1 << ((S - 1) mod 32): -2^31 for S = 0
  uint16_t speed;    // 8 normal, 16 high
  int32_t recent;    // R
  int32_t *hist;     // 2 x 256 entries: i16 (B <= 16) or i32 viewed over the same block
  int16_t *upd;      // 2 x 256
  int16_t *coef;     // 256 working coefficients
  int16_t *sent_coef;  // 256 as parsed
};

// The multichannel LMS predictor (one per decoder). C = channel count.
struct kwmadl_mclms_state {
  int32_t order;    // M: 2, 4, 6 or 8
  int32_t taps;     // T = M x C
  int32_t scaling;  // S
  int32_t round;
  int32_t width;    // parsing only
  int32_t recent;   // R, 0 .. T
  int32_t *hist;    // 2 x 8 x C entries (i16 view in the 16-bit variant)
  int16_t *coef;    // C rows of T
  int16_t *sent_coef;
  int16_t *cur;     // C x C, [i][j] with j < i
  int16_t *sent_cur;
  int16_t *upd;     // 2 x 8 x C
  int16_t step;
  int32_t max_order;
};

// Lossless fields of one channel (beside the core's channel record).
struct kwmadl_chan {
  int32_t lpc_hist[40];
  int32_t flt_hist[4];  // all-pole history; word 0 is also the Pro first-order history
  int16_t cascades;     // 1 .. 4
  kwmadl_lms_state lms[4];
  uint32_t ave_sum;     // running sum of the adaptive residual code
  int32_t lpc_coef[32];
  int16_t cascade_idx;
  int32_t transient;    // -1 for none
  int32_t hs_carry;     // samples of high update speed owed to the next sub-frame
  int32_t spare[2];
  int32_t *out;         // WMA Pro: the channel's output (transform) buffer
  int32_t decoded;      // samples of the frame decoded (pure lossless)
};

// Lossless fields of the audio object, the Pro state and the decoder context.
// Steps of a channel's residual reader (kwmadl_obj::res_sub). A pure
// lossless block starts at kResStart, a lossless sub-frame of a Pro stream
// at kResLpcCoefs.
enum ResidualStep : uint8_t {
  kResStart = 0,          // the block's bounds are checked
  kResTransientFlag = 2,  // one bit: a transient position follows
  kResTransientPos = 3,
  kResLpcCoefs = 6,       // the LPC coefficients, with the LPC option
  kResRiceK = 7,          // the Rice parameter
  kResMean = 9,           // after a reset: the running mean's start
  kResSamples = 10,       // the first sample after a reset, then the codes
  kResPredict = 11,       // the cascades predict the block
};

// Sub-steps of one residual code (kwmadl_obj::code_sub).
enum ResidualCodeStep : uint8_t {
  kCodeUnary = 0,      // the unary prefix
  kCodeEscWidth = 1,   // a prefix of 32 or more: the width of its escape
  kCodeEscValue = 2,   // the escape that replaces the prefix
  kCodeRemainder = 3,  // the remainder bits
};

// Whether the top bit of a reset block's first sample is read
// (kwmadl_obj::first_sub).
enum FirstBitStep : uint8_t {
  kFirstBitUnread = 0,
  kFirstBitRead = 1,
};

// Sub-steps of one channel's cascade parameters (kwmadl_obj::par_sub) and of
// one filter's sent coefficients (kwmadl_obj::coef_sub).
enum CascadeParamStep : uint8_t {
  kParCount = 0,
  kParOrders = 1,
  kParScalings = 2,
  kParCoefs = 3,  // with the send flag: each filter's coefficients
};
enum CascadeCoefStep : uint8_t {
  kCoefCount = 0,
  kCoefWidth = 1,
  kCoefValues = 2,
};

struct kwmadl_obj {
  // sub-frame header
  int32_t reset;
  uint8_t arith, mclms_on, mclms_send, inter_ch, all_pole;
  int16_t qstep;
  uint8_t pad;
  uint16_t mean_shift;
  int32_t ap_idx;
  int32_t ap_order;
  int32_t ap_coef[4];
  int16_t ap_scaling;
  int32_t raw_pcm;
  uint8_t cascade_send;
  uint8_t lpc_opt, lpc_flag;
  int16_t lpc_order, lpc_scaling, lpc_int_bits;
  // WMA Pro mixed / pure lossless
  int32_t pred_flag, pred_off1, pred_off2;
  int32_t up_rate;
  int16_t pro_q;      // 1 .. 256
  int32_t fo_coef;    // first-order coefficient, 0 .. 63
  int32_t headroom;   // H
  // multichannel predictor and its work vectors
  kwmadl_mclms_state mclms;
  int32_t clip_max, clip_min;
  int32_t *mc_x, *mc_f;
  // resumable parsing position
  uint8_t hdr_sub, par_sub, coef_sub, res_sub, code_sub, first_sub;
  int8_t part;
  int16_t coef_idx, lpc_idx, filt_idx;
  int32_t sample_idx;
  uint32_t unary, remainder;
  uint16_t rice_k;
  uint8_t first_bit;
  uint8_t reset_seen;
  uint32_t esc_width;
  uint32_t esc_value_pending;
  kwmadl_chan *ch;  // one per channel
};

constexpr int32_t kErrReaderEmpty = -9;

// Multichannel LMS predictor.
int32_t kwmadl_mclms_predict_init(AudObj *o, kwmadl_mclms_state *p, int16_t max_order);
void kwmadl_mclms_predict_free(kwmadl_mclms_state *p);
void kwmadl_mclms_predict_reset(AudObj *o, kwmadl_mclms_state *p);
void kwmadl_mclms_predict_dec_16(AudObj *o, kwmadl_mclms_state *p, int32_t *x, int32_t *f, uint8_t add);
void kwmadl_mclms_predict_dec_32(AudObj *o, kwmadl_mclms_state *p, int32_t *x, int32_t *f, uint8_t add);
void kwmadl_mclms_predict_updt_16(AudObj *o, kwmadl_mclms_state *p, const int32_t *x, const int32_t *pred);
void kwmadl_mclms_predict_updt_32(AudObj *o, kwmadl_mclms_state *p, const int32_t *x, const int32_t *pred);
void kwmadl_mclms_pre_dec_16_lp1(int32_t *acc, int32_t n, const int16_t *a, const int16_t *b);
void kwmadl_lms_upd_32_plus(int32_t n, int16_t *coef, const int16_t *upd);
void kwmadl_lms_upd_32_minus(int32_t n, int16_t *coef, const int16_t *upd);

// Cascaded LMS filters.
int32_t kwmadl_lms_predict_init(kwmadl_lms_state *f, uint16_t max_order);
void kwmadl_lms_predict_free(kwmadl_lms_state *f);
int32_t kwmadp_reset_lms_pred(AudObj *o, kwmadl_lms_state *f);
void kwmadp_dec_lms_pred_i16_c(kwmadl_lms_state *f, int32_t *x, int32_t n);
void kwmadl_lms_predict_32(kwmadl_lms_state *f, int32_t *x, int32_t n);
void kwmadl_lms_predict_helper(DecCtx *ctx, PcInfo *pc, const PcInfo *size_pc, int32_t *x, int32_t n);
void kwmadl_mclms_predict_upd_speed_chng(AudObj *o, kwmadl_lms_state *f, uint8_t high);
void kwmadl_lms_pred_32_for2(int32_t count, int32_t e, int16_t *coef, const int16_t *upd);
// Dot products over 8 x groups taps added to *acc, alone or followed by the
// sign update (the decoder runs the same arithmetic inline).
void kwmadl_lms_pred_32_for1(int32_t *acc, int32_t groups, const int16_t *coef, const int32_t *hist);
void kwmadp_lms_pred_16_for1(int32_t *acc, int32_t groups, const int16_t *coef, const int16_t *hist);
void kwmadl_lms_pred_i32_lp(int32_t *acc, int32_t groups, int16_t *coef, const int32_t *hist, int32_t e, const int16_t *upd);
void kwmadp_lms_pred_i16_lp(int32_t *acc, int32_t groups, int16_t *coef, const int16_t *hist, int32_t e, const int16_t *upd);
void kwmadl_pre_upd_spd_ch_pos(int32_t ignored, int32_t count, int16_t *v);
void kwmadl_pre_upd_spd_ch_neg(int32_t ignored, int32_t count, int16_t *v);

// Inverse LPC and noise-feedback filters.
void kwmadp_lpc_fltring_inv(AudObj *o, int32_t *out, int32_t *history, const int32_t *in, const int32_t *coef, int32_t n,
                            int16_t order);
void kwmadl_noise_fb_flt_dec(int32_t *x, int32_t n, int16_t q);
void kwmadp_lpc_flt_inv_lp1(int32_t i, const int32_t *out, const int32_t *coef, int16_t order, int32_t *acc);

// Lossless sub-frame decoder and its residuals.
int32_t kwmadl_dec_sfrm_lossless(DecCtx *ctx);
// Adds the 1-bits before the next 0-bit to *q (the 0-bit is consumed); on
// hold when the packet ends first, with the count kept for the next call.
int32_t unary_prefix(DecCtx *ctx, uint32_t *q);
void kwmadl_clz_imean(uint32_t mean, uint32_t *k);

// WMA Pro mixed and pure lossless channels.
// After a reset, a lost packet or a damaged frame the predictors hold the
// state of other parts of the stream: predicted sub-frames are refused again
// until the next reset sub-frame, as after creation.
void kwmadl_pro_restart(AudObj *o);
int32_t kwmadp_llm_verb_reset_all_com_mllm(AudObj *o, PcInfo *pcs);
int32_t kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(AudObj *o, DecCtx *ctx, PcInfo *pc);
int32_t kwmadl_dec_sf_mon_u_mllm_pllm(AudObj *o, DecCtx *ctx, PcInfo *pc);

// Lossless state for a decoder whose streams code lossless sub-frames
// (cascaded filters of every channel, multichannel predictor); null on
// failure. kwmadl_obj_free releases it.
kwmadl_obj *kwmadl_obj_create(AudObj *o);
void kwmadl_obj_free(AudObj *o);

// Pure-lossless stream handle (creation; decode, reset and flush operations).
kwmad_hdl *kwmadl_create(const kwmad_cfg *cfg, int32_t *err);
void kwmadl_reset(Hdl *h);

inline kwmadl_chan *ll_chan(const AudObj *o, const PcInfo *pc) { return &o->ll->ch[pc - o->pc]; }

}  // namespace olmk::wma
