// TNS reflection coefficients in Q25 by transmitted code, transcribed once;
// the tests check them against the standard's inverse quantisation formula.
// Entries past the codes of a table's width are filler and never read.
#include <cstdint>

#include "olmkac/exports/aac.h"

extern "C" {

const int32_t kaacd_tbl_tns_coef_r3[16] = {0,         14558722,  26233911,  32713152,
                                           -33044665, -29058991, -21568374, -11476292};
const int32_t kaacd_tbl_tns_coef_r4[16] = {0,         6976358,   13647817,  19722800,  24935802,  29058990,
                                           31912161,  33370617,  -33411295, -32273514, -30036696, -26777015,
                                           -22605475, -17664133, -12121259, -6165611};
const int32_t kaacd_tbl_tns_coef_r3c[16] = {0, 14558722, -21568374, -11476292};
const int32_t kaacd_tbl_tns_coef_r4c[16] = {0,         6976358,   13647817,  19722800,
                                            -22605475, -17664133, -12121259, -6165611};

}  // extern "C"
