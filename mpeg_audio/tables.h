// Internal tables of the MPEG audio decoder (the exported ones are declared in
// the public header).
#pragma once

#include <cstdint>

#include "olmkac/exports/mpeg_audio.h"

namespace olmk {
namespace mpa {

extern const uint16_t kBitrateKbps[4][4][15];  // [version_id][layer_id][bitrate_index]
extern const uint32_t kSampleRate[4][3];       // [version_id][fs_index]

}  // namespace mpa
}  // namespace olmk
