// Low-rate mode of versions 1 and 2: the ten LSP indices of a channel become
// LPC coefficients and then a spectral weighting curve (the fourth root of
// the inverse filter's power response); the levels are scaled by that curve,
// with noise substitution where the stream uses it.
#include <cmath>
#include <cstring>

#include "common/fixed.h"
#include "wma/core/records.h"

namespace olmk::wma {
namespace {

// Equals twice the high word of the product, so the result is even: 0x40000000 times 0x40000000
// gives 0x20000000.
int32_t q31_even(int64_t a, int64_t b) { return static_cast<int32_t>(((a * b) >> 31) & ~int64_t{1}); }
uint32_t uq31_even(uint64_t a, uint64_t b) { return static_cast<uint32_t>(((a * b) >> 31) & ~uint64_t{1}); }

using olmk::shift_wrap32;

// Normalisation shift of an unsigned value (top bit at 30), as for fast floats.
int32_t norm_shift(uint32_t a) {
  // Zero has no bit to move up and would keep the loop below running for ever. For a = 2 the loop
  // stops at 0x20000000 with k = 28, and the last test makes it 29.
  if (a == 0) return 0;
  int32_t k = 0;
  while (a < 0x1FFFFFFFu) {
    a <<= 2;
    k += 2;
  }
  if (a < 0x3FFFFFFFu) k += 1;
  return k;
}

// Multiplies polynomial c (length n) by (1 + p z^-1 + z^-2) in Q27.
void mul_factor(int32_t *c, int32_t &n, int32_t p) {
  // A temporary is needed because c[i - 1] and c[i - 2] are read after out[i - 1] and out[i - 2]
  // are known. c must have room for n + 2 entries, at most 16.
  int32_t out[16];
  for (int32_t i = 0; i < n + 2; ++i) {
    const int64_t ci = i < n ? c[i] : 0;
    const int64_t c2 = i >= 2 && i - 2 < n ? c[i - 2] : 0;
    const int64_t c1 = i >= 1 && i - 1 < n ? c[i - 1] : 0;
    // p has 30 fraction bits, so the shift keeps the 27 of c. The sums are unsigned so that they
    // wrap instead of overflowing.
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(ci) + static_cast<uint32_t>(c2) +
                                  static_cast<uint32_t>((p * c1) >> 30));
  }
  n += 2;
  std::memcpy(c, out, sizeof(int32_t) * static_cast<size_t>(n));
}

// Mean of e over width, as m / 2^f. e is a sum of squared weights with 21 fraction bits each,
// hence the 42 in the exponent: e = 2^42 with width 1 gives t = 12, m = 2^30 and f = 30, which is
// 1.0.
FastFloat energy_ff(uint64_t e, int32_t width) {
  FastFloat r{0, 0};
  if (e == 0 || width < 1) return r;
  const int32_t top = 63 - __builtin_clzll(e);
  const int32_t t = top - 30;  // right shift that puts the top bit at 30
  const uint32_t m = t >= 0 ? static_cast<uint32_t>(e >> t) : static_cast<uint32_t>(e << -t);
  uint32_t q = m / static_cast<uint32_t>(width);
  if (q == 0) return r;
  const int32_t k = norm_shift(q);
  r.m = static_cast<int32_t>(q << k);
  r.f = 42 - t + k;
  return r;
}

}  // namespace

void lsp_to_lpc(const uint8_t *idx, int32_t *lpc, int32_t order) {
  if (order < 2) return;
  int32_t p[10];
  // The masks match the 3-bit and 4-bit fields read by lpc_side_info and bound the codebook index.
  for (int k = 0; k < 10; ++k) p[k] = kwmad_tbl_lsp_codebook[k][idx[k] & (k == 0 || k >= 8 ? 7 : 15)];
  int32_t P[16] = {1 << 27, 1 << 27}, np = 2;
  for (int k = 0; k <= 8; k += 2) mul_factor(P, np, p[k]);
  // The shift by 3 takes the codebook value from 30 to 27 fraction bits. P grows to 12
  // coefficients and Q to 11; multiplying Q by (1 - z^-1) then gives Qd 12 as well.
  int32_t Q[16] = {1 << 27, p[1] >> 3, 1 << 27}, nq = 3;
  for (int k = 3; k <= 9; k += 2) mul_factor(Q, nq, p[k]);
  int32_t Qd[16];
  for (int i = 0; i <= nq; ++i)
    Qd[i] = static_cast<int32_t>(static_cast<uint32_t>(i < nq ? Q[i] : 0) - static_cast<uint32_t>(i > 0 ? Q[i - 1] : 0));
  // The predictor polynomial is half of P + Qd, stored negated. P reads the same from both ends
  // and Qd changes sign, so P[i] and Qd[i] also yield the mirrored coefficient 11 - i, and five
  // rounds fill all ten entries.
  for (int i = 1; i <= 5; ++i) {
    lpc[i - 1] = -((P[i] >> 1) + (Qd[i] >> 1));
    lpc[10 - i] = (Qd[i] >> 1) - (P[i] >> 1);
  }
}

// No sub-frame size or no weight above zero: the caller reports the frame broken.
constexpr int32_t kLpcUnusable = -255;

int32_t lpc_to_spectrum(AudObj *o, PcInfo *pc, const int32_t *lpc) {
  const int32_t S = pc->sfrm_size;
  if (S < 1) return kLpcUnusable;
  // Without opt_bit5 the curve is sampled at the points of the whole frame, yet the maximum below
  // covers just the first S of them.
  const int32_t n = o->opt_bit5 ? S : o->frame;
  int32_t x[11];
  x[0] = 1 << 25;
  // Undoes the negation of lsp_to_lpc and goes from 27 to 25 fraction bits, the scale of x[0]; the
  // power e therefore has 50.
  for (int i = 1; i <= 10; ++i) x[i] = -(lpc[i - 1] >> 2);
  uint32_t wmax = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double w = 3.14159265358979323846 * k / n;
    double re = 0, im = 0;
    for (int i = 0; i <= 10; ++i) {
      re += x[i] * std::cos(w * i);
      im -= x[i] * std::sin(w * i);
    }
    const double ed = re * re + im * im;
    // The cap lies just under 2^64, beyond which the conversion to an integer is undefined.
    const uint64_t e = ed >= 1.8e19 ? ~uint64_t{0} : static_cast<uint64_t>(ed);
    uint32_t weight;
    // Very small power saturates the weight. This also keeps z at 43 or less, so z + 21 stays
    // within 21 to 64, and keeps zero away from the bit count.
    if (e < (uint64_t{1} << 20)) {
      weight = 0xFFFFFFFFu;
    } else {
      const int32_t z = __builtin_clzll(e);
      // Puts the top bit at 32: the next 8 bits pick the table interval and the last 24
      // interpolate in it. With all predictors zero, e = 2^50 gives z = 13, m = 2^32, i = 0 and
      // exponent entry 34.
      const uint64_t m = z <= 31 ? e >> (31 - z) : e << (z - 31);
      const uint32_t i = static_cast<uint32_t>(m >> 24) & 0xFFu;
      const uint64_t f = (m & 0xFFFFFFu) << 8;
      const uint32_t T0 = kwmad_tbl_g_inv_quad_root_fraction[i], T1 = kwmad_tbl_g_inv_quad_root_fraction[i + 1];
      const uint32_t t = T0 - static_cast<uint32_t>((f * (T0 - T1)) >> 32);
      weight = static_cast<uint32_t>((static_cast<uint64_t>(t) * kwmad_tbl_g_inv_quad_root_exponent[z + 21]) >> 32);
    }
    pc->lpc_w[k] = weight;
    if (k < S && weight > wmax) wmax = weight;
  }
  if (wmax == 0) return kLpcUnusable;
  pc->lpc_max = wmax;
  return 0;
}

// Resumable: ch_loop and band_loop live in the context, so after kErrOnHold the next call goes on
// with the index that lacked bits. Both return to 0 once the last channel is done.
int32_t lpc_side_info(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  for (; ctx->ch_loop < o->channels; ++ctx->ch_loop) {
    PcInfo *pc = &ctx->pc[ctx->ch_loop];
    if (!pc->cfg->mask_update) continue;
    if (!pc->coded) {
      // An uncoded channel gets a flat curve of 1.0, with 21 fraction bits.
      for (int32_t i = 0; i < pc->sfrm_size; ++i) pc->lpc_w[i] = 0x200000;
      pc->lpc_max = 0x200000;
      continue;
    }
    for (; ctx->band_loop < 10; ++ctx->band_loop) {
      const int k = ctx->band_loop;
      const int32_t w = (k == 0 || k >= 8) ? 3 : 4;
      if (p->no_input || bits_avail(*p) < w) return kErrOnHold;
      pc->lsp[k] = static_cast<uint8_t>(kcmn_bsr_read(&p->r, w));
    }
    int32_t lpc[10];
    lsp_to_lpc(pc->lsp, lpc, 10);
    const int32_t r = lpc_to_spectrum(o, pc, lpc);
    if (r < 0) return kErrBrokenFrame;
    ctx->band_loop = 0;
  }
  ctx->ch_loop = 0;
  ctx->band_loop = 0;
  return 0;
}

// Square root of a / b by table. The quotient is scaled to [2^32, 2^33) for the lookup, with s
// noting the extra doubling; the exponent is then halved.
FastFloat sqrt_ratio_ff(FastFloat a, FastFloat b) {
  if (b.m == 0) return FastFloat{0, 0x7FFFFFFF};
  if (a.m == 0) return FastFloat{0, 0};
  const uint64_t x = (static_cast<uint64_t>(static_cast<uint32_t>(a.m)) << 32) / static_cast<uint32_t>(b.m);
  const int32_t s = x < (uint64_t{1} << 32) ? 1 : 0;
  const uint64_t y = x << s;
  const uint32_t i = static_cast<uint32_t>(y >> 24) & 0xFFu, f = static_cast<uint32_t>(y) & 0xFFFFFFu;
  const uint32_t T0 = kwmad_tbl_g_sqrt_fraction[i], T1 = kwmad_tbl_g_sqrt_fraction[i + 1];
  uint32_t r = T0 + static_cast<uint32_t>((static_cast<uint64_t>(f) * 256u * (T1 - T0)) >> 32);
  const int32_t d = a.f - b.f + s;
  int32_t g;
  // An odd exponent cannot be halved, so the root takes a factor of 0.7071 (0xB504F333 / 2^32)
  // instead. With equal mantissas and a.f - b.f = 1, d is 1 and g becomes 0.
  if (d & 1) {
    r = static_cast<uint32_t>((static_cast<uint64_t>(r) * 0xB504F333u) >> 32);
    g = a.f - b.f - 1;
  } else {
    g = a.f - b.f;
  }
  r >>= 1;
  if (r == 0) return FastFloat{0, 0};
  const int32_t k = norm_shift(r);
  return FastFloat{k + (g >> 1) + s + 29, static_cast<int32_t>(r << k)};
}

// Gives each noise band its RMS weight relative to the last noise band, which is set to exactly
// 1.0. iq_lo later takes these values in the same band order.
void lpc_noise_energies(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  for (int c = 0; c < o->channels; ++c) {
    PcInfo *pc = &ctx->pc[c];
    if (!pc->coded) continue;
    FastFloat e[29];
    int32_t n = 0;
    for (int32_t b = o->first_noise_band; b < o->cur_bands && n < 28; ++b) {
      const int32_t lo = o->noise_start > o->cur_edges[b] ? o->noise_start : o->cur_edges[b];
      if (lo >= o->high_cut) break;
      if (pc->noise_flags[b] != 1) continue;
      const int32_t hi = o->cur_edges[b + 1] < o->high_cut ? o->cur_edges[b + 1] : o->high_cut;
      uint64_t sum = 0;
      for (int32_t k = lo; k < hi; ++k) sum += static_cast<uint64_t>(pc->lpc_w[k]) * pc->lpc_w[k];
      e[n++] = hi - lo < 1 ? FastFloat{0, 0} : energy_ff(sum, hi - lo);
    }
    for (int32_t i = 0; i + 1 < n; ++i) pc->noise_pwr[i] = sqrt_ratio_ff(e[i], e[n - 1]);
    if (n > 0) pc->noise_pwr[n - 1] = FastFloat{30, 0x40000000};
    // Entry 0 now holds the number of noise bands, which iq_lo uses as its limit; it may be
    // written only after the band loop has read the flags.
    pc->noise_flags[0] = static_cast<uint8_t>(n);
  }
}

int32_t iq_lo(AudObj *o, PcInfo *pc, const uint32_t *wts) {
  const uint32_t W = pc->lpc_max;
  if (W == 0) return kErrBrokenFrame;
  uint32_t inv;
  // Below 2^19 the reciprocal no longer fits 32 bits. From there on lz is at most 12, so the shift
  // by 12 - lz cannot go negative.
  if (W < 0x80000u) {
    inv = 0xFFFFFFFFu;
  } else {
    const int32_t lz = __builtin_clz(W);
    const uint32_t w = W << lz;
    const uint32_t i = (w >> 23) & 0xFFu, f = w & 0x7FFFFFu;
    const uint32_t T0 = kwmad_tbl_g_inverse_fraction[i], T1 = kwmad_tbl_g_inverse_fraction[i + 1];
    const uint32_t t = T0 - static_cast<uint32_t>((static_cast<uint64_t>(T0 - T1) * f) >> 23);
    inv = t >> (12 - lz);
  }
  // Quantiser step divided by the largest weight; inv counts as having 30 fraction bits, which is
  // 32 less the 2 taken off the exponent.
  FastFloat b1{o->qstep.f - 2, static_cast<int32_t>((static_cast<int64_t>(o->qstep.m) * static_cast<int64_t>(inv)) >> 32)};
  norm_ff(&b1.m, &b1.f);
  const int32_t sW = norm_shift(W);
  const int32_t g = 31 - static_cast<int32_t>(o->level_width);
  const int32_t S = pc->sfrm_size;
  const int32_t low = o->low_cut < S ? o->low_cut : S;
  const int32_t high = o->high_cut < S ? o->high_cut : S;
  int32_t *out = pc->coef;
  const int32_t *lv = pc->levels;
  int32_t li = 0;
  auto weight = [&](int32_t p, int32_t base) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(wts[p]) << base >= (uint64_t{1} << 32) ? 0xFFFFFFFFu : wts[p] << base);
    const int32_t k = norm_shift(v);
    v = k ? v << k : v;
    return FastFloat{base + 21 + k, static_cast<int32_t>(v)};  // mantissa used as unsigned
  };
  // Level times step times weight. The two products drop 62 bits, so a shift of 67 - F leaves a
  // coefficient with five fraction bits. Above F = 98 that would be a right shift of 32 or more,
  // and the result is 0.
  auto level_at = [&](int32_t p, int32_t lev, int32_t *m2out, int32_t *fw) {
    const FastFloat w = weight(p, sW);
    const int32_t m2 = static_cast<int32_t>(uq31_even(static_cast<uint32_t>(b1.m), static_cast<uint32_t>(w.m)));
    *m2out = m2;
    *fw = w.f;
    const int32_t t = q31_even(m2, static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(lev) << g)));
    const int32_t F = b1.f + g + w.f;
    if (F <= 66) return shift_wrap32(t, 67 - F);
    if (F <= 98) return shift_wrap32(t, 67 - F);
    return 0;
  };
  if (!o->noise_subst) {
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(low));
    for (int32_t p = low; p < high; ++p) {
      int32_t m2, fw;
      // li advances even past coded_count, so coefficients after the last coded level count as
      // level 0.
      const int32_t lev = li < pc->coded_count ? lv[li] : 0;
      ++li;
      out[p] = level_at(p, lev, &m2, &fw);
    }
    for (int32_t p = high; p < S; ++p) out[p] = 0;
    return 0;
  }
  const double q = static_cast<double>(o->qstep.m) / std::ldexp(1.0, o->qstep.f);
  int32_t p = 0;
  for (; p < low; ++p) {
    const int32_t dn = noise_step(o);
    const float v = o->noise_floor * static_cast<float>(dn) * 1.862645149230957e-09f *
                    static_cast<float>(wts[low]) * 4.76837158203125e-07f;
    // 2097152 / W restores the scale of the largest weight, and 32 supplies the five fraction bits
    // that level_at also produces.
    out[p] = static_cast<int32_t>(q * v * 2097152.0 / W * 32.0);
  }
  auto dithered = [&](int32_t pos) {
    const int32_t dn = noise_step(o);
    int32_t m2, fw;
    const int32_t lev = li < pc->coded_count ? lv[li] : 0;
    ++li;
    const int32_t base = level_at(pos, lev, &m2, &fw);
    // 0x51EB851F / 2^31 is 0.64; together with the shift of 34 the noise added here has the same
    // strength, 0.04 of the step, as in the tail above high.
    const int32_t dd = static_cast<int32_t>((static_cast<int64_t>(dn) * 0x51EB851F) >> 31) & ~1;
    const int32_t t = q31_even(dd, m2);
    const int32_t sh = 34 - (b1.f + fw);
    const int32_t di = b1.f + fw > 65 ? 0 : shift_wrap32(t, sh);
    return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(di));
  };
  const int32_t nstart = o->noise_start < high ? o->noise_start : high;
  for (; p < nstart; ++p) out[p] = dithered(p);
  int32_t nx = 0;
  for (int32_t j = o->first_noise_band; p < high && j < o->cur_bands; ++j) {
    const int32_t bend = o->cur_edges[j + 1] < high ? o->cur_edges[j + 1] : high;
    if (bend <= p) continue;
    // nx counts noise bands in the order of lpc_noise_energies, pairing noise_qidx with noise_pwr.
    // These bands are pure noise and leave li alone, so no level is consumed.
    if (pc->noise_flags[j] == 1 && nx < pc->noise_flags[0]) {
      const FastFloat qs = calc_qstep(pc->noise_qidx[nx]);
      FastFloat v{qs.f + pc->noise_pwr[nx].f - 31, q31_even(qs.m, pc->noise_pwr[nx].m)};
      norm_ff(&v.m, &v.f);
      ++nx;
      FastFloat m3{v.f - 1, static_cast<int32_t>(((static_cast<int64_t>(v.m) * (inv >> 1)) >> 30) & ~int64_t{3})};
      norm_ff(&m3.m, &m3.f);
      for (; p < bend; ++p) {
        const int32_t dn = noise_step(o);
        const FastFloat w = weight(p, 0);
        const int32_t t = q31_even(q31_even(dn, m3.m), static_cast<uint32_t>(w.m));
        out[p] = w.f + m3.f > 69 ? 0 : shift_wrap32(t, 38 - (w.f + m3.f));
      }
    } else {
      for (; p < bend; ++p) out[p] = dithered(p);
    }
  }
  // What lies above high, or was not reached by the bands, is filled with noise shaped by the
  // weight at high - 1.
  if (p < S) {
    const FastFloat w = weight(high > 0 ? high - 1 : 0, 0);
    FastFloat v{b1.f + w.f - 31, static_cast<int32_t>(uq31_even(static_cast<uint32_t>(w.m), static_cast<uint32_t>(b1.m)))};
    norm_ff(&v.m, &v.f);
    if (v.m != 0) {
      v.m = q31_even(v.m, 0x51EB851F);
      v.f += 4;
      norm_ff(&v.m, &v.f);
    }
    for (; p < S; ++p) {
      const int32_t dn = noise_step(o);
      out[p] = v.f >= 39 ? 0 : shift_wrap32(q31_even(v.m, dn), 7 - v.f);
    }
  }
  return 0;
}

}  // namespace olmk::wma
