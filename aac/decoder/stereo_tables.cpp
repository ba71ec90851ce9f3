// Intensity stereo gain steps: entry k = 2^(-k/4) * 2^28, rounded.
#include <cstdint>

#include "olmkac/exports/aac.h"

extern "C" {
const int32_t kaacd_tbl_is_scale[4] = {268435456, 225726413, 189812531, 159612677};
}
