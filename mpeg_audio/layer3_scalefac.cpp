// Layer III scale factors (part 2 of a granule/channel's main data), into the
// scale-factor buffer and the intensity positions.
#include <cstdint>

#include "mpeg_audio/layer3.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk {
namespace mpa {

namespace {

constexpr int kSfPerGc = 50;
constexpr int kMaxEntries = 39;

int block_kind(const kmp123d_grch_info &g) {
  if (g.block_type != 2) return 0;
  return g.mixed_block_flag ? 2 : 1;
}

const uint8_t *nsfb_row(int kind, int row) {
  if (kind == 1) return kmp123d_tbl_l3_nsfb_short[row];
  if (kind == 2) return kmp123d_tbl_l3_nsfb_mixed[row];
  return kmp123d_tbl_l3_nsfb_long[row];
}

int16_t read_field(kcmn_bsr *r, int slen) {
  // An exhausted reader answers all ones, which lands here as -1.
  return static_cast<int16_t>(kcmn_bsr_read(r, slen));
}

}  // namespace

void l3_read_scalefactors(kmp123d_hdl *h, kmp123d_work *w, int gc) {
  kmp123d_grch_info &g = w->grch[gc];
  kcmn_bsr *r = &h->bsr;
  int16_t *sf = h->sf_buf + kSfPerGc * gc;
  int16_t *pos = w->is_pos[gc];
  const int64_t begin = bsr_bit_pos(*r);
  const int kind = block_kind(g);
  int j = 0;
  int16_t pad_pos = 0;

  if (h->mpeg1) {
    const uint32_t c = g.scalefac_compress & 15;
    const int slen[4] = {kmp123d_tbl_l3_slen1[c], kmp123d_tbl_l3_slen1[c], kmp123d_tbl_l3_slen2[c],
                         kmp123d_tbl_l3_slen2[c]};
    const uint8_t *groups = nsfb_row(kind, 0);
    // Granule 1 may take groups from granule 0, whose sf_buf entries already
    // hold exponents by now; is_pos keeps the values as read.
    const uint32_t reuse = gc >= 2 ? h->scfsi[gc & 1] : 0;
    for (int p = 0; p < 4; ++p) {
      const bool take = (reuse >> (3 - p)) & 1;
      for (int k = 0; k < groups[p]; ++k, ++j) {
        int16_t v = 0;
        if (take)
          v = w->is_pos[gc - 2][j];
        else if (slen[p] > 0)
          v = read_field(r, slen[p]);
        sf[j] = v;
        pos[j] = v;
      }
    }
  } else {
    const uint32_t c = g.scalefac_compress;
    int slen[4] = {0, 0, 0, 0};
    int row;
    if ((gc & 1) && h->i_stereo) {
      const uint32_t s = c >> 1;
      if (s < 180) {
        slen[0] = s / 36, slen[1] = (s / 6) % 6, slen[2] = s % 6;
        row = 4;
      } else if (s < 244) {
        const uint32_t t = s - 180;
        slen[0] = t >> 4, slen[1] = (t >> 2) & 3, slen[2] = t & 3;
        row = 5;
      } else {
        const uint32_t t = s - 244;
        slen[0] = t / 3, slen[1] = t % 3;
        row = 6;
      }
    } else if (c < 400) {
      slen[0] = (c >> 4) / 5, slen[1] = (c >> 4) % 5, slen[2] = (c >> 2) & 3, slen[3] = c & 3;
      row = 1;
    } else if (c < 500) {
      const uint32_t t = c - 400;
      slen[0] = (t >> 2) / 5, slen[1] = (t >> 2) % 5, slen[2] = t & 3;
      row = 2;
    } else {
      const uint32_t t = (c - 500) % 12;  // 9-bit field: c is at most 511
      slen[0] = t / 3, slen[1] = t % 3;
      row = 3;
    }
    const uint8_t *groups = nsfb_row(kind, row);
    for (int p = 0; p < 4; ++p) {
      const int16_t illegal = static_cast<int16_t>((1 << slen[p]) - 1);
      for (int k = 0; k < groups[p]; ++k, ++j) {
        if (slen[p] > 0) {
          const int16_t v = read_field(r, slen[p]);
          sf[j] = v;
          pos[j] = v == illegal ? int16_t{-1} : v;
        } else {
          sf[j] = 0;
          pos[j] = 0;
        }
      }
    }
    pad_pos = -1;
  }

  // The top band carries no scale factor. Entries the syntax never reaches
  // (the MPEG-2.5 8 kHz mixed list has three more than its partitions fill)
  // are padded the same way, so later stages never read stale values.
  const int used = g.long_bands + g.short_bands;
  const int end = j + 3 > used ? j + 3 : (used > kMaxEntries ? kMaxEntries : used);
  for (; j < end; ++j) {
    sf[j] = 0;
    pos[j] = pad_pos;
  }

  const int64_t part2 = bsr_bit_pos(*r) - begin;
  g.part2_bits = static_cast<uint32_t>(part2);
  g.part3_bits = static_cast<uint32_t>(static_cast<int64_t>(g.part2_3_length) - part2);
}

}  // namespace mpa
}  // namespace olmk
