// olmk-bench: each codec family contributes one file that registers the
// streams it decodes and a routine that runs one whole pass over a file
// through the public API, as a caller would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace olmk_bench {

// What one pass over a file reports.
struct Pass {
  uint64_t frames = 0;       // PCM sample frames produced (per channel)
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  size_t handle_bytes = 0;   // heap the handle holds right after create
  size_t peak_bytes = 0;     // heap it holds after the last access unit
};

struct Codec {
  const char *name;
  // True when this codec takes the file (by its name or first bytes).
  bool (*probe)(const std::string &path, const std::vector<uint8_t> &file);
  // 0 on success, else prints its own message.
  int (*run)(const std::string &path, const std::vector<uint8_t> &file, Pass &out);
};

struct Register {
  explicit Register(const Codec &c);
};

// Bytes of heap in use now (the allocator's own count).
size_t heap_in_use();

}  // namespace olmk_bench
