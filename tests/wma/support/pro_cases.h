// The WMA Pro streams of the writer's tests and of the library's oracle
// tests: one recipe per stream, the signal made at run time, and ffmpeg's
// decoding of a stream for comparison.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "wma/support/pro_stream_encoder.h"

namespace wma_writer {

struct ProCase {
  const char *name = "";
  Recipe rc;
  Signal signal = Signal::kMusic;
  double seconds = 1.0;
  // false: ffmpeg and the library read the stream differently by design
  // (see the recipe), so only the writer's test uses it.
  bool library = true;
};

// A case with the format fields filled and every option off.
ProCase recipe(const char *name, int ch, uint32_t mask, uint32_t rate, int bits, int M, uint16_t block_align, Tiling t,
               std::vector<Xform> x, int q, Signal sig, double secs);
std::vector<ProCase> pro_cases();
// Short streams kept as seeds of the WMA fuzz target (fuzz/seeds/wma_pro/).
std::vector<ProCase> pro_seed_cases();
// The stream of a case, with its source signal in `source`.
ProStream make_case(const ProCase &c);

struct FfDecode {
  int status = -1;
  std::string log;
  std::vector<std::vector<double>> pcm;  // per channel, in sample units of the stream
};
// Writes the file under the test work directory as TAG.wma and decodes it
// with ffmpeg's wmapro decoder to float.
FfDecode ffmpeg_decode(const std::vector<uint8_t> &file, const std::string &tag, int channels, int bits);
// The largest and the RMS difference of a decoded channel from ffmpeg's
// (both of a's length).
struct PcmDiff {
  double max = 0, rms = 0;
};
template <typename T>
PcmDiff pcm_diff(const std::vector<T> &a, const std::vector<double> &ff) {
  PcmDiff d;
  double sq = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double e = std::fabs(static_cast<double>(a[i]) - ff[i]);
    d.max = std::max(d.max, e);
    sq += e * e;
  }
  d.rms = a.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(a.size()));
  return d;
}
std::string write_work_file(const std::vector<uint8_t> &file, const std::string &name);

// The library's configuration for a writer stream: full rate, interleaved
// output of out_bytes per sample, the given advanced options.
kwmad_cfg pro_cfg(const ProFormat &f, uint32_t out_bytes, uint16_t adv = 0);

// Feeds one packet through kwmad_decode as a player does, each call given the
// rest of the packet, and appends the samples (24-bit output sign-extended) to
// pcm. Keeps the first negative code in *first_bad and the largest code in
// *worst (either may be null); buf must hold a call's output. after_each_call,
// when given, runs after every call (to look at the decoder between frames).
void feed_packet(kwmad_hdl *h, const std::vector<uint8_t> &p, int channels, uint32_t out_bytes,
                 std::vector<uint8_t> &buf, std::vector<int32_t> &pcm, int32_t *first_bad, int32_t *worst,
                 const std::function<void()> &after_each_call = nullptr);

// A whole stream through a fresh decoder, packet by packet with feed_packet:
// the interleaved samples, the first negative code in *first_bad (-1 when the
// decoder is not created) and the largest code in *worst (may be null).
std::vector<int32_t> decode_packets(const std::vector<std::vector<uint8_t>> &packets, const kwmad_cfg &cfg,
                                    int channels, int32_t *first_bad, int32_t *worst = nullptr);

}  // namespace wma_writer
