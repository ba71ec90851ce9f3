// Layer III IMDCT, windowing and overlap-add, in place: each subband's 18
// output samples go to the row before its lines, which is where the synthesis
// reads subband samples.
#include <cstdint>

#include "mpeg_audio/fixed_point.h"
#include "mpeg_audio/kernels.h"
#include "mpeg_audio/layer3.h"
#include "olmkac/exports/mpeg_audio.h"

namespace {

using olmk::mpa::muldd_m;
using olmk::mpa::mulddsl_m;
using olmk::shl_wrap;
using olmk::add_wrap;
using olmk::sub_wrap;

constexpr int kLines = 576;

// floor(a * b / 2^31): the truncating Q31 product of the long transform.
inline int32_t q(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 31)));
}

// Sign of cos(k * pi / 18).
constexpr int cos_sign(int k) { return (k % 36 < 9 || k % 36 > 27) ? 1 : -1; }

// Nine-point cosine sums e0 + sum over m of v[m] * cos(m * (2j + 1) * pi / 18)
// for the pairs j, j' whose cosine magnitudes are one table (j = 0 and 8, 2
// and 6, 3 and 5): each product is taken once for both sums.
template <int J0, int J1>
inline void nine_point_pair(const int32_t *v, const int32_t *mag, int32_t *out) {
  int32_t s0 = v[0], s1 = v[0];
  for (int m = 1; m <= 8; ++m) {
    const int32_t p = q(v[m], mag[2 * (m - 1)]);
    s0 = cos_sign(m * (2 * J0 + 1)) > 0 ? add_wrap(s0, p) : sub_wrap(s0, p);
    s1 = cos_sign(m * (2 * J1 + 1)) > 0 ? add_wrap(s1, p) : sub_wrap(s1, p);
  }
  out[J0] = s0;
  out[J1] = s1;
}

__attribute__((always_inline)) inline void nine_point_sums(const int32_t *v, int32_t *out) {
  constexpr int32_t kCos30 = 0x6ED9EBA1;  // cos(pi / 6)
  nine_point_pair<0, 8>(v, kmp123d_tbl_imdct36_tbl_lp1, out);
  nine_point_pair<2, 6>(v, kmp123d_tbl_imdct36_tbl_lp2a, out);
  nine_point_pair<3, 5>(v, kmp123d_tbl_imdct36_tbl_lp2b, out);
  const int32_t base = add_wrap(sub_wrap(v[0], v[6]), q(sub_wrap(sub_wrap(v[2], v[4]), v[8]), 0x40000000));
  const int32_t odd = q(sub_wrap(sub_wrap(v[1], v[5]), v[7]), kCos30);
  out[1] = add_wrap(base, odd);
  out[7] = sub_wrap(base, odd);
  out[4] = add_wrap(sub_wrap(add_wrap(sub_wrap(v[0], v[2]), v[4]), v[6]), v[8]);
}

// A subband whose 18 lines are all zero transforms to zero in every form (each
// product of zero is zero, each shift of zero is zero): its output is just the
// overlap carried in, and the overlap it leaves is zero.
inline bool lines_zero(const int32_t *x) {
  int32_t any = 0;
  for (int i = 0; i < 18; ++i) any |= x[i];
  return any == 0;
}

// The transform of an all-zero subband sb: the overlap moved out, a zero one kept.
inline void pass_overlap(int32_t *lines, int32_t *ov, int sb) {
  int32_t *out = lines + 18 * sb - 18;
  for (int i = 0; i < 18; ++i) {
    out[i] = ov[18 * sb + i];
    ov[18 * sb + i] = 0;
  }
}

void pre_add(int32_t *x) {
  for (int i = 17; i >= 1; --i) x[i] = add_wrap(x[i], x[i - 1]);
  for (int i = 17; i >= 3; i -= 2) x[i] = add_wrap(x[i], x[i - 2]);
}

}  // namespace

extern "C" {

KCMN_API void kmp123d_imdct36(int32_t *lines, int32_t *overlap, const int32_t *window, const int16_t *shifts) {
  static const int kPos[9] = {2, 3, 6, 7, 11, 14, 15, 18, 19};
  int32_t ev[9], od[9], e[9], o[9];
  for (int m = 0; m < 9; ++m) {
    ev[m] = lines[2 * m];
    od[m] = lines[2 * m + 1];
  }
  nine_point_sums(ev, e);
  nine_point_sums(od, o);
  int32_t *out = lines - 18;
  // Unrolled, the position and shift tables are read at fixed offsets.
#pragma GCC unroll 9
  for (int j = 0; j < 9; ++j) {
    const int32_t t = shl_wrap(q(o[j], kmp123d_tbl_imdct_cos36_mod[kPos[j]]), kmp123d_tbl_imdct_cos36_shf_int[j]);
    const int32_t p = add_wrap(e[j], t), d = sub_wrap(e[j], t);
    out[8 - j] = add_wrap(shl_wrap(q(d, window[8 - j]), shifts[8 - j]), overlap[8 - j]);
    out[9 + j] = add_wrap(shl_wrap(q(d, window[9 + j]), shifts[9 + j]), overlap[9 + j]);
    overlap[8 - j] = q(p, window[26 - j]);
    overlap[9 + j] = q(p, window[27 + j]);
  }
}

KCMN_API void kmp123d_imdct12(int32_t *lines, int32_t *overlap, const int32_t *window) {
  constexpr int32_t kCos30 = 0x6ED9EBA1, kHalf = 0x40000000;
  constexpr int32_t kK1 = 0x4241F706, kK4 = 0x5A82799A, kK7 = 0x7BA3751D;
  int32_t y[3][12];
  for (int w = 0; w < 3; ++w) {
    const int32_t *a = lines + w;  // a_f = line 3f + w
    const int32_t a0 = a[0], a1 = a[3], a2 = a[6], a3 = a[9], a4 = a[12], a5 = a[15];
    const int32_t sa = add_wrap(a0, a1);
    const int32_t sbc = add_wrap(add_wrap(a2, a3), add_wrap(a4, a5));
    const int32_t A = muldd_m(add_wrap(a1, a2), kCos30);
    const int32_t B = muldd_m(add_wrap(add_wrap(sa, a2), a3), kCos30);
    const int32_t F = add_wrap(muldd_m(add_wrap(a3, a4), kHalf), a0);
    const int32_t G = add_wrap(muldd_m(sbc, kHalf), sa);
    const int32_t R1 = muldd_m(add_wrap(G, B), kK1);
    const int32_t R2 = mulddsl_m(sub_wrap(G, B), kK7, 1);
    const int32_t Q = muldd_m(sub_wrap(sa, sbc), kK4);
    const int32_t U = sub_wrap(F, A), V = add_wrap(F, A), Z = sub_wrap(a0, add_wrap(a3, a4));
    int32_t *o = y[w];
    o[0] = muldd_m(sub_wrap(U, R2), window[0]);
    o[1] = muldd_m(sub_wrap(Z, Q), window[1]);
    o[2] = mulddsl_m(sub_wrap(V, R1), window[2], 2);
    o[3] = mulddsl_m(sub_wrap(V, R1), window[3], 2);
    o[4] = mulddsl_m(sub_wrap(Z, Q), window[4], 1);
    o[5] = muldd_m(sub_wrap(U, R2), window[5]);
    o[6] = muldd_m(add_wrap(U, R2), window[6]);
    o[7] = muldd_m(add_wrap(Z, Q), window[7]);
    o[8] = muldd_m(add_wrap(V, R1), window[8]);
    o[9] = muldd_m(add_wrap(V, R1), window[9]);
    o[10] = muldd_m(add_wrap(Z, Q), window[10]);
    o[11] = muldd_m(add_wrap(U, R2), window[11]);
  }
  // Windows sit at offsets 6, 12 and 18 of the 36-sample frame.
  int32_t old[18];
  for (int i = 0; i < 18; ++i) old[i] = overlap[i];
  int32_t *out = lines - 18;
  for (int i = 0; i < 6; ++i) out[i] = old[i];
  for (int i = 0; i < 12; ++i) out[6 + i] = add_wrap(y[0][i], old[6 + i]);
  for (int i = 0; i < 6; ++i) out[12 + i] = add_wrap(out[12 + i], y[1][i]);
  for (int i = 0; i < 6; ++i) overlap[i] = add_wrap(y[1][6 + i], y[2][i]);
  for (int i = 0; i < 6; ++i) overlap[6 + i] = y[2][6 + i];
  for (int i = 12; i < 18; ++i) overlap[i] = 0;
}

}  // extern "C"

namespace olmk::mpa {

void l3_imdct(kmp123d_work *w, int32_t gc) {
  int32_t *lines = w->xr + kLines * gc;
  int32_t *ov = w->overlap[gc & 1];
  const kmp123d_grch_info &g = w->grch[gc];
  const uint32_t bt = g.block_type & 3;
  int limit = w->imdct_sb[gc];
  if (limit > 32) limit = 32;
  int sb = 0;
  const olmk::mpa::Kernels &k = olmk::mpa::kernels();
  if (g.mixed_block_flag) {
    for (; sb < 2; ++sb) {
      pre_add(lines + 18 * sb);
      k.imdct36(lines + 18 * sb, ov + 18 * sb, sb ? kmp123d_tbl_imdct_win2[0] : kmp123d_tbl_imdct_win1[0],
                kmp123d_tbl_imdct_win_shf[0]);
    }
  }
  if (bt == 2) {
    // Pairs by window (as reordered) to frequency-major order 3f + w.
    for (int s = sb; s < 32; ++s) {
      int32_t *x = lines + 18 * s;
      for (int grp = 0; grp < 18; grp += 6) {
        const int32_t g1 = x[grp + 1], g2 = x[grp + 2], g3 = x[grp + 3], g4 = x[grp + 4];
        x[grp + 1] = g2;
        x[grp + 2] = g4;
        x[grp + 3] = g1;
        x[grp + 4] = g3;
      }
    }
    for (; sb < limit; ++sb) {
      if (lines_zero(lines + 18 * sb))
        pass_overlap(lines, ov, sb);
      else
        k.imdct12(lines + 18 * sb, ov + 18 * sb, (sb & 1) ? kmp123d_tbl_imdct_win2[2] : kmp123d_tbl_imdct_win1[2]);
    }
  } else {
    // Subbands inside the limit can still be all zero (sparse high bands).
    for (; sb < limit; ++sb) {
      int32_t *x = lines + 18 * sb;
      if (lines_zero(x)) {
        pass_overlap(lines, ov, sb);
        continue;
      }
      pre_add(x);
      k.imdct36(x, ov + 18 * sb, (sb & 1) ? kmp123d_tbl_imdct_win2[bt] : kmp123d_tbl_imdct_win1[bt],
                kmp123d_tbl_imdct_win_shf[bt]);
    }
  }
  for (; sb < 32; ++sb) pass_overlap(lines, ov, sb);
}

}  // namespace olmk::mpa
