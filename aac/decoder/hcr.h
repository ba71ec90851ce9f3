// Internals of Huffman codeword reordering: the spectral codebooks as
// bit trees, the per-codebook tables and the bit-position moves of the reader.
#pragma once

#include <cstdint>

#include "aac/decoder/er_records.h"
#include "olmkac/exports/common.h"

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
uint32_t kaac_er_bs_pos(const kcmn_bsr *r);
void kaac_er_bs_movefwd(kcmn_bsr *r, int32_t n);
void kaac_er_bs_movebwd(kcmn_bsr *r, int32_t n);
void kaac_er_bs_move_fb(kcmn_bsr *r, int32_t n);
// The bit at an absolute position; 0 past the buffer.
uint32_t kaac_er_bit_at(const kcmn_bsr *r, uint32_t pos);
void kaac_er_car2brv(uint8_t bit, uint32_t node, uint32_t *index, uint32_t *half);

// direction 0 reads the bit at *left and moves it on, 1 the bit at *right and moves it back.
uint32_t HcrGetABitFromBitstream(kcmn_bsr *r, uint32_t *left, uint32_t *right, uint8_t direction);
int Hcr_State_BODY_ONLY(kcmn_bsr *r, kaacd_er_ctx *er);
int Hcr_State_BODY_SIGN__BODY(kcmn_bsr *r, kaacd_er_ctx *er);
int Hcr_State_BODY_SIGN__SIGN(kcmn_bsr *r, kaacd_er_ctx *er);
int Hcr_State_BODY_SIGN_ESC__BODY(kcmn_bsr *r, kaacd_er_ctx *er);
int Hcr_State_BODY_SIGN_ESC__SIGN(kcmn_bsr *r, kaacd_er_ctx *er);
int Hcr_State_BODY_SIGN_ESC__ESC_PREFIX(kcmn_bsr *r, kaacd_er_ctx *er);
int Hcr_State_BODY_SIGN_ESC__ESC_WORD(kcmn_bsr *r, kaacd_er_ctx *er);
extern const kaacd_hcr_state_fn kaacd_hcr_states[8];
