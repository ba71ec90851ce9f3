// Mid/side stereo, windowed overlap-add of the transformed sub-frames, and
// the PCM output stage that packs finished history samples for the caller.
#include <cstring>

#include "common/fixed.h"
#include "common/pcm16.h"
#include "wma/core/kernels.h"
#include "wma/core/records.h"
#include "wma/core/v3.h"
#include "wma/core/window_tables.h"

namespace olmk::wma {
namespace {

using olmk::mul_q30_sum_by_unsigned;
using olmk::add_wrap;

// The portable window turn (the two blocks never overlap). Its products come
// from unsigned ones, which the compiler turns into vector code where the
// vector unit has only an unsigned widening multiply.
__attribute__((always_inline)) inline void window_turn_body(int32_t *__restrict lo, int32_t *__restrict hi,
                                                            const int32_t *__restrict wc,
                                                            const int32_t *__restrict ws, int32_t len,
                                                            int32_t shift) {
  for (int32_t j = 0; j < len; ++j) {
    const int32_t x = lo[j], y = hi[-j];
    lo[j] = mul_q30_sum_by_unsigned(x, wc[j], y, olmk::neg_wrap(ws[j])) >> shift;
    hi[-j] = mul_q30_sum_by_unsigned(x, ws[j], y, wc[j]) >> shift;
  }
}

// window_turn_body for factors never below zero (the decoder's window
// tables): each product takes the signal with its sign bit flipped, once
// for its two products, and the factor as it is, whose correction is its
// own; the product with -ws is the complement of the one with ws less one.
__attribute__((always_inline)) inline void window_turn_nonneg_body(int32_t *__restrict lo, int32_t *__restrict hi,
                                                                   const int32_t *__restrict wc,
                                                                   const int32_t *__restrict ws, int32_t len,
                                                                   int32_t shift) {
  using olmk::q30_of_flipped_by_negated;
  using olmk::q30_of_flipped_by_nonneg;
  for (int32_t j = 0; j < len; ++j) {
    const uint32_t fx = olmk::flip_sign_bit(lo[j]), fy = olmk::flip_sign_bit(hi[-j]);
    const uint32_t c = static_cast<uint32_t>(wc[j]), s = static_cast<uint32_t>(ws[j]);
    lo[j] = static_cast<int32_t>(q30_of_flipped_by_nonneg(fx, c) + q30_of_flipped_by_negated(fy, s)) >> shift;
    hi[-j] = static_cast<int32_t>(q30_of_flipped_by_nonneg(fx, s) + q30_of_flipped_by_nonneg(fy, c)) >> shift;
  }
}

// The table of the window's rotations when the chain starts where one of
// the tables does and runs no further than it; null otherwise (version 3,
// sizes with no table).
const WindowTable *window_table(const WindowChain &start, int32_t count) {
  for (int32_t i = 0; i < kWindowTableSizes; ++i)
    if (kWindowV12Tables[i].start == start) return count <= (1 << (kWindowTableMinLog2 + i)) / 2 ? &kWindowV12Tables[i] : nullptr;
  return nullptr;
}

// The window's rotations follow a serial chain: a block of them comes from
// a table or is made once, and then turns the pairs of every channel the
// window finishes, lo[c][j] with hi[c][-j].
constexpr int32_t kOlaBlock = 256;

void ola(int32_t *const *lo, int32_t *const *hi, int channels, int32_t count, const PcInfo &w, int32_t shift) {
  auto turn = kernels().window_turn;
  WindowChain chain{w.w_cos2, w.w_nsin, w.w_cos, w.w_sin, w.w_step};
  const WindowTable *table = window_table(chain, count);
  if (table && turn == window_turn_portable) turn = window_turn_table_signs;
  int32_t wc[kOlaBlock], ws[kOlaBlock];
  for (int32_t j0 = 0; j0 < count; j0 += kOlaBlock) {
    const int32_t len = count - j0 < kOlaBlock ? count - j0 : kOlaBlock;
    const int32_t *c = wc, *s = ws;
    if (table) {
      c = table->wc + j0;
      s = table->ws + j0;
    } else {
      chain.run(len, wc, ws);
    }
    for (int ch = 0; ch < channels; ++ch) turn(lo[ch] + j0, hi[ch] - j0, c, s, len, shift);
  }
}

// A channel's block of n words in reverse order: the transform may have
// left reversed_len words so (its reversed post-rotation), which need no
// second turn where they are the block.
void reverse(PcInfo &p, int32_t n) {
  const int32_t r = p.reversed_len;
  p.reversed_len = 0;
  if (r == n) return;
  if (r != 0) reverse_words(p.coef, r);
  reverse_words(p.coef, n);
}

// Reverses every channel's block and rotates the pairs of its start overlap
// (time-domain aliasing cancellation), finishing them. Two channels with one
// window share channel 0's values.
void overlap_add(AudObj *o, int32_t shift) {
  PcInfo *pcs = o->ctx->pc;
  const PcInfo &p0 = pcs[o->sfrm_ch_idx[0]];
  if (o->sfrm_channels == 2 && (o->version < 3 || p0.prev == pcs[o->sfrm_ch_idx[1]].prev)) {
    const int32_t h = (p0.q2 - p0.q1) >> 1;
    int32_t *lo[2], *hi[2];
    for (int li = 0; li < 2; ++li) {
      PcInfo &p = pcs[o->sfrm_ch_idx[li]];
      int32_t *b = p.coef;
      reverse(p, p0.cur);
      lo[li] = b - h;
      hi[li] = b + h - 1;
    }
    if (p0.q2 - p0.q1 >= 2) ola(lo, hi, 2, h, p0, shift);
    return;
  }
  for (int li = 0; li < o->sfrm_channels; ++li) {
    PcInfo &p = pcs[o->sfrm_ch_idx[li]];
    const int32_t h = (p.q2 - p.q1) >> 1;
    reverse(p, p.cur);
    int32_t *lo = p.coef - h, *hi = p.coef + h - 1;
    if (h >= 1) ola(&lo, &hi, 1, h, p, shift);
  }
}

}  // namespace

void window_turn_portable(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len,
                          int32_t shift) {
  window_turn_body(lo, hi, wc, ws, len, shift);
}

void window_turn_table_signs(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len,
                             int32_t shift) {
  window_turn_nonneg_body(lo, hi, wc, ws, len, shift);
}


int32_t inv_mct(AudObj *o, uint32_t stage) {
  if (o->version >= 3) return kwmad_inv_mct_v3(o, static_cast<int32_t>(stage));
  PcInfo *pc = o->ctx->pc;
  if (o->channels < 2 || !pc[0].ms) return 0;
  for (int32_t k = 0; k < pc[0].xform_len; ++k) {
    const int32_t a = pc[0].coef[k], b = pc[1].coef[k];
    pc[0].coef[k] = add_wrap(a, b);
    pc[1].coef[k] = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }
  for (int c = 0; c < o->sfrm_channels; ++c) pc[c].coded = 1;
  return 0;
}

// Versions 1 and 2 finish everything up to the end overlap of a sub-frame;
// a version 3 sub-frame finishes the second half of the one before it and its
// own first half.
int32_t sub_frm_recon(AudObj *o) {
  PcInfo *pcs = o->ctx->pc;
  if (o->sfrm_channels < 1) return 0;
  const bool v3 = o->version >= 3;
  const int32_t shift = v3 && o->keep_frac ? 0 : 5;
  if (v3)
    for (int li = 0; li < o->sfrm_channels; ++li) {
      PcInfo &p = pcs[o->sfrm_ch_idx[li]];
      v3_overlap_points(o->ctx, &p);
      const int32_t h = (p.q2 - p.q1) >> 1, half = p.prev / 2;
      for (int32_t i = -half; i < -h; ++i) p.coef[i] >>= shift;
    }
  overlap_add(o, shift);
  for (int li = 0; li < o->sfrm_channels; ++li) {
    PcInfo &p = pcs[o->sfrm_ch_idx[li]];
    const int32_t h = (p.q2 - p.q1) >> 1;
    const int32_t e = v3 ? p.cur / 2 : p.cur - (p.q4 - p.q3) / 2;
    for (int32_t i = h; i < e; ++i) p.coef[i] >>= shift;
  }
  return 0;
}

namespace {

// The pairs saturated only in the rare chunks that need it.
void pack_pair(const int32_t *a, const int32_t *b, int64_t n, int16_t *dst) {
  olmk::pcm16_pairs(a, b, n, [](int32_t v) { return v; }, dst);
}

// The channel and the output never overlap, so this loop runs in vectors.
void pack_one(const int32_t *__restrict a, int64_t n, int16_t *__restrict dst) {
  for (int64_t t = 0; t < n; ++t) dst[t] = static_cast<int16_t>(olmk::sat16(a[t]));
}

}  // namespace

void recon_core_std(int32_t *const *ch, int64_t n, int32_t d, int16_t *dst) {
  if (d == 2) {
    pack_pair(ch[0], ch[1], n, dst);
  } else {
    pack_one(ch[0], n, dst);
  }
}

int32_t recon(Hdl *h, kcmn_pcm_out *out, DecCtx *ctx) {
  if (h == nullptr || out == nullptr) return KCMN_ERR_ARG;
  AudObj *o = ctx->obj;
  const uint32_t count = static_cast<uint32_t>(h->ready);
  out->channels = h->cfg.channels;
  out->sample_rate = h->cfg.sample_rate;
  out->bits = 16;
  int32_t delivered = 0;
  if (h->strm->dec_state_copy != kDsDeliver || ctx->dec_state != kDsDeliver ||
      (ctx->frame_state != kFrmSetup && ctx->frame_state != kFrmSfrmSetup && ctx->frame_state != kFrmRecon)) {
    out->count[0] = 0;
    out->bytes[0] = 0;
    out->channels = o->channels;
    return KCMN_ERR_ARG;
  }
  const uint32_t ready = ctx->pending;
  ctx->dec_state = kDsStopped;
  const int32_t D = o->channels;
  const int32_t S = o->out_frame;
  int64_t n = count;
  if (n > (KWMAD_MAX_BYTES / 2) / D) n = (KWMAD_MAX_BYTES / 2) / D;
  if (n > KWMAD_MAX_SAMPLES) n = KWMAD_MAX_SAMPLES;
  if (n > o->win_end - o->win_start) n = o->win_end - o->win_start;
  if (n > 0) {
    int32_t *ptr[2];
    for (int c = 0; c < D; ++c) ptr[c] = o->history + c * (3 * S / 2) + o->win_start;
    // Straight into the caller's buffer when it is aligned for samples.
    int16_t *const direct = reinterpret_cast<uintptr_t>(out->buf[0]) % alignof(int16_t) == 0
                                ? static_cast<int16_t *>(out->buf[0])
                                : nullptr;
    recon_core_std(ptr, n, D, direct ? direct : o->pcm);
    if (!direct) std::memcpy(out->buf[0], o->pcm, static_cast<size_t>(n) * static_cast<size_t>(D) * 2u);
    out->count[0] = static_cast<uint32_t>(n);
    delivered = static_cast<int32_t>(n);
    o->win_start += delivered;
    if (o->win_start >= S) {
      const int32_t hh = S / 2;
      o->win_start -= S;
      o->win_end -= S;
      if (o->win_start >= 0 && o->win_start < hh)
        for (int c = 0; c < D; ++c) {
          int32_t *base = o->history + c * (3 * S / 2);
          std::memmove(base + o->win_start, base + o->win_start + S,
                       sizeof(int32_t) * static_cast<size_t>(hh - o->win_start));
        }
    }
  }
  if (o->status == kStreamStart) o->status = kStreamRunning;
  const uint32_t remaining = ready - static_cast<uint32_t>(delivered);
  ctx->dec_state = remaining ? kDsDeliver : kDsFrames;
  h->strm->dec_state_copy = ctx->dec_state;
  ctx->pending = remaining;
  if (delivered == 0) h->strm->dec_state_copy = kDsFrames;
  out->channels = o->channels;
  out->count[0] = static_cast<uint32_t>(delivered);
  return 0;
}

}  // namespace olmk::wma
