// FLAC files (.flac), handed in from where the last call stopped: the first
// call parses the marker and metadata, every later one decodes a frame.
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench.h"
#include "olmkac/flac.h"

namespace {

using olmk_bench::heap_in_use;
using olmk_bench::Pass;

// Recognises a file by its four-byte marker and decodes it through one handle, offering all the
// remaining bytes on each call. The decoder reports how many it consumed, and that alone moves the
// position forward. Refused calls are counted and reported at the end without failing the pass.
bool probe(const std::string &path, const std::vector<uint8_t> &file) {
  return file.size() >= 4 && file[0] == 'f' && file[1] == 'L' && file[2] == 'a' && file[3] == 'C';
}

int run(const std::string &, const std::vector<uint8_t> &file, Pass &p) {
  static const int inited = kflac_init();
  (void)inited;
  std::unique_ptr<uint8_t[]> pcm(new uint8_t[65535 * 8 * 4]);
  size_t heap0 = heap_in_use();
  kcmn_cfg cfg = {1, 0, 0, 0};
  int32_t err = 0;
  kflacd_hdl *h = kflacd_create(&cfg, &err);
  if (!h) {
    std::fprintf(stderr, "olmk-bench: kflacd_create failed: %d\n", int(err));
    return 1;
  }
  p.handle_bytes = heap_in_use() - heap0;
  size_t pos = 0;
  int errors = 0;
  while (pos < file.size()) {
    kcmn_bs_in in = {const_cast<uint8_t *>(file.data() + pos), 0, int32_t(file.size() - pos)};
    kcmn_pcm_out out = {};
    out.buf[0] = pcm.get();
    kflacd_frame_info info = {};
    int rc = kflacd_decode(h, &in, &out, &info);
    if (rc < 0) ++errors;
    // Calls that succeed with another status, such as one that only parsed metadata, add no frames
    // and leave the rate and channels alone.
    if (rc == 0 && (info.status == KFLACD_STATUS_FRAME || info.status == KFLACD_STATUS_META_FRAME)) {
      p.frames += out.count[0] / (out.channels ? out.channels : 1);
      p.sample_rate = out.sample_rate;
      p.channels = out.channels;
    }
    // An error, or success with nothing consumed, still moves one byte, so the loop must end. The
    // search for the next frame is thus bytewise, and one damaged stretch can count as several
    // errors.
    pos += (rc == 0 && info.consumed) ? info.consumed : 1;
  }
  p.peak_bytes = heap_in_use() - heap0;
  kflacd_delete(h);
  if (errors) std::fprintf(stderr, "olmk-bench: %d frames refused\n", errors);
  return 0;
}

const olmk_bench::Register flac({"flac", probe, run});

}  // namespace
