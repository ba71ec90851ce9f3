// How close the WMA decoder must come to the reference decoders, in LSB of
// 16-bit output; every WMA test that compares with one uses these. The
// lossless formats are compared bit for bit and need none.
#pragma once

#include <cstdint>

namespace wma_tolerance {

// ffmpeg's floating-point decoder on version 1 and 2 streams (and its
// 16-bit output on those streams).
constexpr int64_t kMaxLsb = 2;
constexpr double kMaxRmsLsb = 0.7;
// ffmpeg's floating-point decoder on WMA Pro streams, and the writer's own
// floating-point synthesis where it stands in for it; 24-bit output is
// compared at 16-bit scale.
constexpr int64_t kMaxLsbPro = 4;
constexpr double kMaxRmsLsbPro = 1.0;

}  // namespace wma_tolerance
