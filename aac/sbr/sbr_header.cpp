// SBR extension payload, header and frequency band tables.
#include <algorithm>
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"

using namespace olmk::aac;

// Reads the SBR header and turns its few fields into the band tables that the high-band stages
// work from. sbr_extension_data and eld_sbr_parse take a payload off the bit reader; for a header
// both rely on sbr_parse_hdr, which raises reset when a field that shapes the tables has changed,
// and then on calc_freq_tbl. hdr_count ties the steps together: 0 means no usable tables, so a
// failed build puts it back to 0 and the next header builds again. For a channel pair the tables
// are computed once, and copy_freq_tbl hands them to the second channel.
const int32_t olmk::aac::kSbrRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                          16000, 12000, 11025, 8000,  7350,  0,     0,     0};

namespace {

// Q29 factors picked by alter_scale: 1.0, or about 1/1.3, which gives the upper master region
// fewer bands.
constexpr int32_t kWarp[2] = {536870912, 412977625};
// Each entry is 2048000 divided by the rate at the same index, rounded: 43 for 48000. The patch
// search aims at this band first.
constexpr int16_t kGoalSb[13] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 171, 186, 256, 279};
// Least limiter band widths for lim_bands 1 to 3, in the log2 table's scale of 2^28 per octave:
// about 0.41, 0.245 and 0.163 octave.
constexpr int32_t kLimThr[3] = {109611145, 65766687, 43844458};

// Bytes fetched less the bits still held in the reader, so the difference of two calls is what a
// parse used.
int32_t bits_done(const kcmn_bsr *r) {
  return static_cast<int32_t>(8 * (r->next - r->start)) - r->bits;
}

void skip_bits(kcmn_bsr *r, int32_t n) {
  while (n >= 8) {
    kcmn_bsr_skip(r, 8);
    n -= 8;
  }
  if (n > 0) kcmn_bsr_skip(r, n);
}

uint8_t rd(kcmn_bsr *r, int n) { return static_cast<uint8_t>(kcmn_bsr_read(r, n) & ((1u << n) - 1)); }

// Deltas of one logarithmic master region; false when a delta falls below 1.
bool log_deltas(int32_t lo, int32_t hi, int32_t n, int32_t *delta) {
  // Edges lie at lo * r^i with r = (hi / lo)^(1 / n). x is ln r in Q24, and rr is its exponential,
  // summed up to the x^5 / 120 term. For lo 8, hi 16, n 4 the rounded edges are 10, 11, 13, 16 and
  // the deltas 2, 1, 2, 3.
  uint32_t t = (kaacd_tbl_sbr_ln[hi] - kaacd_tbl_sbr_ln[lo]) / static_cast<uint32_t>(n);
  int64_t x = static_cast<int32_t>(t >> 4);
  int64_t p2 = (x * x) >> 24, p3 = (p2 * x) >> 24, p4 = (p3 * x) >> 24, p5 = (p4 * x) >> 24;
  int64_t rr = (1 << 24) + x + ((x * x) >> 25) + ((p3 * 357913941) >> 31) + ((p4 * 89478485) >> 31) +
               ((p5 * 17895697) >> 31);
  int64_t p = rr;
  int32_t prev = lo;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = static_cast<int32_t>((p * lo + (1 << 23)) >> 24);
    delta[i] = v - prev;
    if (delta[i] < 1) return false;
    prev = v;
    p = ((p * rr) >> 24) & ~static_cast<int64_t>(255);
  }
  // Sorting makes the bands widen with frequency and keeps their sum: 2, 1, 2, 3 becomes 1, 2, 2,
  // 3.
  std::sort(delta, delta + n);
  return true;
}

}  // namespace

// The frequency fields go to a single set in sd shared by all channels, so the tables must be
// built before another channel's header is read.
void olmk::aac::sbr_parse_hdr(int32_t ch, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  sbr->amp_res[ch] = rd(r, 1);
  sd->start_freq = rd(r, 4);
  sd->stop_freq = rd(r, 4);
  sd->xover = rd(r, 3);
  kcmn_bsr_skip(r, 2);
  uint8_t extra1 = rd(r, 1), extra2 = rd(r, 1);
  if (extra1) {
    sd->freq_scale = rd(r, 2);
    sd->alter_scale = rd(r, 1);
    sd->noise_bands = rd(r, 2);
  } else {
    // Absent fields take these defaults, not the values of the previous header.
    sd->freq_scale = 2;
    sd->alter_scale = 1;
    sd->noise_bands = 2;
  }
  if (extra2) {
    sd->lim_bands = rd(r, 2);
    sbr->lim_gains[ch] = rd(r, 2);
    sbr->interpol_freq[ch] = rd(r, 1);
    sbr->smoothing_mode[ch] = rd(r, 1);
  } else {
    sd->lim_bands = 2;
    sbr->lim_gains[ch] = 2;
    sbr->interpol_freq[ch] = 1;
    sbr->smoothing_mode[ch] = 1;
  }
  // The first header (or the first after one that built no tables) builds
  // them whatever its fields hold: the remembered fields are only zeros.
  if (sbr->hdr_count[ch] == 0 || sd->start_freq != sbr->prev_start[ch] || sd->stop_freq != sbr->prev_stop[ch] ||
      sd->xover != sbr->prev_xover[ch] || sd->freq_scale != sbr->prev_fscale[ch] ||
      sd->alter_scale != sbr->prev_alter[ch] || sd->noise_bands != sbr->prev_noise_bands[ch])
    sd->reset[ch] = 1;
  // Saturates: a wrap to 0 would read as "no header".
  if (sbr->hdr_count[ch] < 255) sbr->hdr_count[ch]++;
}

// Returns 0 or KCMN_ERR_SYNTAX. An error can leave ft partly rewritten, so the caller must then
// set hdr_count to 0.
int olmk::aac::calc_freq_tbl(int32_t ch, kaacd_sbr_data *sd, kaacd_sbr_ctx *sbr) {
  kaacd_sbr_freq_tbl &ft = sbr->ft;
  const int ri = sbr->sbr_rate_idx;
  // The start and stop tables both have 14 rows, so 13 is the last index that stays inside them.
  if (ri > 13) return KCMN_ERR_SYNTAX;
  const int32_t fs = kSbrRates[ri];
  const int32_t k0 = kaacd_tbl_sbr_k0[16 * ri + sd->start_freq];
  int32_t k2;
  if (sd->stop_freq <= 13)
    k2 = kaacd_tbl_sbr_k2[14 * ri + sd->stop_freq];
  else
    k2 = (sd->stop_freq == 14 ? 2 : 3) * k0;
  k2 = std::min(k2, 64);
  if (k2 < k0) return KCMN_ERR_SYNTAX;
  const int32_t maxw = fs <= 32000 ? 48 : (fs == 44100 ? 35 : 32);
  if (k2 - k0 > maxw) return KCMN_ERR_SYNTAX;
  if (k0 < 1) return KCMN_ERR_SYNTAX;  // unused rates: nothing to build from

  int32_t nm;
  if (sd->freq_scale == 0) {
    int32_t dk = sd->alter_scale ? 2 : 1;
    // The count is kept even, and the leftover width goes to single bands. With alter_scale 1, a
    // range of 15 gives 8 bands of 2, one too many, so the first shrinks to 1; a range of 9 gives
    // 4 bands, and the last grows to 3.
    int32_t nb = sd->alter_scale ? 2 * ((k2 - k0 + 2) >> 2) : ((k2 - k0) & ~1);
    if (nb < 1 || nb > 48) return KCMN_ERR_SYNTAX;
    int32_t delta[64];
    for (int i = 0; i < nb; ++i) delta[i] = dk;
    int32_t diff = (k2 - k0) - nb * dk;
    for (int i = nb - 1; diff > 0; --i, --diff) delta[i < 0 ? 0 : i]++;
    for (int i = 0; diff < 0 && i < nb; ++i, ++diff) delta[i]--;
    ft.f_master[0] = static_cast<uint8_t>(k0);
    for (int i = 0; i < nb; ++i) {
      if (delta[i] < 1) return KCMN_ERR_SYNTAX;
      ft.f_master[i + 1] = static_cast<uint8_t>(ft.f_master[i] + delta[i]);
    }
    nm = nb;
  } else {
    static const int8_t kBands[3] = {12, 10, 8};
    const int32_t b = kBands[sd->freq_scale - 1] / 2;
    // Above a ratio of about 2.245 the range splits at k1 = 2 * k0, and the upper part gets its
    // own band count.
    const bool two = static_cast<int64_t>(k2) * 8192 > static_cast<int64_t>(k0) * 18390;
    const int32_t k1 = two ? 2 * k0 : k2;
    // Rounding half the count keeps nb0 even: one octave at freq_scale 1 gives h0 = 6 and 12
    // bands.
    int32_t h0 = ((((kaacd_tbl_sbr_log2[k1] - kaacd_tbl_sbr_log2[k0]) >> 1) * b) + (1 << 26)) >> 27;
    if (h0 == 0) return KCMN_ERR_SYNTAX;
    int32_t nb0 = 2 * h0;
    int32_t d0[64], d1[64];
    if (nb0 > 48 || !log_deltas(k0, k1, nb0, d0)) return KCMN_ERR_SYNTAX;
    int32_t vk0[65];
    vk0[0] = k0;
    for (int i = 0; i < nb0; ++i) vk0[i + 1] = vk0[i] + d0[i];
    if (!two) {
      for (int i = 0; i <= nb0; ++i) ft.f_master[i] = static_cast<uint8_t>(vk0[i]);
      nm = nb0;
    } else {
      int32_t w = static_cast<int32_t>(
          (static_cast<int64_t>(((kaacd_tbl_sbr_log2[k2] - kaacd_tbl_sbr_log2[k1]) * b) >> 3) *
           kWarp[sd->alter_scale]) >> 29);
      int32_t h1 = (w + (1 << 24)) >> 25;
      int32_t nb1 = 2 * h1;
      if (nb1 < 1 || nb0 + nb1 > 48 || !log_deltas(k1, k2, nb1, d1)) return KCMN_ERR_SYNTAX;
      // The upper region should not start narrower than the lower one ends. Width moves from its
      // widest band to its narrowest, so k2 stays put: with d0 ending in 3, widths 2, 3, 5, 6
      // become 3, 3, 5, 5.
      if (d0[nb0 - 1] > d1[0]) {
        int32_t change = std::min(d0[nb0 - 1] - d1[0], (d1[nb1 - 1] - d1[0]) >> 1);
        d1[0] += change;
        d1[nb1 - 1] -= change;
        std::sort(d1, d1 + nb1);
      }
      for (int i = 0; i <= nb0; ++i) ft.f_master[i] = static_cast<uint8_t>(vk0[i]);
      int32_t v = k1;
      for (int i = 0; i < nb1; ++i) {
        if (d1[i] < 1) return KCMN_ERR_SYNTAX;
        v += d1[i];
        ft.f_master[nb0 + 1 + i] = static_cast<uint8_t>(v);
      }
      nm = nb0 + nb1;
    }
  }
  ft.n_master = static_cast<uint8_t>(nm);
  if (nm <= sd->xover) return KCMN_ERR_SYNTAX;
  const int32_t nh = nm - sd->xover;
  // Low resolution joins high bands in twos; an odd count leaves the first one alone. Five high
  // bands give low edges fh[0], fh[1], fh[3], fh[5].
  const int32_t nl = nh - (nh >> 1);
  ft.n_high[ch] = static_cast<int8_t>(nh);
  ft.n_low[ch] = static_cast<int8_t>(nl);
  sbr->band_count[ch][0] = static_cast<uint8_t>(nl);
  sbr->band_count[ch][1] = static_cast<uint8_t>(nh);
  uint8_t *fh = ft.f_high[ch], *fl = ft.f_low[ch];
  for (int k = 0; k <= nh; ++k) fh[k] = ft.f_master[sd->xover + k];
  ft.M[ch] = static_cast<uint8_t>(fh[nh] - fh[0]);
  fl[0] = fh[0];
  for (int k = 1; k <= nl; ++k) fl[k] = fh[2 * k - (nh & 1)];

  // noise_bands counts bands per octave: from 16 to 64 at 2 per octave makes 4. The clamp keeps at
  // least one band, even for noise_bands 0.
  int32_t nq = (((kaacd_tbl_sbr_log2[k2] - kaacd_tbl_sbr_log2[fh[0]]) * sd->noise_bands) + (1 << 27)) >> 28;
  nq = std::max(1, std::min(nq, 5));
  ft.n_q[ch] = static_cast<int8_t>(nq);
  ft.f_noise[ch][0] = fl[0];
  for (int k = 1, i = 0; k <= nq; ++k) {
    // Shares the low bands out as evenly as integers allow and always ends at nl: 7 low bands over
    // 3 noise bands end at 2, 4 and 7.
    i = i + (nl - i) / (nq + 1 - k);
    ft.f_noise[ch][k] = fl[i];
  }
  if (fh[0] > 32 || fh[nh] > 64) return KCMN_ERR_SYNTAX;

  // Patches; more than six cannot be stored and refuse the header.
  const int32_t kx = fh[0];
  // usb is the first band not yet covered, msb bounds how far the next patch may reach, and np
  // counts the patches kept.
  int32_t np = 0, msb = k0, usb = kx;
  const int32_t goal = kGoalSb[ri < 13 ? ri : 12];
  int32_t k = nm;
  if (goal < fh[nh]) {
    for (k = 0; k < nm && ft.f_master[k] < goal; ++k) {
    }
  }
  int32_t pn[8], ps[8];
  for (int pass = 0;; ++pass) {
    if (pass > 64) return KCMN_ERR_SYNTAX;
    int32_t j = k, sb = 0, odd = 0;
    for (;;) {
      sb = ft.f_master[j];
      // odd keeps the copy distance even. With k0 12, usb 14 and sb 21 it is 1, so 7 bands are
      // copied from 4 up to 14, a distance of 10.
      odd = (sb + k0) & 1;
      if (sb <= k0 - 1 + msb - odd || j == 0) break;
      --j;
    }
    if (np >= 8) return KCMN_ERR_SYNTAX;
    int32_t num = std::max(sb - usb, 0);
    pn[np] = num;
    ps[np] = k0 - odd - num;
    if (sb > usb) {
      usb = msb = sb;
      ++np;
    } else {
      // An empty patch is not counted; its slot is reused, and the next pass searches with the
      // reach taken from kx.
      msb = kx;
    }
    if (ft.f_master[k] - sb < 3) k = nm;
    if (sb == fh[nh]) break;
  }
  // A last patch under 3 bands is dropped unless it is the only one.
  if (np >= 2 && pn[np - 1] < 3) --np;
  if (np > 6) return KCMN_ERR_SYNTAX;
  for (int i = 0; i < np; ++i) {
    if (ps[i] < 0) return KCMN_ERR_SYNTAX;  // a source band below 0 cannot be read
    ft.patch_num_sb[ch][i] = static_cast<uint8_t>(pn[i]);
    ft.patch_start_sb[ch][i] = static_cast<uint8_t>(ps[i]);
  }
  ft.num_patches[ch] = static_cast<int8_t>(np);

  uint8_t *fli = ft.f_lim[ch];
  if (sd->lim_bands == 0) {
    fli[0] = fl[0];
    fli[1] = fl[nl];
    ft.n_lim[ch] = 1;
  } else {
    const int32_t thr = kLimThr[sd->lim_bands - 1];
    int32_t pb[8];
    pb[0] = kx;
    for (int j = 1; j <= np; ++j) pb[j] = pb[j - 1] + pn[j - 1];
    int32_t cnt = 0;
    for (int i = 0; i <= nl; ++i) fli[cnt++] = fl[i];
    for (int j = 1; j < np; ++j) fli[cnt++] = static_cast<uint8_t>(pb[j]);
    std::sort(fli, fli + cnt);
    int32_t nr = cnt - 1;
    // Patch borders take precedence in the merge below. kx is one of them, so the first edge is
    // never removed.
    auto is_pb = [&](int32_t v) {
      for (int j = 0; j <= np; ++j)
        if (pb[j] == v) return true;
      return false;
    };
    auto remove = [&](int32_t at) {
      for (int i = at; i < nr; ++i) fli[i] = fli[i + 1];
      --nr;
    };
    int32_t kk = 1;
    while (kk <= nr) {
      // At lim_bands 2, edges 20 and 23 (0.20 octave) merge while 20 and 24 (0.26) stay. After a
      // removal kk stands still, so the new neighbours are compared too.
      if (kaacd_tbl_sbr_log2[fli[kk]] - kaacd_tbl_sbr_log2[fli[kk - 1]] >= thr) {
        ++kk;
      } else if (fli[kk] == fli[kk - 1]) {
        remove(kk);
      } else if (is_pb(fli[kk])) {
        if (is_pb(fli[kk - 1]))
          ++kk;
        else
          remove(kk - 1);
      } else {
        remove(kk);
      }
    }
    ft.n_lim[ch] = static_cast<int8_t>(nr);
  }
  ft.kx[ch] = static_cast<uint8_t>(kx);
  return 0;
}

// kx_prev and M_prev are left out: they are the second channel's own history, which carry_limits
// updates.
void olmk::aac::copy_freq_tbl(int32_t ch, kaacd_sbr_ctx *sbr) {
  if (ch + 1 >= KSBR_CH) return;
  kaacd_sbr_freq_tbl &ft = sbr->ft;
  const int d = ch + 1;
  std::memcpy(ft.f_high[d], ft.f_high[ch], sizeof ft.f_high[0]);
  std::memcpy(ft.f_low[d], ft.f_low[ch], sizeof ft.f_low[0]);
  std::memcpy(ft.f_lim[d], ft.f_lim[ch], sizeof ft.f_lim[0]);
  std::memcpy(ft.f_noise[d], ft.f_noise[ch], sizeof ft.f_noise[0]);
  std::memcpy(ft.patch_start_sb[d], ft.patch_start_sb[ch], sizeof ft.patch_start_sb[0]);
  std::memcpy(ft.patch_num_sb[d], ft.patch_num_sb[ch], sizeof ft.patch_num_sb[0]);
  ft.n_q[d] = ft.n_q[ch];
  ft.n_high[d] = ft.n_high[ch];
  ft.n_low[d] = ft.n_low[ch];
  ft.num_patches[d] = ft.num_patches[ch];
  ft.n_lim[d] = ft.n_lim[ch];
  ft.kx[d] = ft.kx[ch];
  ft.M[d] = ft.M[ch];
  sbr->band_count[d][0] = sbr->band_count[ch][0];
  sbr->band_count[d][1] = sbr->band_count[ch][1];
  sbr->amp_res[d] = sbr->amp_res[ch];
  sbr->lim_gains[d] = sbr->lim_gains[ch];
  sbr->interpol_freq[d] = sbr->interpol_freq[ch];
  sbr->smoothing_mode[d] = sbr->smoothing_mode[ch];
  sbr->hdr_count[d] = sbr->hdr_count[ch];
}

namespace {

void header_and_tables(int32_t ch, bool pair, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd,
                       bool clear_valid) {
  sbr_parse_hdr(ch, r, sbr, sd);
  if (sd->reset[ch]) {
    // Remembered before the build, so that an identical header later does not raise reset again
    // once the tables stand.
    sbr->prev_start[ch] = sd->start_freq;
    sbr->prev_stop[ch] = sd->stop_freq;
    sbr->prev_fscale[ch] = sd->freq_scale;
    sbr->prev_alter[ch] = sd->alter_scale;
    sbr->prev_xover[ch] = sd->xover;
    sbr->prev_noise_bands[ch] = sd->noise_bands;
    if (calc_freq_tbl(ch, sd, sbr) != 0) {
      sbr->hdr_count[ch] = 0;
      if (clear_valid) sd->valid[ch] = 0;
      if (pair && ch + 1 < KSBR_CH) {
        sbr->hdr_count[ch + 1] = 0;
        if (clear_valid) sd->valid[ch + 1] = 0;
      }
    }
  }
  if (pair && ch + 1 < KSBR_CH) {
    sd->reset[ch + 1] = sd->reset[ch];
    copy_freq_tbl(ch, sbr);
  }
}

}  // namespace

int olmk::aac::sbr_extension_data(int32_t ch, int32_t type, kcmn_bsr *r, int32_t *bits, kaacd_sbr_ctx *sbr,
                             kaacd_sbr_data *sd, uint8_t *ps_found) {
  if (ch < 0 || ch >= KSBR_CH) return 0;
  const int32_t count = *bits;
  const int32_t p0 = bits_done(r);
  const bool pair = sbr->elem_type[ch] == KAACD_ID_CPE;
  if (type == 14) kcmn_bsr_skip(r, 10);
  if (kcmn_bsr_read1(r) == 1u) header_and_tables(ch, pair, r, sbr, sd, true);
  if (sbr->hdr_count[ch] >= 1) {
    sd->valid[ch] = 1;
    if (pair && ch + 1 < KSBR_CH) sd->valid[ch + 1] = 1;
    sbr_parse_data(ch, count - (bits_done(r) - p0), r, sbr, sd, ps_found);
  }
  // The reader must end exactly count bits after p0, whatever was parsed: with 100 given and 87
  // used, 13 are skipped.
  int32_t left = count - (bits_done(r) - p0);
  if (left >= 1) skip_bits(r, left);
  return 0;
}

int olmk::aac::eld_sbr_parse(int32_t ch, int32_t is_config, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  // The configuration branch copies to ch + 1 even without a pair, so that channel must exist.
  if (ch < 0 || ch + 1 >= KSBR_CH) return 0;
  if (is_config) {
    sbr_parse_hdr(ch, r, sbr, sd);
    if (sd->reset[ch]) {
      sbr->prev_start[ch] = sd->start_freq;
      sbr->prev_stop[ch] = sd->stop_freq;
      sbr->prev_fscale[ch] = sd->freq_scale;
      sbr->prev_alter[ch] = sd->alter_scale;
      sbr->prev_xover[ch] = sd->xover;
      sbr->prev_noise_bands[ch] = sd->noise_bands;
      if (calc_freq_tbl(ch, sd, sbr) != 0) sbr->hdr_count[ch] = 0;
    }
    sd->reset[ch + 1] = sd->reset[ch];
    copy_freq_tbl(ch, sbr);
    return 0;
  }
  const bool pair = sbr->elem_type[ch] == KAACD_ID_CPE;
  if (sbr->eld_crc) kcmn_bsr_skip(r, 10);
  // valid needs no clearing, as it is set below in any case; after a failed build hdr_count 0
  // alone sends dec_sbr_ld into copy mode.
  if (kcmn_bsr_read1(r) == 1u) header_and_tables(ch, pair, r, sbr, sd, false);
  uint8_t own_ps = 0;
  sbr_parse_data(ch, 8 * r->size - bits_done(r), r, sbr, sd, &own_ps);
  sd->valid[ch] = 1;
  if (pair) sd->valid[ch + 1] = 1;
  return 0;
}
