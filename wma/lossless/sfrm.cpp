// Lossless sub-frame decoder: channel selection, the sub-frame header, the
// residual blocks with their adaptive Golomb-like code, and the prediction
// stages run backwards (cascaded LMS, multichannel LMS, inter-channel step,
// all-pole filter, quantisation step, inverse LPC, padding shift).
// Resumable: a field is read only when all its bits are in the packet; else
// the decoder answers "on hold" with its position kept for the next packet.
#include <cstdio>
#include <cstring>

#include "common/fixed.h"
#include "wma/lossless/arith.h"
#include "wma/lossless/lossless.h"

namespace olmk::wma {
namespace {

using namespace ll_arith;

void corrupt_a() { std::puts("We encountered a bit stream corruption!"); }
void corrupt_b() { std::puts("We encountered bit stream corruption!"); }
void corrupt_c() { std::puts("encountered bit stream corruption!"); }


// Smallest w with 2^w >= x: 8 gives 3, 9 gives 4, and both 0 and 1 give 0. The 64-bit shift lets w
// reach 32 for values above 2^31.
int32_t ceil_log2(uint32_t x) {
  int32_t w = 0;
  while (w < 32 && (uint64_t{1} << w) < x) ++w;
  return w;
}

// A sent predictor coefficient of width w under scaling s, as a Q(s) value.
int16_t coef_value(uint32_t v, int32_t w, int32_t s) {
  // The left shift puts the sign bit on top and the arithmetic right shift extends it, so the
  // result is the signed field times 2^(s + 2 - w). With w = 6 and s = 8, the field 0x3F is -1 and
  // gives -16. At w = s + 2 the field is taken as it stands; narrower fields give coarser steps
  // over the same range of -2 to just below 2.
  const int32_t t = static_cast<int32_t>(v << (32 - w)) >> (30 - s);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(t)));
}

// Start of the current sub-frame in the channel's buffer. It depends on pos_in_frame, so it points
// elsewhere once finish has moved that on.
int32_t *samples(const PcInfo *pc) { return pc->coef + pc->pos_in_frame; }

// Finds the earliest position among channels that still have sub-frames, then lists the channels
// that start there with the same size. For two channels of 2048 samples split in halves, the first
// call leaves 4096 - 1024 - 1024 = 2048 samples to come; the second leaves 0 and marks the frame
// complete.
int32_t select_channels(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  const int32_t C = o->channels, N = o->frame;
  if (o->version < 3) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  // Starting at the frame length means a channel already at the end is not picked; if none is
  // found, min_size stays 0 and the check below refuses the sub-frame.
  int32_t min_start = N, min_size = 0;
  for (int32_t c = 0; c < C; ++c) {
    const PcInfo *pc = &ctx->pc[c];
    if (pc->sfrm_idx >= pc->cfg->count) continue;
    if (pc->pos_in_frame < min_start) {
      min_start = pc->pos_in_frame;
      min_size = pc->cfg->sizes[pc->sfrm_idx];
    }
  }
  int32_t listed = 0, remaining = C * N;
  for (int32_t c = 0; c < C; ++c) {
    PcInfo *pc = &ctx->pc[c];
    // Done before the skip below, because finished channels also count towards the samples already
    // decoded.
    remaining -= pc->pos_in_frame;
    if (pc->sfrm_idx >= pc->cfg->count) continue;
    const int16_t *sz = pc->cfg->sizes;
    const int i = pc->sfrm_idx;
    if (pc->pos_in_frame != min_start || sz[i] != min_size) continue;
    o->sfrm_ch_idx[listed++] = static_cast<int16_t>(c);
    remaining -= sz[i];
    pc->prev = sz[i - 1];
    pc->cur = sz[i];
    // The last sub-frame has no successor and takes its own size as the next one.
    pc->next = i + 1 < pc->cfg->count ? sz[i + 1] : sz[i];
    pc->sfrm_size = sz[i];
    pc->xform_len = sz[i];
  }
  o->sfrm_channels = static_cast<int16_t>(listed);
  // A negative remainder means that the sub-frame sizes add up to more than the frame holds.
  if (listed == 0 || listed > C || remaining < 0 || min_size < 1) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  ctx->frame_complete = remaining == 0;
  o->sfrm_size = min_size;
  return 0;
}

// Runs from read_quant_step, when the new orders, scalings and coefficients are already stored.
// The filter loop therefore uses the cascade count this header has just set.
void reset_actions(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  kwmadl_mclms_predict_reset(o, &ll->mclms);
  for (int32_t k = 0; k < o->sfrm_channels; ++k) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
    kwmadl_chan *lc = ll_chan(o, pc);
    std::memset(lc->lpc_hist, 0, sizeof lc->lpc_hist);
    std::memset(lc->flt_hist, 0, sizeof lc->flt_hist);
    for (int f = 0; f < lc->cascades; ++f) kwmadp_reset_lms_pred(o, &lc->lms[f]);
    lc->ave_sum = 0;
    lc->transient = -1;
    lc->hs_carry = 0;
  }
  // From here on residuals accepts sub-frames without a reset, as there is now a defined history
  // to continue from.
  ll->reset_seen = 1;
}

// Per-channel cascade parameters (the header step kHdrCascadeParams).
int32_t cascade_params(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  // An on-hold return can leave from any part of this loop. The channel, the part, the filter and
  // the coefficient reached are held in ch_loop, par_sub, filt_idx, coef_sub and coef_idx, so the
  // next call skips the parts already read.
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    kwmadl_chan *lc = ll_chan(o, &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]]);
    if (ll->par_sub == kParCount) {
      if (avail(ctx) < 3) return kErrOnHold;
      // The 3-bit field could say 1 to 8, but a channel has only four filters.
      const int32_t n = static_cast<int32_t>(rd(ctx, 3)) + 1;
      if (n > 4) {
        corrupt_b();
        return kErrBrokenFrame;
      }
      lc->cascades = static_cast<int16_t>(n);
      ll->par_sub = kParOrders;
      ll->filt_idx = 0;
    }
    if (ll->par_sub == kParOrders) {
      for (; ll->filt_idx < lc->cascades; ++ll->filt_idx) {
        if (avail(ctx) < 7) return kErrOnHold;
        // Orders come in steps of 8: a field of 3 means 32. The field could reach 1024, while
        // kwmadl_obj_create asks for filters of order 256.
        const int32_t order = 8 * static_cast<int32_t>(rd(ctx, 7)) + 8;
        if (order > 256) {
          corrupt_c();
          return kErrBrokenFrame;
        }
        lc->lms[ll->filt_idx].order = order;
      }
      ll->par_sub = kParScalings;
      ll->filt_idx = 0;
    }
    if (ll->par_sub == kParScalings) {
      for (; ll->filt_idx < lc->cascades; ++ll->filt_idx) {
        if (avail(ctx) < 4) return kErrOnHold;
        const int32_t s = static_cast<int32_t>(rd(ctx, 4));
        // With s at most 12, coef_value shifts right by at least 18, which leaves at most 14
        // significant bits and fits its 16-bit result.
        if (s > 12) {
          corrupt_c();
          return kErrBrokenFrame;
        }
        lc->lms[ll->filt_idx].scaling = s;
      }
      ll->par_sub = kParCoefs;
      ll->filt_idx = 0;
      ll->coef_sub = kCoefCount;
    }
    // Without cascade_send no coefficient bits follow, and the loop goes on to the next channel's
    // count.
    if (ll->par_sub == kParCoefs && ll->cascade_send) {
      for (; ll->filt_idx < lc->cascades; ++ll->filt_idx) {
        kwmadl_lms_state *f = &lc->lms[ll->filt_idx];
        if (ll->coef_sub == kCoefCount) {
          // The order sets the width of the count: order 32 gives 5 bits, for 1 to 32
          // coefficients.
          const int32_t w = ceil_log2(static_cast<uint32_t>(f->order));
          if (avail(ctx) < w) return kErrOnHold;
          f->sent = static_cast<int32_t>(rd(ctx, w)) + 1;
          ll->coef_sub = kCoefWidth;
        }
        if (ll->coef_sub == kCoefWidth) {
          // A scaling of 7 gives a 3-bit field and so widths of 2 to 9, where 9 is full resolution
          // in coef_value.
          const int32_t w = ceil_log2(static_cast<uint32_t>(f->scaling + 1));
          if (avail(ctx) < w) return kErrOnHold;
          f->width = static_cast<int32_t>(rd(ctx, w)) + 2;
          ll->coef_sub = kCoefValues;
          ll->coef_idx = 0;
        }
        for (; ll->coef_idx < f->sent; ++ll->coef_idx) {
          if (avail(ctx) < f->width) return kErrOnHold;
          f->sent_coef[ll->coef_idx] = coef_value(rd(ctx, f->width), f->width, f->scaling);
        }
        // The next filter starts with its own count again; without this it would be entered at the
        // values of the filter just finished.
        ll->coef_sub = kCoefCount;
      }
    }
    ll->par_sub = kParCount;
    ll->filt_idx = 0;
  }
  return 0;
}

// Steps of the sub-frame header, in stream order; a step is repeated from
// its start when the packet ends inside it.
enum HeaderStep : uint8_t {
  // The numbers do not give the order: each step's function stores its successor in hdr_sub. Zero
  // is the channel selection, so a newly zeroed state starts at the beginning.
  kHdrSelectChannels = 0,
  kHdrResetFlag = 2,
  kHdrArithFlag = 18,
  kHdrAllPoleFlag = 17,
  kHdrInterChFlag = 3,
  kHdrMclmsFlag = 19,
  kHdrAllPoleOrder = 20,
  kHdrAllPoleScaling = 21,
  kHdrAllPoleCoefs = 22,
  kHdrMclmsOrder = 23,
  kHdrMclmsScaling = 24,
  kHdrMclmsSendFlag = 25,
  kHdrMclmsWidth = 26,
  kHdrMclmsCoefs = 27,
  kHdrMclmsCurCoefs = 28,
  kHdrCascadeSendFlag = 29,
  kHdrCascadeParams = 33,
  kHdrMeanShift = 34,
  kHdrQuantStep = 35,
  kHdrRawPcmFlag = 1,
  kHdrCodedFlags = 32,
  kHdrLpcStart = 49,
  kHdrLpcFlag = 38,
  kHdrLpcOrder = 37,
  kHdrLpcScaling = 44,
  kHdrLpcIntBits = 46,
  kHdrLpcCoefs = 47,
  kHdrPadFlag = 50,
  kHdrPadBits = 51,
  kHdrDone = 10,
};

// A one-bit flag of the header, then the step after it.
int32_t read_flag(DecCtx *ctx, uint8_t *flag, HeaderStep next) {
  if (avail(ctx) < 1) return kErrOnHold;
  *flag = static_cast<uint8_t>(rd(ctx, 1));
  // The step moves on only after the bit has been read, so an on-hold return repeats the same
  // flag.
  ctx->obj->ll->hdr_sub = next;
  return 0;
}

// A filter's 4-bit coefficient scaling, at most 12.
int32_t read_scaling(DecCtx *ctx, int32_t *s) {
  if (avail(ctx) < 4) return kErrOnHold;
  *s = static_cast<int32_t>(rd(ctx, 4));
  if (*s > 12) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  return 0;
}

// The channels this sub-frame codes.
int32_t select_sfrm_channels(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  const int32_t r = select_channels(ctx);
  if (r != 0) return r;
  ll->hdr_sub = kHdrResetFlag;
  return 0;
}

// Whether the predictors restart here.
int32_t read_reset_flag(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  const int32_t C = o->channels;
  if (avail(ctx) < 1) return kErrOnHold;
  ll->reset = static_cast<int32_t>(rd(ctx, 1));
  // Sub-frames that cover only some of the channels are refused, so the later steps work on the
  // full set.
  if (o->sfrm_channels != C) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  // Without a reset the header jumps over everything from the arithmetic flag to the quantisation
  // step. The filter switches, orders, scalings, mean shift and step size then stay as the last
  // reset left them.
  ll->hdr_sub = ll->reset ? kHdrArithFlag : kHdrRawPcmFlag;
  return 0;
}

// Arithmetic coding, which is refused.
int32_t read_arith_flag(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 1) return kErrOnHold;
  ll->arith = static_cast<uint8_t>(rd(ctx, 1));
  if (ll->arith) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  ll->hdr_sub = kHdrAllPoleFlag;
  return 0;
}

// When the filter is off this step reads nothing and only passes on; the steps for its scaling and
// coefficients do the same. The 4-bit field could say 1 to 16, of which 1 to 4 are accepted.
int32_t read_all_pole_order(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (ll->all_pole) {
    if (avail(ctx) < 4) return kErrOnHold;
    const int32_t p = static_cast<int32_t>(rd(ctx, 4)) + 1;
    if (p > 4) {
      corrupt_a();
      return kErrBrokenFrame;
    }
    ll->ap_order = p;
  }
  ll->hdr_sub = kHdrAllPoleScaling;
  return 0;
}

int32_t read_all_pole_scaling(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (ll->all_pole) {
    int32_t s;
    const int32_t r = read_scaling(ctx, &s);
    if (r != 0) return r;
    ll->ap_scaling = static_cast<int16_t>(s);
  }
  // Cleared on entry to the coefficient step and not inside it, because that step is entered again
  // after an on-hold return.
  ll->ap_idx = 0;
  ll->hdr_sub = kHdrAllPoleCoefs;
  return 0;
}

int32_t read_all_pole_coefs(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (ll->all_pole)
    for (; ll->ap_idx < ll->ap_order; ++ll->ap_idx) {
      if (avail(ctx) < ll->ap_scaling) return kErrOnHold;
      // The stored value is one above the field, so coefficients are positive and can reach
      // exactly 1.0: with a scaling of 3, a field of 7 gives 8, or 8 / 8.
      ll->ap_coef[ll->ap_idx] = static_cast<int32_t>(rd(ctx, ll->ap_scaling)) + 1;
    }
  ll->hdr_sub = kHdrMclmsOrder;
  return 0;
}

int32_t read_mclms_order(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  kwmadl_mclms_state *mc = &ll->mclms;
  if (ll->mclms_on) {
    if (avail(ctx) < 4) return kErrOnHold;
    // Orders are even, from 2 to 32; the filter's own max_order decides which of them are
    // accepted.
    const int32_t m = 2 * static_cast<int32_t>(rd(ctx, 4)) + 2;
    if (m > mc->max_order) {
      corrupt_a();
      return kErrBrokenFrame;
    }
    mc->order = m;
  }
  ll->hdr_sub = kHdrMclmsScaling;
  return 0;
}

int32_t read_mclms_scaling(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  kwmadl_mclms_state *mc = &ll->mclms;
  if (ll->mclms_on) {
    int32_t s;
    const int32_t r = read_scaling(ctx, &s);
    if (r != 0) return r;
    mc->scaling = s;
    // Needs the order and scaling just stored, and comes before the coefficients are read.
    // reset_actions resets the filter again once they are in.
    kwmadl_mclms_predict_reset(o, mc);
  }
  ll->hdr_sub = kHdrMclmsSendFlag;
  return 0;
}

// When nothing is sent, mclms_send makes the width and the two coefficient steps pass without
// reading.
int32_t read_mclms_send_flag(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (ll->mclms_on) {
    if (avail(ctx) < 1) return kErrOnHold;
    ll->mclms_send = static_cast<uint8_t>(rd(ctx, 1));
  }
  ll->hdr_sub = kHdrMclmsWidth;
  return 0;
}

int32_t read_mclms_width(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  kwmadl_mclms_state *mc = &ll->mclms;
  if (ll->mclms_on && ll->mclms_send) {
    const int32_t w = ceil_log2(static_cast<uint32_t>(mc->scaling + 1));
    if (avail(ctx) < w) return kErrOnHold;
    const int32_t v = static_cast<int32_t>(rd(ctx, w));
    // The field can hold more than the scaling allows: a scaling of 4 takes 3 bits, which count to
    // 7, but only 0 to 4 are valid, for widths of 2 to 6.
    if (v > mc->scaling) {
      corrupt_b();
      return kErrBrokenFrame;
    }
    mc->width = v + 2;
  }
  ll->coef_idx = 0;
  ll->hdr_sub = kHdrMclmsCoefs;
  return 0;
}

int32_t read_mclms_coefs(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  kwmadl_mclms_state *mc = &ll->mclms;
  const int32_t C = o->channels;
  if (ll->mclms_on && ll->mclms_send) {
    // One coefficient for each tap and each pair of target and source channel: order 4 in stereo
    // makes 16.
    const int32_t total = mc->order * C * C;
    for (; ll->coef_idx < total; ++ll->coef_idx) {
      if (avail(ctx) < mc->width) return kErrOnHold;
      mc->sent_coef[ll->coef_idx] = coef_value(rd(ctx, mc->width), mc->width, mc->scaling);
    }
  }
  // The next step counts with the same index and has to start from zero.
  ll->coef_idx = 0;
  ll->hdr_sub = kHdrMclmsCurCoefs;
  return 0;
}

// The current-sample coefficients between channels.
int32_t read_mclms_cur_coefs(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  kwmadl_mclms_state *mc = &ll->mclms;
  const int32_t C = o->channels;
  if (ll->mclms_on && ll->mclms_send) {
    // Entries [i][j], j < i, in row order; coef_idx counts them.
    const int32_t total = C * (C - 1) / 2;
    for (; ll->coef_idx < total; ++ll->coef_idx) {
      if (avail(ctx) < mc->width) return kErrOnHold;
      // Finds row and column by taking whole rows off the running index: 4 becomes 3 after row 1
      // and 1 after row 2, which is entry [3][1]. Working it out afresh means that only coef_idx
      // has to survive an on-hold return.
      int32_t i = 1, k = ll->coef_idx;
      while (k >= i) {
        k -= i;
        ++i;
      }
      mc->sent_cur[i * C + k] = coef_value(rd(ctx, mc->width), mc->width, mc->scaling);
    }
  }
  ll->hdr_sub = kHdrCascadeSendFlag;
  return 0;
}

int32_t read_cascade_send_flag(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 1) return kErrOnHold;
  ll->cascade_send = static_cast<uint8_t>(rd(ctx, 1));
  // The cursors of cascade_params are set here, since read_cascade_params is entered again when
  // the packet ends and would otherwise start over at the first channel.
  ctx->ch_loop = 0;
  ll->par_sub = kParCount;
  ll->filt_idx = 0;
  ll->coef_sub = kCoefCount;
  ll->hdr_sub = kHdrCascadeParams;
  return 0;
}

int32_t read_cascade_params(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  const int32_t r = cascade_params(ctx);
  if (r != 0) return r;
  ctx->ch_loop = 0;
  ll->hdr_sub = kHdrMeanShift;
  return 0;
}

int32_t read_mean_shift(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 3) return kErrOnHold;
  // Used by residual_block as the decay of its running sum: larger values follow the signal more
  // slowly.
  ll->mean_shift = static_cast<uint16_t>(rd(ctx, 3));
  ll->hdr_sub = kHdrQuantStep;
  return 0;
}

// The quantisation step; the predictors reset after it.
int32_t read_quant_step(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 8) return kErrOnHold;
  const int32_t q = static_cast<int32_t>(rd(ctx, 8)) + 1;
  // Steps of 1 to 128 are accepted. A step of 1 makes reconstruct leave out the noise-feedback
  // stage.
  if (q > 128) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  ll->qstep = static_cast<int16_t>(q);
  // Must stay behind the cascade parameters, whose filter count it uses, and ahead of the
  // residuals, which need reset_seen.
  reset_actions(ctx);
  ll->hdr_sub = kHdrRawPcmFlag;
  return 0;
}

int32_t read_raw_pcm_flag(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  if (avail(ctx) < 1) return kErrOnHold;
  ll->raw_pcm = static_cast<int32_t>(rd(ctx, 1));
  // No coded flags are read for a raw sub-frame, so its channels are marked here.
  if (ll->raw_pcm)
    for (int32_t k = 0; k < o->sfrm_channels; ++k) ctx->pc[o->sfrm_ch_idx[k]].coded = 1;
  // A raw sub-frame has no coded flags and no LPC fields; only the padding follows.
  ll->hdr_sub = ll->raw_pcm ? kHdrPadFlag : kHdrCodedFlags;
  return 0;
}

// Which channels have residuals.
int32_t read_coded_flags(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  // Asks for the whole group of flags at once. No cursor is kept here, so a stop halfway would
  // make the next call read the first flags from the wrong bits.
  if (avail(ctx) < o->sfrm_channels) return kErrOnHold;
  for (int32_t k = 0; k < o->sfrm_channels; ++k) ctx->pc[o->sfrm_ch_idx[k]].coded = rd(ctx, 1);
  ll->hdr_sub = kHdrLpcStart;
  return 0;
}

int32_t start_lpc(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  // Cleared first because the flag is not read when lpc_opt is off, and a value left from before
  // would otherwise stay in force.
  ll->lpc_flag = 0;
  ll->hdr_sub = ll->lpc_opt ? kHdrLpcFlag : kHdrPadFlag;
  return 0;
}

int32_t read_lpc_flag(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 1) return kErrOnHold;
  ll->lpc_flag = static_cast<uint8_t>(rd(ctx, 1));
  ll->hdr_sub = ll->lpc_flag ? kHdrLpcOrder : kHdrPadFlag;
  return 0;
}

int32_t read_lpc_order(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 5) return kErrOnHold;
  // Orders run from 1 to 32.
  ll->lpc_order = static_cast<int16_t>(rd(ctx, 5) + 1);
  ll->hdr_sub = kHdrLpcScaling;
  return 0;
}

int32_t read_lpc_scaling(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  int32_t s;
  const int32_t r = read_scaling(ctx, &s);
  if (r != 0) return r;
  ll->lpc_scaling = static_cast<int16_t>(s);
  ll->hdr_sub = kHdrLpcIntBits;
  return 0;
}

int32_t read_lpc_int_bits(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 3) return kErrOnHold;
  ll->lpc_int_bits = static_cast<int16_t>(rd(ctx, 3) + 1);
  // Both cursors are prepared here because read_lpc_coefs may be entered several times for one
  // sub-frame.
  ctx->ch_loop = 0;
  ll->lpc_idx = 0;
  ll->hdr_sub = kHdrLpcCoefs;
  return 0;
}

int32_t read_lpc_coefs(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  // Between 1 and 8 integer bits plus the scaling, so at most 20 bits. With 2 and 10, a 12-bit
  // field covers -2048 to 2047, which is -2 to just below 2.
  const int32_t w = ll->lpc_int_bits + ll->lpc_scaling;
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    kwmadl_chan *lc = ll_chan(o, &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]]);
    for (; ll->lpc_idx < ll->lpc_order; ++ll->lpc_idx) {
      if (avail(ctx) < w) return kErrOnHold;
      lc->lpc_coef[ll->lpc_idx] = sext(rd(ctx, w), w);
    }
    // Cleared between channels only; on an on-hold return it still marks the coefficient to go on
    // with.
    ll->lpc_idx = 0;
  }
  ctx->ch_loop = 0;
  ll->hdr_sub = kHdrPadFlag;
  return 0;
}

int32_t read_pad_flag(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  if (avail(ctx) < 1) return kErrOnHold;
  if (rd(ctx, 1)) {
    ll->hdr_sub = kHdrPadBits;
  } else {
    // The padding has to be cleared explicitly, or finish would shift by the amount of an earlier
    // sub-frame.
    ll->pad = 0;
    ll->hdr_sub = kHdrDone;
  }
  return 0;
}

// Bits of padding below each sample.
int32_t read_pad_bits(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  if (avail(ctx) < 5) return kErrOnHold;
  const int32_t pv = static_cast<int32_t>(rd(ctx, 5));
  // The padding must leave at least one bit to code, since raw_samples reads valid_bits - pad bits
  // for a sample.
  if (pv >= o->valid_bits) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  ll->pad = static_cast<uint8_t>(pv);
  ll->hdr_sub = kHdrDone;
  return 0;
}

// Runs steps until one returns non-zero or the header is done. A step that returns 0 must have
// moved hdr_sub on, or this loop would not end. On hold, hdr_sub still names the unfinished step,
// where the next call resumes.
int32_t header(DecCtx *ctx) {
  kwmadl_obj *ll = ctx->obj->ll;
  for (;;) {
    int32_t r;
    switch (ll->hdr_sub) {
      case kHdrSelectChannels: r = select_sfrm_channels(ctx); break;
      case kHdrResetFlag: r = read_reset_flag(ctx); break;
      case kHdrArithFlag: r = read_arith_flag(ctx); break;
      case kHdrAllPoleFlag: r = read_flag(ctx, &ll->all_pole, kHdrInterChFlag); break;
      case kHdrInterChFlag: r = read_flag(ctx, &ll->inter_ch, kHdrMclmsFlag); break;
      case kHdrMclmsFlag: r = read_flag(ctx, &ll->mclms_on, kHdrAllPoleOrder); break;
      case kHdrAllPoleOrder: r = read_all_pole_order(ctx); break;
      case kHdrAllPoleScaling: r = read_all_pole_scaling(ctx); break;
      case kHdrAllPoleCoefs: r = read_all_pole_coefs(ctx); break;
      case kHdrMclmsOrder: r = read_mclms_order(ctx); break;
      case kHdrMclmsScaling: r = read_mclms_scaling(ctx); break;
      case kHdrMclmsSendFlag: r = read_mclms_send_flag(ctx); break;
      case kHdrMclmsWidth: r = read_mclms_width(ctx); break;
      case kHdrMclmsCoefs: r = read_mclms_coefs(ctx); break;
      case kHdrMclmsCurCoefs: r = read_mclms_cur_coefs(ctx); break;
      case kHdrCascadeSendFlag: r = read_cascade_send_flag(ctx); break;
      case kHdrCascadeParams: r = read_cascade_params(ctx); break;
      case kHdrMeanShift: r = read_mean_shift(ctx); break;
      case kHdrQuantStep: r = read_quant_step(ctx); break;
      case kHdrRawPcmFlag: r = read_raw_pcm_flag(ctx); break;
      case kHdrCodedFlags: r = read_coded_flags(ctx); break;
      case kHdrLpcStart: r = start_lpc(ctx); break;
      case kHdrLpcFlag: r = read_lpc_flag(ctx); break;
      case kHdrLpcOrder: r = read_lpc_order(ctx); break;
      case kHdrLpcScaling: r = read_lpc_scaling(ctx); break;
      case kHdrLpcIntBits: r = read_lpc_int_bits(ctx); break;
      case kHdrLpcCoefs: r = read_lpc_coefs(ctx); break;
      case kHdrPadFlag: r = read_pad_flag(ctx); break;
      case kHdrPadBits: r = read_pad_bits(ctx); break;
      case kHdrDone:
        return 0;
      default:
        return kErrBrokenFrame;
    }
    if (r != 0) return r;
  }
}

int32_t raw_samples(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  // One size serves for the whole list, because select_channels only lists channels whose
  // sub-frames have the same size.
  const int32_t n = ctx->pc[o->sfrm_ch_idx[0]].sfrm_size;
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]];
    if (ll->pad >= o->valid_bits) {
      corrupt_a();
      return kErrBrokenFrame;
    }
    // A 24-bit stream with 8 bits of padding sends 16 bits a sample; finish shifts them back into
    // place.
    const int32_t w = o->valid_bits - ll->pad;
    if (pc->pos_in_frame + n > o->frame) {
      corrupt_a();
      return kErrBrokenFrame;
    }
    int32_t *x = samples(pc);
    for (; ll->sample_idx < n; ++ll->sample_idx) {
      if (avail(ctx) < w) return kErrOnHold;
      x[ll->sample_idx] = sext(rd(ctx, w), w);
    }
    // Cleared only after a complete channel, so that on hold the index stays with the channel in
    // ch_loop.
    ll->sample_idx = 0;
  }
  return 0;
}

}  // namespace

// Counts the 1-bits of a unary prefix up to its 0-bit, a cache word at a time.
int32_t unary_prefix(DecCtx *ctx, uint32_t *q) {
  kcmn_bsr *r = &ctx->pkt.r;
  for (;;) {
    // The cache holds the next bit at its top. When it is empty, the packet is asked first: no
    // bits left is an ordinary on-hold, while a failed refill is an error.
    if (r->bits <= 0) {
      if (avail(ctx) <= 0) return kErrOnHold;
      if (r->fill(r, 4) != 0) return kErrReaderEmpty;
      if (r->bits <= 0) return kErrReaderEmpty;
    }
    const uint32_t inv = ~r->cache;
    // Leading ones are counted as leading zeros of the inverse; __builtin_clz is undefined for 0,
    // so a word of ones is handled apart.
    const int32_t ones = inv == 0 ? 32 : __builtin_clz(inv);
    // The closing 0-bit lies within the valid bits. For a cache of 0xE0000000 with 8 bits, three
    // ones are added and four bits consumed.
    if (ones < r->bits) {
      *q += static_cast<uint32_t>(ones);
      const int32_t used = ones + 1;
      // A run of 31 ones and its 0-bit uses the whole word, and shifting by 32 would be undefined.
      r->cache = used >= 32 ? 0u : r->cache << used;
      r->bits -= used;
      return 0;
    }
    *q += static_cast<uint32_t>(r->bits);
    // The run fills the cache and may go on in the next word. The count so far is already added to
    // *q, so a call after an on-hold return continues it; callers must clear *q between codes.
    r->cache = 0;
    r->bits = 0;
  }
}

namespace {

int32_t residual_block(DecCtx *ctx, PcInfo *pc) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  kwmadl_chan *lc = ll_chan(o, pc);
  const int32_t n = pc->sfrm_size, B = o->valid_bits;
  int32_t *x = samples(pc);
  for (;;) {
    switch (ll->res_sub) {
      case kResStart:
        // Checked before a sample is written: the block must fit in the frame and the channel's
        // cascade count must be usable.
        if (pc->pos_in_frame >= o->frame || pc->pos_in_frame + n > o->frame || lc->cascades < 1 || lc->cascades > 4) {
          corrupt_a();
          return kErrBrokenFrame;
        }
        ll->res_sub = kResTransientFlag;
        break;
      case kResTransientFlag:
        if (avail(ctx) < 1) return kErrOnHold;
        if (rd(ctx, 1)) {
          ll->res_sub = kResTransientPos;
        } else {
          lc->transient = -1;
          ll->res_sub = kResMean;
        }
        break;
      case kResTransientPos: {
        // The width of the position depends on the length of the sub-frame.
        const int32_t w = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n)));
        if (avail(ctx) < w) return kErrOnHold;
        lc->transient = static_cast<int32_t>(rd(ctx, w));
        ll->res_sub = kResMean;
        break;
      }
      case kResMean:
        // Without a reset nothing is read and ave_sum continues from the channel's previous
        // sub-frame.
        if (ll->reset) {
          if (avail(ctx) < B) return kErrOnHold;
          lc->ave_sum = rd(ctx, B) << 6;
        }
        ll->sample_idx = 0;
        ll->first_sub = kFirstBitUnread;
        ll->code_sub = kCodeUnary;
        ll->unary = 0;
        ll->res_sub = kResSamples;
        break;
      case kResSamples: {
        // After a reset the first sample is sent as it is. With the inter-channel step it may be a
        // channel difference, which needs one bit more: 32767 - (-32768) does not fit in 16 bits.
        if (ll->reset && ll->sample_idx == 0) {
          if (ll->inter_ch) {
            if (ll->first_sub == kFirstBitUnread) {
              if (avail(ctx) < 1) return kErrOnHold;
              ll->first_bit = static_cast<uint8_t>(rd(ctx, 1));
              ll->first_sub = kFirstBitRead;
            }
            if (avail(ctx) < B) return kErrOnHold;
            const uint32_t v = rd(ctx, B) | (static_cast<uint32_t>(ll->first_bit) << B);
            x[0] = sext(v, B + 1);
          } else {
            if (avail(ctx) < B) return kErrOnHold;
            x[0] = sext(rd(ctx, B), B);
          }
          ll->sample_idx = 1;
        }
        const uint32_t s = ll->mean_shift;
        while (ll->sample_idx < n) {
          if (ll->code_sub == kCodeUnary) {
            const int32_t r = unary_prefix(ctx, &ll->unary);
            if (r != 0) return r;
            // A prefix of 32 or more is an escape: a 5-bit width and a value of that width follow,
            // and the value is added to the prefix. A prefix of 32 with the value 9 gives 41.
            ll->code_sub = ll->unary >= 32 ? kCodeEscWidth : kCodeRemainder;
          }
          if (ll->code_sub == kCodeEscWidth) {
            if (avail(ctx) < 5) return kErrOnHold;
            ll->esc_width = rd(ctx, 5) + 1;
            ll->code_sub = kCodeEscValue;
          }
          if (ll->code_sub == kCodeEscValue) {
            if (avail(ctx) < static_cast<int32_t>(ll->esc_width)) return kErrOnHold;
            ll->unary += rd(ctx, static_cast<int32_t>(ll->esc_width));
            ll->code_sub = kCodeRemainder;
          }
          const uint32_t sum = lc->ave_sum;
          // ave_sum settles near 2^s times the average value, so this is half that average,
          // rounded. With s = 3 and a sum of 800 it is 50, and k becomes 6.
          const uint32_t mean = (sum + (1u << s)) >> (s + 1);
          uint32_t k;
          kwmadl_clz_imean(mean, &k);
          // ave_sum has not been changed yet and code_sub still says remainder, so the next call
          // arrives at the same k.
          if (avail(ctx) < static_cast<int32_t>(k)) return kErrOnHold;
          const uint32_t rem = rd(ctx, static_cast<int32_t>(k));
          const uint32_t v = (k >= 32 ? 0u : ll->unary << k) + rem;
          // Adds the new value and lets a fraction decay. Continuing the example, a prefix of 1
          // and a remainder of 5 give v = 69, and the sum becomes 800 + 69 - 100 = 769.
          lc->ave_sum = sum + v - (sum >> s);
          // Even values are positive and odd ones negative: 69 gives -35 and 70 gives 35.
          x[ll->sample_idx] = static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u)));
          ++ll->sample_idx;
          ll->unary = 0;
          ll->code_sub = kCodeUnary;
        }
        ll->res_sub = kResPredict;
        break;
      }
      case kResPredict:
        if (ll->sample_idx > n) {
          corrupt_c();
          return kErrBrokenFrame;
        }
        if (ll->reset) lc->hs_carry = n;
        // The channel's own LMS stage runs here, as soon as its residual is complete, and so ahead
        // of the stages in reconstruct that mix channels.
        kwmadl_lms_predict_helper(ctx, pc, pc, x, n);
        ll->sample_idx = 0;
        ll->res_sub = kResStart;
        ll->code_sub = kCodeUnary;
        ll->first_sub = kFirstBitUnread;
        return 0;
      default:
        return kErrBrokenFrame;
    }
  }
}

int32_t residuals(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  // Before the first reset there are no filter parameters or history to predict from.
  if (!o->ll->reset_seen) {
    corrupt_b();
    return kErrBrokenFrame;
  }
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]];
    // Uncoded channels have no bits in the stream; reconstruct fills them with zeros.
    if (!pc->coded) continue;
    const int32_t r = residual_block(ctx, pc);
    if (r != 0) return r;
  }
  return 0;
}

// Undoes the prediction stages in a fixed order, each in place on the result of the one before. It
// reads no bits, so it is never on hold and must run just once for a sub-frame, as the filter
// histories move on with it.
int32_t reconstruct(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  const int32_t C = o->channels, L = o->sfrm_channels;
  const int32_t n = ctx->pc[o->sfrm_ch_idx[0]].sfrm_size;
  for (int32_t k = 0; k < L; ++k) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
    // Has to come first, because the multichannel and inter-channel stages read uncoded channels
    // too.
    if (!pc->coded) {
      std::memset(samples(pc), 0, sizeof(int32_t) * static_cast<size_t>(n));
      pc->nonzero = 0;
    }
  }
  if (ll->mclms_on) {
    if (L != C) {
      corrupt_a();
      return kErrBrokenFrame;
    }
    const bool wide = o->valid_bits > 16;
    // Goes sample by sample across the channels: the filter adapts after each instant, and the
    // next prediction depends on the adapted state.
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t c = 0; c < C; ++c) {
        ll->mc_x[c] = samples(&ctx->pc[c])[i];
        ll->mc_f[c] = ctx->pc[c].coded ? 1 : 0;
      }
      if (wide) {
        kwmadl_mclms_predict_dec_32(o, &ll->mclms, ll->mc_x, ll->mc_f, 1);
        kwmadl_mclms_predict_updt_32(o, &ll->mclms, ll->mc_x, ll->mc_f);
      } else {
        kwmadl_mclms_predict_dec_16(o, &ll->mclms, ll->mc_x, ll->mc_f, 1);
        kwmadl_mclms_predict_updt_16(o, &ll->mclms, ll->mc_x, ll->mc_f);
      }
      for (int32_t c = 0; c < C; ++c) samples(&ctx->pc[c])[i] = ll->mc_x[c];
    }
  }
  if (ll->inter_ch && L == 2) {
    int32_t *a = samples(&ctx->pc[o->sfrm_ch_idx[0]]), *b = samples(&ctx->pc[o->sfrm_ch_idx[1]]);
    for (int32_t i = 0; i < n; ++i) {
      // The order matters: a must be restored before b is rebuilt from it. For originals 10 and 7
      // the stream holds 8 and -3; -3 >> 1 is -2, so a is 8 + 2 = 10 and b is -3 + 10 = 7.
      a[i] = sub_wrap(a[i], b[i] >> 1);
      b[i] = add_wrap(b[i], a[i]);
    }
  }
  if (L != C) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  if (ll->all_pole) {
    const int32_t p = ll->ap_order, S = ll->ap_scaling;
    for (int32_t k = 0; k < L; ++k) {
      PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
      int32_t *x = samples(pc), *h = ll_chan(o, pc)->flt_hist;
      for (int32_t i = 0; i < n; ++i) {
        int32_t acc = 0;
        // Taps reaching before the sub-frame come from h, which holds the previous outputs with
        // the newest first. At i = 1, tap 0 reads x[0], tap 1 h[0] and tap 2 h[1].
        for (int32_t j = 0; j < p; ++j) acc = add_wrap(acc, mul_wrap(ll->ap_coef[j], j < i ? x[i - 1 - j] : h[j - i]));
        x[i] = add_wrap(x[i], acc >> S);
      }
      if (n >= p) {
        for (int32_t j = 0; j < p; ++j) h[j] = x[n - 1 - j];
      } else {
        // The sub-frame is shorter than the filter, so part of the old history stays in use: with
        // p = 4 and n = 1 it moves up one place and x[0] becomes h[0]. The ranges overlap, hence
        // memmove.
        std::memmove(h + n, h, sizeof(int32_t) * static_cast<size_t>(p - n));
        for (int32_t j = 0; j < n; ++j) h[j] = x[n - 1 - j];
      }
    }
  }
  if (ll->qstep != 1)
    for (int32_t k = 0; k < L; ++k) kwmadl_noise_fb_flt_dec(samples(&ctx->pc[o->sfrm_ch_idx[k]]), n, ll->qstep);
  if (ll->lpc_opt && ll->lpc_flag)
    for (int32_t k = 0; k < L; ++k) {
      PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
      kwmadl_chan *lc = ll_chan(o, pc);
      int32_t *x = samples(pc);
      // Input and output are the same buffer; lpc_hist is the channel's filter memory between
      // sub-frames.
      kwmadp_lpc_fltring_inv(o, x, lc->lpc_hist, x, lc->lpc_coef, n, ll->lpc_order);
    }
  return 0;
}

void finish(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  for (int32_t k = 0; k < o->sfrm_channels; ++k) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
    const int32_t n = pc->sfrm_size;
    if (ll->pad) {
      int32_t *x = samples(pc);
      // Shifted as unsigned so that negative samples are well defined. Raw and predicted
      // sub-frames both get their padding back here.
      for (int32_t i = 0; i < n; ++i) x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << ll->pad);
    }
    // Moved only after the shift above, since samples() is worked out from this position.
    pc->pos_in_frame = static_cast<int16_t>(pc->pos_in_frame + n);
    ll_chan(o, pc)->decoded += n;
  }
}

}  // namespace

// Gives the number of remainder bits for a mean: its base-2 logarithm rounded up, so 50 gives 6,
// 64 also gives 6, and 0 or 1 give 0.
void kwmadl_clz_imean(uint32_t mean, uint32_t *k) {
  uint32_t w = 0;
  while (w < 32 && (uint64_t{1} << w) < mean) ++w;
  *k = w;
}

// Drives one sub-frame through header, residuals, prediction and finish. A non-zero return leaves
// sfrm_state and the inner cursors as they are, so the same call continues after an on-hold. Once
// done it keeps returning 0 until sfrm_state is set anew.
int32_t kwmadl_dec_sfrm_lossless(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  for (;;) {
    switch (ctx->sfrm_state) {
      case kSfrmDone:
        return 0;
      case kSfrmHeader: {
        const int32_t r = header(ctx);
        if (r != 0) return r;
        ctx->sfrm_state = kSfrmResidual;
        // The residual stage is entered again after each on-hold, so its cursors are cleared here,
        // on the way in, and not in the stage itself.
        ctx->ch_loop = 0;
        ll->res_sub = kResStart;
        ll->code_sub = kCodeUnary;
        ll->lpc_idx = 0;
        ll->sample_idx = 0;
        ll->unary = 0;
        break;
      }
      case kSfrmResidual: {
        const int32_t r = ll->raw_pcm ? raw_samples(ctx) : residuals(ctx);
        if (r != 0) return r;
        // Raw samples are already final apart from the padding, so they skip the prediction stage.
        ctx->sfrm_state = ll->raw_pcm ? kSfrmFinish : kSfrmPredict;
        break;
      }
      case kSfrmPredict: {
        const int32_t r = reconstruct(ctx);
        if (r != 0) return r;
        ctx->sfrm_state = kSfrmFinish;
        break;
      }
      case kSfrmFinish:
        finish(ctx);
        ctx->sfrm_state = kSfrmDone;
        return 0;
      default:
        return kErrBrokenFrame;
    }
  }
}

}  // namespace olmk::wma
