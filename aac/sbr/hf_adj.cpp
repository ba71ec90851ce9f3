// High-frequency adjustment: estimated energies, gains with limiter and
// compensation, then smoothing, noise and sinusoids slot by slot.
#include <algorithm>
#include <cstring>

#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"

namespace {

constexpr int32_t kLimGain[4] = {538152103, 1 << 30, 2142404046, 0x7FFFFFFF};
constexpr int32_t kBoostMax = 674279379;
constexpr int32_t kSmooth[5] = {715827883, 647472402, 468515432, 247312451, 68355480};

inline int clz(uint32_t v) { return kcmn_bsr_clz_in_code(v); }
using olmk::wrap32;
inline int32_t hi(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 32); }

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
  uint32_t v = xs << n;
  *out_f = (f - s + n) >> 1;
  uint32_t root = 0, rem = v;
  for (int b = 15; b >= 0; --b) {
    uint32_t trial = (root << (b + 1)) + (1u << (2 * b));
    if (rem >= trial) {
      rem -= trial;
      root |= 1u << b;
    }
  }
  return static_cast<int32_t>(root);
}

KCMN_API int32_t kaacd_gen_qmf_matrix(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                                      const int32_t *qf, const int32_t *s, int32_t *x) {
  for (int32_t i = 0; i < m; ++i) {
    const int32_t nre = kaacd_tbl_noise[noise_idx], nim = kaacd_tbl_noise[noise_idx + 1];
    int64_t re = static_cast<int64_t>(wrap32((static_cast<int64_t>(x[2 * i]) * gf[i]) >> 19)) + (hi(nre, qf[i]) >> 6);
    int64_t im = static_cast<int64_t>(wrap32((static_cast<int64_t>(x[2 * i + 1]) * gf[i]) >> 19)) + (hi(nim, qf[i]) >> 6);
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

}  // extern "C"

void olmk::aac::sbr_hf_adjust(int32_t c, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  kaacd_sbr_freq_tbl &ft = sbr->ft;
  const int32_t kx = ft.kx[c];
  const int32_t M = std::min<int32_t>(ft.M[c], std::min(48, 64 - kx));
  const int32_t LE = sd->L_E[c];
  const bool eld = (sbr->tool_flags & KAACD_TF_ELD) != 0;
  if (!eld) {
    const int cls = sbr->frame_class[c], p = sbr->bs_pointer[c];
    int32_t la = -1;
    if ((cls == 1 || cls == 3) && p >= 1) la = LE + 1 - p;
    else if (cls == 2 && p > 1) la = p - 1;
    sd->l_A[c] = static_cast<int8_t>(la);
  }
  const int32_t lA = sd->l_A[c];
  const int nh = ft.n_high[c];
  int32_t (*X)[64][2] = sd->qmf;
  Band band[48];
  int32_t Gfin[48], Qfin[48], Sfin[48], Gf[48], Qf[48];
  int32_t ptr = sbr->smooth_pos[c], phase = sbr->sin_phase[c], nidx = sbr->noise_idx[c];

  for (int32_t l = 0; l < LE && M > 0; ++l) {
    const int32_t t0 = sd->t_E[c][l], t1 = sd->t_E[c][l + 1];
    const int32_t R = t1 - t0;
    const int fres = sd->freq_res[c][l];
    const uint8_t *fr = fres ? ft.f_high[c] : ft.f_low[c];
    const int nres = fres ? ft.n_high[c] : ft.n_low[c];
    const int32_t e = sd->env_exp[c][l];
    const bool transient = l == lA || l == sbr->prev_trans[c];

    // 1. estimated energies
    int8_t maxsh = 1;
    auto norm = [](uint64_t sum, int32_t &mant, int8_t &sh) {
      if (sum < (1ULL << 32)) {
        sh = static_cast<int8_t>((sum >> 31) & 1);
      } else {
        sh = static_cast<int8_t>(33 - clz(static_cast<uint32_t>(sum >> 32)));
      }
      mant = static_cast<int32_t>(sum >> sh);
    };
    auto energy = [&](int k) {
      uint64_t sum = 0;
      for (int r = t0 + 2; r < t1 + 2; ++r) {
        int64_t a = X[r][k][0] >> 5, b = X[r][k][1] >> 5;
        sum += static_cast<uint64_t>(a * a) + static_cast<uint64_t>(b * b);
      }
      return sum;
    };
    if (R <= 0) {
      for (int m = 0; m < M; ++m) band[m].est = 0, band[m].shift = 1;
    } else if (sbr->interpol_freq[c]) {
      for (int m = 0; m < M; ++m) {
        int32_t mant;
        int8_t sh;
        norm(energy(kx + m), mant, sh);
        band[m].est = hi(kaacd_tbl_sbr_recip[std::min(R, 64) - 1], mant);
        band[m].shift = static_cast<int8_t>(sh + 1);
      }
    } else {
      for (int i = 0; i < nres; ++i) {
        const int lo = fr[i], up = fr[i + 1], B = up - lo;
        if (B <= 0) continue;
        uint64_t sum = 0;
        for (int k = lo; k < up; ++k) sum += energy(k);
        int32_t mant;
        int8_t sh;
        norm(sum, mant, sh);
        int64_t rr = (2LL * kaacd_tbl_sbr_recip[std::min(B, 64) - 1] * kaacd_tbl_sbr_recip[std::min(R, 64) - 1]) >> 32;
        rr &= ~1LL;
        int32_t v = hi(rr, mant);
        for (int k = lo; k < up; ++k) {
          if (k - kx < 0 || k - kx >= M) continue;
          band[k - kx].est = v;
          band[k - kx].shift = static_cast<int8_t>(sh + 1);
        }
      }
    }
    for (int m = 0; m < M; ++m) maxsh = std::max(maxsh, band[m].shift);

    // Bands that no limiter band covers (the top of a high band whose last
    // narrow patch was dropped) get no signal rather than stale gains.
    for (int m = 0; m < M; ++m) Gfin[m] = Qfin[m] = Sfin[m] = 0;

    // 2. noise envelope
    const int q = (sd->L_Q[c] == 2 && sd->t_Q[c][1] <= t0) ? 1 : 0;

    // 3. limiter bands
    int sfb = -1, nb = -1, hb = -1;
    bool sib = false;
    int32_t na = 0, nbq = 0;
    for (int j = 0; j < ft.n_lim[c]; ++j) {
      const int m0 = ft.f_lim[c][j] - kx, m1 = std::min<int>(ft.f_lim[c][j + 1] - kx, M);
      if (m1 <= m0 || m0 < 0) continue;
      // a. reference sum
      int32_t sumE = 0;
      for (int m = m0; m < m1; ++m) {
        int i = 0;
        while (i + 1 < nres && fr[i + 1] <= kx + m) ++i;
        sumE += static_cast<int32_t>(sd->env_mant[c][l][i] >> 6);
      }
      // b. estimated sum
      int32_t C = maxsh;
      uint32_t esum = 0;
      for (int m = m0; m < m1; ++m) {
        esum += static_cast<uint32_t>(band[m].est) >> std::min(C - band[m].shift, 31);
        if (esum >= (1u << 30)) {
          esum >>= 1;
          ++C;
        }
      }
      // c. maximum gain
      int32_t gmax, fmax = 30;
      if (sumE == 0) {
        gmax = 0;
      } else if (esum == 0) {
        gmax = 0x7FFFFFFF;
      } else if (sbr->lim_gains[c] == 3) {
        gmax = kLimGain[3];
      } else {
        int z = clz(esum);
        int32_t y = recip(esum << (z - 1), 28, 15);
        gmax = hi(y, hi(kLimGain[sbr->lim_gains[c]], sumE));
        fmax = 50 - e + C - z;
      }
      // d. per band
      int32_t sS = 0, sG = 0, sQ = 0;
      for (int m = m0; m < m1; ++m) {
        const int k = kx + m;
        while (sfb + 1 < nres && fr[sfb + 1] <= k) {
          ++sfb;
          if (fres) {
            sib = sd->ah[c][sfb] != 0 && (l >= lA || (sbr->prev_ah_flag[c] && sbr->prev_ah[c][sfb]));
          } else {
            sib = false;
            const int odd = nh & 1;
            for (int h = 2 * sfb - odd; h < 2 * sfb + 2 - odd; ++h) {
              if (h < 0 || h >= 48) continue;
              if (sd->ah[c][h] && (l >= lA || (sbr->prev_ah_flag[c] && sbr->prev_ah[c][h]))) sib = true;
            }
          }
        }
        while (nb + 1 < ft.n_q[c] && ft.f_noise[c][nb + 1] <= k) {
          ++nb;
          const int32_t Qv = static_cast<int32_t>(sd->noise_val[c][q][nb]);
          const uint32_t w = static_cast<uint32_t>((Qv >> 1) + (1 << 23));
          const int z = clz(w);
          const int32_t yy = recip(w << (z - 1), 27, 31);
          na = yy >> (8 - z);
          nbq = static_cast<int32_t>(static_cast<uint32_t>(hi(yy, Qv)) << z);
        }
        while (hb + 1 < nh && ft.f_high[c][hb + 1] <= k) ++hb;
        bool sin_here = false;
        if (hb >= 0 && hb < nh && ((ft.f_high[c][hb] + ft.f_high[c][hb + 1]) >> 1) == k && sd->ah[c][hb] &&
            (l >= lA || (sbr->prev_ah_flag[c] && sbr->prev_ah[c][hb])))
          sin_here = true;
        const int i = std::max(sfb, 0);
        const int64_t E = sd->env_mant[c][l][i];
        int32_t Qm = wrap32((E * nbq) >> 31) & ~1;
        int32_t S = sin_here ? (wrap32((E * na) >> 31) & ~1) : 0;
        int32_t N;
        if (sib)
          N = Qm;
        else if (!transient)
          N = wrap32((E * na) >> 31) & ~1;
        else
          N = static_cast<int32_t>(E);
        int32_t G, fG;
        const int32_t u = band[m].est;
        if (u != 0) {
          int z = clz(static_cast<uint32_t>(u));
          int32_t y = recip(static_cast<uint32_t>(u) << (z - 1), 28, 15);
          G = hi(y, N);
          fG = 58 - e - z + band[m].shift;
        } else {
          G = N;
          fG = 29 - e;
        }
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
        band[m].S = S;
        band[m].Q = Qm;
        band[m].G = G;
        band[m].fG = fG;
        sS += S >> 6;
        if (u != 0) sG += N >> 6;
        if (S == 0 && !transient) sQ += Qm >> 6;
      }
      // e. compensation
      const int32_t A = sumE >> 1;
      const int32_t D = (sG >> 1) + (sS >> 1) + (sQ >> 1);
      int32_t boost;
      if (D < 8) {
        boost = A != 0 ? kBoostMax : (1 << 28);
      } else if (A == 0) {
        boost = 0;
      } else {
        int z = clz(static_cast<uint32_t>(D));
        int32_t y = recip(static_cast<uint32_t>(D) << (z - 1), 28, 15);
        int32_t v = hi(y, A);
        boost = v > (kBoostMax >> (z - 1)) ? kBoostMax : static_cast<int32_t>(static_cast<uint32_t>(v) << (z - 1));
      }
      // f. roots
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

    // Per slot: smoothing, noise and sinusoids.
    if (l == 0 && sd->reset[c]) {
      nidx = 2;
      if (sbr->smoothing_mode[c] == 0) {
        for (int n = 0; n < 4; ++n) {
          std::memcpy(sbr->gain_hist[c][ptr], Gfin, M * sizeof(int32_t));
          std::memcpy(sbr->noise_hist[c][ptr], Qfin, M * sizeof(int32_t));
          ptr = (ptr + 1) % 5;
        }
      }
    }
    for (int32_t t = t0; t < t1; ++t) {
      const int32_t i = t - t0;
      if (i <= 4) {
        std::memcpy(sbr->gain_hist[c][ptr], Gfin, M * sizeof(int32_t));
        std::memcpy(sbr->noise_hist[c][ptr], Qfin, M * sizeof(int32_t));
      }
      if (transient) {
        if (i == 0)
          for (int m = 0; m < M; ++m) Gf[m] = sbr->gain_hist[c][ptr][m], Qf[m] = 0;
      } else if (sbr->smoothing_mode[c] == 0) {
        for (int m = 0; m < M; ++m) {
          int32_t g = 0, qn = 0;
          for (int j = 0; j < 5; ++j) {
            const int pp = (ptr - j + 5) % 5;
            g += hi(kSmooth[j], sbr->gain_hist[c][pp][m]);
            qn += hi(kSmooth[j], sbr->noise_hist[c][pp][m]);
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
    sbr->noise_idx[c] = nidx;
    sbr->sin_phase[c] = phase;
    sbr->smooth_pos[c] = ptr;
  }
  if (LE >= 1) sd->reset[c] = 0;
  std::memcpy(sbr->prev_ah[c], sd->ah[c], 48);
  sbr->prev_ah_flag[c] = sd->ah_flag[c];
  sbr->prev_trans[c] = lA == LE ? 0 : -1;
}
