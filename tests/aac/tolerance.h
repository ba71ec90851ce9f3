// How close the AAC decoder must come to the reference decoders, in LSB of
// 16-bit output; every AAC test that compares with one uses these.
#pragma once

#include <cstdint>

namespace aac_tolerance {

// ffmpeg's floating-point decoder (LC, LTP, multichannel, the spectral tools).
constexpr int64_t kMaxLsb = 2;
constexpr double kMaxRmsLsb = 0.6;
// faad's fixed-point decoder, which rounds its own way (LTP streams).
constexpr int64_t kMaxLsbFaad = 4;
constexpr double kMaxRmsLsbFaad = 1.0;
// ffmpeg on ER AAC LD and ELD streams.
constexpr int64_t kMaxLsbLowDelay = 4;

}  // namespace aac_tolerance
