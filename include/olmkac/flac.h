/* FLAC decoder. */
#ifndef OLMKAC_FLAC_H
#define OLMKAC_FLAC_H

#include "olmkac/common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
