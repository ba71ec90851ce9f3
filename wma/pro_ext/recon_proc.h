// WMA Pro reconstruction processor: a second tiling of the time axis whose
// tiles are re-analysed, extended (channel and frequency extension) and
// synthesised again before their PCM may leave the decoder.
#pragma once

#include <cstdint>

#include "wma/core/records.h"

namespace olmk::wma {

// Tile status bits.
enum : uint32_t {
  kTileAdd = 0x1,
  kTileCode = 0x4,
  kTileNextKnown = 0x8,
  kTileLast = 0x10,
  kTileNoCx = 0x20,
  kTileCodeFx = 0x80,
  kTileNoFx = 0x100,
  kTileMltProc = 0x800,
  kTileCodeBs = 0x2000,
};

constexpr int32_t kSeqRenumber = 0x10000000;
constexpr int32_t kMaxGroups = 32;  // one per speaker bit at most

// One channel-extension parameter set, shared by the tiles that use it.
constexpr int32_t kCxMaxBands = 64;

struct kwmadp_cx_anchor {
  int32_t ref_cnt;
  int32_t valid;
  uint8_t pos_bit;
  uint8_t anchor_flag, anchor_sel, prm_set;
  uint8_t band_flag_mode;        // 0 all bands, 1 none, 2 one bit per band
  uint8_t mode0, mode1, mode2;   // prediction: 0 direct, 1 previous band, 2 previous set
  int32_t band_cfg, band_cfg_alt, n_bands, start_band;
  int32_t band_flag[kCxMaxBands];
  int32_t prm0[kCxMaxBands], prm1[kCxMaxBands], prm2[kCxMaxBands];
};

// Band parameters of one channel of a tile, per mv band (the scales per
// scale band); storage of the tile's pool slot, kept over resets.
struct RfxBands {
  FastFloat *scale, *scale2;
  int32_t *mode, *mv, *mv2, *power, *sign;
  int32_t *noise_start;  // 0 for a noise band, -1 otherwise
  uint8_t *reverse;
};

// Reconstruction-domain fex of one channel of a tile.
struct RfxChRec {
  int32_t *sf_q;     // base-band gain indices (null: none)
  uint8_t sf_mode;   // 1 differential, 5 absolute
  int32_t *scale_q;  // scale indices (null: none)
  int32_t scale_ref;
  uint8_t sc_pred;   // prediction mode 0..4; 6: no coded fex
  // The band parameters: decoded for this tile, or kept from the tile that
  // coded them (held), whose size the vectors refer to.
  RfxBands bands;
  uint8_t held;
  int32_t mv_size;
};
constexpr int32_t kRfxChannels = 8;
constexpr int32_t kRfxBandChannels = 2;  // channels with band storage: at most two after extension
constexpr uint8_t kRfxNoFex = 6;

struct kwmadp_rfx_tile_info {
  uint8_t release;  // last tile of a frame's group
  void *link;
  int32_t n_sc_bands, n_mv_bands, n_base_bands, start;
  // The tile's scale-, mv- and base-band sizes (pool storage, null without it).
  int32_t *sc_size, *mv_size, *base_size;
  RfxChRec ch[kRfxChannels];
};

struct kwmadp_chex_tile {
  int32_t start;   // time-base position of the first sample
  int32_t offset;  // within its frame
  int32_t seq;     // -4E when free
  int32_t first_valid, last_valid;
  int32_t index;  // within its frame
  uint32_t status;
  uint32_t mask;
  int32_t prev_size, size, next_size;
  int32_t groups;
  uint32_t grp_mask[kMaxGroups];
  uint8_t cx_coded;
  int32_t since_anchor;
  kwmadp_cx_anchor *cur, *next;
  uint8_t coding_fex;
  int32_t fex_start;  // Hz
  kwmadp_rfx_tile_info *rfx;
};

// A set of channels whose current sub-frames share start and size.
struct kwmadp_tile_config {
  int32_t channel;  // the channel that set the size
  uint32_t sfrm;    // its sub-frame index
  uint32_t size, start, channels, mask;
  int32_t fex_start;  // Hz
  uint8_t fex_coded;
};

// The decoder core's transform kernels that tile processing runs, and the
// extension stages applied between analysis and synthesis.
struct ReconKernels {
  void *obj;
  void (*apply_win)(void *obj, int32_t *buf, int32_t prev, int32_t size, int32_t next, uint8_t flag);
  void (*reflection)(int32_t *buf, int32_t size);
  uint32_t (*audct4)(int32_t *buf, int32_t scale, uint32_t *result, int32_t n);
  int32_t (*ola_v3)(void *obj, int32_t *out, int32_t *hist, int32_t *block, int32_t *aux_out, int32_t *aux_block,
                    int32_t prev, int32_t size, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t f4);
  void (*shift_history)(int32_t *hist, int32_t *block, int32_t size, uint8_t second_half);
  // Reconstruction-domain fex of channel ch (coefficients rewritten in place).
  int32_t (*recon_fex)(void *obj, int32_t ch, struct kwmadp_chex_tile *tile, int32_t *coefs, int32_t *scratch);
  // Fex channel of ch (negative on failure); null means ch itself.
  int32_t (*fex_ch)(void *obj, int32_t ch);
  // 16-bit and 24-bit interleaved packers of n samples (a multiple of 16).
  void (*pack16)(void *obj, int32_t *const *ch, int32_t n, int32_t channels, int32_t stride_extra, uint8_t *dst);
  void (*pack24)(void *obj, int32_t *const *ch, int32_t n, int32_t channels, int32_t stride_extra, uint8_t *dst);
};

// Buffers of one channel (layout after channel extension).
struct ReconChannel {
  int32_t *out;      // B + F words; word 0 sits at the channel's base position
  int32_t *history;  // L / 2 words: second half of the last synthesised tile
  int32_t *undelivered;  // first reconstructed, undelivered sample
  int32_t *read;         // the packers' read pointer
  int32_t *recon;        // where the base layer writes the current sub-frame
  uint8_t rebuilt;       // produced entirely by channel extension
  uint8_t fex_coded;     // takes part in fex in this tile
  int32_t prev_sfrm, cur_sfrm;  // base-layer sub-frame sizes
};

struct kwmadp_recon_proc {
  int32_t *pending;  // per channel: reconstructed, undelivered samples
  int32_t ready;
  kwmadp_chex_tile *ring;
  int32_t E;
  kwmadp_cx_anchor *anchors;
  int32_t next_anchor, anchor_count;
  kwmadp_rfx_tile_info *rfx_pool;
  int32_t rfx_pool_size;
  int32_t L2, L;
  uint8_t restart, end;
  // Ring cursors.
  int32_t add, cx, process, rfx_slot, rfx, rfx_pos, decode;
  // Per-frame increments of the cursors.
  int32_t tiles_added, frame_tiles, rfx_slots;
  int32_t history[4], history_slot;
  int32_t rfx_assigned, rfx_assigned2;
  int32_t n_fx_tiles, n_bs_tiles;  // of this frame's rfx tiles: coded, with base-band gains
  int32_t decode_count;
  uint8_t tiling_done;
  int32_t buf_len, copy_len, B;
  int32_t *base_pos, *decoded_end;  // per channel
  int32_t out_pos;
  int8_t mode;  // 0 equal, 1 matching the base sizes, 2 arbitrary
  int32_t m, T, min_tile;
  uint8_t *split;  // 2T entries
  int32_t end_trim;
  int32_t end_last[2];
  int32_t synth_pos;
  // Bits the tiles' coefficients and synthesis sit below the base PCM: a
  // stream deeper than 16 bits would pass 32 bits in a long tile's MLT.
  int32_t depth_shift;
  uint64_t total_shift;
  int32_t fail;
  uint8_t chex_on, rfx_on;
  int32_t channels;  // entries of the per-channel arrays
  ReconChannel *ch;
  int32_t *work;     // 2L + 4 words: analysis and coefficients
  int32_t *scratch;  // L words
  int32_t *copy;     // L words: the first channel's analysis with channel extension
  int32_t *rebuilt_out;  // L words per channel rebuilt by channel extension
  int32_t scale_shift;   // headroom shift of the last analysis
  ReconKernels k;
};

// Decorrelation filter of channel extension: per channel rings of 10, 6 and
// 3 delay buffers over the low, middle and high ranges at the largest tile's
// resolution.
struct kwmadp_cx_reverb_state {
  int32_t channels;
  int32_t L;
  int32_t n_bands;
  int32_t sizes[kCxMaxBands], ends[kCxMaxBands];
  int32_t r10[2], r6[2], r3[2];
  int32_t *block;
  int32_t *buf[2][30];  // 0..9 low, 10..15 middle, 20..22 high
  int32_t block_words;
  int32_t total, below10, below5;  // band counts
  int32_t bins_all, bins10, bins5;  // rounded up to multiples of 4
  int32_t raw10, raw5;              // bins below each bound
};

// Per-decoder channel-extension fields the tiling and delivery use.
struct kwmadp_chex_state {
  int32_t groups;
  uint32_t grp_mask[kMaxGroups];
  int32_t pending_spread;
  kwmadp_chex_tile *last_anchor_tile;
  kwmadp_chex_tile *target, *before_target;
  uint8_t no_target;
  uint8_t reused_anchor;
  int32_t start_band_hist[4], start_band_slot, max_start_band;
  // Band layout of the current tile configuration.
  int32_t plus_mode;  // kPlusMode2 or kPlusMode3: selects the layout tables
  int32_t L;          // largest tile
  int32_t band_count, cur_band;
  int32_t band_sizes[kCxMaxBands], other_sizes[kCxMaxBands], band_starts[kCxMaxBands + 1];
  int32_t start_bin, cfg_size, max_bands;
  int32_t cfg_idx, cfg_alt, start_band;  // configuration without an anchor
  // Matrix limits: m and the thresholds 4/m^2, 2/m^2, and the energy limit K (Q22).
  int32_t m_scale, thr4, thr2, K;
  int64_t band_energy[kCxMaxBands];
  int32_t matrix[kCxMaxBands][12];
  uint32_t coded_grp[kMaxGroups];  // per channel: the group it codes, 0 otherwise
  int32_t other_count;  // bands of the other layout
  int32_t alpha;        // interpolation weight of the tile (Q22)
  uint8_t same;         // current and target layouts agree
  kwmadp_cx_reverb_state reverb;
};

// The core's output state (ReconEnv::out_state): an access unit's output
// waits for its acknowledgement, which moves it on. Nothing here sets the
// waiting state; a record in it is acknowledged as it would be.
enum OutputState : uint32_t {
  kOutAcknowledged = 1,
  kOutPending = 3,
};

// What the processor reads and writes of the audio object and the Pro state.
struct ReconEnv {
  int32_t frame;  // F
  int32_t sample_rate;
  uint32_t options;  // plus option word
  uint16_t channels;  // current layout
  uint32_t channel_mask;
  uint16_t coded_channels;
  uint16_t post_channels;  // layout after channel extension
  uint32_t post_mask;
  int32_t frame_pos;
  uint32_t start_trim_flag, end_trim_flag;
  int32_t start_trim, end_trim;
  int32_t base_tiles, cur_base_tile;
  kwmadp_tile_config *tiles;  // room for F / smallest sub-frame records
  int32_t tiles_cap;
  // Per coded channel: its sub-frame sizes in this frame and their count.
  const int16_t *const *sfrm_sizes;
  const int32_t *sfrm_counts;
  const int32_t *start_offsets;  // per channel, stream start
  uint8_t fex_on, chex_on, rfx_on, cx_coded, rfx_coded;  // the last two: in this super-frame
  uint8_t recon_first;  // the next rfx tile starts a new run
  uint8_t fex_tile;     // the tile codes fex in the coding domain
  uint8_t some_fex;     // some channel has fex
  int32_t fex_channels;
  kwmadp_recon_proc *rp;
  kwmadp_chex_state *chex;
  // Output side of the core.
  uint32_t dec_state;  // DecState: kDsFrames or kDsDeliver
  uint32_t produced, consumed, wrap;
  uint32_t out_state;  // OutputState
  int32_t out_bits, out_bytes, stride_extra;
};

// Creation and release of the processor (channel count of the layout after
// channel extension); the processor starts reset.
int32_t recon_proc_create(ReconEnv *env);
void kwmadp_recon_proc_free(ReconEnv *env);
void kwmadp_chex_reset(ReconEnv *env);
// Sizes that the option word selects.
void recon_proc_sizes(uint32_t options, int32_t *T, int32_t *m, int32_t *anchors);

// Ring arithmetic.
int32_t kwmadp_chex_off_set_buf(const kwmadp_recon_proc *rp, int32_t index, int32_t offset);
int32_t kwmadp_recon_proc_buf_pos(const kwmadp_recon_proc *rp, const kwmadp_chex_tile *tile, int32_t offset);
kwmadp_chex_tile *kwmadp_chex_next_tile(kwmadp_recon_proc *rp, const kwmadp_chex_tile *tile);
kwmadp_chex_tile *kwmadp_chex_prv_tile(kwmadp_recon_proc *rp, const kwmadp_chex_tile *tile);
uint32_t kwmadp_recon_proc_get_max_tiles(const ReconEnv *env);
int32_t kwmadp_chex_get_1st_half_pts(const kwmadp_chex_tile *tile, int32_t *first, int32_t *last);
int32_t kwmadp_chex_get_2nd_half_pts(const kwmadp_chex_tile *tile, int32_t *first, int32_t *last);

inline int32_t stat_bit(uint32_t s, uint32_t bit) { return (s & bit) ? 1 : 0; }
inline int32_t kwmadp_chex_info_stat_add(uint32_t s) { return stat_bit(s, kTileAdd); }
inline int32_t kwmadp_chex_info_stat_code(uint32_t s) { return stat_bit(s, kTileCode); }
inline int32_t kwmadp_chex_info_stat_next_known(uint32_t s) { return stat_bit(s, kTileNextKnown); }
inline int32_t kwmadp_chex_info_stat_last_tile(uint32_t s) { return stat_bit(s, kTileLast); }
inline int32_t kwmadp_chex_info_stat_no_cx(uint32_t s) { return stat_bit(s, kTileNoCx); }
inline int32_t kwmadp_chex_info_stat_code_fx(uint32_t s) { return stat_bit(s, kTileCodeFx); }
inline int32_t kwmadp_chex_info_stat_no_fx(uint32_t s) { return stat_bit(s, kTileNoFx); }
inline int32_t kwmadp_chex_info_stat_mlt_proc(uint32_t s) { return stat_bit(s, kTileMltProc); }
inline int32_t kwmadp_chex_info_stat_code_bs(uint32_t s) { return stat_bit(s, kTileCodeBs); }
inline void kwmadp_chex_set_info_stat_last_tile(uint32_t *s) { *s |= kTileLast; }
inline void kwmadp_chex_set_info_stat_code_fx(uint32_t *s) { *s |= kTileCodeFx; }
inline void kwmadp_chex_set_info_stat_no_fx(uint32_t *s) { *s |= kTileNoFx; }
inline void kwmadp_chex_set_info_stat_mlt_proc(uint32_t *s) { *s |= kTileMltProc; }
inline void kwmadp_chex_set_info_stat_code_bs(uint32_t *s) { *s |= kTileCodeBs; }
inline void kwmadp_chex_unset_info_stat_code_bs(uint32_t *s) { *s &= ~kTileCodeBs; }
inline int32_t kwmadp_chex_tile_not_in_use(const kwmadp_chex_tile *t) { return t->status == 0; }

// Readiness.
int32_t kwmadp_chex_tile_rdy_for_recon(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile);
int32_t chex_tile_rdy_for_recon_cx(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile);
int32_t kwmadp_chex_next_params_coded(kwmadp_recon_proc *rp, kwmadp_chex_tile *t);

// Release.
void kwmadp_chex_rel_cx_code_anchor(kwmadp_chex_tile *tile);
void kwmadp_chex_release_cx_anchor(kwmadp_chex_tile *tile);
void kwmadp_chex_set_tile_not_in_use(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile);
void kwmadp_rfx_set_recon_tile_info(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile);
void kwmadp_rfx_release_tile_info(kwmadp_chex_tile *tile);
void kwmadp_rfx_release_tiles(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile);
void chex_free_recon_past(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile);

// Super-frame tiling.
void kwmadp_conv_sfrm_config_to_tile_config(ReconEnv *env);
int32_t kwmadp_chex_init_sfrm_tiling_info(ReconEnv *env, int32_t base_tile);
void chex_add_all_frm_tiles(ReconEnv *env, int32_t slot, int32_t count, uint32_t mask);
int32_t chex_add_frm_tiles_match_with_base_small_size(ReconEnv *env, int32_t slot, uint32_t mask);
int32_t chex_add_frm_tiles_arbitrary(ReconEnv *env, int32_t slot, uint32_t mask);
void chex_add_tile(ReconEnv *env, kwmadp_recon_proc *rp, int32_t index, int32_t slot, int32_t size, int32_t offset,
                   uint32_t mask, bool equal);
int32_t chex_set_ch_grps(const ReconEnv *env, uint32_t *masks);
void kwmadp_chex_end_sfrm_tiling_inf(ReconEnv *env, int32_t base_tile);
void kwmadp_chex_set_no_code_cx(ReconEnv *env);
void kwmadp_chex_set_no_code_rfx(ReconEnv *env);
void kwmadp_recon_proc_update_coding_fex_flag(ReconEnv *env);
void kwmadp_chex_adj_tile_start_end(ReconEnv *env);
int32_t kwmadp_recon_proc_dec_adj(ReconEnv *env);
void kwmadp_chex_shift_pts(ReconEnv *env, int32_t shift);
// Frame end: advance the frame position, pulling the time base back before
// it grows large.
void chex_frame_end(ReconEnv *env);

// Tile processing.
int32_t kwmadp_chex_process_tile(ReconEnv *env, kwmadp_chex_tile *tile, kwmadp_chex_tile *prev);
int32_t kwmadp_chex_get_smpl_frm_pcm_buf(ReconEnv *env, int32_t ch, const kwmadp_chex_tile *tile, int32_t *buf);
int32_t kwmadp_pre_sclae_coeffs_lbr(ReconEnv *env, const kwmadp_chex_tile *tile);
int32_t kwmadp_post_sclae_coeffs_lbr(ReconEnv *env, const kwmadp_chex_tile *tile);
void kwmadp_cx_mlt_tile(ReconEnv *env, int32_t *buf, const kwmadp_chex_tile *tile);
int32_t kwmadp_chex_imclt_tile(ReconEnv *env, int32_t ch, const kwmadp_chex_tile *tile, int32_t mode, int32_t *coefs,
                               int32_t *out, int32_t *history);
void kwmadp_int_frm_coeff(int32_t *buf, int32_t n, int32_t depth_shift = 0);
void kwmadp_pr_scale_coefs(int32_t shift, uint32_t n, int32_t *buf);
void kwmadp_ps_scale_coefs(int32_t shift, uint32_t n, int32_t *buf);
int32_t kwmadp_chex_subfrm_recon(ReconEnv *env, const int32_t *channels, int32_t count);
int32_t kwmadp_cx_set_coef_recon(uint8_t rebuilt, const uint8_t *band_flags, int32_t band, uint8_t same, FastFloat wA,
                                 FastFloat wB, int32_t value, int32_t *dst);

// Delivery bookkeeping.
int32_t kwmadp_chex_get_smpls_rdy(ReconEnv *env);
int32_t kwmadp_chex_au_get_pcm(ReconEnv *env, uint32_t *count);
int32_t kwmadp_chex_end_dec_data(ReconEnv *env, uint16_t *samples);
int32_t kwmadp_chex_get_pcm(ReconEnv *env, uint32_t *count, uint8_t *dst, uint32_t bytes, uint16_t out_channels);
int32_t kwmadp_recon_proc_unprocessed_tiles(ReconEnv *env);
void kwmadp_chex_clr_reverb_his(ReconEnv *env);

}  // namespace olmk::wma
