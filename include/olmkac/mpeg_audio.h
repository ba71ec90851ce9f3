/* MPEG-1/2/2.5 audio decoder. */
#ifndef OLMKAC_MPEG_AUDIO_H
#define OLMKAC_MPEG_AUDIO_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
