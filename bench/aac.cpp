// AAC in ADTS (.aac): the frames are split as a demultiplexer does, a
// two-byte AudioSpecificConfig is built from the first header, and the raw
// data blocks are fed one per call.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench.h"
#include "olmkac/exports/aac.h"

namespace {

using olmk_bench::heap_in_use;
using olmk_bench::Pass;

// Indexes the payload of each ADTS frame first, then decodes that index through one handle and
// totals the output in Pass. The walk must come first because the decoder gets its configuration,
// built from the first frame's header, before any payload. A refused unit is counted and passed
// over, so the pass still succeeds; a file that yields no unit fails.
bool is_adts(const std::vector<uint8_t> &f) { return f.size() >= 7 && f[0] == 0xFF && (f[1] & 0xF6) == 0xF0; }

bool probe(const std::string &, const std::vector<uint8_t> &file) { return is_adts(file); }

int run(const std::string &, const std::vector<uint8_t> &f, Pass &p) {
  static const int inited = kaac_init();
  (void)inited;
  std::vector<std::pair<size_t, size_t>> units;
  uint8_t asc[2] = {0, 0};
  for (size_t pos = 0; pos + 7 <= f.size();) {
    const uint8_t *h = f.data() + pos;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    size_t hdr = (h[1] & 1) ? 7 : 9;
    // The 13-bit length spans three bytes and includes the header: low bits 0 of h[3], then 0x2E
    // and 0x7F, give 368 + 3 = 371.
    size_t len = ((h[3] & 3u) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
    // Checking len against hdr keeps len - hdr from wrapping below zero. Units already found are
    // kept when the walk stops here.
    if (len < hdr || pos + len > f.size() || (h[6] & 3) != 0) break;
    if (units.empty()) {
      // For example, h[2] = 0x50 and h[3] = 0x80 give aot 2, sf 4, ch 2, packed as 0x12 0x10.
      unsigned aot = (h[2] >> 6) + 1, sf = (h[2] >> 2) & 15, ch = ((h[2] & 1) << 2) | (h[3] >> 6);
      asc[0] = uint8_t((aot << 3) | (sf >> 1));
      asc[1] = uint8_t(((sf & 1) << 7) | (ch << 3));
    }
    units.emplace_back(pos + hdr, len - hdr);
    pos += len;
  }
  if (units.empty()) return 1;
  std::unique_ptr<uint8_t[]> pcm(new uint8_t[2048 * 8 * 3]);
  // Taken after units and pcm are allocated, so the differences leave them out.
  size_t heap0 = heap_in_use();
  kaacd_cfg cfg = {};
  cfg.common.layout = 1;
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  if (!h) {
    std::fprintf(stderr, "olmk-bench: kaacd_create failed: %d\n", err);
    return 1;
  }
  p.handle_bytes = heap_in_use() - heap0;
  kaacd_decode_asi(h, asc, 2);
  int errors = 0;
  for (const auto &u : units) {
    kcmn_bs_in in = {const_cast<uint8_t *>(f.data() + u.first), 0, int32_t(u.second)};
    kcmn_pcm_out out = {};
    out.buf[0] = pcm.get();
    kcmn_frame_info info = {};
    if (kaacd_decode(h, &in, &out, &info) != 0) {
      ++errors;
      continue;
    }
    p.frames += out.count[0] / (out.channels ? out.channels : 1);
    p.sample_rate = info.sample_rate;
    p.channels = info.channels;
  }
  p.peak_bytes = heap_in_use() - heap0;
  kaacd_delete(h);
  if (errors) std::fprintf(stderr, "olmk-bench: %d access units refused\n", errors);
  return 0;
}

const olmk_bench::Register aac({"aac", probe, run});

}  // namespace
