// Test-side reference of the low-rate mode: the inverse filter A(z) of ten
// LSP indices, from the products of the sum and difference polynomials of
// the line spectral pairs, in double precision.
#pragma once

#include <cstdint>

#include "wma/core/records.h"

namespace wma_test {

// a[0] = 1, A(z) = sum of a[i] z^-i.
inline void lsp_inverse_filter(const uint8_t *idx, double a[11]) {
  double P[16] = {1, 1}, Q[16] = {1, 0, 1};
  int np = 2, nq = 3;
  auto mul = [](double *c, int &n, double p) {
    double o[16] = {0};
    for (int i = 0; i < n + 2; ++i) o[i] = (i < n ? c[i] : 0) + (i >= 2 ? c[i - 2] : 0) + (i >= 1 && i - 1 < n ? p * c[i - 1] : 0);
    n += 2;
    for (int i = 0; i < n; ++i) c[i] = o[i];
  };
  double pk[10];
  for (int k = 0; k < 10; ++k) pk[k] = kwmad_tbl_lsp_codebook[k][idx[k]] / 1073741824.0;
  Q[1] = pk[1];
  for (int k = 0; k <= 8; k += 2) mul(P, np, pk[k]);
  for (int k = 3; k <= 9; k += 2) mul(Q, nq, pk[k]);
  a[0] = 1;
  for (int i = 1; i <= 10; ++i) a[i] = (P[i] + Q[i] - Q[i - 1]) / 2;  // A(z) = (P'(z) + Q'(z)) / 2
}

}  // namespace wma_test
