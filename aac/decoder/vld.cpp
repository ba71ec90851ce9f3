// Raw data block: the element loop, channel pairs outside their channel
// streams, the program configuration element, data stream and fill elements,
// and the binding of elements to channels.
#include <cstddef>
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/aacd_tables.h"

using namespace olmk::aac;

namespace {

// Parses one raw data block into the channel records and spectra of h->work. parse_raw_data_block
// loops over element ids, or reads a single element for ER LD and ELD, and passes a Frame to the
// element parsers. These ask assign for their first channel, which element_channel either records
// in h->elem while the stream's layout is being learnt or looks up there afterwards; a program
// configuration element fills the same list directly. Fill elements reach SBR through
// extension_payload. num_ch, num_cc and elem_idx advance element by element, so the parsers must
// run in stream order.
inline uint32_t rd(kcmn_bsr *r, int n) { return kcmn_bsr_read(r, n) & ((n >= 32) ? 0xFFFFFFFFu : ((1u << n) - 1u)); }
inline uint32_t rd1(kcmn_bsr *r) { return kcmn_bsr_read1(r) & 1u; }

// The load pointer runs ahead of the bits handed out, so passing the last byte is not enough: the
// buffered bits must be used up as well.
inline bool exhausted(const kcmn_bsr *r) {
  return reinterpret_cast<uintptr_t>(r->next) > reinterpret_cast<uintptr_t>(r->last) && r->bits <= 0;
}

// Whole bytes not yet consumed.
inline int32_t bytes_unread(const kcmn_bsr *r) {
  // Loaded bytes still buffered count as unread, rounded down: size 100 with 8 loaded and 13 bits
  // left gives 100 - 8 + 1 = 93.
  intptr_t loaded = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(r->next) - reinterpret_cast<uintptr_t>(r->start));
  return static_cast<int32_t>(r->size - loaded + (r->bits > 0 ? (r->bits >> 3) : 0));
}

void skip_long(kcmn_bsr *r, int64_t bits) {
  // Stopping at the end of input keeps a large count from a short stream from looping on.
  while (bits >= 32 && !exhausted(r)) {
    kcmn_bsr_skip(r, 32);
    bits -= 32;
  }
  if (bits > 0 && !exhausted(r)) kcmn_bsr_skip(r, static_cast<int32_t>(bits));
}

// SBR rate index of the channel's element, with the ranges of twice the core rate.
uint8_t sbr_rate_index(uint32_t core) {
  // The thresholds are about half of those in band_rate_index, so a 24000 Hz core passes 23005 and
  // gets index 3, the index of 48000 Hz.
  static const uint32_t lower[11] = {46009, 37566, 27713, 23005, 18783, 13857, 11502, 9392, 6928, 5751, 4696};
  for (uint8_t i = 0; i < 11; ++i)
    if (core >= lower[i]) return i;
  return 11;
}

struct Frame {
  kaacd_hdl *h;
  kcmn_bsr *r;
  uint32_t sr_idx;
  // Position in h->elem; SCE, LFE, CPE and CCE advance it, while data stream, fill and
  // configuration elements do not.
  int32_t elem_idx = 0;
  // Pairs parsed so far in this block, which pair_element uses as the tag when the list is learnt
  // from the stream.
  int32_t cpe_count = 0;
  int32_t last_ch = 0;  // first channel of the last SCE, LFE or CPE
};

bool learning(const kaacd_hdl *h) { return h->elem_from_stream && !h->map_built; }

// First channel of an SCE, LFE or CPE, learnt or looked up.
int assign(Frame &f, uint8_t id, uint8_t tag) {
  kaacd_hdl *h = f.h;
  int ch;
  if (learning(h)) {
    ch = element_channel(0, id, tag, f.elem_idx, h->work->num_ch, h);
  } else {
    ch = element_channel(1, id, tag, f.elem_idx, 0, h);
  }
  if (ch < 0) return ch;
  if (static_cast<uint8_t>(ch) == 251) return KCMN_ERR_SYNTAX;
  // A pair also needs the record after its first channel, so the last record can only take a
  // single element.
  int need = id == KAACD_ID_CPE ? 2 : 1;
  if (ch + need > KAACD_MAX_CH) return KCMN_ERR_SYNTAX;
  h->sbr->elem_type[ch] = id;
  return ch;
}

int single_element(Frame &f, uint8_t id) {
  kaacd_hdl *h = f.h;
  kaacd_work *w = h->work;
  if (w->num_ch > 7) return KCMN_ERR_CONFIG;
  // ELD sends no element tag, so its one element is always known by tag 0.
  uint8_t tag = (h->tool_flags & KAACD_TF_ELD) ? 0 : static_cast<uint8_t>(rd(f.r, 4));
  int ch = assign(f, id, tag);
  if (ch < 0) return ch;
  f.last_ch = ch;
  kaacd_ch_rec *c = &w->ch[ch];
  c->tag = tag;
  c->in_pair = 0;
  c->left_of_pair = 0;
  c->pair_flag = 0;
  int rc = individual_channel_stream(f.sr_idx, 0, f.r, c, &w->ics[ch], w->sig[ch]);
  // While learning, num_ch is also the first channel given to the next element.
  w->num_ch = static_cast<int8_t>(w->num_ch + 1);
  f.elem_idx++;
  return rc;
}

// The right channel of a common window starts from the left channel's side
// information. The HCR and RVLC states, most of the record's bytes, are
// copied only when the channel uses those tools, the only code reading them:
// the whole copy was a large part of parsing a pair.
void copy_side_info(kaacd_ch_rec *b, const kaacd_ch_rec *a) {
  if (a->tool_flags & (KAACD_TF_SCF_RES | KAACD_TF_SPECTRAL_RES)) {
    *b = *a;
    return;
  }
  // The memcpy below stops at er, so a member placed after er would not reach the right channel.
  // The second condition allows for tail padding only.
  static_assert(offsetof(kaacd_ch_rec, er) + sizeof(kaacd_er_ctx) <= sizeof(kaacd_ch_rec) &&
                    sizeof(kaacd_ch_rec) - offsetof(kaacd_ch_rec, er) < sizeof(kaacd_er_ctx) + 8,
                "er is the record's last member");
  std::memcpy(static_cast<void *>(b), a, offsetof(kaacd_ch_rec, er));
  kaacd_er_ctx &e = b->er;
  // These section fields of er are copied in either case; the rest of b->er keeps its previous
  // contents.
  std::memcpy(e.sect_len, a->er.sect_len, sizeof e.sect_len);
  std::memcpy(e.sect_cb_list, a->er.sect_cb_list, sizeof e.sect_cb_list);
  e.num_sec_last = a->er.num_sec_last;
  e.n_sect_cb = a->er.n_sect_cb;
  e.reordered_len = a->er.reordered_len;
  e.longest_cw = a->er.longest_cw;
}

int pair_element(Frame &f) {
  kaacd_hdl *h = f.h;
  kaacd_work *w = h->work;
  if (w->num_ch > 6) return KCMN_ERR_CONFIG;
  uint8_t tag = (h->tool_flags & KAACD_TF_ELD) ? 0 : static_cast<uint8_t>(rd(f.r, 4));
  // With a learnt list, pairs are known by their order and not by the sent tag, so a first pair
  // tagged 5 is stored and looked up as 0. With a list from a configuration element the sent tag
  // counts.
  if (h->elem_from_stream && tag != f.cpe_count) tag = static_cast<uint8_t>(f.cpe_count);
  int c0 = assign(f, KAACD_ID_CPE, tag);
  if (c0 < 0) return c0;
  f.last_ch = c0;
  kaacd_ch_rec *a = &w->ch[c0], *b = &w->ch[c0 + 1];
  a->tag = tag;
  a->pair_flag = 1;
  a->in_pair = 1;
  a->left_of_pair = 1;
  const bool eld = (a->tool_flags & KAACD_TF_ELD) != 0;
  uint32_t common_window = eld ? 1u : rd1(f.r);
  w->common_window = static_cast<uint8_t>(common_window);
  int rc;
  if (!common_window) {
    // Without a common window there is no M/S data. Clearing it keeps an earlier frame's flags
    // from switching on M/S or inverting intensity bands in spectral_tools.
    a->ms_mask_present = 0;
    std::memset(a->ms_used, 0, sizeof a->ms_used);
  } else {
    uint32_t pred = 0;
    if (eld) {
      a->window_sequence = KAACD_ONLY_LONG;
      a->window_shape = 0;
      a->max_sfb = static_cast<int32_t>(rd(f.r, 6));
    } else {
      rc = ics_info(f.r, a, &pred);
      if (rc) return rc;
    }
    // This has to come before the LTP data, since copying later would overwrite what is read into
    // b. It also copies a's pair flags, which is why b's are set again below.
    copy_side_info(b, a);
    if (pred && !eld) {
      a->ltp_data_present = static_cast<uint8_t>(rd1(f.r));
      if (a->ltp_data_present) ltp_data(f.r, a);
      b->ltp_data_present = static_cast<uint8_t>(rd1(f.r));
      if (b->ltp_data_present) ltp_data(f.r, b);
    } else {
      a->ltp_data_present = 0;
      b->ltp_data_present = 0;
    }
    rc = windowing_info(f.sr_idx, a, w->ics[c0].group_off);
    if (rc) return rc;
    // 0 means no M/S, 1 a flag for each band, 2 M/S on all bands without further bits; 3 is
    // refused.
    uint32_t mask = rd(f.r, 2);
    a->ms_mask_present = static_cast<uint8_t>(mask);
    std::memset(a->ms_used, 0, sizeof a->ms_used);
    if (mask == 3) return KCMN_ERR_CONFIG;
    if (mask != 0) {
      int idx = 0;
      for (int g = 0; g < a->num_window_groups; ++g) {
        for (int sfb = 0; sfb < a->max_sfb; ++sfb) {
          // Short windows use the 16 per group layout that mid_side_pair reads, so group 2, band 3
          // is entry 35; other sequences are numbered straight through.
          int k = a->window_sequence == KAACD_EIGHT_SHORT ? 16 * g + sfb : idx++;
          a->ms_used[k] = mask == 2 ? 1 : static_cast<uint8_t>(rd1(f.r));
        }
      }
    }
  }
  rc = individual_channel_stream(f.sr_idx, common_window, f.r, a, &w->ics[c0], w->sig[c0]);
  if (rc) return rc;
  b->in_pair = 1;
  b->left_of_pair = 0;
  b->tag = tag;
  if (common_window) {
    b->window_sequence = a->window_sequence;
    b->window_shape = a->window_shape;
    b->max_sfb = a->max_sfb;
    b->scale_factor_grouping = a->scale_factor_grouping;
    // The right channel needs its own call because group_off is kept per channel in w->ics.
    rc = windowing_info(f.sr_idx, b, w->ics[c0 + 1].group_off);
    if (rc) return rc;
  }
  rc = individual_channel_stream(f.sr_idx, common_window, f.r, b, &w->ics[c0 + 1], w->sig[c0 + 1]);
  if (rc) return rc;
  w->num_ch = static_cast<int8_t>(w->num_ch + 2);
  f.elem_idx++;
  f.cpe_count++;
  return 0;
}

int coupling_element(Frame &f) {
  kaacd_hdl *h = f.h;
  kaacd_work *w = h->work;
  // The tag is only peeked at, so coupling_channel_element starts with the tag still unread.
  uint8_t tag = static_cast<uint8_t>(kcmn_bsr_peek(f.r, 4) & 15u);
  // One coupling channel per frame, in look-up as in learning: a second
  // one would push the look-up count past the element list.
  if (w->num_cc >= 1) return KCMN_ERR_SYNTAX;
  if (learning(h)) {
    int rc = element_channel(0, KAACD_ID_CCE, tag, f.elem_idx, w->num_cc, h);
    if (rc < 0) return rc;
  } else {
    int ch = element_channel(1, KAACD_ID_CCE, tag, f.elem_idx, 0, h);
    // With one coupling channel at most, its stored index can only be 0; anything else is an error
    // or a miss.
    if (ch != 0) return KCMN_ERR_SYNTAX;
  }
  int rc = coupling_channel_element(h, f.sr_idx);
  if (rc) return rc;
  w->num_cc = static_cast<int8_t>(w->num_cc + 1);
  f.elem_idx++;
  return 0;
}

void data_stream_element(kcmn_bsr *r) {
  kcmn_bsr_skip(r, 4);
  uint32_t align = rd1(r);
  uint32_t count = rd(r, 8);
  // 255 is an escape: 255 followed by 10 means 265 bytes, and the largest count is 510.
  if (count == 255) count += rd(r, 8);
  if (align) kcmn_bsr_skip_to_align8(r);
  skip_long(r, 8 * static_cast<int64_t>(count));
}

int pce_element(Frame &f) {
  kaacd_hdl *h = f.h;
  kcmn_bsr *r = f.r;
  kaacd_pce_rec *p = h->pce;
  // From here the list is defined by this element instead of learnt; fail sets the flag back to 1.
  h->elem_from_stream = 0;
  kcmn_bsr_skip(r, 4);
  p->object_type = static_cast<uint8_t>(rd(r, 2));
  p->sampling_frequency_index = static_cast<uint8_t>(rd(r, 4));
  p->num_front_channel_elements = static_cast<uint8_t>(rd(r, 4));
  p->num_side_channel_elements = static_cast<uint8_t>(rd(r, 4));
  p->num_back_channel_elements = static_cast<uint8_t>(rd(r, 4));
  p->num_lfe_channel_elements = static_cast<uint8_t>(rd(r, 2));
  p->num_assoc_data_elements = static_cast<uint8_t>(rd(r, 3));
  p->num_valid_cc_elements = static_cast<uint8_t>(rd(r, 4));
  p->mono_mixdown_present = static_cast<uint8_t>(rd1(r));
  auto fail = [h](int code) {
    h->elem_from_stream = 1;
    return code;
  };
  // The field is the object type less one, so 1 (LC) and 3 (LTP) pass while Main and SSR are
  // refused.
  if (p->object_type == 0 || p->object_type == 2) return fail(KCMN_ERR_SYNTAX);
  if (kaacd_tbl_sampling_freq[p->sampling_frequency_index] != h->cfg.sample_rate) return fail(KCMN_ERR_SYNTAX);
  if (p->num_valid_cc_elements > 1) return fail(KCMN_ERR_SYNTAX);
  const int n_elem = p->num_front_channel_elements + p->num_side_channel_elements +
                     p->num_back_channel_elements + p->num_lfe_channel_elements;
  // The count is checked before the loops below write one tag per element.
  if (n_elem >= 9) return fail(KCMN_ERR_SYNTAX);
  if (exhausted(r)) return fail(KCMN_ERR_TRUNCATED);
  if (p->mono_mixdown_present) p->mono_mixdown_element_number = static_cast<uint8_t>(rd(r, 4));
  p->stereo_mixdown_present = static_cast<uint8_t>(rd1(r));
  if (p->stereo_mixdown_present) p->stereo_mixdown_element_number = static_cast<uint8_t>(rd(r, 4));
  p->matrix_mixdown_idx_present = static_cast<uint8_t>(rd1(r));
  if (p->matrix_mixdown_idx_present) {
    p->matrix_mixdown_idx = static_cast<uint8_t>(rd(r, 2));
    p->pseudo_surround_enable = static_cast<uint8_t>(rd1(r));
  }
  int entry = 0, chans = 0;
  auto put = [&](uint8_t id, uint8_t tag, int first, uint8_t cls) {
    if (entry < KAACD_MAX_ELEM) h->elem[entry++] = {id, static_cast<int8_t>(tag), static_cast<int8_t>(first), cls};
  };
  struct Group {
    int n;
    uint8_t *is_cpe, *tag;
    uint8_t cls;
  } groups[3] = {{p->num_front_channel_elements, p->front_is_cpe, p->front_tag_select, 1},
                 {p->num_side_channel_elements, p->side_is_cpe, p->side_tag_select, 2},
                 {p->num_back_channel_elements, p->back_is_cpe, p->back_tag_select, 3}};
  // Channels are numbered in the order front, side, back, LFE. A front SCE and CPE, a back CPE and
  // one LFE start at channels 0, 1, 3 and 5, six in all.
  for (auto &g : groups) {
    for (int i = 0; i < g.n; ++i) {
      g.is_cpe[i] = static_cast<uint8_t>(rd1(r));
      g.tag[i] = static_cast<uint8_t>(rd(r, 4));
      put(g.is_cpe[i] ? KAACD_ID_CPE : KAACD_ID_SCE, g.tag[i], chans, g.cls);
      chans += 1 + g.is_cpe[i];
    }
  }
  for (int i = 0; i < p->num_lfe_channel_elements; ++i) {
    p->lfe_tag_select[i] = static_cast<uint8_t>(rd(r, 4));
    put(KAACD_ID_LFE, p->lfe_tag_select[i], chans + i, 4);
  }
  chans += p->num_lfe_channel_elements;
  for (int i = 0; i < p->num_assoc_data_elements; ++i) p->assoc_data_tag_select[i] = static_cast<uint8_t>(rd(r, 4));
  for (int i = 0; i < p->num_valid_cc_elements; ++i) {
    p->cc_is_ind_sw[i] = static_cast<uint8_t>(rd1(r));
    p->cc_tag_select[i] = static_cast<uint8_t>(rd(r, 4));
    // For a coupling channel the first-channel field holds its coupling index, not an output
    // channel.
    put(KAACD_ID_CCE, p->cc_tag_select[i], i, 255);
  }
  // The map walk stops at the end mark, so the defined list carries one.
  if (entry < KAACD_MAX_ELEM) h->elem[entry].id = KAACD_ID_END;
  kcmn_bsr_skip_to_align8(r);
  p->comment_field_bytes = static_cast<uint8_t>(rd(r, 8));
  skip_long(r, 8 * static_cast<int64_t>(p->comment_field_bytes));
  if (chans >= 9) return fail(KCMN_ERR_SYNTAX);
  // A ref_ch of 0 means no channel count is set yet; otherwise the new layout must agree with it.
  if (h->ref_ch != 0 && h->ref_ch != chans) return fail(KCMN_ERR_SYNTAX);
  h->ref_ch = static_cast<int8_t>(chans);
  return 0;
}

int fill_element(Frame &f, int prev_id, int prev_ch, uint8_t *sbr_found, uint8_t *ps_found) {
  kaacd_hdl *h = f.h;
  kcmn_bsr *r = f.r;
  h->sbr->sbr_rate_idx = sbr_rate_index(h->cfg.sample_rate);
  int32_t count = static_cast<int32_t>(rd(r, 4));
  // 15 is an escape: 15 followed by 20 means 34 bytes.
  if (count == 15) count = static_cast<int32_t>(rd(r, 8)) + 14;
  const bool after_channel = prev_id == KAACD_ID_SCE || prev_id == KAACD_ID_CPE;
  // One fill element may hold several payloads; extension_payload takes off at least one byte per
  // call, so the loop ends.
  while (count > 0) {
    if (exhausted(r)) return KCMN_ERR_TRUNCATED;
    // SBR data (types 13 and 14) applies to the element just before it, so it is refused unless
    // that was an SCE or CPE. The type is peeked at because extension_payload reads it itself.
    if (!after_channel) {
      uint32_t type = kcmn_bsr_peek(r, 4) & 15u;
      if (type == 13 || type == 14) return KCMN_ERR_SYNTAX;
    }
    int rc = extension_payload(prev_ch, r, &count, sbr_found, ps_found, h->sbr, &h->work->sbr);
    if (rc) return rc;
  }
  return 0;
}

int end_element(Frame &f) {
  kaacd_hdl *h = f.h;
  if (h->work->num_ch == 0 || h->work->num_cc > 1) return KCMN_ERR_SYNTAX;
  // While learning, the mark closes the list after this block's last element, where later look-ups
  // stop.
  if (learning(h) && f.elem_idx < KAACD_MAX_ELEM) h->elem[f.elem_idx].id = KAACD_ID_END;
  return 0;
}

}  // namespace

// Maps any rate to the nearest standard index by range: 44100 lies below 46009 and above 37566, so
// it gets 4. Rates under 9391 get 11.
uint32_t olmk::aac::band_rate_index(uint32_t rate) {
  static const uint32_t lower[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
  for (uint32_t i = 0; i < 11; ++i)
    if (rate >= lower[i]) return i;
  return 11;
}

int olmk::aac::element_channel(int32_t mode, uint8_t id, uint8_t tag, int32_t idx, int8_t ch, kaacd_hdl *h) {
  // Mode 0 records and hands back ch, but only for a list learnt from the stream; otherwise it
  // falls through to the look-up, where the first entry with the same id and tag wins.
  if (mode == 0 && h->elem_from_stream) {
    // The last entry is kept for the end mark.
    if (idx < 0 || idx >= KAACD_MAX_ELEM - 1) return KCMN_ERR_SYNTAX;
    h->elem[idx].id = id;
    h->elem[idx].tag = static_cast<int8_t>(tag);
    h->elem[idx].first_ch = ch;
    h->elem[idx].pos_class = 0;
    return ch;
  }
  if (h->work->num_cc + h->ref_ch < 1) return KCMN_ERR_SYNTAX;
  // The whole list up to its end mark is searched: a coupling channel learnt
  // after single channel elements lies beyond the first channel-count entries.
  for (int i = 0; i < KAACD_MAX_ELEM; ++i) {
    if (h->elem[i].id == KAACD_ID_END) break;
    if (h->elem[i].id == id && h->elem[i].tag == static_cast<int8_t>(tag)) return h->elem[i].first_ch;
  }
  return KCMN_ERR_SYNTAX;
}

int olmk::aac::extension_payload(int32_t ch, kcmn_bsr *r, int32_t *count, uint8_t *sbr_found, uint8_t *ps_found,
                      kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  const int32_t cnt = *count;
  uint32_t type = rd(r, 4);
  // Types other than 11 take the whole remaining count; type 11 works out its own length.
  int32_t used = cnt;
  int rc = 0;
  switch (type) {
    case 13:
    case 14: {
      *sbr_found = 1;
      // The four type bits are already read, hence the 4 taken off.
      int32_t bits = cnt * 8 - 4;
      rc = sbr_extension_data(ch, static_cast<int32_t>(type), r, &bits, sbr, sd, ps_found);
      break;
    }
    case 1:
      kcmn_bsr_skip(r, 4);
      skip_long(r, 8 * static_cast<int64_t>(cnt - 1));
      break;
    case 11: {
      // n counts bytes. The first holds the type and the four presence flags tested below, which
      // are spread between the optional fields.
      int32_t n = 1;
      if (rd1(r)) {
        kcmn_bsr_skip(r, 8);
        n = 2;
      }
      if (rd1(r)) {
        do {
          kcmn_bsr_skip(r, 7);
          n++;
        } while (rd1(r) && !exhausted(r));
      }
      int32_t bands = 1;
      if (rd1(r)) {
        uint32_t incr = rd(r, 4);
        kcmn_bsr_skip(r, 4);
        skip_long(r, 8 * static_cast<int64_t>(incr + 1));
        // One byte for incr and its companion bits plus incr + 1 band limits. With incr = 2 and no
        // other field, n is 1 + 4, and the 3 gain bytes make it 8.
        n += static_cast<int32_t>(incr) + 2;
        bands = static_cast<int32_t>(incr) + 1;
      }
      if (rd1(r)) {
        kcmn_bsr_skip(r, 8);
        n++;
      }
      skip_long(r, 8 * static_cast<int64_t>(bands));
      n += bands;
      used = n;
      break;
    }
    default:
      skip_long(r, static_cast<int64_t>(cnt) * 8 - 4);
      break;
  }
  *count = cnt - used;
  return rc;
}

int olmk::aac::parse_raw_data_block(kaacd_hdl *h, uint8_t *sbr_found, uint8_t *ps_found) {
  kaacd_work *w = h->work;
  w->num_ch = 0;
  w->num_cc = 0;
  Frame f;
  f.h = h;
  f.r = &h->bsr;
  f.sr_idx = band_rate_index(h->cfg.sample_rate);
  // These object types send no element ids or end mark: the configured channel count picks one
  // single element or one pair, and the bytes left over are extension payloads.
  if (h->object_type == KAACD_AOT_ER_LD || h->object_type == KAACD_AOT_ER_ELD) {
    int rc = h->cfg.channels == 1 ? single_element(f, KAACD_ID_SCE) : pair_element(f);
    if (rc) return rc;
    int ch = 0;
    if (h->object_type == KAACD_AOT_ER_ELD && h->sbr_on) {
      h->sbr->sbr_rate_idx = sbr_rate_index(h->cfg.sample_rate);
      rc = eld_sbr_parse(0, 0, f.r, h->sbr, &w->sbr);
      *sbr_found = 1;
    } else {
      rc = 0;
    }
    int32_t left = bytes_unread(f.r);
    while (left > 0 && !exhausted(f.r)) rc = extension_payload(ch, f.r, &left, sbr_found, ps_found, h->sbr, &w->sbr);
    int end = end_element(f);
    return end ? end : rc;
  }
  int prev_id = -1, prev_ch = 0;
  for (;;) {
    uint32_t id = kcmn_bsr_read(f.r, 3);
    // A 3-bit id is at most 7, so all ones can only be the reader's failure value.
    if (id == 0xFFFFFFFFu) return KCMN_ERR_TRUNCATED;
    int rc = 0;
    switch (id) {
      case KAACD_ID_SCE:
      case KAACD_ID_LFE:
        rc = single_element(f, static_cast<uint8_t>(id));
        break;
      case KAACD_ID_CPE:
        rc = pair_element(f);
        break;
      case KAACD_ID_CCE:
        rc = coupling_element(f);
        break;
      case KAACD_ID_DSE:
        data_stream_element(f.r);
        break;
      case KAACD_ID_PCE:
        rc = pce_element(f);
        break;
      case KAACD_ID_FIL:
        rc = fill_element(f, prev_id, prev_ch, sbr_found, ps_found);
        break;
      default:
        return end_element(f);
    }
    if (rc) return rc;
    // prev_ch keeps the last audio element's channel, while prev_id changes with every element, so
    // a fill element after a data stream element no longer counts as following a channel.
    if (id == KAACD_ID_SCE || id == KAACD_ID_CPE || id == KAACD_ID_LFE) prev_ch = f.last_ch;
    prev_id = static_cast<int>(id);
  }
}
