// SBR and parametric-stereo state. The decoder records kaacd_sbr_ctx,
// kaacd_sbr_data and kaacd_ps_ctx derive from these blocks; every per-channel
// array is indexed by the core decoder's channel number.
#pragma once

#include <cstdint>

// Holds the SBR and parametric-stereo data in two lifetimes. The state structs carry what one
// frame leaves for the next, while the frame struct and its stereo scratch hold what is parsed and
// computed for the current one. Header parsing fills kaacd_sbr_freq_tbl, and the filter banks and
// high-band stages take their band limits from it.
constexpr int KSBR_CH = 8;

struct kaacd_sbr_freq_tbl {
  // First high band and number of high bands; the _prev pair holds the last frame's limits, which
  // the synthesis uses for slots before t_E[c][0].
  uint8_t kx[KSBR_CH];
  uint8_t kx_prev[KSBR_CH];
  uint8_t M[KSBR_CH];
  uint8_t M_prev[KSBR_CH];
  int8_t n_q[KSBR_CH];
  // The master list is single: each build overwrites it, after which the per-channel tables hold
  // their own copies of the edges.
  uint8_t n_master;
  int8_t n_high[KSBR_CH];
  int8_t n_low[KSBR_CH];
  int8_t n_lim[KSBR_CH];
  int8_t num_patches[KSBR_CH];
  uint8_t f_master[49];
  // Band tables store edges, one more than the bands: 48 high, 24 low and 5 noise bands at most.
  uint8_t f_high[KSBR_CH][49];
  uint8_t f_low[KSBR_CH][25];
  uint8_t f_noise[KSBR_CH][6];
  uint8_t f_lim[KSBR_CH][32];  // room for every limiter candidate before merging
  uint8_t patch_num_sb[KSBR_CH][6];
  uint8_t patch_start_sb[KSBR_CH][6];
};

struct kaacd_sbr_state {
  int32_t gain_hist[KSBR_CH][5][48];
  int32_t noise_hist[KSBR_CH][5][48];
  int32_t ana_pos[KSBR_CH];
  int32_t syn_pos[KSBR_CH];
  int32_t chirp_prev[KSBR_CH][5];
  int32_t noise_idx[KSBR_CH];
  int32_t sin_phase[KSBR_CH];
  int32_t smooth_pos[KSBR_CH];
  int8_t bs_pointer[KSBR_CH];
  uint8_t frame_class[KSBR_CH];
  uint8_t amp_res[KSBR_CH];
  uint8_t lim_gains[KSBR_CH];
  uint8_t interpol_freq[KSBR_CH];
  uint8_t smoothing_mode[KSBR_CH];
  // Header fields behind the current tables; a header that differs from them raises reset.
  uint8_t prev_start[KSBR_CH];
  uint8_t prev_stop[KSBR_CH];
  uint8_t prev_xover[KSBR_CH];
  uint8_t prev_fscale[KSBR_CH];
  uint8_t prev_alter[KSBR_CH];
  uint8_t prev_noise_bands[KSBR_CH];
  uint8_t coupling[KSBR_CH];
  uint8_t prev_last_fres[KSBR_CH];
  int8_t prev_le[KSBR_CH];
  int8_t prev_lq[KSBR_CH];
  // Number of bands at low resolution [0] and high resolution [1].
  uint8_t band_count[KSBR_CH][2];
  int8_t prev_trans[KSBR_CH];
  int8_t env_sf[KSBR_CH][5][48];
  int8_t noise_sf[KSBR_CH][2][5];
  uint8_t prev_ah_flag[KSBR_CH];
  uint8_t prev_ah[KSBR_CH][49];
  uint8_t prev_invf[KSBR_CH][5];
  kaacd_sbr_freq_tbl ft;
  int32_t ref_energy[KSBR_CH];
};

// Per-frame parametric-stereo scratch; a region of kaacd_sbr_data.
struct kaacd_ps_work {
  int32_t hyb_in[44][2];
  int32_t hyb_l[32][32][2];
  int32_t hyb_r[32][32][2];
  int32_t qmf_r[40][64][2];
  int32_t trans[32][34];
  int32_t power[32][34];
  int32_t h_re[34][4];
  int32_t h_im[34][4];
  int8_t iid[5][34];
  int8_t icc[5][34];
  int8_t ipd[5][17];
  int8_t opd[5][17];
  uint8_t mix_b;
  int8_t frame_class;
  int8_t num_env;
  int8_t border[6];
  uint8_t valid;
  int32_t n_groups;
  int32_t n_hyb_groups;
  int32_t n_par;
  int32_t n_split;
  const uint8_t *borders;
  const uint16_t *group_par;
};

struct kaacd_sbr_frame {
  uint8_t start_freq, stop_freq, xover, freq_scale, alter_scale, noise_bands, lim_bands;
  // Raised when the header calls for new band tables.
  uint8_t reset[KSBR_CH];
  uint8_t valid[KSBR_CH];
  uint32_t env_mant[KSBR_CH][5][48];
  uint32_t noise_val[KSBR_CH][2][5];
  uint8_t freq_res[KSBR_CH][6];
  uint8_t frame_amp_res[KSBR_CH];
  uint8_t ah_flag[KSBR_CH];
  uint8_t ah[KSBR_CH][49];
  uint8_t invf[KSBR_CH][5];
  int8_t L_E[KSBR_CH];
  int8_t L_Q[KSBR_CH];
  uint8_t t_E[KSBR_CH][6];
  uint8_t t_Q[KSBR_CH][3];
  int8_t env_exp[KSBR_CH][5];
  uint8_t df_env[KSBR_CH][6];
  uint8_t df_noise[KSBR_CH][3];
  int8_t l_A[KSBR_CH];
  // Shared by the channels in turn. The driver puts 8 history rows ahead of the 32 new slots and
  // saves the last 8 for the next frame; the low-delay path uses 2.
  int32_t qmf[40][64][2];  // slot rows of 64 complex bands
  kaacd_ps_work ps;
};

struct kaacd_ps_state {
  int32_t hyb_hist[5][12][2];
  int32_t tr_pow[34];
  int32_t tr_peak[34];
  int32_t tr_diff[34];
  // The first two words of each row start at 1 << 28.
  int32_t h_re_prev[34][4];
  int32_t h_im_prev[34][4];
  int32_t sub_delay[2][32][2];
  // Three links with room for 5 entries each; sbr_init sets their lengths to 3, 4 and 5.
  int32_t sub_link[3][5][32][2];
  int8_t iid_prev[34];
  int8_t icc_prev[34];
  int8_t ipd_prev[17];
  int8_t opd_prev[17];
  int8_t ipd_h1[17];
  int8_t opd_h1[17];
  int8_t ipd_h2[17];
  int8_t opd_h2[17];
  uint8_t iid_dt[5];
  uint8_t icc_dt[5];
  uint8_t ipd_dt[5];
  uint8_t opd_dt[5];
  int8_t link_pos[3];
  int8_t link_len[3];
  // Starts at 14 for bands 0 to 34 and 1 above.
  uint8_t qmf_delay_len[64];
  uint8_t qmf_delay_pos[64];
  uint8_t sub_delay_pos;
  uint8_t header_seen;
  uint8_t enable_iid, enable_icc, enable_ipdopd, enable_ext;
  int8_t iid_mode, icc_mode;
  uint8_t ipd_mode;
  uint8_t n_iid, n_icc, n_ipd;
  uint32_t band34;
  uint32_t band34_prev;
};
