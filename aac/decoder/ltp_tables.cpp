// LTP gains in Q14: the standard's ltp_coef values 0.570829 .. 1.369533.
#include <cstdint>

#include "olmkac/exports/aac.h"

extern "C" {
const int32_t kaacd_tbl_ltp_coef[8] = {9352, 11413, 13320, 14931, 16137, 17496, 19572, 22438};
}
