/* The public headers must compile as C on their own. */
#include "olmkac/olmkac.h"
#include "olmkac/common.h"
#include "olmkac/pcm.h"
#include "olmkac/mpeg_audio.h"
#include "olmkac/aac.h"
#include "olmkac/flac.h"
#include "olmkac/wma.h"
#include "olmkac/media.h"

int olmk_c_header_probe(void);
int olmk_c_header_probe(void) {
  kcmn_pcm_out out;
  kcmn_frame_info info;
  kcmn_cfg cfg = {1, 0, 0, 0};
  (void)out;
  (void)info;
  return (int)(sizeof(kcmn_cfg) + cfg.layout);
}
