// Layer I and II tables. kmp123d_tbl_l12_dequant[3c - 6 + k] =
// 2^31 * (2 / L_c) * 2^(-k/3) rounded, L_c the level count of quantisation class
// c; the allocation tables are the standards' Layer II bit-allocation tables as
// runs (row step into kmp123d_tbl_l2_qclass, allocation bits, subbands).
#include "olmkac/exports/mpeg_audio.h"

extern "C" {

KCMN_API extern const int32_t kmp123d_tbl_l12_dequant[54] = {
    1431655765, 1136305934, 901886617, 613566757, 486988257, 386522836,
    286331153, 227261187, 180377323, 138547332, 109965090, 87279350,
    68174084, 54109806, 42946982, 33818640, 26841872, 21304408,
    16843009, 13368305, 10610431, 8405024, 6671072, 5294833,
    4198404, 3332275, 2644829, 2098177, 1665324, 1321768,
    1048832, 832459, 660723, 524352, 416178, 330321,
    262160, 208077, 165150, 131076, 104035, 82573,
    65537, 52017, 41286, 1431655765, 1136305934, 901886617,
    858993459, 681783560, 541131970, 477218588, 378768645, 300628872,
};

// Classes per allocation code; rows at byte offsets 0, 16, 32, 40, 44, 60.
KCMN_API extern const uint8_t kmp123d_tbl_l2_qclass[76] = {
    0, 17, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
    0, 17, 18, 3, 19, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16,
    0, 17, 18, 3, 19, 4, 5, 16,
    0, 17, 18, 16,
    0, 17, 18, 19, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0, 17, 18, 3, 19, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
};

KCMN_API extern const int8_t kmp123d_tbl_l2_alloc_ab[12] = {0, 4, 3, 16, 4, 8, 16, 3, 12, 8, 2, 7};
KCMN_API extern const int8_t kmp123d_tbl_l2_alloc_cd[6] = {44, 4, 2, 0, 3, 10};
KCMN_API extern const int8_t kmp123d_tbl_l2_alloc_v2[9] = {60, 4, 4, -16, 3, 7, 0, 2, 19};

}  // extern "C"
