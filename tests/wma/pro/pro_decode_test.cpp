// WMA Pro streams end to end: the shared samples through olmk-decode against
// ffmpeg's sample counts, and through the API packet by packet with resets,
// lost packets and damaged input.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/asf_packets.h"
#include "wma/support/pro_cases.h"
#include "wma/support/pro_lossless_cases.h"

namespace {

using olmk_test::Asf;

// Compares the decoder with outside sample counts and with itself, through the command-line tool
// and through the API. The tool tests decode a file in several output formats and check sizes and
// silence. The API tests take configurations, packets and expected sample counts from sources(),
// create a handle, push the packets through feed() and delete the handle. feed() collects the PCM
// and the result codes, so a test can compare whole runs byte for byte.
std::vector<uint8_t> decode_tool(const std::string &in, const std::string &tag, const std::string &extra) {
  const std::string out = olmk_test::work_path(tag + ".ours.raw");
  // Removes the output of an earlier run, which could otherwise be read as the result if the tool
  // writes nothing.
  std::remove(out.c_str());
  olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + in + "' '" + out + "' --raw " + extra + " 2>/dev/null");
  return olmk_test::read_bytes(out);
}

// Samples per channel that ffmpeg's decoder gives.
size_t ffmpeg_samples(const std::string &in, const std::string &tag, int channels) {
  const std::string out = olmk_test::make_stream(
      tag + ".ref.raw", "ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" + in + "' -map 0:a -f s32le {out}");
  // The reference is 32-bit PCM, so a sample for all channels takes 4 bytes each: 24 bytes for six
  // channels. An empty path gives 0, which the caller's minimum check rejects.
  return out.empty() ? 0 : olmk_test::read_bytes(out).size() / (4u * static_cast<size_t>(channels));
}

// True for an empty buffer as well, so callers check the size separately.
bool all_zero(const std::vector<uint8_t> &b) {
  for (uint8_t v : b)
    if (v != 0) return false;
  return true;
}

TEST(WmaProDecode, SilentSamplesMatchFfmpegCounts) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *file, *tag;
    int channels;
  };
  const Case cases[] = {{"wma/quodlibet_silence-2.wma", "pro_q2", 2},
                        {"wma/movi_vc1-wmapro_6ch_48k_excerpt.wmv", "pro_6ch", 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = olmk_test::testdata(c.file);
    const size_t ref = ffmpeg_samples(in, c.tag, c.channels);
    // Stops here when the reference is missing or too short; otherwise the size checks below would
    // compare against a useless count.
    ASSERT_GT(ref, 40000u);
    const size_t ch = static_cast<size_t>(c.channels);
    const auto b24 = decode_tool(in, std::string(c.tag) + "_24", "");
    const auto b16 = decode_tool(in, std::string(c.tag) + "_16", "--bytes 2");
    const auto planar = decode_tool(in, std::string(c.tag) + "_planar", "--planar");
    const auto stereo = decode_tool(in, std::string(c.tag) + "_stereo", "--channels 2 --bytes 2");
    // Without --bytes the tool writes 3 bytes per sample.
    EXPECT_EQ(b24.size(), ref * ch * 3);
    EXPECT_EQ(b16.size(), ref * ch * 2);
    // Every sample is zero, so separate and interleaved channels give the same bytes.
    EXPECT_EQ(planar, b24);
    // The six-channel file has to come out with two channels and an unchanged number of samples
    // per channel.
    EXPECT_EQ(stereo.size(), ref * 2 * 2);
    EXPECT_TRUE(all_zero(b24) && all_zero(b16) && all_zero(stereo));
  }
}

kwmad_cfg pro_cfg(const Asf &a) { return olmk_test::pro_cfg_of(a, 0, a.adv); }

struct FeedResult {
  size_t samples = 0;
  std::vector<uint8_t> pcm;
  size_t calls = 0;
  int32_t worst = 0;  // the largest result code seen
  int32_t first_bad = 0;
};

// Feeds every packet until the decoder has consumed it, as a caller that
// advances by the bytes consumed does. `at` is called before each packet.
template <typename Hook>
FeedResult feed(kwmad_hdl *h, const std::vector<std::vector<uint8_t>> &packets, Hook at) {
  FeedResult run;
  // Room for 8 * 8192 samples of 3 bytes, plus 64 spare bytes. The same buffer is reused for every
  // call, so the output is copied out before the next one.
  std::vector<uint8_t> pcm(8 * 8192 * 3 + 64);
  for (size_t k = 0; k < packets.size(); ++k) {
    // A hook that returns false drops the packet, which is how a test loses one; it may also act
    // on the decoder before the packet is fed.
    if (!at(k)) continue;
    const auto &p = packets[k];
    size_t pos = 0;
    // One packet may need many calls. The loop gives up after four calls in a row that neither
    // consume input nor produce output, so a stuck decoder cannot hang the test.
    for (int idle = 0; pos < p.size() && idle < 4;) {
      kcmn_bs_in in{};
      in.data = const_cast<uint8_t *>(p.data()) + pos;
      in.size = static_cast<int32_t>(p.size() - pos);
      kcmn_pcm_out out{};
      out.buf[0] = pcm.data();
      kcmn_frame_info info{};
      const int32_t rc = kwmad_decode(h, &in, &out, &info);
      ++run.calls;
      // Only positive codes raise worst, because it starts at 0. Errors below zero show up in
      // first_bad.
      if (rc > run.worst) run.worst = rc;
      if (rc != 0 && run.first_bad == 0) run.first_bad = rc;
      run.samples += out.count[0];
      run.pcm.insert(run.pcm.end(), pcm.begin(), pcm.begin() + out.bytes[0]);
      pos += info.consumed;
      // A call that consumes nothing but returns samples counts as progress.
      idle = info.consumed == 0 && !info.has_output ? idle + 1 : 0;
      // A negative result abandons the rest of this packet only. Output and consumed bytes were
      // already counted above, and feeding goes on with the next packet.
      if (rc < 0) break;
    }
  }
  return run;
}

FeedResult feed_all(kwmad_hdl *h, const std::vector<std::vector<uint8_t>> &packets) {
  return feed(h, packets, [](size_t) { return true; });
}

// Streams for the API tests: the silent 24-bit sample and a 5.1 stream of
// music from the test-side writer (many packets, every coefficient code).
struct Source {
  const char *name;
  kwmad_cfg cfg;
  std::vector<std::vector<uint8_t>> packets;
  size_t samples;
};

std::vector<Source> sources() {
  std::vector<Source> v;
  const Asf a = olmk_test::read_asf("wma/quodlibet_silence-2.wma");
  // The silent sample must come first: the next entry starts from its configuration, v[0].cfg, and
  // overwrites the fields that differ.
  v.push_back({"silence", pro_cfg(a), a.packets, 162496});
  for (const wma_writer::ProCase &c : wma_writer::pro_cases()) {
    if (std::string(c.name) != "surround51_24bit") continue;
    const wma_writer::ProStream ps = wma_writer::make_case(c);
    kwmad_cfg k = v[0].cfg;
    k.channels = static_cast<uint32_t>(c.rc.fmt.channels);
    k.sample_rate = c.rc.fmt.rate;
    k.avg_bytes = c.rc.fmt.avg_bytes;
    k.block_align = c.rc.fmt.block_align;
    k.bits = static_cast<uint32_t>(c.rc.fmt.bits);
    k.enc_options = c.rc.fmt.enc_options();
    k.channel_mask = c.rc.fmt.mask;
    k.adv_options = 0;
    v.push_back({c.name, k, ps.packets, static_cast<size_t>(ps.samples)});
  }
  // Lossless sub-frames: predicted, verbatim between, several per frame.
  using wma_writer::CascadeFilter;
  const wma_writer::LosslessRecipe lossless[] = {
      {"lossless first-order 5.1", 6, 0x3F, 16, 48000, {512, 512, 1024}, false, 3, 2, {{32, 6}, {8, 2}}, 30, 1, 0, 2, false},
      {"lossless LPC 24-bit", 2, 0x3, 24, 44100, {1024, 512, 512}, true, 4, 3, {{16, 5}}, 0, 1, 12, -1, false},
  };
  for (const wma_writer::LosslessRecipe &k : lossless) {
    const wma_writer::ProFormat f = wma_writer::lossless_format(k);
    const int frames = 8;
    std::vector<std::vector<int32_t>> rebuilt;
    const auto fs = wma_writer::lossless_frames(
        k, f, frames, wma_writer::lossless_source(f.channels, f.bits, int64_t{f.frame()} * frames, f.rate), rebuilt);
    kwmad_cfg c = wma_writer::pro_cfg(f, static_cast<uint32_t>(f.bits / 8));
    // The expected count is shorter than the encoded one by half the first sub-frame and half a
    // frame. For the first recipe, with a frame of 512 + 512 + 1024 = 2048, that is 16384 - 256 -
    // 1024 = 15104 samples.
    v.push_back({k.name, c, wma_writer::packetize(f, fs),
                 static_cast<size_t>(f.frame() * frames - k.tiling[0] / 2 - f.frame() / 2)});
  }
  return v;
}

TEST(WmaProDecode, ResetAndLostPacketsResume) {
  for (const Source &src : sources()) {
  SCOPED_TRACE(src.name);
  // Two packets are the least that still leave something to decode after the cut in both modes
  // below.
  ASSERT_GE(src.packets.size(), 2u);
  const kwmad_cfg &cfg = src.cfg;
  const auto &packets = src.packets;
  // Starts at a nonzero value so that a successful create has to clear it.
  int32_t err = 1;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, 0);
  const FeedResult whole = feed_all(h, packets);
  EXPECT_EQ(whole.first_bad, 0);
  EXPECT_EQ(whole.samples, src.samples);

  // After a reset the same stream decodes the same again.
  EXPECT_EQ(kwmad_reset(h), 0);
  // Any state that survived the reset would change the output here.
  EXPECT_EQ(feed_all(h, packets).pcm, whole.pcm);

  // A reset in mid-stream and a lost packet: decoding picks up at the next
  // frame that starts in a later packet, as a new decoder would there.
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode ? "lost packet" : "reset");
    // The reset comes before packet `cut`; packet `cut` is lost.
    const size_t cut = mode ? (packets.size() - 1) / 2 : packets.size() / 2;
    const std::vector<std::vector<uint8_t>> head(packets.begin(), packets.begin() + static_cast<long>(cut));
    // The tail starts at the cut after a reset and one packet later after a loss. With two packets
    // the loss takes the first one, so the head is empty and the tail is the second packet.
    const std::vector<std::vector<uint8_t>> tail(packets.begin() + static_cast<long>(cut + mode), packets.end());
    kwmad_hdl *fresh = kwmad_create(&cfg, nullptr);
    ASSERT_NE(fresh, nullptr);
    // The reference comes from two new decoders, one for each side of the cut, whose PCM is then
    // joined. Neither can have seen the other side's data.
    const FeedResult expect = feed_all(fresh, tail);
    kwmad_delete(fresh);
    fresh = kwmad_create(&cfg, nullptr);
    FeedResult want = feed_all(fresh, head);
    kwmad_delete(fresh);
    // Only the PCM is joined; want.samples still counts the head alone, which is why the check
    // below adds the two counts.
    want.pcm.insert(want.pcm.end(), expect.pcm.begin(), expect.pcm.end());
    // The handle still carries the state of the run before, so it is cleared first.
    EXPECT_EQ(kwmad_reset(h), 0);
    const FeedResult r = feed(h, packets, [&](size_t k) {
      if (k == cut && mode == 0) kwmad_reset(h);
      return !(k == cut && mode == 1);
    });
    EXPECT_EQ(r.first_bad, 0);
    // Makes sure that decoding really resumes after the cut, as an empty tail would also match.
    EXPECT_GT(expect.samples, 0u);
    EXPECT_EQ(r.samples, want.samples + expect.samples);
    size_t first = 0;
    while (first < r.pcm.size() && first < want.pcm.size() && r.pcm[first] == want.pcm[first]) ++first;
    EXPECT_TRUE(r.pcm == want.pcm) << "first difference at byte " << first << " of " << want.pcm.size() << " head "
                                   << want.samples << " tail " << expect.samples << " got " << r.samples;
  }
  kwmad_delete(h);
  }
}

TEST(WmaProDecode, DamagedInputNeverFailsPositively) {
  for (const Source &src : sources()) {
  SCOPED_TRACE(src.name);
  const kwmad_cfg &cfg = src.cfg;
  // One generator runs through all trials of a source, so the damage in a trial depends on the
  // trials before it; running one alone gives different bits.
  std::mt19937 rng(13);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<std::vector<uint8_t>> packets = src.packets;
    for (auto &p : packets) {
      switch (trial % 3) {
        case 0:  // bit flips
          for (int i = 0; i < 4; ++i) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:  // truncated packets
          // About one packet in four is cut to a length between 1 byte and its full size, so it
          // never becomes empty.
          if (rng() % 4 == 0) p.resize(1 + rng() % p.size());
          break;
        default:  // random payload behind a valid header
          // Keeps the first 4 to 11 bytes, so the decoder gets past the packet start and meets the
          // noise further in.
          for (size_t i = 4 + rng() % 8; i < p.size(); ++i) p[i] = static_cast<uint8_t>(rng());
          break;
      }
    }
    kwmad_hdl *h = kwmad_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    const FeedResult r = feed_all(h, packets);
    // Negative codes are expected for damaged data. A positive one would not be, and worst would
    // keep it even if later calls succeed.
    EXPECT_LE(r.worst, 0);
    kwmad_delete(h);
  }
  }
}

TEST(WmaProDecode, MissingOutputBuffersAreRefused) {
  const Asf a = olmk_test::read_asf("wma/quodlibet_silence-2.wma");
  ASSERT_FALSE(a.packets.empty());
  kwmad_cfg cfg = pro_cfg(a);
  // Layout 0 asks for one buffer per channel, so setting buf[0] alone is not enough for this
  // stream.
  cfg.layout = 0;
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> b(65536);
  kcmn_bs_in in{};
  in.data = const_cast<uint8_t *>(a.packets[0].data());
  in.size = static_cast<int32_t>(a.packets[0].size());
  kcmn_pcm_out out{};
  out.buf[0] = b.data();  // the second channel's buffer is missing
  kcmn_frame_info info{};
  // The input is an intact first packet, so the error has to come from the output side.
  EXPECT_LT(kwmad_decode(h, &in, &out, &info), 0);
  kwmad_delete(h);
}

}  // namespace
