// Inverse quantisation: |q|^(4/3) by table and interpolation, the gain
// 2^((sf - 100)/4) per band, and short windows brought into window order.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

// |q|^(4/3) with 11 fractional bits. Above 8191 (reachable only from damaged
// or BSAC data) the magnitude is clamped so the table is never overrun.
// The sign is taken off and put back by mask, not by branch: the signs of
// coded values are as good as random, a branch on them mostly mispredicted.
inline int32_t pow43(int32_t q) {
  const uint32_t sign = static_cast<uint32_t>(q >> 31);
  uint32_t a = (static_cast<uint32_t>(q) ^ sign) - sign;
  int32_t y;
  if (a < 1024) {
    y = kaacd_tbl_iq[a];
  } else {
    if (a > 8191) a = 8191;
    const uint32_t i = a >> 3, r = a & 7;
    const int32_t t0 = 16 * kaacd_tbl_iq[i], t1 = 16 * kaacd_tbl_iq[i + 1];
    y = t0 + (((t1 - t0) * static_cast<int32_t>(r)) >> 3);
  }
  return static_cast<int32_t>((static_cast<uint32_t>(y) ^ sign) - sign);
}

void scale_bands(const kaacd_ch_rec *c, int32_t *x) {
  int win = 0;
  for (int g = 0; g < c->num_window_groups; ++g) {
    int32_t *p = x + 128 * win;
    const int len = c->window_group_length[g];
    win += len;
    for (int b = 0; b < c->max_sfb; ++b) {
      const int width = (c->swb_offset[b + 1] - c->swb_offset[b]) * len;
      const int32_t sf = c->sf[16 * g + b];
      kaacd_apply_sf((sf >> 2) - 36, sf & 3, width, p);
      p += width;
    }
  }
}

void deinterleave_short(const kaacd_ch_rec *c, int32_t *x) {
  int32_t tmp[1024];
  std::memset(tmp, 0, sizeof tmp);
  const int L = c->swb_offset[c->num_swb];
  const int32_t *src = x;
  int W = 0;
  for (int g = 0; g < c->num_window_groups; ++g) {
    const int len = c->window_group_length[g];
    for (int b = 0; b < c->num_swb; ++b) {
      const int width = c->swb_offset[b + 1] - c->swb_offset[b];
      for (int j = 0; j < len; ++j) {
        std::memcpy(tmp + (W + j) * L + c->swb_offset[b], src, sizeof(int32_t) * width);
        src += width;
      }
    }
    W += len;
  }
  std::memcpy(x, tmp, sizeof tmp);
}

void reconstruct(const kaacd_ch_rec *c, int32_t *x) {
  kaacd_inverse_quantization(x);
  scale_bands(c, x);
  if (c->window_sequence == KAACD_EIGHT_SHORT) deinterleave_short(c, x);
}

}  // namespace

extern "C" {

KCMN_API void kaacd_inverse_quantization(int32_t *block) {
  for (int i = 0; i < 1024; ++i) block[i] = pow43(block[i]);
}

KCMN_API void kaacd_apply_sf(int32_t s, int32_t f, int32_t n, int32_t *block) {
  if (n <= 0) return;
  if (s < -32) {
    std::memset(block, 0, sizeof(int32_t) * static_cast<size_t>(n));
    return;
  }
  const int64_t gain = kaacd_tbl_sf_gain[f & 3];
  auto scale = [&](auto shift) {
    for (int32_t i = 0; i < n; ++i) block[i] = olmk::sat32((static_cast<int64_t>(shift(block[i])) * gain) >> 28);
  };
  // The shift's kind chosen once for the band rather than per value.
  if (s >= 0 && s < 32)
    scale([s](int32_t v) { return olmk::shl_wrap(v, s); });
  else if (s < 0 && s > -32)
    scale([s](int32_t v) { return v >> -s; });
  else
    scale([s](int32_t v) { return olmk::shift_wrap(v, s); });
}

}  // extern "C"

void olmk::aac::inverse_quantise(int32_t channels, uint32_t bsac, kaacd_work *w) {
  for (int32_t c = 0; c < channels && c < KAACD_MAX_CH; ++c) {
    if (bsac) {
      kaacd_inverse_quantization(w->sig[c]);
      apply_scalefactors_bsac(&w->ch[c], w->sig[c]);
      continue;
    }
    reconstruct(&w->ch[c], w->sig[c]);
  }
  for (int k = 0; k < w->num_cc && k < 1; ++k) {
    reconstruct(&w->cc.ch, w->cc.sig);
    if (w->cc.ch.tns_data_present == 1) tns_decode_frame(&w->cc.ch, w->cc.sig);
  }
}
