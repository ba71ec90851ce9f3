// Parametric stereo processing: hybrid analysis, transient ducking,
// decorrelation, mixing and hybrid synthesis of one frame.
#include <algorithm>
#include <cstring>

#include "aac/decoder/kernels.h"
#include "aac/sbr/avx2_lanes.h"
#include "aac/sbr/ps.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"

namespace {

using olmk::mul_hi32;
using olmk::mul_hi32_by_unsigned;
using olmk::shl_wrap;
using olmk::add_wrap;
using olmk::sub_wrap;

const uint8_t kBorders20[23] = {6, 7, 0, 1, 2, 3, 9, 8, 10, 11, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
const uint16_t kPar20[22] = {0x1001, 0x1000, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
const uint8_t kBorders34[51] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 5,  6,
                                7,  8,  9,  10, 11, 13, 15, 17, 19, 21, 24, 27, 30, 33, 37, 41, 64};
const uint16_t kPar34[50] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  0x1002, 0x1001, 0x1000, 10, 10, 4,  5,  6,
                             7,  8,  9,  10, 11, 12, 9,  14, 11, 12,     13,     14,     15, 16, 13, 16, 17,
                             18, 19, 20, 21, 22, 23, 24, 25, 26, 27,     28,     29,     30, 31, 32, 33};

const int32_t kProto2[7] = {0, 40791168, 0, -156618880, 0, 657057536, 1 << 30};
const int32_t kProto4[7] = {-126877824, -104614528, 0, 167046784, 354040576, 499931008, 1 << 29};
const int32_t kProto8_20[7] = {16021888, 48756864, 97643136, 156038528, 212281088, 253267968, 268435456};
const int32_t kProto8_34[7] = {33622528, 80588928, 116348288, 180754560, 221348480, 262475136, 268435456};
const int32_t kProto12[7] = {87642672, 81879496, 110486064, 137435328, 159521824, 173953648, 178956976};

// Complex Q-band filter of one QMF band's 44 input samples into Q sub-bands.
void hybrid_complex(int Q, const int32_t *g, const int32_t *cr, const int32_t *ci, const int32_t (*x)[2],
                    int32_t (*hyb)[32][2], int first) {
  olmk::aac::kernels().ps_hybrid_bands(Q, cr, ci, g, &x[0][0], &hyb[0][first][0]);
}

// The real 2-band filter word by word (word i of slot n is part i & 1 of
// slot i >> 1), each product from the unsigned product, which the compiler
// vectorises; the two sub-bands then put in place slot by slot.
void hybrid_real2(const int32_t (*x)[2], int32_t (*hyb)[32][2], int first) {
  const int32_t *g = kProto2, *w = &x[0][0];
  int32_t lo[64], hi[64];
  for (int i = 0; i < 64; ++i) {
    const int32_t c = w[i + 12] >> 2;
    const int32_t t = add_wrap(add_wrap(mul_hi32_by_unsigned(add_wrap(w[i + 2], w[i + 22]), g[1]),
                                        mul_hi32_by_unsigned(add_wrap(w[i + 6], w[i + 18]), g[3])),
                               mul_hi32_by_unsigned(add_wrap(w[i + 10], w[i + 14]), g[5]));
    lo[i] = shl_wrap(add_wrap(c, t), 1);
    hi[i] = shl_wrap(sub_wrap(c, t), 1);
  }
  for (int n = 0; n < 32; ++n) {
    for (int p = 0; p < 2; ++p) {
      hyb[n][first][p] = lo[2 * n + p];
      hyb[n][first + 1][p] = hi[2 * n + p];
    }
  }
}

}  // namespace

void olmk::aac::ps_bands(kaacd_ps_work *pw, bool b34) {
  pw->n_groups = b34 ? 50 : 22;
  pw->n_hyb_groups = b34 ? 32 : 10;
  pw->n_par = b34 ? 34 : 20;
  pw->n_split = b34 ? 5 : 3;
  pw->borders = b34 ? kBorders34 : kBorders20;
  pw->group_par = b34 ? kPar34 : kPar20;
}

namespace {

// The all-pass part of the decorrelator over bands j0 .. j1 - 1 (their
// constants in k from lane 0): slot by slot, every band of the slot in one
// kernel call.
// src/dst rows hold row words per slot; d0, d1 and the links are indexed by
// band, the links' delay positions by lrow bands.
void allpass_bands(kaacd_ps_ctx *ps, const kaacd_ps_work *pw, const olmk::aac::PsAllpassBands &k,
                   const int *band_par, int j0, int j1, const int32_t *src, int32_t *dst, int row, int32_t *d0,
                   int32_t *d1, int32_t *links, int lrow) {
  const auto slot = olmk::aac::kernels().ps_allpass_slot;
  const int len[3] = {ps->link_len[0], ps->link_len[1], ps->link_len[2]};
  int p = ps->sub_delay_pos, pos[3] = {ps->link_pos[0], ps->link_pos[1], ps->link_pos[2]};
  int32_t *w2 = links + 2 * j0, *w1 = w2 + 2 * 5 * lrow, *w0 = w1 + 2 * 5 * lrow;  // links 2, 1, 0
  int32_t gain[64];
  for (int t = 0; t < 32; ++t) {
    for (int j = j0; j < j1; ++j) gain[j - j0] = shl_wrap(pw->trans[t][band_par[j]], 14);
    slot(j1 - j0, &k, src + row * t + 2 * j0, dst + row * t + 2 * j0, (p ? d1 : d0) + 2 * j0,
         w2 + 2 * lrow * pos[2], w1 + 2 * lrow * pos[1], w0 + 2 * lrow * pos[0], gain);
    p ^= 1;
    for (int m = 0; m < 3; ++m) pos[m] = pos[m] + 1 >= len[m] ? 0 : pos[m] + 1;
  }
}

// A gain of one (2^28 in Q28: no transient, most slots): the product's
// high word is the value shifted down by 4, exactly.
constexpr int32_t kUnitGain = 1 << 28;
inline int32_t mul_by_unit_gain(int32_t v, int32_t) { return v >> 4; }
// Taken as an OR of every gain's difference from one, which the compiler
// vectorises (it left a chain of comparisons scalar: six steps a band).
inline bool unit_gains(int32_t bands, const int32_t *g) {
  uint32_t differ = 0;
  for (int32_t b = 0; b < bands; ++b) differ |= static_cast<uint32_t>(g[b]) ^ static_cast<uint32_t>(kUnitGain);
  return differ == 0;
}

// Bands from .. bands - 1 of one slot of plain delays, band b's gain g[b],
// each product from mul.
template <int32_t (*mul)(int32_t, int32_t)>
__attribute__((always_inline)) inline void delay_slot_body(int32_t from, int32_t bands, const int32_t *__restrict s,
                                                           int32_t *__restrict o, int32_t *__restrict d,
                                                           const int32_t *__restrict g) {
  for (int32_t b = from; b < bands; ++b) {
    const int32_t rr = d[2 * b], ri = d[2 * b + 1];
    d[2 * b] = shl_wrap(s[2 * b], 4);
    d[2 * b + 1] = shl_wrap(s[2 * b + 1], 4);
    o[2 * b] = mul(rr, g[b]);
    o[2 * b + 1] = mul(ri, g[b]);
  }
}

// The constants of a band (its phases at ph and lk) into lane j of k.
void set_allpass_band(olmk::aac::PsAllpassBands &k, int j, const int32_t *ph, const int32_t *lk, int32_t slope) {
  k.phase_re[j] = ph[0];
  k.phase_im[j] = ph[1];
  for (int m = 0; m < 3; ++m) {
    k.link_re[m][j] = lk[2 * m];
    k.link_im[m][j] = lk[2 * m + 1];
    k.decay[m][j] = shl_wrap(mul_hi32(kaacd_tbl_ap_link_decay[m], slope), 2);
  }
}

constexpr int kFirstPlainDelay = 23;  // QMF bands from here on are plain delays

}  // namespace

void olmk::aac::ps_decorrelate(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]) {
  const bool b34 = ps->band34 != 0;
  int32_t(*qdelay)[64][2] = reinterpret_cast<int32_t(*)[64][2]>(ps->work0);  // 14 rows
  int32_t *qlink = ps->work1;                                                // links 2, 1, 0: 5 rows of 64 each
  const int cutoff = pw->n_split;
  const int32_t *fr_sub = b34 ? kaacd_tbl_ps_frac_sub34 : kaacd_tbl_ps_frac_sub20;
  const int32_t *ln_sub = b34 ? kaacd_tbl_ps_link_sub34 : kaacd_tbl_ps_link_sub20;
  // The parameter band of every hybrid sub-band and QMF band the groups
  // name (-1: none; a 20-band hybrid split leaves sub-bands 4 and 5 out).
  int hyb_par[32], qmf_par[64];
  std::fill(hyb_par, hyb_par + 32, -1);
  std::fill(qmf_par, qmf_par + 64, -1);
  for (int g = 0; g < pw->n_groups; ++g) {
    const int bk = pw->group_par[g] & 0xFFF;
    if (g < pw->n_hyb_groups)
      hyb_par[pw->borders[g]] = bk;
    else
      for (int j = pw->borders[g]; j < pw->borders[g + 1]; ++j) qmf_par[j] = bk;
  }
  olmk::aac::PsAllpassBands k;
  // Hybrid sub-bands, run by run of consecutive named ones.
  for (int j0 = 0; j0 < 32;) {
    if (hyb_par[j0] < 0) {
      ++j0;
      continue;
    }
    int j1 = j0 + 1;
    while (j1 < 32 && hyb_par[j1] >= 0) ++j1;
    for (int j = j0; j < j1; ++j) set_allpass_band(k, j - j0, fr_sub + 2 * j, ln_sub + 6 * j, 0x7FFFFFFF);
    allpass_bands(ps, pw, k, hyb_par, j0, j1, pw->hyb_l[0][0], pw->hyb_r[0][0], 64, ps->sub_delay[0][0],
                  ps->sub_delay[1][0], &ps->sub_link[0][0][0][0], 32);
    j0 = j1;
  }
  // QMF bands below the plain delays.
  int q0 = 0;
  while (q0 < kFirstPlainDelay && qmf_par[q0] < 0) ++q0;
  int q1 = q0;
  while (q1 < kFirstPlainDelay && qmf_par[q1] >= 0) ++q1;
  for (int j = q0; j < q1; ++j) {
    const int32_t slope = j <= cutoff ? 0x7FFFFFFF : static_cast<int32_t>(0x7FFFFFFFLL - (j - cutoff) * 0x6666666LL);
    set_allpass_band(k, j - q0, kaacd_tbl_ps_frac_qmf + 2 * j, kaacd_tbl_ps_link_qmf + 6 * j, slope);
  }
  if (q1 > q0)
    allpass_bands(ps, pw, k, qmf_par, q0, q1, left[2][0], right[2][0], 128, qdelay[0][0], qdelay[1][0], qlink, 64);
  // The rest: plain delays of each band's own length. Neighbouring bands
  // whose delays have one length and stand at one position (all do, but
  // for a length change) run slot by slot side by side, the position
  // stepped once a slot.
  const auto delay = olmk::aac::kernels().ps_delay_slot;
  for (int j0 = kFirstPlainDelay; j0 < 64;) {
    if (qmf_par[j0] < 0) {
      ++j0;
      continue;
    }
    const int qlen = ps->qmf_delay_len[j0];
    int q = ps->qmf_delay_pos[j0];
    int j1 = j0 + 1;
    while (j1 < 64 && qmf_par[j1] >= 0 && ps->qmf_delay_len[j1] == qlen && ps->qmf_delay_pos[j1] == q) ++j1;
    for (int t = 0; t < 32; ++t) {
      const int32_t *trans = pw->trans[t];
      int32_t gain[64];
      for (int j = j0; j < j1; ++j) gain[j - j0] = shl_wrap(trans[qmf_par[j]], 14);
      delay(j1 - j0, left[2 + t][j0], right[2 + t][j0], qdelay[q][j0], gain);
      q = q + 1 >= qlen ? 0 : q + 1;
    }
    for (int j = j0; j < j1; ++j) ps->qmf_delay_pos[j] = static_cast<uint8_t>(q);
    j0 = j1;
  }
  // Every band ran the same 32 steps of the delay and link positions, so
  // where they end does not depend on the band: 32 steps leave the delay's
  // two-way toggle where it was.
  for (int m = 0; m < 3; ++m) {
    int pos = ps->link_pos[m];
    for (int t = 0; t < 32; ++t) pos = pos + 1 >= ps->link_len[m] ? 0 : pos + 1;
    ps->link_pos[m] = static_cast<int8_t>(pos);
  }
}

namespace {

// Fewer bands than a 256-bit vector's worth of values.
constexpr int32_t kMixKernelBands = 4;

// The slot's mixing. The portable and the 256-bit forms are this same code
// compiled for different vector widths.
__attribute__((always_inline)) inline void mix_slot_body(int32_t bands, const int32_t *h, int32_t *l, int32_t *r) {
  for (int32_t b = 0; b < bands; ++b) {
    const int32_t lr = l[2 * b], li = l[2 * b + 1], rr = r[2 * b], ri = r[2 * b + 1];
    l[2 * b] = shl_wrap(sub_wrap(add_wrap(mul_hi32(lr, h[0]), mul_hi32(rr, h[2])), add_wrap(mul_hi32(li, h[4]), mul_hi32(ri, h[6]))), 4);
    l[2 * b + 1] = shl_wrap(add_wrap(add_wrap(mul_hi32(li, h[0]), mul_hi32(ri, h[2])), add_wrap(mul_hi32(lr, h[4]), mul_hi32(rr, h[6]))), 4);
    r[2 * b] = shl_wrap(sub_wrap(add_wrap(mul_hi32(lr, h[1]), mul_hi32(rr, h[3])), add_wrap(mul_hi32(li, h[5]), mul_hi32(ri, h[7]))), 4);
    r[2 * b + 1] = shl_wrap(add_wrap(add_wrap(mul_hi32(li, h[1]), mul_hi32(ri, h[3])), add_wrap(mul_hi32(lr, h[5]), mul_hi32(rr, h[7]))), 4);
  }
}

// The words (both parts alike) of a slot's mixing by a real matrix, each
// product from mul (mul_hi32 or the same high word as mul_hi32_by_unsigned).
template <int32_t (*mul)(int32_t, int32_t)>
__attribute__((always_inline)) inline void mix_real_body(int32_t words, const int32_t *m, int32_t *__restrict l,
                                                         int32_t *__restrict r) {
  for (int32_t i = 0; i < words; ++i) {
    const int32_t x = l[i], y = r[i];
    l[i] = shl_wrap(add_wrap(mul(x, m[0]), mul(y, m[2])), 4);
    r[i] = shl_wrap(add_wrap(mul(x, m[1]), mul(y, m[3])), 4);
  }
}

// A one-band group's slots: l and r of the band side by side (lr li rr ri),
// each lane the sum of its own value's product by a (h0 h0 h3 h3) and the
// other channel's (rr ri lr li) by b (h2 h2 h1 h1), each product from the
// unsigned product: the compiler takes the four lanes as one vector.
void mix_real_one_band(int32_t stride, int32_t slots, const int32_t *inc, int32_t *h, int32_t *l, int32_t *r) {
  int32_t a[4] = {h[0], h[0], h[3], h[3]}, b[4] = {h[2], h[2], h[1], h[1]};
  const int32_t da[4] = {inc[0], inc[0], inc[3], inc[3]}, db[4] = {inc[2], inc[2], inc[1], inc[1]};
  for (int32_t t = 0; t < slots; ++t) {
    int32_t *lt = l + t * stride, *rt = r + t * stride;
    const int32_t v[4] = {lt[0], lt[1], rt[0], rt[1]}, w[4] = {rt[0], rt[1], lt[0], lt[1]};
    int32_t o[4];
    for (int i = 0; i < 4; ++i) {
      a[i] = add_wrap(a[i], da[i]);
      b[i] = add_wrap(b[i], db[i]);
      o[i] = shl_wrap(add_wrap(mul_hi32_by_unsigned(v[i], a[i]), mul_hi32_by_unsigned(w[i], b[i])), 4);
    }
    lt[0] = o[0];
    lt[1] = o[1];
    rt[0] = o[2];
    rt[1] = o[3];
  }
  h[0] = a[0];
  h[1] = b[2];
  h[2] = b[0];
  h[3] = a[2];
}

// The same where the matrix takes nothing of the decorrelated channel (h2
// and h3 zero and not stepped): both outputs are products of the left
// value alone, half the products; a product by zero adds nothing, so the
// words are those of the full mixing.
template <int32_t (*mul)(int32_t, int32_t)>
__attribute__((always_inline)) inline void mix_left_only_body(int32_t words, const int32_t *m,
                                                              int32_t *__restrict l, int32_t *__restrict r) {
  for (int32_t i = 0; i < words; ++i) {
    const int32_t x = l[i];
    l[i] = shl_wrap(mul(x, m[0]), 4);
    r[i] = shl_wrap(mul(x, m[1]), 4);
  }
}

// A one-band group's slots of that: the left band twice (lr li lr li), by
// (h0 h0 h1 h1), one vector a slot.
void mix_left_only_one_band(int32_t stride, int32_t slots, const int32_t *inc, int32_t *h, int32_t *l, int32_t *r) {
  int32_t c[4] = {h[0], h[0], h[1], h[1]};
  const int32_t dc[4] = {inc[0], inc[0], inc[1], inc[1]};
  for (int32_t t = 0; t < slots; ++t) {
    int32_t *lt = l + t * stride, *rt = r + t * stride;
    const int32_t v[4] = {lt[0], lt[1], lt[0], lt[1]};
    int32_t o[4];
    for (int i = 0; i < 4; ++i) {
      c[i] = add_wrap(c[i], dc[i]);
      o[i] = shl_wrap(mul_hi32_by_unsigned(v[i], c[i]), 4);
    }
    lt[0] = o[0];
    lt[1] = o[1];
    rt[0] = o[2];
    rt[1] = o[3];
  }
  h[0] = c[0];
  h[1] = c[2];
}

}  // namespace

extern "C" KCMN_API void kaacd_gen_stereo(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc,
                                          int32_t *h, int32_t *left, int32_t *right) {
  // Without phase parameters the matrix stays real over the envelope: half
  // the products are by zero, and the rest take both parts alike.
  if (h[4] == 0 && h[5] == 0 && h[6] == 0 && h[7] == 0 && inc[4] == 0 && inc[5] == 0 && inc[6] == 0 && inc[7] == 0) {
    olmk::aac::kernels().ps_mix_real(stride, slots, bands, inc, h, left, right);
    return;
  }
  // The hybrid groups and the narrow QMF ones mix one to three bands a
  // slot: there a call a slot and the wide kernel's set-up cost more than
  // the bands, so their slots run in one call of their own kernel.
  if (bands < kMixKernelBands) {
    olmk::aac::kernels().ps_mix_narrow(stride, slots, bands, inc, h, left, right);
    return;
  }
  const auto mix = olmk::aac::kernels().ps_mix_slot;
  for (int32_t t = 0; t < slots; ++t) {
    for (int i = 0; i < 8; ++i) h[i] = add_wrap(h[i], inc[i]);
    mix(bands, h, left + t * stride, right + t * stride);
  }
}

namespace {

// Bands from .. bands - 1 of one slot of the all-pass decorrelator, each
// product from mul.
template <int32_t (*mul)(int32_t, int32_t), int32_t (*mul_gain)(int32_t, int32_t) = mul>
__attribute__((always_inline)) inline void allpass_slot_body(int32_t from, int32_t bands,
                                                             const olmk::aac::PsAllpassBands *k,
                                                             const int32_t *__restrict s, int32_t *__restrict o,
                                                             int32_t *__restrict d, int32_t *__restrict w2,
                                                             int32_t *__restrict w1, int32_t *__restrict w0,
                                                             const int32_t *__restrict g) {
  for (int32_t b = from; b < bands; ++b) {
    const int32_t dr = d[2 * b], di = d[2 * b + 1];
    d[2 * b] = shl_wrap(s[2 * b], 4);
    d[2 * b + 1] = shl_wrap(s[2 * b + 1], 4);
    const int32_t pr = k->phase_re[b], pi = k->phase_im[b];
    int32_t rr = shl_wrap(add_wrap(mul(di, pi), mul(dr, pr)), 2);
    int32_t ri = shl_wrap(sub_wrap(mul(di, pr), mul(dr, pi)), 2);
    olmk::aac::ps_link_step<mul>(k->decay[2][b], k->link_re[2][b], k->link_im[2][b], w2 + 2 * b, rr, ri);
    olmk::aac::ps_link_step<mul>(k->decay[1][b], k->link_re[1][b], k->link_im[1][b], w1 + 2 * b, rr, ri);
    olmk::aac::ps_link_step<mul>(k->decay[0][b], k->link_re[0][b], k->link_im[0][b], w0 + 2 * b, rr, ri);
    o[2 * b] = mul_gain(rr, g[b]);
    o[2 * b + 1] = mul_gain(ri, g[b]);
  }
}

// Bands 0 .. bands - 1 of one slot of the all-pass decorrelator with every
// value between the products kept with its sign bit flipped, each product
// of two such values as q31_hi_less_half_of_flipped: every product of the
// chain (the doubled high word, 2^31 less) is then its value flipped, so a
// sum or difference of two is the plain one, and a decay's product added to
// or taken from a flipped value gives the flipped result. No product needs
// a sign correction, and the loop vectorises with the unsigned product.
template <int32_t (*mul_gain)(int32_t, int32_t)>
__attribute__((always_inline)) inline void allpass_slot_flipped(int32_t bands, const olmk::aac::PsAllpassBands *k,
                                                                const int32_t *__restrict s, int32_t *__restrict o,
                                                                int32_t *__restrict d, int32_t *__restrict w2,
                                                                int32_t *__restrict w1, int32_t *__restrict w0,
                                                                const int32_t *__restrict g) {
  using olmk::q31_hi_less_half_of_flipped;
  using olmk::flip_sign_bit;
  constexpr uint32_t kFlip = 0x80000000u;  // flips a value already held as uint32_t
  int32_t *const links[3] = {w2, w1, w0};
  for (int32_t b = 0; b < bands; ++b) {
    const uint32_t dr = flip_sign_bit(d[2 * b]), di = flip_sign_bit(d[2 * b + 1]);
    d[2 * b] = shl_wrap(s[2 * b], 4);
    d[2 * b + 1] = shl_wrap(s[2 * b + 1], 4);
    const uint32_t pr = flip_sign_bit(k->phase_re[b]), pi = flip_sign_bit(k->phase_im[b]);
    // Twice the sum of two doubled high words is the phase product shifted
    // up by two; flipped for the links.
    uint32_t rr = ((q31_hi_less_half_of_flipped(di, pi) + q31_hi_less_half_of_flipped(dr, pr)) << 1) ^ kFlip;
    uint32_t ri = ((q31_hi_less_half_of_flipped(di, pr) - q31_hi_less_half_of_flipped(dr, pi)) << 1) ^ kFlip;
    for (int m = 0; m < 3; ++m) {
      int32_t *w = links[m] + 2 * b;
      const int32_t lm = 2 - m;
      const uint32_t cg = flip_sign_bit(k->decay[lm][b]), qr = flip_sign_bit(k->link_re[lm][b]),
                     qi = flip_sign_bit(k->link_im[lm][b]);
      const uint32_t w_re = flip_sign_bit(w[0]), w_im = flip_sign_bit(w[1]);
      const uint32_t yr = ((q31_hi_less_half_of_flipped(w_im, qi) + q31_hi_less_half_of_flipped(w_re, qr)) << 1) -
                          q31_hi_less_half_of_flipped(cg, rr);
      const uint32_t yi = ((q31_hi_less_half_of_flipped(w_im, qr) - q31_hi_less_half_of_flipped(w_re, qi)) << 1) -
                          q31_hi_less_half_of_flipped(cg, ri);
      w[0] = static_cast<int32_t>(rr + q31_hi_less_half_of_flipped(cg, yr));
      w[1] = static_cast<int32_t>(ri + q31_hi_less_half_of_flipped(cg, yi));
      rr = yr;
      ri = yi;
    }
    o[2 * b] = mul_gain(static_cast<int32_t>(rr ^ kFlip), g[b]);
    o[2 * b + 1] = mul_gain(static_cast<int32_t>(ri ^ kFlip), g[b]);
  }
}

}  // namespace

// Whole vectors of bands in the flipped form; the rest (two of the 20-band
// layout's six-band hybrid run) with the scalar signed product, fewer steps
// than the unsigned one.
void olmk::aac::ps_allpass_slot_portable(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o,
                                         int32_t *d, int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g) {
  const int32_t whole = bands & ~3;
  if (unit_gains(bands, g)) {
    allpass_slot_flipped<mul_by_unit_gain>(whole, k, s, o, d, w2, w1, w0, g);
    allpass_slot_body<mul_hi32, mul_by_unit_gain>(whole, bands, k, s, o, d, w2, w1, w0, g);
  } else {
    allpass_slot_flipped<mul_hi32_by_unsigned>(whole, k, s, o, d, w2, w1, w0, g);
    allpass_slot_body<mul_hi32>(whole, bands, k, s, o, d, w2, w1, w0, g);
  }
}

void olmk::aac::ps_allpass_bands_portable(int32_t from, int32_t bands, const PsAllpassBands *k, const int32_t *s,
                                          int32_t *o, int32_t *d, int32_t *w2, int32_t *w1, int32_t *w0,
                                          const int32_t *g) {
  allpass_slot_body<mul_hi32>(from, bands, k, s, o, d, w2, w1, w0, g);
}

// Whole vectors of bands from the unsigned product, which the compiler
// vectorises; the rest with the scalar signed product.
void olmk::aac::ps_delay_slot_portable(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g) {
  if (unit_gains(bands, g)) {
    delay_slot_body<mul_by_unit_gain>(0, bands, s, o, d, g);
    return;
  }
  const int32_t whole = bands & ~3;
  delay_slot_body<mul_hi32_by_unsigned>(0, whole, s, o, d, g);
  delay_slot_body<mul_hi32>(whole, bands, s, o, d, g);
}

// The matrix and its step are copied into locals: the samples written
// cannot alias them, so they stay in registers across the slots.
void olmk::aac::ps_mix_narrow_portable(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h,
                                       int32_t *l, int32_t *r) {
  int32_t m[8], step[8];
  for (int i = 0; i < 8; ++i) m[i] = h[i], step[i] = inc[i];
  for (int32_t t = 0; t < slots; ++t) {
    for (int i = 0; i < 8; ++i) m[i] = add_wrap(m[i], step[i]);
    // One band (most groups) with the band count known, so the body runs
    // without its loop.
    if (bands == 1)
      mix_slot_body(1, m, l + t * stride, r + t * stride);
    else
      mix_slot_body(bands, m, l + t * stride, r + t * stride);
  }
  for (int i = 0; i < 8; ++i) h[i] = m[i];
}

void olmk::aac::ps_mix_real_portable(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h,
                                     int32_t *l, int32_t *r) {
  // A matrix that takes nothing of the decorrelated channel over the
  // envelope (about a third of the groups' slots of the shared streams).
  const bool left_only = h[2] == 0 && h[3] == 0 && inc[2] == 0 && inc[3] == 0;
  // Narrow groups (most are one band) band by band, each band's four
  // words one vector a slot; every band steps the matrix alike.
  if (bands > 0 && bands < kMixKernelBands) {
    int32_t hb[4];
    for (int32_t b = 0; b < bands; ++b) {
      std::copy(h, h + 4, hb);
      if (left_only)
        mix_left_only_one_band(stride, slots, inc, hb, l + 2 * b, r + 2 * b);
      else
        mix_real_one_band(stride, slots, inc, hb, l + 2 * b, r + 2 * b);
    }
    std::copy(hb, hb + 4, h);
    return;
  }
  // Wider groups take the unsigned product, which the compiler vectorises
  // with the baseline's unsigned widening multiply, over whole vectors of
  // words; the two words an odd band count leaves, the scalar signed one.
  int32_t m[4], step[4];
  for (int i = 0; i < 4; ++i) m[i] = h[i], step[i] = inc[i];
  const int32_t whole = (2 * bands) & ~3;
  for (int32_t t = 0; t < slots; ++t) {
    for (int i = 0; i < 4; ++i) m[i] = add_wrap(m[i], step[i]);
    int32_t *lt = l + t * stride, *rt = r + t * stride;
    if (left_only) {
      mix_left_only_body<mul_hi32_by_unsigned>(whole, m, lt, rt);
      mix_left_only_body<mul_hi32>(2 * bands - whole, m, lt + whole, rt + whole);
    } else {
      mix_real_body<mul_hi32_by_unsigned>(whole, m, lt, rt);
      mix_real_body<mul_hi32>(2 * bands - whole, m, lt + whole, rt + whole);
    }
  }
  for (int i = 0; i < 4; ++i) h[i] = m[i];
}

void olmk::aac::ps_mix_slot_portable(int32_t bands, const int32_t *h, int32_t *l, int32_t *r) {
  mix_slot_body(bands, h, l, r);
}

#ifdef OLMK_AAC_X86
namespace {

using namespace olmk::aac::avx2;

// One output of four bands: x h[a] + y h[b] and, subtracted from the real
// parts and added to the imaginary ones, xs h[c] + ys h[d] (xs and ys the
// values with real and imaginary parts swapped), shifted up by 4, all
// wrapping as the portable sums do.
OLMK_AAC_LANES __m256i mix_out(__m256i x, __m256i y, __m256i xs, __m256i ys, const int32_t *h, int a, int b) {
  const __m256i even_neg = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
  const __m256i p =
      _mm256_add_epi32(mul_hi32_x8(x, _mm256_set1_epi32(h[a])), mul_hi32_x8(y, _mm256_set1_epi32(h[a + 2])));
  const __m256i q =
      _mm256_add_epi32(mul_hi32_x8(xs, _mm256_set1_epi32(h[b])), mul_hi32_x8(ys, _mm256_set1_epi32(h[b + 2])));
  const __m256i signed_q = _mm256_sub_epi32(_mm256_xor_si256(q, even_neg), even_neg);
  return _mm256_slli_epi32(_mm256_add_epi32(p, signed_q), 4);
}

}  // namespace

// Four bands a step, the rest through the portable body.
__attribute__((target("avx2"))) void olmk::aac::ps_mix_slot_avx2(int32_t bands, const int32_t *h, int32_t *l,
                                                                 int32_t *r) {
  int32_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const __m256i x = load_x8(l + 2 * b), y = load_x8(r + 2 * b);
    const __m256i xs = _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
    const __m256i ys = _mm256_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 0, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(l + 2 * b), mix_out(x, y, xs, ys, h, 0, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + 2 * b), mix_out(x, y, xs, ys, h, 1, 5));
  }
  if (b < bands) mix_slot_body(bands - b, h, l + 2 * b, r + 2 * b);
}
#endif

void olmk::aac::ps_apply(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]) {
  ps_decode_params(ps, pw);
  const bool b34 = ps->band34 != 0;
  ps_bands(pw, b34);

  // Hybrid analysis of the left channel.
  static const int kSub20[3] = {8, 2, 2}, kSub34[5] = {12, 8, 4, 4, 4};
  const int *nsub = b34 ? kSub34 : kSub20;
  // No clearing of the sub-band rows: the analysis writes every sub-band
  // of the split on every slot, the decorrelation every named one, and
  // nothing reads past the split.
  for (int b = 0, off = 0; b < pw->n_split; off += nsub[b], ++b) {
    std::memcpy(pw->hyb_in, ps->hyb_hist[b], sizeof ps->hyb_hist[b]);
    for (int n = 0; n < 32; ++n) {
      pw->hyb_in[12 + n][0] = left[8 + n][b][0];
      pw->hyb_in[12 + n][1] = left[8 + n][b][1];
    }
    std::memcpy(ps->hyb_hist[b], pw->hyb_in[32], sizeof ps->hyb_hist[b]);
    const int Q = nsub[b];
    if (Q == 2)
      hybrid_real2(pw->hyb_in, pw->hyb_l, off);
    else if (Q == 4)
      hybrid_complex(4, kProto4, kaacd_tbl_ps_mod4_real, kaacd_tbl_ps_mod4_imag, pw->hyb_in, pw->hyb_l, off);
    else if (Q == 8)
      hybrid_complex(8, b34 ? kProto8_34 : kProto8_20, kaacd_tbl_ps_mod8_real, kaacd_tbl_ps_mod8_imag, pw->hyb_in,
                     pw->hyb_l, off);
    else
      kaacd_taf_12(off, kProto12, &pw->hyb_in[0][0], &pw->hyb_l[0][0][0]);
  }
  // The 20-band layout folds sub-bands 4 and 5 into 3 and 2; no group
  // names them, so both channels' values there are zero for the synthesis.
  if (!b34) {
    for (int n = 0; n < 32; ++n) {
      for (int p = 0; p < 2; ++p) {
        pw->hyb_l[n][3][p] = add_wrap(pw->hyb_l[n][3][p], pw->hyb_l[n][4][p]);
        pw->hyb_l[n][2][p] = add_wrap(pw->hyb_l[n][2][p], pw->hyb_l[n][5][p]);
        pw->hyb_l[n][4][p] = pw->hyb_l[n][5][p] = 0;
        pw->hyb_r[n][4][p] = pw->hyb_r[n][5][p] = 0;
      }
    }
  }

  if (ps->band34 != ps->band34_prev) {
    std::memset(ps->tr_pow, 0, sizeof ps->tr_pow);
    std::memset(ps->tr_peak, 0, sizeof ps->tr_peak);
    std::memset(ps->tr_diff, 0, sizeof ps->tr_diff);
    std::memset(ps->work0, 0, 1792 * sizeof(int32_t));
    std::memset(ps->work1, 0, 1920 * sizeof(int32_t));
    std::memset(ps->sub_delay, 0, sizeof ps->sub_delay);
    std::memset(ps->sub_link, 0, sizeof ps->sub_link);
  }

  // Power per slot and parameter band. The sums wrap modulo 2^32, so the
  // order of their terms is free: slot by slot, every hybrid sub-band's
  // power in a loop the compiler runs on vectors, each hybrid group's one
  // of them, then the running sum over the QMF bands, a group's power the
  // difference of two of its values. The groups' layout is read into
  // locals once, out of reach of the stores to the power rows.
  {
    const auto prefix_power = olmk::aac::kernels().ps_power_prefix;
    const int n_hyb = pw->n_hyb_groups, n_groups = pw->n_groups;
    const int q_first = pw->borders[n_hyb], n_sub = b34 ? 32 : 12;
    int hyb_at[32], hyb_par[32], q_lo[50], q_hi[50], q_par[50];
    for (int g = 0; g < n_hyb; ++g) {
      hyb_at[g] = pw->borders[g];
      hyb_par[g] = pw->group_par[g] & 0xFFF;
    }
    for (int g = n_hyb; g < n_groups; ++g) {
      q_lo[g] = pw->borders[g] - q_first;
      q_hi[g] = pw->borders[g + 1] - q_first;
      q_par[g] = pw->group_par[g] & 0xFFF;
    }
    uint32_t pre[65], sub[32];
    for (int t = 0; t < 32; ++t) {
      uint32_t acc[34] = {};
      const int32_t *h = pw->hyb_l[t][0];
      for (int j = 0; j < n_sub; ++j) sub[j] = ps_power_term(h[2 * j]) + ps_power_term(h[2 * j + 1]);
      for (int g = 0; g < n_hyb; ++g) acc[hyb_par[g]] += sub[hyb_at[g]];
      prefix_power(left[2 + t][q_first], 64 - q_first, pre);
      for (int g = n_hyb; g < n_groups; ++g) acc[q_par[g]] += pre[q_hi[g]] - pre[q_lo[g]];
      std::memcpy(pw->power[t], acc, static_cast<size_t>(pw->n_par) * sizeof acc[0]);
    }
  }
  // Transient ratios. Each parameter band's smoothing runs on its own, so
  // the bands of a slot are taken side by side, in local copies of the
  // state, each product from the unsigned product: the compiler runs the
  // smoothing on vectors. The smoothed power of each slot and band takes
  // the place of its power, the smoothed peak that of its ratio; the
  // quotients follow in a loop of their own.
  const int n_par = pw->n_par;
  {
    int32_t peak_of[34], diff_of[34], pow_of[34];
    std::memcpy(peak_of, ps->tr_peak, sizeof peak_of);
    std::memcpy(diff_of, ps->tr_diff, sizeof diff_of);
    std::memcpy(pow_of, ps->tr_pow, sizeof pow_of);
    for (int t = 0; t < 32; ++t) {
      int32_t *__restrict pt = pw->power[t], *__restrict gt = pw->trans[t];
      for (int bk = 0; bk < n_par; ++bk) {
        const int32_t P = pt[bk];
        int32_t peak = shl_wrap(mul_hi32_by_unsigned(peak_of[bk], 0x6209F096), 1);
        peak = peak < P ? P : peak;
        peak_of[bk] = peak;
        const int32_t diff = add_wrap(diff_of[bk], shl_wrap(sub_wrap(sub_wrap(peak, diff_of[bk]), P), 1) >> 3);
        diff_of[bk] = diff;
        pow_of[bk] = add_wrap(pow_of[bk], shl_wrap(sub_wrap(P, pow_of[bk]), 1) >> 3);
        pt[bk] = pow_of[bk];
        gt[bk] = shl_wrap(mul_hi32_by_unsigned(diff, 0x60000000), 2);
      }
    }
    std::memcpy(ps->tr_peak, peak_of, sizeof peak_of);
    std::memcpy(ps->tr_diff, diff_of, sizeof diff_of);
    std::memcpy(ps->tr_pow, pow_of, sizeof pow_of);
  }
  for (int t = 0; t < 32; ++t) ps_transient_ratios(n_par, pw->power[t], pw->trans[t], pw->trans[t]);

  ps_decorrelate(ps, pw, left, right);

  ps_mix(ps, pw, left, right);

  // Hybrid synthesis: each QMF band the sum of its sub-bands (an even
  // count), taken two sub-bands (four words) a step so that the compiler
  // runs the sums on vectors; wrapping sums, so their order is free.
  for (int b = 0, off = 0; b < pw->n_split; off += nsub[b], ++b) {
    for (int n = 0; n < 32; ++n) {
      const int32_t *hl = pw->hyb_l[n][off], *hr = pw->hyb_r[n][off];
      uint32_t sl[4] = {}, sr[4] = {};
      for (int q = 0; q < nsub[b]; q += 2) {
        for (int i = 0; i < 4; ++i) {
          sl[i] += static_cast<uint32_t>(hl[2 * q + i]);
          sr[i] += static_cast<uint32_t>(hr[2 * q + i]);
        }
      }
      left[n + 2][b][0] = static_cast<int32_t>(sl[0] + sl[2]);
      left[n + 2][b][1] = static_cast<int32_t>(sl[1] + sl[3]);
      right[n + 2][b][0] = static_cast<int32_t>(sr[0] + sr[2]);
      right[n + 2][b][1] = static_cast<int32_t>(sr[1] + sr[3]);
    }
  }
  ps->band34_prev = ps->band34;
}
