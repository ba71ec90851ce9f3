// Version 3 stages of the WMA core that the Pro, Lossless and extension
// decoders call: the lapped-transform window, fold and overlap-add of the
// reconstruction tiles, the coefficient scaling and the channel transforms.
// An internal C++ header: these keep C linkage because the library exports
// them under these names (for its tests), but they take the decoder's own
// records, so no C caller can use them and they stay out of the C headers
// under include/ (the C-typed kernels and tables are in olmkac/exports/wma.h).
#pragma once

#include <cstdint>

#include "wma/core/records.h"
#include "olmkac/exports/wma.h"

extern "C" {
// Lapped transform pieces (every size at most 8192, counts multiples of 4).
KCMN_API void kwmad_apply_win(olmk::wma::AudObj *obj, int32_t *buf, int32_t prev, int32_t cur, int32_t next,
                              uint8_t use_overlap_points);
KCMN_API int32_t kwmad_ola_v3(olmk::wma::AudObj *obj, int32_t *out, int32_t *hist, int32_t *cur, int32_t *hist2,
                              int32_t *cur2, int32_t prev, int32_t size, uint8_t single, uint8_t complex,
                              uint8_t reverse, uint8_t use_overlap_points);
}

extern "C" {
// Version 3 coefficient scaling around the channel and inverse transforms.
KCMN_API int32_t kwmad_pre_scale_quant_v3(olmk::wma::AudObj *obj, int32_t common);
KCMN_API int32_t kwmad_pre_scale_coeffs_v3(olmk::wma::AudObj *obj, int32_t target, int32_t mode, int32_t common);
KCMN_API int32_t kwmad_inv_weight_spec_v3(olmk::wma::AudObj *obj, olmk::wma::PcInfo *pc, uint8_t updated);
KCMN_API int32_t kwmad_post_scale_coeffs_v3(olmk::wma::AudObj *obj);
KCMN_API void kwmad_low_pass2(olmk::wma::DecCtx *ctx, int32_t *coef, uint32_t n);
}

extern "C" {
// Version 3 channel-group transforms.
KCMN_API int32_t kwmad_ch_xform(olmk::wma::DecCtx *ctx);
KCMN_API int32_t kwmad_inv_mct_v3(olmk::wma::AudObj *obj, int32_t stage);
}
