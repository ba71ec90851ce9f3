// Frame header, the CRC word and the Layer III side information.
#include <cstring>

#include "mpeg_audio/records.h"
#include "mpeg_audio/tables.h"

using namespace olmk::mpa;

namespace olmk::mpa {

// Decodes the four-byte MPEG audio header and, for Layer III, the side information that follows
// it. The header step validates the fields, holds the stream to its first version and layer, and
// derives the sizes, channel count and granule count in the handle. The side information step
// relies on those derived values, so it must run after a successful header read, with the handle's
// bit reader just past the header. It fills one record per granule and channel and returns the
// main data back-pointer, or a negative value for invalid fields.
int read_frame_header(kmp123d_hdl *h, const uint8_t *p) {
  const uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | p[3];
  h->hdr_word = w;
  const uint32_t version = (w >> 19) & 3, layer = (w >> 17) & 3;
  const uint32_t bitrate_index = (w >> 12) & 15, fs_index = (w >> 10) & 3;
  if ((w >> 21) != 0x7FF || version == 1 || layer == 0 || (version == 0 && layer != 1) ||
      bitrate_index == 15 || fs_index == 3)
    return KCMN_ERR_SYNTAX;

  h->hdr_sync = 0x7FF;
  h->version_id = version;
  h->layer_id = layer;
  h->protection_bit = (w >> 16) & 1;
  h->bitrate_index = bitrate_index;
  h->fs_index = fs_index;
  h->padding_bit = (w >> 9) & 1;
  h->private_bit = (w >> 8) & 1;
  h->mode = (w >> 6) & 3;
  h->mode_ext = (w >> 4) & 3;
  h->copyright = (w >> 3) & 1;
  h->original = (w >> 2) & 1;
  h->emphasis = w & 3;

  // A stream never changes version or layer, also across a reset.
  if (h->lock_version_id != 0 || h->lock_layer_id != 0) {
    // Layer 0 was rejected above, so a nonzero locked layer marks the lock as set even when the
    // locked version is 0. On a mismatch the raw header fields are already overwritten, but the
    // derived ones keep their earlier values.
    if (version != h->lock_version_id || layer != h->lock_layer_id) return KCMN_ERR_SYNTAX;
  }
  h->lock_version_id = version;
  h->lock_layer_id = layer;
  h->last_bitrate_index = bitrate_index;
  h->last_fs_index = fs_index;

  const uint16_t *const *sizes =
      layer == 3 ? kmp123d_tbl_l1_fsize : (layer == 2 ? kmp123d_tbl_l2_fsize : kmp123d_tbl_l3_fsize);
  int32_t len = sizes[version][bitrate_index * 3 + fs_index];
  if (h->padding_bit) len += layer == 3 ? 4 : 1;
  h->frame_len = len;

  h->ms_stereo = (h->mode_ext >> 1) & 1;
  h->i_stereo = h->mode_ext & 1;
  h->mono = h->mode == 3;
  h->joint_stereo = h->mode == 1 && (h->ms_stereo || h->i_stereo);
  h->mpeg1 = version == 3;
  h->crc_present = h->protection_bit == 0;

  if (layer == 1) {
    // The sizes equal the bits l3_read_side_info consumes: MPEG-1 stereo takes 9 + 3 + 2 * 4 + 4 *
    // 59 = 256 bits, or 32 bytes. With a CRC the total is 4 + 2 + 32 = 38.
    const int32_t side = h->mpeg1 ? (h->mono ? 17 : 32) : (h->mono ? 9 : 17);
    h->hdr_side_len = 4 + (h->crc_present ? 2 : 0) + side;
  } else {
    h->hdr_side_len = 4;
  }
  h->bitrate_kbps = kBitrateKbps[version][layer][bitrate_index];
  h->sample_rate = kSampleRate[version][fs_index];
  h->channels = h->mono ? 1 : 2;
  h->granules = (h->mpeg1 && layer == 1) ? 2 : 1;
  return 0;
}

// Drops the 16-bit CRC word without checking it; the reader must stand directly after the header.
void skip_crc_field(kmp123d_hdl *h, kcmn_bsr *r) {
  if (h->crc_present) kcmn_bsr_read(r, 16);
}

}  // namespace olmk::mpa

extern "C" {

// The granule fields are out of range; the caller reports the frame corrupt.
constexpr int kSideInfoInvalid = -1;

}  // extern "C"

namespace olmk::mpa {

int l3_read_side_info(kmp123d_hdl *h, kmp123d_work *w) {
  kcmn_bsr *r = &h->bsr;
  skip_crc_field(h, r);
  const bool mpeg1 = h->mpeg1 != 0;
  const int nch = h->channels;
  const int main_data_begin = static_cast<int>(kcmn_bsr_read(r, mpeg1 ? 9 : 8));
  // Private bits are read and discarded only to keep the reader aligned with the fields after
  // them.
  kcmn_bsr_read(r, mpeg1 ? (nch == 1 ? 5 : 3) : (nch == 1 ? 1 : 2));
  if (mpeg1) {
    h->scfsi[0] = kcmn_bsr_read(r, 4);
    if (nch == 2) h->scfsi[1] = kcmn_bsr_read(r, 4);
  }
  const uint32_t version = h->version_id, fs = h->fs_index;
  const int mixed_row = version == 0 ? 0 : (version == 2 ? 1 : 2);
  int32_t bits_sum = 0;
  for (int gr = 0; gr < h->granules; ++gr) {
    for (int ch = 0; ch < nch; ++ch) {
      // The stride is two even for mono, so a mono MPEG-1 frame fills records 0 and 2.
      const int i = gr * 2 + ch;
      kmp123d_grch_info *g = &w->grch[i];
      g->part2_3_length = kcmn_bsr_read(r, 12);
      bits_sum += static_cast<int32_t>(g->part2_3_length);
      g->big_values = kcmn_bsr_read(r, 9);
      // big_values counts pairs, and 288 pairs cover the 576 lines of a granule, while the 9-bit
      // field could hold up to 511.
      if (g->big_values > 288) return kSideInfoInvalid;
      g->global_gain = kcmn_bsr_read(r, 8);
      g->scalefac_compress = kcmn_bsr_read(r, mpeg1 ? 4 : 9);
      int kind = 0;  // 0 long, 1 short, 2 mixed
      if (kcmn_bsr_read(r, 1) == 0) {
        g->block_type = 0;
        g->mixed_block_flag = 0;
        for (int k = 0; k < 3; ++k) g->table_select[k] = kcmn_bsr_read(r, 5);
        g->region_count[0] = kcmn_bsr_read(r, 4);
        g->region_count[1] = kcmn_bsr_read(r, 3);
        g->region_count[2] = 63;
        g->long_bands = 22;
        g->short_bands = 0;
      } else {
        g->block_type = kcmn_bsr_read(r, 2);
        g->mixed_block_flag = kcmn_bsr_read(r, 1);
        // Block type 0 is reserved when the window switching bit is set.
        if (g->block_type == 0) return kSideInfoInvalid;
        if (g->block_type == 2 && !g->mixed_block_flag) {
          kind = 1;
          g->long_bands = 0;
          g->short_bands = 39;
        } else if (g->block_type == 2) {
          kind = 2;
          g->long_bands = kmp123d_tbl_l3_mixed_long[3 * mixed_row + fs];
          g->short_bands = (version == 0 && fs == 2) ? 36 : 30;
        } else {
          g->long_bands = 22;
          g->short_bands = 0;
        }
        g->table_select[0] = kcmn_bsr_read(r, 5);
        g->table_select[1] = kcmn_bsr_read(r, 5);
        g->table_select[2] = 0;
        // Region counts are not coded in this branch, so fixed values stand in. Two 5-bit tables
        // and three 3-bit gains take the place of three tables and two counts, 22 bits either way.
        g->region_count[0] = kind == 1 ? 8 : 7;
        g->region_count[1] = 63;
        g->region_count[2] = 0;
        for (int k = 0; k < 3; ++k) g->subblock_gain[k] = kcmn_bsr_read(r, 3);
      }
      // Nine lists per version, three per sample rate, one per block kind: version 3, rate index 0
      // and short blocks give 27 + 0 + 1 = 28.
      const int list = static_cast<int>(version) * 9 + static_cast<int>(fs) * 3 + kind;
      g->band_widths = kmp123d_tbl_l3_sfb_width[list];
      w->band_widths[i] = g->band_widths;
      w->band_starts[i] = kmp123d_tbl_l3_sfb_start[list];
      if (mpeg1)
        g->preflag = kcmn_bsr_read(r, 1);
      else
        g->preflag = (g->scalefac_compress >= 500 && !(ch == 1 && h->i_stereo)) ? 1 : 0;
      g->scalefac_scale = kcmn_bsr_read(r, 1);
      g->count1table_select = kcmn_bsr_read(r, 1);
    }
  }
  // Set only once all records are read; an invalid frame returns earlier and leaves the previous
  // total.
  h->main_data_bits = bits_sum;
  return main_data_begin;
}

}  // namespace olmk::mpa
