/*
 * Walks a WAVE stream chunk by chunk and stops at the first data byte, from where read hands out
 * pieces. left_ counts the data bytes still due; it stays 0 until open reaches the data chunk, so
 * read returns nothing before that.
 */
#include "common/wav_reader.h"

#include <cstring>
#include <vector>

#include "common/file_util.h"

namespace olmk_tool {

WavReader::~WavReader() {
  if (f_ && f_ != stdin) std::fclose(f_);
}

bool WavReader::open(const std::string &path, WavInfo &info, std::string &err) {
  f_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f_) {
    err = "cannot read " + path;
    return false;
  }
  uint8_t h[12];
  if (std::fread(h, 1, 12, f_) != 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) {
    err = path + ": not a WAVE file";
    return false;
  }
  bool have_fmt = false;
  for (;;) {
    uint8_t c[8];
    if (std::fread(c, 1, 8, f_) != 8) {
      err = path + (have_fmt ? ": no data chunk" : ": no fmt chunk");
      return false;
    }
    const uint32_t len = rd32le(c + 4);
    if (std::memcmp(c, "data", 4) == 0) {
      if (!have_fmt) {
        err = path + ": the data chunk comes before the fmt chunk";
        return false;
      }
      left_ = left_total_ = len;
      return true;
    }
    if (std::memcmp(c, "fmt ", 4) == 0) {
      // The upper bound keeps a damaged length from causing a huge allocation.
      if (len < 16 || len > 4096) {
        err = path + ": the fmt chunk has a wrong size";
        return false;
      }
      std::vector<uint8_t> b(len + (len & 1u));
      // The pad byte is read along but may be missing: a 17-byte chunk asks for 18 and passes with
      // 17.
      if (std::fread(b.data(), 1, b.size(), f_) < len) {
        err = path + ": the fmt chunk is cut short";
        return false;
      }
      if (!parse_wav_fmt(b.data(), len, info)) {
        err = path + ": the fmt chunk is damaged";
        return false;
      }
      have_fmt = true;
      continue;
    }
    if (std::fseek(f_, static_cast<long>(len + (len & 1u)), SEEK_CUR) != 0) {
      err = path + ": a chunk runs past the end of the file";
      return false;
    }
  }
}

size_t WavReader::read(void *dst, size_t n) {
  if (!f_ || left_ == 0) return 0;
  // Chunks may follow the data, so a request is cut to what remains of it.
  if (n > left_) n = static_cast<size_t>(left_);
  const size_t got = std::fread(dst, 1, n, f_);
  left_ -= got;
  // A short read ends the data for good, while left_total_ keeps the stated length.
  if (got < n) left_ = 0;
  return got;
}

}  // namespace olmk_tool
