// Cascaded sign-sign LMS filters of a lossless channel: each filter adds its
// prediction to the residual and adapts its coefficients by the signs of the
// residual and of the history. All arithmetic wraps like 32-bit registers;
// coefficients and update entries wrap in 16 bits.
#include <cstring>

#include "common/fixed.h"
#include "wma/lossless/arith.h"
#include "wma/lossless/lossless.h"

namespace olmk::wma {
namespace {

using namespace ll_arith;

constexpr int32_t kMaxOrder = 256;



template <typename H>
int32_t clip_hist(int32_t x);
template <>
int32_t clip_hist<int16_t>(int32_t x) {
  return olmk::sat16(x);
}
template <>
int32_t clip_hist<int32_t>(int32_t x) {
  // Wide history entries are held to the signed 24-bit range. Only the stored history is clipped;
  // the output sample keeps its full value.
  return x > 8388607 ? 8388607 : (x < -8388608 ? -8388608 : x);
}

// One filter over n samples in place; H is the history entry type.
template <typename H>
void lms_run(kwmadl_lms_state *f, int32_t *x, int32_t n) {
  H *hist = reinterpret_cast<H *>(f->hist);
  int16_t *upd = f->upd, *coef = f->coef;
  const int32_t N = f->order, S = f->scaling;
  const int16_t speed = static_cast<int16_t>(f->speed);
  // The live window is the N entries from R on, newest first. R moves down by one per sample, so
  // both buffers hold 2N entries and nothing is shifted per sample.
  int32_t R = f->recent;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t e = x[i];
    // Starting from the rounding term makes the shift by S round to nearest.
    uint32_t acc = static_cast<uint32_t>(f->round);
    const H *h = hist + R;
    for (int32_t j = 0; j < N; ++j)
      acc += static_cast<uint32_t>(static_cast<int32_t>(coef[j])) * static_cast<uint32_t>(static_cast<int32_t>(h[j]));
    // Adapts only after the sum has used the old coefficients, and before the new sample enters
    // the window, so upd still lines up with the history that made this prediction.
    kwmadl_lms_pred_32_for2(N, e, coef, upd + R);
    const int32_t v = olmk::add_wrap(e, static_cast<int32_t>(acc) >> S);
    // At the bottom of the buffer the window is copied to the upper half and the walk restarts.
    // For N = 256, entries 0 to 255 go to 256 to 511 and the new sample lands at 255.
    if (R == 0) {
      std::memcpy(hist + N, hist, sizeof(H) * static_cast<size_t>(N));
      std::memcpy(upd + N, upd, sizeof(int16_t) * static_cast<size_t>(N));
      R = N;
    }
    --R;
    hist[R] = static_cast<H>(clip_hist<H>(v));
    upd[R] = v > 0 ? speed : (v < 0 ? static_cast<int16_t>(-speed) : int16_t{0});
    // Older entries adapt more weakly. With order 256 and speed 8, an entry counts 8 for its first
    // 16 samples, then 2, and from age 32 on 1. With order 8, order16 is 0 and the new entry
    // itself is quartered at once.
    upd[R + f->order16] = static_cast<int16_t>(upd[R + f->order16] >> 2);
    upd[R + f->order8] = static_cast<int16_t>(upd[R + f->order8] >> 1);
    x[i] = v;
  }
  f->recent = R;
}

void *alloc_cleared(size_t bytes) {
  void *p = kcmn_malloc_align32(static_cast<uint32_t>(bytes));
  if (p) std::memset(p, 0, bytes);
  return p;
}

// Doubles or halves the update entries that a speed switch rescales.
void rescale(const AudObj *o, kwmadl_lms_state *f, bool high) {
  // With lpc_opt the live window is rescaled; otherwise the first order entries of the buffer are,
  // wherever the window stands.
  const bool window = o->ll && o->ll->lpc_opt;
  int16_t *v = f->upd + (window ? f->recent : 0);
  if (high) kwmadl_pre_upd_spd_ch_pos(0, f->order, v);
  else kwmadl_pre_upd_spd_ch_neg(0, f->order, v);
}

}  // namespace

// Only the sign of e matters: the update entries are added, subtracted, or, for e = 0, left
// unused.
void kwmadl_lms_pred_32_for2(int32_t count, int32_t e, int16_t *coef, const int16_t *upd) {
  if (e > 0) {
    for (int32_t j = 0; j < count; ++j) coef[j] = wrap16(coef[j] + upd[j]);
  } else if (e < 0) {
    for (int32_t j = 0; j < count; ++j) coef[j] = wrap16(coef[j] - upd[j]);
  }
}

void kwmadl_lms_pred_32_for1(int32_t *acc, int32_t groups, const int16_t *coef, const int32_t *hist) {
  uint32_t a = static_cast<uint32_t>(*acc);
  for (int32_t j = 0; j < 8 * groups; ++j)
    a += static_cast<uint32_t>(static_cast<int32_t>(coef[j])) * static_cast<uint32_t>(hist[j]);
  *acc = static_cast<int32_t>(a);
}

void kwmadp_lms_pred_16_for1(int32_t *acc, int32_t groups, const int16_t *coef, const int16_t *hist) {
  uint32_t a = static_cast<uint32_t>(*acc);
  for (int32_t j = 0; j < 8 * groups; ++j) a += static_cast<uint32_t>(coef[j] * hist[j]);
  *acc = static_cast<int32_t>(a);
}

// The sum comes first, so the prediction uses the coefficients from before this step's adaptation.
void kwmadl_lms_pred_i32_lp(int32_t *acc, int32_t groups, int16_t *coef, const int32_t *hist, int32_t e, const int16_t *upd) {
  kwmadl_lms_pred_32_for1(acc, groups, coef, hist);
  kwmadl_lms_pred_32_for2(8 * groups, e, coef, upd);
}

void kwmadp_lms_pred_i16_lp(int32_t *acc, int32_t groups, int16_t *coef, const int16_t *hist, int32_t e, const int16_t *upd) {
  kwmadp_lms_pred_16_for1(acc, groups, coef, hist);
  kwmadl_lms_pred_32_for2(8 * groups, e, coef, upd);
}

void kwmadl_pre_upd_spd_ch_pos(int32_t, int32_t count, int16_t *v) {
  for (int32_t j = 0; j < count; ++j) v[j] = wrap16(v[j] * 2);
}

void kwmadl_pre_upd_spd_ch_neg(int32_t, int32_t count, int16_t *v) {
  // The shift rounds down, so 1 becomes 0 but -1 stays -1.
  for (int32_t j = 0; j < count; ++j) v[j] = static_cast<int16_t>(v[j] >> 1);
}

// hist and upd get twice the order in entries, as the sliding window needs. On failure the buffers
// allocated so far stay in f for kwmadl_lms_predict_free.
int32_t kwmadl_lms_predict_init(kwmadl_lms_state *f, uint16_t max_order) {
  f->order = max_order;
  const size_t m = max_order;
  if (!(f->coef = static_cast<int16_t *>(alloc_cleared(2 * m)))) return kErrNoMemory;
  if (!(f->sent_coef = static_cast<int16_t *>(alloc_cleared(2 * m)))) return kErrNoMemory;
  if (!(f->hist = static_cast<int32_t *>(alloc_cleared(8 * m)))) return kErrNoMemory;
  if (!(f->upd = static_cast<int16_t *>(alloc_cleared(4 * m)))) return kErrNoMemory;
  return 0;
}

void kwmadl_lms_predict_free(kwmadl_lms_state *f) {
  kcmn_mfree_align32(f->coef);
  kcmn_mfree_align32(f->sent_coef);
  kcmn_mfree_align32(f->hist);
  kcmn_mfree_align32(f->upd);
  f->coef = f->sent_coef = f->upd = nullptr;
  f->hist = nullptr;
}

// Needs the buffers from kwmadl_lms_predict_init. recent starts at order, so the first sample is
// written at order - 1 with a zero history above it.
int32_t kwmadp_reset_lms_pred(AudObj *o, kwmadl_lms_state *f) {
  if (f->order < 8 || f->order > kMaxOrder) f->order = kMaxOrder;
  f->recent = f->order;
  f->order8 = f->order / 8;
  f->order16 = f->order / 16;
  std::memset(f->coef, 0, sizeof(int16_t) * static_cast<size_t>(f->order));
  if (o && o->ll && o->ll->cascade_send) {
    // Transmitted coefficients replace the leading zeros; the count is held to 0 to 256.
    const int32_t k = f->sent < 0 ? 0 : (f->sent > kMaxOrder ? kMaxOrder : f->sent);
    std::memcpy(f->coef, f->sent_coef, sizeof(int16_t) * static_cast<size_t>(k));
  }
  // Two windows of 256 entries each: 512 history entries of four bytes and 512 update entries of
  // two.
  std::memset(f->hist, 0, 2048);
  std::memset(f->upd, 0, 1024);
  f->round = rounding(f->scaling);
  f->speed = 8;
  return 0;
}

// Both variants view the same hist buffer with different entry sizes, so a filter has to stay with
// one of them until its history is reset.
void kwmadp_dec_lms_pred_i16_c(kwmadl_lms_state *f, int32_t *x, int32_t n) { lms_run<int16_t>(f, x, n); }

void kwmadl_lms_predict_32(kwmadl_lms_state *f, int32_t *x, int32_t n) { lms_run<int32_t>(f, x, n); }

// Past update entries are doubled or halved together with the speed, so they keep their weight
// relative to new ones.
void kwmadl_mclms_predict_upd_speed_chng(AudObj *o, kwmadl_lms_state *f, uint8_t high) {
  f->speed = high ? 16 : 8;
  rescale(o, f, high != 0);
}

// Splits the block into stretches of fast and normal adaptation: fast up to a, normal to b, fast
// to c, normal to n. A transient at T starts a fast stretch of half a block. With n = 2048, T =
// 1000 and no carry, 0 to 999 run normally, 1000 to 2023 fast and the rest normally.
void kwmadl_lms_predict_helper(DecCtx *ctx, PcInfo *pc, const PcInfo *size_pc, int32_t *x, int32_t n) {
  AudObj *o = ctx->obj;
  kwmadl_chan *lc = ll_chan(o, pc);
  (void)size_pc;
  if (n < 1) return;
  const int32_t T = lc->transient, C = lc->hs_carry, half = n >> 1;
  int32_t E;
  if (T < 0) E = C;
  else if (T <= C) E = C > T + half ? C : T + half;
  else E = T + half;
  int32_t a, b, c;
  const int32_t cend = E < n ? E : n;
  // The carried stretch reaches the transient, or there is none, so a single fast stretch from the
  // start covers both.
  if (T <= C) {
    a = b = c = cend;
  } else {
    a = C;
    b = T;
    c = cend;
  }
  if (a < 0) a = 0;
  if (b < a) b = a;
  if (c < b) c = b;
  // The part of the fast stretch beyond this block opens the next one: T = 1500 with n = 2048 ends
  // at 2524 and carries 476.
  lc->hs_carry = E - n > 0 ? E - n : 0;
  const bool wide = o->valid_bits > 16;
  auto run = [&](kwmadl_lms_state *f, int32_t from, int32_t to) {
    if (to <= from) return;
    if (wide) kwmadl_lms_predict_32(f, x + from, to - from);
    else kwmadp_dec_lms_pred_i16_c(f, x + from, to - from);
  };
  auto fast = [&](kwmadl_lms_state *f, int32_t from, int32_t to) {
    // An empty stretch must leave before the rescaling, or the update entries would be doubled and
    // halved for nothing, which can lose bits by wrapping.
    if (to <= from) return;
    f->speed = 16;
    rescale(o, f, true);
    run(f, from, to);
    f->speed = 8;
    rescale(o, f, false);
  };
  // The last filter runs first, and each one finishes the whole block before the next, since its
  // output in x is the next one's input.
  for (int k = lc->cascades - 1; k >= 0; --k) {
    kwmadl_lms_state *f = &lc->lms[k];
    fast(f, 0, a);
    run(f, a, b);
    fast(f, b, c);
    run(f, c, n);
  }
}

}  // namespace olmk::wma
