// The kernel harness's tools, after checkasm: buffers with guard zones that
// catch a write outside a kernel's block, seeded random inputs (with a share
// of extreme values), and a bit-exact comparison of a reference form's
// output with the selected form's, guards included.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace olmk_test {

// Deterministic generator (splitmix64): the same seed gives the same case on
// every machine, so a failure names its seed and repeats.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1u;
    return lo + static_cast<int64_t>(span ? next() % span : next());
  }
  // A signed value of `bits` bits (1..32); one in eight is one of the
  // extremes, the rest uniform.
  int32_t value(int bits) {
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1, lo = -hi - 1;
    switch (next() % 16) {
      case 0: return static_cast<int32_t>(lo);
      case 1: return static_cast<int32_t>(hi);
      default: return static_cast<int32_t>(range(lo, hi));
    }
  }

 private:
  uint64_t s_;
};

// n elements between two guard zones of a fixed pattern.
template <typename T>
class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  explicit Guarded(size_t n) : n_(n), buf_(n + 2 * kGuard) {
    std::memset(buf_.data(), kPattern, buf_.size() * sizeof(T));
  }
  T *data() { return buf_.data() + kGuard; }
  const T *data() const { return buf_.data() + kGuard; }
  T &operator[](size_t i) { return data()[i]; }
  size_t size() const { return n_; }
  bool guards_intact() const {
    const auto *b = reinterpret_cast<const uint8_t *>(buf_.data());
    const size_t g = kGuard * sizeof(T), all = buf_.size() * sizeof(T);
    for (size_t i = 0; i < g; ++i)
      if (b[i] != kPattern || b[all - 1 - i] != kPattern) return false;
    return true;
  }
  // Whole buffers, guards included, bit for bit.
  bool same(const Guarded &o) const {
    return buf_.size() == o.buf_.size() && std::memcmp(buf_.data(), o.buf_.data(), buf_.size() * sizeof(T)) == 0;
  }
  // Index of the first element that differs, or -1.
  long first_difference(const Guarded &o) const {
    for (size_t i = 0; i < n_; ++i)
      if (std::memcmp(&data()[i], &o.data()[i], sizeof(T)) != 0) return static_cast<long>(i);
    return -1;
  }

 private:
  static constexpr uint8_t kPattern = 0xA5;
  size_t n_;
  std::vector<T> buf_;
};

// Reference and selected outputs of one case agree bit for bit, and neither
// wrote outside its block.
template <typename T>
::testing::AssertionResult same_output(const Guarded<T> &ref, const Guarded<T> &sel) {
  if (!ref.guards_intact()) return ::testing::AssertionFailure() << "reference form wrote outside its block";
  if (!sel.guards_intact()) return ::testing::AssertionFailure() << "selected form wrote outside its block";
  if (!ref.same(sel))
    return ::testing::AssertionFailure() << "outputs differ first at element " << ref.first_difference(sel);
  return ::testing::AssertionSuccess();
}

}  // namespace olmk_test
