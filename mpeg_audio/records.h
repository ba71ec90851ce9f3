// The three records of the MPEG audio decoder (handle, working block, Layer
// III granule/channel side information) and the internal entry points of the
// decoding stages, which all work in place on the working block.
#pragma once

#include <cstdint>

#include "common/codec_frame.h"
#include "olmkac/exports/common.h"
#include "olmkac/exports/mpeg_audio.h"

extern "C" {

// Side information of one granule and channel; kmp123d_work holds four,
// indexed granule * 2 + channel.
struct kmp123d_grch_info {
  uint32_t part2_bits;          // bits taken by the scale factors
  uint32_t part3_bits;          // part2_3_length - part2_bits (wraps below 0 on overrun)
  uint32_t part2_3_length;
  uint32_t big_values;          // at most 288
  uint32_t global_gain;
  uint32_t scalefac_compress;   // 4 bits (MPEG-1) or 9 bits (MPEG-2/2.5)
  uint32_t block_type;          // 0 without window switching
  uint32_t mixed_block_flag;
  uint32_t table_select[3];
  uint32_t subblock_gain[3];    // written only with window switching
  uint32_t region_count[3];     // entries per Huffman region minus 1; 63 = rest of the list
  uint32_t preflag;
  uint32_t scalefac_scale;
  uint32_t count1table_select;
  const uint8_t *band_widths;   // widths in lines, 0-terminated
  int32_t long_bands;           // long entries at the head of band_widths
  int32_t short_bands;          // short band-window entries behind them
};

enum {
  KMP123D_RES_BYTES = 9600,     // main-data reservoir
  KMP123D_SF_BUF_BYTES = 1000,  // Layer III scale-factor buffer
  KMP123D_RING_BYTES = 8704,    // synthesis ring storage
  KMP123D_PCM_WORDS = 3 * 1152 + 18,
};

struct kmp123d_work {
  kmp123d_grch_info grch[4];
  // Layer III IMDCT overlap (rows 0, 1: channels 0, 1; subband k at 18k);
  // Layers I and II keep their per-frame allocation scratch here.
  int32_t overlap[4][576];
  int32_t long_sb[4];
  int32_t imdct_sb[4];
  int32_t alias_sb[4];
  const uint8_t *band_widths[4];
  const uint16_t *band_starts[4];
  uint32_t i_stereo;
  uint32_t ms_stereo;
  int16_t is_pos[4][39];
  int32_t *xr;                  // Layer III spectral lines: pcm + 18
  // Sample block: block b, channel c, row k, slot t at b*1152 + c*576 + 18k + t.
  int32_t pcm[KMP123D_PCM_WORDS];
  int32_t *sf_ring;             // 64-byte-aligned ring base + 4 * ring index
  int32_t sf_ring_buf[KMP123D_RING_BYTES / 4];
  uint16_t nz_lines[4];
};

struct kmp123d_hdl {
  uint32_t tag;
  kmp123d_hdl *self;
  kmp123d_work *work;
  kcmn_cfg cfg;
  kcmn_bsr bsr;
  int32_t res_fill;             // bytes carried over at the start of the reservoir
  uint8_t *res_valid;           // first reservoir byte holding stream data
  uint8_t *md_end;              // last reservoir byte of the current frame's data
  // Header fields, hdr_word through last_fs_index (cleared together by ready).
  uint32_t hdr_word;
  uint32_t hdr_sync;
  uint32_t version_id;          // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  uint32_t layer_id;            // 1 Layer III, 2 Layer II, 3 Layer I
  uint32_t protection_bit;
  uint32_t bitrate_index;
  uint32_t fs_index;
  uint32_t padding_bit;
  uint32_t private_bit;
  uint32_t mode;                // 0 stereo, 1 joint, 2 dual, 3 single channel
  uint32_t mode_ext;
  uint32_t copyright;
  uint32_t original;
  uint32_t emphasis;
  uint32_t ms_stereo;
  uint32_t i_stereo;
  uint32_t mono;
  uint32_t joint_stereo;
  uint32_t mpeg1;
  uint32_t crc_present;
  int32_t hdr_side_len;         // header + CRC + side info (Layer III), else 4
  uint16_t bitrate_kbps;
  uint32_t sample_rate;
  int32_t frame_len;
  uint32_t lock_version_id;
  uint32_t lock_layer_id;
  uint32_t last_bitrate_index;
  uint32_t last_fs_index;
  uint8_t hdr_side_copy[40];
  uint8_t *res_buf;
  int16_t *sf_buf;              // 50 entries per granule/channel
  uint32_t scfsi[2];
  uint32_t frame_count;
  uint8_t channels;
  uint8_t granules;
  int32_t main_data_bits;
  kcmn_codec_ops ops;
};

}  // extern "C"

namespace olmk::mpa {

// Lifecycle operations installed in ops.
int alloc_work(kmp123d_hdl *h);
void free_work(kmp123d_hdl *h);
int decode_frame(kmp123d_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);
int reset_stream(kmp123d_hdl *h);

// Frame header, CRC word, Layer III side information.
int read_frame_header(kmp123d_hdl *h, const uint8_t *frame);
void skip_crc_field(kmp123d_hdl *h, kcmn_bsr *r);
int l3_read_side_info(kmp123d_hdl *h, kmp123d_work *w);

// Audio data of each layer: 0 or a negative code.
int l1_decode_audio(kmp123d_hdl *h, kmp123d_work *w);
int l2_decode_audio(kmp123d_hdl *h, kmp123d_work *w);
int l3_decode_audio(kmp123d_hdl *h, kmp123d_work *w);
// One Layer II triple of quantisation class cls (3..19) as centred integers.
uint32_t l2_read_triple(int32_t *out, kcmn_bsr *r, uint8_t cls);

// Layer III hybrid filter bank, per frame (joint stereo) or per granule/channel gc.
void l3_stereo_mpeg1(kmp123d_work *w);
void l3_stereo_mpeg2(kmp123d_work *w);
void l3_reorder_short(kmp123d_work *w, int32_t gc);
void l3_alias_reduce(kmp123d_work *w, int32_t gc);
void l3_imdct(kmp123d_work *w, int32_t gc);

// Polyphase synthesis of the whole frame in pcm; the ring base inside sf_ring_buf.
void polyphase_synthesis(kmp123d_hdl *h, kmp123d_work *w);
int32_t *synthesis_ring_base(kmp123d_work *w);

}  // namespace olmk::mpa
