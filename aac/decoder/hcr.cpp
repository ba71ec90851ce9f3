// Huffman codeword reordering of ER AAC LD and ELD. The encoder puts one
// priority codeword at the left edge of each segment, then spreads the other
// codewords set by set over the bits the segments have left, alternately from
// the right and from the left edges, each codeword moving on to the next
// segment when one is full. Decoding replays that walk with one state machine
// per codeword, then puts the values back into spectral order. Damage is never
// reported: the lines of damaged codewords come out as 0.
#include <cstdlib>
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/hcr.h"

using namespace olmk::aac;

namespace {

constexpr int32_t kDamaged = 8192;  // marks a line of a damaged codeword
constexpr uint32_t kSkipSets = 0x100E01FCu;

inline uint32_t total_bits(const kcmn_bsr *r) {
  if (!r->start || !r->last || r->last < r->start) return 0;
  return 8u * static_cast<uint32_t>(r->last - r->start + 1);
}

void seek(kcmn_bsr *r, int64_t p) {
  const int64_t total = total_bits(r);
  if (p < 0) p = 0;
  if (p > total) p = total;
  r->next = r->start + p / 8;
  r->cache = 0;
  r->bits = 0;
  if (p % 8) kcmn_bsr_skip(r, static_cast<int32_t>(p % 8));
}

inline kaacd_hcr_state &st(kaacd_er_ctx *er) { return er->hcr; }

// Next bit of the current segment in the set's direction; false when the
// segment has none left.
bool seg_bit(kcmn_bsr *r, kaacd_hcr_state &s, uint32_t *bit) {
  const uint32_t g = s.cur_seg;
  if (s.seg_bits[g] <= 0) return false;
  *bit = hcr_read_bit(r, &s.seg_left[g], &s.seg_right[g], s.direction);
  --s.seg_bits[g];
  return true;
}

// One step down a tree; true at a leaf, with the value offset in *leaf.
bool tree_step(const uint32_t *tree, uint32_t bit, uint16_t *node, uint32_t *leaf) {
  uint32_t index, half;
  er_tree_branch(static_cast<uint8_t>(bit), tree[*node], &index, &half);
  if (half & 0x400u) {
    *leaf = index;
    return true;
  }
  *node = static_cast<uint16_t>(index);
  return false;
}

// Values of a leaf at the codeword's output; their count of non-zero ones.
int copy_values(kaacd_hcr_state &s, uint32_t c, uint32_t leaf) {
  const uint8_t cb = s.cw_cb[c];
  const int8_t *v = kaacd_tbl_hcr_values[cb] + leaf;
  int nz = 0;
  for (int j = 0; j < s.tbl.dim[cb]; ++j) {
    s.output[s.cw_out[c] + j] = v[j];
    nz += v[j] != 0;
  }
  return nz;
}

void mark_damaged(kaacd_hcr_state &s, uint32_t c) {
  for (int j = 0; j < s.tbl.dim[s.cw_cb[c]]; ++j) s.output[s.cw_out[c] + j] = kDamaged;
}

int body(kcmn_bsr *r, kaacd_er_ctx *er, int state) {
  kaacd_hcr_state &s = st(er);
  const uint32_t c = s.cur_cw;
  const uint32_t *tree = kaacd_tbl_hcr_tree[s.cw_cb[c]];
  uint32_t bit, leaf;
  s.next = nullptr;
  while (seg_bit(r, s, &bit)) {
    if (!tree_step(tree, bit, &s.cw_node[c], &leaf)) continue;
    const int nz = copy_values(s, c, leaf);
    if (state == 1 || nz == 0) {
      s.cw_state[c] = 0;
      return 0;
    }
    s.cw_signs[c] = static_cast<uint8_t>(nz);
    s.cw_pos[c] = s.cw_out[c];
    s.cw_state[c] = static_cast<uint8_t>(state + 1);
    s.next = kaacd_hcr_states[state + 1];
    return 0;
  }
  return 0;
}

// Sign bits of the non-zero values, in order; true when all are read.
bool signs(kcmn_bsr *r, kaacd_hcr_state &s, uint32_t c, int *err) {
  const uint32_t end = s.cw_out[c] + s.tbl.dim[s.cw_cb[c]];
  uint32_t bit;
  while (s.cw_signs[c] > 0) {
    while (s.cw_pos[c] < end && s.output[s.cw_pos[c]] == 0) ++s.cw_pos[c];
    if (s.cw_pos[c] >= end || s.cw_pos[c] > 1023) {
      *err = 1;
      return false;
    }
    if (!seg_bit(r, s, &bit)) return false;
    if (bit) s.output[s.cw_pos[c]] = -s.output[s.cw_pos[c]];
    ++s.cw_pos[c];
    --s.cw_signs[c];
  }
  return true;
}

int fail(kaacd_hcr_state &s, int state) {
  s.status |= 0x10000u >> state;
  s.next = nullptr;
  return state;
}

// Escape word field: bits 21/20 escape of the first/second value, 19..16 the
// prefix count (then the word length), 15..12 word bits left, 11..0 the word.
constexpr uint32_t kEsc1 = 1u << 21, kEsc2 = 1u << 20;

}  // namespace

uint32_t olmk::aac::er_bit_position(const kcmn_bsr *r) {
  return static_cast<uint32_t>(8 * (r->next - r->start) - r->bits);
}

// The reader's own skip takes at most 32 bits at a time.
void olmk::aac::er_skip_forward(kcmn_bsr *r, int32_t n) {
  if (n >= 1) seek(r, static_cast<int64_t>(er_bit_position(r)) + n);
}

void olmk::aac::er_skip_back(kcmn_bsr *r, int32_t n) {
  if (n >= 1) seek(r, static_cast<int64_t>(er_bit_position(r)) - n);
}

void olmk::aac::er_skip(kcmn_bsr *r, int32_t n) {
  if (n < 0)
    er_skip_back(r, -n);
  else
    er_skip_forward(r, n);
}

uint32_t olmk::aac::er_bit_at(const kcmn_bsr *r, uint32_t pos) {
  if (pos >= total_bits(r)) return 0;
  return (r->start[pos >> 3] >> (7 - (pos & 7))) & 1u;
}

void olmk::aac::er_tree_branch(uint8_t bit, uint32_t node, uint32_t *index, uint32_t *half) {
  *half = bit ? (node & 0xFFFu) : ((node >> 12) & 0xFFFu);
  *index = *half & 0x3FFu;
}

uint32_t olmk::aac::hcr_read_bit(kcmn_bsr *r, uint32_t *left, uint32_t *right, uint8_t direction) {
  if (direction == 0) return er_bit_at(r, (*left)++);
  return er_bit_at(r, (*right)--);
}

int olmk::aac::hcr_body_only(kcmn_bsr *r, kaacd_er_ctx *er) { return body(r, er, 1); }

int olmk::aac::hcr_body_sign_body(kcmn_bsr *r, kaacd_er_ctx *er) { return body(r, er, 2); }

int olmk::aac::hcr_body_sign_sign(kcmn_bsr *r, kaacd_er_ctx *er) {
  kaacd_hcr_state &s = st(er);
  int err = 0;
  s.next = nullptr;
  if (signs(r, s, s.cur_cw, &err)) s.cw_state[s.cur_cw] = 0;
  return err ? fail(s, 3) : 0;
}

int olmk::aac::hcr_body_sign_esc_body(kcmn_bsr *r, kaacd_er_ctx *er) { return body(r, er, 4); }

int olmk::aac::hcr_body_sign_esc_sign(kcmn_bsr *r, kaacd_er_ctx *er) {
  kaacd_hcr_state &s = st(er);
  const uint32_t c = s.cur_cw;
  int err = 0;
  s.next = nullptr;
  if (!signs(r, s, c, &err)) return err ? fail(s, 5) : 0;
  const bool e1 = std::abs(s.output[s.cw_out[c]]) == 16, e2 = std::abs(s.output[s.cw_out[c] + 1]) == 16;
  if (!e1 && !e2) {
    s.cw_state[c] = 0;
    return 0;
  }
  s.cw_esc[c] = (e1 ? kEsc1 : 0) | (e2 ? kEsc2 : 0);
  s.cw_pos[c] = static_cast<uint16_t>(s.cw_out[c] + (e1 ? 0 : 1));
  s.cw_state[c] = 6;
  s.next = kaacd_hcr_states[6];
  return 0;
}

int olmk::aac::hcr_body_sign_esc_prefix(kcmn_bsr *r, kaacd_er_ctx *er) {
  kaacd_hcr_state &s = st(er);
  const uint32_t c = s.cur_cw;
  uint32_t bit;
  s.next = nullptr;
  while (seg_bit(r, s, &bit)) {
    uint32_t n = (s.cw_esc[c] >> 16) & 15u;
    if (bit) {
      // A prefix longer than 8 would make a value the stream cannot carry.
      if (++n > 8) return fail(s, 6);
      s.cw_esc[c] = (s.cw_esc[c] & ~(15u << 16)) | (n << 16);
      continue;
    }
    const uint32_t len = n + 4;
    s.cw_esc[c] = (s.cw_esc[c] & (kEsc1 | kEsc2)) | (len << 16) | (len << 12);
    s.cw_state[c] = 7;
    s.next = kaacd_hcr_states[7];
    return 0;
  }
  return 0;
}

int olmk::aac::hcr_body_sign_esc_word(kcmn_bsr *r, kaacd_er_ctx *er) {
  kaacd_hcr_state &s = st(er);
  const uint32_t c = s.cur_cw;
  uint32_t bit;
  s.next = nullptr;
  while (seg_bit(r, s, &bit)) {
    uint32_t e = s.cw_esc[c];
    const uint32_t left = ((e >> 12) & 15u) - 1, word = ((e & 0xFFFu) << 1) | bit;
    e = (e & ~0xFFFFu) | (left << 12) | word;
    s.cw_esc[c] = e;
    if (left) continue;
    const uint32_t len = (e >> 16) & 15u;
    int32_t &v = s.output[s.cw_pos[c]];
    const int32_t mag = static_cast<int32_t>((1u << len) + word);
    v = v < 0 ? -mag : mag;
    if ((e & kEsc1) && (e & kEsc2) && s.cw_pos[c] == s.cw_out[c]) {
      s.cw_pos[c] = static_cast<uint16_t>(s.cw_out[c] + 1);
      s.cw_esc[c] = e & (kEsc1 | kEsc2);
      s.cw_state[c] = 6;
      s.next = kaacd_hcr_states[6];
      return 0;
    }
    s.cw_state[c] = 0;
    return 0;
  }
  return 0;
}

const kaacd_hcr_state_fn olmk::aac::kaacd_hcr_states[8] = {nullptr,
                                                           hcr_body_only,
                                                           hcr_body_sign_body,
                                                           hcr_body_sign_sign,
                                                           hcr_body_sign_esc_body,
                                                           hcr_body_sign_esc_sign,
                                                           hcr_body_sign_esc_prefix,
                                                           hcr_body_sign_esc_word};

void olmk::aac::hcr_init_reorder(kaacd_er_ctx *er) {
  kaacd_hcr_tables &t = er->hcr.tbl;
  t.prio_list_a = kaacd_hcr_prio_list_a;
  t.prio_list_b = kaacd_hcr_prio_list_b;
  t.lav = kaacd_hcr_lav;
  t.max_cw_len = kaacd_hcr_max_cw_len;
  t.dim = kaacd_hcr_dim;
  t.log2_dim = kaacd_hcr_log2_dim;
  t.unsigned_cb = kaacd_hcr_unsigned;
  t.priority = kaacd_hcr_priority;
}

void olmk::aac::hcr_read_lengths(kcmn_bsr *r, kaacd_ch_rec *ch) {
  ch->er.reordered_len = 0;
  ch->er.longest_cw = 0;
  const uint32_t len = kcmn_bsr_read(r, 14);
  if (len == 0xFFFFFFFFu) return;
  ch->er.reordered_len = static_cast<uint16_t>(len > 6144 ? 6144 : len);
  const uint32_t lcw = kcmn_bsr_read(r, 6);
  if (lcw == 0xFFFFFFFFu) return;
  ch->er.longest_cw = static_cast<uint8_t>(lcw > 49 ? 49 : lcw);
}

namespace {

// The codewords of the first set, one at the left edge of each segment, read
// forwards. False when the pass had to stop on a damaged codeword.
bool priority_pass(kcmn_bsr *r, kaacd_hcr_state &s) {
  s.direction = 0;
  for (uint32_t c = 0; c < s.segments; ++c) {
    const uint8_t cb = s.cw_cb[c];
    const uint32_t *tree = kaacd_tbl_hcr_tree[cb];
    const bool esc = cb == KAACD_ESC_HCB || cb >= 16;
    // Past-segment and too-long bits by kind: signed, unsigned, escape.
    const uint32_t past = esc ? 0x20000000u : (s.tbl.unsigned_cb[cb] ? 0x40000000u : 0x80000000u);
    s.cur_seg = c;
    uint32_t bit, leaf = 0;
    uint16_t node = 0;
    bool ok = true;
    const int16_t bits0 = s.seg_bits[c];
    for (;;) {
      if (!seg_bit(r, s, &bit)) {
        ok = false;
        break;
      }
      if (tree_step(tree, bit, &node, &leaf)) break;
    }
    if (ok) {
      const int nz = copy_values(s, c, leaf);
      (void)nz;
      if (s.tbl.unsigned_cb[cb]) {
        for (int j = 0; j < s.tbl.dim[cb] && ok; ++j) {
          int32_t &v = s.output[s.cw_out[c] + j];
          if (v == 0) continue;
          if (!seg_bit(r, s, &bit)) ok = false;
          else if (bit) v = -v;
        }
      }
      for (int j = 0; j < 2 && ok && esc; ++j) {
        int32_t &v = s.output[s.cw_out[c] + j];
        if (v != 16 && v != -16) continue;
        uint32_t n = 0;
        for (;;) {
          if (!seg_bit(r, s, &bit)) {
            ok = false;
            break;
          }
          if (!bit) break;
          if (++n > 8) {
            ok = false;
            break;
          }
        }
        uint32_t w = 0;
        for (uint32_t k = 0; k < n + 4 && ok; ++k) {
          if (!seg_bit(r, s, &bit)) ok = false;
          w = (w << 1) | bit;
        }
        if (ok) {
          const int32_t mag = static_cast<int32_t>((1u << (n + 4)) + w);
          v = v < 0 ? -mag : mag;
        }
      }
    }
    if (!ok) {
      // Its bits are lost, and with them where the next sets start.
      s.status |= past;
      mark_damaged(s, c);
      return false;
    }
    const int used = bits0 - s.seg_bits[c];
    const int width = s.tbl.max_cw_len[cb] < s.longest ? s.tbl.max_cw_len[cb] : s.longest;
    if (used > width) s.status |= past >> 12;
  }
  return true;
}

void remaining_sets(kcmn_bsr *r, kaacd_er_ctx *er) {
  kaacd_hcr_state &s = er->hcr;
  const uint32_t n_seg = s.segments;
  for (uint32_t first = n_seg, set = 1; first < s.codewords; first += n_seg, ++set) {
    const uint32_t n = s.codewords - first < n_seg ? s.codewords - first : n_seg;
    s.direction = static_cast<uint8_t>(set & 1);
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t c = first + j;
      s.cw_state[c] = kaacd_tbl_hcr_first_state[s.cw_cb[c]];
      s.cw_node[c] = 0;
      s.cw_signs[c] = 0;
      s.cw_esc[c] = 0;
      s.cw_pos[c] = s.cw_out[c];
    }
    // In trial t codeword j of the set meets segment (j + t) mod segments.
    for (uint32_t t = 0; t < n_seg; ++t) {
      for (uint32_t g = 0; g < n_seg; ++g) {
        if (s.seg_bits[g] <= 0) continue;
        const uint32_t j = (g + n_seg - t) % n_seg;
        if (j >= n || s.cw_state[first + j] == 0) continue;
        s.cur_cw = first + j;
        s.cur_seg = g;
        s.next = kaacd_hcr_states[s.cw_state[s.cur_cw]];
        while (s.next) {
          if (s.next(r, er) != 0) return;
        }
      }
    }
    // A codeword still open after meeting every segment has lost its bits.
    for (uint32_t j = 0; j < n; ++j) {
      if (s.cw_state[first + j] == 0) continue;
      s.status |= 0x1u;
      mark_damaged(s, first + j);
    }
  }
}

}  // namespace

int olmk::aac::hcr_spectral_data(kcmn_bsr *r, kaacd_ch_rec *ch, int32_t *out) {
  kaacd_er_ctx *er = &ch->er;
  kaacd_hcr_state &s = er->hcr;
  if (!s.tbl.priority) hcr_init_reorder(er);
  std::memset(out, 0, sizeof(int32_t) * KAACD_SIG_LEN);
  s.output = out;
  s.status = 0;
  s.out_idx = 0;
  s.length = er->reordered_len;
  s.longest = er->longest_cw;
  if (s.length == 0) return 0;
  s.start = er_bit_position(r);
  const uint32_t end = s.start + s.length;

  // Sections in stream order; noise and intensity sections carry no codewords.
  uint32_t n_sec = er->n_sect_cb < 0 ? 0u : static_cast<uint32_t>(er->n_sect_cb);
  if (n_sec > 64) n_sec = 64;
  s.sections = n_sec;
  uint8_t cb[64];
  uint16_t cws[64], line[64];
  uint32_t lines = 0;
  for (uint32_t i = 0; i < n_sec; ++i) {
    cb[i] = er->sect_cb_list[i];
    if (cb[i] >= KAACD_RESERVED_HCB && cb[i] < 16) cb[i] = 0;
    uint32_t width = er->sect_len[i];
    if (lines + width > 1024) width = lines < 1024 ? 1024 - lines : 0;
    cws[i] = static_cast<uint16_t>(width >> s.tbl.log2_dim[cb[i]]);
    line[i] = static_cast<uint16_t>(lines);
    lines += width;
  }

  // Sort by priority, highest first; a stable sort keeps stream order within one.
  uint32_t n_sorted = 0;
  bool taken[64] = {};
  for (int p = 22; p >= 1; --p) {
    for (uint32_t i = 0; i < n_sec; ++i) {
      if (taken[i] || (cb[i] != s.tbl.prio_list_a[p] && cb[i] != s.tbl.prio_list_b[p])) continue;
      taken[i] = true;
      s.sorted_cb[n_sorted] = cb[i];
      s.sorted_cw[n_sorted] = cws[i];
      s.sorted_line[n_sorted] = line[i];
      ++n_sorted;
    }
  }
  s.prio_sections = n_sorted;
  s.codewords = 0;
  for (uint32_t k = 0; k < n_sorted; ++k) {
    for (uint32_t j = 0; j < s.sorted_cw[k] && s.codewords < KAACD_HCR_MAX_CW; ++j) {
      s.cw_cb[s.codewords] = s.sorted_cb[k];
      s.cw_out[s.codewords] = static_cast<uint16_t>(s.out_idx);
      s.out_idx += s.tbl.dim[s.sorted_cb[k]];
      ++s.codewords;
    }
  }

  // Segments: one per priority codeword as long as they fit, the last one
  // stretched to the end of the data.
  s.segments = 0;
  uint32_t p = s.start;
  for (uint32_t c = 0; c < s.codewords; ++c) {
    const uint32_t mx = s.tbl.max_cw_len[s.cw_cb[c]];
    const uint32_t w = mx < s.longest ? mx : s.longest;
    if (p + w > end) {
      if (s.segments > 0) {
        const uint32_t g = s.segments - 1;
        s.seg_right[g] = end - 1;
        s.seg_bits[g] = static_cast<int16_t>(end - s.seg_left[g]);
      }
      break;
    }
    s.seg_left[s.segments] = p;
    s.seg_right[s.segments] = p + w - 1;
    s.seg_bits[s.segments] = static_cast<int16_t>(w);
    ++s.segments;
    p += w;
  }
  if (s.segments == 0 && s.codewords > 0) {
    // Data shorter than the first segment: all of it is one segment.
    s.seg_left[0] = s.start;
    s.seg_right[0] = end - 1;
    s.seg_bits[0] = static_cast<int16_t>(s.length);
    s.segments = 1;
  }

  if (s.segments > 0 && priority_pass(r, s) && !(s.status & kSkipSets)) remaining_sets(r, er);

  // Back into spectral order.
  std::memset(s.reorder, 0, sizeof s.reorder);
  uint32_t idx = 0;
  bool range = false;
  for (uint32_t k = 0; k < n_sorted; ++k) {
    const uint8_t c = s.sorted_cb[k];
    const uint32_t n = static_cast<uint32_t>(s.sorted_cw[k]) << s.tbl.log2_dim[c];
    for (uint32_t v = 0; v < n && idx < 1024; ++v, ++idx) {
      int32_t x = out[idx];
      if (x != kDamaged && std::abs(x) > s.tbl.lav[c]) {
        x = kDamaged;
        range = true;
      }
      if (s.sorted_line[k] + v < 1024) s.reorder[s.sorted_line[k] + v] = x;
    }
  }
  if (range) s.status |= 0x2u;
  std::memcpy(out, s.reorder, sizeof s.reorder);
  seek(r, end);
  if (s.status)
    for (int i = 0; i < 1024; ++i)
      if (out[i] == kDamaged) out[i] = 0;
  return 0;
}
