// Stream making and reference decoding for the PCM and ADPCM oracle tests,
// through tests/oracle/pcm/streams.sh (cached in the build's test folder).
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace pcm_oracle {

inline std::string script() { return "sh '" + olmk_test::source_dir() + "/tests/oracle/pcm/streams.sh'"; }

// A music-like 16-bit WAVE of the given channels and rate, 3 seconds.
inline std::string source(int channels, int rate, int seconds = 3) {
  const std::string name = "pcm_src_" + std::to_string(channels) + "ch_" + std::to_string(rate) + "_" +
                           std::to_string(seconds) + "s.wav";
  return olmk_test::make_stream(name, script() + " source " + std::to_string(channels) + " " + std::to_string(rate) +
                                          " " + std::to_string(seconds) + " {out}");
}

// Encodes src with "ffmpeg" or "sox" and the tool's arguments.
inline std::string encoded(const std::string &name, const std::string &tool, const std::string &src,
                           const std::string &args) {
  return olmk_test::make_stream(name, script() + " " + tool + " '" + src + "' {out} " + args);
}

// ffmpeg's own decode of a file as signed 16-bit samples.
inline std::vector<int16_t> ffmpeg_decode(const std::string &in, const std::string &name,
                                          const std::string &pre_args = "") {
  std::string ref = olmk_test::make_stream(name, script() + " ref '" + in + "' {out} " + pre_args);
  if (ref.empty()) return {};
  return olmk_test::read_s16le(ref);
}

// olmk-decode's output (--raw) for a file; *status gets the exit status.
inline std::vector<int16_t> tool_decode(const std::string &in, const std::string &name, const std::string &args,
                                        int *status = nullptr) {
  const std::string out = olmk_test::work_path(name);
  std::remove(out.c_str());
  int rc = olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + in + "' '" + out + "' --raw " + args +
                          " 2>/dev/null");
  if (status) *status = rc;
  if (rc != 0) return {};
  return olmk_test::read_s16le(out);
}

inline std::vector<int16_t> duplicate(const std::vector<int16_t> &mono) {
  std::vector<int16_t> two(2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) two[2 * i] = two[2 * i + 1] = mono[i];
  return two;
}

}  // namespace pcm_oracle
