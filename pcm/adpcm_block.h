// What the IMA and Microsoft ADPCM decoders share: the size of the block a
// call decodes and the reader position reported as consumed.
#pragma once

#include <cstdint>

#include "olmkac/exports/pcm.h"

namespace olmk::pcm {

// The bytes of the block this call decodes: the smaller of the input and
// the configured block size, both read as signed numbers. A block size that
// is negative as a signed value gives a negative count, which the caller
// refuses.
inline int32_t block_bytes(int32_t size, uint32_t block_size) {
  const int32_t b = static_cast<int32_t>(block_size);
  return size < b ? size : b;
}

// Whole bytes the reader has moved past: bytes loaded minus whole bytes
// still unread in its cache.
inline uint32_t bytes_read(const kxpcmd_bs &r) {
  return static_cast<uint32_t>((r.next - r.start) - r.bits / 8);
}

// The init checks of both ADPCM decoders, in the family's order.
inline int check_block_config(const kxpcmd_cfg &c) {
  if (c.out.reserved != 0) return KCMN_ERR_CONFIG;
  if (c.out.out_bytes != 0) return KCMN_ERR_CONFIG;
  if (c.coded_channels != 1 && c.coded_channels != 2) return KCMN_ERR_ARG;
  if (c.block_size == 0) return KCMN_ERR_ARG;
  return 0;
}

// One block per call: the reader is laid over the whole input and the block
// function decodes the first n bytes of it. A refused block uses nothing.
template <typename State>
int decode_one_block(kxpcmd_hdl *h, State *st, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed) {
  const int32_t n = block_bytes(in->size, st->block_size);
  kxpcmd_bs_init(&st->bs, in->data, in->size);
  const int rc = n < 1 ? KCMN_ERR_SYNTAX : st->block_fn(h, out, static_cast<uint32_t>(n));
  *consumed = rc == 0 ? bytes_read(st->bs) : 0;
  return rc;
}

}  // namespace olmk::pcm
