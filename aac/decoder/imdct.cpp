// Inverse filter bank: IMDCT through a quarter-length complex FFT with block
// headroom scaling, then windowing and overlap-add. The time signal leaves at
// 2^9 times the 16-bit PCM value.
#include <cstring>
#include <type_traits>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/kernels.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

using olmk::mul_hi32;

// The same product rounded to nearest. Truncated products in the rotations
// carry a bias of half a unit that the FFT sums coherently into its DC bin,
// which puts an error of about one 16-bit step at a quarter and three
// quarters of every block; rounding removes it.
using olmk::mul_hi32_round;


using olmk::shift_wrap;

// Left shift by s, or a right shift by -s rounded to nearest (a truncating
// right shift before the FFT biases its DC bin like a truncated product).
inline int32_t shift_round(int32_t v, int s) {
  if (s >= 0) return shift_wrap(v, s);
  if (s <= -32) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(v) + (int64_t{1} << (-s - 1))) >> -s);
}

// Twiddle product (x + jy)(cos - j sin).
inline void twiddle(int32_t &x, int32_t &y, int32_t c, int32_t s) {
  const int32_t re = olmk::add_wrap(mul_hi32_round(y, s), mul_hi32_round(x, c));
  const int32_t im = olmk::sub_wrap(mul_hi32_round(y, c), mul_hi32_round(x, s));
  x = olmk::shl_wrap(re, 1);
  y = olmk::shl_wrap(im, 1);
}

using olmk::add_wrap;
using olmk::sub_wrap;

// One radix-4 butterfly on the points a, a + q, a + 2q, a + 3q, the three
// last outputs turned by the twiddles (c, s) given (none on the last pass).
struct Rad4Twiddles {
  int32_t c1, s1, c2, s2, c3, s3;
};
template <bool kTwiddle>
inline void rad4_bfly1(int32_t *a, int q, const Rad4Twiddles &t) {
  int32_t *b = a + 2 * q, *c = b + 2 * q, *d = c + 2 * q;
  const int32_t acr = sub_wrap(a[0], c[0]), aci = sub_wrap(a[1], c[1]);
  const int32_t apcr = add_wrap(a[0], c[0]), apci = add_wrap(a[1], c[1]);
  const int32_t bdr = sub_wrap(b[0], d[0]), bdi = sub_wrap(b[1], d[1]);
  const int32_t bpdr = add_wrap(b[0], d[0]), bpdi = add_wrap(b[1], d[1]);
  int32_t x0r = add_wrap(apcr, bpdr), x0i = add_wrap(apci, bpdi);
  int32_t x1r = add_wrap(acr, bdi), x1i = sub_wrap(aci, bdr);
  int32_t x2r = sub_wrap(apcr, bpdr), x2i = sub_wrap(apci, bpdi);
  int32_t x3r = sub_wrap(acr, bdi), x3i = add_wrap(aci, bdr);
  if (kTwiddle) {
    twiddle(x1r, x1i, t.c1, t.s1);
    twiddle(x2r, x2i, t.c2, t.s2);
    twiddle(x3r, x3i, t.c3, t.s3);
  }
  a[0] = x0r; a[1] = x0i;
  b[0] = x1r; b[1] = x1i;
  c[0] = x2r; c[1] = x2i;
  d[0] = x3r; d[1] = x3i;
}

// The four butterflies of one run of twiddles (t: s1, c1, s2, c2, s3, c3,
// four of each), side by side. Each quarter's four points are apart from
// the others' and the twiddles are contiguous, and the products go through
// the unsigned multiply, so the loop vectorises.
inline void rad4_run4(int32_t *__restrict a, int32_t *__restrict b, int32_t *__restrict c, int32_t *__restrict d,
                      const int32_t *__restrict t) {
  using olmk::mul_hi32_round_by_unsigned;
  auto turn = [](int32_t &x, int32_t &y, int32_t cs, int32_t sn) {
    const int32_t re = add_wrap(mul_hi32_round_by_unsigned(y, sn), mul_hi32_round_by_unsigned(x, cs));
    const int32_t im = sub_wrap(mul_hi32_round_by_unsigned(y, cs), mul_hi32_round_by_unsigned(x, sn));
    x = olmk::shl_wrap(re, 1);
    y = olmk::shl_wrap(im, 1);
  };
  for (int l = 0; l < 4; ++l) {
    const int32_t ar = a[2 * l], ai = a[2 * l + 1], br = b[2 * l], bi = b[2 * l + 1];
    const int32_t cr = c[2 * l], ci = c[2 * l + 1], dr = d[2 * l], di = d[2 * l + 1];
    const int32_t acr = sub_wrap(ar, cr), aci = sub_wrap(ai, ci), apcr = add_wrap(ar, cr), apci = add_wrap(ai, ci);
    const int32_t bdr = sub_wrap(br, dr), bdi = sub_wrap(bi, di), bpdr = add_wrap(br, dr), bpdi = add_wrap(bi, di);
    int32_t x1r = add_wrap(acr, bdi), x1i = sub_wrap(aci, bdr);
    int32_t x2r = sub_wrap(apcr, bpdr), x2i = sub_wrap(apci, bpdi);
    int32_t x3r = sub_wrap(acr, bdi), x3i = add_wrap(aci, bdr);
    turn(x1r, x1i, t[4 + l], t[l]);
    turn(x2r, x2i, t[12 + l], t[8 + l]);
    turn(x3r, x3i, t[20 + l], t[16 + l]);
    a[2 * l] = add_wrap(apcr, bpdr);
    a[2 * l + 1] = add_wrap(apci, bpdi);
    b[2 * l] = x1r;
    b[2 * l + 1] = x1i;
    c[2 * l] = x2r;
    c[2 * l + 1] = x2i;
    d[2 * l] = x3r;
    d[2 * l + 1] = x3i;
  }
}

// Groups of a pass whose q butterflies are one run of twiddles, one by one.
void rad4_groups_scalar(int32_t *x, int m, int len, const int32_t *tw) {
  const int q = len / 4;
  for (int g0 = 0; g0 < m; g0 += len)
    for (int j = 0; j < q; ++j) {
      const int32_t *t = tw + j;
      rad4_bfly1<true>(x + 2 * (g0 + j), q, Rad4Twiddles{t[q], t[0], t[3 * q], t[2 * q], t[5 * q], t[4 * q]});
    }
}

// The eight-point pass's twiddles as one run of four lanes: two groups'
// two butterflies, whose runs hold two twiddles, side by side.
struct EighthRun {
  int32_t t[24];
  explicit EighthRun(const int32_t *tw) {
    for (int k = 0; k < 6; ++k)
      for (int l = 0; l < 4; ++l) t[4 * k + l] = tw[2 * k + (l & 1)];
  }
};
// The eight-point pass on the two groups from p: v[k] holds points 2k and
// 2k + 1 of the first group, then those of the second. Gathered into lanes
// of their own they go through the vectorised butterflies of the longer
// passes (the scalar ones took a third of the transform's time).
inline void eighth_pair(const int32_t *p, const EighthRun &t4, int32_t (&v)[4][8]) {
  for (int k = 0; k < 4; ++k) {
    std::memcpy(v[k], p + 4 * k, 4 * sizeof(int32_t));
    std::memcpy(v[k] + 4, p + 16 + 4 * k, 4 * sizeof(int32_t));
  }
  rad4_run4(v[0], v[1], v[2], v[3], t4.t);
}

// The twiddled passes over m points from len m down to len `last`, the
// first pass's twiddles at tw; returns the next pass's.
const int32_t *rad4_passes(const Kernels &k, int32_t *data, int m, int last, const int32_t *tw) {
  for (int len = m; len >= last; len /= 4) {
    k.rad4_pass(data, m, len, tw);
    tw += 6 * (len / 4);
  }
  return tw;
}

const int32_t *window_table(int shape, bool shrt) {
  if (shape == 0) return shrt ? kaac_tbl_sin_sw : kaac_tbl_sin_lw;
  return shrt ? kaac_tbl_kbd_sw : kaac_tbl_kbd_lw;
}

// One IMDCT block: headroom, pre-rotation, FFT, post-rotation; spectrum in
// `spectrum` (n/2 values) to y (n values).
// The FFT runs in `fft` (n/2 values), its last pass writes back into spectrum.
void imdct_block(int n, int32_t *spectrum, int32_t *fft, int32_t *y) {
  const bool shrt = n == 256;
  const int32_t *cs = shrt ? kaac_tbl_tw_cos_s : kaac_tbl_tw_cos_l;
  const int32_t *sn = shrt ? kaac_tbl_tw_sin_s : kaac_tbl_tw_sin_l;
  const int32_t h = kaacd_max_norm(n, spectrum);
  kaacd_pre_fft(n, shrt ? h - 7 : h - 10, spectrum, fft, cs, sn);
  if (shrt) {
    kaacd_rad4_bfly(n, fft);
    pr_short(fft, spectrum);
  } else {
    const Kernels &k = kernels();
    k.fft_tail_long(fft, rad4_passes(k, fft, 512, 32, kaacd_tbl_fft_tw_l), spectrum);
  }
  kaacd_post_fft(n, h - 12, spectrum, y, cs, sn);
}

// ER AAC LD: N = 1024 or 960. The FFT runs in the scratch and the
// post-rotation writes y into the signal buffer, from where it is copied back.
void imdct_ld(int n, int32_t *sig, int32_t *scratch) {
  const bool f480 = n == 960;
  const int32_t *cs = f480 ? kaac_tbl_tw_cos480 : kaac_tbl_tw_cos512;
  const int32_t *sn = f480 ? kaac_tbl_tw_sin480 : kaac_tbl_tw_sin512;
  const int32_t h = kaacd_max_norm(n, sig);
  kaacd_pre_fft(n, h - 10, sig, scratch, cs, sn);
  if (f480)
    kaacd_cfft240p(scratch, 240, 16, 15, kaac_cplxfftRe_240p, kaac_cplxfftIm_240p);
  else
    kaacd_cfft256p(scratch, 8, kaac_cplxfft_512p, 512);
  kaacd_post_fft(n, h - 12, scratch, sig, cs, sn);
  std::memcpy(scratch, sig, sizeof(int32_t) * static_cast<size_t>(n));
}

}  // namespace

namespace olmk::aac {

// One radix-4 decimation-in-frequency pass over groups of len points;
// tw holds the pass's twiddles in runs of `lanes` lanes (six words a lane:
// the runs of butterflies j .. j + lanes - 1 start at word 6 j).
void rad4_pass_portable(int32_t *x, int m, int len, const int32_t *tw) {
  const int q = len / 4;
  if (len <= 4) {
    for (int g0 = 0; g0 < m; g0 += len)
      for (int j = 0; j < q; ++j) rad4_bfly1<false>(x + 2 * (g0 + j), q, Rad4Twiddles{});
  } else if (q >= 4) {
    for (int j0 = 0; j0 < q; j0 += 4) {
      for (int g0 = j0; g0 < m; g0 += len) {
        int32_t *p = x + 2 * g0;
        rad4_run4(p, p + 2 * q, p + 4 * q, p + 6 * q, tw + 6 * j0);
      }
    }
  } else if (q == 2) {
    const EighthRun t4(tw);
    int g0 = 0;
    for (; g0 + 2 * len <= m; g0 += 2 * len) {
      int32_t *p = x + 2 * g0;
      int32_t v[4][8];
      eighth_pair(p, t4, v);
      for (int k = 0; k < 4; ++k) {
        std::memcpy(p + 4 * k, v[k], 4 * sizeof(int32_t));
        std::memcpy(p + 16 + 4 * k, v[k] + 4, 4 * sizeof(int32_t));
      }
    }
    rad4_groups_scalar(x + 2 * g0, m - g0, len, tw);
  } else {
    rad4_groups_scalar(x, m, len, tw);
  }
}

}  // namespace olmk::aac

extern "C" {

KCMN_API int32_t kaacd_max_norm(int32_t n, const int32_t *x) {
  // The largest magnitude and the OR of all magnitudes have the same top
  // bit, which is all the count needs; the OR has no branch and vectorises.
  // -2^31 takes no part: its magnitude, 2^31, is the only one with bit 31,
  // which is cleared at the end.
  uint32_t m = 0;
  for (int32_t i = 0; i < n / 2; ++i) {
    const int32_t v = x[i];
    const uint32_t sign = static_cast<uint32_t>(v >> 31);
    m |= (static_cast<uint32_t>(v) ^ sign) - sign;
  }
  m &= 0x7FFFFFFFu;
  if (m == 0) return 31;
  return kcmn_bsr_clz_in_code(m) - 1;
}

}  // extern "C"

namespace {

// The pre- and post-rotations with their block shift taken out of the loop:
// Shift maps a value to shift_round(v, s) or shift_wrap(v, -s) for the one
// shift of the call, as a form without per-value branches where the shift
// is in range. The products run over contiguous runs of values, through
// the unsigned multiply, which the compiler vectorises; the points'
// reversed and interleaved order is taken apart and put back around them.
// kNonNeg: every cosine and sine lies in [0, 2^31), so their signs need no
// correction.
template <bool kNonNeg, class Shift>
inline void pre_fft_body(int32_t n, Shift shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                         const int32_t *sin_t) {
  auto mul_hi32_round_by_unsigned = [](int32_t v, int32_t t) {
    if constexpr (kNonNeg) return olmk::mul_hi32_round_by_unsigned_nonneg_b(v, t);
    return olmk::mul_hi32_round_by_unsigned(v, t);
  };
  constexpr int32_t kRun = 64;
  for (int32_t p0 = 0; p0 < n / 4; p0 += kRun) {
    const int32_t len = n / 4 - p0 < kRun ? n / 4 - p0 : kRun;
    // The run's second values, spectrum[n/2 - 1 - 2 (p0 + k)], are read
    // forwards (b_up[len - 1 - k]): loops of forward strided loads vectorise.
    int32_t a[kRun], b_up[kRun], re[kRun], im[kRun];
    const int32_t *from = spectrum + 2 * p0, *from_b = spectrum + n / 2 + 1 - 2 * (p0 + len);
    for (int32_t k = 0; k < len; ++k) a[k] = from[2 * k];
    for (int32_t k = 0; k < len; ++k) b_up[k] = from_b[2 * k];
    const int32_t *c = cos_t + p0, *s = sin_t + p0;
    for (int32_t k = 0; k < len; ++k) {
      const int32_t b = b_up[len - 1 - k];
      re[k] = sub_wrap(0, add_wrap(mul_hi32_round_by_unsigned(a[k], c[k]), mul_hi32_round_by_unsigned(b, s[k])));
      im[k] = sub_wrap(mul_hi32_round_by_unsigned(a[k], s[k]), mul_hi32_round_by_unsigned(b, c[k]));
    }
    int32_t *o = out + 2 * p0;
    for (int32_t k = 0; k < len; ++k) {
      o[2 * k] = shift(re[k]);
      o[2 * k + 1] = shift(im[k]);
    }
  }
}

// The post-rotation in runs of kRun output pairs: each run's points from
// n/8 + j on and their mirrors below n/8 turned first, then unfolded.
template <bool kNonNeg, class Shift>
inline void post_fft_body(int32_t n, Shift shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                          const int32_t *sin_t) {
  auto mul_hi32_by_unsigned = [](int32_t v, int32_t t) {
    if constexpr (kNonNeg) return olmk::mul_hi32_by_unsigned_nonneg_b(v, t);
    return olmk::mul_hi32_by_unsigned(v, t);
  };
  constexpr int32_t kRun = 64;
  const int32_t n8 = n / 8;
  auto rotate = [&](int32_t q0, int32_t len, int32_t *re, int32_t *im) {
    const int32_t *x = in + 2 * q0, *c = cos_t + q0, *s = sin_t + q0;
    for (int32_t k = 0; k < len; ++k) {
      re[k] = shift(add_wrap(mul_hi32_by_unsigned(x[2 * k], c[k]), mul_hi32_by_unsigned(x[2 * k + 1], s[k])));
      im[k] = shift(sub_wrap(mul_hi32_by_unsigned(x[2 * k], s[k]), mul_hi32_by_unsigned(x[2 * k + 1], c[k])));
    }
  };
  for (int32_t j0 = 0; j0 < n8; j0 += kRun) {
    const int32_t len = n8 - j0 < kRun ? n8 - j0 : kRun;
    int32_t up_re[kRun], up_im[kRun], down_re[kRun], down_im[kRun];
    rotate(n8 + j0, len, up_re, up_im);
    rotate(n8 - j0 - len, len, down_re, down_im);
    // Point j = j0 + k unfolds, with ra, ia = up[k] and rb, ib =
    // down[len - 1 - k], into (-ra, -ib) at 2j, (ib, ra) at n/2 - 2 - 2j,
    // (ia, rb) at n/2 + 2j and (rb, ia) at n - 2 - 2j. Each of the four
    // stretches is written forwards, one loop apiece, each pair's first word
    // from a run read forwards and its second from one read backwards:
    // loops of that shape vectorise.
    const int32_t last = j0 + len - 1;
    int32_t *o1 = out + 2 * j0, *o2 = out + n / 2 - 2 - 2 * last, *o3 = out + n / 2 + 2 * j0,
            *o4 = out + n - 2 - 2 * last;
    for (int32_t k = 0; k < len; ++k) {
      o1[2 * k] = sub_wrap(0, up_re[k]);
      o1[2 * k + 1] = sub_wrap(0, down_im[len - 1 - k]);
    }
    for (int32_t k = 0; k < len; ++k) {
      o2[2 * k] = down_im[k];
      o2[2 * k + 1] = up_re[len - 1 - k];
    }
    for (int32_t k = 0; k < len; ++k) {
      o3[2 * k] = up_im[k];
      o3[2 * k + 1] = down_re[len - 1 - k];
    }
    for (int32_t k = 0; k < len; ++k) {
      o4[2 * k] = down_re[k];
      o4[2 * k + 1] = up_im[len - 1 - k];
    }
  }
}

// Left shifts by 0..31, wrapping.
struct ShiftLeft {
  int s;
  int32_t operator()(int32_t v) const { return olmk::shl_wrap(v, s); }
};
// Rounded right shifts by 1..31: (v + 2^(s-1)) >> s, whose sum can pass
// 2^31, is v >> s plus the last bit shifted out, all in 32 bits (which
// vectorises: baseline x86-64 has no 64-bit arithmetic vector shift).
struct ShiftRightRound {
  int s;
  int32_t operator()(int32_t v) const { return add_wrap(v >> s, (v >> (s - 1)) & 1); }
};
// Arithmetic right shifts by 0..31.
struct ShiftRight {
  int s;
  int32_t operator()(int32_t v) const { return v >> s; }
};

// Runs body with the shift functor for `shift`: NonNeg{shift} for 0..31,
// Neg{-shift} for -31..-1, the general form `other` beyond.
template <class NonNeg, class Neg, class Body, class Other>
inline void with_block_shift(int32_t shift, Body body, Other other) {
  if (shift >= 0 && shift < 32)
    body(NonNeg{shift});
  else if (shift < 0 && shift > -32)
    body(Neg{-shift});
  else
    body(other);
}

// The block lengths the rotation kernels take; any other goes to the
// portable form.
bool rotation_block(int32_t n) { return n == 2048 || n == 256 || n == 1024 || n == 960; }

// Whether cos_t and sin_t are one of the decoder's own pairs of rotation
// tables, whose values all lie in [0, 2^31) (angles below a quarter turn).
bool decoder_rotation_tables(const int32_t *cos_t, const int32_t *sin_t) {
  return (cos_t == kaac_tbl_tw_cos_l && sin_t == kaac_tbl_tw_sin_l) ||
         (cos_t == kaac_tbl_tw_cos_s && sin_t == kaac_tbl_tw_sin_s) ||
         (cos_t == kaac_tbl_tw_cos512 && sin_t == kaac_tbl_tw_sin512) ||
         (cos_t == kaac_tbl_tw_cos480 && sin_t == kaac_tbl_tw_sin480);
}
// Runs body with std::true_type for those tables, std::false_type for any other.
template <class Body>
inline void with_table_signs(const int32_t *cos_t, const int32_t *sin_t, Body body) {
  if (decoder_rotation_tables(cos_t, sin_t))
    body(std::true_type{});
  else
    body(std::false_type{});
}

}  // namespace

namespace olmk::aac {

void imdct_pre_tw_portable(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                           const int32_t *sin_t) {
  with_table_signs(cos_t, sin_t, [&](auto nonneg) {
    with_block_shift<ShiftLeft, ShiftRightRound>(
        shift, [&](auto sh) { pre_fft_body<decltype(nonneg)::value>(n, sh, spectrum, out, cos_t, sin_t); },
        [shift](int32_t v) { return shift_round(v, shift); });
  });
}

void imdct_post_tw_portable(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                            const int32_t *sin_t) {
  with_table_signs(cos_t, sin_t, [&](auto nonneg) {
    with_block_shift<ShiftRight, ShiftLeft>(
        shift, [&](auto sh) { post_fft_body<decltype(nonneg)::value>(n, sh, in, out, cos_t, sin_t); },
        [shift](int32_t v) { return shift_wrap(v, -shift); });
  });
}

// The window sums take the products through the unsigned multiply, which
// the compiler vectorises; the taps are never negative, so only the
// signal's sign needs a correction.
void win_ola_rise_portable(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = add_wrap(ovl[i], olmk::mul_hi32_by_unsigned_nonneg_b(y[i], w[i]));
}

void win_fall_portable(int32_t n, const int32_t *w, const int32_t *y, int32_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = olmk::mul_hi32_by_unsigned_nonneg_b(y[i], w[n - 1 - i]);
}

// The eight-point pass's outputs go straight into the last pass, two
// groups a step, so the pass writes nothing back and the last pass reads
// nothing (a pass less over the 1024 words).
void fft_tail_long_portable(int32_t *fft, const int32_t *tw, int32_t *dst) {
  const EighthRun t4(tw);
  for (int b = 0; b < 64; b += 2) {
    int32_t v[4][8];
    eighth_pair(fft + 16 * b, t4, v);
    for (int h = 0; h < 2; ++h) {
      const int base = kaacd_tbl_bit_rev_l[b + h] / 8;
      for (int d3 = 0; d3 < 4; ++d3) {
        const int32_t *x0 = v[d3] + 4 * h, *x1 = x0 + 2;
        int32_t *o0 = dst + 2 * (base + 64 * d3), *o1 = o0 + 2 * 256;
        o0[0] = add_wrap(x0[0], x1[0]);
        o0[1] = add_wrap(x0[1], x1[1]);
        o1[0] = sub_wrap(x0[0], x1[0]);
        o1[1] = sub_wrap(x0[1], x1[1]);
      }
    }
  }
}

void fft_last_long_portable(const int32_t *fft, int32_t *dst) {
  for (int b = 0; b < 64; ++b) {
    const int base = kaacd_tbl_bit_rev_l[b] / 8;
    // The group's sixteen words are read before any is written: a store to
    // dst could change fft for all the compiler knows, so it would read
    // each word again for the difference.
    int32_t x[16];
    std::memcpy(x, fft + 16 * b, sizeof x);
    for (int d3 = 0; d3 < 4; ++d3) {
      const int32_t *x0 = x + 4 * d3, *x1 = x0 + 2;
      int32_t *o0 = dst + 2 * (base + 64 * d3), *o1 = o0 + 2 * 256;
      o0[0] = add_wrap(x0[0], x1[0]);
      o0[1] = add_wrap(x0[1], x1[1]);
      o1[0] = sub_wrap(x0[0], x1[0]);
      o1[1] = sub_wrap(x0[1], x1[1]);
    }
  }
}

void win_ola_fall_portable(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = add_wrap(ovl[i], olmk::mul_hi32_by_unsigned_nonneg_b(y[i], w[n - 1 - i]));
}

}  // namespace olmk::aac

extern "C" {

KCMN_API void kaacd_pre_fft(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                            const int32_t *sin_t) {
  (rotation_block(n) ? olmk::aac::kernels().imdct_pre_tw : imdct_pre_tw_portable)(n, shift, spectrum, out, cos_t,
                                                                                  sin_t);
}

KCMN_API void kaacd_rad4_bfly(int32_t n, int32_t *data) {
  const int m = n / 4;
  const int32_t *tw = m == 512 ? kaacd_tbl_fft_tw_l : kaacd_tbl_fft_tw_s;
  const int last = m == 512 ? 8 : 16;  // the rest is the final pass without twiddles
  rad4_passes(olmk::aac::kernels(), data, m, last, tw);
}

KCMN_API void kaacd_pr_long(const int32_t *fft, int32_t *dst) { olmk::aac::kernels().fft_last_long(fft, dst); }

KCMN_API void kaacd_post_fft(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                             const int32_t *sin_t) {
  (rotation_block(n) ? olmk::aac::kernels().imdct_post_tw : imdct_post_tw_portable)(n, shift, in, out, cos_t,
                                                                                   sin_t);
}

KCMN_API void kaacd_wola(int32_t n, const int32_t *a, const int32_t *b, const int32_t *c, int32_t *out) {
  win_ola_rise_portable(n, a, b, c, out);
}

KCMN_API void kaacd_rev_wola(int32_t n, const int32_t *a, const int32_t *b, const int32_t *c, int32_t *out) {
  win_ola_fall_portable(n, a, b, c, out);
}

KCMN_API void kaacd_rev_win(int32_t n, const int32_t *a, const int32_t *b, int32_t *out) {
  win_fall_portable(n, a, b, out);
}

}  // extern "C"

// Final 4-point pass of the 64-point FFT into natural order.
void olmk::aac::pr_short(const int32_t *fft, int32_t *dst) {
  for (int g = 0; g < 16; ++g) {
    const int base = kaacd_tbl_bit_rev_s[g & 7] / 8 + (g >= 8 ? 2 : 0);
    const int32_t *a = fft + 8 * g, *b = a + 2, *c = a + 4, *d = a + 6;
    const int32_t acr = sub_wrap(a[0], c[0]), aci = sub_wrap(a[1], c[1]);
    const int32_t apcr = add_wrap(a[0], c[0]), apci = add_wrap(a[1], c[1]);
    const int32_t bdr = sub_wrap(b[0], d[0]), bdi = sub_wrap(b[1], d[1]);
    const int32_t bpdr = add_wrap(b[0], d[0]), bpdi = add_wrap(b[1], d[1]);
    int32_t *o0 = dst + 2 * base, *o1 = dst + 2 * (base + 16), *o2 = dst + 2 * (base + 32), *o3 = dst + 2 * (base + 48);
    o0[0] = add_wrap(apcr, bpdr); o0[1] = add_wrap(apci, bpdi);
    o1[0] = add_wrap(acr, bdi);   o1[1] = sub_wrap(aci, bdr);
    o2[0] = sub_wrap(apcr, bpdr); o2[1] = sub_wrap(apci, bpdi);
    o3[0] = sub_wrap(acr, bdi);   o3[1] = add_wrap(aci, bdr);
  }
}

namespace {

// An eight-short-window frame: stretch k (0..8) of 128 values from 448 on
// holds window k's rising half (the first window rising with `first`, none
// for k = 8) and window k - 1's falling half (none for k = 0). Each stretch
// is summed where it lands, onto the overlap up to the frame's end (which
// falls inside stretch 4) and into the next overlap past it, so no
// frame-long buffer is cleared and summed.
void short_frame(const Kernels &k, const int32_t *first, const int32_t *w, const int32_t *y, int32_t *ovl,
                 int32_t *out) {
  constexpr int kHalf = 128, kStart = 448, kFrame = 1024, kTail = kStart + 9 * kHalf - kFrame, kSplit = kHalf / 2;
  int32_t tail[kTail];  // the next overlap, kept until ovl has been read
  std::memcpy(out, ovl, sizeof(int32_t) * kFrame);
  k.win_ola_rise(kHalf, first, y, out + kStart, out + kStart);
  for (int s = 1; s < 8; ++s) {
    const int32_t *yr = y + 2 * kHalf * s, *yf = yr - kHalf;
    const int p0 = kStart + kHalf * s;
    if (p0 + kHalf <= kFrame) {
      k.win_ola_rise(kHalf, w, yr, out + p0, out + p0);
      k.win_ola_fall(kHalf, w, yf, out + p0, out + p0);
    } else if (p0 >= kFrame) {
      int32_t *t = tail + (p0 - kFrame);
      k.win_fall(kHalf, w, yf, t);
      k.win_ola_rise(kHalf, w, yr, t, t);
    } else {  // the stretch that holds the frame's end, at its middle
      k.win_ola_rise(kSplit, w, yr, out + p0, out + p0);
      k.win_ola_fall(kSplit, w + kSplit, yf, out + p0, out + p0);
      k.win_fall(kSplit, w, yf + kSplit, tail);
      k.win_ola_rise(kSplit, w + kSplit, yr + kSplit, tail, tail);
    }
  }
  k.win_fall(kHalf, w, y + 16 * kHalf - kHalf, tail + kTail - kHalf);
  std::memcpy(ovl, tail, sizeof(int32_t) * kTail);
  std::memset(ovl + kTail, 0, sizeof(int32_t) * (kFrame - kTail));
}

}  // namespace

void olmk::aac::win_ola(uint32_t seq, uint32_t shape, int32_t prev_shape, const int32_t *y, int32_t *ovl, int32_t *out) {
  const Kernels &k = kernels();
  const int32_t *wpl = window_table(prev_shape, false), *wcl = window_table(static_cast<int>(shape), false);
  const int32_t *wps = window_table(prev_shape, true), *wcs = window_table(static_cast<int>(shape), true);
  switch (seq) {
    case KAACD_ONLY_LONG:
      k.win_ola_rise(1024, wpl, y, ovl, out);
      k.win_fall(1024, wcl, y + 1024, ovl);
      break;
    case KAACD_LONG_START:
      k.win_ola_rise(1024, wpl, y, ovl, out);
      for (int i = 0; i < 448; ++i) ovl[i] = y[1024 + i] >> 1;
      k.win_fall(128, wcs, y + 1472, ovl + 448);
      std::memset(ovl + 576, 0, sizeof(int32_t) * 448);
      break;
    case KAACD_EIGHT_SHORT:
      short_frame(k, wps, wcs, y, ovl, out);
      break;
    case KAACD_LONG_STOP:
      std::memcpy(out, ovl, sizeof(int32_t) * 448);
      k.win_ola_rise(128, wps, y + 448, ovl + 448, out + 448);
      for (int i = 0; i < 448; ++i) out[576 + i] = add_wrap(ovl[576 + i], y[576 + i] >> 1);
      k.win_fall(1024, wcl, y + 1024, ovl);
      break;
    case KAACD_LD480:
    case KAACD_LD512: {
      const bool f480 = seq == KAACD_LD480;
      const int L = f480 ? 480 : 512;
      const int32_t *sine = f480 ? kaac_tbl_sin480_win : kaac_tbl_sin512_win;
      const int32_t *low = f480 ? kaac_tbl_ld480_win : kaac_tbl_ld512_win;
      k.win_ola_rise(L, prev_shape ? low : sine, y, ovl, out);
      k.win_fall(L, shape ? low : sine, y + L, ovl);
      break;
    }
    default:
      break;
  }
}

void olmk::aac::inverse_filter_bank(int32_t channels, kaacd_hdl *h, kaacd_work *w) {
  auto one = [w](kaacd_ch_rec *c, int32_t *sig, int32_t *ovl, uint8_t *prev) {
    if (c->window_sequence == KAACD_EIGHT_SHORT) {
      for (int k = 0; k < 8; ++k) imdct_block(256, sig + 128 * k, w->scratch + 256 * k, w->scratch + 256 * k);
    } else if (c->tool_flags & KAACD_TF_LD) {
      const bool f480 = (c->tool_flags & KAACD_TF_FRAME_LEN) != 0;
      imdct_ld(f480 ? 960 : 1024, sig, w->scratch);
      c->window_sequence = f480 ? KAACD_LD480 : KAACD_LD512;
    } else {
      imdct_block(2048, sig, w->scratch, w->scratch);
    }
    win_ola(static_cast<uint32_t>(c->window_sequence), static_cast<uint32_t>(c->window_shape), *prev, w->scratch,
            ovl, sig);
    *prev = static_cast<uint8_t>(c->window_shape);
  };
  for (int32_t c = 0; c < channels && c < KAACD_MAX_CH; ++c)
    one(&w->ch[c], w->sig[c], h->overlap + 1024 * c, &h->prev_shape[c]);
  if (w->num_cc >= 1) {
    if (w->cc.ind_sw_cce_flag) one(&w->cc.ch, w->cc.sig, h->cc_overlap, &h->cc_prev_shape);
    mix_coupling_channel(1, 0, h);
  }
}
