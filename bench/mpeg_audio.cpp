// MPEG audio elementary streams (.mp1, .mp2, .mp3), fed one frame per call
// from where the last call stopped, as a player reading the file does.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench.h"
#include "olmkac/mpeg_audio.h"

namespace {

using olmk_bench::heap_in_use;
using olmk_bench::Pass;

bool probe(const std::string &path, const std::vector<uint8_t> &) {
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  return ext == ".mp1" || ext == ".mp2" || ext == ".mp3" || ext == ".bit";
}

// An ID3v2 tag in front of the first frame is the caller's to skip.
size_t id3v2_length(const std::vector<uint8_t> &f) {
  if (f.size() < 10 || std::memcmp(f.data(), "ID3", 3) != 0) return 0;
  return 10 + ((f[6] & 0x7F) << 21 | (f[7] & 0x7F) << 14 | (f[8] & 0x7F) << 7 | (f[9] & 0x7F));
}

int run(const std::string &, const std::vector<uint8_t> &file, Pass &p) {
  static const int inited = kmp123_init();
  (void)inited;
  std::unique_ptr<int16_t[]> pcm(new int16_t[1152 * 2]);
  size_t heap0 = heap_in_use();
  kcmn_cfg cfg = {1, 0, 0, 0};
  int err = 0;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  if (!h) {
    std::fprintf(stderr, "olmk-bench: kmp123d_create failed: %d\n", err);
    return 1;
  }
  p.handle_bytes = heap_in_use() - heap0;
  size_t pos = id3v2_length(file);
  int errors = 0;
  while (pos + 4 <= file.size()) {
    kcmn_bs_in in = {const_cast<uint8_t *>(file.data() + pos), 0, int32_t(file.size() - pos)};
    kcmn_pcm_out out = {};
    out.buf[0] = pcm.get();
    kcmn_frame_info info = {};
    int rc = kmp123d_decode(h, &in, &out, &info);
    if (rc < 0) ++errors;
    if (rc == 0 && info.has_output) {
      p.frames += out.count[0] / (out.channels ? out.channels : 1);
      p.sample_rate = info.sample_rate;
      p.channels = info.channels;
    }
    pos += (rc == 0 && info.consumed) ? info.consumed : 1;
  }
  p.peak_bytes = heap_in_use() - heap0;
  kmp123d_delete(h);
  if (errors > 2) std::fprintf(stderr, "olmk-bench: %d frames refused\n", errors);
  return 0;
}

const olmk_bench::Register mpeg({"mpeg_audio", probe, run});

}  // namespace
