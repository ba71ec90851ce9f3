/* WMA decoders. */
#ifndef OLMKAC_WMA_H
#define OLMKAC_WMA_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
