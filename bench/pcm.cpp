// G.711 and G.726 raw code streams (.alaw, .mulaw, NNk.g726 with the rate in
// the name, LSB-first packing) and IMA / Microsoft ADPCM in WAVE files.
#include <cstdio>
#include <cstring>
#include <utility>
#include <memory>
#include <string>

#include "bench/bench.h"
#include "common/file_util.h"
#include "common/wav.h"
#include "olmkac/pcm.h"

namespace {

using olmk_bench::heap_in_use;
using olmk_bench::Pass;

// Registers three codecs whose run routines differ only in how they find the codec id, channels,
// chunk size and sample rate; decode_all then does the work for each. G.711 and G.726 take these
// from the file name and fixed values, ADPCM from the WAVE header. Unlike a refused unit in the
// AAC pass, a decode error here ends the whole pass.
bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Feeds data in chunks of `chunk` bytes (ADPCM: one block per call).
int decode_all(const kxpcmd_cfg &cfg, const uint8_t *data, size_t size, size_t chunk, uint32_t rate, Pass &p) {
  static const int inited = kxpcm_init();
  (void)inited;
  // Eight samples per input byte plus 16: a 4096-byte chunk gets room for 32784, while G.726 at
  // two bits a sample makes only four per byte.
  std::unique_ptr<int16_t[]> pcm(new int16_t[8 * chunk + 16]);
  size_t heap0 = heap_in_use();
  int err = 0;
  kxpcmd_hdl *h = kxpcmd_create(&cfg, &err);
  if (!h) {
    std::fprintf(stderr, "olmk-bench: kxpcmd_create failed: %d\n", err);
    return 1;
  }
  p.handle_bytes = heap_in_use() - heap0;
  kcmn_pcm_out out = {};
  size_t pos = 0;
  while (pos < size) {
    // The last chunk may be short: 10000 bytes go in as 4096, 4096 and 1808.
    size_t n = size - pos < chunk ? size - pos : chunk;
    kcmn_bs_in in = {const_cast<uint8_t *>(data + pos), 0, int32_t(n)};
    out.buf[0] = pcm.get();
    uint32_t used = 0;
    int rc = kxpcmd_decode(h, &in, &out, &used);
    if (rc < 0) {
      std::fprintf(stderr, "olmk-bench: kxpcmd_decode failed at byte %zu: %d\n", pos, rc);
      kxpcmd_delete(h);
      return 1;
    }
    p.channels = out.channels;
    if (out.channels) p.frames += out.count[0] / out.channels;
    // When the decoder reports no bytes used, the whole chunk counts as taken, so the loop still
    // advances.
    pos += used ? used : n;
  }
  // The rate is the caller's, not one read back from the decoder.
  p.sample_rate = rate;
  p.peak_bytes = heap_in_use() - heap0;
  kxpcmd_delete(h);
  return 0;
}

kxpcmd_cfg config(uint32_t codec, uint32_t channels, uint32_t block) {
  kxpcmd_cfg cfg = {};
  cfg.codec_id = codec;
  cfg.coded_channels = channels;
  cfg.block_size = block;
  cfg.out.layout = 1;
  return cfg;
}

// Returns the id of the first listed rate found anywhere in the path, so "speech_32k.g726" gives
// 5. Zero means no rate was found, which probe_g726 turns into a rejection.
uint32_t g726_codec(const std::string &path) {
  for (auto [rate, codec] : {std::pair{"16k", 3u}, {"24k", 4u}, {"32k", 5u}, {"40k", 6u}})
    if (path.find(rate) != std::string::npos) return codec;
  return 0;
}

bool probe_g711(const std::string &path, const std::vector<uint8_t> &) {
  return ends_with(path, ".alaw") || ends_with(path, ".mulaw");
}

int run_g711(const std::string &path, const std::vector<uint8_t> &file, Pass &p) {
  uint32_t codec = ends_with(path, ".alaw") ? KXPCM_G711_ALAW : KXPCM_G711_MLAW;
  return decode_all(config(codec, 1, 0), file.data(), file.size(), 4096, 8000, p);
}

bool probe_g726(const std::string &path, const std::vector<uint8_t> &) {
  return ends_with(path, ".g726") && g726_codec(path) != 0;
}

int run_g726(const std::string &path, const std::vector<uint8_t> &file, Pass &p) {
  return decode_all(config(g726_codec(path), 1, 0), file.data(), file.size(), 4096, 8000, p);
}

// block_align becomes the chunk size in decode_all, where zero would make every chunk empty and
// the loop endless.
bool adpcm_wav(const std::vector<uint8_t> &file, olmk_tool::WavInfo &w) {
  return olmk_tool::parse_wav(file, w) && (w.format_tag == 0x11 || w.format_tag == 0x02) && w.block_align > 0;
}

bool probe_adpcm(const std::string &, const std::vector<uint8_t> &file) {
  olmk_tool::WavInfo w;
  return adpcm_wav(file, w);
}

int run_adpcm(const std::string &, const std::vector<uint8_t> &file, Pass &p) {
  olmk_tool::WavInfo w;
  // Parsed again because probe_adpcm discards its WavInfo, and because a codec forced with --codec
  // gets here without being probed.
  if (!adpcm_wav(file, w)) return 1;
  uint32_t codec = w.format_tag == 0x11 ? KXPCM_ADPCM_IMA : KXPCM_ADPCM_MS;
  return decode_all(config(codec, w.channels, w.block_align), w.data.data(), w.data.size(), w.block_align,
                    w.sample_rate, p);
}

// These constructors run in the order written, and main takes the first registered codec whose
// probe accepts the file.
const olmk_bench::Register g711({"g711", probe_g711, run_g711});
const olmk_bench::Register g726({"g726", probe_g726, run_g726});
const olmk_bench::Register adpcm({"adpcm", probe_adpcm, run_adpcm});

}  // namespace
