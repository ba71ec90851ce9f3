// Handle frame of the PCM and ADPCM family: the two registries, create /
// decode / reset / delete for decoders and create / encode / delete for
// encoders. A codec plugs in only through its descriptor.
#include <cstring>

#include "common/codec_frame.h"
#include "olmkac/exports/pcm.h"

namespace {

// Searched in order by codec_id; a decoder missing here cannot be created through kxpcmd_create.
const kxpcmd_desc *const kDecoders[] = {
    &kxpcm_g711_alaw_decoder,
    &kxpcm_g711_mlaw_decoder,
    &kxpcm_g726_16k_decoder,
    &kxpcm_g726_24k_decoder,
    &kxpcm_g726_32k_decoder,
    &kxpcm_g726_40k_decoder,
    &kxpcm_adpcm_ima_decoder,
    &kxpcm_adpcm_ms_decoder,
};

const kxpcme_desc *const kEncoders[] = {
    &kxpcm_g711_alaw_encoder,
    &kxpcm_g711_mlaw_encoder,
    &kxpcm_g726_16k_encoder,
    &kxpcm_g726_24k_encoder,
    &kxpcm_g726_32k_encoder,
    &kxpcm_g726_40k_encoder,
    &kxpcm_adpcm_ima_ms_encoder,
};

template <typename T>
T *fail(int *err, int code) {
  // err is optional, so a caller may pass null and judge by the returned pointer alone.
  if (err) *err = code;
  return nullptr;
}

// Handle and state block are released together on every failure path.
template <typename H>
void release(H *h) {
  if (h->state) kcmn_mfree_align32(h->state);
  kcmn_mfree_align32(h);
}

// Allocates a cleared handle with a state block whose first word is 0.
template <typename H>
H *alloc_handle(int32_t state_size, int *code) {
  auto *h = static_cast<H *>(kcmn_malloc_align32(sizeof(H)));
  if (!h) {
    *code = KCMN_ERR_NO_MEMORY;
    return nullptr;
  }
  // The function pointer must start out null, because build() tells from it whether the codec's
  // init installed one. In the state block just the first word is set here, so a codec's init has
  // to set the fields it reads later.
  std::memset(h, 0, sizeof(H));
  h->state = kcmn_malloc_align32(static_cast<uint32_t>(state_size));
  if (!h->state) {
    kcmn_mfree_align32(h);
    *code = KCMN_ERR_NO_MEMORY;
    return nullptr;
  }
  *static_cast<uint32_t *>(h->state) = 0;
  return h;
}

inline bool installed(const kxpcmd_hdl *h) { return h->decode_fn != nullptr; }
inline bool installed(const kxpcme_hdl *h) { return h->encode_fn != nullptr; }

// Create steps common to both directions, after the direction's own checks:
// the descriptor's sanity, allocation, the copy of the configuration, the
// codec's init and the final stamp.
template <typename H, typename D, typename C>
H *build(const D *d, const C *cfg, uint32_t tag, int *err) {
  // A null descriptor is what the search returns for an unknown codec id, so that case ends as a
  // configuration error.
  if (!d) return fail<H>(err, KCMN_ERR_CONFIG);
  if (d->state_size < 1) return fail<H>(err, KCMN_ERR_ARG);
  if (!d->init) return fail<H>(err, KCMN_ERR_UNSUPPORTED);
  int code = 0;
  H *h = alloc_handle<H>(d->state_size, &code);
  if (!h) return fail<H>(err, code);
  // The configuration and descriptor go in before init, which reads h->cfg to choose its tables
  // and functions. The handle keeps its own copy of the structure.
  h->cfg = *cfg;
  h->desc = d;
  code = d->init(h);
  // An init that reports success without installing a function is refused, so decode and encode
  // can call the pointer without testing it.
  if (code == 0 && !installed(h)) code = KCMN_ERR_UNSUPPORTED;
  if (code != 0) {
    // deinit is not called on this path: an init that fails must give back whatever it acquired
    // itself.
    release(h);
    return fail<H>(err, code);
  }
  if (err) *err = 0;
  // The tag is stamped last, so a handle carries it only after init has succeeded. The public
  // calls test the tag before they do anything else.
  h->tag = tag;
  h->self = h;
  return h;
}

}  // namespace

extern "C" {

KCMN_API const kxpcmd_desc *kxpcmd_search_decoders(int32_t codec_id) {
  for (const kxpcmd_desc *d : kDecoders)
    if (d->codec_id == codec_id) return d;
  return nullptr;
}

KCMN_API const kxpcme_desc *kxpcme_search_encoders(int32_t codec_id) {
  for (const kxpcme_desc *d : kEncoders)
    if (d->codec_id == codec_id) return d;
  return nullptr;
}

KCMN_API kxpcmd_hdl *kxpcmd_create(const kxpcmd_cfg *cfg, int *err) {
  if (!kxpcm_inited) return fail<kxpcmd_hdl>(err, KCMN_ERR_UNSUPPORTED);
  if (!cfg) return fail<kxpcmd_hdl>(err, KCMN_ERR_ARG);
  // Output channel counts 0 to 2 and layouts 0 and 1 pass here; the codec's init makes the
  // narrower checks.
  if (cfg->out.out_channels > 2) return fail<kxpcmd_hdl>(err, KCMN_ERR_ARG);
  if (cfg->out.layout > 1) return fail<kxpcmd_hdl>(err, KCMN_ERR_ARG);
  return build<kxpcmd_hdl>(kxpcmd_search_decoders(static_cast<int32_t>(cfg->codec_id)), cfg, KCMN_TAG_PCMD, err);
}

// Refusals made here leave *consumed unwritten, so it has a meaning only when the codec has run.
// The size test guarantees the codec at least one input byte.
KCMN_API int kxpcmd_decode(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed) {
  if (!olmk::has_tag(h, KCMN_TAG_PCMD)) return KCMN_ERR_ARG;
  if (!in || !out || !consumed) return KCMN_ERR_ARG;
  if (!in->data || in->size < 1) return KCMN_ERR_SYNTAX;
  return h->decode_fn(h, in, out, consumed);
}

KCMN_API int kxpcmd_reset(kxpcmd_hdl *h) {
  if (!olmk::has_tag(h, KCMN_TAG_PCMD)) return KCMN_ERR_ARG;
  // A codec without a reset hook, such as G.711, has nothing to clear, and the call counts as a
  // success.
  if (!h->desc || !h->desc->reset) return 0;
  return h->desc->reset(h);
}

KCMN_API void kxpcmd_delete(kxpcmd_hdl *h) {
  if (!olmk::has_tag(h, KCMN_TAG_PCMD)) return;
  // deinit comes before release because the hooks still write to the state block.
  if (h->desc && h->desc->deinit) h->desc->deinit(h);
  release(h);
}

KCMN_API kxpcme_hdl *kxpcme_create(const kxpcme_cfg *cfg, int *err) {
  if (!kxpcm_inited) return fail<kxpcme_hdl>(err, KCMN_ERR_UNSUPPORTED);
  if (!cfg) return fail<kxpcme_hdl>(err, KCMN_ERR_ARG);
  return build<kxpcme_hdl>(kxpcme_search_encoders(static_cast<int32_t>(cfg->codec_id)), cfg, KCMN_TAG_PCME, err);
}

// out describes the destination, although its type is the one used for input: data is the buffer
// and size is its room in bytes.
KCMN_API int kxpcme_encode(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written) {
  if (!olmk::has_tag(h, KCMN_TAG_PCME)) return KCMN_ERR_ARG;
  if (!in || !out || !written) return KCMN_ERR_ARG;
  if (!out->data || out->size < 1) return KCMN_ERR_SYNTAX;
  // A null sample buffer is accepted when the count is 0, which encodes an empty input.
  if (!in->buf[0] && in->count[0] != 0) return KCMN_ERR_SYNTAX;
  return h->encode_fn(h, in, out, written);
}

KCMN_API void kxpcme_delete(kxpcme_hdl *h) {
  if (!olmk::has_tag(h, KCMN_TAG_PCME)) return;
  // The same order as for decoders: the hook needs the state block that release frees.
  if (h->desc && h->desc->deinit) h->desc->deinit(h);
  release(h);
}

}  // extern "C"
