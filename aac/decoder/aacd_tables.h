// Constant tables of the AAC decoder that stay inside the library; the
// exported ones are declared in olmkac/exports/aac.h.
#pragma once

#include <cstdint>

#include "olmkac/exports/aac.h"

namespace olmk::aac {

// Scalefactor-band offsets per sampling-rate index: 1024-line, 128-line and
// the 512/480-line frames of ER AAC LD and ELD (num_swb 0 where none exist).
extern const uint16_t *const kaacd_tbl_swb_long[12];
extern const uint16_t *const kaacd_tbl_swb_short[12];
extern const uint16_t *const kaacd_tbl_swb_ld512[12];
extern const uint16_t *const kaacd_tbl_swb_ld480[12];
extern const uint8_t kaacd_tbl_num_swb_long[12];
extern const uint8_t kaacd_tbl_num_swb_short[12];
extern const uint8_t kaacd_tbl_num_swb_ld512[12];
extern const uint8_t kaacd_tbl_num_swb_ld480[12];

}  // namespace olmk::aac
