// Inverse filter bank of ER AAC ELD: a DCT-IV through the LD FFTs, scaled to
// 1/L, then the low-delay synthesis window. The window spans four frames; it
// is factored so that three values per index of state (kept in the first
// 3L/2 values of the channel's overlap block) carry the three older frames.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/eld.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

using olmk::add_wrap;
using olmk::sub_wrap;

using olmk::mul_hi32;
using olmk::shl_wrap;

}  // namespace

extern "C" {

KCMN_API void kaacd_dct4_pre_stg(int32_t *x, int32_t n, const int32_t *c, const int32_t *s) {
  int32_t t[512];
  if (n > 512 || n < 16) return;
  std::memcpy(t, x, sizeof(int32_t) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n / 2; ++i) {
    const int32_t f = t[i], b = t[n - 1 - i];
    const int32_t q = add_wrap(mul_hi32(b, s[i]), mul_hi32(f, c[i]));
    const int32_t p = sub_wrap(mul_hi32(b, c[i]), mul_hi32(f, s[i]));
    if ((i & 1) == 0) {
      x[i] = q;
      x[i + 1] = p;
    } else {
      x[n - 1 - i] = q;
      x[n - i] = sub_wrap(0, p);
    }
  }
}

KCMN_API void kaacd_dct4_post_stg(int32_t *x, int32_t n) {
  int32_t y[512];
  if (n > 512 || n < 16) return;
  const bool l512 = n == 512;
  const int32_t *ca = l512 ? dct512_postfac_re : dct480_postfac_re;
  const int32_t *cb = l512 ? dct512_postfac_im : dct480_postfac_im;
  std::memcpy(y, x, sizeof(int32_t) * static_cast<size_t>(n));
  x[0] = y[0] >> 1;
  x[n - 1] = sub_wrap(0, y[1] >> 1);
  for (int32_t k = 1; k < n / 4; ++k) {
    const int32_t a = y[n - 2 * k], b = y[n - 2 * k + 1], c = y[2 * k], d = y[2 * k + 1];
    x[2 * k - 1] = sub_wrap(mul_hi32(ca[k], a), mul_hi32(cb[k], b));
    x[n - 2 * k] = add_wrap(mul_hi32(cb[k], a), mul_hi32(ca[k], b));
    x[2 * k] = add_wrap(mul_hi32(c, ca[k]), mul_hi32(d, cb[k]));
    x[n - 2 * k - 1] = sub_wrap(mul_hi32(c, cb[k]), mul_hi32(d, ca[k]));
  }
  constexpr int32_t r = 1518500250;  // sqrt(1/2), Q31
  const int32_t a = y[n / 2], b = y[n / 2 + 1];
  x[n / 2] = add_wrap(mul_hi32(a, r), mul_hi32(b, r));
  x[n / 2 - 1] = sub_wrap(mul_hi32(a, r), mul_hi32(b, r));
}

// ovl: [0, L/2) the previous o_j, [L/2, L) the previous a_j, [L, 3L/2) the
// second half of the previous frame's input.
KCMN_API void kaacd_eld_wola(int32_t *out, const int32_t *in, const int32_t *w, int32_t *ovl, int32_t n,
                             int32_t stride) {
  if (n > 512 || n < 16) return;
  const int32_t h = n / 2, q = n / 4;
  int32_t a[256], o[256];
  for (int32_t j = 0; j < h; ++j) {
    a[j] = add_wrap(in[h - 1 - j], mul_hi32(w[5 * h + j], ovl[n + j]) >> 1);
    o[j] = add_wrap(in[h + j], mul_hi32(w[4 * h + j], ovl[h + j]) >> 1);
  }
  for (int32_t i = 0; i < q; ++i) {
    const int32_t j = i + q;
    out[i * stride] = shl_wrap(add_wrap(mul_hi32(a[j], w[h - 1 - j]), mul_hi32(w[h + j], ovl[j])), 2);
  }
  for (int32_t i = q; i < 3 * q; ++i) {
    const int32_t j = 3 * q - 1 - i;
    out[i * stride] = shl_wrap(add_wrap(mul_hi32(a[j], w[3 * h - 1 - j]), mul_hi32(w[3 * h + j], ovl[j])), 1);
  }
  for (int32_t i = 3 * q; i < n; ++i) {
    const int32_t j = i - 3 * q;
    out[i * stride] = static_cast<int32_t>((static_cast<int64_t>(w[h + j]) * o[j]) >> 30) & ~3;
  }
  for (int32_t j = 0; j < h; ++j) {
    ovl[j] = o[j];
    ovl[h + j] = a[j];
    ovl[n + j] = in[h + j];
  }
}

}  // extern "C"

namespace {

using olmk::wrap32;

// kaacd_eld_wola at four times the PCM scale: the products keep the two
// bits that the PCM-scale window drops (it rounds parts of each frame to
// steps of 2 and 4 LSB); the state it leaves is the same.
void eld_wola_fine(int32_t *out, const int32_t *in, const int32_t *w, int32_t *ovl, int32_t n) {
  const int32_t h = n / 2, q = n / 4;
  int32_t a[256], o[256];
  for (int32_t j = 0; j < h; ++j) {
    a[j] = add_wrap(in[h - 1 - j], mul_hi32(w[5 * h + j], ovl[n + j]) >> 1);
    o[j] = add_wrap(in[h + j], mul_hi32(w[4 * h + j], ovl[h + j]) >> 1);
  }
  for (int32_t i = 0; i < q; ++i) {
    const int32_t j = i + q;
    out[i] = wrap32((int64_t{a[j]} * w[h - 1 - j] + int64_t{w[h + j]} * ovl[j]) >> 28);
  }
  for (int32_t i = q; i < 3 * q; ++i) {
    const int32_t j = 3 * q - 1 - i;
    out[i] = wrap32((int64_t{a[j]} * w[3 * h - 1 - j] + int64_t{w[3 * h + j]} * ovl[j]) >> 29);
  }
  for (int32_t i = 3 * q; i < n; ++i) {
    const int32_t j = i - 3 * q;
    out[i] = wrap32((int64_t{w[h + j]} * o[j]) >> 28);
  }
  for (int32_t j = 0; j < h; ++j) {
    ovl[j] = o[j];
    ovl[h + j] = a[j];
    ovl[n + j] = in[h + j];
  }
}

}  // namespace

void olmk::aac::eld_dct4_512(int32_t *x) {
  kaacd_dct4_pre_stg(x, 512, dct512_prefac_re, dct512_prefac_im);
  kaacd_cfft256p(x, 8, kaac_cplxfft_512p, 512);
  kaacd_dct4_post_stg(x, 512);
}

void olmk::aac::eld_dct4_480(int32_t *x) {
  kaacd_dct4_pre_stg(x, 480, dct480_prefac_re, dct480_prefac_im);
  kaacd_cfft240p(x, 240, 16, 15, kaac_cplxfftRe_240p, kaac_cplxfftIm_240p);
  kaacd_dct4_post_stg(x, 480);
}

void olmk::aac::inverse_filter_bank_eld(int32_t channels, kaacd_hdl *h, kaacd_work *w) {
  const bool f480 = (w->ch[0].tool_flags & KAACD_TF_FRAME_LEN) != 0;
  const int32_t n = f480 ? 480 : 512;
  const int32_t *win = f480 ? kaac_tbl_eld480_win : kaac_tbl_eld512_win;
  if (channels > KAACD_MAX_CH) channels = KAACD_MAX_CH;
  for (int32_t c = 0; c < channels; ++c) {
    int32_t *x = w->sig[c];
    if (f480) {
      eld_dct4_480(x);
      for (int32_t k = 0; k < n; ++k) w->scratch[k] = mul_hi32(x[k], 35791394);  // 2^32 / 120
    } else {
      eld_dct4_512(x);
      for (int32_t k = 0; k < n; ++k) w->scratch[k] = x[k] >> 6;
    }
    // The low-delay SBR analysis takes the PCM-scale signal; without SBR
    // the output keeps the finer one (output shift 2).
    if (h->sbr_on)
      kaacd_eld_wola(x, w->scratch, win, h->overlap + 1024 * c, n, 1);
    else
      eld_wola_fine(x, w->scratch, win, h->overlap + 1024 * c, n);
  }
}
