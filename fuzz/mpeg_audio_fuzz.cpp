// Fuzz target for the MPEG audio decoder. The input starts with the choices a
// caller makes (4 bytes), then the stream:
//   0 layout (1 interleaved, else planar)
//   1 output channels (mod 4: 3 is refused at creation)
//   2 bytes per sample (mod 4: 3 is refused)
//   3 low nibble: reset after every n-th call (0 = never); high nibble: the
//     most bytes handed in per call (see window())
// The stream is fed as a player does: from each sync word, advancing by the
// bytes consumed, or by one byte after a refusal.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "olmkac/mpeg_audio.h"

using olmk_fuzz::Bytes;
using olmk_fuzz::Input;

namespace {

constexpr size_t kPlane = 2 * 1152 * 2;  // the largest frame in one buffer
constexpr uint8_t kGuard = 0xA5;

bool clean(const uint8_t *p, size_t from) {
  for (size_t i = from; i < kPlane; ++i)
    if (p[i] != kGuard) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int inited = kmp123_init();
  (void)inited;
  Input in(data, size);
  kcmn_cfg cfg = {};
  cfg.layout = in.byte();
  cfg.out_channels = in.byte() % 4;
  cfg.out_bytes = in.byte() % 4;
  const uint8_t ctl = in.byte();

  int err = 1;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  if (!h) {
    if (err >= 0) __builtin_trap();
    return 0;
  }
  std::unique_ptr<uint8_t[]> planes[3];
  for (auto &p : planes) p.reset(new uint8_t[kPlane]);
  size_t pos = 0;
  for (unsigned calls = 1; pos + 1 < in.size() && calls <= 8192; ++calls) {
    const uint8_t *s = in.data();
    if (!(s[pos] == 0xFF && (s[pos + 1] & 0xE0) == 0xE0)) {
      ++pos;
      continue;
    }
    Bytes chunk(s + pos, olmk_fuzz::window(in.size() - pos, ctl >> 4));
    for (auto &p : planes) std::memset(p.get(), kGuard, kPlane);
    kcmn_bs_in bs = {chunk.data(), 0, static_cast<int32_t>(chunk.size())};
    kcmn_pcm_out out = {};
    for (int i = 0; i < 3; ++i) out.buf[i] = planes[i].get();
    kcmn_frame_info info = {};
    const int rc = kmp123d_decode(h, &bs, &out, &info);
    if (rc > 0) __builtin_trap();
    if (rc == 0 && info.consumed > chunk.size()) __builtin_trap();
    if (rc == 0 && info.has_output) {
      const bool ok = out.interleaved
                          ? out.bytes[0] <= kPlane && clean(planes[0].get(), out.bytes[0]) &&
                                clean(planes[1].get(), 0) && clean(planes[2].get(), 0)
                          : out.bytes[1] <= kPlane / 2 && clean(planes[0].get(), 0) &&
                                clean(planes[1].get(), out.bytes[1]) &&
                                clean(planes[2].get(), out.channels == 2 ? out.bytes[2] : 0);
      if (!ok) __builtin_trap();
    } else if (!clean(planes[0].get(), 0) || !clean(planes[1].get(), 0) || !clean(planes[2].get(), 0)) {
      __builtin_trap();  // no output reported, nothing may be written
    }
    pos += (rc == 0 && info.consumed) ? info.consumed : 1;
    if ((ctl & 15) && calls % (ctl & 15) == 0 && kmp123d_reset(h) != 0) __builtin_trap();
  }
  kmp123d_delete(h);
  return 0;
}
