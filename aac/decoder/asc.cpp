// AudioSpecificConfig: the stream parameters and the tool flags that steer
// every later syntax and filter-bank decision.
#include "aac/decoder/aacd_stages.h"

using namespace olmk::aac;

extern "C" {
KCMN_API extern const uint32_t kaacd_tbl_sampling_freq[16] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 0, 0, 0, 0};
}

namespace {

// Reads fields of a configuration of known length and remembers whether
// one reached past its end (the bit reader itself reads missing bits as 0).
struct AscReader {
  kcmn_bsr *r;
  int64_t left;
  bool cut = false;
  uint32_t read(int n) {
    if (n > left) {
      cut = true;
      left = 0;
      return 0;
    }
    left -= n;
    return kcmn_bsr_read(r, n) & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1));
  }
};

int32_t read_object_type(AscReader &r) {
  int32_t t = static_cast<int32_t>(r.read(5));
  if (t == KAACD_AOT_ESCAPE) t = 32 + static_cast<int32_t>(r.read(6));
  return t;
}

uint32_t read_rate(AscReader &r) {
  uint32_t idx = r.read(4);
  if (idx == 15) return r.read(24);
  return kaacd_tbl_sampling_freq[idx];
}

int32_t bits_done(const kcmn_bsr *r) { return static_cast<int32_t>(8 * (r->next - r->start)) - r->bits; }

// SBR rate index of ER AAC ELD: the index of twice the core rate.
uint8_t eld_sbr_rate_index(uint32_t core) {
  static const uint32_t lower[11] = {46009, 37566, 27713, 23005, 18783, 13857, 11502, 9392, 6928, 5751, 4696};
  for (uint8_t i = 0; i < 11; ++i)
    if (core >= lower[i]) return i;
  return 11;
}

}  // namespace

int olmk::aac::parse_audio_specific_config(kaacd_hdl *h) {
  AscReader r{&h->bsr, 8 * static_cast<int64_t>(h->bsr.size)};
  int32_t aot = read_object_type(r);
  uint32_t rate = read_rate(r);
  int32_t chan_cfg = static_cast<int32_t>(r.read(4));
  int32_t flf = 0, sec = 0, scf = 0, spc = 0, ld_sbr = 0, ld_crc = 0;
  if (aot == KAACD_AOT_SBR || aot == KAACD_AOT_PS) {
    // SBR (and PS) are learnt from the frames; the extension rate only follows.
    (void)read_rate(r);
    aot = read_object_type(r);
    if (aot != KAACD_AOT_ER_LD && aot != KAACD_AOT_ER_ELD) aot = KAACD_AOT_LC;
  }
  flf = static_cast<int32_t>(r.read(1));
  if (aot == KAACD_AOT_ER_LD) {
    if (r.read(1) == 1) r.read(14);  // coreCoderDelay
    if (r.read(1) == 1) {
      sec = static_cast<int32_t>(r.read(1));
      scf = static_cast<int32_t>(r.read(1));
      spc = static_cast<int32_t>(r.read(1));
    }
  } else if (aot == KAACD_AOT_ER_ELD) {
    sec = static_cast<int32_t>(r.read(1));
    scf = static_cast<int32_t>(r.read(1));
    spc = static_cast<int32_t>(r.read(1));
    ld_sbr = static_cast<int32_t>(r.read(1));
    if (ld_sbr && !r.cut) {
      int32_t ld_rate = static_cast<int32_t>(r.read(1));
      ld_crc = static_cast<int32_t>(r.read(1));
      if (!h->first_frame_done) sbr_init(h->sbr, h->sbr->ps);
      h->sbr->sbr_rate_idx = eld_sbr_rate_index(rate);
      const int32_t before = bits_done(&h->bsr);
      eld_sbr_parse(0, 1, &h->bsr, h->sbr, &h->work->sbr);
      const int32_t used = bits_done(&h->bsr) - before;
      if (used > r.left || used < 0) r.cut = true;
      r.left -= used;
      if (ld_rate == 0) h->work->ds_sbr = 1;
    }
  }
  // A configuration that ends inside its fields or names no rate describes
  // no stream; one of an object type without stages is not decodable.
  if (r.cut || rate == 0) return KCMN_ERR_SYNTAX;
  if (!object_type_built(aot, h->cfg.bsac)) return KCMN_ERR_UNSUPPORTED;
  if (flf && aot != KAACD_AOT_ER_LD && aot != KAACD_AOT_ER_ELD) return KCMN_ERR_UNSUPPORTED;
  h->object_type = aot;
  h->sample_rate = static_cast<int32_t>(rate);
  h->cfg.sample_rate = rate;
  h->channel_config = chan_cfg;
  h->cfg.channels = static_cast<uint32_t>(chan_cfg);
  h->frame_length_flag = flf;
  h->section_res = sec;
  h->scf_res = scf;
  h->spectral_res = spc;
  h->ep_config = -1;
  h->sbr_on = static_cast<uint8_t>(ld_sbr);
  h->ps_on = 0;
  h->sbr->eld_crc = static_cast<uint8_t>(ld_crc);

  kaacd_tool_flags tf = 0;
  if (sec) tf |= KAACD_TF_SECTION_RES;
  if (scf) tf |= KAACD_TF_SCF_RES;
  if (spc) tf |= KAACD_TF_SPECTRAL_RES;
  if (aot == KAACD_AOT_MAIN || aot == KAACD_AOT_LC || aot == KAACD_AOT_LTP) tf |= KAACD_TF_GAIN_CONTROL;
  if (aot == KAACD_AOT_ER_ELD) tf |= KAACD_TF_ELD;
  if (aot == KAACD_AOT_ER_LD) tf |= KAACD_TF_LD;
  if (flf) tf |= KAACD_TF_FRAME_LEN;
  h->tool_flags = tf;
  for (auto &ch : h->work->ch) ch.tool_flags = tf;
  h->sbr->tool_flags = tf;
  h->frame_len = (aot == KAACD_AOT_ER_LD || aot == KAACD_AOT_ER_ELD) ? (flf ? 480 : 512) : 1024;
  h->sbr->qmf_slots = aot == KAACD_AOT_ER_ELD ? 16 - flf : 32;
  return 0;
}

// LC and LTP run on built stages, also inside the SBR and PS wrappers (which
// the AudioSpecificConfig reduces to their core), as do ER BSAC, ER AAC LD
// and ELD.
bool olmk::aac::object_type_built(int32_t object_type, uint32_t bsac) {
  if (bsac) return true;
  return object_type == KAACD_AOT_LC || object_type == KAACD_AOT_LTP || object_type == KAACD_AOT_ER_LD ||
         object_type == KAACD_AOT_ER_ELD;
}
