// The lossless state of a decoder, and the lossless channels of WMA Pro's
// mixed and pure lossless modes: a plain Rice-coded residual per channel,
// then the channel's cascaded LMS filters, the noise-feedback factor and
// either the inverse LPC filter or a first-order predictor.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fixed.h"
#include "wma/lossless/arith.h"
#include "wma/lossless/lossless.h"

namespace olmk::wma {
namespace {

using namespace ll_arith;

using olmk::shl_wrap_mod32;

// Falls back to the coefficient buffer when the channel has no output buffer of its own; the
// closing copy in kwmadl_dec_sf_mon_u_mllm_pllm then reads and writes the same element.
int32_t *out_buffer(const AudObj *o, PcInfo *pc) {
  int32_t *y = ll_chan(o, pc)->out;
  return y ? y : pc->coef;
}

// Output at twice the coded rate: each sample scaled by 1/1.414 and doubled.
void up_rate(const AudObj *o, int32_t *y, int32_t n) {
  if (!o->ll->up_rate) return;
  // Runs from the end because the spreading is in place: writing y[2 * i] in ascending order would
  // overwrite samples not yet read. The buffer must hold 2 * n values. A sample of 1000 becomes
  // the pair 707, 707.
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t t = static_cast<int32_t>(static_cast<float>(y[i]) / 1.414f);
    y[2 * i] = t;
    y[2 * i + 1] = t;
  }
}

// Adds to each sample the already rebuilt one before it, weighted by c / 64 with rounding. With c
// = 64 and x = {10, 3}, (640 + 32) >> 6 is 10 and x[1] becomes 13. x[0] is left to the caller,
// which alone knows whether there is history.
void first_order(int32_t *x, int32_t n, int32_t c) {
  for (int32_t i = 1; i < n; ++i) x[i] = add_wrap(x[i], add_wrap(mul_wrap(c, x[i - 1]), 32) >> 6);
}

}  // namespace

kwmadl_obj *kwmadl_obj_create(AudObj *o) {
  const int32_t C = o->channels;
  kwmadl_obj *ll = static_cast<kwmadl_obj *>(std::calloc(1, sizeof(kwmadl_obj)));
  // Attached to the decoder before the remaining allocations, so that after a null return
  // kwmadl_obj_free can still find and release what was obtained.
  o->ll = ll;
  if (ll == nullptr) return nullptr;
  ll->ch = static_cast<kwmadl_chan *>(std::calloc(static_cast<size_t>(C), sizeof(kwmadl_chan)));
  ll->mc_x = static_cast<int32_t *>(std::calloc(static_cast<size_t>(C), sizeof(int32_t)));
  ll->mc_f = static_cast<int32_t *>(std::calloc(static_cast<size_t>(C), sizeof(int32_t)));
  if (!ll->ch || !ll->mc_x || !ll->mc_f) return nullptr;
  // Bit 8 of the encoder options chooses the inverse LPC filter over the first-order predictor.
  ll->lpc_opt = static_cast<uint8_t>((o->enc_options >> 8) & 1u);
  ll->headroom = o->valid_bits > 16 ? 0 : 5;
  ll->pro_q = 1;
  // The multichannel history clips to the bits per sample rounded up to bytes.
  const int32_t w = (o->valid_bits + 7) / 8 * 8;
  // For 20 valid bits w is 24, so the limits are 8388607 and -8388608. The unsigned shift keeps w
  // = 32 defined.
  ll->clip_max = static_cast<int32_t>((1u << (w - 1)) - 1u);
  ll->clip_min = -ll->clip_max - 1;
  if (kwmadl_mclms_predict_init(o, &ll->mclms, 8) < 0) return nullptr;
  kwmadl_mclms_predict_reset(o, &ll->mclms);
  for (int32_t c = 0; c < C; ++c) {
    kwmadl_chan *lc = &ll->ch[c];
    lc->cascades = 4;
    lc->transient = -1;
    // Four filters of order 256 are set up whatever the stream uses: the sub-frame header may
    // later change the count and the orders up to these limits, and it allocates nothing.
    for (int f = 0; f < 4; ++f) {
      if (kwmadl_lms_predict_init(&lc->lms[f], 256) < 0) return nullptr;
      kwmadp_reset_lms_pred(o, &lc->lms[f]);
    }
  }
  return ll;
}

void kwmadl_obj_free(AudObj *o) {
  kwmadl_obj *ll = o->ll;
  if (ll == nullptr) return;
  kwmadl_mclms_predict_free(&ll->mclms);
  // The channel array is null when creation failed early, and its filters cannot be reached once
  // it is freed.
  if (ll->ch)
    for (int c = 0; c < o->channels; ++c)
      for (int f = 0; f < 4; ++f) kwmadl_lms_predict_free(&ll->ch[c].lms[f]);
  std::free(ll->ch);
  std::free(ll->mc_x);
  std::free(ll->mc_f);
  std::free(ll);
  o->ll = nullptr;
}

// Until reset_seen is set again, predicted sub-frames are refused as corrupt, since their filter
// history no longer fits the stream.
void kwmadl_pro_restart(AudObj *o) {
  if (o->ll != nullptr) o->ll->reset_seen = 0;
}

// Touches only the channels of the current sub-frame. Unlike reset_actions it resets all four
// filters whatever the channel's cascade count, and leaves the multichannel predictor, the
// transient position and reset_seen alone.
int32_t kwmadp_llm_verb_reset_all_com_mllm(AudObj *o, PcInfo *pcs) {
  kwmadl_obj *ll = o->ll;
  ll->cascade_send = 0;
  for (int32_t k = 0; k < o->sfrm_channels; ++k) {
    kwmadl_chan *lc = ll_chan(o, &pcs[o->sfrm_ch_idx[k]]);
    std::memset(lc->lpc_hist, 0, sizeof lc->lpc_hist);
    std::memset(lc->flt_hist, 0, sizeof lc->flt_hist);
    for (int f = 0; f < 4; ++f) kwmadp_reset_lms_pred(o, &lc->lms[f]);
    lc->ave_sum = 0;
  }
  return 0;
}

int32_t kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(AudObj *o, DecCtx *ctx, PcInfo *pc) {
  kwmadl_obj *ll = o->ll;
  kwmadl_chan *lc = ll_chan(o, pc);
  const int32_t n = o->sfrm_size, B = o->valid_bits, H = ll->headroom;
  int32_t *x = pc->coef;
  if (ll->raw_pcm) {
    // Verbatim samples take the headroom only, like reconstructed ones: a
    // doubled sample would leave the decoder at twice the coded level.
    for (; ll->sample_idx < n; ++ll->sample_idx) {
      if (avail(ctx) < B) return kErrOnHold;
      x[ll->sample_idx] = shl_wrap_mod32(sext(rd(ctx, B), B), H);
    }
    return 0;
  }
  // The residual is already decoded; reading again would consume bits that belong to what follows.
  if (ll->part > 0) return 0;
  for (;;) {
    switch (ll->res_sub) {
      case kResLpcCoefs: {
        if (ll->lpc_opt && ll->lpc_flag) {
          // Integer and fractional bits together: 3 and 10 give a 13-bit two's complement
          // coefficient.
          const int32_t w = ll->lpc_int_bits + ll->lpc_scaling;
          for (; ll->lpc_idx < ll->lpc_order && ll->lpc_idx < 32; ++ll->lpc_idx) {
            if (avail(ctx) < w) return kErrOnHold;
            lc->lpc_coef[ll->lpc_idx] = sext(rd(ctx, w), w);
          }
        }
        ll->res_sub = kResRiceK;
        break;
      }
      case kResRiceK: {
        if (avail(ctx) < 5) return kErrOnHold;
        const uint32_t k = rd(ctx, 5);
        if (k > static_cast<uint32_t>(B)) {
          say_corrupt();
          return kErrBrokenFrame;
        }
        ll->rice_k = static_cast<uint16_t>(k);
        ll->sample_idx = 0;
        ll->first_sub = kFirstBitUnread;
        ll->code_sub = kCodeUnary;
        ll->res_sub = kResSamples;
        break;
      }
      case kResSamples: {
        // After a reset the first sample is sent whole instead of Rice coded. Its top bit is kept
        // in first_bit, so an on-hold return before the other B bits does not lose it. With B =
        // 16, a first bit of 1 and 0xFFFE give the 17-bit value -2.
        if (ll->reset && ll->sample_idx == 0 && n > 0) {
          if (ll->first_sub == kFirstBitUnread) {
            if (avail(ctx) < 1) return kErrOnHold;
            ll->first_bit = static_cast<uint8_t>(rd(ctx, 1));
            ll->first_sub = kFirstBitRead;
          }
          if (avail(ctx) < B) return kErrOnHold;
          x[0] = sext(rd(ctx, B) | (static_cast<uint32_t>(ll->first_bit) << B), B + 1);
          ll->sample_idx = 1;
        }
        const int32_t k = ll->rice_k;
        while (ll->sample_idx < n) {
          if (ll->code_sub == kCodeUnary) {
            const int32_t r = unary_prefix(ctx, &ll->unary);
            if (r != 0) return r;
            ll->code_sub = kCodeRemainder;
          }
          if (avail(ctx) < k) return kErrOnHold;
          const uint32_t rem = rd(ctx, k);
          // With k = 3, a prefix of 2 and a remainder of 5 this stores 21, still in its unsigned
          // form.
          x[ll->sample_idx] = static_cast<int32_t>((k >= 32 ? 0u : ll->unary << k) + rem);
          ++ll->sample_idx;
          ll->unary = 0;
          ll->code_sub = kCodeUnary;
        }
        // Signs are unfolded only once the whole block is in, so a resumed call cannot unfold a
        // sample twice: 20 becomes 10 and 21 becomes -11. After a reset x[0] is already signed and
        // is skipped.
        for (int32_t i = ll->reset ? 1 : 0; i < n; ++i) {
          const int32_t v = x[i];
          x[i] = (v & 1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(add_wrap(v, 1) >> 1)) : (v >> 1);
        }
        ll->res_sub = kResLpcCoefs;
        ll->code_sub = kCodeUnary;
        ll->sample_idx = 0;
        ll->unary = 0;
        ll->part = 1;
        return 0;
      }
      default:
        return kErrBrokenFrame;
    }
  }
}

int32_t kwmadl_dec_sf_mon_u_mllm_pllm(AudObj *o, DecCtx *ctx, PcInfo *pc) {
  (void)ctx;
  kwmadl_obj *ll = o->ll;
  kwmadl_chan *lc = ll_chan(o, pc);
  const int32_t n = o->sfrm_size;
  int32_t *x = pc->coef, *y = out_buffer(o, pc);
  if (ll->raw_pcm) {
    up_rate(o, y, n);
    return 0;
  }
  // The steps below touch x[0] and x[n - 1], which an empty sub-frame does not have.
  if (n < 1) return 1;
  const int32_t c = ll->fo_coef;
  if (ll->pred_flag == 1 && ll->pred_off1 != 1 && ll->pred_off2 != 1) {
    if (!ll->reset_seen) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    const bool wide = o->valid_bits > 16;
    // The cascade is undone from its last filter to its first; each stage works in place on the
    // output of the one before.
    for (int k = (lc->cascades > 4 ? 4 : lc->cascades) - 1; k >= 0; --k) {
      if (wide) kwmadl_lms_predict_32(&lc->lms[k], x, n);
      else kwmadp_dec_lms_pred_i16_c(&lc->lms[k], x, n);
    }
    if (ll->lpc_opt) {
      kwmadl_noise_fb_flt_dec(x, n, ll->pro_q);
      if (ll->lpc_flag) kwmadp_lpc_fltring_inv(o, x, lc->lpc_hist, x, lc->lpc_coef, n, ll->lpc_order);
    } else {
      // Without a reset the first sample is predicted from the last one of the previous sub-frame,
      // which flt_hist[0] carries over.
      if (!ll->reset) x[0] = add_wrap(x[0], add_wrap(mul_wrap(c, lc->flt_hist[0]), 32) >> 6);
      first_order(x, n, c);
      lc->flt_hist[0] = x[n - 1];
    }
    // This branch's result is reversed in place. It has to come after flt_hist[0] is saved, which
    // needs the last sample in filter order.
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
      const int32_t t = x[i];
      x[i] = x[j];
      x[j] = t;
    }
  } else {
    // This branch predicts x[0] from nothing, so it accepts only sub-frames that start afresh.
    if (!ll->reset) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    kwmadl_noise_fb_flt_dec(x, n, ll->pro_q);
    if (ll->lpc_opt) {
      if (ll->lpc_flag) kwmadp_lpc_fltring_inv(o, x, lc->lpc_hist, x, lc->lpc_coef, n, ll->lpc_order);
    } else {
      first_order(x, n, c);
    }
  }
  // With a headroom of 5 a sample of 100 leaves as 3200.
  for (int32_t i = 0; i < n; ++i) y[i] = shl_wrap_mod32(x[i], ll->headroom);
  up_rate(o, y, n);
  return 1;
}

}  // namespace olmk::wma
