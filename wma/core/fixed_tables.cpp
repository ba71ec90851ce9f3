// Constant tables transcribed once: the Bark band frequencies of versions 1
// and 2 and the FFT stage rotation steps (their entries follow no rounding
// rule, so they are kept as listed).
#include <cstdint>

#include "olmkac/common.h"

extern "C" {

KCMN_API extern const uint32_t kwmads_tbl_g_rgi_bark_freq[25];
const uint32_t kwmads_tbl_g_rgi_bark_freq[25] = {100,  200,  300,  400,  510,  630,  770,  920,  1080,
                                                 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,
                                                 5300, 6400, 7700, 9500, 12000, 15500, 24500};

KCMN_API extern const int32_t kwmad_tbl_cos_pi_by_np[16];
const int32_t kwmad_tbl_cos_pi_by_np[16] = {-2147483646, -93,        1518500216, 1984016178, 2106220348, 2137142925,
                                            2144896908,  2146836865, 2147321945, 2147443221, 2147473540, 2147481120,
                                            2147483015,  2147483489, 2147483607, 2147483637};

KCMN_API extern const int32_t kwmad_tbl_sin_pi_by_np[16];
const int32_t kwmad_tbl_sin_pi_by_np[16] = {187,        -2147483646, -1518500282, -821806434, -418953287, -210490211,
                                            -105372031, -52701888,   -26352928,   -13176712,  -6588387,   -3294197,
                                            -1647099,   -823549,     -411774,     -205887};

}  // extern "C"
