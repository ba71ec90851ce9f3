// Empty stages: RVLC is not built yet.
// Object types that need them are refused (-8).
#include "aac/decoder/aacd_stages.h"

void kaacd_scf_rvlc_read(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics) {}

void kaacd_scf_rvlc_decode(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics) {}

// Object types 2 (LC) and 4 (LTP) run on built stages, also inside the SBR
// wrappers 5 and 29 (which the AudioSpecificConfig reduces to their core),
// ER BSAC (22), and ER AAC LD (23) and ELD (39) without RVLC.
bool kaacd_object_type_built(int32_t object_type, uint32_t bsac, kaacd_tool_flags tf) {
  if (bsac) return true;
  if (object_type == 23 || object_type == 39) return (tf & KAACD_TF_SCF_RES) == 0;
  return object_type == 2 || object_type == 4;
}
