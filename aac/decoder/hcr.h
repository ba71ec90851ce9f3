// Internals of Huffman codeword reordering: the spectral codebooks as
// bit trees, the per-codebook tables and the bit-position moves of the reader.
#pragma once

#include <cstdint>

#include "aac/decoder/er_records.h"
#include "olmkac/exports/common.h"

namespace olmk::aac {

// Trees of codebooks 1 to 11: u32 nodes, bits 23..12 follow a 0 bit, bits
// 11..0 a 1 bit; a half with bit 10 set is a leaf whose bits 9..0 are the
// offset of its values (symbol x dimension) in the codebook's value table.
extern const uint32_t kaacd_hcr_tree_cb1[80], kaacd_hcr_tree_cb2[80], kaacd_hcr_tree_cb3[80],
    kaacd_hcr_tree_cb4[80], kaacd_hcr_tree_cb5[80], kaacd_hcr_tree_cb6[80], kaacd_hcr_tree_cb7[63],
    kaacd_hcr_tree_cb8[63], kaacd_hcr_tree_cb9[168], kaacd_hcr_tree_cb10[168], kaacd_hcr_tree_cb11[288];
// Value tuples per codebook pair, in symbol order.
extern const int8_t kaacd_hcr_values_cb1[324], kaacd_hcr_values_cb3[324], kaacd_hcr_values_cb5[162],
    kaacd_hcr_values_cb7[128], kaacd_hcr_values_cb9[338], kaacd_hcr_values_cb11[578];
extern const uint32_t *const kaacd_tbl_hcr_tree[32];
extern const int8_t *const kaacd_tbl_hcr_values[32];
extern const uint8_t kaacd_hcr_prio_list_a[23], kaacd_hcr_prio_list_b[23];
extern const uint16_t kaacd_hcr_lav[32];
extern const uint8_t kaacd_hcr_max_cw_len[32], kaacd_hcr_dim[32], kaacd_hcr_log2_dim[32], kaacd_hcr_unsigned[32],
    kaacd_hcr_priority[32];
// State to start a codeword of each codebook in (0: no codeword).
extern const uint8_t kaacd_tbl_hcr_first_state[32];

// Bit position of the reader from the start of its buffer.
uint32_t er_bit_position(const kcmn_bsr *r);
void er_skip_forward(kcmn_bsr *r, int32_t n);
void er_skip_back(kcmn_bsr *r, int32_t n);
void er_skip(kcmn_bsr *r, int32_t n);
// The bit at an absolute position; 0 past the buffer.
uint32_t er_bit_at(const kcmn_bsr *r, uint32_t pos);
void er_tree_branch(uint8_t bit, uint32_t node, uint32_t *index, uint32_t *half);

// direction 0 reads the bit at *left and moves it on, 1 the bit at *right and moves it back.
uint32_t hcr_read_bit(kcmn_bsr *r, uint32_t *left, uint32_t *right, uint8_t direction);
int hcr_body_only(kcmn_bsr *r, kaacd_er_ctx *er);
int hcr_body_sign_body(kcmn_bsr *r, kaacd_er_ctx *er);
int hcr_body_sign_sign(kcmn_bsr *r, kaacd_er_ctx *er);
int hcr_body_sign_esc_body(kcmn_bsr *r, kaacd_er_ctx *er);
int hcr_body_sign_esc_sign(kcmn_bsr *r, kaacd_er_ctx *er);
int hcr_body_sign_esc_prefix(kcmn_bsr *r, kaacd_er_ctx *er);
int hcr_body_sign_esc_word(kcmn_bsr *r, kaacd_er_ctx *er);

// The codeword states' steps, by state (0: none).
extern const kaacd_hcr_state_fn kaacd_hcr_states[8];

}  // namespace olmk::aac
