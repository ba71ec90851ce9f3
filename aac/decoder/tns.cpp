// TNS filters in fixed point: Q25 coefficients, the spectrum carried with 5
// extra fraction bits inside the filter. Every product is truncated on its
// own before the wrapping sum, so any evaluation order gives the same result.
#include "aac/decoder/tns.h"

#include <array>
#include <utility>

#include "aac/decoder/aacd_stages.h"
#include "common/fixed.h"

namespace {

constexpr int kMaxOrder = 12;

// Products of Q25 coefficients.
inline int32_t mul_q25(int32_t a, int32_t b) { return olmk::mul_shift(a, b, 25); }

const int32_t *coef_table(uint8_t coef_res, uint8_t compress) {
  if (coef_res) return compress ? kaacd_tbl_tns_coef_r4c : kaacd_tbl_tns_coef_r4;
  return compress ? kaacd_tbl_tns_coef_r3c : kaacd_tbl_tns_coef_r3;
}

// Step-up recursion from reflection to direct-form coefficients; a[i] is the
// coefficient of lag i + 1.
void to_direct_form(const int32_t *k, int order, int32_t *a) {
  int32_t t[kMaxOrder];
  for (int m = 0; m < order; ++m) {
    for (int i = 0; i < m; ++i) t[i] = olmk::add_wrap(a[i], mul_q25(k[m], a[m - 1 - i]));
    for (int i = 0; i < m; ++i) a[i] = t[i];
    a[m] = k[m];
  }
}

// The filter with its order a constant: the state and the coefficients
// stay in registers and the state's shift is renaming, not moves through
// memory.
template <int Order, bool Synthesis>
void filter_order(int32_t *x, int n, int step, const int32_t *coef) {
  int32_t a[Order], s[Order] = {};
  for (int j = 0; j < Order; ++j) a[j] = coef[j];
  for (int c = 0; c < n; ++c, x += step) {
    const int32_t in = olmk::shl_wrap(*x, 5);
    int32_t acc = in;
    for (int j = 0; j < Order; ++j)
      acc = Synthesis ? olmk::sub_wrap(acc, mul_q25(a[j], s[j])) : olmk::add_wrap(acc, mul_q25(a[j], s[j]));
    for (int j = Order - 1; j > 0; --j) s[j] = s[j - 1];
    s[0] = Synthesis ? acc : in;
    *x = acc >> 5;
  }
}

using FilterFn = void (*)(int32_t *, int, int, const int32_t *);

template <bool Synthesis, int... Orders>
constexpr std::array<FilterFn, sizeof...(Orders)> filter_table(std::integer_sequence<int, Orders...>) {
  return {filter_order<Orders + 1, Synthesis>...};
}

}  // namespace

// Orders 1..kMaxOrder, each its own form.
void olmk::aac::tns_filter_range(int32_t *x, int n, int step, const int32_t *a, int order, bool synthesis) {
  static constexpr auto kSynthesis = filter_table<true>(std::make_integer_sequence<int, kMaxOrder>{});
  static constexpr auto kAnalysis = filter_table<false>(std::make_integer_sequence<int, kMaxOrder>{});
  if (order < 1 || order > kMaxOrder) return;
  (synthesis ? kSynthesis : kAnalysis)[static_cast<size_t>(order - 1)](x, n, step, a);
}

namespace {

void tns_frame(kaacd_ch_rec *ch, int32_t *spectrum, bool synthesis) {
  int lim = ch->tns_max_band < ch->max_sfb ? ch->tns_max_band : ch->max_sfb;
  if (lim < 0) lim = 0;
  if (lim > 51) lim = 51;
  const int windows = ch->num_windows == 8 ? 8 : 1;
  for (int w = 0; w < windows; ++w) {
    int32_t *win = spectrum + 128 * w;
    int top = ch->num_swb;
    const int nf = ch->n_filt[w] > 4 ? 4 : ch->n_filt[w];
    for (int f = 0; f < nf; ++f) {
      int bottom = top - ch->length[w][f];
      if (bottom < 0) bottom = 0;
      int order = ch->order[w][f];
      if (order > kMaxOrder) order = kMaxOrder;
      if (order == 0) {
        top = bottom;
        continue;
      }
      const int32_t *tbl = coef_table(ch->coef_res[w], ch->coef_compress[w][f]);
      int32_t k[kMaxOrder], a[kMaxOrder];
      for (int i = 0; i < order; ++i) k[i] = tbl[ch->coef[w][12 * f + i] & 15];
      to_direct_form(k, order, a);
      const int start = ch->swb_offset[bottom < lim ? bottom : lim];
      const int end = ch->swb_offset[top < lim ? top : lim];
      if (end - start >= 1) {
        if (ch->direction[w][f]) olmk::aac::tns_filter_range(win + end - 1, end - start, -1, a, order, synthesis);
        else olmk::aac::tns_filter_range(win + start, end - start, 1, a, order, synthesis);
      }
      top = bottom;
    }
  }
}

}  // namespace

void olmk::aac::tns_decode_frame(kaacd_ch_rec *ch, int32_t *spectrum) { tns_frame(ch, spectrum, true); }

void olmk::aac::tns_encode_frame(kaacd_ch_rec *ch, int32_t *spectrum) { tns_frame(ch, spectrum, false); }
