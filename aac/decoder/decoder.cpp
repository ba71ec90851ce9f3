// The AAC decoder handle and the frame driver that runs one access unit
// through every stage in a fixed order.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/kernels.h"

using namespace olmk::aac;

namespace {

template <class T>
T *alloc_cleared(uint32_t bytes) {
  // Null when memory runs out; the zero fill is the starting state that the callers rely on.
  void *p = kcmn_malloc_align32(bytes);
  if (p) std::memset(p, 0, bytes);
  return static_cast<T *>(p);
}

// The work area is not released here; kaacd_flush must have done that first. kaacd_create also
// comes here after a partial allocation, which is why sbr and ps are tested before their members
// are reached.
void ctx_free(kaacd_hdl *h) {
  h->tag = 0;
  h->self = nullptr;
  kcmn_mfree_align32(h->pce);
  kcmn_mfree_align32(h->overlap);
  kcmn_mfree_align32(h->ltp_hist);
  kcmn_mfree_align32(h->cc_overlap);
  if (h->sbr) {
    if (h->sbr->ps) {
      kcmn_mfree_align32(h->sbr->ps->work0);
      kcmn_mfree_align32(h->sbr->ps->work1);
      kcmn_mfree_align32(h->sbr->ps);
    }
    kcmn_mfree_align32(h->sbr->synth_delay);
    kcmn_mfree_align32(h->sbr->ana_delay);
    kcmn_mfree_align32(h->sbr->qmf_hist);
    kcmn_mfree_align32(h->sbr);
  }
  kcmn_mfree_align32(h);
}

// Bytes of the per-channel blocks for n channels.
constexpr uint32_t overlap_bytes(int n) { return static_cast<uint32_t>(n) * 1024 * 4; }
constexpr uint32_t ltp_bytes(int n) { return static_cast<uint32_t>(n) * 4096 * 2; }
// Two channels at least, because parametric stereo can turn a mono stream into two: synth_bytes(1)
// is 2 x 2560 x 4 = 20480.
constexpr int sbr_channels(int n) { return n < 2 ? 2 : n; }
constexpr uint32_t synth_bytes(int n) { return static_cast<uint32_t>(sbr_channels(n)) * 2560 * 4; }
constexpr uint32_t ana_bytes(int n) { return static_cast<uint32_t>(sbr_channels(n)) * 640 * 4; }
constexpr uint32_t hist_bytes(int n) { return static_cast<uint32_t>(sbr_channels(n)) * 1024 * 4; }

// Channels a configuration's channel layout decodes to; a layout the
// configuration leaves to the stream (0) or does not know takes all eight.
int layout_channels(int32_t chan_cfg) { return chan_cfg >= 1 && chan_cfg <= 6 ? chan_cfg : KAACD_MAX_CH; }

// Cleared per-channel blocks for n channels in place of the current ones
// (their state goes with them). False, and the current blocks kept, when
// memory runs out.
bool size_channel_blocks(kaacd_hdl *h, int n) {
  // All five new blocks are obtained before an old one is freed, so a failure part way leaves the
  // handle with a complete set.
  int32_t *overlap = alloc_cleared<int32_t>(overlap_bytes(n));
  int16_t *ltp = alloc_cleared<int16_t>(ltp_bytes(n));
  int32_t *synth = alloc_cleared<int32_t>(synth_bytes(n));
  int32_t *ana = alloc_cleared<int32_t>(ana_bytes(n));
  int32_t *hist = alloc_cleared<int32_t>(hist_bytes(n));
  if (!overlap || !ltp || !synth || !ana || !hist) {
    kcmn_mfree_align32(overlap);
    kcmn_mfree_align32(ltp);
    kcmn_mfree_align32(synth);
    kcmn_mfree_align32(ana);
    kcmn_mfree_align32(hist);
    return false;
  }
  kcmn_mfree_align32(h->overlap);
  kcmn_mfree_align32(h->ltp_hist);
  kcmn_mfree_align32(h->sbr->synth_delay);
  kcmn_mfree_align32(h->sbr->ana_delay);
  kcmn_mfree_align32(h->sbr->qmf_hist);
  h->overlap = overlap;
  h->ltp_hist = ltp;
  h->sbr->synth_delay = synth;
  h->sbr->ana_delay = ana;
  h->sbr->qmf_hist = hist;
  // kaacd_reset clears by this count and kaacd_decode refuses more channels, so it must match the
  // blocks.
  h->alloc_ch = static_cast<uint8_t>(n);
  return true;
}

int ready_slot(void *p) { return kaacd_ready(static_cast<kaacd_hdl *>(p)); }
void flush_slot(void *p) { kaacd_flush(static_cast<kaacd_hdl *>(p)); }

void install_ops(kaacd_hdl *h) {
  std::memset(&h->ops, 0, sizeof h->ops);
  h->ops.ready = ready_slot;
  h->ops.flush = flush_slot;
}

// Both the tag and a work area are required; after kaacd_flush a handle fails this test even
// though its tag is intact.
bool live(const kaacd_hdl *h) { return olmk::has_tag(h, KCMN_TAG_AACD) && h->work != nullptr; }

// Clears the work area but keeps what the configuration put there.
void clear_work(kaacd_hdl *h) {
  uint8_t ds = h->work->ds_sbr;
  std::memset(h->work, 0, sizeof *h->work);
  h->work->ds_sbr = ds;
}

// Stages exist only for some object types; 960-sample frames exist only
// for ER AAC LD and ELD.
int refuse_unbuilt(const kaacd_hdl *h) {
  // An error from the last configuration stays in force: frames are refused until kaacd_decode_asi
  // succeeds.
  if (h->asc_error) return h->asc_error;
  if (!object_type_built(h->object_type, h->cfg.bsac)) return KCMN_ERR_UNSUPPORTED;
  if (h->frame_length_flag && h->object_type != KAACD_AOT_ER_LD && h->object_type != KAACD_AOT_ER_ELD) return KCMN_ERR_UNSUPPORTED;
  return 0;
}

// Fills map with the decoded channel for each output place, walking the element list. A pair gives
// two entries, other elements one: a single at first_ch 0 and a pair at first_ch 1 make the map 0,
// 1, 2.
void build_map(kaacd_hdl *h, int32_t channels) {
  if (h->cfg.bsac) {
    for (int32_t k = 0; k < channels && k < KAACD_MAX_CH; ++k) h->map[k] = static_cast<uint8_t>(k);
    return;
  }
  if (h->cfg.common.layout == 1 && channels >= 3)
    for (int k = 0; k < KAACD_MAX_CH; ++k) h->map[k] = static_cast<uint8_t>(k);
  // The reordering is done on a copy, so h->elem keeps its order for build_speakers.
  kaacd_elem list[KAACD_MAX_ELEM];
  std::memcpy(list, h->elem, sizeof list);
  for (int i = 0; i + 1 < KAACD_MAX_ELEM && list[i + 1].id != KAACD_ID_END; ++i) {
    if (list[i].id == list[i + 1].id && list[i].tag > list[i + 1].tag) {
      int8_t t = list[i].first_ch;
      list[i].first_ch = list[i + 1].first_ch;
      list[i + 1].first_ch = t;
    }
  }
  int k = 0;
  for (int i = 0; i < KAACD_MAX_ELEM && list[i].id != KAACD_ID_END; ++i) {
    // Coupling channels are mixed into others and have no output of their own.
    if (list[i].id == KAACD_ID_CCE) continue;
    if (k < KAACD_MAX_CH) h->map[k++] = static_cast<uint8_t>(list[i].first_ch);
    if (list[i].id == KAACD_ID_CPE && k < KAACD_MAX_CH) h->map[k++] = static_cast<uint8_t>(list[i].first_ch + 1);
  }
}

// Positions of the channels a program configuration element lays out, in
// its order (front, side, back, LFE elements). Front elements run from the
// centre outwards: a single channel is the centre and the last pair the
// outer left and right; a single back channel is the back centre. A single
// side channel has no position of its own: ffmpeg's encoder sends the LFE of
// 5.1 and 6.1 that way and its decoder puts it in the LFE's place, so it is
// taken as the LFE.
void build_speakers(kaacd_hdl *h, int32_t channels) {
  // Counted first because only the last front pair becomes FL and FR, which cannot be known while
  // walking. With two pairs the first one is FLC and FRC.
  int front_pairs = 0;
  for (int i = 0; i < KAACD_MAX_ELEM && h->elem[i].id != KAACD_ID_END; ++i)
    front_pairs += h->elem[i].pos_class == 1 && h->elem[i].id == KAACD_ID_CPE;
  int k = 0, pair = 0;
  bool back_pair = false;
  auto add = [&](uint8_t spk) {
    if (k < KAACD_MAX_CH) h->speaker[k++] = spk;
  };
  for (int i = 0; i < KAACD_MAX_ELEM && h->elem[i].id != KAACD_ID_END; ++i) {
    const kaacd_elem &e = h->elem[i];
    if (e.id == KAACD_ID_CCE) continue;
    const bool cpe = e.id == KAACD_ID_CPE;
    switch (e.pos_class) {
      case 1:
        if (!cpe) {
          add(KAACD_SPK_FC);
        } else if (++pair == front_pairs) {
          add(KAACD_SPK_FL);
          add(KAACD_SPK_FR);
        } else {
          add(KAACD_SPK_FLC);
          add(KAACD_SPK_FRC);
        }
        break;
      case 2:
      case 3:
        if (!cpe) {
          add(e.pos_class == 2 ? KAACD_SPK_LFE : KAACD_SPK_BC);
        } else if (e.pos_class == 3 && !back_pair) {
          // Taken by the first back pair only; further back pairs and side pairs get SL and SR.
          add(KAACD_SPK_BL);
          add(KAACD_SPK_BR);
          back_pair = true;
        } else {
          add(KAACD_SPK_SL);
          add(KAACD_SPK_SR);
        }
        break;
      default:
        add(KAACD_SPK_LFE);
        if (cpe) add(KAACD_SPK_LFE);
        break;
    }
  }
  // The positions count only if their number matches the decoded channels; otherwise write_pcm
  // gets a null speaker list.
  h->pce_layout = k == channels ? 1 : 0;
}

}  // namespace

extern "C" {

KCMN_API kaacd_hdl *kaacd_create(const kaacd_cfg *cfg, int *err) {
  int dummy;
  int *e = err ? err : &dummy;
  if (!kaac_inited) {
    *e = KCMN_ERR_UNSUPPORTED;
    return nullptr;
  }
  if (!cfg) {
    *e = KCMN_ERR_ARG;
    return nullptr;
  }
  olmk::aac::prepare();
  (void)olmk::aac::signed_pow43();
  kaacd_hdl *h = alloc_cleared<kaacd_hdl>(sizeof(kaacd_hdl));
  if (!h) {
    *e = KCMN_ERR_NO_MEMORY;
    return nullptr;
  }
  h->pce = alloc_cleared<kaacd_pce_rec>(sizeof(kaacd_pce_rec));
  // The stream's channel count is not known yet, so the blocks start at the maximum;
  // kaacd_decode_asi fits them to the configuration.
  h->alloc_ch = KAACD_MAX_CH;
  h->overlap = alloc_cleared<int32_t>(overlap_bytes(KAACD_MAX_CH));
  h->ltp_hist = alloc_cleared<int16_t>(ltp_bytes(KAACD_MAX_CH));
  h->cc_overlap = alloc_cleared<int32_t>(1024 * 4);
  h->sbr = alloc_cleared<kaacd_sbr_ctx>(sizeof(kaacd_sbr_ctx));
  if (h->sbr) {
    h->sbr->synth_delay = alloc_cleared<int32_t>(synth_bytes(KAACD_MAX_CH));
    h->sbr->ana_delay = alloc_cleared<int32_t>(ana_bytes(KAACD_MAX_CH));
    h->sbr->qmf_hist = alloc_cleared<int32_t>(hist_bytes(KAACD_MAX_CH));
    h->sbr->ps = alloc_cleared<kaacd_ps_ctx>(sizeof(kaacd_ps_ctx));
    if (h->sbr->ps) {
      h->sbr->ps->work0 = alloc_cleared<int32_t>(1792 * 4);
      h->sbr->ps->work1 = alloc_cleared<int32_t>(1920 * 4);
    }
  }
  // Tested in one go after the last allocation, which gives a single clean-up path. sbr and ps
  // stand before their members so that the chain never follows a null pointer.
  if (!h->pce || !h->overlap || !h->ltp_hist || !h->cc_overlap || !h->sbr || !h->sbr->synth_delay || !h->sbr->ana_delay ||
      !h->sbr->qmf_hist || !h->sbr->ps || !h->sbr->ps->work0 || !h->sbr->ps->work1) {
    ctx_free(h);
    *e = KCMN_ERR_NO_MEMORY;
    return nullptr;
  }
  h->elem_from_stream = 1;
  h->cfg = *cfg;
  if (cfg->common.reserved != 0) {
    ctx_free(h);
    *e = KCMN_ERR_CONFIG;
    return nullptr;
  }
  install_ops(h);
  // The ready slot allocates the work area, which the loop over its channels further down needs.
  if (h->ops.ready(h) != 0) {
    h->ops.flush(h);
    std::memset(&h->ops, 0, sizeof h->ops);
    ctx_free(h);
    *e = KCMN_ERR_NO_MEMORY;
    return nullptr;
  }
  *e = 0;
  // Until the tag is set, entry points that check it reject the handle; the failures above
  // therefore leave through ctx_free, not kaacd_delete.
  h->tag = KCMN_TAG_AACD;
  // Starting values for a handle that receives no audio specific config: LC with 1024-sample
  // frames.
  h->object_type = KAACD_AOT_LC;
  h->sample_rate = static_cast<int32_t>(cfg->sample_rate);
  h->channel_config = static_cast<int32_t>(cfg->channels);
  h->tool_flags = KAACD_TF_GAIN_CONTROL;
  h->frame_len = 1024;
  for (auto &ch : h->work->ch) ch.tool_flags = KAACD_TF_GAIN_CONTROL;
  h->sbr->tool_flags = KAACD_TF_GAIN_CONTROL;
  h->sbr->qmf_slots = 32;
  h->self = h;
  return h;
}

KCMN_API int kaacd_ready(kaacd_hdl *h) {
  if (!h) return KCMN_ERR_ARG;
  h->work = alloc_cleared<kaacd_work>(sizeof(kaacd_work));
  return h->work ? 0 : KCMN_ERR_NO_MEMORY;
}

// A repeated call does nothing, since the pointer is cleared after the release. Stream state
// outside the work area, such as the overlap, stays.
KCMN_API void kaacd_flush(kaacd_hdl *h) {
  if (h && h->work) {
    kcmn_mfree_align32(h->work);
    h->work = nullptr;
  }
}

KCMN_API int kaacd_platform_init(kaacd_hdl *h) {
  if (!olmk::has_tag(h, KCMN_TAG_AACD)) return KCMN_ERR_ARG;
  if (h->cfg.common.reserved != 0) return KCMN_ERR_CONFIG;
  install_ops(h);
  return 0;
}

KCMN_API void kaacd_platform_deinit(kaacd_hdl *h) {
  // Just the slots go; the work area stays with the handle until kaacd_flush or kaacd_delete.
  if (olmk::has_tag(h, KCMN_TAG_AACD)) std::memset(&h->ops, 0, sizeof h->ops);
}

KCMN_API void kaacd_delete(kaacd_hdl *h) {
  if (!olmk::has_tag(h, KCMN_TAG_AACD)) return;
  if (h->ops.flush) h->ops.flush(h);
  kaacd_flush(h);  // the work area is owned even when the slots were cleared
  std::memset(&h->ops, 0, sizeof h->ops);
  ctx_free(h);
}

KCMN_API int kaacd_decode_asi(kaacd_hdl *h, const uint8_t *asc, uint32_t len) {
  if (!live(h)) return KCMN_ERR_ARG;
  if (!asc || len == 0 || len > 0x7FFFFFFFu) return KCMN_ERR_ARG;
  kcmn_bsr_init(&h->bsr, asc, static_cast<int32_t>(len), nullptr);
  h->asc_error = parse_audio_specific_config(h);
  if (h->asc_error) return h->asc_error;
  // The per-channel blocks shrink to the configuration's channels (never
  // above what create allocated); frames with more channels are refused.
  const int n = layout_channels(h->channel_config);
  // An equal count keeps the blocks and the history in them; a different one starts from cleared
  // blocks.
  if (n != h->alloc_ch && !size_channel_blocks(h, n)) return KCMN_ERR_NO_MEMORY;
  if (h->object_type == KAACD_AOT_ER_LD || h->object_type == KAACD_AOT_ER_ELD) {
    hcr_init_reorder(&h->work->ch[0].er);
    hcr_init_reorder(&h->work->ch[1].er);
  }
  return 0;
}

// Clears signal history but not what the first frame settled: first_frame_done, ref_ch, sbr_on and
// ps_on stay, so AAC frames after a reset must still have the same channel count.
KCMN_API int kaacd_reset(kaacd_hdl *h) {
  if (!live(h)) return KCMN_ERR_ARG;
  std::memset(&h->bsr, 0, sizeof h->bsr);
  std::memset(h->sbr->synth_delay, 0, synth_bytes(h->alloc_ch));
  std::memset(h->sbr->ana_delay, 0, ana_bytes(h->alloc_ch));
  std::memset(h->sbr->qmf_hist, 0, hist_bytes(h->alloc_ch));
  clear_work(h);
  std::memset(h->overlap, 0, overlap_bytes(h->alloc_ch));
  std::memset(h->cc_overlap, 0, 1024 * 4);
  std::memset(h->ltp_hist, 0, ltp_bytes(h->alloc_ch));
  // clear_work wiped the per-channel flags that the parser needs; they come back from the copy in
  // the SBR context.
  for (auto &ch : h->work->ch) ch.tool_flags = h->sbr->tool_flags;
  // What hcr_init_reorder sets up sits in the work area, so it has to be redone after clear_work.
  if (h->object_type == KAACD_AOT_ER_LD || h->object_type == KAACD_AOT_ER_ELD) {
    hcr_init_reorder(&h->work->ch[0].er);
    hcr_init_reorder(&h->work->ch[1].er);
  }
  std::memset(h->prev_shape, 0, sizeof h->prev_shape);
  h->cc_prev_shape = 0;
  h->pns_state = 0;
  h->map_built = 0;
  std::memset(h->sbr->ps->work0, 0, 1792 * 4);
  std::memset(h->sbr->ps->work1, 0, 1920 * 4);
  if (h->object_type != KAACD_AOT_ER_ELD) sbr_init(h->sbr, h->sbr->ps);
  return 0;
}

// Parses one frame without running the synthesis stages. For BSAC the answer comes from the
// configuration alone and the frame is not read.
KCMN_API int kaacd_info(kaacd_hdl *h, const kcmn_bs_in *in, kaacd_stream_info *info) {
  if (!live(h)) return KCMN_ERR_ARG;
  if (!in || !info || (!in->data && in->size > 0) || in->size < 0) return KCMN_ERR_ARG;
  if (h->cfg.sample_rate == 0) return KCMN_ERR_CONFIG;
  if (h->cfg.common.out_channels > 2 || h->cfg.common.out_bytes > 3) return KCMN_ERR_CONFIG;
  if (h->cfg.sbr_mode != KAACD_SBR_AND_PS && h->cfg.sbr_mode != KAACD_SBR_NO_PS && h->cfg.sbr_mode != KAACD_SBR_CORE)
    return KCMN_ERR_UNSUPPORTED;
  if (h->cfg.bsac) {
    info->channels = h->cfg.common.out_channels == 0 ? h->cfg.channels : h->cfg.common.out_channels;
    info->sample_rate = h->cfg.sample_rate;
    info->sbr_found = 0;
    info->ps_found = 0;
    return 0;
  }
  int rc = refuse_unbuilt(h);
  if (rc) return rc;
  clear_work(h);
  // The parse needs the per-channel copies of the tool flags that the
  // clearing removed; without them it would read the stream as another syntax.
  for (auto &ch : h->work->ch) ch.tool_flags = h->tool_flags;
  kcmn_bsr_init(&h->bsr, in->data, in->size, nullptr);
  uint8_t sbr = 0, ps = 0;
  rc = parse_raw_data_block(h, &sbr, &ps);
  if (rc) return rc;
  // What decode will deliver with this configuration: the output channel
  // mode, and parametric stereo and the doubled rate only where the SBR
  // mode applies them.
  const uint32_t mode = h->cfg.common.out_channels;
  const bool applied = sbr && h->cfg.sbr_mode != KAACD_SBR_CORE;
  uint32_t channels = static_cast<uint32_t>(h->work->num_ch);
  if (ps && h->cfg.sbr_mode == KAACD_SBR_AND_PS && channels == 1) channels = 2;
  info->channels = mode == 0 ? channels : mode;
  // A 24000 Hz core with SBR applied reports 48000, but stays at 24000 when ds_sbr is 1.
  info->sample_rate = h->cfg.sample_rate * ((applied && h->work->ds_sbr != 1) ? 2u : 1u);
  info->sbr_found = sbr;
  info->ps_found = ps;
  return 0;
}

KCMN_API int kaacd_decode(kaacd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *fi) {
  if (!live(h)) return KCMN_ERR_ARG;
  if (!in || !out || !fi || (!in->data && in->size > 0) || in->size < 0) return KCMN_ERR_ARG;
  int rc = refuse_unbuilt(h);
  if (rc) return rc;
  kaacd_work *w = h->work;
  int32_t frame_len = h->frame_len;
  uint32_t rate = h->cfg.sample_rate;
  int32_t channels = 0;

  if (!h->first_frame_done && h->sbr->hdr_count[0] == 0) sbr_init(h->sbr, h->sbr->ps);
  if (h->cfg.bsac) {
    // Four bytes of the buffer are reserved for the zero padding, so a frame may fill at most
    // KAACD_BSAC_IN_LEN - 4.
    if (in->size > static_cast<int32_t>(KAACD_BSAC_IN_LEN) - 4) return KCMN_ERR_CORRUPT;
    clear_work(h);
    if (in->size > 0) std::memcpy(w->bsac_in, in->data, static_cast<size_t>(in->size));
    // The arithmetic decoder takes in bits ahead of the symbols it has decoded; the zeros give it
    // defined input past the frame, and the copy leaves the caller's buffer untouched.
    std::memset(w->bsac_in + in->size, 0, 4);
    kcmn_bsr_init(&h->bsr, w->bsac_in, in->size + 4, nullptr);
    rc = bsac_decode_frame(h);
    if (rc) return rc;
    channels = static_cast<int32_t>(h->cfg.channels);
  } else {
    kcmn_bsr_init(&h->bsr, in->data, in->size, nullptr);
    uint8_t sbr_found = 0, ps_found = 0;
    rc = parse_raw_data_block(h, &sbr_found, &ps_found);
    if (rc) return rc;
    // Once the first frame has turned SBR on, a frame without it would not fit the output length
    // and rate, so it is refused.
    if (h->sbr_on && !sbr_found) return KCMN_ERR_SYNTAX;
    channels = w->num_ch;
    // The first parsed frame fixes the channel count and the use of SBR for those that follow. For
    // mono, ps_on copies the stream when the output mode is 0; in other modes PS data sets it and
    // its absence leaves it alone.
    if (!h->first_frame_done) {
      h->first_frame_done = 1;
      h->ref_ch = static_cast<int8_t>(channels);
      h->sbr_on = sbr_found;
      if (channels == 1) h->ps_on = h->cfg.common.out_channels == 0 ? ps_found : (ps_found ? 1 : h->ps_on);
    }
    // Mono with SBR and two output channels asks for the parametric stereo path even when the
    // stream carried no PS data.
    if (h->object_type != KAACD_AOT_ER_LD && h->object_type != KAACD_AOT_ER_ELD && h->cfg.common.out_channels == 2 && channels == 1 &&
        h->sbr_on)
      h->ps_on = 1;
    if (channels != h->ref_ch) return KCMN_ERR_SYNTAX;
  }
  // The per-channel blocks hold alloc_ch channels, so a larger count has to stop here, before the
  // stages that use them.
  if (channels < 1 || channels > KAACD_MAX_CH || channels > h->alloc_ch) return KCMN_ERR_SYNTAX;

  // The order is fixed: the tools work on inverse-quantised spectra, the filter bank turns their
  // result into time samples, and the long-term prediction history is updated last.
  inverse_quantise(channels, h->cfg.bsac, w);
  spectral_tools(channels, h);
  if (h->object_type == KAACD_AOT_ER_ELD)
    inverse_filter_bank_eld(channels, h, w);
  else
    inverse_filter_bank(channels, h, w);
  (void)ltp_update_history(channels, h);

  w->sbr_fraction = 0;
  switch (h->cfg.sbr_mode) {
    case KAACD_SBR_CORE:
      rate = h->cfg.sample_rate;
      break;
    case KAACD_SBR_NO_PS:
      if (h->sbr_on) {
        frame_len *= 2;
        if (w->ds_sbr != 1) rate *= 2;
        dec_sbr(channels, w, h->sbr, &w->sbr);
        w->sbr_fraction = h->object_type != KAACD_AOT_ER_ELD;
      }
      break;
    case KAACD_SBR_AND_PS:
      // When ps_on is set, the branch below runs in place of this one, so length and rate are
      // doubled once at most.
      if (h->sbr_on && !h->ps_on) {
        frame_len *= 2;
        if (w->ds_sbr != 1) rate *= 2;
        dec_sbr(channels, w, h->sbr, &w->sbr);
        w->sbr_fraction = h->object_type != KAACD_AOT_ER_ELD;
      }
      if (h->ps_on) {
        // May change the channel count, so num_ch is updated for the stages that follow.
        parametric_stereo_path(h, &channels);
        w->sbr_fraction = h->object_type != KAACD_AOT_ER_ELD;
        w->num_ch = static_cast<int8_t>(channels);
        frame_len *= 2;
        if (w->ds_sbr != 1) rate *= 2;
      }
      break;
    default:
      return KCMN_ERR_UNSUPPORTED;
  }

  // Built once, after the stereo path had its chance to change the channel count; kaacd_reset
  // forces a rebuild.
  if (!h->map_built) {
    build_map(h, channels);
    h->pce_layout = 0;
    if (!h->elem_from_stream && !h->cfg.bsac && !h->ps_on) build_speakers(h, channels);
    h->map_built = 1;
  }
  w->out_shift = h->object_type == KAACD_AOT_ER_ELD ? 2 : (h->object_type == KAACD_AOT_ER_LD ? 7 : 9);
  rc = write_pcm(frame_len, rate, &h->cfg, h->map, h->pce_layout ? h->speaker : nullptr, w, out, &channels);
  if (rc) return rc;

  // The count below works in whole bytes, so a partly read byte must first count as used.
  kcmn_bsr_skip_to_align8(&h->bsr);
  kcmn_bsr *r = &h->bsr;
  intptr_t loaded = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(r->next) - reinterpret_cast<uintptr_t>(r->start));
  // Bytes loaded less the whole bytes still waiting: 8 loaded with 24 bits unread makes 5
  // consumed.
  intptr_t used = loaded - (r->bits >> 3);
  // The zero bytes behind an ER BSAC frame are the decoder's own padding:
  // the caller must never be told to advance past its access unit.
  if (used > in->size) used = in->size;
  fi->has_output = 1;
  fi->consumed = static_cast<uint32_t>(used);
  // Added to, not set, so the caller's structure must come in with a valid count.
  fi->frame_count += 1;
  fi->channels = static_cast<uint32_t>(channels);
  fi->bits = out->bits;
  fi->sample_rate = rate;
  return 0;
}

}  // extern "C"
