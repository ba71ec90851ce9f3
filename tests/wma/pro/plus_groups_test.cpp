// Fex channel-dependency groups and non-zero marks: labels per plus mode,
// merging of labelled groups, the masks of the sub-frame's channels, the row
// choice and the refusal of a row the buffer does not hold.
#include <gtest/gtest.h>

#include <vector>

#include "wma/pro/plus.h"
#include "wma/pro_ext/fex_tile.h"

namespace {

using namespace olmk::wma;

struct Groups {
  std::vector<kwmadp_ch_grp_info> recs;
  std::vector<std::vector<uint8_t>> members;
  void add(std::vector<uint8_t> m, uint8_t predefined = 0, uint8_t kind = 0) {
    members.push_back(m);
    kwmadp_ch_grp_info g{};
    for (uint8_t b : m) g.count += b;
    g.predefined = predefined;
    g.kind = kind;
    recs.push_back(g);
  }
  kwmadp_ch_grp_info *get() {
    for (size_t i = 0; i < recs.size(); ++i) recs[i].member = members[i].data();
    return recs.data();
  }
};

struct Fx {
  AudObj o{};
  ProState p{};
  PlusState s{};
  std::vector<uint8_t> rows;
  Fx(int mode, int channels) {
    o.pro = &p;
    o.frame = 256;
    o.channels = static_cast<uint16_t>(channels);
    o.sfrm_channels = static_cast<int16_t>(channels);
    for (int c = 0; c < channels; ++c) o.sfrm_ch_idx[c] = static_cast<int16_t>(c);
    p.plus_mode = mode;
    p.mode1 = mode == 1;
    p.mode23 = mode >= 2;
    s.nz_rows_n = mode == 1 ? channels / 2 + 1 : channels;
    rows.assign(static_cast<size_t>(s.nz_rows_n * 32 * 3 / 2), 0xAA);
    s.nz_rows = rows.data();
  }
};

TEST(PlusFexGroups, LabelsAndMasks) {
  {
    Fx f(1, 3);
    Groups g;
    g.add({1, 1, 0});
    g.add({0, 0, 1});
    freq_ex_set_ch_dep_grp(&f.o, &f.s, g.get(), 2);
    EXPECT_EQ(f.s.dep[0].group, 0);
    EXPECT_EQ(f.s.dep[1].group, 0);
    EXPECT_EQ(f.s.dep[2].group, -1);
    EXPECT_EQ(f.s.n_dep_rows, 1);
    EXPECT_EQ(f.s.n_ch_grps, 2);
  }
  {
    Fx f(1, 2);
    Groups g;
    g.add({1, 1}, 1, 2);  // identity: not coupling
    freq_ex_set_ch_dep_grp(&f.o, &f.s, g.get(), 1);
    EXPECT_EQ(f.s.dep[0].group, -1);
    EXPECT_EQ(f.s.n_dep_rows, 0);
  }
  {
    Fx f(2, 2);
    Groups g;
    g.add({1, 1});
    freq_ex_set_ch_dep_grp(&f.o, &f.s, g.get(), 1);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(f.s.dep[c].group, 0);
      EXPECT_EQ(f.s.dep[c].dep_mask, 3u);
      EXPECT_EQ(f.s.dep[c].grp_mask, 1u);
    }
  }
  {
    Fx f(3, 2);
    Groups g;
    g.add({1, 0});
    g.add({0, 1});
    freq_ex_set_ch_dep_grp(&f.o, &f.s, g.get(), 2);
    EXPECT_EQ(f.s.dep[0].group, 0);
    EXPECT_EQ(f.s.dep[1].group, 1);
    EXPECT_EQ(f.s.n_dep_rows, 2);
    EXPECT_EQ(f.s.dep[0].dep_mask, 1u);
    EXPECT_EQ(f.s.dep[1].dep_mask, 2u);
    EXPECT_EQ(f.s.dep[1].grp_mask, 0u);
  }
  {
    // A record over two labelled components merges them into the smaller label.
    Fx f(2, 4);
    Groups g;
    g.add({1, 0, 0, 0});
    g.add({0, 0, 1, 1});
    g.add({1, 0, 1, 0});
    freq_ex_set_ch_dep_grp(&f.o, &f.s, g.get(), 3);
    EXPECT_EQ(f.s.dep[2].group, 0);
    EXPECT_EQ(f.s.dep[3].group, 0);
    EXPECT_EQ(f.s.dep[1].group, -1);
    EXPECT_EQ(f.s.n_dep_rows, 2);
  }
}

TEST(PlusFexGroups, RowsAndMarks) {
  Fx f(2, 2);
  freq_ex_zero_non_zero_mask(&f.o, &f.s);
  EXPECT_EQ(f.rows[63], 0);
  EXPECT_EQ(f.rows[64], 0xAA);  // two rows of 32 bytes only
  ASSERT_EQ(freqex_set_group(&f.o, &f.s, 1, 0), 0);
  freqex_set_non_zero_mask(&f.o, &f.s, 13);
  EXPECT_EQ(f.rows[32 + 1], 1 << 5);
  freqex_set_non_zero_mask(&f.o, &f.s, 256);  // past the row: ignored
  EXPECT_EQ(f.rows[64], 0xAA);

  // With cx coded a channel in no cx group has no row: a damaged stream.
  f.p.chex_on = 1;
  f.s.cx_coded = 1;
  const uint32_t masks[1] = {0x1};
  f.s.cx_grp_mask = masks;
  f.s.cx_groups = 1;
  EXPECT_EQ(freqex_set_group(&f.o, &f.s, 0, 0), 0);
  EXPECT_EQ(freqex_set_group(&f.o, &f.s, 1, 0), kErrBrokenFrame);
  EXPECT_EQ(f.s.nz_row, nullptr);
  freqex_set_non_zero_mask(&f.o, &f.s, 3);  // marks nothing
  EXPECT_EQ(f.rows[0], 0);
}

// Each sub-frame's fresh marks are turned into a valid mask again: a row
// converted in an earlier sub-frame with the same shortest run must not be
// taken as already valid (its raw marks would be read as fillable places).
TEST(PlusFexGroups, FreshMarksAreConvertedAgain) {
  Fx f(3, 1);
  FexGlobals g{};
  FexTileState t{};
  g.tile = &t;
  f.s.fex = &g;
  t.fx.use_valid_mask = 1;
  t.fx.min_zero_run = 1;
  t.fx.tile_size = 256;
  for (int sfrm = 0; sfrm < 2; ++sfrm) {
    SCOPED_TRACE(sfrm);
    freq_ex_zero_non_zero_mask(&f.o, &f.s);
    ASSERT_EQ(freqex_set_group(&f.o, &f.s, 0, 0), 0);
    const uint32_t k = sfrm == 0 ? 3 : 10;
    freqex_set_non_zero_mask(&f.o, &f.s, k);
    freqex_process_valid_mask(&f.o, &f.s, 0);
    // Every place but the marked one may be filled.
    EXPECT_EQ(f.rows[k >> 3], static_cast<uint8_t>(~(1u << (k & 7))));
    EXPECT_EQ(f.rows[(k >> 3) ^ 1], 0xFF);
  }
}

}  // namespace
