// Working state of the two error-resilience tools of ER AAC LD and ELD, held
// in each channel record: Huffman codeword reordering (HCR) and the
// reversible scale factor codes (RVLC).
#pragma once

#include <cstdint>

#include "olmkac/exports/common.h"

struct kaacd_er_ctx;
// One state of the per-codeword machine: 0, or the state's number on an error.
typedef int (*kaacd_hcr_state_fn)(kcmn_bsr *r, kaacd_er_ctx *er);

constexpr int KAACD_HCR_MAX_CW = 512;  // 1024 lines in codewords of at least two

// Per-codebook tables of HCR, indexed by codebook 0..31 (16..31 the virtual
// codebooks of the escape codebook); installed by hcr_init_reorder.
struct kaacd_hcr_tables {
  const uint8_t *prio_list_a;  // [23] codebook of a priority, first choice
  const uint8_t *prio_list_b;  // [23] second choice
  const uint16_t *lav;         // largest absolute value
  const uint8_t *max_cw_len;   // longest codeword with its sign and escape bits
  const uint8_t *dim;
  const uint8_t *log2_dim;
  const uint8_t *unsigned_cb;
  const uint8_t *priority;
};

struct kaacd_hcr_state {
  uint32_t status;     // error bits; not 0 turns the lines marked 8192 into 0
  int32_t *output;     // quantised values in codeword order, then spectral order
  uint32_t out_idx;
  uint32_t length;     // reordered data in bits
  uint32_t start;      // bit position of the reordered data in the access unit
  uint32_t sections;
  uint32_t segments;
  uint32_t codewords;  // of the sections with a codebook other than 0
  uint32_t prio_sections;
  uint8_t longest;
  uint8_t direction;   // 0 forwards from the left edges, 1 backwards from the right
  kaacd_hcr_tables tbl;
  uint32_t seg_left[KAACD_HCR_MAX_CW];   // next bit read forwards
  uint32_t seg_right[KAACD_HCR_MAX_CW];  // next bit read backwards
  int16_t seg_bits[KAACD_HCR_MAX_CW];    // bits left in the segment
  uint32_t cur_cw;                       // codeword and segment the state machine is on
  uint32_t cur_seg;
  kaacd_hcr_state_fn next;               // next state function, none when the codeword waits or is done
  // Sections sorted by priority (highest first, stream order within one).
  uint8_t sorted_cb[256];
  uint16_t sorted_cw[256];
  uint16_t sorted_line[256];
  // Codewords in sorted order and the state machine context of each.
  uint8_t cw_cb[KAACD_HCR_MAX_CW];
  uint16_t cw_out[KAACD_HCR_MAX_CW];   // first output value
  uint16_t cw_node[KAACD_HCR_MAX_CW];  // tree node reached
  uint16_t cw_pos[KAACD_HCR_MAX_CW];   // value the sign or escape bits belong to
  uint32_t cw_esc[KAACD_HCR_MAX_CW];   // escape flags, prefix count and word so far
  uint8_t cw_signs[KAACD_HCR_MAX_CW];  // sign bits still to read
  uint8_t cw_state[KAACD_HCR_MAX_CW];  // 0 finished
  int32_t reorder[1024];
};

struct kaacd_rvlc_ctx {
  uint32_t sf_concealment;
  uint32_t rev_global_gain;
  uint16_t rvlc_len;       // length_of_rvlc_sf, less 9 when noise is used
  uint32_t dpcm_noise_nrg;
  uint32_t sf_escapes_present;
  int32_t esc_len;         // length_of_rvlc_escapes, -1 when absent
  uint32_t dpcm_noise_last_position;
  int32_t bits_fwd, bits_bwd;  // RVLC bits left to each pass
  int32_t *bits_cur;       // the counter of the pass running
  uint32_t pos;            // next bit to read
  uint8_t num_window_groups;
  uint8_t max_sfb;
  uint8_t first_noise_band;
  uint8_t direction;       // 0 forwards
  uint32_t rvlc_start, rvlc_end, esc_start;
  const uint32_t *tree;
  const uint32_t *esc_tree;
  uint8_t esc_fwd_used, esc_bwd_used, esc_count;
  uint8_t noise_used, intensity_used, sf_used;
  uint32_t error;          // 0x80000000 escapes, 0x40000000/0x20000000 past the data, 0x8000000/0x4000000 invalid codeword
  uint16_t esc[128];
  int16_t fwd[128];
  int16_t bwd[128];
};
