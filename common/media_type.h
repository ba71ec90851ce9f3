// Internal side of the media-type classifier: the code tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olmk {

// Four-character code packed as containers store it: first character lowest.
constexpr int32_t fourcc(const char (&s)[5]) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

struct MediaCode {
  int32_t code;
  int32_t media_type;
};

struct MediaTable {
  const MediaCode *entries;
  size_t count;
};

extern const MediaTable kAudioCodes;
extern const MediaTable kVideoCodes;
extern const MediaTable kDrmCodes;
extern const MediaTable kSubtitleCodes;

}  // namespace olmk
