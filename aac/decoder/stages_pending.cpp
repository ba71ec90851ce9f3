#include "aac/decoder/aacd_stages.h"

// Object types 2 (LC) and 4 (LTP) run on built stages, also inside the SBR
// wrappers 5 and 29 (which the AudioSpecificConfig reduces to their core),
// ER BSAC (22), ER AAC LD (23) and ELD (39).
bool kaacd_object_type_built(int32_t object_type, uint32_t bsac, kaacd_tool_flags tf) {
  if (bsac) return true;
  (void)tf;
  return object_type == 2 || object_type == 4 || object_type == 23 || object_type == 39;
}
