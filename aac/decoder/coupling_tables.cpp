// Coupling gain steps: entry k = 2^(k/8) * 2^29, rounded.
#include <cstdint>

#include "olmkac/exports/aac.h"

extern "C" {
const int32_t kaacd_tbl_cc_gain[9] = {536870912, 585461881, 638450708, 696235434, 759250125,
                                      827968132, 902905651, 984625594, 1073741824};
}
