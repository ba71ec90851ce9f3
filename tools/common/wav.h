// Minimal RIFF/WAVE reading and writing for the demo tools and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olmk_tool {

struct WavInfo {
  uint16_t format_tag = 0;     // 1 = PCM, 0xFFFE = extensible (sub-format in ext_format)
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t ext_format = 0;     // sub-format tag of WAVE_FORMAT_EXTENSIBLE
  std::vector<uint8_t> fmt_extra;  // bytes after the 16-byte fmt core (cbSize excluded)
  std::vector<uint8_t> data;       // the data chunk (parse_wav only)
  size_t data_offset = 0;          // where the data chunk's bytes start in the file
  size_t data_size = 0;            // its length (cut to what the file holds)
};

// Parses a WAVE file held in memory; false when it is not one.
bool parse_wav(const std::vector<uint8_t> &file, WavInfo &out);
// The body of a fmt chunk of n bytes; false when it is shorter than 16.
bool parse_wav_fmt(const uint8_t *p, size_t n, WavInfo &out);
// The same as parse_wav without copying the data chunk: data_offset and data_size locate it.
bool parse_wav_header(const uint8_t *file, size_t size, WavInfo &out);

// Writes a WAVE file. extra = bytes after cbSize for non-PCM formats.
bool write_wav(const std::string &path, uint16_t format_tag, uint16_t channels, uint32_t rate,
               uint16_t bits, uint16_t block_align, uint32_t byte_rate, const std::vector<uint8_t> &extra,
               const std::vector<uint8_t> &data, const std::vector<uint8_t> &fact = {});

// Writes interleaved little-endian PCM (8 = unsigned as WAVE wants it; the
// caller converts), 16 or 24 bits.
bool write_pcm_wav(const std::string &path, uint16_t channels, uint32_t rate, uint16_t bits,
                   const std::vector<uint8_t> &data);

}  // namespace olmk_tool
