// Streaming WAVE (or bare data) writer: the header goes out with the first
// bytes, the data follows as it is produced, and the RIFF, data and fact
// sizes are patched when the file is closed. Memory use does not grow with
// the length of the output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace olmk_tool {

struct WavFormat {
  uint16_t format_tag = 1;  // 1 = PCM
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 16;
  uint16_t block_align = 0;    // 0: channels * bytes per sample
  uint32_t byte_rate = 0;      // 0: sample_rate * block_align
  std::vector<uint8_t> extra;  // bytes after cbSize, for format tags other than PCM
  bool fact = false;           // write a fact chunk (its sample count set before close)
};

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter &) = delete;
  WavWriter &operator=(const WavWriter &) = delete;
  ~WavWriter();

  // raw: bare data without a header. "-" writes to standard output.
  bool open(const std::string &path, bool raw);
  // Writes the header; called once, before the first data.
  bool begin(const WavFormat &f);
  bool write(const void *data, size_t n);
  void set_fact_samples(uint32_t n) { fact_samples_ = n; }
  // Pads the data chunk to even length and patches the sizes; false on an I/O error.
  bool close();

  bool started() const { return started_; }
  uint64_t data_bytes() const { return data_bytes_; }
  const std::string &path() const { return path_; }

 private:
  FILE *f_ = nullptr;
  std::vector<char> buf_;  // f_'s stdio buffer; the destructor closes f_ before it goes
  std::string path_;
  bool raw_ = false, started_ = false, ok_ = true, seekable_ = false;
  long riff_size_at_ = 0, data_size_at_ = 0, fact_at_ = -1;
  uint64_t data_bytes_ = 0;
  uint32_t fact_samples_ = 0;
};

}  // namespace olmk_tool
