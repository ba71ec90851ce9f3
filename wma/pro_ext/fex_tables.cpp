// Frequency-extension band-size multipliers of the four size classes.
#include "wma/pro_ext/fex.h"

extern "C" {
const int32_t kwmadp_tbl_g_rgi_fex_band_sizes_m[4] = {1, 2, 4, 8};
const int32_t kwmadp_tbl_g_rgi_fex_band_sizes_m_linear_slope[4] = {2, 3, 4, 5};
const int32_t kwmadp_tbl_g_i_fex_num_band_size = 4;
}
