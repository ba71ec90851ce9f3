// Complex FFTs of the ER AAC LD transforms: 256 points by radix 2 (halved
// once, in the merged first stages) and 240 = 16 x 15 points (unscaled).
// Data are interleaved (re, im); twiddle products are (x * c) >> 31.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "common/fixed.h"

namespace {

using olmk::add_wrap;
using olmk::sub_wrap;

// Rounded, for the reason given with the long transform: truncation biases
// pile up in the DC bin. Constants beyond 1.0 are stored halved in Q30.
using olmk::mul_q30_hi;
using olmk::mul_q31_round;

constexpr int32_t kSqrtHalf = 1518500250;

// top = a + W b, bottom = a - W b with W = C - jS.
inline void bfly(int32_t *a, int32_t *b, int32_t c, int32_t s) {
  const int32_t wr = add_wrap(mul_q31_round(b[0], c), mul_q31_round(b[1], s));
  const int32_t wi = sub_wrap(mul_q31_round(b[1], c), mul_q31_round(b[0], s));
  b[0] = sub_wrap(a[0], wr);
  b[1] = sub_wrap(a[1], wi);
  a[0] = add_wrap(a[0], wr);
  a[1] = add_wrap(a[1], wi);
}

// Twiddle W = -j: W b = (b_im, -b_re).
inline void bfly_mj(int32_t *a, int32_t *b) {
  const int32_t wr = b[1], wi = sub_wrap(0, b[0]);
  b[0] = sub_wrap(a[0], wr);
  b[1] = sub_wrap(a[1], wi);
  a[0] = add_wrap(a[0], wr);
  a[1] = add_wrap(a[1], wi);
}

inline void bfly_1(int32_t *a, int32_t *b) {
  const int32_t wr = b[0], wi = b[1];
  b[0] = sub_wrap(a[0], wr);
  b[1] = sub_wrap(a[1], wi);
  a[0] = add_wrap(a[0], wr);
  a[1] = add_wrap(a[1], wi);
}

// 16-point DFT, unscaled, of points x[0], x[stride], ... into out[0..15].
const int32_t kC16[8] = {2147483647, 1984016189, 1518500250, 821806413, 0, -821806413, -1518500250, -1984016189};
const int32_t kS16[8] = {0, 821806413, 1518500250, 1984016189, 2147483647, 1984016189, 1518500250, 821806413};

void fft16(const int32_t *x, int stride, int32_t *out) {
  static const uint8_t rev[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = x[2 * stride * rev[i]];
    out[2 * i + 1] = x[2 * stride * rev[i] + 1];
  }
  for (int m = 2; m <= 16; m *= 2) {
    const int half = m / 2;
    for (int g = 0; g < 16; g += m)
      for (int k = 0; k < half; ++k) {
        int32_t *a = out + 2 * (g + k), *b = out + 2 * (g + k + half);
        const int t = k * (16 / m);
        if (t == 0)
          bfly_1(a, b);
        else if (t == 4)
          bfly_mj(a, b);
        else
          bfly(a, b, kC16[t], kS16[t]);
      }
  }
}

// 3-point and 5-point Winograd modules on complex values (re, im pairs).
constexpr int32_t kSin3 = -1859775393;   // -sin(2 pi / 3)
constexpr int32_t kSin5 = 2042378317;    // sin(2 pi / 5)
constexpr int32_t kCos5 = 1200479854;    // (cos(2 pi / 5) - cos(4 pi / 5)) / 2
constexpr int32_t kSin5d = -780119099;   // sin(4 pi / 5) - sin(2 pi / 5)
constexpr int32_t kSin5s = -1652318767;  // -(sin(2 pi / 5) + sin(4 pi / 5)), Q30
constexpr int32_t kCos5s = -1342177280;  // (cos(2 pi / 5) + cos(4 pi / 5)) / 2 - 1, Q30

struct Cx {
  int32_t re, im;
};
inline Cx add(Cx a, Cx b) { return {add_wrap(a.re, b.re), add_wrap(a.im, b.im)}; }
inline Cx sub(Cx a, Cx b) { return {sub_wrap(a.re, b.re), sub_wrap(a.im, b.im)}; }
inline Cx mul(Cx a, int32_t c) { return {mul_q31_round(a.re, c), mul_q31_round(a.im, c)}; }
inline Cx mul4(Cx a, int32_t c) { return {mul_q30_hi(a.re, c), mul_q30_hi(a.im, c)}; }
inline Cx mj(Cx a) { return {a.im, sub_wrap(0, a.re)}; }  // -j a
inline Cx pj(Cx a) { return {sub_wrap(0, a.im), a.re}; }  // +j a

void dft3(Cx *x) {
  const Cx t1 = add(x[1], x[2]);
  const Cx m1 = sub(x[0], Cx{t1.re >> 1, t1.im >> 1});
  const Cx m2 = pj(mul(sub(x[1], x[2]), kSin3));
  x[0] = add(x[0], t1);
  x[1] = add(m1, m2);
  x[2] = sub(m1, m2);
}

void dft5(Cx *x) {
  const Cx s1 = add(x[1], x[4]), s2 = sub(x[1], x[4]), s3 = add(x[3], x[2]), s4 = sub(x[3], x[2]);
  const Cx s5 = add(s1, s3), s6 = sub(s1, s3), s7 = add(s2, s4);
  const Cx m0 = add(x[0], s5);
  const Cx m1 = mul4(s5, kCos5s);
  const Cx m2 = mul(s6, kCos5);
  const Cx m3 = mj(mul(s7, kSin5));
  const Cx m4 = pj(mul4(s4, kSin5s));
  const Cx m5 = mj(mul(s2, kSin5d));
  const Cx s8 = add(m0, m1), s9 = add(s8, m2), s10 = sub(s8, m2), s11 = sub(m3, m4), s12 = add(m3, m5);
  x[0] = m0;
  x[1] = add(s9, s11);
  x[2] = add(s10, s12);
  x[3] = sub(s10, s12);
  x[4] = sub(s9, s11);
}

// 15 = 3 x 5 by the prime-factor map: no twiddles between the modules.
void dft15(Cx *x) {
  Cx a[3][5];
  for (int n1 = 0; n1 < 3; ++n1)
    for (int n2 = 0; n2 < 5; ++n2) a[n1][n2] = x[(5 * n1 + 3 * n2) % 15];
  for (int n1 = 0; n1 < 3; ++n1) dft5(a[n1]);
  for (int k2 = 0; k2 < 5; ++k2) {
    Cx c[3] = {a[0][k2], a[1][k2], a[2][k2]};
    dft3(c);
    for (int k1 = 0; k1 < 3; ++k1) x[(10 * k1 + 6 * k2) % 15] = c[k1];
  }
}

// W^k of an m-point stage from the first octant of the 2048-point table.
inline void twiddle(const int32_t *tw, int t, int32_t *c, int32_t *s) {
  if (t <= 256) {
    *c = tw[2 * t];
    *s = tw[2 * t + 1];
  } else if (t <= 512) {
    *c = tw[2 * (512 - t) + 1];
    *s = tw[2 * (512 - t)];
  } else if (t <= 768) {
    *c = -tw[2 * (t - 512) + 1];
    *s = tw[2 * (t - 512)];
  } else {
    *c = -tw[2 * (1024 - t)];
    *s = tw[2 * (1024 - t) + 1];
  }
}

}  // namespace

extern "C" {

KCMN_API void kaacd_fft_stg1(int32_t *d, int32_t n) {
  for (int32_t g = 0; g < n; g += 4) {
    int32_t *a = d + 2 * g, *b = a + 2, *c = a + 4, *e = a + 6;
    const int32_t ur = static_cast<int32_t>((static_cast<int64_t>(a[0]) + b[0]) >> 1);
    const int32_t ui = static_cast<int32_t>((static_cast<int64_t>(a[1]) + b[1]) >> 1);
    const int32_t vr = static_cast<int32_t>((static_cast<int64_t>(c[0]) + e[0]) >> 1);
    const int32_t vi = static_cast<int32_t>((static_cast<int64_t>(c[1]) + e[1]) >> 1);
    const int32_t u2r = sub_wrap(ur, b[0]), u2i = sub_wrap(ui, b[1]);
    const int32_t v2r = sub_wrap(vr, e[0]), v2i = sub_wrap(vi, e[1]);
    a[0] = add_wrap(ur, vr);
    a[1] = add_wrap(ui, vi);
    b[0] = add_wrap(u2r, v2i);  // u' - j v'
    b[1] = sub_wrap(u2i, v2r);
    c[0] = sub_wrap(ur, vr);
    c[1] = sub_wrap(ui, vi);
    e[0] = sub_wrap(u2r, v2i);  // u' + j v'
    e[1] = add_wrap(u2i, v2r);
  }
}

KCMN_API void kaacd_fft_stg2(int32_t *d, int32_t n, int32_t m, int32_t half) {
  for (int32_t g = 0; g < n; g += m) {
    bfly_1(d + 2 * g, d + 2 * (g + half));
    bfly_mj(d + 2 * (g + m / 4), d + 2 * (g + m / 4 + half));
  }
}

KCMN_API void kaacd_fft_stg3(int32_t *d, int32_t n, int32_t m, int32_t half, int32_t stride, const int32_t *tw) {
  for (int32_t g = 0; g < n; g += m)
    for (int32_t k = 1; k < m / 8; ++k) {
      const int32_t ks[4] = {k, m / 4 - k, m / 4 + k, m / 2 - k};
      for (int32_t kk : ks) {
        int32_t c, s;
        twiddle(tw, kk * stride, &c, &s);
        bfly(d + 2 * (g + kk), d + 2 * (g + kk + half), c, s);
      }
    }
}

KCMN_API void kaacd_fft_stg4(int32_t *d, int32_t n, int32_t m, int32_t half) {
  for (int32_t g = 0; g < n; g += m) {
    bfly(d + 2 * (g + m / 8), d + 2 * (g + m / 8 + half), kSqrtHalf, kSqrtHalf);
    bfly(d + 2 * (g + 3 * m / 8), d + 2 * (g + 3 * m / 8 + half), -kSqrtHalf, kSqrtHalf);
  }
}

KCMN_API void kaacd_cfft256p(int32_t *d, int32_t log2n, const int32_t *tw, int32_t tw_len) {
  const int32_t n = 1 << log2n;
  for (int32_t i = 0; i < n; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < log2n; ++b) r |= ((i >> b) & 1) << (log2n - 1 - b);
    if (r > i) {
      int32_t t0 = d[2 * i], t1 = d[2 * i + 1];
      d[2 * i] = d[2 * r];
      d[2 * i + 1] = d[2 * r + 1];
      d[2 * r] = t0;
      d[2 * r + 1] = t1;
    }
  }
  kaacd_fft_stg1(d, n);
  for (int32_t m = 8; m <= n; m *= 2) {
    kaacd_fft_stg2(d, n, m, m / 2);
    kaacd_fft_stg3(d, n, m, m / 2, 2048 / m, tw);
    kaacd_fft_stg4(d, n, m, m / 2);
  }
  (void)tw_len;
}

KCMN_API void kaacd_cfft240p(int32_t *d, int32_t n, int32_t f1, int32_t f2, const int32_t *cos_t,
                             const int32_t *sin_t) {
  (void)n;
  (void)f1;
  (void)f2;
  int32_t y[15][32];
  for (int t = 0; t < 15; ++t) {
    fft16(d + 2 * t, 15, y[t]);
    if (t == 0) continue;
    for (int k = 1; k < 16; ++k) {
      const int32_t c = cos_t[15 * (t - 1) + (k - 1)], s = sin_t[15 * (t - 1) + (k - 1)];
      const int32_t re = y[t][2 * k], im = y[t][2 * k + 1];
      y[t][2 * k] = add_wrap(mul_q31_round(re, c), mul_q31_round(im, s));
      y[t][2 * k + 1] = sub_wrap(mul_q31_round(im, c), mul_q31_round(re, s));
    }
  }
  for (int k = 0; k < 16; ++k) {
    Cx z[15];
    for (int t = 0; t < 15; ++t) z[t] = {y[t][2 * k], y[t][2 * k + 1]};
    dft15(z);
    for (int s = 0; s < 15; ++s) {
      d[2 * (k + 16 * s)] = z[s].re;
      d[2 * (k + 16 * s) + 1] = z[s].im;
    }
  }
}

}  // extern "C"
