// Frame header, sub-frame configuration and sub-frame header of version 1
// and 2 streams. The parsers are resumable: a field that does not fit in
// the bits left is not touched, and the next call (after the next packet is
// attached) reads it again.
#include <cmath>
#include <cstring>

#include "wma/core/records.h"
#include "wma/core/window_tables.h"

namespace olmk::wma {
namespace {

// Steps of the versions 1/2 sub-frame header (DecCtx::hdr_state).
enum SfrmHeaderStep : uint8_t {
  kShSizes = kSfrmHdrStart,  // the next sub-frame's size; channels and window shapes
  kShQStep = 4,              // the quantiser step, in 7-bit increments
  kShNoiseFlags = 6,         // per band: substituted by noise
  kShNoisePowers = 7,        // the powers of the noise bands
  kShMaskUpdate = 8,         // one bit: new masks in this sub-frame
  kShEnvelopes = 9,          // band masks, or the LPC envelopes
  kShDone = 10,
  kShChannels = 52,          // mid/side and the coded flags of the channels
  kShUncodedLpc = 53,        // LPC mode with no channel coded: the envelopes only
};

uint32_t rd(PktReader *p, int32_t n) { return kcmn_bsr_read(&p->r, n); }

int32_t size_code_bits(const AudObj *o) {
  return static_cast<int32_t>(kwmad_log2(kwmad_log2(static_cast<uint32_t>(o->max_sfrm)))) + 1;
}

}  // namespace

void calc_q1_q2(const AudObj *, int32_t, int16_t prev, int16_t cur, int16_t *q1, uint16_t *q2) {
  if (cur > prev) {
    *q1 = static_cast<int16_t>((cur - prev) / 2);
    *q2 = static_cast<uint16_t>((cur + prev) / 2);
  } else {
    *q1 = 0;
    *q2 = static_cast<uint16_t>(cur);
  }
}

void calc_q3_q4(const AudObj *, int32_t, int16_t cur, int16_t next, int16_t base, int16_t *q3, uint16_t *q4) {
  if (cur > next) {
    *q3 = static_cast<int16_t>(base + (cur - next) / 2);
    *q4 = static_cast<uint16_t>(base + (cur + next) / 2);
  } else {
    *q3 = base;
    *q4 = static_cast<uint16_t>(2 * base);
  }
}

void set_adj_vals(AudObj *o, int16_t) {
  o->out_dbl_frame = o->dbl_frame;
  o->out_frame = o->frame;
  o->adj_high_cut = o->high_cut;
}

int32_t frame_header(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  if (o->var_sizes && o->max_sfrm < 2) return kErrBrokenFrame;
  while (ctx->hdr_state != kFhDone) {
    if (ctx->hdr_state == kFhNew && o->var_sizes) {
      if (p->no_input) return kErrOnHold;
      const int32_t nb = size_code_bits(o);
      if (bits_avail(*p) < 2 * nb) return kErrOnHold;
      const uint32_t a = rd(p, nb), b = rd(p, nb);
      const int32_t prev = static_cast<int16_t>(o->frame >> a), cur = static_cast<int16_t>(o->frame >> b);
      if (a > 15 || b > 15 || prev < o->min_sfrm || prev > o->frame || cur < o->min_sfrm || cur > o->frame)
        return kErrBrokenFrame;
      for (int c = 0; c < o->channels; ++c) {
        SfrmConfig *sc = ctx->pc[c].cfg;
        sc->sizes[-1] = static_cast<int16_t>(prev);
        sc->sizes[0] = static_cast<int16_t>(cur);
        sc->assigned = 0;
        sc->count = 1;
      }
    }
    ctx->hdr_state = kFhDone;  // versions 1 and 2 have nothing else in the frame header
  }
  return 0;
}

int32_t adapt_subframe(AudObj *o) {
  DecCtx *ctx = o->ctx;
  for (int li = 0; li < o->sfrm_channels; ++li) {
    const int c = o->sfrm_ch_idx[li];
    PcInfo *pc = &ctx->pc[c];
    SfrmConfig *sc = pc->cfg;
    const int i = pc->sfrm_idx;
    if (i < 0 || i >= 33) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    const int16_t prev = sc->sizes[i - 1], cur = sc->sizes[i], next = sc->sizes[i + 1];
    int32_t level = 0;
    if (sc->count >= 2) level = cur > 0 ? static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(o->frame / cur))) : 0;
    if (level >= o->size_count || cur < 1 || prev < 1 || next < 1) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    o->cur_bands = o->band_counts[level];
    o->cur_edges = o->band_edges[level];
    o->low_cut = o->frame_low_cut * cur / o->frame;
    o->high_cut = o->frame_high_cut * cur / o->frame;
    pc->sfrm_size = cur;
    o->sfrm_size = cur;
    pc->coded_count = o->high_cut - o->low_cut;
    if (o->noise_subst) {
      const float fc = o->high_freq * static_cast<float>(cur);
      int32_t ns = static_cast<int32_t>((fc + fc) / static_cast<float>(o->sample_rate) + 0.5f);
      if (ns > cur) ns = cur;
      o->noise_start = ns;
      o->first_noise_band = o->first_noise_band_of[level];
    }
    pc->xform_len = cur;
    if (li == 0) set_adj_vals(o, cur);
    pc->prev = prev;
    pc->cur = cur;
    pc->next = next;
    calc_q1_q2(o, 1, prev, cur, &pc->q1, &pc->q2);
    calc_q3_q4(o, 1, cur, next, cur, &pc->q3, &pc->q4);

    const int32_t w = prev < cur ? prev : cur;
    if (w >= 64 && w <= 2048 && (w & (w - 1)) == 0) {
      const WindowChain start = window_chain_v12(kwmads_tbl_rg_sin_cos_tables[w / 128]);
      pc->w_sin = start.sin;
      pc->w_cos = start.cos;
      pc->w_nsin = start.nsin;
      pc->w_cos2 = start.cos2;
      pc->w_step = start.step;
    } else {
      const double a = 3.14159265358979323846 / (4.0 * w);
      pc->w_sin = static_cast<int32_t>(1073741823.0 * std::sin(a));
      pc->w_cos = static_cast<int32_t>(1073741823.0 * std::cos(a));
      pc->w_nsin = static_cast<int32_t>(-1073741823.0 * std::sin(a));
      pc->w_cos2 = pc->w_cos;
      pc->w_step = static_cast<int32_t>(2147483647.0 * std::sin(3.14159265358979323846 / (2.0 * w)));
    }
  }
  return 0;
}

namespace {

// The next step, with the channel and band counters at their start.
int32_t restart_loops_at(DecCtx *ctx, SfrmHeaderStep next) {
  ctx->ch_loop = 0;
  ctx->band_loop = 0;
  ctx->hdr_state = next;
  return 0;
}

// The next sub-frame's size joins each channel's configuration; the sizes
// then set the bands, cut-offs and window of the sub-frame.
int32_t read_sizes(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  const int nch = o->channels;
  int16_t next = static_cast<int16_t>(o->frame);
  if (o->var_sizes) {
    const int32_t nb = size_code_bits(o);
    if (p->no_input || bits_avail(*p) < nb) return kErrOnHold;
    const uint32_t code = rd(p, nb);
    const int32_t v = code > 15 ? 0 : o->frame >> code;
    if (v < o->min_sfrm || v > o->frame) return kErrBrokenFrame;
    next = static_cast<int16_t>(v);
  }
  o->sfrm_channels = static_cast<int16_t>(nch);
  for (int c = 0; c < nch; ++c) {
    o->sfrm_ch_idx[c] = static_cast<int16_t>(c);
    SfrmConfig *sc = ctx->pc[c].cfg;
    const int i = ctx->pc[c].sfrm_idx;
    if (i < 0 || i >= 32) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    if (sc->sizes[i] + sc->assigned < o->frame) {
      sc->sizes[i + 1] = next;
      sc->assigned = static_cast<int16_t>(sc->assigned + sc->sizes[i]);
      if (sc->sizes[i + 1] + sc->assigned > o->frame || sc->count >= 32) {
        say_corrupt();
        return kErrBrokenFrame;
      }
      sc->count = static_cast<int16_t>(sc->count + 1);
    } else {
      ctx->frame_complete = 1;
      sc->sizes[i + 1] = next;
    }
  }
  const int32_t r = adapt_subframe(o);
  if (r < 0) return r;
  for (int c = 0; c < nch; ++c) {
    PcInfo *pc = &ctx->pc[c];
    pc->coef = o->history + c * (3 * o->frame / 2) + o->frame / 2 + pc->pos_in_frame;
    pc->pos_in_frame = static_cast<int16_t>(pc->pos_in_frame + pc->xform_len);
  }
  ctx->hdr_state = kShChannels;
  return 0;
}

// The coefficient tables of the second channel follow the entropy set and
// whether the pair is mid/side coded.
void pick_second_channel_tables(const AudObj *o, uint8_t ms, PcInfo *pc) {
  switch (o->entropy_set * 2 + (ms ? 1 : 0)) {
    case 2: pc->huff = kwmads_tbl_rgi_huff_44smqb; pc->run = kwmads_tbl_g_run44sm_qb; pc->level = kwmads_tbl_g_level44sm_qb; break;
    case 3: pc->huff = kwmad_tbl_rgi_huff_44ssqb; pc->run = kwmad_tbl_g_run44ss_qb; pc->level = kwmad_tbl_g_level44ss_qb; break;
    case 4: pc->huff = kwmads_tbl_rgi_huff_44smob; pc->run = kwmads_tbl_g_run44sm_ob; pc->level = kwmads_tbl_g_level44sm_ob; break;
    case 5: pc->huff = kwmad_tbl_rgi_huff_44ssob; pc->run = kwmad_tbl_g_run44ss_ob; pc->level = kwmad_tbl_g_level44ss_ob; break;
    case 6: pc->huff = kwmads_tbl_rgi_huff_16smob; pc->run = kwmads_tbl_rg_run16sm_ob; pc->level = kwmads_tbl_g_level16sm_ob; break;
    default: pc->huff = kwmads_tbl_rgi_huff_16ssob; pc->run = kwmads_tbl_g_run16ss_ob; pc->level = kwmads_tbl_g_level16ss_ob; break;
  }
}

// Mid/side and the coded flags; with no channel coded only the LPC
// envelopes (or nothing, in band-weight mode) follow.
int32_t read_channels(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  const int nch = o->channels;
  if (p->no_input || bits_avail(*p) <= nch) return kErrOnHold;
  if (nch == 1) {
    ctx->pc[0].coded = rd(p, 1);
    ctx->pc[0].ms = 0;
  } else {
    const uint8_t ms = static_cast<uint8_t>(rd(p, 1));
    ctx->pc[0].ms = ctx->pc[1].ms = ms;
    ctx->pc[0].coded = rd(p, 1);
    ctx->pc[1].coded = rd(p, 1);
    pick_second_channel_tables(o, ms, &ctx->pc[1]);
  }
  o->qstep_idx = 1;
  bool any = false;
  for (int c = 0; c < nch; ++c) any = any || ctx->pc[c].coded;
  ctx->hdr_state = any ? kShQStep : (o->band_weight ? kShDone : kShUncodedLpc);
  if (ctx->hdr_state == kShUncodedLpc) {
    for (int c = 0; c < nch; ++c) ctx->pc[c].cfg->mask_update = ctx->pc[c].sfrm_idx == 0;
    ctx->ch_loop = 0;
    ctx->band_loop = 0;
  }
  return 0;
}

// LPC mode, no channel coded: only the envelopes of uncoded channels.
int32_t read_uncoded_lpc(DecCtx *ctx) {
  const int32_t r = lpc_side_info(ctx);
  if (r != 0) return r;
  ctx->hdr_state = kShDone;
  return 0;
}

// The quantiser step, in 7-bit increments, and the level width it implies.
int32_t read_qstep(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  if (p->no_input) return kErrOnHold;
  uint32_t v;
  do {
    if (bits_avail(*p) < 7) return kErrOnHold;
    v = rd(p, 7);
    o->qstep_idx += static_cast<int32_t>(v);
  } while (v == 127 && o->qstep_idx < 100000);
  const int32_t q = o->qstep_idx;
  o->level_width = q < 15 ? 13 : (q < 32 ? 12 : (q < 40 ? 11 : (q < 45 ? 10 : 9)));
  o->level_mask = (1u << o->level_width) - 1u;
  ctx->band_loop = static_cast<uint16_t>(o->first_noise_band);
  ctx->ch_loop = 0;
  ctx->hdr_state = kShNoiseFlags;
  return 0;
}

// Per coded channel and band above the noise start: substituted by noise.
// The count of noise bands goes to noise_flags[0].
int32_t read_noise_flags(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  const int nch = o->channels;
  if (o->noise_subst) {
    for (; ctx->ch_loop < nch; ++ctx->ch_loop) {
      PcInfo *pc = &ctx->pc[ctx->ch_loop];
      if (p->no_input || bits_avail(*p) < o->cur_bands - o->first_noise_band) return kErrOnHold;
      pc->noise_flags[0] = 0;
      if (!pc->coded) {
        pc->coded_count = 0;
        continue;
      }
      int32_t nb = 0;
      pc->coded_count = o->noise_start - o->low_cut;
      int32_t b = o->first_noise_band;
      for (; b < o->cur_bands; ++b) {
        const int32_t lo = o->noise_start > o->cur_edges[b] ? o->noise_start : o->cur_edges[b];
        if (lo >= o->high_cut) break;
        const uint8_t fl = static_cast<uint8_t>(rd(p, 1));
        pc->noise_flags[b] = fl;
        if (fl) {
          ++nb;
        } else {
          const int32_t hi = o->cur_edges[b + 1] < o->high_cut ? o->cur_edges[b + 1] : o->high_cut;
          pc->coded_count += hi - lo;
        }
      }
      if (b < o->cur_bands) pc->noise_flags[b] = 0;
      pc->noise_flags[0] = static_cast<uint8_t>(nb);
    }
  }
  return restart_loops_at(ctx, kShNoisePowers);
}

// The powers of the noise bands: the first in 7 bits, the rest as deltas.
int32_t read_noise_powers(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  const int nch = o->channels;
  if (o->noise_subst) {
    for (; ctx->ch_loop < nch; ++ctx->ch_loop) {
      PcInfo *pc = &ctx->pc[ctx->ch_loop];
      const int32_t nb = pc->coded ? pc->noise_flags[0] : 0;
      for (; ctx->band_loop < nb; ++ctx->band_loop) {
        if (ctx->band_loop == 0) {
          if (p->no_input || bits_avail(*p) < 7) return kErrOnHold;
          pc->noise_qidx[0] = static_cast<int32_t>(rd(p, 7)) - 19;
        } else {
          uint32_t len, sym;
          const int32_t r = huff_dec(kwmads_tbl_rgi_huff_noise_pwr, p, &len, &sym);
          if (r < 0) return r;
          kcmn_bsr_skip(&p->r, static_cast<int32_t>(len));
          pc->noise_qidx[ctx->band_loop] = pc->noise_qidx[ctx->band_loop - 1] + static_cast<int32_t>(sym) - 18;
        }
      }
      ctx->band_loop = 0;
    }
  }
  return restart_loops_at(ctx, kShMaskUpdate);
}

// One bit: new masks in this sub-frame. The coded levels are cleared here.
int32_t read_mask_update(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  const int nch = o->channels;
  if (p->no_input || bits_avail(*p) < 1) return kErrOnHold;
  uint8_t upd = 1;
  if (o->var_sizes && ctx->pc[0].cfg->count > 1) {
    upd = static_cast<uint8_t>(rd(p, 1));
    if (!upd && ctx->pc[0].sfrm_idx == 0) return kErrBrokenFrame;
  }
  for (int c = 0; c < nch; ++c) {
    PcInfo *pc = &ctx->pc[c];
    int32_t cc = pc->coded_count;
    if (cc < 0) cc = 0;
    if (cc > pc->sfrm_size) cc = pc->sfrm_size;
    pc->levels = pc->coef + pc->sfrm_size - cc;
    std::memset(pc->levels, 0, sizeof(int32_t) * static_cast<size_t>(cc));
    pc->cfg->mask_update = upd;
  }
  return restart_loops_at(ctx, kShEnvelopes);
}

// Band-weight mode: each channel's band masks, delta coded, and their maximum.
int32_t read_band_masks(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  const int nch = o->channels;
  for (; ctx->ch_loop < nch; ++ctx->ch_loop) {
    PcInfo *pc = &ctx->pc[ctx->ch_loop];
    const bool upd = pc->cfg->mask_update != 0;
    if (!pc->coded && !upd) continue;
    if (!pc->coded) {
      std::memset(pc->mask, 0, sizeof(int32_t) * 28);
    } else if (upd) {
      if (o->version == 1 && ctx->band_loop == 0) {
        if (p->no_input || bits_avail(*p) < 5) return kErrOnHold;
        pc->mask[0] = static_cast<int32_t>(rd(p, 5)) + 10;
        ctx->band_loop = 1;
      }
      for (; ctx->band_loop < o->cur_bands; ++ctx->band_loop) {
        uint32_t len, sym;
        const int32_t r = huff_dec(kwmads_tbl_rgi_huff_mask_delta, p, &len, &sym);
        if (r < 0) return r;
        kcmn_bsr_skip(&p->r, static_cast<int32_t>(len));
        const int j = ctx->band_loop;
        pc->mask[j] = (j == 0 ? 36 : pc->mask[j - 1]) + static_cast<int32_t>(sym) - 60;
      }
      o->mask_size = pc->sfrm_size;
      ctx->band_loop = 0;
    }
    if (upd) {
      int32_t mx = pc->coded ? pc->mask[0] : 0;
      for (int j = 0; j < o->cur_bands; ++j)
        if (pc->mask[j] > mx) mx = pc->mask[j];
      pc->max_mask = mx;
    }
  }
  return restart_loops_at(ctx, kShDone);
}

// The band masks, or the LPC envelopes (with the noise bands' energies).
int32_t read_envelopes(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  if (o->band_weight) return read_band_masks(ctx);
  const int32_t r = lpc_side_info(ctx);
  if (r != 0) return r;
  if (o->noise_subst) lpc_noise_energies(ctx);
  ctx->hdr_state = kShDone;
  return 0;
}

}  // namespace

// Returns 0 when the header is complete.
int32_t subframe_header(DecCtx *ctx) {
  for (;;) {
    int32_t r;
    switch (ctx->hdr_state) {
      case kShSizes: r = read_sizes(ctx); break;
      case kShChannels: r = read_channels(ctx); break;
      case kShUncodedLpc: r = read_uncoded_lpc(ctx); break;
      case kShQStep: r = read_qstep(ctx); break;
      case kShNoiseFlags: r = read_noise_flags(ctx); break;
      case kShNoisePowers: r = read_noise_powers(ctx); break;
      case kShMaskUpdate: r = read_mask_update(ctx); break;
      case kShEnvelopes: r = read_envelopes(ctx); break;
      case kShDone:
        return 0;
      default:
        return kErrBrokenFrame;
    }
    if (r != 0) return r;
  }
}

}  // namespace olmk::wma
