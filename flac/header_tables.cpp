// Frame header code tables, transcribed from the stream syntax.
#include "flac/flac_internal.h"

namespace olmk::flac {

const uint16_t kBlockSize[16] = {0,   192, 576,  1152, 2304, 4608, 0,     0,
                                 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
const uint32_t kSampleRate[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                  22050, 24000, 32000,  44100,  48000, 96000};
const uint8_t kSampleBits[8] = {0, 8, 12, 0, 16, 20, 24, 0};

}  // namespace olmk::flac
