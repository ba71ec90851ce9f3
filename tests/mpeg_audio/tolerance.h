// How close the MPEG audio decoder must come to the reference decoders and
// the conformance references, in LSB of 16-bit output; every MPEG audio test
// that compares with one uses these.
#pragma once

#include <cstdint>

namespace mpeg_tolerance {

constexpr int64_t kMaxLsb = 2;
constexpr double kMaxRmsLsb = 0.6;

}  // namespace mpeg_tolerance
