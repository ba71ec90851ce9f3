// The high-rate sub-frame decoder: a resumable state machine that runs one
// version 3 sub-frame from its header through the channels' coefficients to
// the inverse transform, and the helpers that switch the current channel
// layout between the coded one and the one after channel extension.
#include <cstring>

#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"

namespace olmk::wma {
namespace {

bool any_nonzero(const int32_t *c, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (c[i] != 0) return true;
  return false;
}

void reset_residual(kwmadl_obj *ll) {
  ll->res_sub = kResLpcCoefs;
  ll->code_sub = kCodeUnary;
  ll->part = 0;
  ll->lpc_idx = 0;
  ll->unary = 0;
  ll->remainder = 0;
  ll->sample_idx = 0;
}

// One channel's residues and samples, in its coefficient buffer.
int32_t lossless_channel(DecCtx *ctx, PcInfo *pc, int32_t n) {
  AudObj *o = ctx->obj;
  if (pc->coded) {
    int32_t r = kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(o, ctx, pc);
    if (r < 0) return r;
    if (pc->coded) {
      if ((r = kwmadl_dec_sf_mon_u_mllm_pllm(o, ctx, pc)) < 0) return r;
      pc->nonzero = o->pro->stream_start == kStreamStart && any_nonzero(pc->coef, n);
    }
  }
  if (!pc->coded) {
    std::memset(pc->coef, 0, sizeof(int32_t) * static_cast<size_t>(n));
    pc->nonzero = 0;
  }
  return 0;
}

// out[i] := the floor of the mean of in[i 2^s .. (i + 1) 2^s - 1], which carry
// h fraction bits, kept at h fraction bits; positions past the m samples of
// the sub-frame are 0.
void decimate_lossless(int32_t *out, const int32_t *in, int32_t n, int32_t m, int32_t s, int32_t h) {
  const int32_t run = 1 << s;
  for (int32_t i = 0; i < n; ++i) {
    int64_t sum = 0;
    const int32_t at = i * run;
    if (at + run > m) {
      out[i] = 0;
      continue;
    }
    for (int32_t j = 0; j < run; ++j) sum += in[at + j];
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(sum >> (s + h))) << h);
  }
}

int32_t state_lossless(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  kwmadl_obj *ll = o->ll;
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    const int32_t ch = o->sfrm_ch_idx[ctx->ch_loop];
    PcInfo *pc = &o->pc[ch];
    p->pc[ch].headroom = p->headroom;
    const int32_t n = pc->xform_len > 0 ? pc->xform_len : 0;
    int32_t r;
    if (p->reduced_rate) {
      // The samples of the whole coded sub-frame go to the shared buffer;
      // the channel keeps one of each run of 2^shift, their mean, so that it
      // plays the sub-frame at the reduced rate (the first transform length
      // of them alone would be part of the sub-frame played in its place).
      int32_t *own = pc->coef;
      const int32_t coded_n = o->sfrm_size < p->shared_len ? o->sfrm_size : p->shared_len;
      pc->coef = p->shared_res;
      r = lossless_channel(ctx, pc, n < coded_n ? n : coded_n);
      pc->coef = own;
      if (r < 0) return r;
      if (pc->coded) decimate_lossless(own, p->shared_res, n, coded_n, p->rate_shift, ll->headroom);
      else std::memset(own, 0, sizeof(int32_t) * static_cast<size_t>(n));
    } else if ((r = lossless_channel(ctx, pc, n)) < 0) {
      return r;
    }
    reset_residual(ll);
    o->coef_idx = 0;
  }
  ctx->sfrm_state = kSfrmPostScale;
  return 0;
}

int32_t state_post_scale(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  if (p->headroom_on) {
    if (p->core.post_scale_coeffs_v3 == nullptr) return kErrNotSupported;
    // Lossless samples carry the channel's headroom as fraction bits; the
    // post-scaling removes them with its own fraction bits, so that the
    // window step's shift leaves the integer samples.
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      ctx->v3h.ch[ch].acc_shift += p->pc[ch].headroom;
    }
    const int32_t r = p->core.post_scale_coeffs_v3(o);
    if (r < 0) return r;
    }
  ctx->sfrm_state = kSfrmDone;
  return 0;
}

int32_t state_header(DecCtx *ctx, Hdl *hdl) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  if (p->core.vld_hdr_sfrm == nullptr) return kErrNotSupported;
  int32_t r = p->core.vld_hdr_sfrm(ctx, hdl);
  if (r < 0) return r;
  if (o->sfrm_channels < 0 || o->sfrm_channels > 8) return kErrBrokenFrame;
  for (int32_t i = 0; i < o->sfrm_channels; ++i)
    if (o->sfrm_ch_idx[i] < 0 || o->sfrm_ch_idx[i] >= o->channels) return kErrBrokenFrame;
  if (p->lossless_mode != kLossySfrm) {
    p->coef_bound = static_cast<uint16_t>(o->sfrm_size);
    kwmadl_obj *ll = o->ll;
    if (ll == nullptr || (p->reduced_rate && (p->shared_res == nullptr || o->sfrm_size > p->shared_len)))
      return kErrNotSupported;
    if ((p->lossless_mode == kMixedLosslessSfrm && ll->pred_flag != 1) || (ll->pred_flag == 1 && ll->reset == 1)) {
      if ((r = kwmadp_llm_verb_reset_all_com_mllm(o, o->pc)) != 0) return r;
    }
    reset_residual(ll);
    o->coef_idx = 0;
    ctx->ch_loop = 0;
    ctx->sfrm_state = kSfrmLossless;
    return 0;
  }
  o->qstep = kwmadp_qst_calc_quant_step_pro(o->qstep_idx, 0);
  if ((r = plus_sfrm_header(ctx)) < 0) return r;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    PcInfo *pc = &o->pc[ch];
    // Runs skip positions without writing them.
    const int32_t n = p->coef_buf_len > 0 ? p->coef_buf_len : pc->xform_len;
    if (!p->pc[ch].rebuilt && pc->coef != nullptr && n > 0)
      std::memset(pc->coef, 0, sizeof(int32_t) * static_cast<size_t>(n));
  }
  o->coef_idx = static_cast<int16_t>(p->first_coef - 1);
  ctx->ch_loop = 0;
  kwmadp_reset_run_level_state(ctx);
  ctx->sfrm_state = kSfrmCoefs;
  return 0;
}

// A stereo base with channel extension folds its pair into channel 0 by
// weights of its bands' steps: the weighted levels keep these fraction bits
// (a level of 1 times 1/sqrt2 would truncate to 0), which the post-scaling
// removes with the channel's other headroom bits.
constexpr int32_t kFoldFracBits = 8;

bool folds_pair(const AudObj *o) { return o->pro->chex_on && o->channels == 2 && !o->pro->reduced_rate; }

// The levels of a folding sub-frame, base peaks included, carry the fold's
// fraction bits while they are read; the level shift is restored on every
// exit, also when the packet runs out.
struct FoldLevels {
  ProState *p;
  int32_t saved;
  FoldLevels(const AudObj *o, ProState *pro) : p(pro), saved(pro->level_shift) {
    if (folds_pair(o)) p->level_shift = saved + kFoldFracBits;
  }
  ~FoldLevels() { p->level_shift = saved; }
};

int32_t state_coefs(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  const FoldLevels fold(o, p);
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    const int32_t ch = o->sfrm_ch_idx[ctx->ch_loop];
    PcInfo *pc = &o->pc[ch];
    ProPc *pp = &p->pc[ch];
    p->rl.esc_run_width =
        static_cast<uint16_t>(kwmad_log2(static_cast<uint32_t>(pc->coded_count - 1)) + 1);
    pp->headroom = p->headroom;
    if (pc->coded) {
      const int32_t r = p->reduced_rate ? kwmadp_inv_rlc_coef_v3_ch_ht(o, ctx, pc, ch)
                                        : kwmadp_inv_rlc_coef_v3_ch(o, ctx, pc, ch);
      if (r < 0) return r;
    }
    if (pp->coded_len > p->coef_bound) p->coef_bound = pp->coded_len;
    o->coef_idx = static_cast<int16_t>(p->first_coef - 1);
    kwmadp_reset_run_level_state(ctx);
  }
  // Base peaks; a failure repeats only this step.
  const int32_t r = plus_sfrm_peaks(ctx);
  if (r < 0) return r;
  if (p->reduced_rate && o->sfrm_channels > 0) {
    const int32_t half = o->pc[o->sfrm_ch_idx[0]].sfrm_size / 2;
    if (p->coef_bound > half) p->coef_bound = static_cast<uint16_t>(half);
  }
  ctx->sfrm_state = kSfrmRecon;
  return 0;
}

int32_t state_recon(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  const CoreV3Stages &c = p->core;
  if (!c.ch_xform || !c.inv_mct || !c.inv_weight_spec_v3 ||
      (p->headroom_on && (!c.pre_scale_quant_v3 || !c.pre_scale_coeffs_v3 || !c.post_scale_coeffs_v3)) ||
      (p->low_pass && !c.low_pass2))
    return kErrNotSupported;
  bool any = false;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    PcInfo *pc = &o->pc[ch];
    pc->nonzero = 0;
    any = any || pc->coded;
    if (p->pc[ch].rebuilt || pc->coef == nullptr) continue;
    // A folded channel 0 holds channel 1's values even when it coded none.
    if (!pc->coded && !(folds_pair(o) && ch == 0))
      std::memset(pc->coef, 0, sizeof(int32_t) * static_cast<size_t>(pc->xform_len > 0 ? pc->xform_len : 0));
    else if (p->stream_start == kStreamStart) pc->nonzero = any_nonzero(pc->coef, pc->sfrm_size);
  }
  // Base plus may code channels the base left uncoded: their coefficients
  // need the same headroom steps.
  const bool scale = (any || p->bp_on) && p->headroom_on;
  if (scale && folds_pair(o)) ctx->v3h.ch[0].acc_shift += kFoldFracBits;
  int32_t r;
  if (scale && (r = c.pre_scale_quant_v3(o, 0)) < 0) return r;
  if ((r = c.ch_xform(ctx)) < 0) return r;
  if (scale && (r = c.pre_scale_coeffs_v3(o, p->pre_shift, kPreScalePlain, 1)) < 0) return r;
  if ((r = c.inv_mct(o, kPassFirst)) < 0 || (r = c.inv_mct(o, kPassSecond)) < 0) return r;
  if (scale && (r = c.pre_scale_coeffs_v3(o, 29, kPreScaleWeighted, 0)) < 0) return r;
  if (any) {
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      PcInfo *pc = &o->pc[ch];
      if (p->pc[ch].rebuilt) continue;
      if (ch == p->lfe && pc->coef != nullptr)
        for (int32_t k = p->cur_lfe_cut < 0 ? 0 : p->cur_lfe_cut; k < pc->xform_len; ++k) pc->coef[k] = 0;
      o->coef_idx = -1;
      if ((r = c.inv_weight_spec_v3(o, pc, p->pc[ch].mask_first)) < 0) return r;
    }
  }
  plus_sfrm_restore_masks(o);
  // The plus layer runs with the layout after channel extension.
  kwmadp_save_cur_ch(o);
  kwmadp_set_orig_ch(o);
  r = plus_sfrm_layer(ctx);
  kwmadp_restore_cur_ch(o);
  if (r < 0) return r;
  if (scale && (r = c.pre_scale_coeffs_v3(o, 29, kPreScalePlain, 0)) < 0) return r;
  if (any || p->fex_on || p->bp_on) {
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      PcInfo *pc = &o->pc[ch];
      if (p->pc[ch].rebuilt || pc->coef == nullptr) continue;
      if (p->low_pass) c.low_pass2(ctx, pc->coef, static_cast<uint32_t>(pc->sfrm_size / 2));
      for (int32_t k = pc->sfrm_size < 0 ? 0 : pc->sfrm_size; k < pc->xform_len; ++k) pc->coef[k] = 0;
      const int32_t s = pc->sfrm_size > 0 ? 2 * ((1 << 30) / pc->sfrm_size) : 0;
      kwmad_audct4(pc->coef, s, nullptr, pc->xform_len);
    }
    if (scale && (r = c.post_scale_coeffs_v3(o)) < 0) return r;
  }
  ctx->sfrm_state = kSfrmDone;
  return 0;
}

}  // namespace
}  // namespace olmk::wma

using namespace olmk::wma;

extern "C" {

KCMN_API int32_t kwmadp_dec_sfrm_highrate(DecCtx *ctx, Hdl *hdl) {
  if (ctx == nullptr || ctx->obj == nullptr || ctx->obj->pro == nullptr) return kErrInvalidArg;
  for (;;) {
    int32_t r;
    switch (ctx->sfrm_state) {
      case kSfrmHeader: r = state_header(ctx, hdl); break;
      case kSfrmCoefs: r = state_coefs(ctx); break;
      case kSfrmLossless: r = state_lossless(ctx); break;
      case kSfrmPostScale: r = state_post_scale(ctx); break;
      case kSfrmRecon: r = state_recon(ctx); break;
      case kSfrmDone: return 0;
      default: return kErrBrokenFrame;
    }
    if (r < 0) return r;
  }
}

KCMN_API void kwmadp_save_cur_ch(AudObj *obj) {
  if (obj == nullptr || obj->pro == nullptr) return;
  obj->pro->saved_channels = obj->channels;
  obj->pro->saved_mask = obj->channel_mask;
  obj->pro->saved = 1;
}

KCMN_API void kwmadp_restore_cur_ch(AudObj *obj) {
  if (obj == nullptr || obj->pro == nullptr) return;
  obj->channels = obj->pro->saved_channels;
  obj->channel_mask = obj->pro->saved_mask;
  obj->pro->saved = 0;
}

KCMN_API void kwmadp_set_orig_ch(AudObj *obj) {
  if (obj == nullptr || obj->pro == nullptr) return;
  obj->channels = obj->pro->post_channels;
  obj->channel_mask = obj->pro->post_mask;
}

KCMN_API void kwmadp_set_coded_ch(AudObj *obj) {
  if (obj == nullptr || obj->pro == nullptr) return;
  obj->channels = obj->pro->coded_channels;
  obj->channel_mask = obj->pro->coded_mask;
}

KCMN_API void kwmadp_init_dec_tile_hdr(DecCtx *ctx, int32_t index) {
  AudObj *o = ctx->obj;
  for (int32_t ch = 0; ch < o->channels; ++ch) {
    SfrmConfig *cfg = o->pc[ch].cfg;
    if (cfg == nullptr) continue;
    cfg[index].count = 0;
  }
}

}  // extern "C"
