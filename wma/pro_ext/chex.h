// Channel extension: band layouts of a tile, the per-band channel matrix and
// the vector kernels of the reconstruction.
#pragma once

#include <cstdint>

#include "wma/pro_ext/recon_proc.h"
#include "olmkac/exports/wma.h"

namespace olmk::wma {

int32_t kwmadp_chex_init_tile_config(kwmadp_chex_state *chex, kwmadp_chex_tile *tile, bool use_next, int32_t size);
void kwmadp_comp_lr_params_4m_pw_mtx(kwmadp_chex_state *chex, const kwmadp_chex_tile *tile, int32_t P, int32_t C,
                                     int32_t A, int32_t *row);
void kwmadp_comp_lr_params_4m_pw_mtx_lmrm(kwmadp_chex_state *chex, const kwmadp_chex_tile *tile, int32_t X, int32_t Y,
                                          int32_t Z, int32_t *row);
void kwmadp_cx_rf_loop(int32_t n, int32_t tap, const int32_t *a, const int32_t *b, int32_t *d);
void kwmadp_chex_cbsc(const int32_t *x, int32_t n, int64_t *sum);
void chex_recon_mono_ddo_scale(int32_t n, int32_t g, const int32_t *in, int32_t *out);
void chex_recon_mono_ddo_mla(int32_t n, int32_t g, const int32_t *in, int32_t *out);
// Channel roles of the super-frame's groups: which member carries the coded
// signal and which are rebuilt.
int32_t kwmadp_chex_tile_init(ReconEnv *env);
// Rebuilds channel ch of the tile in place (size words); scratch holds L words.
int32_t kwmadp_chex_recon_ch(ReconEnv *env, kwmadp_chex_tile *tile, int32_t ch, int32_t *coefs, int32_t *scratch);
// Channel-extension state of a decoder: band tables of the plus mode (2 or
// 3), the default configuration and the reverberator.
int32_t chex_state_setup(kwmadp_chex_state *chex, int32_t plus_mode, int32_t L, int32_t sample_rate, int32_t channels);
// Reverberation record of the default layout at the largest tile L.
int32_t chex_reverb_setup(kwmadp_chex_state *chex, int32_t L, int32_t sample_rate, int32_t channels);
void chex_reverb_free(kwmadp_chex_state *chex);
// Frees what the channel-extension state holds; a missing state is ignored.
void kwmadp_chex_free(ReconEnv *env);
void chex_reverb_clear(kwmadp_chex_state *chex);

// Table cosine of a Q22 angle (radians), Q22.
int32_t chex_cos_q22(int32_t A);
// Q22 square root.
int32_t chex_sqrt22(int32_t v);

}  // namespace olmk::wma
