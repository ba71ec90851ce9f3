// Parametric stereo is not built yet: its payloads are skipped and the right
// channel repeats the left one.
#include <cstring>

#include "aac/sbr/sbr.h"

void kaacd_ps(kaacd_ps_ctx *, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]) {
  std::memcpy(right, left, 40 * 64 * 2 * sizeof(int32_t));
  pw->valid = 0;
}

uint32_t kaacd_ps_data(int32_t, kcmn_bsr *, kaacd_ps_ctx *, kaacd_ps_work *pw) {
  pw->valid = 0;
  return 0;
}
