// WMA decoder API: configuration checks, per-call contract (one packet at a
// time, bytes consumed, reset), numeric helpers, tables and the transform,
// and damaged packets fed straight to the library.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/configs.h"
#include "wma/core/records.h"
#include "wma/lpc_reference.h"

namespace {

using wma_test::v2_cfg;

// The audio stream of an ASF file: its properties and payload bytes.
struct Asf {
  // Zero-initialised because read_asf fills only what the header gives. The output channel, output
  // byte and reserved fields stay 0, and ConfigurationChecks shows a version 2 stream being
  // refused when one of them is set.
  kwmad_cfg cfg{};
  // Payloads of the one stream joined without boundaries. Packets are found again by counting
  // cfg.block_align bytes from the start.
  std::vector<uint8_t> data;
};

// Reads n bytes, least significant first, by walking down from the last one: 0x61 0x01 gives
// 0x161. With n = 0 it reads nothing and returns 0, which the zero-width fields in read_asf rely
// on.
uint64_t le(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Walks the header objects for the packet size and the audio format, then unpacks the payloads of
// that stream from each data packet. False means a file under 30 bytes, no audio stream or no
// packet size. True does not promise payload, so callers that need some test a.data themselves.
bool read_asf(const std::string &path, Asf &a) {
  const auto f = olmk_test::read_bytes(path);
  if (f.size() < 30) return false;
  // The header object's own size, which also tells where the data object begins. Its sub-objects
  // start at byte 30.
  const size_t hs = static_cast<size_t>(le(f.data() + 16, 8));
  uint32_t pkt = 0;
  int stream = -1;
  // With hs beyond the end of the file the loop body never runs, so stream stays -1 and the
  // function returns false before any packet is touched.
  for (size_t p = 30; p + 24 <= hs && hs <= f.size();) {
    const size_t os = static_cast<size_t>(le(f.data() + p + 16, 8));
    // An object smaller than its own 24-byte head would stall the walk (size 0 loops forever), and
    // one that runs past the header would be read outside it.
    if (os < 24 || p + os > hs) break;
    const uint8_t *o = f.data() + p;
    if (o[0] == 0xA1 && o[1] == 0xDC) pkt = static_cast<uint32_t>(le(o + 92, 4));
    // The first two bytes pick a stream properties object by its GUID, and bytes 24 and 25 start
    // the stream type GUID, so streams that are not audio are passed over. If several audio
    // streams exist, the last one sets both the format and the stream number.
    if (o[0] == 0x91 && o[1] == 0x07 && o[24] == 0x40 && o[25] == 0x9E) {
      // The WAVEFORMATEX follows the 24-byte object head and 54 bytes of fixed stream fields: 24 +
      // 54 = 78.
      const uint8_t *w = o + 78;
      stream = static_cast<int>(o[72] & 0x7F);
      a.cfg.layout = 1;
      a.cfg.format_tag = static_cast<uint32_t>(le(w, 2));
      a.cfg.channels = static_cast<uint32_t>(le(w + 2, 2));
      a.cfg.sample_rate = static_cast<uint32_t>(le(w + 4, 4));
      a.cfg.avg_bytes = static_cast<uint32_t>(le(w + 8, 4));
      a.cfg.block_align = static_cast<uint32_t>(le(w + 12, 2));
      a.cfg.bits = static_cast<uint32_t>(le(w + 14, 2));
      // The codec's extra bytes follow the 18-byte WAVEFORMATEX. Version 1 keeps its options 2
      // bytes in (w + 20), the other tags are read 4 bytes in (w + 22). The tag must therefore be
      // stored before this line.
      a.cfg.enc_options = static_cast<uint32_t>(le(w + 18 + (a.cfg.format_tag == 0x160 ? 2 : 4), 2));
    }
    p += os;
  }
  if (stream < 0 || pkt == 0) return false;
  // Field widths by two-bit length code: absent, byte, word, and 4 bytes for code 3.
  static const int widths[4] = {0, 1, 2, 4};
  // The data object has a 50-byte head: GUID 16, size 8, file id 16, packet count 8 and 2 reserved
  // bytes. A partial packet at the end of the file is left out.
  for (size_t p = hs + 50; p + pkt <= f.size(); p += pkt) {
    size_t q = p;
    const size_t end = p + pkt;
    // A set top bit marks error-correction data whose length is in the low four bits: 0x82 skips 1
    // + 2 = 3 bytes.
    if (f[q] & 0x80) q += 1 + (f[q] & 0x0F);
    const uint8_t fl = f[q], pr = f[q + 1];
    q += 2;
    // Reads one variable-width field at q and moves q past it. Only the low two bits of t count,
    // so callers pass the flag byte merely shifted. Calls must follow the order of the fields in
    // the packet, even where the value is not wanted.
    auto field = [&](int t) {
      const int w = widths[t & 3];
      const uint32_t v = static_cast<uint32_t>(le(f.data() + q, w));
      q += static_cast<size_t>(w);
      return v;
    };
    // Packet length, then sequence, are read only to step over them. With flags 0x11 both codes
    // are 0 and take no bytes, while the padding code is 0x11 >> 3 = 2, a word.
    field(fl >> 5);
    field(fl >> 1);
    const uint32_t pad = field(fl >> 3);
    // Send time (4 bytes) and duration (2 bytes).
    q += 6;
    // Payload data ends where the padding begins. The checks below use this bound, not the end of
    // the packet.
    const size_t bend = end - pad;
    uint32_t count = 1;
    int lt = 0;
    // With several payloads a further byte holds the count in its low six bits and the width code
    // of the payload lengths in the top two: 0x82 means two payloads with word lengths. Otherwise
    // the packet holds one payload without a length field.
    if (fl & 1) {
      count = f[q] & 0x3F;
      lt = f[q] >> 6;
      ++q;
    }
    for (uint32_t i = 0; i < count && q < bend; ++i) {
      // The top bit is the key frame flag and is not part of the stream number.
      const int num = f[q++] & 0x7F;
      // Object number and offset are skipped, not used: fragments are joined in file order, which
      // is right as long as the file stores them in sequence. For a property byte of 0x5D these
      // two fields take 1 and 4 bytes.
      field(pr >> 4);
      field(pr >> 2);
      // field() itself moves q past the length byte before the replicated data is skipped. This
      // rests on C++17 evaluating the right side of a compound assignment first.
      q += field(pr);
      // A lone payload has no length field and reaches up to the padding.
      const size_t len = (fl & 1) ? field(lt) : bend - q;
      // A length that runs into the padding ends this packet. Payloads already taken from it are
      // kept, and the walk goes on at the next packet.
      if (q + len > bend) break;
      if (num == stream) a.data.insert(a.data.end(), f.begin() + static_cast<long>(q), f.begin() + static_cast<long>(q + len));
      q += len;
    }
  }
  return true;
}

// Makes the stream with the script, or reuses what make_stream provides, and parses it. A parse
// failure is recorded but the partly filled Asf is still returned, which is why tests go on to
// assert that data is not empty.
Asf stream(const std::string &codec, int ch, int rate, const std::string &br) {
  const std::string name = "wma_" + codec + "_" + std::to_string(ch) + "_" + std::to_string(rate) + "_" + br + ".wma";
  const std::string path = olmk_test::make_stream(
      name, "sh '" + olmk_test::source_dir() + "/tests/oracle/wma/make_wma.sh' {out} " + codec + " " +
                std::to_string(ch) + " " + std::to_string(rate) + " " + br);
  Asf a;
  EXPECT_TRUE(read_asf(path, a)) << name;
  return a;
}

// What one pass of run_decoder over a stream produced.
struct Decoded {
  std::vector<int16_t> pcm;
  // 0 or 1, since run_decoder stops at the first failing call.
  int errors = 0;
  // One entry for each packet used up completely, so its size is what tests compare with the
  // packet count. A packet left half consumed adds none.
  std::vector<uint32_t> consumed_per_packet;
};

// Feeds whole packets, advancing by the bytes each call consumed; the
// output goes out_offset bytes into its buffer.
Decoded run_decoder(kwmad_hdl *h, const std::vector<uint8_t> &data, uint32_t block_align, size_t out_offset = 0) {
  // The handle is used in whatever state it arrives, and stays the caller's to reset and delete.
  // Data and block_align must belong to the configuration it was created with.
  Decoded d;
  // The extra out_offset bytes keep a full-size frame inside the buffer when the output start is
  // shifted.
  std::vector<uint8_t> buf(KWMAD_MAX_BYTES + out_offset);
  kcmn_pcm_out out{};
  out.buf[0] = buf.data() + out_offset;
  size_t pos = 0;
  uint32_t in_packet = 0;
  // Counts calls in a row that neither took input nor gave output. Four of them end the loop, so a
  // decoder that stops making progress fails a test instead of hanging it.
  int idle = 0;
  while (pos < data.size() && idle < 4) {
    // Give the decoder exactly what is left of the current packet, as a
    // framework that hands over one packet at a time does.
    std::vector<uint8_t> piece(data.begin() + static_cast<long>(pos),
                               data.begin() + static_cast<long>(std::min(data.size(), pos + block_align - in_packet)));
    kcmn_bs_in in{};
    // The piece is a vector of its own, exactly as long as the input size says, so reading beyond
    // the window leaves the allocation instead of silently reaching the next packet.
    in.data = piece.data();
    in.size = static_cast<int32_t>(piece.size());
    kcmn_frame_info info{};
    const int32_t rc = kwmad_decode(h, &in, &out, &info);
    if (rc != 0) {
      ++d.errors;
      break;
    }
    if (info.has_output) {
      const size_t at = d.pcm.size();
      // Sizes are in bytes per call and samples take 2 bytes each. The copy uses memcpy because
      // with an odd out_offset the output cannot be read through an int16_t pointer.
      d.pcm.resize(at + out.bytes[0] / 2);
      std::memcpy(d.pcm.data() + at, out.buf[0], out.bytes[0] / 2 * 2);
      // The count is per channel: 2048 stereo samples must be reported as 2048 * 2 * 2 = 8192
      // bytes.
      EXPECT_EQ(out.bytes[0], out.count[0] * out.channels * 2);
    }
    // One call may never consume beyond the current packet. The window computed at the top of the
    // loop would otherwise underflow on the next pass.
    EXPECT_LE(in_packet + info.consumed, block_align);
    in_packet += info.consumed;
    pos += info.consumed;
    if (in_packet == block_align) {
      d.consumed_per_packet.push_back(in_packet);
      in_packet = 0;
    }
    idle = (info.consumed == 0 && !info.has_output) ? idle + 1 : 0;
  }
  return d;
}

// Each row makes one change to a valid version 2 description, so a refusal can only come from that
// change. Pairs such as 48000 and 48001, or 84545 and 84546, pin both sides of a limit.
TEST(WmaApi, ConfigurationChecks) {
  struct Case {
    const char *what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(kwmad_cfg &);
    bool ok;
  };
  const Case cases[] = {
      {"plain version 2", [](kwmad_cfg &) {}, true},
      {"version 1", [](kwmad_cfg &c) { c.format_tag = 0x160; }, true},
      {"mono", [](kwmad_cfg &c) { c.channels = 1; }, true},
      {"layout 0", [](kwmad_cfg &c) { c.layout = 0; }, false},
      {"output channels", [](kwmad_cfg &c) { c.out_channels = 1; }, false},
      {"output bytes", [](kwmad_cfg &c) { c.out_bytes = 2; }, false},
      {"reserved", [](kwmad_cfg &c) { c.reserved = 1; }, false},
      {"rate 48000", [](kwmad_cfg &c) { c.sample_rate = 48000; }, true},
      {"rate 48001", [](kwmad_cfg &c) { c.sample_rate = 48001; }, false},
      {"rate 0", [](kwmad_cfg &c) { c.sample_rate = 0; }, false},
      {"3 channels", [](kwmad_cfg &c) { c.channels = 3; }, false},
      {"0 channels", [](kwmad_cfg &c) { c.channels = 0; }, false},
      {"24 bits", [](kwmad_cfg &c) { c.bits = 24; }, false},
      {"block align 84545", [](kwmad_cfg &c) { c.block_align = 84545; }, true},
      {"block align 84546", [](kwmad_cfg &c) { c.block_align = 84546; }, false},
      {"block align 0", [](kwmad_cfg &c) { c.block_align = 0; }, false},
      {"no bit rate", [](kwmad_cfg &c) { c.avg_bytes = 0; }, false},
      {"unknown tag", [](kwmad_cfg &c) { c.format_tag = 0x55; }, false},
      {"WMA Pro", [](kwmad_cfg &c) { c.format_tag = 0x162; c.enc_options &= ~1u; }, true},
      {"WMA Lossless", [](kwmad_cfg &c) { c.format_tag = 0x163; }, true},
      {"LPC envelope mode", [](kwmad_cfg &c) { c.enc_options = 0; }, true},
  };
  for (const Case &k : cases) {
    kwmad_cfg c = v2_cfg();
    k.edit(c);
    // A value the decoder would not store, so the check for 0 below proves that success writes the
    // error word.
    int32_t err = 12345;
    kwmad_hdl *h = kwmad_create(&c, &err);
    EXPECT_EQ(h != nullptr, k.ok) << k.what;
    if (h) {
      EXPECT_EQ(err, 0) << k.what;
    }
    // Also runs for refused rows, where the handle is null. Deleting null must do nothing.
    kwmad_delete(h);
  }
  // A refused configuration says so; no pointer is fine.
  kwmad_cfg c = v2_cfg();
  c.layout = 0;
  int32_t err = 12345;
  EXPECT_EQ(kwmad_create(&c, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_CONFIG);
  EXPECT_EQ(kwmad_create(&c, nullptr), nullptr);
  // A Pro stream that is refused says so with a negative error word: the
  // plus layer, unknown options, a mask that does not match the channels.
  const auto pro_edits = {
      +[](kwmad_cfg &k) { k.adv_options = 0x4004, k.adv_options2 = 5; },  // channel extension to 5.1
      +[](kwmad_cfg &k) { k.enc_options |= 0x200; },
      +[](kwmad_cfg &k) { k.channel_mask = 0x3F; },
      +[](kwmad_cfg &k) { k.channel_mask = 0x803; },
      +[](kwmad_cfg &k) { k.enc_options |= 0x30; },  // 64 sub-frames per frame
      +[](kwmad_cfg &k) { k.channels = 9; },
  };
  // The unary plus in the list turns each lambda into an ordinary function pointer. Without it the
  // entries would have different closure types and the list's type could not be deduced.
  for (auto edit : pro_edits) {
    // Starts again from the valid description, so edits do not add up from one pass to the next.
    c = v2_cfg();
    c.format_tag = 0x162;
    c.enc_options &= ~1u;  // option bit 0 would make it a pure-lossless stream
    edit(c);
    // Set to 0 so that a negative value afterwards must have been written by this call.
    err = 0;
    EXPECT_EQ(kwmad_create(&c, &err), nullptr);
    EXPECT_LT(err, 0);
  }
}

// Bad arguments are answered with -4 and leave the process intact: null handles, memory that is no
// decoder, null parameters and an oversized input.
TEST(WmaApi, MissingOrForeignHandles) {
  kcmn_bs_in in{};
  kcmn_pcm_out out{};
  kcmn_frame_info info{};
  EXPECT_EQ(kwmad_decode(nullptr, &in, &out, &info), -4);
  EXPECT_EQ(kwmad_reset(nullptr), -4);
  // Zero-filled apart from its first word, and large enough that a look at the leading fields of a
  // supposed handle stays inside the array.
  uint32_t foreign[64] = {0x464C4344};
  EXPECT_EQ(kwmad_decode(reinterpret_cast<kwmad_hdl *>(foreign), &in, &out, &info), -4);
  EXPECT_EQ(kwmad_reset(reinterpret_cast<kwmad_hdl *>(foreign)), -4);
  kwmad_delete(nullptr);
  // The array is on the stack, so delete must recognise that this is no decoder and not free it.
  kwmad_delete(reinterpret_cast<kwmad_hdl *>(foreign));
  const kwmad_cfg c = v2_cfg();
  kwmad_hdl *h = kwmad_create(&c, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kwmad_decode(h, nullptr, &out, &info), -4);
  EXPECT_EQ(kwmad_decode(h, &in, nullptr, &info), -4);
  EXPECT_EQ(kwmad_decode(h, &in, &out, nullptr), -4);
  // One byte above the largest block align that ConfigurationChecks finds accepted. The buffer
  // really has that size, so only the length is at fault.
  std::vector<uint8_t> big(84546);
  in.data = big.data();
  in.size = 84546;
  EXPECT_EQ(kwmad_decode(h, &in, &out, &info), -4);
  kwmad_delete(h);
}

TEST(WmaApi, PacketsAreConsumedWholeAndResetRestarts) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const char *codec : {"wmav2", "wmav1"}) {
    Asf a = stream(codec, 2, 44100, "128k");
    ASSERT_FALSE(a.data.empty());
    kwma_init();
    kwmad_hdl *h = kwmad_create(&a.cfg, nullptr);
    ASSERT_NE(h, nullptr) << codec;
    const Decoded d1 = run_decoder(h, a.data, a.cfg.block_align);
    EXPECT_EQ(d1.errors, 0);
    // Equality means that no packet was left partly consumed and that the loop did not give up
    // early.
    EXPECT_EQ(d1.consumed_per_packet.size(), a.data.size() / a.cfg.block_align) << codec;
    // 44100 * 2 * 3 / 2 = 132300 values, which is one and a half seconds of stereo. It keeps the
    // comparison below from passing on next to nothing.
    EXPECT_GT(d1.pcm.size(), 44100u * 2u * 3u / 2u) << codec;
    // After a reset the same packets decode to the same PCM.
    EXPECT_EQ(kwmad_reset(h), 0);
    // The same handle again: overlap, bit reservoir or noise state surviving the reset would
    // change the samples.
    const Decoded d2 = run_decoder(h, a.data, a.cfg.block_align);
    EXPECT_EQ(d2.pcm.size(), d1.pcm.size()) << codec;
    EXPECT_EQ(d2.pcm, d1.pcm) << codec;
    kwmad_delete(h);
  }
}

// The samples go straight into a caller's buffer aligned for them; one at
// an odd address gets the same bytes.
TEST(WmaApi, OutputBufferAtAnOddAddress) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const struct {
    const char *codec;
    int ch, rate;
    const char *br;
  } cases[] = {{"wmav2", 2, 44100, "128k"}, {"wmav1", 1, 22050, "32k"}};
  for (const auto &c : cases) {
    Asf a = stream(c.codec, c.ch, c.rate, c.br);
    ASSERT_FALSE(a.data.empty());
    kwma_init();
    kwmad_hdl *h = kwmad_create(&a.cfg, nullptr);
    ASSERT_NE(h, nullptr) << c.codec;
    const Decoded aligned = run_decoder(h, a.data, a.cfg.block_align);
    ASSERT_EQ(kwmad_reset(h), 0);
    // An offset of 1 makes the output address odd, since the vector's own storage is aligned. A
    // failure in this run shows up as shorter PCM in the comparison below.
    const Decoded odd = run_decoder(h, a.data, a.cfg.block_align, 1);
    EXPECT_EQ(aligned.errors, 0) << c.codec;
    // The rate counts values, not time: the mono case needs over a second of sound, the stereo
    // case over half a second.
    EXPECT_GT(aligned.pcm.size(), static_cast<size_t>(c.rate)) << c.codec;
    EXPECT_EQ(odd.pcm, aligned.pcm) << c.codec;
    kwmad_delete(h);
  }
}

// A caller that hands in less than the rest of a packet is never told that
// more was consumed, and the stream stays in step: the PCM is the same as
// with whole packets.
TEST(WmaApi, SmallWindowsKeepTheCallerInStep) {
  Asf a;
  ASSERT_TRUE(read_asf(olmk_test::testdata("wma/quodlibet_issue_29.wma"), a));
  kwmad_hdl *h = kwmad_create(&a.cfg, nullptr);
  ASSERT_NE(h, nullptr);
  const Decoded whole = run_decoder(h, a.data, a.cfg.block_align);
  ASSERT_EQ(kwmad_reset(h), 0);
  std::vector<int16_t> pcm;
  std::vector<uint8_t> buf(KWMAD_MAX_BYTES);
  kcmn_pcm_out out{};
  out.buf[0] = buf.data();
  size_t pos = 0;
  int idle = 0;
  while (pos < a.data.size() && idle < 4) {
    // Whole packets until the first PCM has come out, windows of 64 bytes from then on.
    const size_t n = std::min<size_t>(a.data.size() - pos, pcm.empty() ? a.cfg.block_align : 64);
    std::vector<uint8_t> piece(a.data.begin() + static_cast<long>(pos), a.data.begin() + static_cast<long>(pos + n));
    kcmn_bs_in in{};
    in.data = piece.data();
    in.size = static_cast<int32_t>(n);
    kcmn_frame_info info{};
    ASSERT_EQ(kwmad_decode(h, &in, &out, &info), 0);
    // The contract under test: reporting more than was handed in would push pos past data the
    // decoder never saw.
    ASSERT_LE(info.consumed, n);
    // Reading the buffer as int16_t is fine here because the output starts at the beginning of the
    // vector's storage.
    if (info.has_output) pcm.insert(pcm.end(), static_cast<int16_t *>(out.buf[0]), static_cast<int16_t *>(out.buf[0]) + out.bytes[0] / 2);
    idle = (info.consumed == 0 && !info.has_output) ? idle + 1 : 0;
    pos += info.consumed;
  }
  // Only the first packet arrives whole; later packets arrive cut short, so
  // their frames are lost, but nothing before the first cut differs.
  ASSERT_GT(pcm.size(), 0u);
  ASSERT_LE(pcm.size(), whole.pcm.size());
  // Compares at most the first 4096 values, fewer if less came out. The assertion above keeps the
  // reference at least as long.
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<long>(std::min<size_t>(pcm.size(), 4096)), whole.pcm.begin()));
  kwmad_delete(h);
}

TEST(WmaApi, PacketsWithHeadersAreConsumedWhole) {
  for (const char *f : {"wma/quodlibet_silence-1.wma", "wma/quodlibet_issue_29.wma"}) {
    Asf a;
    ASSERT_TRUE(read_asf(olmk_test::testdata(f), a)) << f;
    kwmad_hdl *h = kwmad_create(&a.cfg, nullptr);
    ASSERT_NE(h, nullptr) << f;
    const Decoded d = run_decoder(h, a.data, a.cfg.block_align);
    EXPECT_EQ(d.errors, 0) << f;
    // Consuming stays in step with block_align although these streams carry a header in each
    // packet.
    EXPECT_EQ(d.consumed_per_packet.size(), a.data.size() / a.cfg.block_align) << f;
    EXPECT_GT(d.pcm.size(), 60000u) << f;
    kwmad_delete(h);
  }
}

// A lost packet breaks the sequence numbers: the decoder drops the frame
// that ran into the next packet and resumes at the first frame that starts
// there, whose samples then equal those of the undamaged stream.
TEST(WmaApi, LostPacketResynchronises) {
  Asf a;
  ASSERT_TRUE(read_asf(olmk_test::testdata("wma/quodlibet_issue_29.wma"), a));
  const size_t ba = a.cfg.block_align;
  // Packets 0 to 3 are used below, so the file must hold at least four.
  ASSERT_GE(a.data.size(), 4 * ba);
  kwmad_hdl *h = kwmad_create(&a.cfg, nullptr);
  ASSERT_NE(h, nullptr);
  const Decoded whole = run_decoder(h, a.data, a.cfg.block_align);
  ASSERT_EQ(kwmad_reset(h), 0);
  // Builds packets 0, 1, 3: packet 2 is missing, which leaves a jump in the sequence numbers
  // between the second and third.
  std::vector<uint8_t> lost(a.data.begin(), a.data.begin() + static_cast<long>(2 * ba));
  lost.insert(lost.end(), a.data.begin() + static_cast<long>(3 * ba), a.data.begin() + static_cast<long>(4 * ba));
  const Decoded d = run_decoder(h, lost, a.cfg.block_align);
  kwmad_delete(h);
  EXPECT_EQ(d.errors, 0);
  // The packet after the gap is still consumed in full, even though part of its content has to be
  // dropped.
  EXPECT_EQ(d.consumed_per_packet.size(), 3u);
  // The last 2048 stereo samples of both runs come from the same frames.
  ASSERT_GT(d.pcm.size(), 8192u);
  // Counted in interleaved values: 2048 samples for each of two channels.
  const size_t n = 2 * 2048;
  bool found = false;
  // The damaged run ends at an unknown place relative to the whole one, so its tail is searched
  // for backwards from the end, in steps of 256 stereo samples and up to 32768 values back.
  for (size_t back = 0; back + n <= whole.pcm.size() && back <= 8 * 2048 * 2 && !found; back += 2 * 256) {
    const size_t w0 = whole.pcm.size() - n - back;
    found = std::equal(d.pcm.end() - static_cast<long>(n), d.pcm.end(), whole.pcm.begin() + static_cast<long>(w0));
  }
  EXPECT_TRUE(found);
}

// Damage may cost sound but must not surface as an error code, since run_decoder counts any
// nonzero result. The PCM itself is not judged here.
TEST(WmaApi, DamagedPacketsNeverFailTheStream) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Asf srcs[] = {stream("wmav2", 2, 44100, "128k"), stream("wmav1", 1, 22050, "32k"),
                      stream("wmav2", 2, 44100, "32k")};
  Asf q;
  ASSERT_TRUE(read_asf(olmk_test::testdata("wma/quodlibet_issue_29.wma"), q));
  // Goes up with each kind and source, so all 16 runs get different noise and each can be repeated
  // exactly.
  int seed = 1;
  const Asf *all[] = {&srcs[0], &srcs[1], &srcs[2], &q};
  for (const Asf *a : all) {
    const size_t ba = a->cfg.block_align;
    // Kind 0 flips one bit in every 53rd byte. Kind 1 keeps the first packet and replaces the rest
    // with noise. Kind 2 blanks the last two thirds of every other packet. Kind 3 swaps the first
    // two packets of each group of three, giving the order 1, 0, 2, 4, 3, 5.
    for (int kind = 0; kind < 4; ++kind, ++seed) {
      std::vector<uint8_t> data = a->data;
      const auto noise = olmk_test::random_bytes(data.size(), static_cast<uint32_t>(seed));
      if (kind == 0) {
        for (size_t i = 0; i < data.size(); i += 53) data[i] ^= static_cast<uint8_t>(1u << (noise[i] & 7));
      } else if (kind == 1) {
        for (size_t i = ba; i < data.size(); ++i) data[i] = noise[i];
      } else if (kind == 2) {
        // Every other packet cut short and zero-filled.
        for (size_t p = 0; p + ba <= data.size(); p += 2 * ba)
          std::memset(data.data() + p + ba / 3, 0, ba - ba / 3);
      } else {
        // Packets out of order.
        for (size_t p = 0; p + 2 * ba <= data.size(); p += 3 * ba)
          std::swap_ranges(data.begin() + static_cast<long>(p), data.begin() + static_cast<long>(p + ba),
                           data.begin() + static_cast<long>(p + ba));
      }
      kwmad_hdl *h = kwmad_create(&a->cfg, nullptr);
      ASSERT_NE(h, nullptr);
      const Decoded d = run_decoder(h, data, a->cfg.block_align);
      EXPECT_EQ(d.errors, 0) << "kind " << kind;
      kwmad_delete(h);
    }
    // A short last piece of input is taken as it is, never read past.
    kwmad_hdl *h = kwmad_create(&a->cfg, nullptr);
    ASSERT_NE(h, nullptr);
    // Half a packet in a vector of exactly that length.
    std::vector<uint8_t> tail(a->data.begin(), a->data.begin() + static_cast<long>(ba / 2));
    kcmn_bs_in in{};
    in.data = tail.data();
    in.size = static_cast<int32_t>(tail.size());
    std::vector<uint8_t> buf(KWMAD_MAX_BYTES);
    kcmn_pcm_out out{};
    out.buf[0] = buf.data();
    kcmn_frame_info info{};
    // Unlike run_decoder, this accepts positive results too and rules out only negative ones.
    EXPECT_GE(kwmad_decode(h, &in, &out, &info), 0);
    EXPECT_LE(info.consumed, tail.size());
    kwmad_delete(h);
  }
}

// Random packets for configurations no encoder here makes (the LPC envelope
// mode, variable sizes with packet headers, low rates) still decode safely.
TEST(WmaApi, RandomPacketsForEveryMode) {
  const uint32_t options[] = {0x0, 0x1, 0x2, 0x3, 0x6, 0x7, 0xE, 0xF, 0x1F, 0x20, 0x27};
  const uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  uint32_t seed = 100;
  for (uint32_t tag : {0x160u, 0x161u})
    for (uint32_t opt : options)
      for (uint32_t rate : rates)
        for (uint32_t ch : {1u, 2u}) {
          kwmad_cfg c{};
          c.layout = 1;
          c.channels = ch;
          c.sample_rate = rate;
          // Option bit 3 doubles the byte rate: mono 8000 Hz gives 1000 / 2 + 100 = 600 without it
          // and 1000 + 100 = 1100 with it.
          c.avg_bytes = rate / 8 * ch / (opt & 8 ? 1 : 2) + 100;
          // Varies the packet size with the seed, from 200 to 782 bytes: seed 100 gives 200 + 2 *
          // 97 = 394.
          c.block_align = 200 + (seed % 7) * 97;
          c.bits = 16;
          c.enc_options = opt;
          c.format_tag = tag;
          kwmad_hdl *h = kwmad_create(&c, nullptr);
          if (h == nullptr) continue;  // refused combinations (noise bands below 1) are fine
          // Twelve packets. The seed moves on only for accepted configurations, so changing which
          // ones are refused also changes the data and sizes of the later ones.
          const auto data = olmk_test::random_bytes(c.block_align * 12, seed++);
          const Decoded d = run_decoder(h, data, c.block_align);
          EXPECT_EQ(d.errors, 0) << tag << " " << opt << " " << rate << " " << ch;
          kwmad_delete(h);
        }
}

TEST(WmaHelpers, NumericEdges) {
  // Zero has no logarithm but is defined to give 0. Other values round down: 4096 <= 8000 < 8192
  // gives 12.
  EXPECT_EQ(kwmad_log2(0), 0u);
  EXPECT_EQ(kwmad_log2(1), 0u);
  EXPECT_EQ(kwmad_log2(0xFFFFFFFFu), 31u);
  EXPECT_EQ(kwmad_log2(8000), 12u);
  // The shift rounds towards minus infinity, so -1 stays -1 instead of becoming 0.
  EXPECT_EQ(kwmad_mul_32_shift(-1, 1, 1), -1);
  // 2^30 * 2^30 = 2^60 needs a 64-bit product before the shift.
  EXPECT_EQ(kwmad_mul_32_shift(0x40000000, 0x40000000, 30), 0x40000000);
  // Halves round away from zero on both sides.
  EXPECT_EQ(olmk::wma::roundf_1(2.5f), 3);
  EXPECT_EQ(olmk::wma::roundf_1(-2.5f), -3);
  EXPECT_EQ(olmk::wma::roundf_1(-0.0f), 0);
  // Adding 0.5 in single precision already gives 1.0 here, and 8388609.5 is not representable and
  // becomes 8388610. The exact results therefore depend on adding in float; in double both would
  // be one lower.
  EXPECT_EQ(olmk::wma::roundf_1(0.49999997f), 1);
  EXPECT_EQ(olmk::wma::roundf_1(8388609.0f), 8388610);
  // Values beyond the 32-bit range saturate.
  EXPECT_EQ(olmk::wma::roundf_1(3.0e9f), 0x7FFFFFFF);
  // Rounds to a multiple of 2^n with halves away from zero: 5 to a multiple of 2 gives 6, -3 to a
  // multiple of 4 gives -4.
  EXPECT_EQ(wmaiiround2ton(5, 1), 6);
  EXPECT_EQ(wmaiiround2ton(-5, 1), -6);
  EXPECT_EQ(wmaiiround2ton(-3, 2), -4);
  EXPECT_EQ(wmaiiround2ton(-1, 0), -1);
  // The value is m / 2^f. Normalising moves the mantissa up to 2^30 and raises f by the same
  // shift, so 1 / 2^0 becomes 2^30 / 2^30.
  int32_t m = 1, f = 0;
  olmk::wma::norm_ff(&m, &f);
  EXPECT_EQ(m, 0x40000000);
  EXPECT_EQ(f, 30);
  // Stops at -2^30, the mirror image of the positive case, although -2^31 would still fit the
  // word.
  m = -1;
  f = 0;
  olmk::wma::norm_ff(&m, &f);
  EXPECT_EQ(m, -0x40000000);
  // Zero cannot be normalised, so its exponent is cleared and no stale 7 remains.
  m = 0;
  f = 7;
  olmk::wma::norm_ff(&m, &f);
  EXPECT_EQ(f, 0);
  const olmk::wma::FastFloat q20 = olmk::wma::calc_qstep(20);
  // 0x50000000 / 2^27 = 10, which is 10^(20/20).
  EXPECT_EQ(q20.m, 0x50000000);
  EXPECT_EQ(q20.f, 27);
  // Every step is 10^(q/20), below the table (quiet version 1 passages,
  // noise bands) as within and above it.
  for (int q = -40; q <= 145; ++q) {
    const olmk::wma::FastFloat s = olmk::wma::calc_qstep(q);
    const double want = std::pow(10.0, q / 20.0);
    EXPECT_NEAR(s.m / std::ldexp(1.0, s.f), want, want * 2e-7) << q;
    // Mantissas stay normalised to about 2^30, with two units allowed for rounding just below it.
    EXPECT_GE(s.m, 0x3FFFFFFE) << q;
  }
  const olmk::wma::FastFloat one = olmk::wma::mask_power10(0);
  EXPECT_EQ(one.m, 0x10000000);
  EXPECT_EQ(one.f, 28);
  // Arguments are clamped to -71 and 62, so anything outside reads the same entry as the nearest
  // limit.
  EXPECT_EQ(olmk::wma::mask_power10(-100).m, olmk::wma::mask_power10(-71).m);
  EXPECT_EQ(olmk::wma::mask_power10(100).m, olmk::wma::mask_power10(62).m);
  // Every quantisation step stays within a part in 10^6 of 10^(q/20).
  for (int q = 0; q <= 156; ++q) {
    const olmk::wma::FastFloat s = olmk::wma::calc_qstep(q);
    const double v = s.m / std::ldexp(1.0, s.f), want = std::pow(10.0, q / 20.0);
    // The loop above already holds steps up to 145 to a tighter bound, so what this one adds is
    // 146 to 156.
    if (q >= 18) {
      EXPECT_NEAR(v / want, 1.0, 1e-6) << q;
    }
  }
}

TEST(WmaHelpers, FormulaTables) {
  EXPECT_EQ(kwmad_tbl_rgi_mask_minus_power10[0], 0x10000000);
  // Entries may lie within two units of the exact truncation.
  EXPECT_NEAR(kwmad_tbl_rgi_mask_minus_power10[8], 339546977, 2);
  // Entry i holds 10^((i + 1) / 16) with an exponent of its own: 309984428 / 2^28 = 1.1548 for
  // entry 0, and 238676621 / 2^27 = 1.7783 for entry 3.
  EXPECT_NEAR(kwmad_tbl_rgi_mask_plus_power10[0], 309984428, 2);
  EXPECT_NEAR(kwmad_tbl_rgi_mask_plus_power10[3], 238676621, 2);
  // The table starts at step 18, hence the subtraction. Step 20 is 10 * 2^22 and step 100 is 10^5
  // * 2^12, so the scale differs between entries.
  EXPECT_NEAR(static_cast<double>(kwmad_tbl_rg_db_power10[20 - 18]), 0x2800000, 2);
  EXPECT_NEAR(static_cast<double>(kwmad_tbl_rg_db_power10[100 - 18]), 0x186A0000, 2);
  // Square roots of 1 and 2 scaled by 2^30, each one unit under the truncated value.
  EXPECT_EQ(kwmad_tbl_g_sqrt_fraction[0], 0x3FFFFFFFu);
  EXPECT_EQ(kwmad_tbl_g_sqrt_fraction[256], 0x5A827998u);
  const int32_t sct64[13] = {26352927, 2147321945, 79042909, 2146028478, 105372028, 2144896908,   210490205,
                             2137142926, 52701886, 2146836865, 210744056, 209476638, 1053110174};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(kwmads_tbl_rg_sin_cos_tables[0][i], sct64[i]) << i;
  // These slots have no stored table, so code that picks a table by index has to expect null.
  for (int i : {3, 5, 6, 7, 9}) EXPECT_EQ(kwmads_tbl_rg_sin_cos_tables[i], nullptr);
}

// Every code word of the shared code lists decodes to its symbol through the
// generated node tables, at the reader's 23-bit look-ahead.
TEST(WmaHelpers, HuffmanTablesDecodeEveryCodeWord) {
  struct T {
    const char *name;
    const int16_t *tbl;
  };
  const T tabs[] = {{"kwmads_tbl_rgi_huff_44smqb", kwmads_tbl_rgi_huff_44smqb},
                    {"kwmad_tbl_rgi_huff_44ssqb", kwmad_tbl_rgi_huff_44ssqb},
                    {"kwmads_tbl_rgi_huff_44smob", kwmads_tbl_rgi_huff_44smob},
                    {"kwmad_tbl_rgi_huff_44ssob", kwmad_tbl_rgi_huff_44ssob},
                    {"kwmads_tbl_rgi_huff_16smob", kwmads_tbl_rgi_huff_16smob},
                    {"kwmads_tbl_rgi_huff_16ssob", kwmads_tbl_rgi_huff_16ssob},
                    {"kwmads_tbl_rgi_huff_mask_delta", kwmads_tbl_rgi_huff_mask_delta},
                    {"kwmads_tbl_rgi_huff_noise_pwr", kwmads_tbl_rgi_huff_noise_pwr}};
  // Counts code words really decoded. Without the check at the end, renamed tables or an
  // unreadable format would let the test pass with nothing compared.
  int checked = 0;
  for (const char *file : {"wma/v12_coef_huffman.txt", "wma/v12_misc.txt"}) {
    FILE *f = std::fopen(olmk_test::tables(file).c_str(), "r");
    ASSERT_NE(f, nullptr) << file;
    char line[256];
    const int16_t *cur = nullptr;
    // Entry lines still to come in the current block. A line is parsed as a heading only when this
    // is 0.
    int left = 0;
    while (std::fgets(line, sizeof line, f)) {
      char name[128];
      int n;
      if (left == 0) {
        cur = nullptr;
        if (std::sscanf(line, "code %127s symbols %d", name, &n) == 2) {
          for (const T &t : tabs)
            if (std::strcmp(t.name, name) == 0) cur = t.tbl;
          // Set even if the name is not in tabs. The block's lines are then counted off with cur
          // null instead of being taken for headings.
          left = n;
        } else if (std::sscanf(line, "%*s %*s %*s count %d", &n) == 1) {
          left = n;
        }
        continue;
      }
      // Counted before parsing, so a skipped or unreadable entry still keeps the blocks aligned.
      --left;
      int sym, len;
      char bits[64];
      if (!cur || std::sscanf(line, "%d %d %63s", &sym, &len, bits) != 3) continue;
      // Code word then a pattern of following bits, in a reader of its own.
      uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (int i = 0; i < 64; ++i) {
        // The code word comes first, then filler bits that are not constant, so a decoder that
        // looks at too many bits gets a wrong answer. After a 3-bit code the filler begins 1, 1,
        // 0.
        const int bit = i < len ? bits[i] - '0' : ((i * 7) >> 2) & 1;
        // The first bit goes into the top of the first byte, the order in which the reader takes
        // them.
        bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (bit << (7 - i % 8)));
      }
      olmk::wma::PktReader r{};
      kcmn_bsr_init(&r.r, bytes, 8, nullptr);
      uint32_t gl = 0, gs = 0;
      ASSERT_EQ(olmk::wma::huff_dec(cur, &r, &gl, &gs), 0);
      // The first output is the code length, which tells how far to advance, and the second is the
      // symbol.
      EXPECT_EQ(static_cast<int>(gl), len) << name << " " << sym;
      EXPECT_EQ(static_cast<int>(gs), sym) << name << " " << sym;
      ++checked;
    }
    std::fclose(f);
  }
  EXPECT_GT(checked, 4000);
}

TEST(WmaHelpers, Dct4MatchesDoublePrecision) {
  for (int n : {64, 128, 256, 512, 1024, 2048}) {
    std::vector<int32_t> x(static_cast<size_t>(n));
    const auto noise = olmk_test::random_bytes(static_cast<size_t>(n) * 2, static_cast<uint32_t>(n));
    // Spreads 16-bit noise over -2^27 to 2^27 - 4096.
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = (noise[2 * i] << 8 | noise[2 * i + 1]) * 4096 - (1 << 27);
    const float scale = 2.0f / static_cast<float>(n);
    std::vector<double> want(static_cast<size_t>(n));
    double peak = 0;
    for (int k = 0; k < n; ++k) {
      double s = 0;
      // The transform straight from its definition, quadratic in n, to be independent of the fast
      // algorithm.
      for (int m = 0; m < n; ++m) s += x[static_cast<size_t>(m)] * std::cos(M_PI / n * (m + 0.5) * (k + 0.5));
      want[static_cast<size_t>(k)] = scale * s;
      peak = std::max(peak, std::fabs(scale * s));
    }
    // The transform works in place, so the input is copied.
    std::vector<int32_t> y = x;
    uint32_t orv = 0;
    const uint32_t ret = kwmad_dct4_std(y.data(), n, &orv, scale);
    EXPECT_EQ(ret, orv);
    double err = 0;
    uint32_t o2 = 0;
    for (int k = 0; k < n; ++k) {
      err = std::max(err, std::fabs(y[static_cast<size_t>(k)] - want[static_cast<size_t>(k)]));
      // The decoder's word must equal the OR of all output magnitudes, here rebuilt from the
      // samples.
      o2 |= static_cast<uint32_t>(std::abs(y[static_cast<size_t>(k)]));
    }
    EXPECT_EQ(o2, orv) << n;
    // The bound is relative to the largest output, because the rounding error grows with the
    // signal level.
    EXPECT_LT(err, peak * 2e-5) << n;
    // Zero stays zero.
    std::vector<int32_t> z(static_cast<size_t>(n), 0);
    // The OR output is optional: null is accepted and the return value still carries it.
    EXPECT_EQ(kwmad_dct4_std(z.data(), n, nullptr, scale), 0u);
    for (int32_t v : z) EXPECT_EQ(v, 0);
  }
}

// Version 1 scales the transform by sqrt(2 / frame size), more than its
// scale word holds: the output keeps the precision of the coefficients
// (which carry 5 fraction bits in output units), not steps of 2^e.
TEST(WmaHelpers, Dct4AboveUnitGainKeepsPrecision) {
  for (int n : {256, 512, 1024, 2048}) {
    std::vector<int32_t> x(static_cast<size_t>(n));
    const auto noise = olmk_test::random_bytes(static_cast<size_t>(n) * 2, 7u + static_cast<uint32_t>(n));
    // Amplitude falls with frequency: coefficient 640 is divided by 1 + 10 = 11.
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = ((noise[2 * i] << 8 | noise[2 * i + 1]) - 32768) * 16 / (1 + i / 64);
    // Equals 1/32 for all sizes, which is n / 64 times the 2 / n of the test above: 4 times at 256
    // and 32 times at 2048.
    const float scale = std::sqrt(2.0f / 2048.0f);
    double err = 0, bias = 0;
    std::vector<int32_t> y = x;
    kwmad_dct4_std(y.data(), n, nullptr, scale);
    for (int k = 0; k < n; ++k) {
      double s = 0;
      for (int m = 0; m < n; ++m) s += x[static_cast<size_t>(m)] * std::cos(M_PI / n * (m + 0.5) * (k + 0.5));
      const double d = y[static_cast<size_t>(k)] - scale * s;
      err = std::max(err, std::fabs(d));
      // The signed mean. Truncating in one direction could stay within the peak limit and would
      // only show here.
      bias += d / n;
    }
    EXPECT_LT(err, 16.0) << n;  // half an output step
    EXPECT_LT(std::fabs(bias), 1.0) << n;
  }
}

// Version 3 DCT-IV and DST-IV at every size against double precision, by
// the table path (64 to 2048) and the computed path (the others).
TEST(WmaHelpers, Dct4AndDst4Version3) {
  for (int n = 16; n <= 8192; n *= 2) {
    // One full period in 8n steps. The angle pi / n * (m + 0.5) * (k + 0.5) equals (2m + 1)(2k +
    // 1) such steps, so the index below wraps modulo 8n and no cosine is computed in the inner
    // loop.
    std::vector<double> cs(static_cast<size_t>(8 * n)), sn(static_cast<size_t>(8 * n));
    for (int i = 0; i < 8 * n; ++i) {
      cs[static_cast<size_t>(i)] = std::cos(M_PI * i / (4.0 * n));
      sn[static_cast<size_t>(i)] = std::sin(M_PI * i / (4.0 * n));
    }
    std::vector<int32_t> x(static_cast<size_t>(n));
    const auto noise = olmk_test::random_bytes(static_cast<size_t>(n) * 2, 7u + static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = (noise[2 * i] << 8 | noise[2 * i + 1]) * 2048 - (1 << 26);
    // 2 / n with 30 fraction bits: n = 64 gives 33554432, or 0.03125. Dividing first avoids 1 <<
    // 31, which does not fit an int.
    const int32_t scale = 2 * ((1 << 30) / n);
    const double g = scale / 1073741824.0;
    std::vector<double> wc(static_cast<size_t>(n), 0.0), ws(static_cast<size_t>(n), 0.0);
    double peak = 0;
    for (int k = 0; k < n; ++k) {
      double a = 0, b = 0;
      for (int m = 0; m < n; ++m) {
        const size_t idx = static_cast<size_t>((static_cast<int64_t>(2 * m + 1) * (2 * k + 1)) % (8 * n));
        a += x[static_cast<size_t>(m)] * cs[idx];
        b += x[static_cast<size_t>(m)] * sn[idx];
      }
      wc[static_cast<size_t>(k)] = g * a;
      ws[static_cast<size_t>(k)] = g * b;
      // Taken from the cosine results alone and used as the yardstick for both transforms.
      peak = std::max(peak, std::fabs(g * a));
    }
    std::vector<int32_t> y = x, z = x;
    uint32_t orv = 0;
    EXPECT_EQ(kwmad_audct4(y.data(), scale, &orv, n), orv);
    EXPECT_EQ(kwmad_audst4(z.data(), scale, nullptr, n, 1), 0);
    double ec = 0, es = 0;
    for (int k = 0; k < n; ++k) {
      ec = std::max(ec, std::fabs(y[static_cast<size_t>(k)] - wc[static_cast<size_t>(k)]));
      es = std::max(es, std::fabs(z[static_cast<size_t>(k)] - ws[static_cast<size_t>(k)]));
    }
    EXPECT_LT(ec, peak * 1e-5) << n;
    EXPECT_LT(es, peak * 1e-5) << n;
  }
  // Scale 1.0 at n = 64 needs four halvings: the outputs' low four bits are 0.
  std::vector<int32_t> x(64);
  for (int i = 0; i < 64; ++i) x[static_cast<size_t>(i)] = (i * 7919) % 2001 - 1000;
  kwmad_audct4(x.data(), 1 << 30, nullptr, 64);
  for (int32_t v : x) EXPECT_EQ(v & 15, 0);
  int32_t odd[5] = {1, 2, 3, 4, 5};
  // Reverses in place. With an odd count the middle element has to stay where it is.
  kwmad_flip_coeff(odd, 5);
  EXPECT_EQ(odd[0], 5);
  EXPECT_EQ(odd[2], 3);
  EXPECT_EQ(odd[4], 1);
}

TEST(WmaHelpers, LpcEnvelope) {
  // LSP indices to LPC coefficients against the same products in doubles.
  const uint8_t sets[3][10] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 7, 8, 9, 5, 6, 4, 10, 2, 7}, {7, 15, 15, 15, 15, 15, 15, 15, 7, 7}};
  for (const auto &idx : sets) {
    double want[11];
    // Fills want[0] to want[10]. The leading term has no counterpart in lpc, so the comparison
    // starts at 1 and shifts the index by one.
    wma_test::lsp_inverse_filter(idx, want);
    int32_t lpc[10];
    olmk::wma::lsp_to_lpc(idx, lpc, 10);
    // The decoder stores coefficients with 27 fraction bits and the opposite sign, as predictor
    // terms instead of filter terms.
    for (int i = 1; i <= 10; ++i) EXPECT_NEAR(lpc[i - 1] / 134217728.0, -want[i], 1e-5) << i;
  }
  // A flat inverse filter gives the weight 2^21 - 1 everywhere; others follow
  // |A|^-1/2 within the fourth-root table's accuracy.
  olmk::wma::AudObj o{};
  o.frame = 256;
  olmk::wma::PcInfo pc{};
  std::vector<uint32_t> w(256);
  // The weights are written into this vector through the pointer, so it must hold sfrm_size
  // entries and outlive the calls.
  pc.lpc_w = w.data();
  pc.sfrm_size = 256;
  int32_t zero[10] = {0};
  ASSERT_EQ(olmk::wma::lpc_to_spectrum(&o, &pc, zero), 0);
  for (uint32_t v : w) EXPECT_EQ(v, (1u << 21) - 1);
  EXPECT_EQ(pc.lpc_max, (1u << 21) - 1);
  int32_t lpc[10];
  olmk::wma::lsp_to_lpc(sets[1], lpc, 10);
  ASSERT_EQ(olmk::wma::lpc_to_spectrum(&o, &pc, lpc), 0);
  for (int k = 0; k < 256; k += 5) {
    // Evaluates A = 1 - sum of lpc[i - 1] * e^(-jwi) at w = pi * k / 256. The minus sign matches
    // the stored sign of the coefficients.
    double re = 1, im = 0;
    for (int i = 1; i <= 10; ++i) {
      re -= lpc[i - 1] / 134217728.0 * std::cos(M_PI * k / 256 * i);
      im += lpc[i - 1] / 134217728.0 * std::sin(M_PI * k / 256 * i);
    }
    // re^2 + im^2 is |A|^2, so its fourth root is |A|^1/2. The factor 2097152 is 2^21, the weight
    // of a flat filter.
    const double want = 2097152.0 / std::sqrt(std::sqrt(re * re + im * im));
    EXPECT_NEAR(w[static_cast<size_t>(k)] / want, 1.0, 1e-3) << k;
  }
  // An empty sub-frame is refused with an error code.
  pc.sfrm_size = 0;
  EXPECT_EQ(olmk::wma::lpc_to_spectrum(&o, &pc, lpc), -255);
}

TEST(WmaHelpers, SqrtRatioAndNoise) {
  // Members are in the order exponent, mantissa: 2^30 / 2^30 is 1 and 2^30 / 2^32 is a quarter.
  const olmk::wma::FastFloat one{30, 0x40000000}, quarter{32, 0x40000000}, zero{0, 0};
  olmk::wma::FastFloat r = olmk::wma::sqrt_ratio_ff(one, one);
  EXPECT_EQ(r.m, 0x3FFFFFFE);
  EXPECT_EQ(r.f, 30);
  // The root of 1 / 0.25 is 2: the mantissa is the same as for 1, with the exponent one lower.
  r = olmk::wma::sqrt_ratio_ff(one, quarter);
  EXPECT_EQ(r.m, 0x3FFFFFFE);
  EXPECT_EQ(r.f, 29);
  // Division by zero gives the largest mantissa with exponent 0 instead of trapping, and a zero
  // numerator gives 0.
  r = olmk::wma::sqrt_ratio_ff(one, zero);
  EXPECT_EQ(r.m, 0x7FFFFFFF);
  EXPECT_EQ(r.f, 0);
  r = olmk::wma::sqrt_ratio_ff(zero, one);
  EXPECT_EQ(r.m, 0);
  // The generator's state lives in the object. From a zeroed one the sequence is fixed, so two
  // identical calls return these two different values in this order.
  olmk::wma::AudObj o{};
  EXPECT_EQ(olmk::wma::noise_step(&o), 316845068);
  EXPECT_EQ(olmk::wma::noise_step(&o), 57041107);
}

}  // namespace
