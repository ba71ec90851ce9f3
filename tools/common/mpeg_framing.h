// MPEG audio framing as a player does it, over bytes in memory (no I/O):
// frame headers, the frame length of free-format streams, sync search with
// confirmation by the next header, ID3v2/ID3v1/APE tags, and the
// Xing/Info/VBRI frame with the LAME tag's encoder delay and padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "olmkac/mpeg_audio.h"

namespace olmk_tool {
namespace mpa {

struct Header {
  uint32_t word = 0;
  int version = 0;        // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (the header's field)
  int layer = 0;          // 1, 2 or 3
  int bitrate_index = 0;  // 0: free format
  int fs_index = 0;
  uint32_t sample_rate = 0;
  int padding = 0;
  int mode = 0;  // 3: single channel
  int channels = 0;
  bool crc = false;
  uint32_t samples = 0;  // per channel and frame
  uint32_t length = 0;   // bytes, padding included; 0 for free format
};

// Parses the 4 bytes at p; false when they are no valid frame header.
bool parse_header(const uint8_t *p, size_t left, Header &h);

// True when b can follow a in one stream: same version, layer, sampling
// frequency and free-format-ness (channels and bit rate may change).
bool same_stream(const Header &a, const Header &b);

// Bytes of header and side information in front of the main data.
uint32_t side_info_end(const Header &h);

// Length of a frame: the header's own, or for free format base (the
// length without the padding slot) plus the padding slot.
uint32_t frame_length(const Header &h, uint32_t free_base);

// Largest frame accepted for free format, in bytes: the decoder's limit.
constexpr uint32_t kMaxFreeFrame = KMP123D_MAX_FREE_FRAME;

// Free format: the frame length without padding, from the distance between
// the frame at pos (header first) and the next sync word of a matching
// header, confirmed by the header after it when the data holds it. 0 when
// none is found within kMaxFreeFrame bytes.
uint32_t free_format_base(const uint8_t *data, size_t size, size_t pos, const Header &first);

// Bytes of the ID3v2 tags (one or more) at the start of data.
size_t id3v2_size(const uint8_t *data, size_t size);

// End of the audio: before a trailing ID3v1 tag and an APE tag.
size_t audio_end(const uint8_t *data, size_t size, size_t begin);

// A trailing tag starts at p (ID3v1 "TAG" or "APETAGEX"): the audio has ended.
bool tag_at(const uint8_t *p, size_t left);

struct Frame {
  size_t pos = 0;
  uint32_t length = 0;
  Header header;
};

// The first frame of a stream at or after from: a valid header whose frame
// is followed by another frame of the same stream (or ends the data
// exactly, or a trailing tag follows). free_base gets the free-format base length (0 otherwise).
bool find_first_frame(const uint8_t *data, size_t size, size_t from, size_t limit, Frame &out, uint32_t &free_base);

// A run of at least `run` matching frames (or fewer that end the data)
// right after the ID3v2 tags, allowing a few bytes of junk before the first.
bool looks_like_mpeg_audio(const uint8_t *data, size_t size);

// The Xing/Info/VBRI frame that an encoder puts in front of the audio.
struct InfoFrame {
  bool found = false;     // this frame is an info frame, not audio
  bool xing = false;      // "Xing" or "Info" (else VBRI)
  uint32_t frames = 0;    // audio frames, when the tag counts them
  bool has_lame = false;  // a LAME tag with encoder delay and padding
  uint32_t delay = 0;     // samples the encoder put in front
  uint32_t padding = 0;   // samples it appended
};

InfoFrame parse_info_frame(const uint8_t *frame, size_t length, const Header &h);

// Samples a Layer III decoder's filter bank delays the signal by; an
// encoder's delay counts without it.
constexpr uint32_t kLayer3DecoderDelay = 529;

}  // namespace mpa
}  // namespace olmk_tool
