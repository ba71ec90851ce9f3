// Layer III scale-factor syntax: slen1/slen2 of ISO/IEC 11172-3 and the
// nr_of_sfb groupings of ISO/IEC 13818-3 (row 0 is the MPEG-1 grouping), and
// the pre-emphasis of long bands.
#include <cstdint>

#include "olmkac/exports/mpeg_audio.h"

extern "C" {

KCMN_API extern const uint8_t kmp123d_tbl_l3_slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
KCMN_API extern const uint8_t kmp123d_tbl_l3_slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_long[7][4] = {
    {6, 5, 5, 5}, {6, 5, 5, 5}, {6, 5, 7, 3}, {11, 10, 0, 0}, {7, 7, 7, 0}, {6, 6, 6, 3}, {8, 8, 5, 0},
};
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_short[7][4] = {
    {9, 9, 6, 12}, {9, 9, 9, 9}, {9, 9, 12, 6}, {18, 18, 0, 0}, {12, 12, 12, 0}, {12, 9, 9, 6}, {15, 12, 9, 0},
};
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_mixed[7][4] = {
    {8, 9, 6, 12}, {6, 9, 9, 9}, {6, 9, 12, 6}, {15, 18, 0, 0}, {6, 15, 12, 0}, {6, 12, 9, 6}, {6, 18, 9, 0},
};

KCMN_API extern const uint8_t kmp123d_tbl_l3_pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

}  // extern "C"
