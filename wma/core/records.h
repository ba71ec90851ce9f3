// Records shared by the WMA decoder's stages: handle, stream record, decoder
// context, audio object, per-channel records and the packet reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/codec_frame.h"
#include "olmkac/wma.h"
#include "olmkac/exports/wma.h"

namespace olmk::wma {

constexpr uint32_t kTag = 0x41433344u;
constexpr int32_t kMaxPacket = 84545;

// Internal results; the top bit marks failure.
constexpr int32_t kErrNotSupported = static_cast<int32_t>(0x80040000u);
constexpr int32_t kErrBrokenFrame = static_cast<int32_t>(0x80040002u);
// A code table the library does not hold.
constexpr int32_t kErrMissingTable = static_cast<int32_t>(0x80040006u);
constexpr int32_t kErrOnHold = static_cast<int32_t>(0x80040004u);
constexpr int32_t kErrOutOfRange = static_cast<int32_t>(0x8004000Cu);
constexpr int32_t kErrInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kErrNoMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kErrFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kNoMoreFrames = 4;
// Positive results of the decode driver, mapped by kwmad_decode.
constexpr int32_t kDecFailed = 1;       // the frame machine failed; the handle stops
constexpr int32_t kDecNoRecords = 2;    // no stream record or decoder context
constexpr int32_t kDecStopped = 6;      // stopped after a failure, until reset
constexpr int32_t kDecBadFeedState = 17;
constexpr int32_t kDecOutOfRange = 20;  // a header field out of range; the handle stops
constexpr int32_t kSeqBreak = 6;

// Steps of the versions 1/2 decode driver (DecCtx::dec_state, mirrored in
// Strm::dec_state_copy).
enum DecState : uint32_t {
  kDsStopped = 0,     // a failure stopped the handle until reset
  kDsNeedPacket = 1,  // the next call attaches a packet
  kDsFrames = 2,      // frames of the attached packet
  kDsDeliver = 3,     // samples of a frame wait to be handed out
};

// Where the caller's input stands (Strm::feed_state). Every call starts by
// moving to running from the other states. Restart and new input belong to
// an input of several packets; one call here takes one packet, so nothing
// sets them, but a handle in either is taken as it would be.
enum FeedState : uint32_t {
  kFeedCreated = 3,
  kFeedRestartInput = 4,  // set by nothing here
  kFeedNewInput = 5,      // set by nothing here
  kFeedRunning = 6,
  kFeedFailed = 7,        // a failure ended the last call
};

// Where the stream stands (AudObj::status).
enum StreamStatus : int32_t {
  kStreamRunning = 1,
  kStreamStart = 3,     // no frame has been reconstructed since the (re)start
  kStreamResync = 6,    // the packets broke or the frames ran out: header sync follows
  kStreamMidPacket = 7, // a frame ended with bits of its packet left
};

// States of the frame machines of versions 1/2 and 3 (DecCtx::frame_state).
enum FrameState : uint8_t {
  kFrmNew = 0,
  kFrmSync = 1,  // versions 1/2: looking for the first frame after a restart
  kFrmSetup = 2,
  kFrmHeader = 3,
  kFrmSfrmSetup = 4,
  kFrmSfrm = 5,
  kFrmEndBit = 6,
  kFrmMore = 7,
  // The sub-frame is complete: reconstruction, the channels' next sub-frame,
  // and at the frame's end the samples to hand out.
  kFrmRecon = 8,
};

// Steps of the frame header (DecCtx::hdr_state while the frame machine is in
// kFrmHeader). Versions 1/2 use the first three; version 3 walks them all and
// pure lossless all but the fold-down.
enum FrameHeaderState : uint8_t {
  kFhDone = 0,
  // Version 3: the frame length prefix, the tiling already begun by the
  // driver. Versions 1/2: the sub-frame sizes carry on, nothing to read.
  kFhLength = 1,
  // A frame whose tiling starts afresh (after a restart, and for versions
  // 1/2 the first frame in a packet): versions 1/2 read the size codes of the
  // previous and the current sub-frame here.
  kFhNew = 2,
  kFhTiling = 3,
  kFhFoldDown = 4,
  kFhDrc = 5,
  kFhSkipPresent = 6,    // one bit: skip counts follow
  kFhStartSkipFlag = 7,
  kFhStartSkip = 8,
  kFhEndSkipFlag = 9,
  kFhEndSkip = 10,
  kFhStartAdjust = 11,   // the start samples still to drop lose the overlap
};

// Once the frame header is complete, DecCtx::hdr_state holds the steps of a
// sub-frame header; every version's sub-frame header starts here.
constexpr uint8_t kSfrmHdrStart = 0;

// Steps of the sub-frame machines (DecCtx::sfrm_state). The versions 1/2,
// high-rate and pure-lossless machines each take the steps they need.
enum SfrmState : uint8_t {
  kSfrmHeader = 0,
  kSfrmCoefs = 1,      // the channels' coefficients
  kSfrmLossless = 2,   // high-rate: the lossless channels of the sub-frame
  kSfrmResidual = 3,   // pure lossless: residuals or raw samples
  kSfrmPostScale = 4,  // high-rate: scaling after the coefficients, base peaks
  kSfrmRecon = 5,      // inverse quantisation, channel transform and DCT
  kSfrmPredict = 6,    // pure lossless: the prediction filters
  kSfrmFinish = 7,     // pure lossless: the channels' samples into the frame
  kSfrmDone = 8,
};

// Steps of the run-level decoder within one pair; a pair cut short by the end
// of the packet resumes at its step.
enum RlState : uint8_t {
  kRlCode = 0,        // the Huffman code of the pair
  kRlVersion3 = 4,    // version 3 keeps its run-level state in the Pro record
  kRlEscLevel = 5,    // after an escape: the level in level_width bits
  kRlEscRunSign = 6,  // after an escape: sign and run
};

// Value m / 2^f, normalised with the top bit of |m| at bit 30.
struct FastFloat {
  int32_t f;
  int32_t m;
};

struct kwmadl_obj;  // WMA Lossless state (wma/lossless)

struct PktReader {
  kcmn_bsr r;
  struct DecCtx *ctx;
  uint32_t prev_word;  // without headers: the 10-bit packet counter
  uint32_t cur_word;
  int32_t prev_seq;
  uint32_t headers;
  uint32_t suppress_loss;
  uint32_t no_input;
};

struct SfrmConfig {
  int16_t count;
  int16_t *sizes;  // sizes[-1] is the previous frame's last size
  int16_t assigned;
  uint8_t mask_update;
  int16_t buf[36];
};

struct PcInfo {
  int32_t *levels;
  int32_t *mask;
  uint8_t *noise_flags;
  FastFloat *noise_pwr;
  int32_t *noise_qidx;
  const int16_t *huff;
  const uint16_t *run;
  const uint16_t *level;
  int32_t coded_count;
  uint32_t coded;
  uint32_t nonzero;
  int32_t *coef;
  int32_t max_mask;
  int16_t sfrm_idx;
  int16_t pos_in_frame;
  int16_t sfrm_size;
  int16_t xform_len;
  int16_t prev, cur, next;
  int16_t q1, q3;
  uint16_t q2, q4;
  int32_t w_sin, w_cos, w_nsin, w_cos2, w_step;
  uint8_t ms;
  // The words of coef the transform left in reverse order (0: none), which
  // the overlap-add then takes as they are.
  int16_t reversed_len;
  SfrmConfig *cfg;
  uint32_t *lpc_w;   // LPC envelope weights (Q21), one per grid point
  uint32_t lpc_max;  // largest weight over the sub-frame
  uint8_t lsp[10];
  int32_t *out_samples;  // version 3: first 32-bit sample of the block being packed
};

struct AudObj {
  struct DecCtx *ctx;
  FastFloat qstep;
  int32_t last_pkt;
  int32_t hdr_width;
  int32_t pkt_bits;
  int32_t last_run, last_level, last_sign;
  uint16_t channels;
  int32_t noise_subst;
  float bits_per_ch_sample, weighted_bits;
  uint32_t level_width, level_mask;
  int32_t version;
  uint32_t enc_options;
  int32_t status;
  int32_t start_adjust;
  int32_t sample_rate, avg_bytes;
  int32_t bytes_per_sample, container_bits;
  uint32_t channel_mask;
  uint16_t valid_bits;
  int32_t sample_min, sample_max;
  int16_t coef_idx;
  uint32_t pkt_headers, var_sizes, opt_bit5;
  int32_t sfrm_size;
  int32_t max_sfrm, min_sfrm_x2, min_sfrm, min_sfrm_half, size_count;
  int32_t frame_log2;
  int32_t dbl_frame, frame, half_frame;
  int32_t low_cut, high_cut, frame_low_cut, frame_high_cut;
  int32_t band_weight;
  int32_t entropy_set;
  float noise_floor;
  int32_t qstep_idx;
  float v1_scale;
  int32_t cur_bands;
  int32_t *cur_edges;
  PcInfo *pc;
  int32_t history_size;
  int32_t *history;
  int32_t masks[2][28];
  int32_t band_counts[8];
  int32_t band_edges[8][29];
  int32_t out_start[8];  // per channel
  int32_t end_skip;
  int32_t win_start, win_end;
  float high_freq;
  int32_t first_noise_band, noise_start;
  int32_t first_noise_band_of[8];
  uint8_t noise_flags[2][29];
  FastFloat noise_pwr[2][29];
  int32_t noise_qidx[2][29];
  int32_t frame_count;
  int32_t out_dbl_frame, out_frame, adj_high_cut;
  int32_t last_noise, noise_seed;
  int16_t sfrm_channels;
  int16_t sfrm_ch_idx[8];  // versions 1 and 2 use the first two
  int32_t block_align;
  int32_t mask_size;
  int32_t history_len;
  // Version 3 with the reconstruction processor: the finished sub-frames keep
  // their five fraction bits, which tile synthesis removes.
  uint8_t keep_frac;
  int16_t *pcm;  // internal PCM buffer, interleaved
  uint32_t *lpc_buf;
  struct ProState *pro;  // version 3 only
  kwmadl_obj *ll;  // lossless state, null unless the stream codes lossless sub-frames
};

struct Strm {
  uint16_t format_tag;
  uint32_t block_align;
  uint32_t feed_state;
  uint32_t dec_state_copy;
  uint8_t *pkt_buf;
};

// Version 3 output: the frame's fold-down matrix (square, Q30, row-major
// [i * C + j] = gain from channel j into channel i) and the decoder downmix
// to the requested layout (Q23 rows, one per output channel).
struct V3Out {
  uint32_t fold_present, prev_fold_present;
  int32_t *fold_prev, *fold_cur, *fold;
  // Resumable reading of the frame header's matrix: sub-state, new-matrix
  // flag and entries read so far.
  uint8_t fold_sub;  // the fold-down reader's step
  uint32_t fold_new;
  int32_t fold_read;
  int32_t work[8];
  int32_t *ch_ptr[8];
  uint8_t dnmix_on;
  uint8_t dnmix_from_fold;
  int32_t out_channels;
  int32_t out_bytes;
  int32_t **dnmix;
  float **dnmix_work;
  int32_t dnmix_rows;
  int32_t dnmix_cols;
};

// Version 3 sub-frame header: the lossless parameters, the resumable
// counters of every state and the per-channel fields it writes.
// The plus layer of a version 3 stream (ProState::plus_mode), picked by the
// top three bits of the advanced options. Modes 2 and 3 share their syntax
// and differ in their band layout tables.
enum PlusMode : int32_t {
  kPlusOff = 0,
  kPlusMode1 = 1,
  kPlusMode2 = 2,
  kPlusMode3 = 3,
};

// The lossless-mode bit of a version 3 sub-frame (V3Hdr::ll_mode,
// ProState::lossless_mode): a lossy sub-frame, or one of the lossless
// sub-frames a lossy stream may carry.
enum LosslessMode : uint8_t {
  kLossySfrm = 0,
  kMixedLosslessSfrm = 1,
};

struct V3Hdr {
  uint8_t ll_mode;  // LosslessMode
  int32_t ll_sfrm, keep_start, keep_end, ll_reset;
  uint8_t mbz[3];
  uint8_t ll_option, ll_seen, lpc_on, lms_copy, vec_count_on;
  int16_t lpc_order, lpc_scale, lpc_int, ll_qstep;
  int32_t ll_v6, no_quant;
  // Plus-layer payload of the fill data.
  uint8_t *plus_buf;
  int32_t plus_cap;
  uint32_t plus_bits;
  int32_t fill_len, fill_copied;
  int32_t grp_state;
  uint8_t first_stage;
  int32_t left, rot_n, rot_read, sign_n, sign_read, ngroups, cur_t;
  uint8_t rl_sub;
  int16_t rl_run, rl_level, rl_pos;
  int32_t rl_sign;
  int32_t mod_width;
  int16_t ch_loop, band_loop;
  int32_t lms_sub, lms_filter;
  uint32_t grouped[8], mask_done[8];
  struct Ch {
    int32_t mask_step;
    uint8_t mask_update;
    int32_t vec_count;
    uint8_t modifier;
    FastFloat step;
    int16_t lms_count;
    int32_t lms_order[4], lms_scale[4];
    int32_t mask_bands;
    // Scaling of one sub-frame: headroom allowance, largest step (its
    // fraction bits include the allowance), accumulated headroom shift.
    int32_t allowance;
    FastFloat max_step;
    int32_t acc_shift;
  } ch[8];
  uint8_t fex2;  // second frequency-extension flag of the Pro decoding
  // Internal and stream sample rates over their greatest common divisor.
  int32_t ratio_int, ratio_strm;
};

// What the version 3 frame header read of the current frame.
struct V3Frame {
  uint8_t shared;            // all channels share one tiling
  int32_t frame_bits;        // the length prefix, when the stream has one
  uint8_t drc;               // dynamic-range byte
  uint32_t start_skip_flag;  // the skip counts are left for the driver
  int32_t start_skip, end_skip;
  uint32_t end_skip_flag;    // the frame header coded an end skip
};

struct DecCtx {
  AudObj *obj;
  PcInfo *pc;
  uint32_t resync;
  uint16_t frames_left;
  uint8_t frame_state, sfrm_state, hdr_state;
  uint8_t rl_state;
  uint32_t spill;
  uint16_t ch_loop, band_loop;
  uint32_t frame_complete;
  PktReader pkt;
  uint32_t drop_packet;
  uint32_t dec_state;
  uint32_t hdr_sync;
  uint32_t pending;
  int32_t pkt_len;  // bytes of the attached packet
  // Packets with headers: the header of the packet attached last, applied
  // once the frame that runs into it is complete.
  uint32_t hdr_pending;
  int32_t hdr_frames;
  int32_t spill_end;
  uint32_t pkt_first_frame;
  V3Out v3;
  V3Hdr v3h;
  V3Frame v3f;
};

struct Hdl {
  uint32_t tag;
  kcmn_bsr in;
  DecCtx *ctx;
  kwmad_cfg cfg;
  Hdl *self;
  kcmn_codec_ops ops;
  int32_t version;
  int32_t ready;
  int32_t in_size;
  int32_t reported;
  uint8_t lz[128];
  Strm *strm;
};

// Bits the packet reader can still deliver.
inline int32_t bits_avail(const PktReader &p) {
  const intptr_t bytes = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(p.r.last) + 1u -
                                               reinterpret_cast<uintptr_t>(p.r.next));
  return p.r.bits + static_cast<int32_t>(8 * (bytes > 0 ? bytes : 0));
}

inline void say_corrupt() { std::puts("We encountered a bit stream corruption!"); }

// Packet layer.
void bsr_init(PktReader *r, DecCtx *ctx);
int32_t fill_code(kcmn_bsr *r);
int32_t attach(PktReader *r, const uint8_t *data, int32_t n, int32_t packet_start, int32_t no_input);
int32_t header_bits(const DecCtx *ctx);

// Version 3 packets joined into one bit stream: the spill-field width, the
// header length, the sequence check and the buffer of two maximum packets.
struct V3Join {
  int32_t width;
  int32_t hdr_bits;
  int32_t prev_seq;
  uint32_t suppress;
  uint8_t *buf;
};
// Encode option of version 3 streams whose packet headers carry 11 more bits.
constexpr uint32_t kLongPacketHeader = 1u << 12;
void v3_join_init(V3Join *j, uint8_t *buf, uint32_t block_align, uint32_t enc_options);
// Attaches one packet behind the unread bits of the last; true on a break in
// the sequence numbers (the unread bits are then dropped).
bool v3_join_attach(DecCtx *ctx, V3Join *j, const uint8_t *data, int32_t n);
uint32_t v3_spill(const V3Join *j, uint32_t w);
// Whether a frame starts in a packet of n bytes with header word w.
bool v3_frame_starts(const V3Join *j, uint32_t w, int32_t n);

// Feeding of version 3 packets, one per decode call, to a frame machine.
struct V3Feed {
  V3Join pkt;
  uint32_t pending;      // samples per channel ready to deliver
  uint32_t have_packet;
  uint32_t frames_left;  // a frame starts behind the current one
  uint32_t spill_left;
  int32_t pkt_len;       // bytes of the packet attached last
  int32_t unreported;    // bytes of the packet in use not yet reported consumed
  int32_t after_spill;   // payload bits of the packet behind its spill
};
struct V3FeedOps {
  int32_t (*frames)(Hdl *h);                      // 0 to go on (samples may be pending), or an internal result
  int32_t (*deliver)(Hdl *h, kcmn_pcm_out *out);  // one batch of the pending samples
  void (*restart)(Hdl *h);                        // start-of-stream state, through v3_feed_restart
};
void v3_feed_restart(DecCtx *ctx, V3Feed *f);
// One decode call: delivers pending samples or attaches at most one packet
// and runs the frames in it. 0, or a negative code.
int32_t v3_feed(Hdl *h, V3Feed *f, const V3FeedOps &ops, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);

// Numeric helpers.
int32_t roundf_1(float x);
void norm_ff(int32_t *m, int32_t *f);
FastFloat mask_power10(int32_t v);
FastFloat calc_wquant(const AudObj *o, const PcInfo *pc, int32_t band);
FastFloat calc_qstep(int32_t q);
float ff_to_float(FastFloat v);

// Headers and sub-frame set-up.
int32_t frame_header(DecCtx *ctx);
int32_t subframe_header(DecCtx *ctx);
void calc_q1_q2(const AudObj *o, int32_t first, int16_t prev, int16_t cur, int16_t *q1, uint16_t *q2);
void calc_q3_q4(const AudObj *o, int32_t first, int16_t cur, int16_t next, int16_t base, int16_t *q3, uint16_t *q4);
int32_t adapt_subframe(AudObj *o);
void set_adj_vals(AudObj *o, int16_t limit);

// Coefficients.
int32_t huff_dec(const int16_t *tbl, PktReader *r, uint32_t *len, uint32_t *sym);
int32_t dec_coeff_mono(DecCtx *ctx, PcInfo *pc);
int32_t recon_coeff_hi(AudObj *o, DecCtx *ctx, PcInfo *pc);
int32_t iq_mid(AudObj *o, PcInfo *pc);
int32_t iq_lo(AudObj *o, PcInfo *pc, const uint32_t *weights);
int32_t lpc_side_info(DecCtx *ctx);
void lpc_noise_energies(DecCtx *ctx);
FastFloat sqrt_ratio_ff(FastFloat a, FastFloat b);
int32_t noise_step(AudObj *o);
void lsp_to_lpc(const uint8_t *idx, int32_t *lpc, int32_t order);
int32_t lpc_to_spectrum(AudObj *o, PcInfo *pc, const int32_t *lpc);

// Transforms and output.
// The version 1/2 DCT-IV of kwmad_dct4_std in place: KCMN_OK, or
// KCMN_ERR_ARG for what it refuses (data untouched then); orv takes the OR
// of the outputs' magnitudes.
int32_t dct4_std(int32_t *data, int32_t n, float scale, uint32_t *orv);
// The same transform with its n words left in reverse order and no OR, as
// the decoder's overlap-add takes them (quicker).
int32_t dct4_std_reversed(int32_t *data, int32_t n, float scale);
int32_t inv_mct(AudObj *o, uint32_t stage);
int32_t sub_frm_recon(AudObj *o);
int32_t recon(Hdl *h, kcmn_pcm_out *out, DecCtx *ctx);
void recon_core_std(int32_t *const *ch, int64_t n, int32_t d, int16_t *dst);
int32_t decode(Hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);
int32_t aud_reset(DecCtx *ctx);
// Handle creation's shared part, for a configuration the caller has checked:
// a zeroed handle with its zeroed decoder context, tag, version, a copy of
// the configuration and the operations; null when an allocation fails
// (*err, when given: KCMN_ERR_NO_MEMORY, else KCMN_OK).
Hdl *alloc_handle(const kwmad_cfg *cfg, int32_t version, const kcmn_codec_ops &ops, int32_t *err);
// The handle's stream record with a zeroed packet buffer of buf_size bytes;
// false when an allocation fails (what was allocated stays on the handle for
// kwmad_delete).
bool attach_stream(Hdl *h, size_t buf_size);

// Version 3 post-processing around the PCM packing.
int32_t post_process_pre_pcm(DecCtx *ctx, int32_t *count);
uint32_t post_process_post_pcm_pro(DecCtx *ctx, int32_t *count, uint8_t *buf);
void free_v3_out(DecCtx *ctx);
// The version 3 frame header's fold-down matrix, resumable: 0 when read,
// kErrOnHold when the packet ran out (the next call continues where it was).
void fold_down_begin(DecCtx *ctx);
int32_t fold_down_read(DecCtx *ctx);
// Version 3 tiling of a frame into sub-frames per channel, resumable like
// the matrix. `lossless_sizes` selects the size code of pure-lossless streams.
void v3_tiles_begin(DecCtx *ctx);
int32_t v3_tiling(DecCtx *ctx, int32_t max_sfrm, bool lossless_sizes, uint8_t *shared);
// The whole version 3 frame header from the state in ctx->hdr_state (kFhNew at a
// frame start): 0 when complete, kErrOnHold or kErrBrokenFrame.
int32_t v3_frame_header(DecCtx *ctx);
int32_t v3_subframe_header(DecCtx *ctx, Hdl *hdl);
// The channels, sizes, overlap points and buffers of the next version 3
// sub-frame, before its header is read.
int32_t v3_sfrm_setup(DecCtx *ctx);
// A channel's overlap points with the lossless window flags of its sub-frame.
void v3_overlap_points(const DecCtx *ctx, PcInfo *pc);
int32_t v3_frame_size(uint32_t rate, uint32_t options);
int32_t v3_create(Hdl *h);
int32_t v3_decode(Hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info);
void v3_reset(Hdl *h);
void v3_driver_init(Hdl *h);
// Interleaved PCM of n samples of `channels` channels at 2 or 3 bytes.
void v3_pack(const AudObj *o, int32_t *const *ch, int32_t n, int32_t channels, int32_t bytes, uint8_t *dst);
size_t v3_packet_buffer_size();
void install_core_v3_stages(struct ProState *p);

}  // namespace olmk::wma

extern "C" {
int32_t wmaiiround2ton(int32_t x, int32_t k);
}
