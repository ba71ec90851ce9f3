// AAC access units out of their containers, for the demo tools: ADTS
// (optionally behind an ID3v2 tag) and MP4 in all its brands (M4A, 3GP/3G2,
// fragmented DASH/HLS segments). Functions over a byte buffer: no I/O, no
// library calls; every count a file gives is checked against the bytes
// that could hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace olmk_tool {

struct AacUnit {
  size_t offset = 0, size = 0;
  // Raw data blocks in the unit (ADTS may carry several back to back; the
  // decoder's bytes consumed separates them) and the CRC bytes that follow
  // each block in a protected frame (0 or 2).
  uint8_t blocks = 1, crc_after_block = 0;
};

struct AacTrack {
  std::vector<uint8_t> asc;  // AudioSpecificConfig
  std::vector<AacUnit> units;
  // MP4 presentation: the first media_time samples of the track (in its
  // media timescale) are not played, and of the rest segment_duration (in
  // the movie timescale) is; -1 and 0 when no edit list says so. An iTunes
  // gapless note gives the same as delay and sample count (0: none).
  int64_t media_time = -1;
  uint64_t segment_duration = 0;
  uint32_t media_timescale = 0, movie_timescale = 0;
  uint64_t itunes_delay = 0, itunes_samples = 0;
  bool fragmented = false;
  // ADTS: bytes of an ID3v2 tag skipped at the start, and damaged stretches
  // passed over to find the next frame.
  size_t id3_bytes = 0, resyncs = 0;
  // ADTS: a last frame that the end of the data cuts off: the bytes there
  // are of its length (0 and 0: none).
  size_t cut_bytes = 0, cut_length = 0;
};

// Size of an ID3v2 tag at the start of the data (0 when there is none).
size_t id3v2_size(const uint8_t *data, size_t size);

// An ADTS stream: a frame header at the start (after an ID3v2 tag).
bool is_adts(const uint8_t *data, size_t size);
// An MP4 file of any brand: an ftyp box first (or a bare moov / moof / styp).
bool is_mp4(const uint8_t *data, size_t size);

// False (with the reason in why) when no access unit was found. The
// AudioSpecificConfig of ADTS is built from its first header.
bool split_adts(const uint8_t *data, size_t size, AacTrack &t, std::string *why = nullptr);
// The same frame by frame, for a reader that decodes as it reads and keeps
// no list: adts_begin skips the ID3v2 tags and gives the first position;
// each adts_next gives the unit of the next frame (the configuration is
// built from the first) and false at the end.
size_t adts_begin(const uint8_t *data, size_t size, AacTrack &t);
bool adts_next(const uint8_t *data, size_t size, size_t &pos, AacTrack &t, AacUnit &u);
// The reason split_adts gives when the data holds no frame.
extern const char *const kNoAdtsFrame;
bool split_mp4(const uint8_t *data, size_t size, AacTrack &t, std::string *why = nullptr);

}  // namespace olmk_tool
