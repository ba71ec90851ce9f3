// NEON forms of the MPEG audio synthesis kernels (AArch64 only). The DCT's
// first three stages run four lanes at a time (wrapping adds, saturating
// adds and shifts, and the doubling high multiply, which is exactly the
// truncating Q31 product for factors below 1); its last stage and output sums
// are shared with the portable form. The window sums both outputs of a ring
// row from one load of the row, in 64-bit lanes. The long IMDCT's nine-point
// sums take their eight products four at a time and add them with the signs
// of their cosines (every add wraps, so the order of the adds does not change
// the sum); its outputs, four at a time, truncate every product as the
// portable form does. The short IMDCT runs its three windows side by side,
// one to a lane.
#include "mpeg_audio/kernels.h"

#ifdef OLMK_MPA_NEON
#include <arm_neon.h>

#include "mpeg_audio/synth_dct.h"
#include "common/neon_lanes.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk::mpa {

namespace {

using olmk::add_wrap;
using olmk::shl_wrap;
using olmk::sub_wrap;

inline int32x4_t rev4(int32x4_t v) {
  const int32x4_t r = vrev64q_s32(v);
  return vextq_s32(r, r, 2);
}

inline int64_t dot16(const int32x4_t *row, const int32_t *w) {
  int64x2_t a0 = vdupq_n_s64(0), a1 = vdupq_n_s64(0);
  for (int q = 0; q < 4; ++q) {
    const int32x4_t c = vld1q_s32(w + 4 * q);
    a0 = vmlal_s32(a0, vget_low_s32(row[q]), vget_low_s32(c));
    a1 = vmlal_high_s32(a1, row[q], c);
  }
  return vaddvq_s64(vaddq_s64(a0, a1));
}

inline int32_t fin(int64_t s) { return sat_shl(static_cast<int32_t>(s >> 32), 6); }

// floor(a * b / 2^31), wrapped to 32 bits: the long transform's product.
inline int32x4_t q31v(int32x4_t a, int32x4_t b) { return neon::product_bits<31>(a, b); }
inline int32_t q31s(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 31)));
}

// Sign of cos(k * pi / 18).
constexpr int32_t cos_sign(int k) { return (k % 36 < 9 || k % 36 > 27) ? 1 : -1; }
// The signs of the eight products m = 1..8 in output j's sum.
struct NineSigns {
  int32_t s[9][8];
};
constexpr NineSigns nine_signs() {
  NineSigns t{};
  for (int j = 0; j < 9; ++j)
    for (int m = 1; m <= 8; ++m) t.s[j][m - 1] = cos_sign(m * (2 * j + 1));
  return t;
}
constexpr NineSigns kNineSigns = nine_signs();

// Output j of the sums whose products are p (m = 1..4) and p2 (m = 5..8).
inline int32_t signed_sum(int32_t v0, int32x4_t p, int32x4_t p2, int j) {
  const int32x4_t t = vmlaq_s32(vmulq_s32(p, vld1q_s32(kNineSigns.s[j])), p2, vld1q_s32(kNineSigns.s[j] + 4));
  return static_cast<int32_t>(static_cast<uint32_t>(v0) + static_cast<uint32_t>(vaddvq_s32(t)));
}

// The nine-point sums of v0 and v[m] = (lo, hi)[m - 1], m = 1..8.
void nine_point_sums(int32_t v0, int32x4_t lo, int32x4_t hi, int32_t *out) {
  constexpr int32_t kCos30 = 0x6ED9EBA1;  // cos(pi / 6)
  const int32_t *const tbl[3] = {kmp123d_tbl_imdct36_tbl_lp1, kmp123d_tbl_imdct36_tbl_lp2a,
                                 kmp123d_tbl_imdct36_tbl_lp2b};
  static constexpr int kOut[3][2] = {{0, 8}, {2, 6}, {3, 5}};
  for (int t = 0; t < 3; ++t) {
    const int32x4_t p = q31v(lo, vld2q_s32(tbl[t]).val[0]), p2 = q31v(hi, vld2q_s32(tbl[t] + 8).val[0]);
    out[kOut[t][0]] = signed_sum(v0, p, p2, kOut[t][0]);
    out[kOut[t][1]] = signed_sum(v0, p, p2, kOut[t][1]);
  }
  int32_t v[9];
  v[0] = v0;
  vst1q_s32(v + 1, lo);
  vst1q_s32(v + 5, hi);
  const int32_t base = add_wrap(sub_wrap(v[0], v[6]), q31s(sub_wrap(sub_wrap(v[2], v[4]), v[8]), 0x40000000));
  const int32_t odd = q31s(sub_wrap(sub_wrap(v[1], v[5]), v[7]), kCos30);
  out[1] = add_wrap(base, odd);
  out[7] = sub_wrap(base, odd);
  out[4] = add_wrap(sub_wrap(add_wrap(sub_wrap(v[0], v[2]), v[4]), v[6]), v[8]);
}

// High word of each exact product, shifted left by s (wrapping).
inline int32x4_t hi_shl(int32x4_t a, int32_t b, int s) {
  const int32x4_t c = vdupq_n_s32(b);
  const int32x4_t lo = vreinterpretq_s32_s64(vmull_s32(vget_low_s32(a), vget_low_s32(c)));
  const int32x4_t hi = vreinterpretq_s32_s64(vmull_high_s32(a, c));
  return vshlq_s32(vuzp2q_s32(lo, hi), vdupq_n_s32(s));
}

inline int32x4_t shifts4(const int16_t *s) { return vmovl_s16(vld1_s16(s)); }

}  // namespace

void sf_dct64_neon(const int32_t *in, int32_t *out_a, int32_t *out_b) {
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  int32_t x[32];
  for (int k = 0; k < 32; ++k) x[k] = in[18 * k];
  int32x4_t v[8], t[8];
  for (int q = 0; q < 8; ++q) v[q] = vld1q_s32(x + 4 * q);
  // Stage 1: x[i] with x[31 - i].
  for (int q = 0; q < 4; ++q) {
    const int32x4_t a = v[q], b = rev4(v[7 - q]);
    t[q] = vaddq_s32(a, b);
    t[4 + q] = vshlq_s32(vqdmulhq_s32(vsubq_s32(a, b), vld1q_s32(C + 4 * q)),
                         vld1q_s32(kmp123d_tbl_sf_dct64_shf16 + 4 * q));
  }
  // Stage 2: within each 16, i with 15 - i.
  for (int g = 0; g < 8; g += 4) {
    for (int q = 0; q < 2; ++q) {
      const int32x4_t a = t[g + q], b = rev4(t[g + 3 - q]);
      v[g + q] = vqaddq_s32(a, b);
      v[g + 2 + q] = vshlq_s32(vqdmulhq_s32(vqsubq_s32(a, b), vld1q_s32(C + 16 + 4 * q)),
                               vld1q_s32(kmp123d_tbl_sf_dct64_shf8 + 4 * q));
    }
  }
  // Stage 3: within each 8, i with 7 - i.
  const int32x4_t c3 = vld1q_s32(C + 24), s3 = vld1q_s32(kmp123d_tbl_sf_dct64_shf4);
  for (int g = 0; g < 8; g += 2) {
    const int32x4_t a = v[g], b = rev4(v[g + 1]);
    t[g] = vqaddq_s32(a, b);
    t[g + 1] = vqshlq_s32(vqdmulhq_s32(vqsubq_s32(a, b), c3), s3);
  }
  for (int q = 0; q < 8; ++q) vst1q_s32(x + 4 * q, t[q]);
  sf_dct64_finish(x, out_a, out_b);
}

void sf_wndowing_neon(const int32_t *half, int32_t index, int32_t *out) {
  const int i = index & 15;
  const int32_t *W = kmp123d_tbl_sf_win;
  for (int r = 0; r < 16; ++r) {
    const int32_t *rp = half + 16 * r;
    const int32x4_t row[4] = {vld1q_s32(rp), vld1q_s32(rp + 4), vld1q_s32(rp + 8), vld1q_s32(rp + 12)};
    out[18 * r] = fin(dot16(row, W + 32 * r + 16 - i));
    if (r != 0) out[18 * (32 - r)] = fin(dot16(row, W + 32 * (16 + r) + 16 - i));
  }
  const int32_t *row16 = half + 16 * 16;
  const int32_t *w16 = W + 512 + 16 - i;
  int64_t s = 0;
  for (int j = 1 - (i & 1); j < 16; j += 2) s += static_cast<int64_t>(row16[j]) * w16[j];
  out[18 * 16] = fin(s);
}

void imdct36_neon(int32_t *lines, int32_t *overlap, const int32_t *window, const int16_t *shifts) {
  const int32x4x2_t a = vld2q_s32(lines + 2), b = vld2q_s32(lines + 10);
  int32_t e[9], o[9];
  nine_point_sums(lines[0], a.val[0], b.val[0], e);
  nine_point_sums(lines[1], a.val[1], b.val[1], o);
  const int32_t *cm = kmp123d_tbl_imdct_cos36_mod;
  const int32_t *cs = kmp123d_tbl_imdct_cos36_shf_int;
  const int32_t c[8] = {cm[2], cm[3], cm[6], cm[7], cm[11], cm[14], cm[15], cm[18]};
  int32_t *out = lines - 18;
  // Lanes j = 4h .. 4h + 3: outputs 9 + j forward, 8 - j backward.
  for (int h = 0; h < 2; ++h) {
    const int32x4_t ej = vld1q_s32(e + 4 * h);
    const int32x4_t t = vshlq_s32(q31v(vld1q_s32(o + 4 * h), vld1q_s32(c + 4 * h)), vld1q_s32(cs + 4 * h));
    const int32x4_t p = vaddq_s32(ej, t), d = vsubq_s32(ej, t);
    const int32x4_t pr = rev4(p), dr = rev4(d);
    const int f = 9 + 4 * h, r = 5 - 4 * h;  // first index forward, lowest index backward
    const int32x4_t of = vld1q_s32(overlap + f), orv = vld1q_s32(overlap + r);
    vst1q_s32(out + f, vaddq_s32(vshlq_s32(q31v(d, vld1q_s32(window + f)), shifts4(shifts + f)), of));
    vst1q_s32(out + r, vaddq_s32(vshlq_s32(q31v(dr, vld1q_s32(window + r)), shifts4(shifts + r)), orv));
    vst1q_s32(overlap + r, q31v(pr, vld1q_s32(window + 18 + r)));
    vst1q_s32(overlap + f, q31v(p, vld1q_s32(window + 18 + f)));
  }
  const int32_t t = shl_wrap(q31s(o[8], cm[19]), cs[8]);
  const int32_t p = add_wrap(e[8], t), d = sub_wrap(e[8], t);
  out[0] = add_wrap(shl_wrap(q31s(d, window[0]), shifts[0]), overlap[0]);
  out[17] = add_wrap(shl_wrap(q31s(d, window[17]), shifts[17]), overlap[17]);
  overlap[0] = q31s(p, window[18]);
  overlap[17] = q31s(p, window[35]);
}

// Each boundary's eight butterflies, four at a time: the lines below it
// reversed into lanes. The doubling high multiply is the truncating Q31
// product (the factors are positive, so it never saturates).
void alias_reduction_neon(int32_t *lines, int64_t count) {
  const int32_t *cs = kmp123d_tbl_ar_csca, *ca = kmp123d_tbl_ar_csca + 8;
  for (int64_t k = 0; k < count; ++k) {
    int32_t *row = lines + 18 * k;
    for (int h = 0; h < 2; ++h) {
      // Lanes i = 4h .. 4h + 3: lo[-i] = row[17 - i], hi[i] = row[18 + i].
      int32_t *lo_p = row + 14 - 4 * h, *hi_p = row + 18 + 4 * h;
      const int32x4_t c = vld1q_s32(cs + 4 * h), a = vld1q_s32(ca + 4 * h);
      const int32x4_t lo = rev4(vld1q_s32(lo_p)), hi = vld1q_s32(hi_p);
      vst1q_s32(lo_p, rev4(vaddq_s32(vqdmulhq_s32(c, lo), vqdmulhq_s32(a, hi))));
      vst1q_s32(hi_p, vsubq_s32(vqdmulhq_s32(c, hi), vqdmulhq_s32(a, lo)));
    }
  }
}

void imdct12_neon(int32_t *lines, int32_t *overlap, const int32_t *window) {
  constexpr int32_t kCos30 = 0x6ED9EBA1, kHalf = 0x40000000;
  constexpr int32_t kK1 = 0x4241F706, kK4 = 0x5A82799A, kK7 = 0x7BA3751D;
  // Lane w holds line 3f + w; the last row is loaded from its end so no
  // load passes the 18 lines (its fourth lane is unused).
  int32x4_t a[6];
  for (int f = 0; f < 5; ++f) a[f] = vld1q_s32(lines + 3 * f);
  const int32x4_t tail = vld1q_s32(lines + 14);
  a[5] = vextq_s32(tail, tail, 1);
  const int32x4_t sa = vaddq_s32(a[0], a[1]);
  const int32x4_t sbc = vaddq_s32(vaddq_s32(a[2], a[3]), vaddq_s32(a[4], a[5]));
  const int32x4_t A = hi_shl(vaddq_s32(a[1], a[2]), kCos30, 1);
  const int32x4_t B = hi_shl(vaddq_s32(vaddq_s32(sa, a[2]), a[3]), kCos30, 1);
  const int32x4_t F = vaddq_s32(hi_shl(vaddq_s32(a[3], a[4]), kHalf, 1), a[0]);
  const int32x4_t G = vaddq_s32(hi_shl(sbc, kHalf, 1), sa);
  const int32x4_t R1 = hi_shl(vaddq_s32(G, B), kK1, 1);
  const int32x4_t R2 = hi_shl(vsubq_s32(G, B), kK7, 2);
  const int32x4_t Q = hi_shl(vsubq_s32(sa, sbc), kK4, 1);
  const int32x4_t U = vsubq_s32(F, A), V = vaddq_s32(F, A), Z = vsubq_s32(a[0], vaddq_s32(a[3], a[4]));
  const int32x4_t um = vsubq_s32(U, R2), up = vaddq_s32(U, R2), vm = vsubq_s32(V, R1), vp = vaddq_s32(V, R1);
  const int32x4_t zm = vsubq_s32(Z, Q), zp = vaddq_s32(Z, Q);
  const int32x4_t in[12] = {um, zm, vm, vm, zm, um, up, zp, vp, vp, zp, up};
  static constexpr int kShift[12] = {1, 1, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1};
  int32_t y[12][4];  // y[i][w]: output i of window w
  for (int i = 0; i < 12; ++i) vst1q_s32(y[i], hi_shl(in[i], window[i], kShift[i]));
  // Windows sit at offsets 6, 12 and 18 of the 36-sample frame.
  int32_t *out = lines - 18;
  for (int i = 0; i < 6; ++i) out[i] = overlap[i];
  for (int i = 0; i < 12; ++i) out[6 + i] = add_wrap(y[i][0], overlap[6 + i]);
  for (int i = 0; i < 6; ++i) out[12 + i] = add_wrap(out[12 + i], y[i][1]);
  for (int i = 0; i < 6; ++i) overlap[i] = add_wrap(y[6 + i][1], y[i][2]);
  for (int i = 0; i < 6; ++i) overlap[6 + i] = y[6 + i][2];
  for (int i = 12; i < 18; ++i) overlap[i] = 0;
}

}  // namespace olmk::mpa

#endif
