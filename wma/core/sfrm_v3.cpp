// Version 3 sub-frame set-up: the channels that take part in the next
// sub-frame, their sizes, window overlap points and rotation values, their
// band layout and where their coefficients go in the output history.
#include <cmath>

#include "wma/core/records.h"
#include "wma/pro/pro.h"

namespace olmk::wma {
namespace {

int32_t broken() {
  say_corrupt();
  return kErrBrokenFrame;
}

// Sine and cosine of pi / (4w) (Q30) and sin(pi / (2w)) (Q31) that start the
// window recurrence of an overlap of width w.
void window_rotation(PcInfo *pc, int32_t w) {
  if (w >= 64 && w <= 2048 && (w & (w - 1)) == 0) {
    const int32_t *rec = kwmadp_tbl_rg_sin_cos_tables[w / 128];
    pc->w_sin = rec[0] >> 1;
    pc->w_cos = rec[1] >> 1;
    pc->w_nsin = -(rec[0] >> 1);
    pc->w_step = rec[8];
  } else {
    const double a = 3.14159265358979323846 / (4.0 * w);
    pc->w_sin = static_cast<int32_t>(1073741824.0 * std::sin(a));
    pc->w_cos = static_cast<int32_t>(1073741824.0 * std::cos(a));
    pc->w_nsin = static_cast<int32_t>(-1073741824.0 * std::sin(a));
    pc->w_step = static_cast<int32_t>(2147483647.0 * std::sin(3.14159265358979323846 / (2.0 * w)));
  }
  pc->w_cos2 = pc->w_cos;
}

// Moves both ends of an overlap inwards by a quarter of its span while it
// spans more than cap samples; true when it moved.
bool narrow_overlap(int16_t *lo, uint16_t *hi, int32_t cap) {
  bool moved = false;
  for (;;) {
    const int32_t span = static_cast<int32_t>(*hi) - *lo;
    const int32_t quarter = static_cast<int32_t>(static_cast<uint32_t>(span) >> 2);
    if (span <= cap || quarter == 0) return moved;
    *lo = static_cast<int16_t>(*lo + quarter);
    *hi = static_cast<uint16_t>(*hi - quarter);
    moved = true;
  }
}

}  // namespace

void v3_overlap_points(const DecCtx *ctx, PcInfo *pc) {
  const V3Hdr &h = ctx->v3h;
  calc_q1_q2(ctx->obj, 1, pc->prev, pc->cur, &pc->q1, &pc->q2);
  calc_q3_q4(ctx->obj, 1, pc->cur, pc->next, pc->cur, &pc->q3, &pc->q4);
  // A lossless sub-frame without a kept overlap has a hard edge there.
  if (h.ll_sfrm == 1 && !h.keep_start) pc->q1 = static_cast<int16_t>(pc->q2 = static_cast<uint16_t>((pc->q1 + pc->q2) / 2));
  if (h.ll_sfrm == 1 && !h.keep_end) pc->q3 = static_cast<int16_t>(pc->q4 = static_cast<uint16_t>((pc->q3 + pc->q4) / 2));
  // Base plus may ask for shorter overlaps (less pre-echo around its tiles);
  // each narrowing keeps the overlap centred on the edge. Run again at
  // reconstruction, when the frame's plus header has been read.
  int32_t w = pc->prev < pc->cur ? pc->prev : pc->cur;
  const int32_t cap = plus_overlap_cap(ctx->obj);
  if (cap >= 1) {
    if (narrow_overlap(&pc->q1, &pc->q2, cap)) w = pc->q2 - pc->q1;
    narrow_overlap(&pc->q3, &pc->q4, cap);
  }
  window_rotation(pc, w);
}

int32_t v3_sfrm_setup(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  const int32_t C = o->channels, N = o->frame;
  if (C < 1 || C > 8) return broken();
  // The channels at the earliest position whose next sub-frame has the size
  // of the first of them.
  int32_t mn = 0x7FFFFFFF;
  for (int32_t c = 0; c < C; ++c) mn = ctx->pc[c].cfg->assigned < mn ? ctx->pc[c].cfg->assigned : mn;
  int32_t size = -1, missing = N * C;
  o->sfrm_channels = 0;
  for (int32_t c = 0; c < C; ++c) {
    PcInfo *pc = &ctx->pc[c];
    SfrmConfig *sc = pc->cfg;
    const int32_t i = pc->sfrm_idx;
    if (sc->assigned == mn && i >= 0 && i < sc->count && (size < 0 || sc->sizes[i] == size)) {
      if (size < 0) size = sc->sizes[i];
      o->sfrm_ch_idx[o->sfrm_channels++] = static_cast<int16_t>(c);
      pc->prev = sc->sizes[i - 1];
      pc->cur = sc->sizes[i];
      pc->next = i + 1 < sc->count ? sc->sizes[i + 1] : sc->sizes[i];
      sc->assigned = static_cast<int16_t>(sc->assigned + size);
      p->pc[c].coded_len = 1;
    }
    missing -= sc->assigned;
  }
  if (o->sfrm_channels == 0 || missing < 0 || size < o->min_sfrm || size > N) return broken();
  ctx->frame_complete = missing == 0;
  p->coef_bound = 1;

  const int32_t shift = p->rate_shift;
  for (int32_t k = 0; k < o->sfrm_channels; ++k) {
    PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
    const int32_t cur = pc->cur;
    if (pc->prev < o->min_sfrm || pc->prev > N || pc->next < o->min_sfrm || pc->next > N) return broken();
    const int32_t level = pc->cfg->count < 2 ? 0 : static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(N / cur)));
    if (level >= o->size_count) return broken();
    o->cur_bands = o->band_counts[level];
    o->cur_edges = o->band_edges[level];
    o->low_cut = static_cast<int32_t>(static_cast<int64_t>(o->frame_low_cut) * cur / N);
    o->high_cut = static_cast<int32_t>(static_cast<int64_t>(o->frame_high_cut) * cur / N);
    pc->sfrm_size = static_cast<int16_t>(cur);
    o->sfrm_size = cur;
    pc->coded_count = o->high_cut - o->low_cut;
    // At a reduced output rate the window and the transform work on the
    // adjusted sizes.
    pc->prev = static_cast<int16_t>(pc->prev >> shift);
    pc->cur = static_cast<int16_t>(cur >> shift);
    pc->next = static_cast<int16_t>(pc->next >> shift);
    pc->xform_len = pc->cur;
    v3_overlap_points(ctx, pc);
    // Where the sub-frame's coefficients go: behind the channel's earlier
    // sub-frames of the frame.
    pc->coef = o->history + o->sfrm_ch_idx[k] * o->history_len + o->out_frame / 2 + pc->pos_in_frame;
    pc->levels = pc->coef;
    pc->pos_in_frame = static_cast<int16_t>(pc->pos_in_frame + pc->cur);
  }
  p->cur_lfe_cut = p->lfe_cut[o->size_count > 1 ? kwmad_log2(static_cast<uint32_t>(N / o->sfrm_size)) & 7 : 0];
  return 0;
}

}  // namespace olmk::wma
