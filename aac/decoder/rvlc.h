// Internal pieces of the RVLC scale factors: the two code books as bit trees
// (the node format of the HCR trees; a leaf's bits 9..0 are the symbol).
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

// Symbols 0..14 are the values -7..7, 15..22 the codewords that are not valid.
extern const uint32_t kaacd_tbl_rvlc_tree[22];
// Escape values 0..53.
extern const uint32_t kaacd_tbl_rvlc_esc_tree[53];
