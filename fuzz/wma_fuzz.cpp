// Fuzz target for the WMA version 1/2 decoder. The input starts with the
// stream description a container gives (6 bytes), then the packets:
//   0 bit 0: version 2; bit 1: stereo; bits 2-4: sample rate (8000 .. 48000)
//   1 encode options (low 6 bits)
//   2-3 block align, little-endian (0 is taken as 1)
//   4 average bytes per second / 250, less one
//   5 high nibble: the bytes handed in per call (see window()); low nibble:
//     reset after every n-th call (0 = never)
// The packets are fed from where the last call stopped, advancing by the
// bytes consumed, as a player does.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "olmkac/wma.h"

using olmk_fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int inited = kwma_init();
  (void)inited;
  static const uint32_t rates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 22050};
  Input in(data, size);
  const uint8_t b0 = in.byte();
  kwmad_cfg cfg = {};
  cfg.layout = 1;
  cfg.format_tag = (b0 & 1) ? 0x161 : 0x160;
  cfg.channels = (b0 & 2) ? 2 : 1;
  cfg.sample_rate = rates[(b0 >> 2) & 7];
  cfg.enc_options = in.byte() & 0x3F;
  const uint32_t lo = in.byte(), hi = in.byte();
  cfg.block_align = (lo | (hi << 8)) ? (lo | (hi << 8)) : 1;
  cfg.avg_bytes = (in.byte() + 1u) * 250u;
  cfg.bits = 16;
  const uint8_t ctl = in.byte();
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  if (h == nullptr) return 0;
  std::vector<uint8_t> pcm(KWMAD_MAX_BYTES);
  kcmn_pcm_out out = {};
  out.buf[0] = pcm.data();
  size_t pos = 0;
  int calls = 0, idle = 0;
  while (pos < in.size() && idle < 4 && calls < 100000) {
    const size_t n = olmk_fuzz::window(in.size() - pos, ctl >> 4);
    olmk_fuzz::Bytes piece(in.data() + pos, n > 84545 ? 84545 : n);
    kcmn_bs_in bs = {piece.data(), 0, int32_t(piece.size())};
    kcmn_frame_info info = {};
    const int32_t rc = kwmad_decode(h, &bs, &out, &info);
    ++calls;
    if (rc != 0) break;
    if (info.consumed > piece.size()) __builtin_trap();
    idle = (info.consumed == 0 && !info.has_output) ? idle + 1 : 0;
    pos += info.consumed;
    if ((ctl & 15) && calls % (ctl & 15) == 0) kwmad_reset(h);
  }
  kwmad_delete(h);
  return 0;
}
