// olmk-decode: each codec family contributes one file that registers a
// format: a probe on the file's name and first bytes, and a decode routine
// that feeds the library one access unit per call, as a media framework does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olmk_decode {

struct Options {
  std::string in_path;
  std::string out_path;
  std::vector<std::string> extra;  // options after the two paths, for the format to read
  bool raw = false;                // --raw: write bare PCM instead of WAVE
};

// What a decode routine hands back: interleaved little-endian PCM.
struct Pcm {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 16;
  std::vector<uint8_t> data;  // 8-bit samples are signed here; the writer converts
};

struct Format {
  const char *name;
  // True when this format takes the file (by extension, magic or options).
  bool (*probe)(const Options &opt, const std::vector<uint8_t> &file);
  // 0 on success; prints its own message on failure.
  int (*decode)(const Options &opt, const std::vector<uint8_t> &file, Pcm &out);
};

// Static registration from each family's file.
struct Register {
  explicit Register(const Format &f);
};

bool has_option(const Options &opt, const std::string &name);
// Value after "--name", or empty.
std::string option_value(const Options &opt, const std::string &name);

}  // namespace olmk_decode
