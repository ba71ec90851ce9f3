// Fuzz target for the FLAC decoder. The input starts with the choices a
// caller makes (4 bytes), then the stream:
//   0 bit 0: interleaved layout; bit 7: first call without an output record
//   1 output channels (mod 4; 3 is refused)
//   2 output bytes (mod 4; 1 and 3 are refused)
//   3 high nibble: the bytes handed in per call (see window()); low nibble:
//     reset after every n-th call (0 = never)
// The stream information is asked for first, as a player probing the file
// does; then the bytes are fed from where the last call stopped, advancing by
// the bytes consumed, or by one byte past a frame that was refused.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "olmkac/flac.h"

using olmk_fuzz::Input;
using olmk_fuzz::Stream;

namespace {

// The largest frame: 65535 samples of eight channels of three bytes.
constexpr size_t kMaxBlock = 65535;
constexpr size_t kBufBytes = kMaxBlock * 8 * 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int inited = kflac_init();
  (void)inited;
  Input in(data, size);
  const uint8_t b0 = in.byte();
  kcmn_cfg cfg = {};
  cfg.layout = b0 & 1;
  cfg.out_channels = in.byte() % 4;
  cfg.out_bytes = in.byte() % 4;
  const uint8_t ctl = in.byte();
  Stream stream(in);
  if (stream.size() > 0) {
    kcmn_bs_in bs = {stream.window(0, stream.size()), 0, int32_t(stream.size())};
    kflacd_stream_info si = {};
    if (kflacd_info(nullptr, &bs, &si) > 0) __builtin_trap();
  }

  int32_t err = 1;
  kflacd_hdl *h = kflacd_create(&cfg, &err);
  if (!h) {
    if (err >= 0) __builtin_trap();  // a refusal must say why
    return 0;
  }
  if (err != 0) __builtin_trap();
  static std::unique_ptr<uint8_t[]> bufs[8];
  kcmn_pcm_out out = {};
  for (int c = 0; c < 8; ++c) {
    if (!bufs[c]) bufs[c].reset(new uint8_t[kBufBytes]);
    out.buf[c] = bufs[c].get();
  }
  size_t pos = 0;
  unsigned errors = 0;
  for (unsigned calls = 1; pos < stream.size() && calls <= 4096; ++calls) {
    const size_t n = olmk_fuzz::window(stream.size() - pos, ctl >> 4);
    kcmn_bs_in bs = {stream.window(pos, n), 0, int32_t(n)};
    kflacd_frame_info info = {};
    const bool no_out = calls == 1 && (b0 & 0x80);
    const int32_t rc = kflacd_decode(h, &bs, no_out ? nullptr : &out, &info);
    if (rc > 0) __builtin_trap();
    if (rc == 0) {
      if (info.has_frame != (info.status == KFLACD_STATUS_FRAME ? 1u : 0u)) __builtin_trap();
      // A frame lies inside the bytes handed in; only a metadata block's
      // declared length may reach beyond them.
      if (info.status == KFLACD_STATUS_FRAME && info.consumed > n) __builtin_trap();
      if (info.status == KFLACD_STATUS_FRAME || info.status == KFLACD_STATUS_META_FRAME) {
        for (int c = 0; c < 8; ++c)
          if (out.bytes[c] > kBufBytes) __builtin_trap();
      }
    } else if (info.consumed != 0 || info.status != KFLACD_STATUS_NOTHING) {
      __builtin_trap();
    }
    if (rc < 0 && (olmk_fuzz::fatal(rc) || ++errors > olmk_fuzz::kMaxErrors)) break;
    pos += (rc == 0 && info.consumed > 0) ? info.consumed : 1;
    if ((ctl & 15) && calls % (ctl & 15) == 0) kflacd_reset(h);
  }
  kflacd_delete(h);
  return 0;
}
