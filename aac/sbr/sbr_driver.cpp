// SBR frame driver: state reset, per-channel chain and the parametric-stereo path.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/sbr/sbr.h"

using namespace olmk::aac;

namespace {

constexpr int kRow = 128;  // words per QMF slot row

void carry_limits(int32_t c, kaacd_sbr_ctx *sbr) {
  kaacd_sbr_freq_tbl &ft = sbr->ft;
  ft.kx_prev[c] = ft.kx[c];
  if (sbr->hdr_count[c] >= 1) {
    ft.M_prev[c] = ft.M[c];
  } else {
    ft.M[c] = 32;
    ft.M_prev[c] = 32;
  }
}

// The low-delay banks keep two history rows and no delay between analysis
// and synthesis.
void dec_sbr_ld(int32_t channels, kaacd_work *w, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  const int32_t S = sbr->qmf_slots;
  if (S < 1 || S > 16) return;
  int32_t *mat = &sd->qmf[0][0][0];
  for (int c = 0; c < channels; ++c) {
    const uint8_t type = sbr->elem_type[c];
    if (type == 2 || type > 3) return;
    const bool full = (type == 0 || type == 1) && sbr->hdr_count[c] >= 1 && sd->valid[c] != 0;
    if (!full) sbr->ft.kx[c] = 32;
    int32_t *hist = sbr->qmf_hist + 1024 * c;
    std::memcpy(mat, hist, 2 * kRow * sizeof(int32_t));
    kaacld_sbr_anal(c, w->sig[c], sbr, sd);
    // The analysis leaves the high band alone; without this, the synthesis
    // would take what another channel or frame left there wherever the HF
    // stages write nothing (all of it in copy mode).
    for (int l = 2; l < S + 2; ++l) std::memset(&sd->qmf[l][32][0], 0, 64 * sizeof(int32_t));
    if (full) {
      sbr_hf_generate(c, sbr, sd);
      sbr_hf_adjust(c, sbr, sd);
    }
    kaacld_sbr_synth(c, sbr, sd, w->sig[c]);
    std::memcpy(hist, mat + S * kRow, 2 * kRow * sizeof(int32_t));
    carry_limits(c, sbr);
  }
}

}  // namespace

void olmk::aac::sbr_init(kaacd_sbr_ctx *sbr, kaacd_ps_ctx *ps) {
  for (int c = 0; c < KSBR_CH; ++c) {
    sbr->ana_pos[c] = 0;
    sbr->syn_pos[c] = 0;
    sbr->prev_start[c] = sbr->prev_stop[c] = sbr->prev_xover[c] = 0;
    sbr->prev_fscale[c] = sbr->prev_alter[c] = sbr->prev_noise_bands[c] = 0;
    sbr->prev_last_fres[c] = 0;
    sbr->prev_le[c] = 0;
    sbr->prev_trans[c] = -1;
    sbr->hdr_count[c] = 0;
  }
  if (!ps) return;
  for (int i = 0; i < 3; ++i) {
    ps->link_pos[i] = 0;
    ps->link_len[i] = static_cast<int8_t>(3 + i);
  }
  for (int k = 0; k < 64; ++k) {
    ps->qmf_delay_len[k] = k <= 34 ? 14 : 1;
    ps->qmf_delay_pos[k] = 0;
  }
  ps->sub_delay_pos = 0;
  ps->band34 = 0;
  for (int b = 0; b < 34; ++b) {
    ps->h_re_prev[b][0] = 1 << 28;
    ps->h_re_prev[b][1] = 1 << 28;
  }
}

void olmk::aac::dec_sbr(int32_t channels, kaacd_work *w, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  if (channels < 1) return;
  if (channels > KSBR_CH) channels = KSBR_CH;
  const bool eld = (sbr->tool_flags & KAACD_TF_ELD) != 0;
  int32_t *mat = &sd->qmf[0][0][0];
  if (eld) {
    dec_sbr_ld(channels, w, sbr, sd);
    return;
  }
  for (int c = 0; c < channels; ++c) {
    const uint8_t type = sbr->elem_type[c];
    if (type == 2 || type > 3) return;
    bool full = (type == 0 || type == 1) && sbr->hdr_count[c] >= 1 && sd->valid[c] != 0;
    if (!full) sbr->ft.kx[c] = 32;
    int32_t *hist = sbr->qmf_hist + 1024 * c;
    std::memcpy(mat, hist, 8 * kRow * sizeof(int32_t));
    kaacd_a_fb(c, sbr->hdr_count[c] >= 1 ? sbr->ft.kx[c] : 32, w->sig[c], sbr, sd);
    int32_t *cur = w->sig[c];
    if (!full) {
      kaacd_s_fb(c, 0, 32, 32, mat, sbr, &cur);
    } else {
      int32_t b = sd->t_E[c][0];
      sbr_hf_generate(c, sbr, sd);
      sbr_hf_adjust(c, sbr, sd);
      kaacd_s_fb(c, 0, b, sbr->ft.kx_prev[c] + sbr->ft.M_prev[c], mat, sbr, &cur);
      kaacd_s_fb(c, b, 32, sbr->ft.kx[c] + sbr->ft.M[c], mat, sbr, &cur);
    }
    std::memcpy(hist, mat + 32 * kRow, 8 * kRow * sizeof(int32_t));
    carry_limits(c, sbr);
  }
}

void olmk::aac::parametric_stereo_path(kaacd_hdl *h, int32_t *channels) {
  kaacd_work *w = h->work;
  kaacd_sbr_ctx *sbr = h->sbr;
  kaacd_sbr_data *sd = &w->sbr;
  *channels = 2;
  h->map[0] = 0;
  h->map[1] = 1;
  w->num_ch = 2;
  const uint8_t type = sbr->elem_type[0];
  bool full;
  if (type == 0 || type == 1)
    full = sbr->hdr_count[0] >= 1;
  else if (type == 3)
    full = false;
  else
    return;
  if (!full) sbr->ft.kx[0] = 32;
  // The right channel's bands are never cleared nor given a history: the
  // stereo tools write every band of every slot its synthesis reads before
  // it is read, and every transient and power word they read. Its history
  // is kept only for a later frame without stereo data (two channels).
  int32_t *left = &sd->qmf[0][0][0], *right = &sd->ps.qmf_r[0][0][0];
  int32_t *hist_l = sbr->qmf_hist, *hist_r = sbr->qmf_hist + 1024;
  constexpr size_t kHistBytes = 8 * kRow * sizeof(int32_t);
  std::memcpy(left, hist_l, kHistBytes);
  kaacd_a_fb(0, full ? sbr->ft.kx[0] : 32, w->sig[0], sbr, sd);
  int32_t *cur0 = w->sig[0], *cur1 = w->sig[1];
  if (!full) {
    // Both channels are the left one.
    kaacd_s_fb(0, 0, 32, 32, left, sbr, &cur0);
    kaacd_s_fb(1, 0, 32, 32, left, sbr, &cur1);
    std::memcpy(hist_l, left + 32 * kRow, kHistBytes);
    std::memcpy(hist_r, left + 32 * kRow, kHistBytes);
  } else {
    sbr_hf_generate(0, sbr, sd);
    sbr_hf_adjust(0, sbr, sd);
    std::memcpy(hist_l, left + 32 * kRow, kHistBytes);
    std::memset(hist_r, 0, kHistBytes);
    ps_apply(sbr->ps, &sd->ps, sd->qmf, sd->ps.qmf_r);
    const int32_t b = sd->t_E[0][0];
    kaacd_s_fb(0, 0, b, sbr->ft.kx_prev[0] + sbr->ft.M_prev[0], left, sbr, &cur0);
    kaacd_s_fb(0, b, 32, sbr->ft.kx[0] + sbr->ft.M[0], left, sbr, &cur0);
    kaacd_s_fb(1, 0, 32, sbr->ft.kx[0] + sbr->ft.M[0], right, sbr, &cur1);
  }
  carry_limits(0, sbr);
}
