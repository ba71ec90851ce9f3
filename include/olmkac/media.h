/* Media-type classification, video key-frame test and image stamp. */
#ifndef OLMKAC_MEDIA_H
#define OLMKAC_MEDIA_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
