// Noise substitution gain steps: entry k = 2^(k/4) * 2^14, rounded.
#include <cstdint>

#include "olmkac/exports/aac.h"

extern "C" {
const int32_t kaacd_tbl_pns_scale[4] = {16384, 19484, 23170, 27554};
}
