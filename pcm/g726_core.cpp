// G.726 adaptive quantiser and predictor core, block by block as the
// Recommendation's fixed-point definition, on the 14-bit signal. Two
// deliberate departures: predictor products are not reduced to 15 bits and
// the predictor sums are 32-bit rather than 16-bit modular. There is no
// synchronous coding adjustment: the codecs work on uniform PCM.
#include "pcm/g726_core.h"

#include "common/fixed.h"

namespace {

inline uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Six leading bits of m (with the leading one), as the floating records keep them.
inline uint8_t mantissa(uint32_t m, int exp) {
  // The result lies in 32 to 63 when exp is the bit length of m: for m = 100, exp is 7 and 6400 >>
  // 7 = 50. Zero takes the mantissa 32 by convention.
  return m == 0 ? 32 : static_cast<uint8_t>((static_cast<uint64_t>(m) << 6) >> exp);
}

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// FMULT of a 16-bit coefficient and a floating record.
inline int32_t fmult(int16_t c, const kxpcm_g726_flt &r) {
  // Coefficients count 16384 as 1.0, and the product comes out at twice the signal's scale. For c
  // = 16384 and a record of 100 (exponent 7, mantissa 50), ce is 13, cm 32 and mm 103, so p is 103
  // << 1 = 206; g726_update halves the sums.
  const int32_t a = c >> 2;
  const uint32_t m = magnitude(a);
  const int ce = m == 0 ? 0 : kcmn_floor_log2(m) + 1;
  const uint32_t cm = a == 0 ? 32u : mantissa(m, ce);
  const int e = ce + r.exp;
  const uint32_t mm = (cm * r.mant + 48) >> 4;
  const int64_t p = e < 20 ? static_cast<int64_t>(mm >> (19 - e)) : static_cast<int64_t>(mm) << (e - 19);
  const int32_t p32 = static_cast<int32_t>(static_cast<uint32_t>(p));  // wraps like the 32-bit sums
  // Equal signs give a positive product. The sign is taken from c, since cm holds only the
  // magnitude.
  return (r.sign != 0) == (c < 0) ? p32 : olmk::sub_wrap(0, p32);
}

}  // namespace

extern "C" {

KCMN_API uint32_t kxpcm_g726_dq_compute_diff(int32_t dqln, int32_t y) {
  // Adding the scale factor back undoes the subtraction in the encoder's quantizer. A sum of 840
  // splits into exponent 6 and fraction 72, and (200 << 13) >> 14 returns 100.
  const int32_t dql = dqln + (y >> 2);
  if (dql < 0) return 0;
  const uint32_t dex = static_cast<uint32_t>(dql >> 7) & 15u;
  const uint64_t dqt = 128u + (static_cast<uint32_t>(dql) & 127u);
  return static_cast<uint32_t>((dqt << (7 + dex)) >> 14);  // (DQT << 7) >> (14 - DEX)
}

KCMN_API uint32_t kxpcm_g726_dq_compute_sf(int32_t wi, int32_t y, uint32_t *yl, uint32_t al) {
  // Leaks 1/32 of y and adds the code's own step, then limits the result, so the scale can neither
  // collapse nor run away.
  const int32_t yut = y + wi + ((-y) >> 5);
  const int32_t yu = clamp(yut, 544, 5120);
  const int32_t ylv = static_cast<int32_t>(*yl);
  // *yl is the slow scale factor with six more fraction bits than y; its start value 34816 is 544
  // * 64.
  const int32_t yl_new = ylv + yu + ((-ylv) >> 6);
  *yl = static_cast<uint32_t>(yl_new);
  const int32_t ylp = yl_new >> 6;
  const int32_t d = yu - ylp;
  // al weighs fast against slow: 64 gives yu alone and 0 gives ylp. With yu = 1000, ylp = 900 and
  // al = 32 the result is 950. Working on the magnitude rounds toward zero for both signs.
  const int32_t prod = static_cast<int32_t>((magnitude(d) * al) >> 6);
  return static_cast<uint32_t>(ylp + (d < 0 ? -prod : prod));
}

KCMN_API uint32_t kxpcm_g726_dq_ctrl_adapt_speed(uint8_t fi, uint32_t *dms, uint32_t *dml, uint32_t *ap, uint32_t td,
                                                 int32_t y) {
  const int32_t f = fi;
  const int32_t s = static_cast<int32_t>(*dms);
  const int32_t l = static_cast<int32_t>(*dml);
  // Two averages of the same input, leaking 1/32 and 1/128. The short one settles at a quarter of
  // the long one's size, hence the << 2 before they are compared.
  const int32_t dms_new = s + (f << 4) + ((-s) >> 5);
  const int32_t dml_new = l + (f << 4) + ((-l) >> 7);
  *dms = static_cast<uint32_t>(dms_new);
  *dml = static_cast<uint32_t>(dml_new);
  const int32_t diff = (dms_new << 2) - dml_new;
  // Adaptation is sped up unless no tone is flagged, the scale is at least 1536 and the two
  // averages differ by less than an eighth of the long one.
  const bool ax = !(td == 0 && y >= 1536 && (diff < 0 ? -diff : diff) < (dml_new >> 3));
  const int32_t p = static_cast<int32_t>(*ap);
  const int32_t ap_new = p + ((-p) >> 4) + (ax ? 32 : 0);
  *ap = static_cast<uint32_t>(ap_new);
  // The weight is capped at 64, which stands for 1.0 in the scale factor mix.
  return ap_new > 255 ? 64u : static_cast<uint32_t>(ap_new >> 2);
}

KCMN_API int kxpcm_g726_td_detect_transition(int32_t yl, uint32_t dq) {
  const uint32_t u = static_cast<uint32_t>(yl);
  // Turns the log-domain slow scale into a linear threshold, held constant from 0x50000 up. For yl
  // = 34816 thr2 is 34 << 1 = 68, and three quarters of it, 51, is the largest dq that does not
  // count as a transition.
  const uint32_t thr2 = u >= 0x50000u ? 31u << 10 : (32u + ((u >> 10) & 31u)) << (u >> 15);
  const uint32_t dqthr = (thr2 + (thr2 >> 1)) >> 1;
  return dq > dqthr ? 1 : 0;
}

KCMN_API int kxpcm_g726_pred_uint_to_float(uint32_t m, uint8_t sign, kxpcm_g726_flt *f) {
  // Zero becomes exponent 0 and mantissa 32, the same record that g726_reset stores.
  const int lg = m == 0 ? -1 : kcmn_floor_log2(m);
  f->sign = sign;
  f->exp = static_cast<uint8_t>(lg + 1);
  f->mant = mantissa(m, lg + 1);
  return lg;
}

KCMN_API int kxpcm_g726_pred_int_to_float(int32_t v, kxpcm_g726_flt *f) {
  return kxpcm_g726_pred_uint_to_float(magnitude(v), v < 0 ? 1 : 0, f);
}

KCMN_API void kxpcm_g726_pred_update_coeff_a(int32_t dqsez, uint8_t *pk, int16_t *a) {
  const uint8_t pk0 = dqsez < 0 ? 1 : 0;
  const int32_t a1 = a[0], a2 = a[1];
  int32_t uga1 = 0, uga2 = 0;
  // A zero sum carries no sign information, so the coefficients then only leak.
  if (dqsez != 0) {
    const int32_t fa1 = a1 > 8191 ? 32764 : (a1 < -8191 ? -32764 : 4 * a1);
    const int32_t fa = pk0 == pk[0] ? -fa1 : fa1;
    uga2 = ((pk0 == pk[1] ? 16384 : -16384) + fa) >> 7;
    uga1 = pk0 == pk[0] ? 192 : -192;
  }
  // The second coefficient is settled first because the limit on the first depends on its new
  // value: at a2p = 12288, a[0] is held within 3072 either way.
  const int32_t a2p = clamp(a2 + uga2 - (a2 >> 7), -12288, 12288);
  a[1] = static_cast<int16_t>(a2p);
  a[0] = static_cast<int16_t>(clamp(a1 + uga1 - (a1 >> 8), a2p - 15360, 15360 - a2p));
}

KCMN_API void kxpcm_g726_pred_update_coeff_b(uint8_t dq_sign, uint32_t dq_mag, int32_t bits, int16_t *b,
                                             kxpcm_g726_flt *dq) {
  const int leak = bits == 5 ? 9 : 8;
  for (int n = 0; n < 6; ++n) {
    int32_t v = b[n] - (b[n] >> leak);
    // A coefficient grows when the new difference has the same sign as the past one it weighs, so
    // dq must still hold the old records here.
    if (dq_mag != 0) v += dq[n].sign == dq_sign ? 128 : -128;
    b[n] = static_cast<int16_t>(static_cast<uint16_t>(v));  // kept as 16 bits, not limited
  }
}

KCMN_API int32_t kxpcm_g726_pred_mul_accum_coeff_b(const int16_t *b, const kxpcm_g726_flt *dq) {
  int32_t sum = 0;
  for (int n = 0; n < 6; ++n) sum = olmk::add_wrap(sum, fmult(b[n], dq[n]));
  return sum;
}

KCMN_API int32_t kxpcm_g726_pred_mul_accum_coeff_a(int32_t sezi, const int16_t *a, const kxpcm_g726_flt *sr) {
  return olmk::add_wrap(olmk::add_wrap(sezi, fmult(a[1], sr[1])), fmult(a[0], sr[0]));
}

}  // extern "C"

namespace olmk::pcm {

void g726_reset(kxpcm_g726_state *s) {
  const uint32_t bits = s->bits;
  s->se = 0;
  s->sez = 0;
  // 544 is the lower limit of the scale factor, so adaptation starts from the smallest step.
  s->y = 544;
  s->yl = 34816;
  s->dms = s->dml = s->ap = s->td = 0;
  s->a[0] = s->a[1] = 0;
  s->pk[0] = s->pk[1] = 0;
  for (auto &r : s->sr) r = {0, 0, 32};
  for (auto &v : s->b) v = 0;
  for (auto &r : s->dq) r = {0, 0, 32};
  s->bits = bits;
}

// Runs once per code in both directions. code must be below 2^bits, since it indexes the rate
// tables directly. The order of steps matters: se, sez, y, td and the histories are read as the
// previous call left them before each is replaced.
int32_t g726_update(kxpcm_g726_state *s, const G726Tables &t, uint32_t code) {
  const uint32_t bits = s->bits;
  const uint8_t sign = static_cast<uint8_t>((code >> (bits - 1)) & 1u);
  const uint32_t mag = kxpcm_g726_dq_compute_diff(t.dqln[code], static_cast<int32_t>(s->y));
  const int32_t dq = sign ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
  const bool tr = s->td == 1 && kxpcm_g726_td_detect_transition(static_cast<int32_t>(s->yl), mag) == 1;
  const int32_t dqsez = s->sez + dq;
  // A sudden large difference while a tone was flagged discards the predictor, which was tuned to
  // the tone.
  if (tr) {
    s->a[0] = s->a[1] = 0;
    for (auto &v : s->b) v = 0;
  } else {
    kxpcm_g726_pred_update_coeff_a(dqsez, s->pk, s->a);
    kxpcm_g726_pred_update_coeff_b(sign, mag, static_cast<int32_t>(bits), s->b, s->dq);
  }
  // The sign and difference histories shift only after the coefficient updates, which compare
  // against the older entries.
  s->pk[1] = s->pk[0];
  s->pk[0] = dqsez < 0 ? 1 : 0;
  for (int n = 5; n > 0; --n) s->dq[n] = s->dq[n - 1];
  kxpcm_g726_pred_uint_to_float(mag, sign, &s->dq[0]);
  const int32_t sr = olmk::add_wrap(s->se, dq);
  s->sr[1] = s->sr[0];
  kxpcm_g726_pred_int_to_float(sr, &s->sr[0]);
  const int32_t sezi = kxpcm_g726_pred_mul_accum_coeff_b(s->b, s->dq);
  s->sez = sezi >> 1;
  // The pole part is added to the unhalved sum, so the scale is halved once, at the end.
  s->se = kxpcm_g726_pred_mul_accum_coeff_a(sezi, s->a, s->sr) >> 1;
  // The flag serves the speed control just below and the transition test of the next call.
  s->td = !tr && s->a[1] < -11776 ? 1 : 0;
  uint32_t al = kxpcm_g726_dq_ctrl_adapt_speed(t.fi[code], &s->dms, &s->dml, &s->ap, s->td, static_cast<int32_t>(s->y));
  // After a transition the fast scale factor is used alone, so the step size can follow the new
  // signal at once.
  if (tr) {
    s->ap = 256;
    al = 64;
  }
  s->y = kxpcm_g726_dq_compute_sf(t.wi[code], static_cast<int32_t>(s->y), &s->yl, al);
  return sr;
}

G726Tables g726_tables(uint32_t codec_id) {
  // The pool holds three tables per rate, in the order dqln, wi, fi; the 40 kbit/s set starts at
  // entry 9.
  const uint32_t k = (codec_id - 3) * 3;
  return {static_cast<const int16_t *>(kxpcm_g726_dq_tbl_pool[k]), static_cast<const int16_t *>(kxpcm_g726_dq_tbl_pool[k + 1]),
          static_cast<const uint8_t *>(kxpcm_g726_dq_tbl_pool[k + 2])};
}

}  // namespace olmk::pcm
