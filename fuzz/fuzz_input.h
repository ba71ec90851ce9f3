// What the fuzz targets share: reading the caller's choices from the front
// of an input, and buffers sized exactly so that AddressSanitizer sees any
// access beyond what a call may touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "olmkac/common.h"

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

// Codes after which a caller gives up on the stream: the handle or the mode
// does not work, so feeding more cannot help. After other errors it skips a
// byte and looks for the next frame, until it has seen kMaxErrors of them.
inline bool fatal(int rc) {
  return rc == KCMN_ERR_CONFIG || rc == KCMN_ERR_ARG || rc == KCMN_ERR_UNSUPPORTED;
}
constexpr unsigned kMaxErrors = 256;

// The stream as a caller holds it, and the windows it hands in. A window that
// reaches the end of the stream points into one exact copy of it; a shorter
// one is copied on its own, so that reading past either end is caught.
class Stream {
 public:
  explicit Stream(const Input &in) : all_(in.data(), in.size()) {}
  size_t size() const { return all_.size(); }
  uint8_t *window(size_t pos, size_t n) {
    if (pos + n == all_.size()) return all_.data() + pos;
    part_.reset(new Bytes(all_.data() + pos, n));
    return part_->data();
  }

 private:
  Bytes all_;
  std::unique_ptr<Bytes> part_;
};

}  // namespace olmk_fuzz
