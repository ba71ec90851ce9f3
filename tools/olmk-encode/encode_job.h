// What olmk-encode hands each codec's encoder, and the helpers they share.
// Each codec family's encoder lives in its own file of this folder.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/options.h"
#include "common/wav_reader.h"
#include "common/wav_writer.h"

namespace olmk_encode {

// What an encoder gets: the opened input, its format, the output and the
// options given for its codec (values already checked against its table).
struct Job {
  std::string in_path, out_path;
  olmk_tool::WavInfo info;
  olmk_tool::WavReader *in = nullptr;
  olmk_tool::WavWriter *out = nullptr;
  std::vector<olmk_tool::OptArg> opts;

  bool has(const char *name) const {
    return std::any_of(opts.begin(), opts.end(), [&](const olmk_tool::OptArg &o) { return o.name == name; });
  }
  long number(const char *name, long def) const {
    for (const auto &o : opts)
      if (o.name == name) return std::strtol(o.value.c_str(), nullptr, 10);
    return def;
  }
};

inline int fail(const std::string &msg) {
  std::fprintf(stderr, "olmk-encode: %s\n", msg.c_str());
  return 1;
}

// Reads up to frames sample frames of 16-bit PCM; returns the frames read.
inline size_t read_frames(olmk_tool::WavReader &in, uint16_t ch, size_t frames, std::vector<int16_t> &pcm) {
  std::vector<uint8_t> raw(frames * ch * 2);
  size_t got = 0;
  while (got < raw.size()) {
    const size_t n = in.read(raw.data() + got, raw.size() - got);
    if (n == 0) break;
    got += n;
  }
  const size_t whole = got / (2u * ch);
  pcm.assign(frames * ch, 0);
  for (size_t i = 0; i < whole * ch; ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
  return whole;
}

// AAC LC in ADTS (aac.cpp).
extern const olmk_tool::OptionDef kAacOptions[];
int encode_aac(const Job &job);

}  // namespace olmk_encode
