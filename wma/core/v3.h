// Version 3 stages of the WMA core that the Pro, Lossless and extension
// decoders call: the lapped-transform window, fold and overlap-add of the
// reconstruction tiles, and the post-processing of version 3 PCM.
#pragma once

#include <cstdint>

#include "wma/core/records.h"

extern "C" {
// Lapped transform pieces (every size at most 8192, counts multiples of 4).
KCMN_API void kwmad_app_win_loop(int32_t first, int32_t second, int32_t step, int32_t count, int32_t direction,
                                 int32_t *lo, int32_t *hi);
KCMN_API void kwmad_apply_win(wma::AudObj *obj, int32_t *buf, int32_t prev, int32_t cur, int32_t next,
                              uint8_t use_overlap_points);
KCMN_API void kwmad_apply_reflection_v3(int32_t *buf, int32_t n);
KCMN_API void kwmad_ola_v3_dct_flip_loop(int32_t sine, int32_t cosine, int32_t step, int32_t count,
                                         const int32_t *x_fwd, const int32_t *y_back, int32_t *out_lo,
                                         int32_t *out_hi);
KCMN_API void kwmad_ola_v3_dct_no_flip_loop(int32_t sine, int32_t cosine, int32_t step, int32_t count,
                                            const int32_t *x_back, const int32_t *y_fwd, int32_t *out_lo,
                                            int32_t *out_hi);
KCMN_API int32_t kwmad_ola_v3(wma::AudObj *obj, int32_t *out, int32_t *hist, int32_t *cur, int32_t *hist2,
                              int32_t *cur2, int32_t prev, int32_t size, uint8_t single, uint8_t complex,
                              uint8_t reverse, uint8_t use_overlap_points);
KCMN_API void kwmad_shift_history_v3(int32_t *dst, const int32_t *src, int32_t n, uint8_t second_half);
}

extern "C" {
// Version 3 coefficient scaling around the channel and inverse transforms.
KCMN_API void kwmad_find_max(const int32_t *x, int32_t n, uint64_t *out);
KCMN_API int32_t kwmad_pre_scale_quant_v3(wma::AudObj *obj, int32_t common);
KCMN_API int32_t kwmad_pre_scale_coeffs_v3(wma::AudObj *obj, int32_t target, int32_t mode, int32_t common);
KCMN_API int32_t kwmad_inv_weight_spec_v3(wma::AudObj *obj, wma::PcInfo *pc, uint8_t updated);
KCMN_API int32_t kwmad_post_scale_coeffs_v3(wma::AudObj *obj);
KCMN_API void kwmad_low_pass2(wma::DecCtx *ctx, int32_t *coef, uint32_t n);
}

extern "C" {
// Version 3 channel-group transforms.
KCMN_API int32_t kwmad_ch_xform(wma::DecCtx *ctx);
KCMN_API int32_t kwmad_inv_mct_v3(wma::AudObj *obj, int32_t stage);
}
