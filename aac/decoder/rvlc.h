// Internals of the RVLC scale factors: the two code books as bit trees
// (the node format of the HCR trees; a leaf's bits 9..0 are the symbol).
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

namespace olmk::aac {

// Symbols 0..14 are the values -7..7, 15..22 the codewords that are not valid.
extern const uint32_t kaacd_tbl_rvlc_tree[22];
// Escape values 0..53.
extern const uint32_t kaacd_tbl_rvlc_esc_tree[53];

// One codeword at the context's read position in its direction: the symbol
// 0..14, or 255 when it runs past the data or is not a valid codeword.
uint32_t rvlc_codeword(kcmn_bsr *r, kaacd_rvlc_ctx *ctx);

}  // namespace olmk::aac
