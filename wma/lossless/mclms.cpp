// Multichannel LMS predictor: predicts every channel from the recent samples
// of all channels and the current samples of the channels before it, and
// adapts by the sign of each prediction error. The history is doubled so the
// active window never wraps.
#include <cstring>

#include "common/fixed.h"
#include "wma/lossless/arith.h"
#include "wma/lossless/lossless.h"

namespace olmk::wma {
namespace {

using namespace ll_arith;


// The memory comes from the aligned allocator and must go back through kcmn_mfree_align32. Null is
// passed on for the caller to test.
void *alloc_cleared(size_t bytes) {
  void *p = kcmn_malloc_align32(static_cast<uint32_t>(bytes));
  if (p) std::memset(p, 0, bytes);
  return p;
}

// On entry a nonzero f[i] asks for channel i to be predicted; on return it holds the prediction.
// Channels run in ascending order because channel i also uses x[j] of the channels before it,
// which with add set are already reconstructed.
template <typename H>
void predict(AudObj *o, kwmadl_mclms_state *p, int32_t *x, int32_t *f, uint8_t add) {
  const int32_t C = o->channels, T = p->taps;
  const H *hist = reinterpret_cast<const H *>(p->hist) + p->recent;
  for (int32_t i = 0; i < C; ++i) {
    // An unselected channel keeps both x[i] and f[i] as they were.
    if (f[i] == 0) continue;
    const int16_t *row = p->coef + i * T;
    // Sums are kept unsigned so that overflow wraps modulo 2^32 instead of being undefined.
    uint32_t acc = 0;
    for (int32_t j = 0; j < T; ++j)
      acc += static_cast<uint32_t>(static_cast<int32_t>(row[j])) * static_cast<uint32_t>(static_cast<int32_t>(hist[j]));
    const int16_t *cur = p->cur + i * C;
    for (int32_t j = 0; j < i; ++j) acc += static_cast<uint32_t>(static_cast<int32_t>(cur[j])) * static_cast<uint32_t>(x[j]);
    // Adding half the divisor rounds to nearest: with scaling 3 and round 4, a sum of 20 gives 24
    // >> 3 = 3.
    const int32_t pred = static_cast<int32_t>(acc + static_cast<uint32_t>(p->round)) >> p->scaling;
    f[i] = pred;
    if (add) x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(pred));
  }
}

// Must follow predict for the same samples. Coefficients adapt first, while recent still marks the
// window the prediction used, and only then do the new samples enter the history.
template <typename H>
void update(AudObj *o, kwmadl_mclms_state *p, const int32_t *x, const int32_t *pred) {
  const int32_t C = o->channels, T = p->taps;
  const int16_t step = p->step;
  for (int32_t i = 0; i < C; ++i) {
    // Only the sign of the error counts; an exact prediction leaves the channel's coefficients
    // unchanged.
    const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(x[i]) - static_cast<uint32_t>(pred[i]));
    if (e == 0) continue;
    int16_t *row = p->coef + i * T;
    int16_t *cur = p->cur + i * C;
    if (e > 0) {
      // upd holds the signed step of each history sample, so adding it moves every coefficient
      // towards a larger prediction.
      kwmadl_lms_upd_32_plus(T, row, p->upd + p->recent);
      for (int32_t j = 0; j < i; ++j)
        if (x[j] > 0) cur[j] = wrap16(cur[j] + step);
        else if (x[j] < 0) cur[j] = wrap16(cur[j] - step);
    } else {
      kwmadl_lms_upd_32_minus(T, row, p->upd + p->recent);
      for (int32_t j = 0; j < i; ++j)
        if (x[j] > 0) cur[j] = wrap16(cur[j] - step);
        else if (x[j] < 0) cur[j] = wrap16(cur[j] + step);
    }
  }
  H *hist = reinterpret_cast<H *>(p->hist);
  const kwmadl_obj *ll = o->ll;
  // Filling downwards from the last channel leaves channel 0 at the lowest index. In stereo with
  // recent at 8, channel 1 goes to 7 and channel 0 to 6.
  for (int32_t i = C - 1; i >= 0; --i) {
    --p->recent;
    int32_t v = x[i];
    // Only the stored history is clipped, and the limits must fit H because the cast narrows. The
    // step below takes its sign from the unclipped sample.
    if (v > ll->clip_max) v = ll->clip_max;
    if (v < ll->clip_min) v = ll->clip_min;
    hist[p->recent] = static_cast<H>(v);
    p->upd[p->recent] = x[i] > 0 ? step : (x[i] < 0 ? static_cast<int16_t>(-step) : int16_t{0});
  }
  // T is a multiple of C, so recent reaches exactly 0. With two taps per channel in stereo it runs
  // 4, 2, 0; the lower half is then copied up and recent returns to 4.
  if (p->recent == 0) {
    std::memcpy(hist + T, hist, sizeof(H) * static_cast<size_t>(T));
    std::memcpy(p->upd + T, p->upd, sizeof(int16_t) * static_cast<size_t>(T));
    p->recent = T;
  }
}

}  // namespace

void kwmadl_mclms_pre_dec_16_lp1(int32_t *acc, int32_t n, const int16_t *a, const int16_t *b) {
  const int32_t blocks = n / 8 * 8;
  uint32_t s = 0;
  for (int32_t j = 0; j < blocks; ++j) s += static_cast<uint32_t>(a[j] * b[j]);
  uint32_t r = n >= 8 ? s : static_cast<uint32_t>(*acc) + s;
  for (int32_t j = blocks; j + 1 < n; j += 2) r += static_cast<uint32_t>(a[j] * b[j]) + static_cast<uint32_t>(a[j + 1] * b[j + 1]);
  *acc = static_cast<int32_t>(r);
}

void kwmadl_lms_upd_32_plus(int32_t n, int16_t *coef, const int16_t *upd) {
  for (int32_t j = 0; j < n; ++j) coef[j] = wrap16(coef[j] + upd[j]);
}

void kwmadl_lms_upd_32_minus(int32_t n, int16_t *coef, const int16_t *upd) {
  for (int32_t j = 0; j < n; ++j) coef[j] = wrap16(coef[j] - upd[j]);
}

// Sizes are in bytes for the largest order: 8 taps in stereo need 64 for coef and 128 for hist,
// which has two halves of 32-bit entries. On failure the buffers already obtained stay in p.
int32_t kwmadl_mclms_predict_init(AudObj *o, kwmadl_mclms_state *p, int16_t max_order) {
  const size_t C = o->channels, m = static_cast<size_t>(max_order);
  p->order = max_order;
  p->max_order = max_order;
  if (!(p->coef = static_cast<int16_t *>(alloc_cleared(2 * m * C * C)))) return kErrNoMemory;
  if (!(p->sent_coef = static_cast<int16_t *>(alloc_cleared(2 * m * C * C)))) return kErrNoMemory;
  if (!(p->cur = static_cast<int16_t *>(alloc_cleared(2 * C * C)))) return kErrNoMemory;
  if (!(p->sent_cur = static_cast<int16_t *>(alloc_cleared(2 * C * C)))) return kErrNoMemory;
  if (!(p->hist = static_cast<int32_t *>(alloc_cleared(8 * m * C)))) return kErrNoMemory;
  if (!(p->upd = static_cast<int16_t *>(alloc_cleared(4 * m * C)))) return kErrNoMemory;
  return 0;
}

void kwmadl_mclms_predict_free(kwmadl_mclms_state *p) {
  kcmn_mfree_align32(p->coef);
  kcmn_mfree_align32(p->sent_coef);
  kcmn_mfree_align32(p->cur);
  kcmn_mfree_align32(p->sent_cur);
  kcmn_mfree_align32(p->hist);
  kcmn_mfree_align32(p->upd);
  p->coef = p->sent_coef = p->cur = p->sent_cur = p->upd = nullptr;
  p->hist = nullptr;
}

void kwmadl_mclms_predict_reset(AudObj *o, kwmadl_mclms_state *p) {
  const size_t C = o->channels;
  // An order outside 2 to max_order falls back to the maximum, which keeps the clears and copies
  // below inside the buffers.
  if (p->order < 2 || p->order > p->max_order) p->order = p->max_order;
  const size_t M = static_cast<size_t>(p->order);
  std::memset(p->coef, 0, 2 * M * C * C);
  std::memset(p->cur, 0, 2 * C * C);
  // Coefficients sent in the stream replace the zeros as the starting point.
  if (o->ll && o->ll->mclms_send) {
    std::memcpy(p->coef, p->sent_coef, 2 * M * C * C);
    std::memcpy(p->cur, p->sent_cur, 2 * C * C);
  }
  std::memset(p->hist, 0, 4 * 2 * M * C);
  std::memset(p->upd, 0, 2 * 2 * M * C);
  p->taps = static_cast<int32_t>(M * C);
  // Starting at the upper half leaves T free entries below, enough for M updates before the first
  // block copy.
  p->recent = p->taps;
  // Half of the scaling divisor: scaling 5 gives 16.
  p->round = static_cast<int32_t>(1u << ((static_cast<uint32_t>(p->scaling) - 1u) & 31u));
  p->step = 1;
}

// The 16-bit and 32-bit variants lay out the same history block differently, so prediction and
// update must use the same width until the next reset.
void kwmadl_mclms_predict_dec_16(AudObj *o, kwmadl_mclms_state *p, int32_t *x, int32_t *f, uint8_t add) {
  predict<int16_t>(o, p, x, f, add);
}
void kwmadl_mclms_predict_dec_32(AudObj *o, kwmadl_mclms_state *p, int32_t *x, int32_t *f, uint8_t add) {
  predict<int32_t>(o, p, x, f, add);
}
void kwmadl_mclms_predict_updt_16(AudObj *o, kwmadl_mclms_state *p, const int32_t *x, const int32_t *pred) {
  update<int16_t>(o, p, x, pred);
}
void kwmadl_mclms_predict_updt_32(AudObj *o, kwmadl_mclms_state *p, const int32_t *x, const int32_t *pred) {
  update<int32_t>(o, p, x, pred);
}

}  // namespace olmk::wma
