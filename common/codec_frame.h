// Internal side of the codec frame: the operation table kept in decoder
// handles and the family initialisation flags.
#pragma once

#include <atomic>
#include <cstdint>

#include "olmkac/exports/common.h"

extern "C" {

// Slot order is fixed: public entry points call through these positions.
struct kcmn_codec_ops {
  int (*ready)(void *hdl);
  void (*flush)(void *hdl);
  int (*dec)(void *hdl, kcmn_bs_in *in, kcmn_pcm_out *out, void *result);
  void (*ext)(void);  // family's own operation, cast to its real type by the family
  void (*spare)(void);
};

// The only writable global state of the library: one flag per family.
// Hosts initialise from whichever thread comes first, so the flags are
// atomic.
extern std::atomic<uint32_t> kmp123_inited;
extern std::atomic<uint32_t> kaac_inited;
extern std::atomic<uint32_t> kflac_inited;
extern std::atomic<uint32_t> kwma_inited;
extern std::atomic<uint32_t> kxpcm_inited;
}

namespace olmk {

// True when p is a live handle of the family whose tag is given.
inline bool has_tag(const void *p, uint32_t tag) {
  return p != nullptr && *static_cast<const uint32_t *>(p) == tag;
}

// True when the caller gave every output buffer from slot `first` on that a
// call writes (`count` of them).
inline bool has_out_buffers(const kcmn_pcm_out *out, uint32_t first, uint32_t count) {
  for (uint32_t c = first; c < first + count && c < 8; ++c)
    if (out->buf[c] == nullptr) return false;
  return true;
}

}  // namespace olmk
