// Internal pieces of Huffman codeword reordering: the spectral codebooks as
// bit trees, the per-codebook tables and the bit-position moves of the reader.
#pragma once

#include <cstdint>

#include "olmkac/common.h"

// Trees of codebooks 1 to 11: u32 nodes, bits 23..12 follow a 0 bit, bits
// 11..0 a 1 bit; a half with bit 10 set is a leaf whose bits 9..0 are the
// offset of its values (symbol x dimension) in the codebook's value table.
extern const uint32_t kaacd_hcr_tree_cb1[80], kaacd_hcr_tree_cb2[80], kaacd_hcr_tree_cb3[80],
    kaacd_hcr_tree_cb4[80], kaacd_hcr_tree_cb5[80], kaacd_hcr_tree_cb6[80], kaacd_hcr_tree_cb7[63],
    kaacd_hcr_tree_cb8[63], kaacd_hcr_tree_cb9[168], kaacd_hcr_tree_cb10[168], kaacd_hcr_tree_cb11[288];
// Value tuples per codebook pair, in symbol order.
extern const int8_t kaacd_hcr_values_cb1[324], kaacd_hcr_values_cb3[324], kaacd_hcr_values_cb5[162],
    kaacd_hcr_values_cb7[128], kaacd_hcr_values_cb9[338], kaacd_hcr_values_cb11[578];
