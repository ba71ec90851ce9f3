/* G.711, G.726, IMA and Microsoft ADPCM codecs. */
#ifndef OLMKAC_PCM_H
#define OLMKAC_PCM_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
