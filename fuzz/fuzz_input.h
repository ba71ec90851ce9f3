// What the fuzz targets share: reading the caller's choices from the front
// of an input, and buffers sized exactly so that AddressSanitizer sees any
// access beyond what a call may touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace olmk_fuzz {

class Input {
 public:
  Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}
  // The next configuration byte; 0 once the input is used up.
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  const uint8_t *data() const { return p_; }
  size_t size() const { return n_; }

 private:
  const uint8_t *p_;
  size_t n_;
};

// A heap copy of exactly n bytes (at least one allocation, so a zero-length
// window still has a valid pointer that ASan guards).
class Bytes {
 public:
  Bytes(const uint8_t *src, size_t n) : buf_(new uint8_t[n ? n : 1]), n_(n) {
    if (n) std::memcpy(buf_.get(), src, n);
  }
  uint8_t *data() { return buf_.get(); }
  size_t size() const { return n_; }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t n_;
};

// The size of the window a caller hands in per call: code 0 gives all that is
// left, code k gives at most 32 << k bytes (so frames get cut at the edge).
inline size_t window(size_t left, unsigned code) {
  if (code == 0 || code > 20) return left;
  size_t cap = size_t(32) << code;
  return left < cap ? left : cap;
}

}  // namespace olmk_fuzz
