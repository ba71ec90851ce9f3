// Lossless sub-frame decoder: channel selection, the sub-frame header, the
// residual blocks with their adaptive Golomb-like code, and the prediction
// stages run backwards (cascaded LMS, multichannel LMS, inter-channel step,
// all-pole filter, quantisation step, inverse LPC, padding shift).
// Resumable: a field is read only when all its bits are in the packet; else
// the decoder answers "on hold" with its position kept for the next packet.
#include <cstdio>
#include <cstring>

#include "wma/lossless/arith.h"
#include "wma/lossless/lossless.h"

namespace wma {
namespace {

using namespace ll_arith;

void corrupt_a() { std::puts("We encountered a bit stream corruption!"); }
void corrupt_b() { std::puts("We encountered bit stream corruption!"); }
void corrupt_c() { std::puts("encountered bit stream corruption!"); }


int32_t ceil_log2(uint32_t x) {
  int32_t w = 0;
  while (w < 32 && (uint64_t{1} << w) < x) ++w;
  return w;
}

// A sent predictor coefficient of width w under scaling s, as a Q(s) value.
int16_t coef_value(uint32_t v, int32_t w, int32_t s) {
  const int32_t t = static_cast<int32_t>(v << (32 - w)) >> (30 - s);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(t)));
}

int32_t *samples(const PcInfo *pc) { return pc->coef + pc->pos_in_frame; }

int32_t select_channels(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  const int32_t C = o->channels, N = o->frame;
  if (o->version < 3) {
    corrupt_a();
    return kErrBrokenFrame;
  }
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
    remaining -= pc->pos_in_frame;
    if (pc->sfrm_idx >= pc->cfg->count) continue;
    const int16_t *sz = pc->cfg->sizes;
    const int i = pc->sfrm_idx;
    if (pc->pos_in_frame != min_start || sz[i] != min_size) continue;
    o->sfrm_ch_idx[listed++] = static_cast<int16_t>(c);
    remaining -= sz[i];
    pc->prev = sz[i - 1];
    pc->cur = sz[i];
    pc->next = i + 1 < pc->cfg->count ? sz[i + 1] : sz[i];
    pc->sfrm_size = sz[i];
    pc->xform_len = sz[i];
  }
  o->sfrm_channels = static_cast<int16_t>(listed);
  if (listed == 0 || listed > C || remaining < 0 || min_size < 1) {
    corrupt_a();
    return kErrBrokenFrame;
  }
  ctx->frame_complete = remaining == 0;
  o->sfrm_size = min_size;
  return 0;
}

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
  ll->reset_seen = 1;
}

// Per-channel cascade parameters (header sub-state 33).
int32_t cascade_params(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    kwmadl_chan *lc = ll_chan(o, &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]]);
    if (ll->par_sub == 0) {
      if (avail(ctx) < 3) return kErrOnHold;
      const int32_t n = static_cast<int32_t>(rd(ctx, 3)) + 1;
      if (n > 4) {
        corrupt_b();
        return kErrBrokenFrame;
      }
      lc->cascades = static_cast<int16_t>(n);
      ll->par_sub = 1;
      ll->filt_idx = 0;
    }
    if (ll->par_sub == 1) {
      for (; ll->filt_idx < lc->cascades; ++ll->filt_idx) {
        if (avail(ctx) < 7) return kErrOnHold;
        const int32_t order = 8 * static_cast<int32_t>(rd(ctx, 7)) + 8;
        if (order > 256) {
          corrupt_c();
          return kErrBrokenFrame;
        }
        lc->lms[ll->filt_idx].order = order;
      }
      ll->par_sub = 2;
      ll->filt_idx = 0;
    }
    if (ll->par_sub == 2) {
      for (; ll->filt_idx < lc->cascades; ++ll->filt_idx) {
        if (avail(ctx) < 4) return kErrOnHold;
        const int32_t s = static_cast<int32_t>(rd(ctx, 4));
        if (s > 12) {
          corrupt_c();
          return kErrBrokenFrame;
        }
        lc->lms[ll->filt_idx].scaling = s;
      }
      ll->par_sub = 3;
      ll->filt_idx = 0;
      ll->coef_sub = 0;
    }
    if (ll->par_sub == 3 && ll->cascade_send) {
      for (; ll->filt_idx < lc->cascades; ++ll->filt_idx) {
        kwmadl_lms_state *f = &lc->lms[ll->filt_idx];
        if (ll->coef_sub == 0) {
          const int32_t w = ceil_log2(static_cast<uint32_t>(f->order));
          if (avail(ctx) < w) return kErrOnHold;
          f->sent = static_cast<int32_t>(rd(ctx, w)) + 1;
          ll->coef_sub = 1;
        }
        if (ll->coef_sub == 1) {
          const int32_t w = ceil_log2(static_cast<uint32_t>(f->scaling + 1));
          if (avail(ctx) < w) return kErrOnHold;
          f->width = static_cast<int32_t>(rd(ctx, w)) + 2;
          ll->coef_sub = 2;
          ll->coef_idx = 0;
        }
        for (; ll->coef_idx < f->sent; ++ll->coef_idx) {
          if (avail(ctx) < f->width) return kErrOnHold;
          f->sent_coef[ll->coef_idx] = coef_value(rd(ctx, f->width), f->width, f->scaling);
        }
        ll->coef_sub = 0;
      }
    }
    ll->par_sub = 0;
    ll->filt_idx = 0;
  }
  return 0;
}

int32_t header(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  kwmadl_mclms_state *mc = &ll->mclms;
  const int32_t C = o->channels;
  for (;;) {
    switch (ll->hdr_sub) {
      case 0: {
        const int32_t r = select_channels(ctx);
        if (r != 0) return r;
        ll->hdr_sub = 2;
        break;
      }
      case 2:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->reset = static_cast<int32_t>(rd(ctx, 1));
        if (o->sfrm_channels != C) {
          corrupt_a();
          return kErrBrokenFrame;
        }
        ll->hdr_sub = ll->reset ? 18 : 1;
        break;
      case 18:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->arith = static_cast<uint8_t>(rd(ctx, 1));
        if (ll->arith) {
          corrupt_a();
          return kErrBrokenFrame;
        }
        ll->hdr_sub = 17;
        break;
      case 17:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->all_pole = static_cast<uint8_t>(rd(ctx, 1));
        ll->hdr_sub = 3;
        break;
      case 3:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->inter_ch = static_cast<uint8_t>(rd(ctx, 1));
        ll->hdr_sub = 19;
        break;
      case 19:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->mclms_on = static_cast<uint8_t>(rd(ctx, 1));
        ll->hdr_sub = 20;
        break;
      case 20:
        if (ll->all_pole) {
          if (avail(ctx) < 4) return kErrOnHold;
          const int32_t p = static_cast<int32_t>(rd(ctx, 4)) + 1;
          if (p > 4) {
            corrupt_a();
            return kErrBrokenFrame;
          }
          ll->ap_order = p;
        }
        ll->hdr_sub = 21;
        break;
      case 21:
        if (ll->all_pole) {
          if (avail(ctx) < 4) return kErrOnHold;
          const int32_t s = static_cast<int32_t>(rd(ctx, 4));
          if (s > 12) {
            corrupt_a();
            return kErrBrokenFrame;
          }
          ll->ap_scaling = static_cast<int16_t>(s);
        }
        ll->ap_idx = 0;
        ll->hdr_sub = 22;
        break;
      case 22:
        if (ll->all_pole)
          for (; ll->ap_idx < ll->ap_order; ++ll->ap_idx) {
            if (avail(ctx) < ll->ap_scaling) return kErrOnHold;
            ll->ap_coef[ll->ap_idx] = static_cast<int32_t>(rd(ctx, ll->ap_scaling)) + 1;
          }
        ll->hdr_sub = 23;
        break;
      case 23:
        if (ll->mclms_on) {
          if (avail(ctx) < 4) return kErrOnHold;
          const int32_t m = 2 * static_cast<int32_t>(rd(ctx, 4)) + 2;
          if (m > mc->max_order) {
            corrupt_a();
            return kErrBrokenFrame;
          }
          mc->order = m;
        }
        ll->hdr_sub = 24;
        break;
      case 24:
        if (ll->mclms_on) {
          if (avail(ctx) < 4) return kErrOnHold;
          const int32_t s = static_cast<int32_t>(rd(ctx, 4));
          if (s > 12) {
            corrupt_a();
            return kErrBrokenFrame;
          }
          mc->scaling = s;
          kwmadl_mclms_predict_reset(o, mc);
        }
        ll->hdr_sub = 25;
        break;
      case 25:
        if (ll->mclms_on) {
          if (avail(ctx) < 1) return kErrOnHold;
          ll->mclms_send = static_cast<uint8_t>(rd(ctx, 1));
        }
        ll->hdr_sub = 26;
        break;
      case 26:
        if (ll->mclms_on && ll->mclms_send) {
          const int32_t w = ceil_log2(static_cast<uint32_t>(mc->scaling + 1));
          if (avail(ctx) < w) return kErrOnHold;
          const int32_t v = static_cast<int32_t>(rd(ctx, w));
          if (v > mc->scaling) {
            corrupt_b();
            return kErrBrokenFrame;
          }
          mc->width = v + 2;
        }
        ll->coef_idx = 0;
        ll->hdr_sub = 27;
        break;
      case 27:
        if (ll->mclms_on && ll->mclms_send) {
          const int32_t total = mc->order * C * C;
          for (; ll->coef_idx < total; ++ll->coef_idx) {
            if (avail(ctx) < mc->width) return kErrOnHold;
            mc->sent_coef[ll->coef_idx] = coef_value(rd(ctx, mc->width), mc->width, mc->scaling);
          }
        }
        ll->coef_idx = 0;
        ll->hdr_sub = 28;
        break;
      case 28:
        if (ll->mclms_on && ll->mclms_send) {
          // Entries [i][j], j < i, in row order; coef_idx counts them.
          const int32_t total = C * (C - 1) / 2;
          for (; ll->coef_idx < total; ++ll->coef_idx) {
            if (avail(ctx) < mc->width) return kErrOnHold;
            int32_t i = 1, k = ll->coef_idx;
            while (k >= i) {
              k -= i;
              ++i;
            }
            mc->sent_cur[i * C + k] = coef_value(rd(ctx, mc->width), mc->width, mc->scaling);
          }
        }
        ll->hdr_sub = 29;
        break;
      case 29:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->cascade_send = static_cast<uint8_t>(rd(ctx, 1));
        ctx->ch_loop = 0;
        ll->par_sub = 0;
        ll->filt_idx = 0;
        ll->coef_sub = 0;
        ll->hdr_sub = 33;
        break;
      case 33: {
        const int32_t r = cascade_params(ctx);
        if (r != 0) return r;
        ctx->ch_loop = 0;
        ll->hdr_sub = 34;
        break;
      }
      case 34:
        if (avail(ctx) < 3) return kErrOnHold;
        ll->mean_shift = static_cast<uint16_t>(rd(ctx, 3));
        ll->hdr_sub = 35;
        break;
      case 35: {
        if (avail(ctx) < 8) return kErrOnHold;
        const int32_t q = static_cast<int32_t>(rd(ctx, 8)) + 1;
        if (q > 128) {
          corrupt_a();
          return kErrBrokenFrame;
        }
        ll->qstep = static_cast<int16_t>(q);
        reset_actions(ctx);
        ll->hdr_sub = 1;
        break;
      }
      case 1:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->raw_pcm = static_cast<int32_t>(rd(ctx, 1));
        if (ll->raw_pcm)
          for (int32_t k = 0; k < o->sfrm_channels; ++k) ctx->pc[o->sfrm_ch_idx[k]].coded = 1;
        ll->hdr_sub = ll->raw_pcm ? 50 : 32;
        break;
      case 32:
        if (avail(ctx) < o->sfrm_channels) return kErrOnHold;
        for (int32_t k = 0; k < o->sfrm_channels; ++k) ctx->pc[o->sfrm_ch_idx[k]].coded = rd(ctx, 1);
        ll->hdr_sub = 49;
        break;
      case 49:
        ll->lpc_flag = 0;
        ll->hdr_sub = ll->lpc_opt ? 38 : 50;
        break;
      case 38:
        if (avail(ctx) < 1) return kErrOnHold;
        ll->lpc_flag = static_cast<uint8_t>(rd(ctx, 1));
        ll->hdr_sub = ll->lpc_flag ? 37 : 50;
        break;
      case 37:
        if (avail(ctx) < 5) return kErrOnHold;
        ll->lpc_order = static_cast<int16_t>(rd(ctx, 5) + 1);
        ll->hdr_sub = 44;
        break;
      case 44: {
        if (avail(ctx) < 4) return kErrOnHold;
        const int32_t s = static_cast<int32_t>(rd(ctx, 4));
        if (s > 12) {
          corrupt_a();
          return kErrBrokenFrame;
        }
        ll->lpc_scaling = static_cast<int16_t>(s);
        ll->hdr_sub = 46;
        break;
      }
      case 46:
        if (avail(ctx) < 3) return kErrOnHold;
        ll->lpc_int_bits = static_cast<int16_t>(rd(ctx, 3) + 1);
        ctx->ch_loop = 0;
        ll->lpc_idx = 0;
        ll->hdr_sub = 47;
        break;
      case 47: {
        const int32_t w = ll->lpc_int_bits + ll->lpc_scaling;
        for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
          kwmadl_chan *lc = ll_chan(o, &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]]);
          for (; ll->lpc_idx < ll->lpc_order; ++ll->lpc_idx) {
            if (avail(ctx) < w) return kErrOnHold;
            lc->lpc_coef[ll->lpc_idx] = sext(rd(ctx, w), w);
          }
          ll->lpc_idx = 0;
        }
        ctx->ch_loop = 0;
        ll->hdr_sub = 50;
        break;
      }
      case 50:
        if (avail(ctx) < 1) return kErrOnHold;
        if (rd(ctx, 1)) {
          ll->hdr_sub = 51;
        } else {
          ll->pad = 0;
          ll->hdr_sub = 10;
        }
        break;
      case 51: {
        if (avail(ctx) < 5) return kErrOnHold;
        const int32_t pv = static_cast<int32_t>(rd(ctx, 5));
        if (pv >= o->valid_bits) {
          corrupt_a();
          return kErrBrokenFrame;
        }
        ll->pad = static_cast<uint8_t>(pv);
        ll->hdr_sub = 10;
        break;
      }
      case 10:
        return 0;
      default:
        return kErrBrokenFrame;
    }
  }
}

int32_t raw_samples(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  const int32_t n = ctx->pc[o->sfrm_ch_idx[0]].sfrm_size;
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]];
    if (ll->pad >= o->valid_bits) {
      corrupt_a();
      return kErrBrokenFrame;
    }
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
    ll->sample_idx = 0;
  }
  return 0;
}

}  // namespace

// Counts the 1-bits of a unary prefix up to its 0-bit, a cache word at a time.
int32_t unary_prefix(DecCtx *ctx, uint32_t *q) {
  kcmn_bsr *r = &ctx->pkt.r;
  for (;;) {
    if (r->bits <= 0) {
      if (avail(ctx) <= 0) return kErrOnHold;
      if (r->fill(r, 4) != 0) return kErrReaderEmpty;
      if (r->bits <= 0) return kErrReaderEmpty;
    }
    const uint32_t inv = ~r->cache;
    const int32_t ones = inv == 0 ? 32 : __builtin_clz(inv);
    if (ones < r->bits) {
      *q += static_cast<uint32_t>(ones);
      const int32_t used = ones + 1;
      r->cache = used >= 32 ? 0u : r->cache << used;
      r->bits -= used;
      return 0;
    }
    *q += static_cast<uint32_t>(r->bits);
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
      case 0:
        if (pc->pos_in_frame >= o->frame || pc->pos_in_frame + n > o->frame || lc->cascades < 1 || lc->cascades > 4) {
          corrupt_a();
          return kErrBrokenFrame;
        }
        ll->res_sub = 2;
        break;
      case 2:
        if (avail(ctx) < 1) return kErrOnHold;
        if (rd(ctx, 1)) {
          ll->res_sub = 3;
        } else {
          lc->transient = -1;
          ll->res_sub = 9;
        }
        break;
      case 3: {
        const int32_t w = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n)));
        if (avail(ctx) < w) return kErrOnHold;
        lc->transient = static_cast<int32_t>(rd(ctx, w));
        ll->res_sub = 9;
        break;
      }
      case 9:
        if (ll->reset) {
          if (avail(ctx) < B) return kErrOnHold;
          lc->ave_sum = rd(ctx, B) << 6;
        }
        ll->sample_idx = 0;
        ll->first_sub = 0;
        ll->code_sub = 0;
        ll->unary = 0;
        ll->res_sub = 10;
        break;
      case 10: {
        if (ll->reset && ll->sample_idx == 0) {
          if (ll->inter_ch) {
            if (ll->first_sub == 0) {
              if (avail(ctx) < 1) return kErrOnHold;
              ll->first_bit = static_cast<uint8_t>(rd(ctx, 1));
              ll->first_sub = 1;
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
          if (ll->code_sub == 0) {
            const int32_t r = unary_prefix(ctx, &ll->unary);
            if (r != 0) return r;
            ll->code_sub = ll->unary >= 32 ? 1 : 3;
          }
          if (ll->code_sub == 1) {
            if (avail(ctx) < 5) return kErrOnHold;
            ll->esc_width = rd(ctx, 5) + 1;
            ll->code_sub = 2;
          }
          if (ll->code_sub == 2) {
            if (avail(ctx) < static_cast<int32_t>(ll->esc_width)) return kErrOnHold;
            ll->unary += rd(ctx, static_cast<int32_t>(ll->esc_width));
            ll->code_sub = 3;
          }
          const uint32_t sum = lc->ave_sum;
          const uint32_t mean = (sum + (1u << s)) >> (s + 1);
          uint32_t k;
          kwmadl_clz_imean(mean, &k);
          if (avail(ctx) < static_cast<int32_t>(k)) return kErrOnHold;
          const uint32_t rem = rd(ctx, static_cast<int32_t>(k));
          const uint32_t v = (k >= 32 ? 0u : ll->unary << k) + rem;
          lc->ave_sum = sum + v - (sum >> s);
          x[ll->sample_idx] = static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u)));
          ++ll->sample_idx;
          ll->unary = 0;
          ll->code_sub = 0;
        }
        ll->res_sub = 11;
        break;
      }
      case 11:
        if (ll->sample_idx > n) {
          corrupt_c();
          return kErrBrokenFrame;
        }
        if (ll->reset) lc->hs_carry = n;
        kwmadl_lms_predict_helper(ctx, pc, pc, x, n);
        ll->sample_idx = 0;
        ll->res_sub = 0;
        ll->code_sub = 0;
        ll->first_sub = 0;
        return 0;
      default:
        return kErrBrokenFrame;
    }
  }
}

int32_t residuals(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  if (!o->ll->reset_seen) {
    corrupt_b();
    return kErrBrokenFrame;
  }
  for (; ctx->ch_loop < o->sfrm_channels; ++ctx->ch_loop) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[ctx->ch_loop]];
    if (!pc->coded) continue;
    const int32_t r = residual_block(ctx, pc);
    if (r != 0) return r;
  }
  return 0;
}

int32_t reconstruct(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  kwmadl_obj *ll = o->ll;
  const int32_t C = o->channels, L = o->sfrm_channels;
  const int32_t n = ctx->pc[o->sfrm_ch_idx[0]].sfrm_size;
  for (int32_t k = 0; k < L; ++k) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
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
      a[i] = subw(a[i], b[i] >> 1);
      b[i] = addw(b[i], a[i]);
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
        for (int32_t j = 0; j < p; ++j) acc = addw(acc, mulw(ll->ap_coef[j], j < i ? x[i - 1 - j] : h[j - i]));
        x[i] = addw(x[i], acc >> S);
      }
      if (n >= p) {
        for (int32_t j = 0; j < p; ++j) h[j] = x[n - 1 - j];
      } else {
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
      for (int32_t i = 0; i < n; ++i) x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << ll->pad);
    }
    pc->pos_in_frame = static_cast<int16_t>(pc->pos_in_frame + n);
    ll_chan(o, pc)->decoded += n;
  }
}

}  // namespace

void kwmadl_clz_imean(uint32_t mean, uint32_t *k) {
  uint32_t w = 0;
  while (w < 32 && (uint64_t{1} << w) < mean) ++w;
  *k = w;
}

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
        ctx->ch_loop = 0;
        ll->res_sub = 0;
        ll->code_sub = 0;
        ll->lpc_idx = 0;
        ll->sample_idx = 0;
        ll->unary = 0;
        break;
      }
      case kSfrmResidual: {
        const int32_t r = ll->raw_pcm ? raw_samples(ctx) : residuals(ctx);
        if (r != 0) return r;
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

}  // namespace wma
