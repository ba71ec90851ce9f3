// FLAC decoder handle, the decode call and the frame decoder. The decoder
// keeps no bytes between calls: a frame lies whole in one call's buffer.
#include <cstring>

#include "flac/flac_internal.h"

using namespace olmk::flac;

namespace {

// Walks all eight slots rather than alloc_channels of them: when grow fails midway some buffers
// exist while alloc_channels is still 0.
void blk_free(kflacd_hdl *h) {
  for (auto &c : h->ch) {
    kcmn_mfree_align32(c);
    c = nullptr;
  }
  // Zero sizes force the next grow to allocate instead of returning early with null channel
  // pointers.
  h->alloc_block = 0;
  h->alloc_channels = 0;
}

// Buffers of at least `block` samples for `channels` channels; regrown as a
// whole when either is short.
int32_t grow(kflacd_hdl *h, int32_t block, int32_t channels) {
  if (h->alloc_block >= block && h->alloc_channels >= channels) return 0;
  blk_free(h);
  // The pad is counted in samples, so 4096 samples take (4096 + 32) * 4 = 16512 bytes.
  const uint32_t bytes = static_cast<uint32_t>(block + kBufferPad) * 4u;
  for (int32_t c = 0; c < channels; ++c) {
    h->ch[c] = static_cast<int32_t *>(kcmn_malloc_align32(bytes));
    if (h->ch[c] == nullptr) {
      blk_free(h);
      return KCMN_ERR_NO_MEMORY;
    }
    std::memset(h->ch[c], 0, bytes);
  }
  // Sizes are recorded only once every allocation has succeeded, and they are the exact request:
  // going from 4096 x 2 to 4608 x 1 leaves one channel, and a later stereo request regrows again.
  h->alloc_block = block;
  h->alloc_channels = static_cast<uint8_t>(channels);
  return 0;
}

void install_ops(kflacd_hdl *h) {
  h->ops.ready = kflacd_ready;
  h->ops.flush = kflacd_flush;
  h->ops.dec = kflacd_dec;
  // The slot has a generic function type; kflacd_dec casts it back to frm_fn before the call, so
  // the signature of kflacd_dec_frm and frm_fn must change together.
  h->ops.ext = reinterpret_cast<void (*)(void)>(kflacd_dec_frm);
  h->ops.spare = nullptr;
}

inline kflacd_hdl *live(void *p) {
  return olmk::has_tag(p, KCMN_TAG_FLCD) ? static_cast<kflacd_hdl *>(p) : nullptr;
}

}  // namespace

namespace olmk::flac {

kflacd_mux_fn select_writer(const kcmn_cfg &cfg, int32_t channels) {
  if (channels < 1 || channels > 8 || cfg.out_channels > 2 || cfg.out_bytes > 2) return nullptr;
  // Two coded channels with out_channels 0 and out_bytes 2 give 9 + 0 + 2 = 11, the 16-bit stereo
  // writer in the packed table and an empty slot in the planar one. The limits above keep the slot
  // at most 63 + 6 + 2 = 71, the last of 72.
  const uint32_t slot = static_cast<uint32_t>(channels - 1) * 9 + cfg.out_channels * 3 + cfg.out_bytes;
  return (cfg.layout ? kflacd_tbl_fn_mux_pck : kflacd_tbl_fn_mux_unpck)[slot];
}

// One served channel count is enough to accept a configuration, so a frame with another count can
// still find no writer; kflacd_dec_frm tests for that again.
bool config_has_writer(const kcmn_cfg &cfg) {
  for (int32_t c = 1; c <= 8; ++c)
    if (select_writer(cfg, c) != nullptr) return true;
  return false;
}

}  // namespace olmk::flac

extern "C" {

KCMN_API kflacd_hdl *kflacd_create(const kcmn_cfg *cfg, int32_t *err) {
  auto fail = [err](int32_t code) -> kflacd_hdl * {
    if (err) *err = code;
    return nullptr;
  };
  if (!kflac_inited) return fail(KCMN_ERR_UNSUPPORTED);
  if (cfg == nullptr) return fail(KCMN_ERR_ARG);
  auto *h = static_cast<kflacd_hdl *>(kcmn_malloc_align32(sizeof(kflacd_hdl)));
  if (h == nullptr) return fail(KCMN_ERR_NO_MEMORY);
  // Zeroing gives null channel pointers, zero buffer sizes and an unseen STREAMINFO, the state
  // that grow and kflacd_dec_frm rely on for a first frame.
  std::memset(h, 0, sizeof *h);
  std::memcpy(&h->cfg, cfg, sizeof h->cfg);
  // Output channels and bytes index the writer tables: a configuration that
  // no writer serves would only ever produce nothing.
  if (h->cfg.reserved != 0 || h->cfg.out_channels > 2 || h->cfg.out_bytes > 2 || !config_has_writer(h->cfg)) {
    kcmn_mfree_align32(h);
    return fail(KCMN_ERR_CONFIG);
  }
  install_ops(h);
  h->fh = static_cast<kflacd_frame_hdr *>(kcmn_malloc_align32(sizeof(kflacd_frame_hdr)));
  if (h->fh == nullptr) {
    kcmn_mfree_align32(h);
    return fail(KCMN_ERR_NO_MEMORY);
  }
  std::memset(h->fh, 0, sizeof *h->fh);
  if (err) *err = 0;
  // The tag is set last, so live accepts a handle only after its operations and frame header are
  // in place.
  h->tag = KCMN_TAG_FLCD;
  h->self = h;
  return h;
}

KCMN_API void kflacd_delete(kflacd_hdl *p) {
  kflacd_hdl *h = live(p);
  if (h == nullptr) return;
  blk_free(h);
  // Flush goes through its slot, so this call must come before the slots are cleared below.
  if (h->ops.flush) h->ops.flush(h);
  h->ops.spare = nullptr;
  h->tag = 0;
  h->ops.flush = nullptr;
  h->ops.dec = nullptr;
  h->self = nullptr;
  h->ops.ready = nullptr;
  kcmn_mfree_align32(h->fh);  // the flush slot may have been emptied by kflacd_platform_deinit
  kcmn_mfree_align32(h);
}

KCMN_API int32_t kflacd_decode(kflacd_hdl *p, const kcmn_bs_in *in, kcmn_pcm_out *out, kflacd_frame_info *info) {
  kflacd_hdl *h = live(p);
  if (h == nullptr || in == nullptr || info == nullptr) return KCMN_ERR_ARG;
  if (h->ops.dec == nullptr) return KCMN_ERR_UNSUPPORTED;
  return h->ops.dec(h, const_cast<kcmn_bs_in *>(in), out, info);
}

// Leaves the handle untouched: a STREAMINFO already read, and the limits it sets on later frames,
// stay in force.
KCMN_API int32_t kflacd_reset(kflacd_hdl *) { return 0; }

// Refills the slots that kflacd_platform_deinit emptied. It does not bring back a frame header
// released by kflacd_flush; that takes kflacd_ready.
KCMN_API int32_t kflacd_platform_init(kflacd_hdl *p) {
  kflacd_hdl *h = live(p);
  if (h == nullptr) return KCMN_ERR_ARG;
  if (h->cfg.reserved != 0) return KCMN_ERR_CONFIG;
  install_ops(h);
  return 0;
}

// The tag and the buffers stay, so the handle is still live: kflacd_decode returns
// KCMN_ERR_UNSUPPORTED until kflacd_platform_init, and kflacd_delete still works.
KCMN_API void kflacd_platform_deinit(kflacd_hdl *p) {
  kflacd_hdl *h = live(p);
  if (h == nullptr) return;
  h->ops.ready = nullptr;
  h->ops.flush = nullptr;
  h->ops.dec = nullptr;
  h->ops.spare = nullptr;
}

KCMN_API int kflacd_ready(void *p) {
  auto *h = static_cast<kflacd_hdl *>(p);
  auto *fh = static_cast<kflacd_frame_hdr *>(kcmn_malloc_align32(sizeof(kflacd_frame_hdr)));
  if (fh == nullptr) return KCMN_ERR_NO_MEMORY;
  std::memset(fh, 0, sizeof *fh);
  // The old header is released only once the new one exists, so a failed allocation leaves the
  // handle as it was.
  kcmn_mfree_align32(h->fh);
  h->fh = fh;
  return 0;
}

KCMN_API void kflacd_flush(void *p) {
  auto *h = static_cast<kflacd_hdl *>(p);
  kcmn_mfree_align32(h->fh);
  h->fh = nullptr;
}

// Takes optional metadata, then at most one frame, from the same buffer; m counts the bytes used
// by both. Metadata of 42 bytes followed by a 1000-byte frame gives consumed 1042 and
// KFLACD_STATUS_META_FRAME. With a null out only metadata is read.
KCMN_API int kflacd_dec(void *p, kcmn_bs_in *in, kcmn_pcm_out *out, void *info_p) {
  auto *h = static_cast<kflacd_hdl *>(p);
  auto *info = static_cast<kflacd_frame_info *>(info_p);
  if (in->data == nullptr || in->size < 1) return KCMN_ERR_SYNTAX;
  uint32_t status = KFLACD_STATUS_NOTHING;
  int64_t m = 0;
  int32_t rc = 0;
  if (kflacd_vld_is_meta(in->data, in->size)) {
    uint32_t used = 0;
    rc = kflacd_vld_meta(in->data, in->size, &h->si, &used);
    m = used;
    if (rc == 0 && (h->si.max_block == 0 || h->si.channels == 0)) {
      blk_free(h);
      rc = KCMN_ERR_SYNTAX;  // no frame can have block size 0
    }
    if (rc == 0) rc = grow(h, h->si.max_block, h->si.channels);
    status = KFLACD_STATUS_META;
  }
  const bool frame = rc == 0 && out != nullptr && in->size - m >= 1;
  if (frame && h->fh == nullptr) rc = KCMN_ERR_UNSUPPORTED;  // flushed and not made ready again
  if (frame && rc == 0) {
    kcmn_bsr_init(&h->bsr, in->data + m, static_cast<int32_t>(in->size - m), nullptr);
    rc = reinterpret_cast<frm_fn>(h->ops.ext)(h, h->fh, out);
    // Finding no sync is not an error to the caller: the status stays as it was, and the bytes
    // searched count as consumed so that the next call starts beyond them.
    if (rc == 0 || rc == KCMN_ERR_NO_SYNC) {
      if (rc == 0) status = status == KFLACD_STATUS_META ? KFLACD_STATUS_META_FRAME : KFLACD_STATUS_FRAME;
      m += bytes_used(&h->bsr);
      rc = 0;
    }
  }
  std::memset(info, 0, sizeof *info);
  info->frame_number = h->fh ? h->fh->frame_number : 0;
  if (rc != 0) {
    info->status = KFLACD_STATUS_NOTHING;
    return rc;
  }
  info->has_frame = status == KFLACD_STATUS_FRAME;
  info->consumed = static_cast<uint32_t>(m);
  info->status = status;
  if (out != nullptr) {
    info->channels = out->channels;
    info->bits = out->bits;
    info->sample_rate = out->sample_rate;
  }
  return 0;
}

// Validates the header and the caller's buffers before touching channel memory, then decodes every
// subframe into h->ch, undoes the stereo decorrelation in place and hands the samples to the
// writer. The reader must already be set up by the caller, as kflacd_dec does.
KCMN_API int32_t kflacd_dec_frm(kflacd_hdl *h, kflacd_frame_hdr *fh, kcmn_pcm_out *out) {
  kcmn_bsr *r = &h->bsr;
  int32_t rc = kflacd_bs_search_sync(r);
  if (rc != 0) return rc;
  rc = kflacd_vld_fh(r, &h->si, fh);
  if (rc != 0) return rc;
  const int32_t n = fh->block_size;
  const int32_t channels = fh->channels;
  // Block size 0 (a reserved code) or 65536 (held as 0): no such frame exists.
  if (n == 0 || channels == 0) {
    blk_free(h);
    return KCMN_ERR_SYNTAX;
  }
  // The caller sized its buffers from STREAMINFO: a frame beyond it is corrupt.
  if (h->si.seen && (n > h->si.max_block || channels > h->si.channels || fh->bits > h->si.bits))
    return KCMN_ERR_CORRUPT;
  if (fh->bits == 0) return KCMN_ERR_SYNTAX;
  if (fh->bits > 24) return KCMN_ERR_UNSUPPORTED;
  // Zero output channels means as many as are coded. Interleaved output needs a single buffer,
  // planar output one for each of the k channels.
  const uint32_t k = h->cfg.out_channels ? h->cfg.out_channels : static_cast<uint32_t>(channels);
  if (!olmk::has_out_buffers(out, 0, h->cfg.layout ? 1u : k)) return KCMN_ERR_ARG;
  // Returns at once when the buffers sized from STREAMINFO suffice; a stream entered without
  // metadata gets its buffers here.
  rc = grow(h, n, channels);
  if (rc != 0) return rc;

  for (int32_t c = 0; c < channels; ++c) {
    rc = kflacd_vld_sfh(r, fh, c);
    if (rc != 0) return rc;
    // The leading zeros pick the type's class: 32 and above give 0 (LPC), 8 to 15 give 2 (fixed),
    // 1 gives 5 (verbatim). The extra bit 25 makes type 0 give 6 (constant), so the index stays
    // within the seven slots.
    const kflacd_subfrm_dec_fn dec = kflacd_subfrm_fn[kcmn_bsr_clz_in_code((uint32_t{fh->sf_type} << 26) | (1u << 25))];
    if (dec == nullptr) return KCMN_ERR_SYNTAX;
    rc = dec(r, fh->sf_width, static_cast<uint16_t>(n), fh->sf_type, h->ch[c]);
    if (rc != 0) return rc;
    // Wasted low bits go back before decorrelation, which combines the two channels at full scale.
    if (fh->sf_wasted) kflacd_recon_sft_left(h->ch[c], n, fh->sf_wasted);
  }
  kcmn_bsr_skip_to_align8(r);
  // A reader that ran past the data stays empty, so too few bits for the
  // CRC-16 also catches a frame cut inside its fixed-width fields.
  if (bits_available(r) < 16) return KCMN_ERR_TRUNCATED;
  // Stepping over the CRC-16 puts the reader at the frame's end, so bytes_used in kflacd_dec
  // includes the footer.
  kcmn_bsr_skip(r, 16);
  // Codes 8, 9 and 10 map to slots 0, 1 and 2 (left/side, right/side, mid/side). This has to wait
  // until both channels are decoded.
  if (fh->decorrelation) kflac_tbl_fn_recon[fh->decorrelation - 8](h->ch, static_cast<uint32_t>(n));

  const uint32_t bits = h->cfg.out_bytes ? 8 * h->cfg.out_bytes : fh->bits;
  out->sample_rate = fh->sample_rate;
  out->channels = k;
  out->bits = bits;
  const kflacd_mux_fn mux = select_writer(h->cfg, channels);
  if (mux == nullptr) return KCMN_ERR_UNSUPPORTED;
  mux(h->ch, n, channels, fh->bits, out->buf);
  // Rounds up to whole bytes: 20-bit samples take 3.
  const uint32_t bytes = (bits + 7) >> 3;
  if (h->cfg.layout) {
    out->interleaved = 1;
    // Interleaved counts cover all channels: 4096 stereo samples at 16 bits give count 8192 and
    // 16384 bytes, where planar output reports 4096 and 8192 for each buffer.
    out->count[0] = k * static_cast<uint32_t>(n);
    out->bytes[0] = bytes * k * static_cast<uint32_t>(n);
  } else {
    for (uint32_t j = 0; j < k; ++j) {
      out->count[j] = static_cast<uint32_t>(n);
      out->bytes[j] = bytes * static_cast<uint32_t>(n);
    }
    out->interleaved = 0;
  }
  return 0;
}

// Needs no handle: it reads the metadata if the buffer starts with it, and otherwise the first
// frame header found.
KCMN_API int32_t kflacd_info(void *, const kcmn_bs_in *in, kflacd_stream_info *out) {
  if (in == nullptr || out == nullptr) return KCMN_ERR_ARG;
  std::memset(out, 0, sizeof *out);
  int32_t rc;
  if (in->data == nullptr || in->size < 1) {
    rc = KCMN_ERR_SYNTAX;
  } else if (kflacd_vld_is_meta(in->data, in->size)) {
    kflacd_streaminfo si;
    uint32_t used = 0;
    rc = kflacd_vld_meta(in->data, in->size, &si, &used);
    if (rc == 0) {
      *out = {1, si.channels, si.bits, si.sample_rate};
      return 0;
    }
  } else {
    kflacd_streaminfo si;
    kflacd_frame_hdr fh;
    kcmn_bsr r;
    // A zeroed STREAMINFO has seen equal to 0, so the header is parsed with no stream values
    // behind it.
    std::memset(&si, 0, sizeof si);
    std::memset(&fh, 0, sizeof fh);
    kcmn_bsr_init(&r, in->data, in->size, nullptr);
    rc = kflacd_bs_search_sync(&r);
    if (rc == 0) rc = kflacd_vld_fh(&r, &si, &fh);
    if (rc == 0) {
      *out = {0, fh.channels, fh.bits, fh.sample_rate};
      return 0;
    }
  }
  // On failure the source is 10 and every other field keeps the zero set at the top.
  out->source = 10;
  return rc;
}

}  // extern "C"
