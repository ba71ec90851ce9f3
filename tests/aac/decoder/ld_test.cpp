// ER AAC LD end to end on hand-made frames (no encoder at hand makes them):
// one line through the 512-line bands, the low-delay transform and windows,
// against the standard's filter bank computed in floating point.
#include <cmath>
#include <cstring>

#include "aac/aac_util.h"

namespace {

using namespace aac_test;

// One SCE of ER AAC LD: band 0 of codebook 1 with a pulse of amplitude 15 on
// line `line`, or an empty frame; window shape as given.
std::vector<uint8_t> ld_frame(bool loud, int shape, int line) {
  Bits b;
  b.put(0, 4);                      // element_instance_tag
  b.put(loud ? 160 : 100, 8);       // global_gain
  b.put(0, 1);                      // ics_reserved_bit
  b.put(0, 2);                      // ONLY_LONG
  b.put(static_cast<uint32_t>(shape), 1);
  b.put(loud ? 1 : 0, 6);           // max_sfb
  b.put(0, 1);                      // predictor_data_present
  if (loud) {
    b.put(1, 4);                    // section: codebook 1, one band
    b.put(1, 5);
    b.put("0");                     // scale factor delta 0
    b.put(1, 1);                    // pulse_data_present
    b.put(0, 2);                    // number_pulse - 1
    b.put(0, 6);                    // pulse_start_sfb
    b.put(static_cast<uint32_t>(line), 5);
    b.put(15, 4);
  } else {
    b.put(0, 1);                    // pulse_data_present
  }
  b.put(0, 1);                      // tns_data_present
  b.put(0, 1);                      // gain_control_data_present (LD: before the TNS data)
  if (loud) b.put("0");             // codebook 1: four zeros
  return b.bytes;
}

TEST(AacLowDelay, HandMadeFramesFollowTheStandardFilterBank) {
  for (int flf : {0, 1}) {
    for (int shape : {0, 1}) {
      const int n = flf ? 960 : 1024, L = n / 2;
      // ER AAC LD (23), 48 kHz, mono, frameLengthFlag, no extension.
      std::vector<uint8_t> asc = {0xB9, static_cast<uint8_t>(flf ? 0x8C : 0x88)};
      kaac_init();
      kaacd_cfg c = make_cfg(1, 0, 0);
      kaacd_hdl *h = kaacd_create(&c, nullptr);
      ASSERT_EQ(kaacd_decode_asi(h, asc.data(), 2), 0);
      std::vector<int32_t> got;
      for (int f = 0; f < 2; ++f) {
        const std::vector<uint8_t> au = ld_frame(f == 0, shape, 3);
        std::vector<uint8_t> pcm(8 * 2048 * 3);
        kcmn_bs_in in;
        std::memset(&in, 0, sizeof in);
        in.data = const_cast<uint8_t *>(au.data());
        in.size = static_cast<int32_t>(au.size());
        kcmn_pcm_out out;
        std::memset(&out, 0, sizeof out);
        out.buf[0] = pcm.data();
        kcmn_frame_info fi;
        std::memset(&fi, 0, sizeof fi);
        ASSERT_EQ(kaacd_decode(h, &in, &out, &fi), 0) << "frame " << f;
        EXPECT_EQ(out.count[0], static_cast<uint32_t>(L));
        EXPECT_EQ(fi.consumed, au.size());
        const auto v = unpack(std::vector<uint8_t>(pcm.begin(), pcm.begin() + out.bytes[0]), 16);
        got.insert(got.end(), v.begin(), v.end());
      }
      kaacd_delete(h);
      // Line 3 holds -15^(4/3) * 2^((160 - 100) / 4) (a pulse on a zero line
      // moves it below zero); the first frame's left
      // half uses the sine shape (no previous frame), the right half `shape`.
      const double x = -std::pow(15.0, 4.0 / 3) * std::pow(2.0, 15);
      auto window = [&](int s, int i) {  // rising half, i < L
        if (s == 0) return std::sin(M_PI * (i + 0.5) / n);
        const int z = flf ? 180 : 192, m = flf ? 120 : 128;
        if (i < z) return 0.0;
        if (i < z + m) return std::sin(M_PI * (i - z + 0.5) / (2 * m));
        return 1.0;
      };
      double worst = 0, peak = 0;
      for (int i = 0; i < 2 * L; ++i) {
        const double y = 2.0 / n * x * std::cos(2 * M_PI / n * (i + (n / 2.0 + 1) / 2) * (3 + 0.5));
        const double w = i < L ? window(0, i) : window(shape, 2 * L - 1 - i);
        worst = std::fmax(worst, std::fabs(got[i] - w * y));
        peak = std::fmax(peak, std::fabs(w * y));
      }
      EXPECT_LT(worst, 1.0) << "frame length " << L << ", shape " << shape;
      EXPECT_GT(peak, 1000);
    }
  }
}

}  // namespace
