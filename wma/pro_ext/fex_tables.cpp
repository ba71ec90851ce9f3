// Frequency-extension band-size multipliers of the four size classes and peak thresholds.
#include "wma/pro_ext/fex.h"

extern "C" {
const int32_t kwmadp_tbl_g_rgi_fex_band_sizes_m[4] = {1, 2, 4, 8};
const int32_t kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope[4] = {2, 3, 4, 5};
const int32_t kwmadp_tbl_g_i_fex_num_band_size = 4;
// Peak thresholds relative to the band's largest magnitude, Q27: 0.49, 0.24, 0.115, 0.
const int64_t kwmadp_tbl_fex_peak_thresh[4] = {0x3EB8520, 0x1EB851E, 0xEB851F, 0};
}
