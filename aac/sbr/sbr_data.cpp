// SBR frame data: time grids, envelope and noise-floor deltas, dequantisation.
#include <algorithm>
#include <cstring>

#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"

using namespace olmk::aac;

namespace {

// Reads the SBR side information of one channel or channel pair and turns it into linear envelope
// and noise values. The time grid comes first, because its envelope and noise counts decide how
// many delta flags and scale factors follow. Scale factors are rebuilt from Huffman deltas in
// `env_sf` and `noise_sf`, which live in the context so that the next frame can predict from them.
// Dequantisation then writes mantissas, exponents and noise levels to the frame data. For a
// coupled pair, it runs once both channels are decoded and splits the shared level between them.
constexpr int8_t kPtrBits[7] = {0, 0, 1, 2, 2, 3, 3};
// 2^29 and 2^29 times the square root of two, so an odd scale factor adds half a power of two.
constexpr int32_t kEnvMant[2] = {536870912, 759250124};
// Each row holds the envelope count, the index stored in `l_A`, the first inner border and the
// second one, with -1 where there is no second.
constexpr int32_t kLdEnv[16][4] = {{2, 0, 4, -1},  {2, 0, 5, -1},  {3, 1, 2, 6},   {3, 1, 3, 7},
                                   {3, 1, 4, 8},   {3, 1, 5, 9},   {3, 1, 6, 10},  {3, 1, 7, 11},
                                   {3, 1, 8, 12},  {3, 1, 9, 13},  {3, 1, 10, 14}, {2, 1, 11, -1},
                                   {2, 1, 12, -1}, {2, 1, 13, -1}, {2, 1, 14, -1}, {2, 1, 15, -1}};

enum { T_ENV15, F_ENV15, T_BAL15, F_BAL15, T_ENV30, F_ENV30, T_BAL30, F_BAL30, T_NOISE, T_NOISE_BAL };

// Offsets count tree nodes, and a node takes two bytes, one per branch, hence the factor of 2.
const int8_t *book(int i) { return kaacd_tbl_sbr_huff + 2 * kaacd_tbl_sbr_huff_off[i]; }

// Whole bytes fetched, less the bits still waiting in the reader. Only differences between two
// calls matter here, to measure how much has been consumed.
int32_t bits_done(const kcmn_bsr *r) { return static_cast<int32_t>(8 * (r->next - r->start)) - r->bits; }

uint32_t rd(kcmn_bsr *r, int n) { return kcmn_bsr_read(r, n); }

// One Huffman delta; a walk that runs out of data keeps the node it reached.
int32_t huff(kcmn_bsr *r, const int8_t *tree) {
  int32_t node = 0;
  do {
    uint32_t b = kcmn_bsr_read1(r);
    if (b > 1u) break;
    // A non-negative entry is the next node and a negative one is a leaf. Leaves are biased by 64,
    // so -64 decodes to delta 0 and -61 to 3.
    node = tree[2 * node + static_cast<int32_t>(b)];
  } while (node >= 0);
  return node + 64;
}

void skip_bits(kcmn_bsr *r, int32_t n) {
  while (n >= 8) {
    kcmn_bsr_skip(r, 8);
    n -= 8;
  }
  if (n > 0) kcmn_bsr_skip(r, n);
}

// Gives the second channel of a coupled pair the first one's grid, since only one is transmitted.
// It must run before the second channel's delta flags are read, because their number depends on
// L_E and L_Q.
void copy_grid(int32_t c, int32_t d, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  sbr->frame_class[d] = sbr->frame_class[c];
  sbr->bs_pointer[d] = sbr->bs_pointer[c];
  sd->L_E[d] = sd->L_E[c];
  sd->L_Q[d] = sd->L_Q[c];
  sd->frame_amp_res[d] = sd->frame_amp_res[c];
  std::memcpy(sd->freq_res[d], sd->freq_res[c], sizeof sd->freq_res[0]);
  std::memcpy(sd->t_E[d], sd->t_E[c], sizeof sd->t_E[0]);
  std::memcpy(sd->t_Q[d], sd->t_Q[c], sizeof sd->t_Q[0]);
  sd->l_A[d] = sd->l_A[c];
}

// Needs the grid of this channel. A flag of 0 selects deltas along frequency, 1 deltas against the
// preceding envelope or noise floor.
void read_dt(int32_t c, kcmn_bsr *r, kaacd_sbr_data *sd) {
  for (int l = 0; l < sd->L_E[c]; ++l) sd->df_env[c][l] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
  for (int l = 0; l < sd->L_Q[c]; ++l) sd->df_noise[c][l] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
}

void read_invf(int32_t c, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  for (int i = 0; i < sbr->ft.n_q[c] && i < 5; ++i) sd->invf[c][i] = static_cast<uint8_t>(rd(r, 2) & 3u);
}

void sinusoids(int32_t c, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  int n = 0;
  sd->ah_flag[c] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
  if (sd->ah_flag[c]) {
    n = std::min<int>(sbr->ft.n_high[c], 48);
    for (int k = 0; k < n; ++k) sd->ah[c][k] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
  }
  // Clears the unread tail, or the whole array when the flag is 0, so that no sinusoid from an
  // earlier frame stays set.
  for (int k = n; k < 49; ++k) sd->ah[c][k] = 0;
}

void extended(int32_t bits_left, int32_t p0, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd,
              uint8_t *ps_found) {
  if (kcmn_bsr_read1(r) != 1u) return;
  int32_t cnt = static_cast<int32_t>(rd(r, 4) & 15u);
  // 15 is an escape: a following byte of 10 gives 25 bytes.
  if (cnt == 15) cnt += static_cast<int32_t>(rd(r, 8) & 255u);
  // The announced size is capped by what is left of the payload since `p0`, so a large count can't
  // carry the reader past it.
  int32_t bits = std::min(8 * cnt, bits_left - (bits_done(r) - p0));
  sd->ps.valid = 0;
  while (bits >= 8) {
    uint32_t id = rd(r, 2) & 3u;
    bits -= 2;
    if (id != 2) break;
    *ps_found = 1;
    if (sd->ps.valid == 1 && !sbr->ps->header_seen) break;
    // ps_data reports the bits it used, which keeps `bits` equal to the unread rest of the
    // extension.
    bits -= static_cast<int32_t>(ps_data(bits, r, sbr->ps, &sd->ps));
    if (sd->ps.valid != 1) break;
  }
  // Steps over padding and extensions with another id, leaving the reader at the end of the
  // extension area.
  if (bits >= 1) skip_bits(r, bits);
}

}  // namespace

int olmk::aac::sbr_grid(int32_t c, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  sd->frame_amp_res[c] = sbr->amp_res[c];
  uint32_t cls = rd(r, 2);
  sbr->frame_class[c] = static_cast<uint8_t>(cls);
  // Two bits can't exceed 3, so a larger value means that the read itself failed.
  if (cls > 3) return KCMN_ERR_UNSUPPORTED;
  int32_t le = 1, lead = 0, trail = 16, ptr = 0, nrel0 = 0, nrel1 = 0;
  int32_t rel0[4] = {0}, rel1[4] = {0};
  uint8_t *fr = sd->freq_res[c];
  switch (cls) {
    case 0: {
      int32_t tmp = static_cast<int32_t>(rd(r, 2) & 3u);
      le = std::min(1 << tmp, 4);
      uint8_t f = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
      for (int l = 0; l < le; ++l) fr[l] = f;
      // A single-envelope frame of this class overrides the header's amplitude resolution, which
      // is why the scale factors depend on `frame_amp_res` and not on `amp_res`.
      if (le == 1) sd->frame_amp_res[c] = 0;
      nrel0 = le - 1;
      // Equal spacing: tmp = 2 gives four envelopes of 4 slots, with borders 0, 4, 8, 12 and 16.
      for (int i = 0; i < nrel0; ++i) rel0[i] = 16 >> std::min(tmp, 2);
      break;
    }
    case 1: {
      trail = 16 + static_cast<int32_t>(rd(r, 2) & 3u);
      nrel1 = static_cast<int32_t>(rd(r, 2) & 3u);
      for (int i = 0; i < nrel1; ++i) rel1[i] = 2 * static_cast<int32_t>(rd(r, 2) & 3u) + 2;
      le = std::min(nrel1 + 1, 4);
      // The pointer's width grows with the envelope count: 1 bit for one envelope, 2 for two or
      // three, 3 for four or five.
      ptr = kPtrBits[le + 1] ? static_cast<int32_t>(rd(r, kPtrBits[le + 1]) & 7u) : 0;
      // In this class the resolution flags arrive last envelope first, so the loop runs backwards.
      for (int l = le - 1; l >= 0; --l) fr[l] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
      break;
    }
    case 2: {
      lead = static_cast<int32_t>(rd(r, 2) & 3u);
      nrel0 = static_cast<int32_t>(rd(r, 2) & 3u);
      for (int i = 0; i < nrel0; ++i) rel0[i] = 2 * static_cast<int32_t>(rd(r, 2) & 3u) + 2;
      le = nrel0 + 1;
      ptr = kPtrBits[le + 1] ? static_cast<int32_t>(rd(r, kPtrBits[le + 1]) & 7u) : 0;
      for (int l = 0; l < le; ++l) fr[l] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
      break;
    }
    default: {
      lead = static_cast<int32_t>(rd(r, 2) & 3u);
      trail = 16 + static_cast<int32_t>(rd(r, 2) & 3u);
      nrel0 = static_cast<int32_t>(rd(r, 2) & 3u);
      nrel1 = static_cast<int32_t>(rd(r, 2) & 3u);
      for (int i = 0; i < nrel0; ++i) rel0[i] = 2 * static_cast<int32_t>(rd(r, 2) & 3u) + 2;
      for (int i = 0; i < nrel1; ++i) rel1[i] = 2 * static_cast<int32_t>(rd(r, 2) & 3u) + 2;
      // Up to 3 + 3 + 1 = 7 envelopes can be signalled. The cap at 5 keeps the borders within the
      // six entries of `tE`.
      le = std::min(nrel0 + nrel1 + 1, 5);
      ptr = kPtrBits[le + 1] ? static_cast<int32_t>(rd(r, kPtrBits[le + 1]) & 7u) : 0;
      for (int l = 0; l < le; ++l) fr[l] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
      break;
    }
  }
  sbr->bs_pointer[c] = static_cast<int8_t>(ptr);
  int32_t tE[6];
  tE[0] = lead;
  // Number of inner borders placed forwards from `lead`; the remaining ones are placed backwards
  // from `trail`.
  const int32_t R = cls == 1 ? 0 : std::min(nrel0, le - 1);
  for (int i = 1; i <= R; ++i) tE[i] = tE[i - 1] + rel0[i - 1];
  int32_t acc = trail;
  // With class 1, trail = 17 and rel1 = {2, 4}, le is 3: acc goes to 15 for tE[2], then 11 for
  // tE[1], giving borders 0, 11, 15 and 17.
  for (int j = 0; le - 1 - j > R; ++j) {
    acc -= rel1[j];
    tE[le - 1 - j] = acc;
  }
  tE[le] = trail;
  // A grid whose borders do not rise cannot be processed: fall back to one
  // envelope over the whole frame span.
  bool ok = true;
  for (int i = 0; i < le; ++i)
    if (tE[i + 1] <= tE[i]) ok = false;
  // Index of the envelope border where the second noise floor starts. In classes 1 and 3 the
  // pointer counts back from the end: le = 4 and ptr = 3 give 2. In class 2 it counts from the
  // start, so ptr = 3 also gives 2.
  int32_t mid;
  if (cls == 0)
    mid = le / 2;
  else if (cls == 2)
    mid = ptr == 0 ? 1 : (ptr == 1 ? le - 1 : ptr - 1);
  else
    mid = ptr < 2 ? le - 1 : le + 1 - ptr;
  if (ptr > le + 1) ok = false;
  // The replacement envelope is valid in every class, since `lead` is at most 3 and `trail` at
  // least 16. The pointer is reset too, as it referred to the dropped borders.
  if (!ok) {
    le = 1;
    tE[1] = trail;
    mid = 0;
    sbr->bs_pointer[c] = 0;
  }
  sd->L_E[c] = static_cast<int8_t>(le);
  // Borders are stored doubled, so 16 becomes 32. sbr_ld_grid stores its slot numbers unscaled.
  for (int i = 0; i <= le; ++i) sd->t_E[c][i] = static_cast<uint8_t>(2 * tE[i]);
  if (le == 1) {
    sd->L_Q[c] = 1;
    sd->t_Q[c][0] = sd->t_E[c][0];
    sd->t_Q[c][1] = sd->t_E[c][1];
  } else {
    mid = std::max(0, std::min(mid, le));
    sd->L_Q[c] = 2;
    sd->t_Q[c][0] = sd->t_E[c][0];
    sd->t_Q[c][1] = sd->t_E[c][mid];
    sd->t_Q[c][2] = sd->t_E[c][le];
  }
  return 0;
}

void olmk::aac::sbr_ld_grid(int32_t c, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  sd->frame_amp_res[c] = sbr->amp_res[c];
  const int32_t S = sbr->qmf_slots;
  sbr->frame_class[c] = 0;
  uint8_t *t = sd->t_E[c];
  if (kcmn_bsr_read1(r) == 1u) {
    uint32_t pos = rd(r, 4) & 15u;
    const int32_t *row = kLdEnv[pos];
    int32_t le = row[0];
    // Row 10 has borders at 10 and 14. With 15 slots the last envelope would be a single slot
    // long, so it is merged and the borders become 0, 10 and 15.
    if (S == 15 && pos == 10) le -= 1;
    t[0] = 0;
    t[1] = static_cast<uint8_t>(row[2]);
    if (le == 3) t[2] = static_cast<uint8_t>(row[3]);
    t[le] = static_cast<uint8_t>(S);
    sd->L_E[c] = static_cast<int8_t>(le);
    sd->l_A[c] = static_cast<int8_t>(row[1]);
    sd->L_Q[c] = 2;
    sd->t_Q[c][0] = 0;
    sd->t_Q[c][1] = t[1];
    sd->t_Q[c][2] = static_cast<uint8_t>(S);
    for (int l = 0; l < le; ++l) sd->freq_res[c][l] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
  } else {
    int32_t tmp = static_cast<int32_t>(rd(r, 2) & 3u);
    int32_t le = std::min(1 << tmp, 4);
    // -1 marks a frame without a transient envelope; the other branch takes the index from the
    // table.
    sd->l_A[c] = -1;
    // Here a single envelope carries its own resolution bit, whereas sbr_grid forces the value to
    // 0.
    if (le == 1) sd->frame_amp_res[c] = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
    uint8_t f = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
    for (int l = 0; l < le; ++l) sd->freq_res[c][l] = f;
    t[0] = 0;
    if (le == 2) t[1] = 8;
    if (le == 4) {
      t[1] = 4;
      t[2] = 8;
      t[3] = 12;
    }
    t[le] = static_cast<uint8_t>(S);
    sd->L_E[c] = static_cast<int8_t>(le);
    if (le == 1) {
      sd->L_Q[c] = 1;
      sd->t_Q[c][0] = 0;
      sd->t_Q[c][1] = static_cast<uint8_t>(S);
    } else {
      sd->L_Q[c] = 2;
      sd->t_Q[c][0] = 0;
      sd->t_Q[c][1] = 8;
      sd->t_Q[c][2] = static_cast<uint8_t>(S);
    }
  }
}

void olmk::aac::sbr_envelope(int32_t c, int32_t first, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  // The second channel of a coupled pair carries balance values instead of levels. They use their
  // own books, one start bit less and steps of 2, hence the shift by `s`.
  const bool bal = first == 0 && sbr->coupling[c] == 1;
  const int s = bal ? 1 : 0;
  const bool amp = sd->frame_amp_res[c] != 0;
  const int8_t *tb, *fb;
  int start_bits;
  if (!amp) {
    tb = book(bal ? T_BAL15 : T_ENV15);
    fb = book(bal ? F_BAL15 : F_ENV15);
    start_bits = bal ? 6 : 7;
  } else {
    tb = book(bal ? T_BAL30 : T_ENV30);
    fb = book(bal ? F_BAL30 : F_ENV30);
    start_bits = bal ? 5 : 6;
  }
  const kaacd_sbr_freq_tbl &ft = sbr->ft;
  int8_t (*E)[48] = sbr->env_sf[c];
  for (int l = 0; l < sd->L_E[c]; ++l) {
    const int fres = sd->freq_res[c][l];
    const int n = std::min<int>(fres ? ft.n_high[c] : ft.n_low[c], 48);
    if (sd->df_env[c][l] == 0) {
      E[l][0] = static_cast<int8_t>(static_cast<int32_t>(rd(r, start_bits) & ((1u << start_bits) - 1)) << s);
      for (int k = 1; k < n; ++k) E[l][k] = static_cast<int8_t>(E[l][k - 1] + huff(r, fb) * (1 << s));
    } else {
      int8_t P[48];
      int pres;
      if (l == 0) {
        // Envelope 0 predicts from the last envelope of the previous frame, still held in
        // `env_sf`. The row is copied because source and target can be the same: with one envelope
        // per frame both are E[0], and band mapping may read entries already overwritten.
        std::memcpy(P, E[std::max(sbr->prev_le[c] - 1, 0)], 48);
        pres = sbr->prev_last_fres[c];
      } else {
        std::memcpy(P, E[l - 1], 48);
        pres = sd->freq_res[c][l - 1];
      }
      for (int k = 0; k < n; ++k) {
        int32_t d = huff(r, tb) * (1 << s);
        int i = k;
        // When the resolution changes, band k must be matched by frequency. With low borders 10,
        // 12, 14 and high borders 10, 11, 12, 13, 14, low band 1 takes high band 2, which also
        // starts at 12, while high band 1 (from 11) takes low band 0, which contains it.
        if (fres != pres) {
          if (fres == 0) {  // low now: the high band starting at the same border
            for (i = 0; i < ft.n_high[c] && ft.f_high[c][i] != ft.f_low[c][k]; ++i) {
            }
          } else {
            for (i = 0; i + 1 < ft.n_low[c] && !(ft.f_high[c][k] < ft.f_low[c][i + 1]); ++i) {
            }
          }
          i = std::min(i, 47);
        }
        E[l][k] = static_cast<int8_t>(P[i] + d);
      }
    }
  }
  // Saved only after the loop, because envelope 0 still needs the previous frame's values.
  if (sd->L_E[c] >= 1) sbr->prev_last_fres[c] = sd->freq_res[c][sd->L_E[c] - 1];
  sbr->prev_le[c] = sd->L_E[c];
}

void olmk::aac::sbr_noise(int32_t c, int32_t first, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  const bool bal = first == 0 && sbr->coupling[c] == 1;
  const int s = bal ? 1 : 0;
  // Frequency deltas share the envelope books; only time deltas have noise books of their own.
  const int8_t *fb = book(bal ? F_BAL30 : F_ENV30), *tb = book(bal ? T_NOISE_BAL : T_NOISE);
  const int nq = std::min<int>(sbr->ft.n_q[c], 5);
  int8_t (*Q)[5] = sbr->noise_sf[c];
  for (int l = 0; l < sd->L_Q[c] && l < 2; ++l) {
    if (sd->df_noise[c][l] == 0) {
      Q[l][0] = static_cast<int8_t>(static_cast<int32_t>(rd(r, 5) & 31u) << s);
      for (int k = 1; k < nq; ++k) Q[l][k] = static_cast<int8_t>(Q[l][k - 1] + huff(r, fb) * (1 << s));
    } else {
      // The first noise floor continues from the last one of the previous frame, the second from
      // the first.
      const int8_t *P = l == 0 ? Q[std::max(sbr->prev_lq[c] - 1, 0)] : Q[l - 1];
      int8_t prev[5];
      std::memcpy(prev, P, 5);
      for (int k = 0; k < nq; ++k) Q[l][k] = static_cast<int8_t>(prev[k] + huff(r, tb) * (1 << s));
    }
  }
  sbr->prev_lq[c] = sd->L_Q[c];
}

void olmk::aac::sbr_dequant_envelope(int32_t c, int32_t first, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  // Nothing to do for the balance channel: the call for the first channel writes both outputs.
  if (first == 0 && sbr->coupling[c] == 1) return;
  const kaacd_sbr_freq_tbl &ft = sbr->ft;
  const bool coupled = first == 1 && sbr->coupling[c] == 1 && c + 1 < KSBR_CH;
  const int amp = sd->frame_amp_res[c];
  for (int l = 0; l < sd->L_E[c]; ++l) {
    const int n = std::min<int>(sd->freq_res[c][l] ? ft.n_high[c] : ft.n_low[c], 48);
    const int8_t *E = sbr->env_sf[c][l];
    int32_t m = 0;
    for (int k = 0; k < n; ++k) m = std::max<int32_t>(m, E[k]);
    // All bands of an envelope share one exponent, set by the largest scale factor. With amp = 0 a
    // step is half a power of two: a maximum of 7 gives e = 3, and a band of 4 becomes 2^29 >> (3
    // - 2) = 2^28. Shifts stop at 31 because shifting a 32-bit value further is undefined.
    int32_t e = amp ? m : (m >> 1);
    for (int k = 0; k < n; ++k) {
      uint32_t v;
      if (amp == 0)
        v = static_cast<uint32_t>(kEnvMant[E[k] & 1]) >> std::min(e - (E[k] >> 1), 31);
      else
        v = (1u << 29) >> std::min(e - E[k], 31);
      sd->env_mant[c][l][k] = v;
    }
    sd->env_exp[c][l] = static_cast<int8_t>(e + 6);
    if (coupled) {
      sd->env_exp[c + 1][l] = sd->env_exp[c][l];
      for (int k = 0; k < n; ++k) {
        // Balance becomes a table index from 0 to 48, and the channels read mirrored entries, so
        // 24 splits evenly. The coarser resolution doubles the value first: 12 with amp = 1
        // reaches 24. Band k matches in both channels because copy_grid gave them the same
        // resolutions.
        int32_t i = std::max(0, std::min(static_cast<int32_t>(sbr->env_sf[c + 1][l][k]) * (1 << amp), 48));
        int64_t mm = sd->env_mant[c][l][k];
        uint32_t a = static_cast<uint32_t>(((2LL * kaacd_tbl_sbr_pan[i]) * mm) >> 30) & ~3u;
        uint32_t b = static_cast<uint32_t>(((2LL * kaacd_tbl_sbr_pan[48 - i]) * mm) >> 30) & ~3u;
        sd->env_mant[c][l][k] = a;
        sd->env_mant[c + 1][l][k] = b;
      }
    }
  }
}

void olmk::aac::sbr_dequant_noise(int32_t c, int32_t first, int32_t nq, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  if (first == 0 && sbr->coupling[c] == 1) return;
  const bool coupled = first == 1 && sbr->coupling[c] == 1 && c + 1 < KSBR_CH;
  nq = std::min(nq, 5);
  for (int l = 0; l < sd->L_Q[c] && l < 2; ++l) {
    for (int k = 0; k < nq; ++k) {
      int32_t Q = sbr->noise_sf[c][l][k];
      // The level is 2^(30 - Q), so Q = 6 gives 2^24. Values below 1 are held just under 2^30, and
      // those above 30 become zero.
      uint32_t v = Q > 30 ? 0u : (Q >= 1 ? (1u << (30 - Q)) : 0x3FFFFFFFu);
      if (coupled) {
        int32_t bv = sbr->noise_sf[c + 1][l][k];
        // A balance of 12 lands on the middle entry, 24, and gives both channels the same noise.
        int32_t i = bv < 0 ? 0 : (bv > 24 ? 48 : 2 * bv);
        sd->noise_val[c][l][k] = static_cast<uint32_t>(((2LL * kaacd_tbl_sbr_pan[i]) * v) >> 30) & ~3u;
        sd->noise_val[c + 1][l][k] = static_cast<uint32_t>(((2LL * kaacd_tbl_sbr_pan[48 - i]) * v) >> 30) & ~3u;
      } else {
        sd->noise_val[c][l][k] = v;
      }
    }
  }
}

void olmk::aac::sbr_parse_data(int32_t ch, int32_t bits_left, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd,
                    uint8_t *ps_found) {
  // Taken before anything is read, so that extended() can subtract all the side information from
  // `bits_left`.
  const int32_t p0 = bits_done(r);
  const bool eld = (sbr->tool_flags & KAACD_TF_ELD) != 0;
  const uint8_t type = sbr->elem_type[ch];
  auto grid = [&](int32_t c) {
    if (eld) {
      sbr_ld_grid(c, r, sbr, sd);
      return 0;
    }
    return sbr_grid(c, r, sbr, sd);
  };
  if (type == KAACD_ID_SCE) {
    if (kcmn_bsr_read1(r) == 1u) kcmn_bsr_skip(r, 4);
    // A grid failure ends the parse at once, as without a grid the number of following fields is
    // unknown.
    if (grid(ch) != 0) return;
    read_dt(ch, r, sd);
    read_invf(ch, r, sbr, sd);
    // Must be set before the scale factors are read, since a stale 1 would make the dequantisation
    // treat channel ch + 1 as a balance channel.
    sbr->coupling[ch] = 0;
    sbr_envelope(ch, 1, r, sbr, sd);
    sbr_noise(ch, 1, r, sbr, sd);
    sbr_dequant_envelope(ch, 1, sbr, sd);
    sbr_dequant_noise(ch, 1, sbr->ft.n_q[ch], sbr, sd);
    sinusoids(ch, r, sbr, sd);
  } else if (type == KAACD_ID_CPE) {
    // A pair needs a second channel slot, so one starting in the last slot is ignored.
    if (ch + 1 >= KSBR_CH) return;
    const int32_t d = ch + 1;
    if (kcmn_bsr_read1(r) == 1u) {
      kcmn_bsr_skip(r, 4);
      kcmn_bsr_skip(r, 4);
    }
    uint8_t cpl = static_cast<uint8_t>(kcmn_bsr_read1(r) & 1u);
    sbr->coupling[ch] = sbr->coupling[d] = cpl;
    if (cpl) {
      if (grid(ch) != 0) return;
      copy_grid(ch, d, sbr, sd);
      read_dt(ch, r, sd);
      read_dt(d, r, sd);
      read_invf(ch, r, sbr, sd);
      std::memcpy(sd->invf[d], sd->invf[ch], 5);
      // Coupled data is ordered by channel, envelope then noise; the uncoupled branch below reads
      // both envelopes before both noise floors. Swapping calls would desynchronise the reader.
      sbr_envelope(ch, 1, r, sbr, sd);
      sbr_noise(ch, 1, r, sbr, sd);
      sbr_envelope(d, 0, r, sbr, sd);
      sbr_noise(d, 0, r, sbr, sd);
      // Has to wait for channel d, whose balance values are needed to split the level.
      sbr_dequant_envelope(ch, 1, sbr, sd);
      sbr_dequant_noise(ch, 1, sbr->ft.n_q[ch], sbr, sd);
    } else {
      if (grid(ch) != 0) return;
      if (grid(d) != 0) return;
      read_dt(ch, r, sd);
      read_dt(d, r, sd);
      read_invf(ch, r, sbr, sd);
      read_invf(d, r, sbr, sd);
      sbr_envelope(ch, 1, r, sbr, sd);
      // Passing 0 as `first` has no effect here, because balance decoding also requires coupling
      // to be 1.
      sbr_envelope(d, 0, r, sbr, sd);
      sbr_noise(ch, 1, r, sbr, sd);
      sbr_noise(d, 0, r, sbr, sd);
      sbr_dequant_envelope(ch, 1, sbr, sd);
      sbr_dequant_envelope(d, 0, sbr, sd);
      sbr_dequant_noise(ch, 1, sbr->ft.n_q[ch], sbr, sd);
      sbr_dequant_noise(d, 0, sbr->ft.n_q[d], sbr, sd);
    }
    sinusoids(ch, r, sbr, sd);
    sinusoids(d, r, sbr, sd);
  } else {
    return;
  }
  extended(bits_left, p0, r, sbr, sd, ps_found);
}
