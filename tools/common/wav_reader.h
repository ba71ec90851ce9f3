// Streaming WAVE reader: parses the chunks up to the data chunk, then hands
// out the data in pieces, so a long input costs no memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/wav.h"

namespace olmk_tool {

class WavReader {
 public:
  WavReader() = default;
  WavReader(const WavReader &) = delete;
  WavReader &operator=(const WavReader &) = delete;
  ~WavReader();

  // False with a message in err when the file cannot be read or is not a
  // WAVE file with fmt and data chunks. info gets everything but the data.
  bool open(const std::string &path, WavInfo &info, std::string &err);
  // Up to n bytes of the data chunk; 0 at its end (or the file's).
  size_t read(void *dst, size_t n);
  // The data chunk's length as its header states it (may exceed the file).
  uint64_t data_size() const { return left_total_; }

 private:
  FILE *f_ = nullptr;
  uint64_t left_ = 0, left_total_ = 0;
};

}  // namespace olmk_tool
