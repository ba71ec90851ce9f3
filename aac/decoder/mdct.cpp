// Forward MDCT of 16-bit samples: window and fold into N/2 complex points,
// pre-rotate, an M = N/2 point complex FFT that divides by M, post-rotate.
// The FFT splits x(z) mod (z^2L - w^2) into the residues mod (z^L -+ w), so
// every butterfly group needs one twiddle; the twiddles come in bit-reversed
// order and the result leaves in bit-reversed order, undone by the last copy.
#include <cstdint>

#include "common/fixed.h"
#include "olmkac/exports/aac.h"

namespace {

using olmk::wrap32;

constexpr uint32_t kEightShort = 2;

const int32_t *long_win(uint32_t shape) { return shape ? kaac_tbl_kbd_lw : kaac_tbl_sin_lw; }
const int32_t *short_win(uint32_t shape) { return shape ? kaac_tbl_kbd_sw : kaac_tbl_sin_sw; }
const int32_t *stop_win(uint32_t shape) { return shape ? kaac_tbl_stop_kbd_win : kaac_tbl_stop_sin_win; }

unsigned bit_reverse(unsigned k, int bits) {
  unsigned r = 0;
  for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1u) << (bits - 1 - b);
  return r;
}

}  // namespace

extern "C" {

KCMN_API void kaac_tf_windowing(const int16_t *x, uint32_t seq, uint32_t shape_first, uint32_t shape_second,
                                int32_t *A, int32_t *B) {
  const int N = seq == kEightShort ? 128 : 1024;
  const int32_t *wa, *wb;
  switch (seq) {
    case 1: wa = long_win(shape_first); wb = stop_win(shape_second); break;
    case 2: wa = short_win(shape_first); wb = short_win(shape_second); break;
    case 3: wa = stop_win(shape_first); wb = long_win(shape_second); break;
    default: wa = long_win(shape_first); wb = long_win(shape_second); break;
  }
  for (int i = 0; i < N / 4; ++i) {
    const int i2 = 2 * i;
    A[N / 4 + i] = wrap32((int64_t{wa[N - 1 - i2]} * x[N - 1 - i2] - int64_t{wa[i2]} * x[i2]) >> 16);
    B[N / 4 + i] = wrap32((int64_t{wb[N - 1 - i2]} * x[N + i2] + int64_t{wb[i2]} * x[2 * N - 1 - i2]) >> 16);
    B[i] = wrap32((int64_t{wa[N / 2 + i2]} * x[N / 2 + i2] - int64_t{wa[N / 2 - 1 - i2]} * x[N / 2 - 1 - i2]) >> 16);
    A[i] = wrap32((int64_t{wb[N / 2 - 1 - i2]} * x[3 * N / 2 + i2] + int64_t{wb[N / 2 + i2]} * x[3 * N / 2 - 1 - i2]) >> 16);
  }
}

KCMN_API void kaac_tf_pre_fft(const int32_t *A, const int32_t *B, uint32_t seq, int32_t *re, int32_t *im) {
  const bool sw = seq == kEightShort;
  const int M = sw ? 64 : 512;
  const int32_t *tc = sw ? kaac_tbl_tw_cos_s : kaac_tbl_tw_cos_l;
  const int32_t *ts = sw ? kaac_tbl_tw_sin_s : kaac_tbl_tw_sin_l;
  for (int k = 0; k < M; ++k) {
    const int64_t c = tc[k], s = ts[k];
    const int32_t a = A[k], b = B[k];
    re[k] = wrap32((c * a + s * b) >> 31);
    im[k] = wrap32((c * b - s * a) >> 31);
  }
}

// data: re in [0, M), im in [M, 2M); work: 2M values, same split layout.
// Result: the DFT with kernel e^(-2 pi i nk/M), divided by M, in natural
// order back in data.
KCMN_API void kaac_tf_fft(int32_t *data, int32_t *work, int32_t short_flag) {
  const int M = short_flag ? 64 : 512;
  const int bits = short_flag ? 6 : 9;
  const int Q = M / 4;
  const int32_t *xr = data, *xi = data + M;
  int32_t *wr = work, *wi = work + M;

  // Radix-4 split of z^M - 1 into z^(M/4) - c, c = 1, -1, -i, i, each / 4.
  for (int j = 0; j < Q; ++j) {
    const int64_t ar = xr[j], ai = xi[j], br = xr[j + Q], bi = xi[j + Q];
    const int64_t cr = xr[j + 2 * Q], ci = xi[j + 2 * Q], dr = xr[j + 3 * Q], di = xi[j + 3 * Q];
    const int64_t s0r = ar + cr, s0i = ai + ci, s1r = br + dr, s1i = bi + di;
    const int64_t d0r = ar - cr, d0i = ai - ci, d1r = br - dr, d1i = bi - di;
    wr[j] = wrap32((s0r + s1r) >> 2);
    wi[j] = wrap32((s0i + s1i) >> 2);
    wr[j + Q] = wrap32((s0r - s1r) >> 2);
    wi[j + Q] = wrap32((s0i - s1i) >> 2);
    // c = -i: a - i b - c + i d = d0 - i d1
    wr[j + 2 * Q] = wrap32((d0r + d1i) >> 2);
    wi[j + 2 * Q] = wrap32((d0i - d1r) >> 2);
    // c = i: d0 + i d1
    wr[j + 3 * Q] = wrap32((d0r - d1i) >> 2);
    wi[j + 3 * Q] = wrap32((d0i + d1r) >> 2);
  }

  // Radix-2 passes; block b of a pass uses twiddle w = table[b] conjugated
  // (the table runs the other way round the circle), child 2b gets
  // (lo - w hi) / 2 and child 2b + 1 gets (lo + w hi) / 2.
  for (int blocks = 4; blocks < M; blocks *= 2) {
    const int half = M / blocks / 2;
    for (int b = 0; b < blocks; ++b) {
      const int64_t tc = int64_t{kaac_tbl_fftcos[b]} * 128;  // Q23 -> Q30
      const int64_t ts = -int64_t{kaac_tbl_fftsin[b]} * 128;
      int32_t *lr = wr + 2 * half * b, *li = wi + 2 * half * b;
      int32_t *hr = lr + half, *hi = li + half;
      for (int j = 0; j < half; ++j) {
        const int64_t pr = hr[j] * tc - hi[j] * ts;
        const int64_t pi = hr[j] * ts + hi[j] * tc;
        const int64_t xr30 = int64_t{lr[j]} * (int64_t{1} << 30), xi30 = int64_t{li[j]} * (int64_t{1} << 30);
        lr[j] = wrap32((xr30 - pr) >> 31);
        li[j] = wrap32((xi30 - pi) >> 31);
        hr[j] = wrap32((xr30 + pr) >> 31);
        hi[j] = wrap32((xi30 + pi) >> 31);
      }
    }
  }

  int32_t *yr = data, *yi = data + M;
  for (int k = 0; k < M; ++k) {
    const unsigned r = bit_reverse(static_cast<unsigned>(k), bits);
    yr[r] = wr[k];
    yi[r] = wi[k];
  }
}

KCMN_API void kaac_tf_post_fft(const int32_t *re, const int32_t *im, uint32_t seq, int32_t *out) {
  const bool sw = seq == kEightShort;
  const int M = sw ? 64 : 512;
  const int N = 2 * M;
  const int shift = sw ? 42 : 39;
  const int32_t *tc = sw ? kaac_tbl_tw_cos_s : kaac_tbl_tw_cos_l;
  const int32_t *ts = sw ? kaac_tbl_tw_sin_s : kaac_tbl_tw_sin_l;
  for (int k = 0; k < M; ++k) {
    const int64_t c = tc[k], s = ts[k], r = re[k], i = im[k];
    out[2 * k] = wrap32((-(r * c) - i * s) >> shift);
    out[N - 1 - 2 * k] = wrap32((i * c - r * s) >> shift);
  }
}

KCMN_API void kaac_mdct(const int16_t *input, int32_t *scratch, int32_t *output, uint32_t seq,
                        uint32_t shape_first, uint32_t shape_second) {
  const bool sw = seq == kEightShort;
  const int N = sw ? 128 : 1024;
  const int M = N / 2;
  kaac_tf_windowing(input, seq, shape_first, shape_second, output, output + M);
  kaac_tf_pre_fft(output, output + M, seq, scratch, scratch + M);
  kaac_tf_fft(scratch, output, sw ? 1 : 0);
  kaac_tf_post_fft(scratch, scratch + M, seq, output);
}

}  // extern "C"
