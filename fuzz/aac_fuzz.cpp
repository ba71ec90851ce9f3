// Fuzz target for the AAC decoder. The input starts with the choices a caller
// (a demultiplexer) makes, then the access units:
//   0 layout (mod 3: 0 one buffer per channel, else interleaved)
//   1 output channel mode (mod 4; 3 is refused)
//   2 sample format (mod 5; 4 is refused)
//   3 SBR mode: 0, 1, 3 or the unknown 2, by the value mod 4
//   4 core sampling rate, an index into the standard rates (mod 13)
//   5 channel count (mod 9)
//   6 bit 0: every access unit is an ER BSAC frame; bit 1: an
//     AudioSpecificConfig follows; bit 2: ask for the stream information on
//     the first access unit first (then reset, as a caller must); high
//     nibble: reset after every n-th access unit (0 = never)
//   then, with bit 1: one length byte and that many AudioSpecificConfig bytes
//   then access units, each a 16-bit big-endian length and that many bytes
//   (the last one may be cut short)
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "olmkac/aac.h"

using olmk_fuzz::Bytes;
using olmk_fuzz::Input;

namespace {

const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                             22050, 16000, 12000, 11025, 8000,  7350};
const uint32_t kSbrModes[4] = {0, 1, 3, 2};

// A frame holds at most 2048 samples per channel (1024 doubled by SBR or
// parametric stereo), eight channels, three bytes each.
constexpr size_t kChannelBytes = 2048 * 3;
constexpr size_t kFrameBytes = kChannelBytes * 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int inited = kaac_init();
  (void)inited;
  Input in(data, size);
  kaacd_cfg cfg = {};
  cfg.common.layout = in.byte() % 3;
  cfg.common.out_channels = in.byte() % 4;
  cfg.common.out_bytes = in.byte() % 5;
  cfg.sbr_mode = kSbrModes[in.byte() % 4];
  cfg.sample_rate = kRates[in.byte() % 13];
  cfg.channels = in.byte() % 9;
  const uint8_t flags = in.byte();
  cfg.bsac = flags & 1;
  std::unique_ptr<Bytes> asc;
  if (flags & 2) {
    size_t n = in.byte();
    if (n > in.size()) n = in.size();
    asc.reset(new Bytes(in.data(), n));
    for (size_t i = 0; i < n; ++i) in.byte();
  }

  int err = 1;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  if (!h) {
    if (err >= 0) __builtin_trap();
    return 0;
  }
  if (err != 0) __builtin_trap();
  if (asc) kaacd_decode_asi(h, asc->data(), uint32_t(asc->size()));

  static std::unique_ptr<uint8_t[]> inter(new uint8_t[kFrameBytes]);
  static std::unique_ptr<uint8_t[]> planar[8];
  for (auto &p : planar)
    if (!p) p.reset(new uint8_t[kChannelBytes]);
  uint64_t frame_count = 0;
  for (unsigned unit = 1; in.size() > 0 && unit <= 2048; ++unit) {
    size_t n = size_t(in.byte()) << 8;
    n |= in.byte();
    if (n > in.size()) n = in.size();
    Bytes au(in.data(), n);
    for (size_t i = 0; i < n; ++i) in.byte();
    kcmn_bs_in bs = {au.data(), 0, int32_t(n)};
    if (unit == 1 && (flags & 4)) {
      kaacd_stream_info si = {};
      if (kaacd_info(h, &bs, &si) > 0) __builtin_trap();
      kaacd_reset(h);
    }
    kcmn_pcm_out out = {};
    if (cfg.common.layout != 0) {
      out.buf[0] = inter.get();
    } else {
      for (int c = 0; c < 8; ++c) out.buf[c] = planar[c].get();
    }
    kcmn_frame_info info = {};
    info.frame_count = frame_count;
    int rc = kaacd_decode(h, &bs, &out, &info);
    if (rc > 0) __builtin_trap();
    if (rc == 0) {
      if (info.consumed > n) __builtin_trap();
      size_t cap = cfg.common.layout != 0 ? kFrameBytes : kChannelBytes;
      for (int c = 0; c < 8; ++c)
        if (out.bytes[c] > cap) __builtin_trap();
      frame_count = info.frame_count;
    }
    if ((flags >> 4) && unit % (flags >> 4) == 0) kaacd_reset(h);
  }
  kaacd_delete(h);
  return 0;
}
