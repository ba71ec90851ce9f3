// Layer III joint-stereo factors in Q30. MPEG-1 intensity position p gives
// (t / (1 + t), 1 / (1 + t)) with t = tan(p * pi / 12); the middle/side form is
// that times sqrt(2). Position 7 (no intensity) reproduces plain stereo or
// middle/side decoding of a band whose right or side lines are zero.
#include <cstdint>

#include "olmkac/exports/mpeg_audio.h"

extern "C" {

KCMN_API extern const int32_t kmp123d_tbl_js_coef_is[8][2] = {
    {0, 1073741824},         {226908346, 846833478}, {393016785, 680725039}, {536870912, 536870912},
    {680725039, 393016785},  {846833478, 226908346}, {1073741824, 0},        {1073741824, 0},
};
KCMN_API extern const int32_t kmp123d_tbl_js_coef_isms[8][2] = {
    {0, 1518500250},          {320896861, 1197603389}, {555809667, 962690583}, {759250125, 759250125},
    {962690583, 555809667},   {1197603389, 320896861}, {1518500250, 0},        {1073741824, 1073741824},
};

// 2^((2 - m) / 4), m = 0..5: read from entry 0 with middle/side, from entry 2 without.
KCMN_API extern const int32_t kmp123d_tbl_js_power_of_two[6] = {1518500250, 1276901417, 1073741824,
                                                                902905651,  759250125,  638450708};

}  // extern "C"
