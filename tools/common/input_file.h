// Read-only view of an input file for the demo tools. The file is mapped, not
// copied, so a long file costs no memory up front; a reader that has passed
// a region tells the view (release_before), and its pages are given back, so
// memory stays flat while a stream is read front to back. Where a file cannot
// be mapped (a pipe), it is read into memory instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace olmk_tool {

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile();

  // False when the file cannot be opened or read; "-" is standard input.
  bool open(const std::string &path);
  // Views bytes the caller keeps alive (a file already in memory).
  void view(const uint8_t *data, size_t size);

  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t &operator[](size_t i) const { return data_[i]; }
  const uint8_t *begin() const { return data_; }
  const uint8_t *end() const { return data_ + size_; }

  // The bytes before pos are not needed soon; reading them later still works.
  void release_before(size_t pos) const;

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  void *map_ = nullptr;
  mutable size_t released_ = 0;
  std::vector<uint8_t> copy_;
};

}  // namespace olmk_tool
