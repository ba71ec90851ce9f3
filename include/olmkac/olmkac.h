/* libolmkac: fixed-point audio codecs behind a C ABI.
 * Umbrella header; every family header can also be included on its own. */
#ifndef OLMKAC_OLMKAC_H
#define OLMKAC_OLMKAC_H

#include "olmkac/common.h"
#include "olmkac/media.h"
#include "olmkac/pcm.h"
#include "olmkac/mpeg_audio.h"
#include "olmkac/aac.h"
#include "olmkac/flac.h"
#include "olmkac/wma.h"
/* olmkac/exports/ stays out: those kernels and tables serve the library's tests and tools, not callers, and change with the implementation. */

#endif
