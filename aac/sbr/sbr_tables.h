// SBR and parametric-stereo constant tables (sbr_tables.cpp).
#pragma once

#include <cstdint>

#include "olmkac/exports/aac.h"

extern "C" {
// Ten SBR code books as trees of signed byte pairs (a leaf holds symbol - 64),
// in the order t/f env 1.5 dB, t/f env balance 1.5 dB, t/f env 3.0 dB,
// t/f env balance 3.0 dB, t noise 3.0 dB, t noise balance 3.0 dB; the offsets
// count node pairs.
KCMN_API extern const int8_t kaacd_tbl_sbr_huff[1188];
KCMN_API extern const uint16_t kaacd_tbl_sbr_huff_off[10];
// Parametric-stereo trees: iid default df/dt, iid fine df/dt, icc df/dt, ipd df/dt, opd df/dt.
KCMN_API extern const int8_t kaacd_tbl_ps_huff[464];
KCMN_API extern const uint16_t kaacd_tbl_ps_huff_off[10];
KCMN_API extern const int8_t kaacd_tbl_sbr_k0[224];
KCMN_API extern const int8_t kaacd_tbl_sbr_k2[196];
KCMN_API extern const int32_t kaacd_tbl_sbr_log2[65];
KCMN_API extern const uint32_t kaacd_tbl_sbr_ln[65];
KCMN_API extern const int32_t kaacd_tbl_sbr_pan[49];
KCMN_API extern const int32_t kaacd_tbl_sbr_recip[64];  // entry n-1: 2^31 / n
KCMN_API extern const int32_t kaacd_tbl_ps_iid_scale_def[15];
KCMN_API extern const int32_t kaacd_tbl_ps_cos_beta_def[64];
KCMN_API extern const int32_t kaacd_tbl_ps_sin_beta_def[64];
KCMN_API extern const int32_t kaacd_tbl_ps_alpha_b_def[120];
KCMN_API extern const int32_t kaacd_tbl_ps_cos_gamma_def[64];
KCMN_API extern const int32_t kaacd_tbl_ps_sin_gamma_def[64];
KCMN_API extern const int32_t kaacd_tbl_ps_iid_scale_fine[31];
KCMN_API extern const int32_t kaacd_tbl_ps_cos_beta_fine[128];
KCMN_API extern const int32_t kaacd_tbl_ps_sin_beta_fine[128];
KCMN_API extern const int32_t kaacd_tbl_ps_alpha_b_fine[248];
KCMN_API extern const int32_t kaacd_tbl_ps_cos_gamma_fine[128];
KCMN_API extern const int32_t kaacd_tbl_ps_sin_gamma_fine[128];
KCMN_API extern const int32_t kaacd_tbl_ps_cos_alpha[8];
KCMN_API extern const int32_t kaacd_tbl_ps_sin_alpha[8];
KCMN_API extern const int32_t kaacd_tbl_ps_ipd_cos[9];
KCMN_API extern const int32_t kaacd_tbl_ps_ipd_sin[9];
KCMN_API extern const int32_t kaacd_tbl_cos_12chl_real[156];
KCMN_API extern const int32_t kaacd_tbl_cos_12chl_imag[156];
KCMN_API extern const int32_t kaacd_tbl_ps_frac_qmf[128];
KCMN_API extern const int32_t kaacd_tbl_ps_link_qmf[384];
KCMN_API extern const int32_t kaacd_tbl_ps_frac_sub20[24];
KCMN_API extern const int32_t kaacd_tbl_ps_link_sub20[72];
KCMN_API extern const int32_t kaacd_tbl_ps_frac_sub34[64];
KCMN_API extern const int32_t kaacd_tbl_ps_link_sub34[192];
}
extern "C" {
KCMN_API extern const int32_t kaacd_tbl_sbr_fft32_w[32];  // (cos, sin) of 2 pi k / 32, Q31
// Twiddle k as the four-lane transform takes it (eight words each): |cos|
// and sin, then -(cos + sin) 2^31 and -(cos - sin) 2^31 modulo 2^64, low
// word first.
KCMN_API extern const uint32_t kaacd_tbl_sbr_fft32_lane_tw[128];
KCMN_API extern const int32_t kaacd_tbl_sbr_pre_tw[64];   // (cos, sin) of pi (4k + 1) / 256
KCMN_API extern const int32_t kaacd_tbl_sbr_pre_tw_runs[64];  // the cosines at k, the sines at 32 + k
KCMN_API extern const int32_t kaacd_tbl_sbr_post_tw[66];  // (cos, sin) of h pi / 64, h = 0..32
KCMN_API extern const int32_t kaacd_tbl_sbr_post_tw_runs[64];  // h = 0..31: the cosines at h, the sines at 32 + h
// Word m of the QMF window's even words (word 2m of kaacd_tbl_sbr_qmf_coef),
// the only ones the analysis takes.
KCMN_API extern const int32_t kaacd_tbl_sbr_qmf_coef_even[320];
// The synthesis window sums' taps tap by tap, each with its sign bit flipped
// (plus 2^31, modulo 2^32): word 64t + n is output n's tap t, word 160 (n >>
// 4) + 32 (t >> 1) + 16 (t & 1) + (n & 15) of kaacd_tbl_sbr_qmf_coef.
KCMN_API extern const uint32_t kaacd_tbl_sbr_syn_taps_flipped[640];
}
extern "C" {
KCMN_API extern const int32_t kaacd_tbl_ps_mod4_real[52];
KCMN_API extern const int32_t kaacd_tbl_ps_mod4_imag[52];
KCMN_API extern const int32_t kaacd_tbl_ps_mod8_real[104];
KCMN_API extern const int32_t kaacd_tbl_ps_mod8_imag[104];
}
