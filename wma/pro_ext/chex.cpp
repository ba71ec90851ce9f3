// Channel extension: the band layout of a tile and the per-band channel
// matrix (direct gains and reverberation weights) from the coded parameters.
#include "wma/pro_ext/chex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/fixed.h"
#include "wma/pro/pro.h"

namespace olmk::wma {

// Turns coded channel-extension parameters into band edges and per-band rows of mixing weights, in
// Q22 fixed point where 0x400000 is 1.0. The layout routine leaves its result in the shared chex
// state and overwrites the previous one, so a caller that needs two layouts must copy the first.
// The matrix routines read chex->cur_band, which has to be set before each call; the lmrm form
// reduces its inputs to a ratio, a magnitude and an angle and passes them to the other. The short
// loops at the end are kernels for filtering, energy and scaling.
int32_t chex_sqrt22(int32_t v) {
  const int16_t r = static_cast<int16_t>(kwmad_isqrt32(static_cast<uint32_t>(v > 0 ? v : 0)));
  return olmk::shl_wrap(r, 11);
}

// Takes the configuration from the chosen anchor, or from the defaults in chex when there is no
// tile or anchor. A size of zero or less means the tile's own size, or L without a tile. The band
// count is stored before the limit check, so it is set even when KCMN_ERR_SYNTAX is returned.
int32_t kwmadp_chex_init_tile_config(kwmadp_chex_state *chex, kwmadp_chex_tile *tile, bool use_next, int32_t size) {
  const bool v3 = chex->plus_mode == kPlusMode3;
  const int32_t *bands_tbl = v3 ? kwmadp_tbl_g_i_cx_bands_v3 : kwmadp_tbl_g_i_cx_bands_v2;
  const int32_t *entries_tbl = v3 ? kwmadp_tbl_g_i_chex_band_mult_msize_v3 : kwmadp_tbl_g_i_chex_band_mult_msize_v2;
  const int16_t *const *layouts = v3 ? kwmadp_tbl_g_i_chex_band_sizes_mv3 : kwmadp_tbl_g_i_chex_band_sizes_mv2;
  kwmadp_cx_anchor *a = tile ? (use_next ? tile->next : tile->cur) : nullptr;
  if (size <= 0) size = tile ? tile->size : chex->L;
  const int32_t cfg = (a ? a->band_cfg : chex->cfg_idx) & 7;
  const int32_t alt = a ? a->band_cfg_alt : chex->cfg_alt;
  const int32_t start_band = a ? a->start_band : chex->start_band;
  const int32_t bands = bands_tbl[cfg];
  if (a) a->n_bands = bands;
  else chex->band_count = bands;
  if (bands > chex->max_bands || bands > kCxMaxBands) return KCMN_ERR_SYNTAX;
  int32_t n = entries_tbl[cfg];
  // The alternative layout lies directly behind the first, n entries on. Layouts below the minimum
  // have one row, so alt is ignored for them.
  const int16_t *layout = layouts[cfg] + ((alt && n >= kwmadp_tbl_g_i_min_cx_bands_for_two_configs) ? n : 0);
  int32_t *sz = chex->band_sizes;
  int32_t S = 0;
  for (int32_t i = 0; i < n; ++i) S += sz[i] = layout[i];
  // Split the largest band in two until there are enough; the list stays ascending.
  while (n < bands) {
    // The last entry is the largest. In a layout ending 20, 48, 116 the first split gives 58 and
    // 58; the next turns the last 58 into 29 and 29, which go between 20 and 48.
    const int32_t v = sz[--n];
    const int32_t lo = v >> 1, hi = (v + 1) >> 1;
    int32_t at = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
      if (sz[i] < hi) {
        at = i + 1;
        break;
      }
    }
    std::memmove(sz + at + 2, sz + at, sizeof(int32_t) * static_cast<size_t>(n - at));
    sz[at] = lo;
    sz[at + 1] = hi;
    n += 2;
  }
  if (size != S && S > 0) {
    int32_t cum = 0, used = 0;
    // Rounding loss is carried into the next band. With S 256 and size 128, leading bands of 1, 1,
    // 1, 1 become 0, 1, 0, 1, so a band can end up empty.
    for (int32_t i = 0; i < bands; ++i) {
      cum += sz[i];
      sz[i] = static_cast<int32_t>((static_cast<int64_t>(cum - used) * size) / S);
      if (size) used += static_cast<int32_t>((static_cast<int64_t>(sz[i]) * S) / size);
    }
  }
  chex->band_starts[0] = 0;
  for (int32_t i = 0; i < bands; ++i) chex->band_starts[i + 1] = chex->band_starts[i] + sz[i];
  chex->start_bin = chex->band_starts[start_band >= 0 && start_band < bands ? start_band : 0];
  chex->cfg_size = size;
  return 0;
}

// Within a group the first member keeps rebuilt at 0 and later ones get 1. The coded member is the
// first with fex_coded set, or simply the first when no fex is in use; members after it lose their
// fex_coded flag.
int32_t kwmadp_chex_tile_init(ReconEnv *env) {
  kwmadp_chex_state *chex = env->chex;
  kwmadp_recon_proc *rp = env->rp;
  if (!chex || !rp || chex->groups == 0) return 0;
  const int32_t nch = std::min<int32_t>(rp->channels, kMaxGroups);
  for (int32_t c = 0; c < nch; ++c) {
    chex->coded_grp[c] = 0;
    rp->ch[c].rebuilt = 0;
  }
  const bool any_fex = env->fex_tile || env->rfx_coded;
  int32_t count = 0;
  bool last_found = false;
  for (int32_t g = 0; g < std::min(chex->groups, kMaxGroups); ++g) {
    int32_t first = -1, coded = -1;
    for (int32_t c = 0; c < nch; ++c) {
      if (!((chex->grp_mask[g] >> c) & 1u)) continue;
      ReconChannel &ch = rp->ch[c];
      if (first < 0) first = c;
      else ch.rebuilt = 1;
      if (coded < 0) {
        if (ch.fex_coded || !any_fex) {
          coded = c;
          if (ch.fex_coded && c != 0) return KCMN_ERR_SYNTAX;
        }
      } else {
        ch.fex_coded = 0;
      }
    }
    const int32_t owner = coded >= 0 ? coded : first;
    if (owner >= 0) chex->coded_grp[owner] = chex->grp_mask[g];
    if (coded >= 0) ++count;
    last_found = coded >= 0;
  }
  // last_found tells only about the last group walked. It implies a count of at least one, so the
  // check below fails exactly when some_fex is zero.
  if (last_found && any_fex) {
    env->fex_channels = count;
    if ((env->some_fex != 0) != (count != 0)) return kErrBrokenFrame;
  }
  return 0;
}

// Reduces the angle to half a turn either way, rescales it to quarter turns and reads the sine
// table backwards. An angle of 0 gives index 64 and 32768 << 7, which is 0x400000.
int32_t chex_cos_q22(int32_t A) {
  constexpr int32_t kTwoPi = 26353589, kHalf = 13176794;
  int32_t a = A % kTwoPi;
  if (a > kHalf) a -= kTwoPi;
  if (a < -kHalf) a += kTwoPi;
  // 20861 is 2/pi in Q15, so u is in Q30. At half a turn the product can wrap to a negative value;
  // negating v below restores it, as cosine is even.
  const int32_t u = static_cast<int32_t>(static_cast<uint32_t>((a + 64) >> 7) * 20861u);
  int32_t v = u >> 8;
  if (u < 0) v = -v;
  int32_t sign = 1;
  if (v > 0x400000) {
    v = 0x800000 - v;
    sign = -1;
  }
  const int32_t i = 64 - (v >> 16), fr = v & 0xFFFF;
  uint32_t c;
  // An exact table point must not interpolate: at a quarter turn i is 0, and i - 1 would lie
  // before the table.
  if (fr == 0) {
    c = static_cast<uint32_t>(kwmadp_tbl_cx_sin_q15[i]) << 7;
  } else {
    c = ((0x10000u - static_cast<uint32_t>(fr)) * kwmadp_tbl_cx_sin_q15[i] +
         static_cast<uint32_t>(fr) * kwmadp_tbl_cx_sin_q15[i - 1]) >> 9;
  }
  return sign * static_cast<int32_t>(c);
}

namespace {

int32_t div_or_0(int64_t a, int64_t b) { return b ? static_cast<int32_t>(a / b) : 0; }

}  // namespace

// Entries 0 and 4 are the direct gains of channels 0 and 1, 8 and 9 their reverberation weights,
// 10 and 11 the squared gains. For P 1.0, C 0, A 0, both flags clear and v above thr4, the terms
// S, T and v are 2.0, k is 1.0, both gains are 1.0 and the weights are 1.0 and -1.0.
void kwmadp_comp_lr_params_4m_pw_mtx(kwmadp_chex_state *chex, const kwmadp_chex_tile *tile, int32_t P, int32_t C,
                                     int32_t A, int32_t *row) {
  const kwmadp_cx_anchor *nx = tile ? tile->next : nullptr;
  const int32_t band = chex->cur_band;
  const int32_t f = nx && band >= 0 && band < kCxMaxBands ? nx->band_flag[band] : 0;
  const int32_t af = nx ? nx->anchor_flag : 0;
  const int32_t s = chex_sqrt22(olmk::sub_wrap(0x400000, static_cast<int32_t>((static_cast<int64_t>(C) * C) >> 22)));
  const int64_t s22 = static_cast<int64_t>(s) * (1 << 22);
  // Here the general formula reduces to unit gains for both channels, so k and its threshold are
  // skipped.
  if (P == 0x400000 && A == 0 && f != 0 && af == 0) {
    const int32_t x = div_or_0(s22, static_cast<int64_t>(C) + 0x400000);
    row[8] = x;
    row[9] = -x;
    row[0] = row[4] = row[10] = row[11] = 0x400000;
    row[1] = row[5] = 0;
    return;
  }
  const int32_t Pinv = div_or_0(int64_t{1} << 44, P);
  const int32_t cosA = A == 0 ? 0x400000 : chex_cos_q22(A);
  const int32_t S = olmk::add_wrap(P, Pinv);
  const int32_t x1 = olmk::add_wrap(C, P);
  const int32_t x2 = olmk::add_wrap(Pinv, C);
  const int32_t T = olmk::add_wrap(S, olmk::add_wrap(C, C));
  int32_t k;
  bool deflt = false;
  if (af == 1) {
    if (S <= chex->thr2) {
      deflt = true;
    } else if (S < 0xC800000) {
      // k is sqrt(2 / (T * S)); the 2 is the step from 2^44 to 2^45.
      const int64_t t = (static_cast<int64_t>(T) * S) >> 22;
      int64_t q = t ? (int64_t{1} << 45) / t : 0;
      if (q < 0) q = 0;
      k = static_cast<int32_t>(static_cast<uint64_t>(kwmad_isqrt64(static_cast<uint64_t>(q))) << 11);
    } else {
      // From S = 50.0 on, S * (S + 2C) is close to (S + C) squared, so k becomes sqrt(2) / (S + C)
      // without a root.
      k = div_or_0(int64_t{0x16A09E4} << 20, static_cast<int64_t>(S) + C);
    }
  } else {
    // d is 2 * C * cos(A), and k below is 2 / sqrt(v * T).
    int32_t d = static_cast<int32_t>((static_cast<int64_t>(cosA) * C) >> 21) & ~1;
    if (f == 0) d = -d;
    const int32_t v = olmk::add_wrap(S, d);
    if (v <= chex->thr4) {
      deflt = true;
    } else {
      const int64_t p = static_cast<int64_t>(v) * T;
      const uint64_t t = p < 0x400000 ? 0 : static_cast<uint64_t>(p >> 22);
      const uint32_t r = (2u * kwmad_isqrt64(t)) & 0x3FFFFEu;
      k = r ? static_cast<int32_t>(static_cast<uint32_t>((uint64_t{1} << 45) / (static_cast<uint64_t>(r) << 10))) : 0;
    }
  }
  // At or under the threshold the regular quotient would grow too large, so k comes from m_scale /
  // sqrt(T) instead.
  if (deflt) k = div_or_0(static_cast<int64_t>(chex->m_scale) << 22, chex_sqrt22(T));
  row[8] = div_or_0(s22, x1);
  row[9] = div_or_0(-s22, x2);
  const int32_t g0 = static_cast<int32_t>((static_cast<int64_t>(k) * x1) >> 22);
  const int32_t g1 = static_cast<int32_t>((static_cast<int64_t>(k) * x2) >> 22);
  row[10] = static_cast<int32_t>((static_cast<int64_t>(g0) * g0) >> 22);
  row[11] = static_cast<int32_t>((static_cast<int64_t>(g1) * g1) >> 22);
  const int64_t cp = f ? C : -static_cast<int64_t>(C);
  const bool neg = cp + P < 0;
  row[0] = neg ? olmk::sub_wrap(0, g0) : g0;
  row[4] = neg ? olmk::sub_wrap(0, g1) : g1;
  row[1] = row[5] = 0;
}

// The law of cosines with a third side of 2 gives c from the levels x and y. Levels of 1.0 each
// give P 1.0 and c = (4 - 2) / 2 = 1.0.
void kwmadp_comp_lr_params_4m_pw_mtx_lmrm(kwmadp_chex_state *chex, const kwmadp_chex_tile *tile, int32_t X, int32_t Y,
                                          int32_t Z, int32_t *row) {
  const float x = static_cast<float>(X) / 4194304.0f, y = static_cast<float>(Y) / 4194304.0f,
              z = static_cast<float>(Z) / 4194304.0f;
  int32_t P;
  float c;
  if (Y == 0) {
    P = 0x400000;
    c = 1.0f;
  } else {
    const float r = x / y;
    // The limits, 507 and about 1/507, keep both P and its Q22 reciprocal within int32.
    if (r > 507.0f) P = 0x7EC00000;
    else if (r < 0.001972198486328125f) P = 0x2050;
    else P = static_cast<int32_t>(r * 4194304.0f);
    c = X != 0 ? (4.0f - x * x - y * y) / (2.0f * x * y) : 1.0f;
  }
  const kwmadp_cx_anchor *nx = tile ? tile->next : nullptr;
  const int32_t band = chex->cur_band;
  const bool flag = nx && band >= 0 && band < kCxMaxBands && nx->band_flag[band];
  const float cp = flag ? c : -c;
  float C = std::sqrt(z * z + cp * cp);
  // The negated test also turns a NaN into 1.0.
  if (!(C <= 1.0f)) C = 1.0f;
  const float A = static_cast<float>(std::atan2(static_cast<double>(z), static_cast<double>(cp)));
  kwmadp_comp_lr_params_4m_pw_mtx(chex, tile, P, static_cast<int32_t>(C * 4194304.0f),
                                  static_cast<int32_t>(A * 4194304.0f), row);
}

void kwmadp_cx_rf_loop(int32_t n, int32_t tap, const int32_t *a, const int32_t *b, int32_t *d) {
  for (int32_t i = 0; i < n; ++i) {
    const int64_t p = static_cast<int64_t>(olmk::sub_wrap(a[i], b[i])) * tap;
    d[i] = olmk::add_wrap(d[i], static_cast<int32_t>(p >> 30));
  }
}

// Summing unsigned lets an overflow wrap. A total of 2^63 or more then reads as negative, which
// matrices() tests for.
void kwmadp_chex_cbsc(const int32_t *x, int32_t n, int64_t *sum) {
  uint64_t s = 0;
  for (int32_t i = 0; i < n; ++i) s += static_cast<uint64_t>(static_cast<int64_t>(x[i]) * x[i]);
  *sum = static_cast<int64_t>(s);
}

void chex_recon_mono_ddo_scale(int32_t n, int32_t g, const int32_t *in, int32_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(kwmad_mul_32_shift(in[i], g, 22));
}

void chex_recon_mono_ddo_mla(int32_t n, int32_t g, const int32_t *in, int32_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = olmk::add_wrap(out[i], static_cast<int32_t>(kwmad_mul_32_shift(in[i], g, 22)));
}

}  // namespace olmk::wma
