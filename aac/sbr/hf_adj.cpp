// High-frequency adjustment: estimated energies, gains with limiter and
// compensation, then smoothing, noise and sinusoids slot by slot.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "aac/decoder/kernels.h"
#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"

namespace {

constexpr int32_t kLimGain[4] = {538152103, 1 << 30, 2142404046, 0x7FFFFFFF};
constexpr int32_t kBoostMax = 674279379;
constexpr int32_t kSmooth[5] = {715827883, 647472402, 468515432, 247312451, 68355480};

inline int clz(uint32_t v) { return kcmn_bsr_clz_in_code(v); }
using olmk::mul_hi32;
using olmk::wrap32;

// Newton reciprocal of a value normalised to [2^30, 2^31); the last step
// shifts by last_shift and clears mask.
int32_t recip(uint32_t x, int last_shift, uint32_t mask) {
  int64_t y = wrap32(3LL * ((1LL << 29) - ((3LL * x) >> 4))) & ~15LL;
  for (int i = 0; i < 4; ++i) {
    int64_t t = ((1LL << 61) - ((y * static_cast<int64_t>(x)) & ~0xFFFFFFFFLL)) >> 32;
    if (i < 3)
      y = wrap32((t * y) >> 28) & ~15LL;
    else
      y = static_cast<int64_t>(static_cast<uint32_t>(wrap32((t * y) >> last_shift)) & ~mask);
  }
  return static_cast<int32_t>(y);
}

// floor(sqrt(v)). The rounded double root of a 32-bit integer never
// reaches the next integer (it stays at least 2^-17 below it, far more
// than the rounding), and the root instruction takes no branch per bit as
// a digit-by-digit root does (those branches were the cost here).
// The root is below 2^16, so it converts as a signed integer, which takes
// no range test and branch as an unsigned 64-bit conversion does.
uint32_t isqrt32(uint32_t v) {
  uint64_t r = static_cast<uint64_t>(static_cast<int64_t>(std::sqrt(static_cast<double>(v))));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return static_cast<uint32_t>(r);
}

// Value (r, f) to F fraction bits, saturating at 2^30 - 1.
int32_t to_fixed(int32_t r, int32_t f, int32_t F) {
  if (f < F) {
    int t = std::min(F - f, 30);
    if ((r >> (30 - t)) != (r >> 31)) return r < 0 ? -(1 << 30) : (1 << 30) - 1;
    return static_cast<int32_t>(static_cast<uint32_t>(r) << t);
  }
  return r >> std::min(f - F, 31);
}

struct Band {
  int32_t est;   // estimated energy mantissa
  int8_t shift;  // and its exponent
  int32_t S, Q, G, fG;
};

}  // namespace

extern "C" {

KCMN_API int32_t kaacd_inv_x_normalized(int32_t x) { return recip(static_cast<uint32_t>(x), 28, 15); }

KCMN_API int32_t kaacd_sqrt_fix(int32_t x, int32_t f, int32_t *out_f) {
  if (x <= 0) {
    *out_f = f;
    return 0;
  }
  const int s = f & 1;
  uint32_t xs = static_cast<uint32_t>(x) >> s;
  int n = (clz(xs) - 1) & ~1;
  const uint32_t v = xs << n;
  *out_f = (f - s + n) >> 1;
  return static_cast<int32_t>(isqrt32(v));
}

KCMN_API int32_t kaacd_gen_qmf_matrix(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                                      const int32_t *qf, const int32_t *s, int32_t *x) {
  return olmk::aac::kernels().sbr_adjust_slot(k0, phase, noise_idx, m, gf, qf, s, x);
}

}  // extern "C"

void olmk::aac::sbr_band_energies_from_portable(int32_t from, const int32_t *x, int32_t bands, int32_t rows,
                                                uint64_t *e) {
  for (int32_t b = from; b < bands; ++b) {
    uint64_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) {
      const int64_t re = x[128 * r + 2 * b] >> 5, im = x[128 * r + 2 * b + 1] >> 5;
      sum += static_cast<uint64_t>(re * re) + static_cast<uint64_t>(im * im);
    }
    e[b] = sum;
  }
}

// Eight bands at a time, the rows in the outer loop so that the inner one
// runs over sixteen neighbouring words: the square of a value is that of
// its magnitude, whose unsigned widening product the compiler vectorises,
// and the 64-bit sums wrap alike in any order.
void olmk::aac::sbr_band_energies_portable(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e) {
  constexpr int kStep = 8;
  int32_t b = 0;
  for (; b + kStep <= bands; b += kStep) {
    uint64_t acc[2 * kStep] = {};
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t *p = x + 128 * r + 2 * b;
      for (int w = 0; w < 2 * kStep; ++w) {
        const int32_t v = p[w] >> 5, s = v >> 31;
        const uint32_t u = static_cast<uint32_t>((v ^ s) - s);
        acc[w] += static_cast<uint64_t>(u) * u;
      }
    }
    for (int j = 0; j < kStep; ++j) e[b + j] = acc[2 * j] + acc[2 * j + 1];
  }
  if (b < bands) sbr_band_energies_from_portable(b, x, bands, rows, e);
}

int32_t olmk::aac::sbr_adjust_slot_bands_portable(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m,
                                                  const int32_t *gf, const int32_t *qf, const int32_t *s, int32_t *x) {
  // The decoder's indexes are even and inside the table; any other wraps
  // round it too rather than reading past its end.
  noise_idx &= 1023;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t nre = kaacd_tbl_noise[noise_idx], nim = kaacd_tbl_noise[(noise_idx + 1) & 1023];
    int64_t re = static_cast<int64_t>(wrap32((static_cast<int64_t>(x[2 * i]) * gf[i]) >> 19)) + (mul_hi32(nre, qf[i]) >> 6);
    int64_t im = static_cast<int64_t>(wrap32((static_cast<int64_t>(x[2 * i + 1]) * gf[i]) >> 19)) + (mul_hi32(nim, qf[i]) >> 6);
    if (s[i] != 0) {
      const int64_t sg = ((k0 + i) & 1) ? -static_cast<int64_t>(s[i]) : s[i];
      if (phase == 0) re += s[i];
      if (phase == 2) re -= s[i];
      if (phase == 1) im += sg;
      if (phase == 3) im -= sg;
    }
    x[2 * i] = wrap32(re);  // sums wrap like the 32-bit registers
    x[2 * i + 1] = wrap32(im);
    noise_idx = (noise_idx + 2) & 1023;
  }
  return noise_idx;
}

// The bands whose noise words do not run round the table's end in one
// loop without branches: the gain products' bits from the unsigned ones
// (mul_shift_by_unsigned), the sinusoid placed by masks fixed for the
// slot, so that the compiler vectorises it with the baseline's unsigned
// widening multiply. The sums wrap alike in any order.
int32_t olmk::aac::sbr_adjust_slot_portable(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m,
                                            const int32_t *gf, const int32_t *qf, const int32_t *s, int32_t *x) {
  using olmk::mul_hi32_by_unsigned;
  using olmk::mul_shift_by_unsigned;
  constexpr int32_t kWords = 1024;
  noise_idx &= kWords - 1;
  // Where the sinusoid goes: the real part at phases 0 and 2 (negated at
  // 2), the imaginary part at 1 and 3 (negated at 3 and in odd bands).
  const uint32_t keep_re = (phase & 1) == 0 ? ~0u : 0u, neg_re = phase == 2 ? ~0u : 0u;
  const uint32_t keep_im = ~keep_re, neg_im = phase == 3 ? ~0u : 0u;
  int32_t i = 0;
  while (i < m) {
    // Bands whose two noise words both lie before the table's end.
    const int32_t n = std::min(m - i, (kWords - noise_idx) >> 1);
    if (n == 0) {
      noise_idx = sbr_adjust_slot_bands_portable(k0 + i, phase, noise_idx, 1, gf + i, qf + i, s + i, x + 2 * i);
      ++i;
      continue;
    }
    const int32_t *__restrict nz = kaacd_tbl_noise + noise_idx;
    const int32_t *__restrict g = gf + i, *__restrict q = qf + i, *__restrict sv = s + i;
    int32_t *__restrict y = x + 2 * i;
    const uint32_t odd0 = static_cast<uint32_t>(k0 + i) & 1u;
    for (int32_t j = 0; j < n; ++j) {
      const uint32_t neg_j = neg_im ^ (0u - ((odd0 + static_cast<uint32_t>(j)) & 1u));
      const uint32_t sj = static_cast<uint32_t>(sv[j]);
      const uint32_t s_re = ((sj ^ neg_re) - neg_re) & keep_re, s_im = ((sj ^ neg_j) - neg_j) & keep_im;
      const uint32_t re = static_cast<uint32_t>(mul_shift_by_unsigned(y[2 * j], g[j], 19)) +
                          static_cast<uint32_t>(mul_hi32_by_unsigned(nz[2 * j], q[j]) >> 6) + s_re;
      const uint32_t im = static_cast<uint32_t>(mul_shift_by_unsigned(y[2 * j + 1], g[j], 19)) +
                          static_cast<uint32_t>(mul_hi32_by_unsigned(nz[2 * j + 1], q[j]) >> 6) + s_im;
      y[2 * j] = static_cast<int32_t>(re);
      y[2 * j + 1] = static_cast<int32_t>(im);
    }
    i += n;
    noise_idx = (noise_idx + 2 * n) & (kWords - 1);
  }
  return noise_idx;
}

namespace {

// One envelope of one channel: its time slots, frequency resolution and
// exponent, and the band range the adjustment covers.
struct Envelope {
  int32_t c, l;
  int32_t kx, M;  // first band and number of bands adjusted
  int32_t lA;     // the transient envelope, -1 for none
  int nh;         // high-resolution bands
  int32_t t0, t1, R;
  int fres;
  const uint8_t *fr;  // band borders at this envelope's resolution
  int nres;
  int32_t e;
  bool transient;
};

// Where the walk over the bands of one envelope stands in the scale factor,
// noise and high-resolution bands, with the values taken from each.
struct BandCursor {
  int sfb = -1, nb = -1, hb = -1;
  bool sib = false;  // a sinusoid is added somewhere in this scale factor band
  int32_t na = 0, nbq = 0;
};

struct GainLimit {
  int32_t gmax, fmax;
};

struct LimiterSums {
  int32_t sS, sG, sQ;
};

// Slot-to-slot state carried from envelope to envelope and frame to frame.
struct SlotState {
  int32_t ptr, phase, nidx;
};

// The envelope the transient sits in, from the frame class and pointer
// (kept as signalled for the low-delay form).
void locate_transient(int32_t c, const kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd, int32_t LE) {
  const bool eld = (sbr->tool_flags & KAACD_TF_ELD) != 0;
  if (!eld) {
    const int cls = sbr->frame_class[c], p = sbr->bs_pointer[c];
    int32_t la = -1;
    if ((cls == 1 || cls == 3) && p >= 1) la = LE + 1 - p;
    else if (cls == 2 && p > 1) la = p - 1;
    sd->l_A[c] = static_cast<int8_t>(la);
  }
}

Envelope describe_envelope(int32_t c, int32_t l, int32_t kx, int32_t M, int32_t lA, const kaacd_sbr_ctx *sbr,
                           const kaacd_sbr_data *sd) {
  const kaacd_sbr_freq_tbl &ft = sbr->ft;
  Envelope v;
  v.c = c;
  v.l = l;
  v.kx = kx;
  v.M = M;
  v.lA = lA;
  v.nh = ft.n_high[c];
  v.t0 = sd->t_E[c][l];
  v.t1 = sd->t_E[c][l + 1];
  v.R = v.t1 - v.t0;
  v.fres = sd->freq_res[c][l];
  v.fr = v.fres ? ft.f_high[c] : ft.f_low[c];
  v.nres = v.fres ? ft.n_high[c] : ft.n_low[c];
  v.e = sd->env_exp[c][l];
  v.transient = l == lA || l == sbr->prev_trans[c];
  return v;
}

void normalise_energy(uint64_t sum, int32_t &mant, int8_t &sh) {
  if (sum < (1ULL << 32)) {
    sh = static_cast<int8_t>((sum >> 31) & 1);
  } else {
    sh = static_cast<int8_t>(33 - clz(static_cast<uint32_t>(sum >> 32)));
  }
  mant = static_cast<int32_t>(sum >> sh);
}

uint64_t band_energy(int32_t (*X)[64][2], int k, int32_t t0, int32_t t1) {
  uint64_t sum = 0;
  olmk::aac::sbr_band_energies_portable(&X[t0 + 2][k][0], 1, t1 - t0, &sum);
  return sum;
}

// Estimated energies of the transposed bands, per band or averaged over each
// scale factor band; returns the largest exponent.
int8_t estimate_energies(const Envelope &v, const kaacd_sbr_ctx *sbr, int32_t (*X)[64][2], Band *band) {
  const int32_t c = v.c, kx = v.kx, M = v.M, R = v.R, t0 = v.t0, t1 = v.t1;
  const uint8_t *fr = v.fr;
  const int nres = v.nres;
  int8_t maxsh = 1;
  // The adjusted bands' energies, all at once.
  uint64_t energy[64];
  if (R > 0) olmk::aac::kernels().sbr_band_energies(&X[t0 + 2][kx][0], M, R, energy);
  if (R <= 0) {
    for (int m = 0; m < M; ++m) band[m].est = 0, band[m].shift = 1;
  } else if (sbr->interpol_freq[c]) {
    for (int m = 0; m < M; ++m) {
      int32_t mant;
      int8_t sh;
      normalise_energy(energy[m], mant, sh);
      band[m].est = mul_hi32(kaacd_tbl_sbr_recip[std::min(R, 64) - 1], mant);
      band[m].shift = static_cast<int8_t>(sh + 1);
    }
  } else {
    for (int i = 0; i < nres; ++i) {
      const int lo = fr[i], up = fr[i + 1], B = up - lo;
      if (B <= 0) continue;
      uint64_t sum = 0;
      for (int k = lo; k < up; ++k) sum += k >= kx && k < kx + M ? energy[k - kx] : band_energy(X, k, t0, t1);
      int32_t mant;
      int8_t sh;
      normalise_energy(sum, mant, sh);
      // Two Q31 reciprocals: the high word of their doubled product fits 32 bits.
      const int32_t rr = static_cast<int32_t>(
          ((2LL * kaacd_tbl_sbr_recip[std::min(B, 64) - 1] * kaacd_tbl_sbr_recip[std::min(R, 64) - 1]) >> 32) & ~1LL);
      int32_t v2 = mul_hi32(rr, mant);
      for (int k = lo; k < up; ++k) {
        if (k - kx < 0 || k - kx >= M) continue;
        band[k - kx].est = v2;
        band[k - kx].shift = static_cast<int8_t>(sh + 1);
      }
    }
  }
  for (int m = 0; m < M; ++m) maxsh = std::max(maxsh, band[m].shift);
  return maxsh;
}

// Sum of the reference (transmitted) energies over bands m0..m1.
int32_t reference_energy_sum(const Envelope &v, const kaacd_sbr_data *sd, int m0, int m1) {
  int32_t sumE = 0;
  // Each band's search would pass every border the previous band's passed,
  // so it goes on from there.
  int i = 0;
  for (int m = m0; m < m1; ++m) {
    while (i + 1 < v.nres && v.fr[i + 1] <= v.kx + m) ++i;
    sumE += static_cast<int32_t>(sd->env_mant[v.c][v.l][i] >> 6);
  }
  return sumE;
}

// Sum of the estimated energies over bands m0..m1 at a common exponent *C.
uint32_t estimated_energy_sum(const Band *band, int8_t maxsh, int m0, int m1, int32_t *C_out) {
  int32_t C = maxsh;
  uint32_t esum = 0;
  for (int m = m0; m < m1; ++m) {
    esum += static_cast<uint32_t>(band[m].est) >> std::min(C - band[m].shift, 31);
    if (esum >= (1u << 30)) {
      esum >>= 1;
      ++C;
    }
  }
  *C_out = C;
  return esum;
}

// The limiter's maximum gain for one limiter band.
GainLimit max_gain(int32_t sumE, uint32_t esum, int32_t C, int32_t e, int lim_gains) {
  int32_t gmax, fmax = 30;
  if (sumE == 0) {
    gmax = 0;
  } else if (esum == 0) {
    gmax = 0x7FFFFFFF;
  } else if (lim_gains == 3) {
    gmax = kLimGain[3];
  } else {
    int z = clz(esum);
    int32_t y = recip(esum << (z - 1), 28, 15);
    gmax = mul_hi32(y, mul_hi32(kLimGain[lim_gains], sumE));
    fmax = 50 - e + C - z;
  }
  return {gmax, fmax};
}

// Moves the cursor to band k: whether its scale factor band holds a
// sinusoid, the noise floor's factors of its noise band, its high band.
void advance_to_band(const Envelope &v, const kaacd_sbr_ctx *sbr, const kaacd_sbr_data *sd, int q, int k,
                     BandCursor &cur) {
  const kaacd_sbr_freq_tbl &ft = sbr->ft;
  const int32_t c = v.c, l = v.l, lA = v.lA;
  const int nh = v.nh;
  while (cur.sfb + 1 < v.nres && v.fr[cur.sfb + 1] <= k) {
    ++cur.sfb;
    const int sfb = cur.sfb;
    if (v.fres) {
      cur.sib = sd->ah[c][sfb] != 0 && (l >= lA || (sbr->prev_ah_flag[c] && sbr->prev_ah[c][sfb]));
    } else {
      cur.sib = false;
      const int odd = nh & 1;
      for (int h = 2 * sfb - odd; h < 2 * sfb + 2 - odd; ++h) {
        if (h < 0 || h >= 48) continue;
        if (sd->ah[c][h] && (l >= lA || (sbr->prev_ah_flag[c] && sbr->prev_ah[c][h]))) cur.sib = true;
      }
    }
  }
  while (cur.nb + 1 < ft.n_q[c] && ft.f_noise[c][cur.nb + 1] <= k) {
    ++cur.nb;
    const int32_t Qv = static_cast<int32_t>(sd->noise_val[c][q][cur.nb]);
    const uint32_t w = static_cast<uint32_t>((Qv >> 1) + (1 << 23));
    const int z = clz(w);
    const int32_t yy = recip(w << (z - 1), 27, 31);
    cur.na = yy >> (8 - z);
    cur.nbq = static_cast<int32_t>(static_cast<uint32_t>(mul_hi32(yy, Qv)) << z);
  }
  while (cur.hb + 1 < nh && ft.f_high[c][cur.hb + 1] <= k) ++cur.hb;
}

// Caps a gain above the limiter's maximum, scaling the noise level and the
// energy it was derived from by the same ratio.
void limit_gain(const GainLimit &lim, int32_t &G, int32_t &fG, int32_t &Qm, int32_t &N) {
  const int32_t gmax = lim.gmax, fmax = lim.fmax;
  if (gmax != 0x7FFFFFFF) {
    bool over;
    if (fG < fmax)
      over = (gmax >> std::min(fmax - fG, 31)) < G;
    else
      over = gmax < (G >> std::min(fG - fmax, 31));
    if (over) {
      int cg = clz(static_cast<uint32_t>(G));
      int sG_ = cg > 15 ? 0 : 16 - cg;
      int z = clz(static_cast<uint32_t>(gmax));
      int32_t num = z >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(gmax) << (z - 1));
      int32_t den = G >> sG_;
      int32_t ratio = den == 0 ? 0 : num / den;
      ratio = to_fixed(ratio, fmax + (z - 1) + sG_ - fG, 30);
      Qm = wrap32((static_cast<int64_t>(ratio) * Qm) >> 30) & ~3;
      N = wrap32((static_cast<int64_t>(ratio) * N) >> 30) & ~3;
      G = gmax;
      fG = fmax;
    }
  }
}

// Sinusoid, noise and gain of each band of one limiter band, limited;
// returns the sums the compensation needs.
LimiterSums band_gains(const Envelope &v, const kaacd_sbr_ctx *sbr, const kaacd_sbr_data *sd, int q,
                       const GainLimit &lim, int m0, int m1, Band *band, BandCursor &cur) {
  const kaacd_sbr_freq_tbl &ft = sbr->ft;
  const int32_t c = v.c, l = v.l, lA = v.lA, kx = v.kx, e = v.e;
  const int nh = v.nh;
  const bool transient = v.transient;
  int32_t sS = 0, sG = 0, sQ = 0;
  // The estimates' reciprocals first, in a loop of their own: away from the
  // branches below, one band's Newton steps overlap the next band's.
  int32_t inv[48];
  int inv_z[48];
  for (int m = m0; m < m1; ++m) {
    const uint32_t u = static_cast<uint32_t>(band[m].est);
    inv_z[m] = u != 0 ? clz(u) : 0;
    inv[m] = u != 0 ? recip(u << (inv_z[m] - 1), 28, 15) : 0;
  }
  for (int m = m0; m < m1; ++m) {
    const int k = kx + m;
    advance_to_band(v, sbr, sd, q, k, cur);
    const int hb = cur.hb;
    bool sin_here = false;
    if (hb >= 0 && hb < nh && ((ft.f_high[c][hb] + ft.f_high[c][hb + 1]) >> 1) == k && sd->ah[c][hb] &&
        (l >= lA || (sbr->prev_ah_flag[c] && sbr->prev_ah[c][hb])))
      sin_here = true;
    const int i = std::max(cur.sfb, 0);
    const int64_t E = sd->env_mant[c][l][i];
    int32_t Qm = wrap32((E * cur.nbq) >> 31) & ~1;
    int32_t S = sin_here ? (wrap32((E * cur.na) >> 31) & ~1) : 0;
    int32_t N;
    if (cur.sib)
      N = Qm;
    else if (!transient)
      N = wrap32((E * cur.na) >> 31) & ~1;
    else
      N = static_cast<int32_t>(E);
    int32_t G, fG;
    const int32_t u = band[m].est;
    if (u != 0) {
      G = mul_hi32(inv[m], N);
      fG = 58 - e - inv_z[m] + band[m].shift;
    } else {
      G = N;
      fG = 29 - e;
    }
    limit_gain(lim, G, fG, Qm, N);
    band[m].S = S;
    band[m].Q = Qm;
    band[m].G = G;
    band[m].fG = fG;
    sS += S >> 6;
    if (u != 0) sG += N >> 6;
    if (S == 0 && !transient) sQ += Qm >> 6;
  }
  return {sS, sG, sQ};
}

// The boost that restores the energy the limiter took from a limiter band.
int32_t compensation_boost(int32_t sumE, const LimiterSums &s) {
  const int32_t A = sumE >> 1;
  const int32_t D = (s.sG >> 1) + (s.sS >> 1) + (s.sQ >> 1);
  int32_t boost;
  if (D < 8) {
    boost = A != 0 ? kBoostMax : (1 << 28);
  } else if (A == 0) {
    boost = 0;
  } else {
    int z = clz(static_cast<uint32_t>(D));
    int32_t y = recip(static_cast<uint32_t>(D) << (z - 1), 28, 15);
    int32_t v = mul_hi32(y, A);
    boost = v > (kBoostMax >> (z - 1)) ? kBoostMax : static_cast<int32_t>(static_cast<uint32_t>(v) << (z - 1));
  }
  return boost;
}

// Boosted gain, noise and sinusoid levels to amplitudes: Q19, Q12 and Q5.
void gain_roots(const Band *band, int32_t boost, int32_t e, int m0, int m1, int32_t *Gfin, int32_t *Qfin,
                int32_t *Sfin) {
  for (int m = m0; m < m1; ++m) {
    int32_t f;
    int32_t r = kaacd_sqrt_fix(wrap32((static_cast<int64_t>(band[m].G) * boost) >> 30) & ~3, band[m].fG - 2, &f);
    Gfin[m] = to_fixed(r, f, 19);
    r = kaacd_sqrt_fix(wrap32((static_cast<int64_t>(band[m].Q) * boost) >> 30) & ~3, 27 - e, &f);
    Qfin[m] = to_fixed(r, f, 12);
    r = kaacd_sqrt_fix(wrap32((static_cast<int64_t>(band[m].S) * boost) >> 30) & ~3, 27 - e, &f);
    Sfin[m] = to_fixed(r, f, 5);
  }
}

// Gains, noise and sinusoid levels of every band of one envelope, limiter
// band by limiter band.
void envelope_gains(const Envelope &v, const kaacd_sbr_ctx *sbr, const kaacd_sbr_data *sd, Band *band,
                    int8_t maxsh, int32_t *Gfin, int32_t *Qfin, int32_t *Sfin) {
  const kaacd_sbr_freq_tbl &ft = sbr->ft;
  const int32_t c = v.c, kx = v.kx, M = v.M;
  // Bands that no limiter band covers (the top of a high band whose last
  // narrow patch was dropped) get no signal rather than stale gains.
  for (int m = 0; m < M; ++m) Gfin[m] = Qfin[m] = Sfin[m] = 0;

  // The noise envelope this one lies in.
  const int q = (sd->L_Q[c] == 2 && sd->t_Q[c][1] <= v.t0) ? 1 : 0;

  BandCursor cur;
  for (int j = 0; j < ft.n_lim[c]; ++j) {
    const int m0 = ft.f_lim[c][j] - kx, m1 = std::min<int>(ft.f_lim[c][j + 1] - kx, M);
    if (m1 <= m0 || m0 < 0) continue;
    const int32_t sumE = reference_energy_sum(v, sd, m0, m1);
    int32_t C;
    const uint32_t esum = estimated_energy_sum(band, maxsh, m0, m1, &C);
    const GainLimit lim = max_gain(sumE, esum, C, v.e, sbr->lim_gains[c]);
    const LimiterSums sums = band_gains(v, sbr, sd, q, lim, m0, m1, band, cur);
    const int32_t boost = compensation_boost(sumE, sums);
    gain_roots(band, boost, v.e, m0, m1, Gfin, Qfin, Sfin);
  }
}

// After a reset the smoothing history starts filled with the first gains.
void reset_smoothing(const Envelope &v, kaacd_sbr_ctx *sbr, const kaacd_sbr_data *sd, const int32_t *Gfin,
                     const int32_t *Qfin, SlotState &st) {
  const int32_t c = v.c, M = v.M;
  if (v.l == 0 && sd->reset[c]) {
    st.nidx = 2;
    if (sbr->smoothing_mode[c] == 0) {
      for (int n = 0; n < 4; ++n) {
        std::memcpy(sbr->gain_hist[c][st.ptr], Gfin, M * sizeof(int32_t));
        std::memcpy(sbr->noise_hist[c][st.ptr], Qfin, M * sizeof(int32_t));
        st.ptr = (st.ptr + 1) % 5;
      }
    }
  }
}

// Per slot of the envelope: smoothed gains and noise, then the adjusted
// bands with noise and sinusoids added.
void adjust_slots(const Envelope &v, kaacd_sbr_ctx *sbr, int32_t (*X)[64][2], const int32_t *Gfin,
                  const int32_t *Qfin, const int32_t *Sfin, int32_t *Gf, int32_t *Qf, SlotState &st) {
  const int32_t c = v.c, kx = v.kx, M = v.M, t0 = v.t0, t1 = v.t1;
  const bool transient = v.transient;
  int32_t ptr = st.ptr, phase = st.phase, nidx = st.nidx;
  for (int32_t t = t0; t < t1; ++t) {
    const int32_t i = t - t0;
    if (i <= 4) {
      std::memcpy(sbr->gain_hist[c][ptr], Gfin, M * sizeof(int32_t));
      std::memcpy(sbr->noise_hist[c][ptr], Qfin, M * sizeof(int32_t));
    }
    if (transient) {
      if (i == 0)
        for (int m = 0; m < M; ++m) Gf[m] = sbr->gain_hist[c][ptr][m], Qf[m] = 0;
    } else if (sbr->smoothing_mode[c] == 0 && i <= 4) {
      // From the fifth slot on every history entry holds this envelope's
      // gains, so the smoothed values stay those of the fifth slot.
      for (int m = 0; m < M; ++m) {
        int32_t g = 0, qn = 0;
        for (int j = 0; j < 5; ++j) {
          const int pp = (ptr - j + 5) % 5;
          g += mul_hi32(kSmooth[j], sbr->gain_hist[c][pp][m]);
          qn += mul_hi32(kSmooth[j], sbr->noise_hist[c][pp][m]);
        }
        Gf[m] = 2 * g;
        Qf[m] = Sfin[m] == 0 ? 2 * qn : 0;
      }
    } else if (i == 0) {
      for (int m = 0; m < M; ++m) {
        Gf[m] = sbr->gain_hist[c][ptr][m];
        Qf[m] = Sfin[m] == 0 ? sbr->noise_hist[c][ptr][m] : 0;
      }
    }
    if (t + 2 < 40) nidx = kaacd_gen_qmf_matrix(kx, phase, nidx, M, Gf, Qf, Sfin, &X[t + 2][kx][0]);
    phase = (phase + 1) & 3;
    ptr = (ptr + 1) % 5;
  }
  st.ptr = ptr;
  st.phase = phase;
  st.nidx = nidx;
}

// What the next frame needs from this one.
void keep_for_next_frame(int32_t c, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd, int32_t LE, int32_t lA) {
  if (LE >= 1) sd->reset[c] = 0;
  std::memcpy(sbr->prev_ah[c], sd->ah[c], 48);
  sbr->prev_ah_flag[c] = sd->ah_flag[c];
  sbr->prev_trans[c] = lA == LE ? 0 : -1;
}

}  // namespace

void olmk::aac::sbr_hf_adjust(int32_t c, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  const kaacd_sbr_freq_tbl &ft = sbr->ft;
  const int32_t kx = ft.kx[c];
  const int32_t M = std::min<int32_t>(ft.M[c], std::min(48, 64 - kx));
  const int32_t LE = sd->L_E[c];
  locate_transient(c, sbr, sd, LE);
  const int32_t lA = sd->l_A[c];
  int32_t (*X)[64][2] = sd->qmf;
  Band band[48];
  int32_t Gfin[48], Qfin[48], Sfin[48], Gf[48], Qf[48];
  SlotState st = {sbr->smooth_pos[c], sbr->sin_phase[c], sbr->noise_idx[c]};

  for (int32_t l = 0; l < LE && M > 0; ++l) {
    const Envelope v = describe_envelope(c, l, kx, M, lA, sbr, sd);
    const int8_t maxsh = estimate_energies(v, sbr, X, band);
    envelope_gains(v, sbr, sd, band, maxsh, Gfin, Qfin, Sfin);
    reset_smoothing(v, sbr, sd, Gfin, Qfin, st);
    adjust_slots(v, sbr, X, Gfin, Qfin, Sfin, Gf, Qf, st);
    sbr->noise_idx[c] = st.nidx;
    sbr->sin_phase[c] = st.phase;
    sbr->smooth_pos[c] = st.ptr;
  }
  keep_for_next_frame(c, sbr, sd, LE, lA);
}
