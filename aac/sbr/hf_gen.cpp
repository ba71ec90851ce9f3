// High-frequency generation: patching with second-order inverse filtering.
#include <algorithm>
#include <cstring>

#include "aac/decoder/kernels.h"
#include "aac/sbr/sbr.h"
#include "common/fixed.h"

namespace {

constexpr int32_t kChirp[4][4] = {{0, 1288490189, 1932735283, 2104533975},
                                  {1288490189, 1610612736, 1932735283, 2104533975},
                                  {0, 1610612736, 1932735283, 2104533975},
                                  {0, 1610612736, 1932735283, 2104533975}};

using olmk::mul_hi32;
using olmk::wrap32;

inline uint32_t sign_folded(int32_t v) { return static_cast<uint32_t>(v ^ (v >> 31)); }

int redundant_sign_bits(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v ^ (v >> 31));
  return u == 0 ? 31 : kcmn_bsr_clz_in_code(u) - 1;
}

void predictor(const int32_t *cov, int32_t *alpha) {
  const int64_t r01 = cov[0], r02 = cov[1], i01 = cov[2], i02 = cov[3], p11 = cov[4], r12 = cov[6],
                i12 = cov[7], d = cov[8];
  int32_t a1r = 0, a1i = 0, a0r = 0, a0i = 0;
  if (d != 0) {
    int32_t nr = wrap32(static_cast<int64_t>(static_cast<int32_t>((r12 * r01) >> 16)) -
                      static_cast<int32_t>((i12 * i01) >> 16) - static_cast<int32_t>((p11 * r02) >> 16));
    int32_t ni = wrap32(static_cast<int64_t>(static_cast<int32_t>((i12 * r01) >> 16)) +
                      static_cast<int32_t>((i01 * r12) >> 16) - static_cast<int32_t>((i02 * p11) >> 16));
    a1r = static_cast<int32_t>((static_cast<int64_t>(nr) * (1LL << 27)) / d);
    a1i = static_cast<int32_t>((static_cast<int64_t>(ni) * (1LL << 27)) / d);
  }
  if (p11 != 0) {
    int32_t u = wrap32(r01 + 2 * (static_cast<int64_t>(static_cast<int32_t>((r12 * a1r) >> 28)) +
                                static_cast<int32_t>((i12 * a1i) >> 28)));
    int32_t v = wrap32(i01 + 2 * (static_cast<int64_t>(static_cast<int32_t>((r12 * a1i) >> 28)) -
                                static_cast<int32_t>((i12 * a1r) >> 28)));
    a0r = static_cast<int32_t>((-static_cast<int64_t>(u) * (1LL << 27)) / p11);
    a0i = static_cast<int32_t>((-static_cast<int64_t>(v) * (1LL << 27)) / p11);
  }
  auto mag = [](int64_t a, int64_t b) { return ((a * a) >> 32) + ((b * b) >> 32); };
  if (mag(a1r, a1i) >= (1LL << 26) || mag(a0r, a0i) >= (1LL << 26)) a0r = a0i = a1r = a1i = 0;
  alpha[0] = a0r;
  alpha[1] = a0i;
  alpha[2] = a1r;
  alpha[3] = a1i;
}

// The predictor's coefficients for band b of k, scaled by the chirp factor.
void lpc_coefficients(int32_t bw, const int32_t *alpha, olmk::aac::SbrLpcBands &k, int b) {
  const int32_t bw2 = 2 * mul_hi32(bw, bw);
  k.a0r[b] = wrap32(4LL * mul_hi32(alpha[0], bw));
  k.a0i[b] = wrap32(4LL * mul_hi32(alpha[1], bw));
  k.a1r[b] = wrap32(4LL * mul_hi32(alpha[2], bw2));
  k.a1i[b] = wrap32(4LL * mul_hi32(alpha[3], bw2));
}

void apply(int32_t n, int32_t bw, const int32_t *alpha, const int32_t *src, int32_t *dst) {
  olmk::aac::SbrLpcBands k;
  lpc_coefficients(bw, alpha, k, 0);
  olmk::aac::sbr_lpc_apply_portable(1, n, &k, src, dst);
}

// Rows of the covariance's values gathered side by side at a time.
constexpr int kCovChunk = 64;

// The covariance of one band (kaacd_cov_matrix) given the OR of its values'
// sign-folded forms.
void covariance(int32_t band, const int32_t *x, int32_t *cov, int32_t rows, uint32_t folded);

// The OR of the sign-folded values of each of the first 2 kBands words
// over the rows: the words side by side, a fixed count, so that it
// vectorises.
template <int kBands>
void fold_rows(const int32_t *x, int32_t rows, uint32_t *folded) {
  for (int w = 0; w < 2 * kBands; ++w) folded[w] = 0;
  for (int r = 0; r < rows; ++r)
    for (int w = 0; w < 2 * kBands; ++w) folded[w] |= sign_folded(x[128 * r + w]);
}

}  // namespace

extern "C" {

KCMN_API void kaacd_cov_matrix(int32_t band, const int32_t *x, int32_t *cov, int32_t rows) {
  // The fewest redundant sign bits of the values: those of the OR of the
  // values' sign-folded forms, which takes no branch or count per value.
  uint32_t folded = 0;
  for (int n = 0; n < rows; ++n) folded |= sign_folded(x[128 * n + 2 * band]) | sign_folded(x[128 * n + 2 * band + 1]);
  covariance(band, x, cov, rows, folded);
}

}  // extern "C"

namespace {

void covariance(int32_t band, const int32_t *x, int32_t *cov, int32_t rows, uint32_t folded) {
  const int h = redundant_sign_bits(static_cast<int32_t>(folded));
  const int sh = std::max(h - 6, 0);
  // A column shorter than two rows has no x_{L-2} or x_1: the rows it lacks
  // read as zero rather than from outside the caller's values.
  auto in_column = [rows](int n) { return n >= 0 && n < rows; };
  auto re = [&](int n) {
    return in_column(n) ? static_cast<int64_t>(olmk::shl_wrap(x[128 * n + 2 * band], sh)) : int64_t{0};
  };
  auto im = [&](int n) {
    return in_column(n) ? static_cast<int64_t>(olmk::shl_wrap(x[128 * n + 2 * band + 1], sh)) : int64_t{0};
  };
  auto p = [](int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 32); };
  uint32_t r01 = static_cast<uint32_t>(cov[0]), r02 = static_cast<uint32_t>(cov[1]),
           i01 = static_cast<uint32_t>(cov[2]), i02 = static_cast<uint32_t>(cov[3]),
           p11 = static_cast<uint32_t>(cov[4]);
  // The lag sums a chunk of rows at a time, gathered side by side; a
  // chunk's first two rows are the previous chunk's last two.
  int32_t vr[kCovChunk], vi[kCovChunk];
  const olmk::aac::Kernels &kern = olmk::aac::kernels();
  for (int n0 = 0; n0 + 2 < rows; n0 += kCovChunk - 2) {
    const int count = std::min(kCovChunk, rows - n0);
    for (int j = 0; j < count; ++j) {
      vr[j] = x[128 * (n0 + j) + 2 * band];
      vi[j] = x[128 * (n0 + j) + 2 * band + 1];
    }
    int32_t sums[5];
    kern.sbr_cov_lags(vr, vi, count, sh, sums);
    r01 += static_cast<uint32_t>(sums[0]);
    i01 += static_cast<uint32_t>(sums[1]);
    r02 += static_cast<uint32_t>(sums[2]);
    i02 += static_cast<uint32_t>(sums[3]);
    p11 += static_cast<uint32_t>(sums[4]);
  }
  const int L = rows;
  uint32_t p22 = p11 + static_cast<uint32_t>(p(re(0), re(0))) + static_cast<uint32_t>(p(im(0), im(0))) -
                 static_cast<uint32_t>(p(re(L - 2), re(L - 2))) - static_cast<uint32_t>(p(im(L - 2), im(L - 2)));
  uint32_t r12 = r01 + static_cast<uint32_t>(p(re(1), re(0))) + static_cast<uint32_t>(p(im(1), im(0))) -
                 static_cast<uint32_t>(p(re(L - 1), re(L - 2))) - static_cast<uint32_t>(p(im(L - 1), im(L - 2)));
  uint32_t i12 = i01 + static_cast<uint32_t>(p(im(1), re(0))) - static_cast<uint32_t>(p(re(1), im(0))) -
                 (static_cast<uint32_t>(p(im(L - 1), re(L - 2))) - static_cast<uint32_t>(p(re(L - 1), im(L - 2))));
  const int32_t sr12 = static_cast<int32_t>(r12), si12 = static_cast<int32_t>(i12);
  uint32_t sq = static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(sr12) * sr12) >> 16)) +
                static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(si12) * si12) >> 16));
  int32_t c = wrap32(2LL * static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(sq)) * 0x7FFFF79D) >> 32));
  int32_t d = wrap32(static_cast<int64_t>(static_cast<int32_t>(
                       (static_cast<int64_t>(static_cast<int32_t>(p11)) * static_cast<int32_t>(p22)) >> 16)) -
                   c);
  cov[0] = static_cast<int32_t>(r01);
  cov[1] = static_cast<int32_t>(r02);
  cov[2] = static_cast<int32_t>(i01);
  cov[3] = static_cast<int32_t>(i02);
  cov[4] = static_cast<int32_t>(p11);
  cov[5] = static_cast<int32_t>(p22);
  cov[6] = sr12;
  cov[7] = si12;
  cov[8] = d;
}

}  // namespace

extern "C" {

KCMN_API void kaacd_apply_lpc(int32_t n, int32_t bw, const int32_t *alpha, const int32_t *src, int32_t *dst) {
  apply(n, bw, alpha, src, dst);
}

KCMN_API void kaacd_apply_lpc_eld(int32_t n, int32_t bw, const int32_t *alpha, const int32_t *src, int32_t *dst) {
  apply(n, bw, alpha, src, dst);
}

}  // extern "C"

// Each step reads its three rows afresh and each product is that of the
// operands with their sign bits flipped (mul_hi32_by_flipped), which takes
// no sign masks: the wrapping sums may then be taken in any order, so the
// compiler vectorises the steps with the baseline's unsigned widening
// multiply. That product of -2^31 by -2^31 is off by 2^31, which these sums
// keep: a column that holds -2^31 once shifted (headroom leaves none in the
// decoder's) has bit 31 of each sum turned for every such product.
void olmk::aac::sbr_cov_lags_portable(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh,
                                      int32_t *sums) {
  constexpr uint32_t kBit31 = 0x80000000u;
  auto p = [](int32_t a, int32_t b) {
    return static_cast<uint32_t>(olmk::mul_hi32_by_flipped(olmk::flip_sign_bit(a), b));
  };
  uint32_t has_min = 0;
  for (int32_t n = 0; n < rows; ++n)
    has_min |= static_cast<uint32_t>(olmk::shl_wrap(re[n], sh) == INT32_MIN) |
               static_cast<uint32_t>(olmk::shl_wrap(im[n], sh) == INT32_MIN);
  uint32_t r01 = 0, i01 = 0, r02 = 0, i02 = 0, p11 = 0;
  for (int32_t n = 2; n < rows; ++n) {
    const int32_t re0 = olmk::shl_wrap(re[n], sh), im0 = olmk::shl_wrap(im[n], sh);
    const int32_t re1 = olmk::shl_wrap(re[n - 1], sh), im1 = olmk::shl_wrap(im[n - 1], sh);
    const int32_t re2 = olmk::shl_wrap(re[n - 2], sh), im2 = olmk::shl_wrap(im[n - 2], sh);
    r01 += p(re0, re1) + p(im0, im1);
    i01 += p(im0, re1) - p(re0, im1);
    r02 += p(re0, re2) + p(im0, im2);
    i02 += p(im0, re2) - p(re0, im2);
    p11 += p(re1, re1) + p(im1, im1);
  }
  if (has_min != 0) {
    auto off = [sh](int32_t a, int32_t b) {
      return (olmk::shl_wrap(a, sh) == INT32_MIN && olmk::shl_wrap(b, sh) == INT32_MIN) ? kBit31 : 0u;
    };
    for (int32_t n = 2; n < rows; ++n) {
      r01 ^= off(re[n], re[n - 1]) ^ off(im[n], im[n - 1]);
      i01 ^= off(im[n], re[n - 1]) ^ off(re[n], im[n - 1]);
      r02 ^= off(re[n], re[n - 2]) ^ off(im[n], im[n - 2]);
      i02 ^= off(im[n], re[n - 2]) ^ off(re[n], im[n - 2]);
      p11 ^= off(re[n - 1], re[n - 1]) ^ off(im[n - 1], im[n - 1]);
    }
  }
  sums[0] = static_cast<int32_t>(r01);
  sums[1] = static_cast<int32_t>(i01);
  sums[2] = static_cast<int32_t>(r02);
  sums[3] = static_cast<int32_t>(i02);
  sums[4] = static_cast<int32_t>(p11);
}

void olmk::aac::sbr_lpc_apply_bands_portable(int32_t from, int32_t bands, int32_t n, const SbrLpcBands *k,
                                             const int32_t *src, int32_t *dst) {
  for (int32_t b = from; b < bands; ++b) {
    const int32_t A0r = k->a0r[b], A0i = k->a0i[b], A1r = k->a1r[b], A1i = k->a1i[b];
    for (int32_t l = 0; l < n; ++l) {
      const int32_t *x0 = src + 128 * l + 2 * b, *x1 = x0 + 128, *x2 = x1 + 128;
      int32_t sr = wrap32(static_cast<int64_t>(mul_hi32(A0r, x1[0])) - mul_hi32(A0i, x1[1]) + mul_hi32(A1r, x0[0]) -
                          mul_hi32(A1i, x0[1]));
      int32_t si = wrap32(static_cast<int64_t>(mul_hi32(A0r, x1[1])) + mul_hi32(A0i, x1[0]) + mul_hi32(A1r, x0[1]) +
                          mul_hi32(A1i, x0[0]));
      int32_t *y = dst + 128 * l + 2 * b;
      y[0] = olmk::add_wrap(x2[0], olmk::shl_wrap(sr, 4));
      y[1] = olmk::add_wrap(x2[1], olmk::shl_wrap(si, 4));
    }
  }
}

// A single band may be its own source, so it keeps the slot by slot order
// above. Wider runs read no word they write: slot by slot across the bands,
// each product from that of the operands with their sign bits flipped
// (mul_hi32_by_flipped, the coefficients flipped once), which takes no sign
// masks and which the compiler vectorises with the baseline's unsigned
// widening multiply. That product of -2^31 by -2^31 is off in bit 31 alone,
// which the sums carry up and the shift by four drops.
void olmk::aac::sbr_lpc_apply_portable(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src,
                                       int32_t *dst) {
  if (bands < 2) {
    sbr_lpc_apply_bands_portable(0, bands, n, k, src, dst);
    return;
  }
  uint32_t f0r[64], f0i[64], f1r[64], f1i[64];
  for (int32_t b = 0; b < bands; ++b) {
    f0r[b] = olmk::flip_sign_bit(k->a0r[b]);
    f0i[b] = olmk::flip_sign_bit(k->a0i[b]);
    f1r[b] = olmk::flip_sign_bit(k->a1r[b]);
    f1i[b] = olmk::flip_sign_bit(k->a1i[b]);
  }
  using olmk::mul_hi32_by_flipped;
  for (int32_t l = 0; l < n; ++l) {
    const int32_t *__restrict x0 = src + 128 * l, *__restrict x1 = x0 + 128, *__restrict x2 = x1 + 128;
    int32_t *__restrict y = dst + 128 * l;
    for (int32_t b = 0; b < bands; ++b) {
      const int32_t sr = olmk::sub_wrap(olmk::add_wrap(olmk::sub_wrap(mul_hi32_by_flipped(f0r[b], x1[2 * b]),
                                                                      mul_hi32_by_flipped(f0i[b], x1[2 * b + 1])),
                                                       mul_hi32_by_flipped(f1r[b], x0[2 * b])),
                                        mul_hi32_by_flipped(f1i[b], x0[2 * b + 1]));
      const int32_t si = olmk::add_wrap(olmk::add_wrap(olmk::add_wrap(mul_hi32_by_flipped(f0r[b], x1[2 * b + 1]),
                                                                      mul_hi32_by_flipped(f0i[b], x1[2 * b])),
                                                       mul_hi32_by_flipped(f1r[b], x0[2 * b + 1])),
                                        mul_hi32_by_flipped(f1i[b], x0[2 * b]));
      y[2 * b] = olmk::add_wrap(x2[2 * b], olmk::shl_wrap(sr, 4));
      y[2 * b + 1] = olmk::add_wrap(x2[2 * b + 1], olmk::shl_wrap(si, 4));
    }
  }
}

void olmk::aac::sbr_hf_generate(int32_t c, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  kaacd_sbr_freq_tbl &ft = sbr->ft;
  const bool eld = (sbr->tool_flags & KAACD_TF_ELD) != 0;
  const int32_t L = eld ? 18 - ((sbr->tool_flags & KAACD_TF_FRAME_LEN) ? 1 : 0) : 40;
  const int nq = std::min<int>(ft.n_q[c], 5);
  int32_t bwa[5];
  for (int i = 0; i < nq; ++i) {
    const int32_t nw = kChirp[sbr->prev_invf[c][i] & 3][sd->invf[c][i] & 3], old = sbr->chirp_prev[c][i];
    int32_t t;
    if (nw < old)
      t = static_cast<int32_t>((static_cast<int64_t>(nw) * 0x6000) >> 16) +
          static_cast<int32_t>((static_cast<int64_t>(old) * 0x2000) >> 16);
    else
      t = static_cast<int32_t>((static_cast<int64_t>(nw) * 0x7400) >> 16) +
          static_cast<int32_t>((static_cast<int64_t>(old) * 0x0C00) >> 16);
    t = wrap32(2LL * t);
    if (t < (1 << 25)) t = 0;
    if (t >= 2139095040) t = 2139095040;
    bwa[i] = t;
    sbr->chirp_prev[c][i] = t;
    sbr->prev_invf[c][i] = sd->invf[c][i];
  }
  uint8_t map[64] = {0};
  for (int i = 0; i < nq; ++i)
    for (int k = ft.f_noise[c][i]; k < ft.f_noise[c][i + 1] && k < 64; ++k) map[k] = static_cast<uint8_t>(i);
  int32_t *X = &sd->qmf[0][0][0];
  const int32_t r0 = sd->t_E[c][0];
  const int32_t n = sd->t_E[c][sd->L_E[c]] - r0;
  if (n <= 0 || r0 + n + 2 > 40) return;
  // The predictor depends on the source band's samples alone, and patches
  // often take the same source bands: each band's is worked out once, until
  // a patch writes that band.
  int32_t alpha_of[64][4];
  uint64_t known = 0;
  // The sign-folded ORs of the bands below the first high band (where a
  // patch's sources lie), taken over all of them at once when the first
  // predictor is wanted; a band a patch has written since has its own taken.
  uint32_t folded[128];
  int folded_bands = 0;
  uint64_t written = 0;
  auto band_covariance = [&](int band, int32_t *cov) {
    if (folded_bands == 0) {
      if (ft.kx[c] <= 32) {
        fold_rows<32>(X, L, folded);
        folded_bands = 32;
      } else {
        fold_rows<64>(X, L, folded);
        folded_bands = 64;
      }
    }
    if (band < folded_bands && !((written >> band) & 1))
      covariance(band, X, cov, L, folded[2 * band] | folded[2 * band + 1]);
    else
      kaacd_cov_matrix(band, X, cov, L);
  };
  olmk::aac::SbrLpcBands coef;
  const olmk::aac::Kernels &kern = olmk::aac::kernels();
  int k = ft.kx[c];
  for (int p = 0; p < ft.num_patches[c]; ++p) {
    const int nsb = ft.patch_num_sb[c][p], s0 = ft.patch_start_sb[c][p];
    for (int j = 0; j < nsb;) {
      const int s = s0 + j;
      if (k >= 64 || s >= 64) return;
      if (bwa[map[k]] == 0) {
        for (int r = r0 + 2; r < r0 + n + 2; ++r) {
          X[128 * r + 2 * k] = X[128 * r + 2 * s];
          X[128 * r + 2 * k + 1] = X[128 * r + 2 * s + 1];
        }
        known &= ~(uint64_t{1} << k);
        written |= uint64_t{1} << k;
        ++j;
        ++k;
        continue;
      }
      // The run of predicted bands from here whose sources none of them
      // writes: their predictors are all worked out before any is applied,
      // as band by band they would be.
      int len = 1;
      while (j + len < nsb && k + len < 64 && s + len < 64 && bwa[map[k + len]] != 0 &&
             (s + len + 1 <= k || k + len + 1 <= s))
        ++len;
      for (int b = 0; b < len; ++b) {
        if (!((known >> (s + b)) & 1)) {
          int32_t cov[9] = {0};
          band_covariance(s + b, cov);
          predictor(cov, alpha_of[s + b]);
          known |= uint64_t{1} << (s + b);
        }
        lpc_coefficients(bwa[map[k + b]], alpha_of[s + b], coef, b);
      }
      kern.sbr_lpc_apply(len, n, &coef, X + 128 * r0 + 2 * s, X + 128 * (r0 + 2) + 2 * k);
      for (int b = 0; b < len; ++b) {
        known &= ~(uint64_t{1} << (k + b));
        written |= uint64_t{1} << (k + b);
      }
      j += len;
      k += len;
    }
  }
}
