// ER BSAC tables checked by their properties and against the shared data.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <algorithm>

#include "aac/decoder/aacd_stages.h"
#include "support/test_support.h"

namespace {

int symbols(const uint16_t *m, int row) {
  for (int s = 0; s < row; ++s) {
    if (m[s] == 0) return s + 1;
    if (s > 0 && m[s] >= m[s - 1]) return -1;  // not strictly falling
  }
  return -1;
}

TEST(BsacTables, ModelsFallToZeroWithTheirSymbolCounts) {
  const int cband[8] = {5, 7, 9, 11, 13, 15, 23, 23};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(symbols(kaacd_tbl_bsac_cband_model[i], 23), cband[i]) << i;
  const int scf[8] = {2, 4, 8, 16, 16, 32, 32, 64};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(symbols(kaacd_tbl_bsac_scf_model[i], 64), scf[i]) << i;
  EXPECT_EQ(symbols(kaacd_tbl_bsac_noise_flag_model, 2), 2);
  EXPECT_EQ(symbols(kaacd_tbl_bsac_ms_model, 2), 2);
  EXPECT_EQ(symbols(kaacd_tbl_bsac_stereo_model, 4), 4);
  EXPECT_EQ(symbols(kaacd_tbl_bsac_noise_mode_model, 4), 4);
  EXPECT_EQ(symbols(kaacd_tbl_bsac_noise_energy_model, 512), 512);
  for (int k = 0; k < 512; ++k) EXPECT_EQ(kaacd_tbl_bsac_noise_energy_model[k], 16384 - 32 * (k + 1));
  for (int i = 0; i < 32; ++i) EXPECT_LE(kaacd_tbl_bsac_cband_map[i], 6);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kaacd_tbl_bsac_norm[i], 1u << (29 - i));
}

TEST(BsacTables, SpectralProbabilitiesAndModelLayoutMatchTheSharedTable) {
  std::ifstream in(olmk_test::tables("aac/bsac.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line, "table bsac_spec_prob entries 1016");
  for (int i = 0; i < 1016; ++i) {
    int idx, p;
    in >> idx >> p;
    ASSERT_EQ(idx, i);
    EXPECT_EQ(kaacd_tbl_bsac_spec_prob[i], p) << i;
    EXPECT_EQ(p % 256, 0);
    EXPECT_GE(p, 3840);
    EXPECT_LE(p, 16128);
  }
  std::getline(in, line);
  std::getline(in, line);
  ASSERT_EQ(line, "table bsac_spec_models entries 42");
  std::map<int, std::pair<int, bool>> models;  // start -> size, significance
  for (int i = 0; i < 42; ++i) {
    int start, size;
    std::string kind;
    in >> start >> size >> kind;
    models[start] = {size, kind == "significance"};
  }
  // Columns 0..3: significance by plane distance (the top plane's 15
  // contexts, then 65); 4..7: refinement with 1, 3, 7 and 16 contexts.
  const int refine[4] = {1, 3, 7, 16};
  for (int s = 1; s < 31; ++s)
    for (int col = 0; col < 8; ++col) {
      const int b = kaacd_tbl_bsac_spec_base[s][col];
      if (b < 0) continue;
      ASSERT_TRUE(models.count(b)) << s << " " << col;
      const auto m = models[b];
      const auto want = col == 0 ? std::make_pair(15, true)
                        : col < 4 ? std::make_pair(65, true)
                                  : std::make_pair(refine[col - 4], false);
      EXPECT_EQ(m, want) << s << " " << col;
    }
  // Every cband_si of at least one plane has a top-plane model; the row for
  // plane count p has significance models for distances below p.
  for (int s = 1; s < 23; ++s) {
    const int planes = s < 15 ? (s + 1) >> 1 : s - 7;
    for (int d = 0; d < std::min(planes, 4); ++d) EXPECT_GE(kaacd_tbl_bsac_spec_base[s][d], 0) << s << " " << d;
    for (int d = 1; d < std::min(planes, 5); ++d) EXPECT_GE(kaacd_tbl_bsac_spec_base[s][d + 3], 0) << s << " " << d;
  }
}

// Contexts stay inside their models: 0..14 while no line of the quad is
// significant (the top plane's models), 0..64 otherwise; a line can only
// see the current-plane bits of the lines before it in its quad.
TEST(BsacTables, SignificanceContextsFitTheirModels) {
  for (int d = 0; d < 16; ++d)
    for (int j = 0; j < 4; ++j)
      for (int c = 0; c < 8; ++c) {
        const int v = kaacd_tbl_bsac_spec_ctx[d][j][c];
        if (v < 0) continue;
        EXPECT_LE(v, d == 0 ? 14 : 64);
        EXPECT_LT(c, 1 << j) << d << " " << j;
        EXPECT_EQ((d >> (3 - j)) & 1, 0) << "a significant line asks for no context: " << d << " " << j;
      }
  for (int j = 0; j < 4; ++j)
    for (int c = 0; c < (1 << j); ++c) EXPECT_GE(kaacd_tbl_bsac_spec_ctx[0][j][c], 0);
}

}  // namespace
