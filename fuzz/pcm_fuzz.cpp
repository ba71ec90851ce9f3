// Fuzz target for the PCM/ADPCM decoders. The input starts with the choices a
// caller makes (7 bytes), then the coded data:
//   0 codec identifier (mod 10, so 0 and 9 are unknown ones)
//   1 coded channels (mod 4)
//   2-3 ADPCM block size, little-endian
//   4 layout (bits 0-1) and output channels (bits 2-3)
//   5 0x0F in the low nibble asks for 2-byte output, in the high nibble sets
//     the reserved word (both are refused)
//   6 low nibble: reset after every n-th call (0 = never); high nibble: the
//     G.711/G.726 chunk per call (see window()); ADPCM is fed one block a call
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "olmkac/pcm.h"

using olmk_fuzz::Input;
using olmk_fuzz::Stream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int inited = kxpcm_init();
  (void)inited;
  Input in(data, size);
  kxpcmd_cfg cfg = {};
  cfg.codec_id = in.byte() % 10;
  cfg.coded_channels = in.byte() % 4;
  cfg.block_size = in.byte();
  cfg.block_size |= uint32_t(in.byte()) << 8;
  uint8_t b = in.byte();
  cfg.out.layout = b & 3;
  cfg.out.out_channels = (b >> 2) & 3;
  b = in.byte();
  cfg.out.out_bytes = (b & 0x0F) == 0x0F ? 2 : 0;
  cfg.out.reserved = (b & 0xF0) == 0xF0 ? 1 : 0;
  uint8_t ctl = in.byte();

  int err = 1;
  kxpcmd_hdl *h = kxpcmd_create(&cfg, &err);
  if (!h) {
    if (err >= 0) __builtin_trap();  // a refusal must say why
    return 0;
  }
  if (err != 0) __builtin_trap();
  Stream stream(in);
  const bool adpcm = cfg.codec_id == KXPCM_ADPCM_IMA || cfg.codec_id == KXPCM_ADPCM_MS;
  size_t pos = 0;
  for (unsigned calls = 1; pos < stream.size() && calls <= 4096; ++calls) {
    size_t left = stream.size() - pos;
    size_t n = adpcm ? (cfg.block_size < left ? cfg.block_size : left) : olmk_fuzz::window(left, ctl >> 4);
    if (n == 0) n = left;
    uint8_t *chunk = stream.window(pos, n);
    // No call yields more than four samples per byte and channel (2-bit
    // G.726 codes) plus the samples an ADPCM block header carries; mono may
    // be duplicated into two output channels.
    const size_t per_channel = 4 * n + 2;
    std::unique_ptr<int16_t[]> inter(new int16_t[2 * per_channel]);
    std::unique_ptr<int16_t[]> left_ch(new int16_t[per_channel]), right_ch(new int16_t[per_channel]);
    kcmn_pcm_out out = {};
    out.buf[0] = inter.get();
    out.buf[1] = left_ch.get();
    out.buf[2] = right_ch.get();
    kcmn_bs_in bs = {chunk, 0, int32_t(n)};
    uint32_t consumed = 0;
    int rc = kxpcmd_decode(h, &bs, &out, &consumed);
    if (rc > 0) __builtin_trap();
    if (rc == 0) {
      // What the call reports must lie inside what the caller handed in.
      if (consumed > n) __builtin_trap();
      if (out.bytes[0] > 4 * per_channel || out.bytes[1] > 2 * per_channel || out.bytes[2] > 2 * per_channel)
        __builtin_trap();
    }
    // A caller moves on by what was used, or drops the chunk it could not use.
    pos += (rc == 0 && consumed > 0 && !adpcm) ? consumed : n;
    if ((ctl & 15) && calls % (ctl & 15) == 0) kxpcmd_reset(h);
  }
  kxpcmd_delete(h);
  return 0;
}
