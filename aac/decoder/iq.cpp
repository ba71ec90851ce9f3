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

// Magnitudes below 1024 (nearly every coded value) straight from the signed
// table: no sign taken off and put back.
inline int32_t pow43_by(const int32_t *signed_tbl, int32_t q) {
  return static_cast<uint32_t>(q) + 1023u < 2047u ? signed_tbl[q] : pow43(q);
}

// The band's gain applied to each value `in` gives: the kind of shift is
// chosen once for the band rather than per value. kPowered: `in` is a power
// of the table, at most 16 * kaacd_tbl_iq[1024] (below 2^28.4) in magnitude,
// so unshifted or shifted right its product with a gain (below 2^28.8) keeps
// 31 bits and cannot saturate.
template <bool kPowered, class In>
void scale_band(int32_t s, int32_t f, int32_t n, int32_t *block, In in) {
  if (n <= 0) return;
  if (s < -32) {
    std::memset(block, 0, sizeof(int32_t) * static_cast<size_t>(n));
    return;
  }
  const int64_t gain = kaacd_tbl_sf_gain[f & 3];
  auto scale = [&](auto shift) {
    for (int32_t i = 0; i < n; ++i)
      block[i] = olmk::sat32((static_cast<int64_t>(shift(in(block[i]))) * gain) >> 28);
  };
  if (s > 0 && s < 32) {
    scale([s](int32_t v) { return olmk::shl_wrap(v, s); });
  } else if (s <= 0 && s > -32) {
    if constexpr (kPowered) {
      for (int32_t i = 0; i < n; ++i) block[i] = olmk::wrap32((static_cast<int64_t>(in(block[i]) >> -s) * gain) >> 28);
    } else {
      scale([s](int32_t v) { return v >> -s; });
    }
  } else {
    scale([s](int32_t v) { return olmk::shift_wrap(v, s); });
  }
}

inline void pow43_run(const int32_t *signed_tbl, int32_t *p, const int32_t *end) {
  for (; p < end; ++p) *p = pow43_by(signed_tbl, *p);
}

// Whether every value from p to end lies in -2..2 (a band of the books of
// the smallest values, or of none, where no pulse landed): a check that
// vectorises.
inline bool all_small(const int32_t *p, const int32_t *end) {
  uint32_t out = 0;
  for (; p < end; ++p) out |= static_cast<uint32_t>(*p) + 2u > 4u;
  return out == 0;
}

// A band of values in -2..2: the gain applied to each of the five once (by
// scale_band itself, so the results are its own), then each value given its
// result by compare and mask, which vectorises where the table look-up per
// value does not.
void scale_small_band(int32_t s, int32_t f, int32_t n, int32_t *block) {
  const int32_t *tbl = olmk::aac::signed_pow43();
  int32_t r[5] = {-2, -1, 0, 1, 2};
  scale_band<true>(s, f, 5, r, [tbl](int32_t v) { return pow43_by(tbl, v); });
  for (int32_t i = 0; i < n; ++i) {
    const int32_t q = block[i];
    block[i] = (r[0] & -static_cast<int32_t>(q == -2)) | (r[1] & -static_cast<int32_t>(q == -1)) |
               (r[2] & -static_cast<int32_t>(q == 0)) | (r[3] & -static_cast<int32_t>(q == 1)) |
               (r[4] & -static_cast<int32_t>(q == 2));
  }
}

// Whether any of the values from p to end is not 0 (whose power is 0).
inline bool any_nonzero(const int32_t *p, const int32_t *end) {
  int32_t any = 0;
  for (; p < end; ++p) any |= *p;
  return any != 0;
}

// Whether the bands of every group lie in order inside the block, each line
// in at most one band: not so only in a damaged record.
bool bands_in_order(const kaacd_ch_rec *c) {
  int32_t win = 0, end = 0;
  for (int g = 0; g < c->num_window_groups; ++g) {
    const int32_t start = 128 * win;
    const int len = c->window_group_length[g];
    win += len;
    if (start < end) return false;
    end = start;
    for (int b = 0; b < c->max_sfb; ++b) {
      const int32_t width = (c->swb_offset[b + 1] - c->swb_offset[b]) * len;
      if (width < 0) return false;
      end += width;
    }
    if (end > 1024) return false;
  }
  return true;
}

// Each band's gain on its lines. kFused: the power taken in the same pass
// (each value read and written once instead of twice) and alone on the lines
// between the bands; otherwise the power has been taken over the block.
template <bool kFused>
void scale_bands(const kaacd_ch_rec *c, int32_t *x) {
  const int32_t *tbl = olmk::aac::signed_pow43();
  int32_t *done = x;
  int win = 0;
  for (int g = 0; g < c->num_window_groups; ++g) {
    int32_t *p = x + 128 * win;
    const int len = c->window_group_length[g];
    win += len;
    if constexpr (kFused) pow43_run(tbl, done, p);
    for (int b = 0; b < c->max_sfb; ++b) {
      const int width = (c->swb_offset[b + 1] - c->swb_offset[b]) * len;
      const int32_t sf = c->sf[16 * g + b];
      if constexpr (kFused) {
        const uint8_t cb = c->sfb_cb[16 * g + b];
        if ((cb <= 4 || cb >= KAACD_NOISE_HCB) && all_small(p, p + width))
          scale_small_band((sf >> 2) - 36, sf & 3, width, p);
        else
          scale_band<true>((sf >> 2) - 36, sf & 3, width, p, [tbl](int32_t v) { return pow43_by(tbl, v); });
      }
      else
        kaacd_apply_sf((sf >> 2) - 36, sf & 3, width, p);
      p += width;
    }
    done = p;
  }
  // Past the last band nothing is coded (only pulses may land there): the
  // check vectorises, the powers do not.
  if constexpr (kFused)
    if (any_nonzero(done, x + 1024)) pow43_run(tbl, done, x + 1024);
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
  if (bands_in_order(c)) {
    scale_bands<true>(c, x);
  } else {
    kaacd_inverse_quantization(x);
    scale_bands<false>(c, x);
  }
  if (c->window_sequence == KAACD_EIGHT_SHORT) deinterleave_short(c, x);
}

}  // namespace

extern "C" {

KCMN_API void kaacd_inverse_quantization(int32_t *block) {
  for (int i = 0; i < 1024; ++i) block[i] = pow43(block[i]);
}

KCMN_API void kaacd_apply_sf(int32_t s, int32_t f, int32_t n, int32_t *block) {
  scale_band<false>(s, f, n, block, [](int32_t v) { return v; });
}

}  // extern "C"

const int32_t *olmk::aac::signed_pow43() {
  static const struct Table {
    int32_t v[2047];
    Table() {
      for (int32_t q = -1023; q <= 1023; ++q) v[q + 1023] = pow43(q);
    }
  } t;
  return t.v + 1023;
}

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
