// Test-side MP4 writer: one audio track of raw access units behind an
// AudioSpecificConfig (esds), all in one chunk, for streams that no encoder
// here writes (ER AAC LD and ELD, ER BSAC), so that ffmpeg, faad and the
// demo tool read them as they would a real M4A file.
#pragma once

#include <cstdint>
#include <vector>

namespace aac_test {

// rate: the track's timescale (the core sampling rate); spf: samples per
// access unit; channels: for the sample entry.
// itunes_delay: when not 0, an iTunes gapless note (udta/meta/ilst
// "iTunSMPB") with that encoder delay and the samples after it.
std::vector<uint8_t> write_mp4(const std::vector<uint8_t> &asc, const std::vector<std::vector<uint8_t>> &units,
                               uint32_t rate, uint32_t spf, uint16_t channels, uint32_t itunes_delay = 0);

}  // namespace aac_test
