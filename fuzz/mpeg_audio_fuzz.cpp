// Fuzz target for the MPEG audio decoder. The input starts with the choices a
// caller makes (4 bytes), then the stream:
//   0 layout (mod 3: 1 interleaved, else one buffer per channel)
//   1 output channels (mod 4: 0 as coded, 3 is out of range)
//   2 output bytes per sample (mod 4)
//   3 low nibble: reset after every n-th call (0 = never); high nibble: how
//     much of the rest is handed in per call (see window())
// The stream is fed frame by frame as a player does: from where the last
// call left off, advancing by the bytes consumed, or by one byte to look for
// the next sync word when nothing was consumed.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "olmkac/mpeg_audio.h"

using olmk_fuzz::Input;
using olmk_fuzz::Stream;

namespace {
// One frame holds at most 1152 samples per channel, two channels, and no
// output width is wider than 2 bytes.
constexpr size_t kFrameBytes = 1152 * 2 * 2;
constexpr size_t kChannelBytes = 1152 * 2;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int inited = kmp123_init();
  (void)inited;
  Input in(data, size);
  kcmn_cfg cfg = {};
  cfg.layout = in.byte() % 3;
  cfg.out_channels = in.byte() % 4;
  cfg.out_bytes = in.byte() % 4;
  uint8_t ctl = in.byte();

  int err = 1;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  if (!h) {
    if (err >= 0) __builtin_trap();
    return 0;
  }
  if (err != 0) __builtin_trap();
  Stream stream(in);
  std::unique_ptr<uint8_t[]> inter(new uint8_t[kFrameBytes]);
  std::unique_ptr<uint8_t[]> ch0(new uint8_t[kChannelBytes]), ch1(new uint8_t[kChannelBytes]);
  size_t pos = 0;
  unsigned errors = 0;
  for (unsigned calls = 1; pos < stream.size() && calls <= 8192; ++calls) {
    size_t n = olmk_fuzz::window(stream.size() - pos, ctl >> 4);
    uint8_t *chunk = stream.window(pos, n);
    kcmn_pcm_out out = {};
    out.buf[0] = inter.get();
    out.buf[1] = ch0.get();
    out.buf[2] = ch1.get();
    kcmn_bs_in bs = {chunk, 0, int32_t(n)};
    kcmn_frame_info info = {};
    int rc = kmp123d_decode(h, &bs, &out, &info);
    if (rc > 0) __builtin_trap();
    if (rc == 0 && info.has_output &&
        (out.bytes[0] > kFrameBytes || out.bytes[1] > kChannelBytes || out.bytes[2] > kChannelBytes))
      __builtin_trap();
    if (rc < 0 && (olmk_fuzz::fatal(rc) || ++errors > olmk_fuzz::kMaxErrors)) break;
    pos += info.consumed > 0 ? info.consumed : 1;
    if ((ctl & 15) && calls % (ctl & 15) == 0) kmp123d_reset(h);
  }
  kmp123d_delete(h);
  return 0;
}
