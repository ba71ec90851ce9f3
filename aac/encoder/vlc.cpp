// Raw data block writer. The section, scalefactor and spectral routines run
// in two modes through one function table, so the rate loop prices a block
// with exactly the code that later writes it.
#include <cstdint>

#include "aac/encoder/aace_records.h"

namespace {

constexpr uint32_t kIdSce = 0, kIdCpe = 1, kIdEnd = 7;

// Bits still free between the writer's position and the buffer's last byte.
int64_t room(const kcmn_bsw *w) {
  const intptr_t cur = reinterpret_cast<intptr_t>(w->cur), last = reinterpret_cast<intptr_t>(w->last);
  if (cur > last) return 0;
  return w->free_bits + 8 * static_cast<int64_t>(last - cur);
}

// Every write of the block goes through here: in mode 1 a write that does
// not fit the caller's buffer is dropped whole and the call marked cut.
int32_t put(kaace_state *s, int32_t mode, uint32_t value, int32_t n) {
  if (mode == 0) return kaace_bit_func[0](nullptr, value, n);
  kcmn_bsw *w = &s->handle->writer;
  if (n < 1) return 0;
  // After the first refusal nothing more is written: the bytes out stay a
  // clean prefix of the block.
  if (s->cut || room(w) < n) {
    s->cut = 1;
    return KCMN_ERR_NO_BITS;
  }
  return kaace_bit_func[1](w, value, n);
}

int32_t put_code(kaace_state *s, int32_t mode, const uint32_t (*book)[2], int idx) {
  return put(s, mode, book[idx][1], static_cast<int32_t>(book[idx][0]));
}

inline int32_t mag(int32_t v) { return v < 0 ? -v : v; }

// Sign bits of a tuple, first value first: 1 for negative.
int32_t put_signs(kaace_state *s, int32_t mode, const int32_t *q, int n) {
  uint32_t bits = 0;
  int32_t count = 0;
  for (int i = 0; i < n; ++i)
    if (q[i] != 0) {
      bits = (bits << 1) | (q[i] < 0 ? 1u : 0u);
      ++count;
    }
  return count ? put(s, mode, bits, count) : 0;
}

int32_t put_esc(kaace_state *s, int32_t mode, int32_t v) {
  uint32_t len = 0;
  const uint32_t code = kaace_fq_calc_bit_esc(v, &len);
  return put(s, mode, code, static_cast<int32_t>(len));
}

const uint32_t (*book_of(int32_t cb))[2] {
  switch (cb) {
    case 1: return kaace_tbl_huff1;
    case 2: return kaace_tbl_huff2;
    case 3: return kaace_tbl_huff3;
    case 4: return kaace_tbl_huff4;
    case 5: return kaace_tbl_huff5;
    case 6: return kaace_tbl_huff6;
    case 7: return kaace_tbl_huff7;
    case 8: return kaace_tbl_huff8;
    case 9: return kaace_tbl_huff9;
    case 10: return kaace_tbl_huff10;
    default: return kaace_tbl_huff11;
  }
}

}  // namespace

extern "C" {

KCMN_API int kaace_calc_bits(kcmn_bsw *, uint32_t, int32_t length) { return length; }

KCMN_API extern const kaace_bit_fn kaace_bit_func[2] = {kaace_calc_bits, kcmn_bsw_write};

KCMN_API uint32_t kaace_fq_calc_bit_esc(int32_t value, uint32_t *length) {
  uint32_t a = static_cast<uint32_t>(value < 0 ? -static_cast<int64_t>(value) : value);
  if (a < 16) a = 16;
  if (a > (1u << 18) - 1u) a = (1u << 18) - 1u;  // the longest sequence a u32 holds
  const int n = kcmn_floor_log2(a) - 4;
  const uint32_t len = static_cast<uint32_t>(2 * n + 5);
  if (length) *length = len;
  // N ones, a zero, then the N + 4 low bits of the value.
  const uint32_t prefix = ((1u << n) - 1u) << 1;
  return (prefix << (n + 4)) | (a - (1u << (n + 4)));
}

KCMN_API int32_t kaace_spec_data(kaace_state *s, int32_t cb, const int32_t *q, int32_t count, int32_t mode) {
  if (cb < 1 || cb > 11 || count < 1 || !q) return 0;
  if (mode != 0 && (!s || !s->handle)) return 0;
  const uint32_t(*book)[2] = book_of(cb);
  // Values beyond a book's range are written as its largest: the rate loop
  // never produces them, but no index may leave the table.
  static const int32_t kLav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 1 << 18};
  const int32_t lav = kLav[cb];
  int32_t held[4];
  auto fit = [&](const int32_t *v, int n) {
    for (int k = 0; k < n; ++k) held[k] = v[k] > lav ? lav : (v[k] < -lav ? -lav : v[k]);
    return held;
  };
  int32_t bits = 0;
  if (cb <= 4) {
    for (int i = 0; i + 4 <= count; i += 4) {
      const int32_t *t = fit(q + i, 4);
      if (cb <= 2) {
        bits += put_code(s, mode, book, 27 * t[0] + 9 * t[1] + 3 * t[2] + t[3] + 40);
      } else {
        bits += put_code(s, mode, book, 27 * mag(t[0]) + 9 * mag(t[1]) + 3 * mag(t[2]) + mag(t[3]));
        bits += put_signs(s, mode, t, 4);
      }
    }
    return bits;
  }
  for (int i = 0; i + 2 <= count; i += 2) {
    const int32_t *t = fit(q + i, 2);
    const int32_t a = mag(t[0]), b = mag(t[1]);
    switch (cb) {
      case 5:
      case 6: bits += put_code(s, mode, book, 9 * t[0] + t[1] + 40); break;
      case 7:
      case 8:
        bits += put_code(s, mode, book, 8 * a + b);
        bits += put_signs(s, mode, t, 2);
        break;
      case 9:
      case 10:
        bits += put_code(s, mode, book, 13 * a + b);
        bits += put_signs(s, mode, t, 2);
        break;
      default:
        bits += put_code(s, mode, book, 17 * (a < 16 ? a : 16) + (b < 16 ? b : 16));
        bits += put_signs(s, mode, t, 2);
        if (a >= 16) bits += put_esc(s, mode, a);
        if (b >= 16) bits += put_esc(s, mode, b);
        break;
    }
  }
  return bits;
}

KCMN_API int32_t kaace_section_data(kaace_state *s, int32_t c, int32_t mode) {
  if (!s || c < 0 || c >= KAACE_MAX_CH || (mode != 0 && !s->handle)) return 0;
  const kaace_ics_info &ics = s->ics[c];
  if (ics.window_groups == 0) return 0;
  const bool short_block = ics.window_sequence == KAACE_EIGHT_SHORT;
  const int32_t esc = short_block ? 7 : 31, len_bits = short_block ? 3 : 5;
  const int per_group = ics.coded_bands / ics.window_groups;
  const int32_t *cbs = s->codebook[c];
  int32_t bits = 0;
  for (int g = 0; g < ics.window_groups; ++g) {
    const int32_t *gb = cbs + g * per_group;
    if (per_group < 1) continue;
    int32_t cur = gb[0], run = 1;
    bits += put(s, mode, static_cast<uint32_t>(cur), 4);
    for (int b = 1; b < per_group; ++b) {
      if (gb[b] == cur) {
        if (run == esc) {
          bits += put(s, mode, static_cast<uint32_t>(esc), len_bits);
          run = 1;
        } else {
          ++run;
        }
        continue;
      }
      bits += put(s, mode, static_cast<uint32_t>(run), len_bits);
      if (run == esc) bits += put(s, mode, 0, len_bits);
      cur = gb[b];
      bits += put(s, mode, static_cast<uint32_t>(cur), 4);
      run = 1;
    }
    bits += put(s, mode, static_cast<uint32_t>(run), len_bits);
    if (run == esc) bits += put(s, mode, 0, len_bits);
  }
  return bits;
}

KCMN_API int32_t kaace_scf_data(kaace_state *s, int32_t c, int32_t mode) {
  if (!s || c < 0 || c >= KAACE_MAX_CH || (mode != 0 && !s->handle)) return 0;
  const kaace_ics_info &ics = s->ics[c];
  if (ics.window_groups == 0) return 0;
  const int per_group = ics.coded_bands / ics.window_groups;
  int32_t prev = ics.global_gain, bits = 0;
  for (int g = 0; g < ics.window_groups; ++g)
    for (int b = 0; b < per_group; ++b) {
      const int i = g * per_group + b;
      if (s->codebook[c][i] == 0) continue;
      int32_t d = s->scf[c][i] - prev + 60;
      // Differences beyond the code's range cannot occur with one gain per channel.
      d = d < 0 ? 0 : (d > 120 ? 120 : d);
      bits += put_code(s, mode, kaace_tbl_huff12, d);
      prev = s->scf[c][i];
    }
  return bits;
}

}  // extern "C"

void olmk::aac::enc::write_channel_stream(kaace_state *s, int32_t c, const int32_t *quantised) {
  const kaace_ics_info &ics = s->ics[c];
  const bool short_block = ics.window_sequence == KAACE_EIGHT_SHORT;
  put(s, 1, ics.global_gain, 8);
  put(s, 1, 0, 1);  // ics_reserved_bit
  put(s, 1, ics.window_sequence, 2);
  put(s, 1, ics.window_shape, 1);
  if (short_block) {
    put(s, 1, ics.max_sfb, 4);
    put(s, 1, ics.sf_grouping, 7);
  } else {
    put(s, 1, ics.max_sfb, 6);
    put(s, 1, 0, 1);  // predictor_data_present
  }
  kaace_section_data(s, c, 1);
  kaace_scf_data(s, c, 1);
  put(s, 1, 0, 1);  // pulse_data_present
  put(s, 1, 0, 1);  // tns_data_present
  put(s, 1, 0, 1);  // gain_control_data_present
  const int32_t *q = quantised + KAACE_FRAME * c;
  for (int b = 0; b < ics.coded_bands; ++b)
    kaace_spec_data(s, s->codebook[c][b], q + s->offset[b], s->offset[b + 1] - s->offset[b], 1);
}

int32_t olmk::aac::enc::fixed_bits(int32_t channels, int32_t seq) {
  const int32_t ics = 8 + 1 + 2 + 1 + (seq == KAACE_EIGHT_SHORT ? 4 + 7 : 6 + 1) + 3;
  return 3 + 4 + (channels == 2 ? 1 : 0) + channels * ics + 3;
}

extern "C" {

KCMN_API void kaace_vlc(kaace_state *s, const int32_t *quantised, int32_t channels) {
  if (!s || !s->handle || !quantised || channels < 1 || channels > KAACE_MAX_CH) return;
  put(s, 1, channels == 2 ? kIdCpe : kIdSce, 3);
  put(s, 1, 0, 4);  // element_instance_tag
  if (channels == 2) put(s, 1, 0, 1);  // common_window
  for (int c = 0; c < channels; ++c) olmk::aac::enc::write_channel_stream(s, c, quantised);
  put(s, 1, kIdEnd, 3);
  kcmn_bsw *w = &s->handle->writer;
  while (w->free_bits != 8)
    if (put(s, 1, 0, 1) < 0) break;
}

}  // extern "C"
