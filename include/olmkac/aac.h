/* AAC decoder and encoder. */
#ifndef OLMKAC_AAC_H
#define OLMKAC_AAC_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
