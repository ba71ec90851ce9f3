// Stream descriptions the WMA tests start from, as an ASF header gives them.
#pragma once

#include "olmkac/wma.h"

namespace wma_test {

// Version 2, stereo 44.1 kHz at 128 kbit/s with band weighting.
inline kwmad_cfg v2_cfg() {
  kwmad_cfg c{};
  c.layout = 1;
  c.channels = 2;
  c.sample_rate = 44100;
  c.avg_bytes = 16000;
  c.block_align = 743;
  c.bits = 16;
  c.enc_options = 1;
  c.format_tag = 0x161;
  return c;
}

// WMA Lossless, stereo 44.1 kHz 16-bit.
inline kwmad_cfg lossless_cfg() {
  kwmad_cfg c = v2_cfg();
  c.avg_bytes = 144000;
  c.block_align = 13375;
  c.enc_options = 0x1A1;
  c.channel_mask = 3;
  c.format_tag = 0x163;
  return c;
}

}  // namespace wma_test
