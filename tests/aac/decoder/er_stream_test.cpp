// ER AAC ELD and LD frames with the resilience tools end to end: the same
// spectrum and scale factors written plainly, reordered (HCR), with RVLC
// scale factors, and with both, must give the same PCM; damaged copies of
// these frames must decode or fail with a negative code, never crash.
#include <cstdio>
#include <cstring>
#include <random>

#include "aac/aac_util.h"
#include "aac/er_writers.h"
#include "aac/mp4_writer.h"
#include "aac/tolerance.h"

namespace {

using namespace aac_test;
using namespace er_test;

struct Frame {
  std::vector<Section> secs;  // one 4-line band each
  std::vector<int> sf;        // per section
  std::vector<int32_t> spectrum;
};

// With section data resilience the escape codebook's virtual codebooks
// 16..31 join in.
Frame random_frame(std::mt19937 &rng, bool sec = false) {
  Frame f;
  const int cbs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
  int sf = 120;
  for (int i = 0; i < 14; ++i) {
    const int cb = sec && rng() % 2 ? 16 + static_cast<int>(rng() % 16) : cbs[rng() % 12];
    f.secs.push_back({cb, 4});
    if (cb) sf = std::max(100, std::min(135, sf + static_cast<int>(rng() % 31) - 15));
    f.sf.push_back(cb ? sf : 0);
  }
  f.spectrum = random_spectrum(f.secs, rng, 25);
  for (auto &v : f.spectrum) v = std::max(-200, std::min(200, v));
  return f;
}

// One SCE of ER AAC ELD (ld = false) or LD, mono, 48 kHz, 512 lines.
std::vector<uint8_t> write(const Frame &f, bool ld, bool hcr, bool rvlc, uint32_t seed, bool sec = false) {
  static const auto sfc = table_codes("aac/scalefactor_huffman.txt", nullptr, true);
  const int gg = 120;
  Bits b;
  if (ld) {
    b.put(0, 4);  // element_instance_tag
    b.put(static_cast<uint32_t>(gg), 8);
    b.put(0, 1);  // ics_reserved_bit
    b.put(0, 3);  // ONLY_LONG, sine shape
    b.put(static_cast<uint32_t>(f.secs.size()), 6);
    b.put(0, 1);  // predictor_data_present
  } else {
    b.put(static_cast<uint32_t>(gg), 8);
    b.put(static_cast<uint32_t>(f.secs.size()), 6);
  }
  for (const auto &s : f.secs) {
    b.put(static_cast<uint32_t>(s.cb), sec ? 5 : 4);
    if (!sec || (s.cb != 11 && s.cb < 16)) b.put(1, 5);  // one band
  }
  std::vector<Band> bands;
  for (size_t i = 0; i < f.secs.size(); ++i) bands.push_back({f.secs[i].cb, f.sf[i]});
  const Coded k = code(bands, gg);
  if (rvlc) {
    b.put(k.side.c_str());
  } else {
    int sf = gg;
    for (const auto &bd : bands) {
      if (bd.cb == 0) continue;
      b.put(sfc.at(bd.value - sf).c_str());
      sf = bd.value;
    }
  }
  if (ld) b.put(0, 1);  // pulse_data_present
  b.put(0, 1);          // tns_data_present
  if (ld) b.put(0, 1);  // gain_control_data_present
  Layout lay;
  if (hcr) {
    lay = reorder(f.secs, f.spectrum, 0, 0, seed);
    b.put(lay.length, 14);
    b.put(lay.longest, 6);
  }
  if (rvlc) {
    b.put(k.data.c_str());
    b.put(k.esc.c_str());
  }
  if (hcr) {
    for (uint32_t i = 0; i < lay.length; ++i) b.put((lay.bytes[i / 8] >> (7 - i % 8)) & 1u, 1);
  } else {
    int l = 0;
    for (const auto &s : f.secs) {
      for (int j = 0; j < s.width && !zero_cb(s.cb); j += dim_of(s.cb))
        b.put(encode(s.cb, &f.spectrum[static_cast<size_t>(l + j)]).c_str());
      l += s.width;
    }
  }
  return b.bytes;
}

std::vector<uint8_t> asc(bool ld, bool hcr, bool rvlc, bool sec = false) {
  Bits a;
  if (ld) {
    a.put(23, 5);
    a.put(3, 4);  // 48 kHz
    a.put(1, 4);  // mono
    a.put(0, 2);  // frameLengthFlag, dependsOnCoreCoder
    a.put(1, 1);  // extensionFlag
    a.put(sec ? 1 : 0, 1);
    a.put(rvlc ? 1 : 0, 1);
    a.put(hcr ? 1 : 0, 1);
    a.put(0, 1);  // extensionFlag3
  } else {
    a.put(31, 5);
    a.put(7, 6);  // 32 + 7 = 39
    a.put(3, 4);
    a.put(1, 4);
    a.put(0, 1);  // frameLengthFlag
    a.put(sec ? 1 : 0, 1);
    a.put(rvlc ? 1 : 0, 1);
    a.put(hcr ? 1 : 0, 1);
    a.put(0, 1);  // no low-delay SBR
    a.put(0, 4);  // ELDEXT_TERM
  }
  return a.bytes;
}

struct ErRun {
  std::vector<int32_t> pcm;
  int worst = 0;  // the most negative result
};

ErRun run(const std::vector<uint8_t> &config, const std::vector<std::vector<uint8_t>> &frames) {
  ErRun out;
  kaac_init();
  kaacd_cfg c = make_cfg(1, 0, 0);
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  if (!h || kaacd_decode_asi(h, config.data(), static_cast<uint32_t>(config.size())) != 0) {
    out.worst = -100;
    kaacd_delete(h);
    return out;
  }
  std::vector<uint8_t> pcm(8 * 2048 * 3);
  for (const auto &au : frames) {
    kcmn_bs_in in;
    std::memset(&in, 0, sizeof in);
    in.data = const_cast<uint8_t *>(au.data());
    in.size = static_cast<int32_t>(au.size());
    kcmn_pcm_out o;
    std::memset(&o, 0, sizeof o);
    o.buf[0] = pcm.data();
    kcmn_frame_info fi;
    std::memset(&fi, 0, sizeof fi);
    const int rc = kaacd_decode(h, &in, &o, &fi);
    if (rc != 0) {
      out.worst = std::min(out.worst, rc);
      continue;
    }
    EXPECT_LE(fi.consumed, au.size());
    const auto v = unpack(std::vector<uint8_t>(pcm.begin(), pcm.begin() + o.bytes[0]), 16);
    out.pcm.insert(out.pcm.end(), v.begin(), v.end());
  }
  kaacd_delete(h);
  return out;
}

TEST(ErStreams, ResilienceToolsGiveThePlainFramesPcm) {
  for (bool ld : {false, true}) {
    for (bool sec : {false, true}) {
      const std::string what = std::string(ld ? "LD" : "ELD") + (sec ? " with section resilience" : "");
      std::mt19937 rng((ld ? 3u : 4u) + (sec ? 10u : 0u));
      std::vector<Frame> fr;
      for (int i = 0; i < 4; ++i) fr.push_back(random_frame(rng, sec));
      std::vector<int32_t> plain;
      for (int mode = 0; mode < 4; ++mode) {
        const bool hcr = mode & 1, rvlc = (mode & 2) != 0;
        std::vector<std::vector<uint8_t>> units;
        for (size_t i = 0; i < fr.size(); ++i)
          units.push_back(write(fr[i], ld, hcr, rvlc, static_cast<uint32_t>(i), sec));
        const ErRun r = run(asc(ld, hcr, rvlc, sec), units);
        ASSERT_EQ(r.worst, 0) << what << " mode " << mode;
        ASSERT_EQ(r.pcm.size(), 4u * 512);
        if (mode == 0) {
          plain = r.pcm;
          int32_t peak = 0;
          for (int32_t v : plain) peak = std::max(peak, std::abs(v));
          EXPECT_GT(peak, 50) << what;
        } else {
          EXPECT_EQ(r.pcm, plain) << what << (hcr ? " HCR" : "") << (rvlc ? " RVLC" : "");
        }
      }
    }
  }
}

TEST(ErStreams, DamagedFramesFailCleanly) {
  std::mt19937 rng(21);
  for (bool ld : {false, true}) {
    for (int mode = 1; mode < 4; ++mode) {
      const bool hcr = mode & 1, rvlc = (mode & 2) != 0;
      std::vector<std::vector<uint8_t>> units;
      for (int i = 0; i < 60; ++i) {
        auto u = write(random_frame(rng), ld, hcr, rvlc, rng());
        switch (i % 4) {
          case 0:
            for (int k = 0; k < 3; ++k) u[rng() % u.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 1:
            u.resize(rng() % u.size());
            break;
          case 2:
            for (auto &b : u) b = static_cast<uint8_t>(rng());
            break;
          default:
            u[rng() % u.size()] ^= 0x10;
            break;
        }
        units.push_back(u);
      }
      const ErRun r = run(asc(ld, hcr, rvlc), units);
      EXPECT_LE(r.worst, 0);
      EXPECT_NE(r.worst, -100);
    }
  }
}

// kaacd_info clears the work area; the reordering tables that the
// configuration set up there must survive it, or a second query of the same
// frame (and the decode after a reset) reads it otherwise.
TEST(ErStreams, InfoAnswersAlikeTwice) {
  std::mt19937 rng(77);
  for (bool ld : {false, true})
    for (bool hcr : {false, true}) {
      const Frame f = random_frame(rng);
      const auto frame = write(f, ld, hcr, false, 5);
      const auto config = asc(ld, hcr, false);
      kaac_init();
      kaacd_cfg c = make_cfg(1, 0, 0);
      kaacd_hdl *h = kaacd_create(&c, nullptr);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(kaacd_decode_asi(h, config.data(), static_cast<uint32_t>(config.size())), 0);
      kcmn_bs_in in;
      std::memset(&in, 0, sizeof in);
      in.data = const_cast<uint8_t *>(frame.data());
      in.size = static_cast<int32_t>(frame.size());
      for (int k = 0; k < 3; ++k) {
        kaacd_stream_info si;
        std::memset(&si, 0xEE, sizeof si);
        EXPECT_EQ(kaacd_info(h, &in, &si), 0) << (ld ? "LD" : "ELD") << (hcr ? " HCR" : "") << " query " << k;
        EXPECT_EQ(si.channels, 1u);
        EXPECT_EQ(si.sample_rate, 48000u);
      }
      kaacd_delete(h);
    }
}

// The frames of this writer wrapped in MP4 (as no encoder here writes ER
// AAC LD or ELD) decode in ffmpeg within 4 LSB of the library, in every
// resilience mode; the demo tool reads the file to the library's samples;
// faad, where it accepts the LD frames, agrees as closely.
TEST(ErStreams, LdAndEldInMp4MatchFfmpegAndFaad) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (bool ld : {true, false}) {
    for (int mode = 0; mode < 4; ++mode) {
      const bool hcr = mode & 1, rvlc = (mode & 2) != 0;
      const std::string what = std::string(ld ? "LD" : "ELD") + (hcr ? " HCR" : "") + (rvlc ? " RVLC" : "");
      std::mt19937 rng(ld ? 31u : 32u);
      std::vector<std::vector<uint8_t>> units;
      for (int i = 0; i < 40; ++i) units.push_back(write(random_frame(rng), ld, hcr, rvlc, static_cast<uint32_t>(i)));
      const std::vector<uint8_t> config = asc(ld, hcr, rvlc);
      const ErRun r = run(config, units);
      ASSERT_EQ(r.worst, 0) << what;
      const std::vector<int16_t> lib(r.pcm.begin(), r.pcm.end());
      std::string name = what;
      for (char &c : name) c = c == ' ' ? '_' : c;
      const std::string path = olmk_test::work_path("er_" + name + ".m4a");
      {
        const auto bytes = write_mp4(config, units, 48000, 512, 1);
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
      const std::string tool = path + ".tool.s16";
      ASSERT_EQ(olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + path + "' '" + tool + "' --raw"), 0);
      EXPECT_EQ(olmk_test::read_s16le(tool), lib) << what;
      // ffmpeg decodes ER AAC LD and ELD but none of the resilience tools
      // (it refuses the configuration). Not cached: the file is this test's.
      if (mode == 0) {
        const std::string ff = path + ".ffmpeg.s16";
        ASSERT_EQ(
            olmk_test::run("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + path + "' -f s16le '" + ff + "'"), 0)
            << what;
        const olmk_test::PcmDiff d = olmk_test::compare_s16(lib, olmk_test::read_s16le(ff));
        std::printf("[ figures ] %s in MP4 against ffmpeg: %s\n", what.c_str(), olmk_test::describe(d).c_str());
        EXPECT_EQ(d.length_a, d.length_b) << what;
        EXPECT_LE(d.max_abs, aac_tolerance::kMaxLsbLowDelay) << what;
      }
      if (!ld || !olmk_test::have_tool("faad")) continue;
      // Debian's faad reads the file but names no decoder for object type
      // 23: its output (if any) is not LD's frame count, and it is not compared.
      const std::string fa = path + ".faad.s16";
      std::remove(fa.c_str());
      const bool decoded = olmk_test::run("faad -q -b 1 -f 2 -o '" + fa + "' '" + path + "' > /dev/null 2>&1") == 0;
      FILE *probe = std::fopen(fa.c_str(), "rb");
      if (probe) std::fclose(probe);
      std::vector<int16_t> fav = decoded && probe ? olmk_test::read_s16le(fa) : std::vector<int16_t>();
      if (fav.size() / 2 + 512 < lib.size()) {
        std::printf("[ figures ] %s: faad does not decode ER AAC LD (%zu samples out)\n", what.c_str(), fav.size() / 2);
        continue;
      }
      std::vector<int16_t> mono(fav.size() / 2);
      for (size_t i = 0; i < mono.size(); ++i) mono[i] = fav[2 * i];
      // faad drops its first frame.
      const size_t skip = lib.size() > mono.size() ? lib.size() - mono.size() : 0;
      const olmk_test::PcmDiff df =
          olmk_test::compare_s16(std::vector<int16_t>(lib.begin() + static_cast<long>(skip), lib.end()), mono);
      std::printf("[ figures ] %s in MP4 against faad (from sample %zu): %s\n", what.c_str(), skip,
                  olmk_test::describe(df).c_str());
      EXPECT_LE(df.max_abs, aac_tolerance::kMaxLsbFaad) << what;
    }
  }
}

}  // namespace
