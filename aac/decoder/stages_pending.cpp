#include "aac/decoder/aacd_stages.h"

// LC and LTP run on built stages, also inside the SBR and PS wrappers (which
// the AudioSpecificConfig reduces to their core), as do ER BSAC (22), ER AAC
// LD and ELD.
bool olmk::aac::object_type_built(int32_t object_type, uint32_t bsac, kaacd_tool_flags tf) {
  if (bsac) return true;
  (void)tf;
  return object_type == KAACD_AOT_LC || object_type == KAACD_AOT_LTP || object_type == KAACD_AOT_ER_LD || object_type == KAACD_AOT_ER_ELD;
}
