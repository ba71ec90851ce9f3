/*
 * Produces test signals, runs them through the encoder and measures the result. Samples come from
 * a script by way of signal; encode feeds them frame by frame to one encoder and keeps the blocks
 * together with its bit budget. From there adts frames the blocks for a decoder, and
 * lowest_reservoir replays the budget from the stored sizes without needing the encoder again.
 */
#include "aac/encoder/encoder_util.h"

#include <cstring>

#include "support/test_support.h"

namespace aace_test {

int sf_index(int rate) {
  static const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i)
    if (rates[i] == rate) return i;
  return -1;
}

Encoded encode(const std::vector<int16_t> &pcm, int rate, int channels, int bit_rate, int capacity) {
  Encoded e;
  kaace_cfg cfg{bit_rate, rate, channels};
  int32_t err = 0;
  kaace_hdl *h = kaace_create(&cfg, &err);
  if (!h) {
    e.first_error = err;
    return e;
  }
  e.mean_bits = h->state->mean_bits;
  e.reservoir_size = h->state->res_max;
  const size_t per_call = 1024 * static_cast<size_t>(channels);
  // Rounds up to whole frames before adding the flush: 2500 mono samples make 3 frames, so 5
  // calls.
  const size_t calls = (pcm.size() + per_call - 1) / per_call + 2;
  std::vector<int16_t> in(per_call);
  std::vector<uint8_t> out(static_cast<size_t>(capacity > 0 ? capacity : 1));
  kcmn_frame_info info;
  std::memset(&info, 0, sizeof info);
  for (size_t n = 0; n < calls; ++n) {
    std::fill(in.begin(), in.end(), int16_t{0});
    const size_t at = n * per_call;
    if (at < pcm.size()) std::copy(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(std::min(pcm.size(), at + per_call)), in.begin());
    kcmn_pcm_out p;
    std::memset(&p, 0, sizeof p);
    p.buf[0] = in.data();
    kcmn_bs_in o;
    std::memset(&o, 0, sizeof o);
    o.data = out.data();
    o.size = capacity;
    const int32_t rc = kaace_encode(h, &p, &o, &info);
    // The first error is kept while later calls still run, so blocks has one entry per call.
    if (rc != 0 && e.first_error == 0) e.first_error = rc;
    e.blocks.emplace_back(out.begin(), out.begin() + info.consumed);
    e.window_sequence.push_back(h->state->ics[0].window_sequence);
  }
  kaace_delete(h);
  return e;
}

std::vector<uint8_t> adts(const std::vector<std::vector<uint8_t>> &blocks, int rate, int channels) {
  std::vector<uint8_t> f;
  const unsigned sf = static_cast<unsigned>(sf_index(rate)), ch = static_cast<unsigned>(channels);
  for (const auto &b : blocks) {
    const unsigned len = static_cast<unsigned>(b.size()) + 7;
    // The 13-bit length includes the 7 header bytes and is split into 2, 8 and 3 bits: a block of
    // 300 bytes gives 307, stored as 0, 38 and 3.
    const uint8_t h[7] = {0xFF, 0xF1, static_cast<uint8_t>((1u << 6) | (sf << 2) | (ch >> 2)),
                          static_cast<uint8_t>(((ch & 3u) << 6) | (len >> 11)), static_cast<uint8_t>((len >> 3) & 0xFFu),
                          static_cast<uint8_t>(((len & 7u) << 5) | 0x1Fu), 0xFC};
    f.insert(f.end(), h, h + 7);
    f.insert(f.end(), b.begin(), b.end());
  }
  return f;
}

std::vector<int16_t> signal(const std::string &kind, int rate, int channels, double seconds) {
  char name[128];
  // The name carries all four parameters, so signals with different settings do not share a cached
  // file.
  std::snprintf(name, sizeof name, "aace_%s_%d_%d_%g.s16", kind.c_str(), rate, channels, seconds);
  char args[96];
  std::snprintf(args, sizeof args, " %s %d %d %g", kind.c_str(), rate, channels, seconds);
  const std::string path = olmk_test::make_stream(
      name, "sh '" + olmk_test::source_dir() + "/tests/oracle/aac_encoder/make_signal.sh' {out}" + args);
  return path.empty() ? std::vector<int16_t>{} : olmk_test::read_s16le(path);
}

int64_t lowest_reservoir(const Encoded &e) {
  int64_t level = e.reservoir_size, low = level;
  for (const auto &b : e.blocks) {
    // With 1000 mean bits, a block of 150 bytes lowers the level by 200.
    level += e.mean_bits - 8 * static_cast<int64_t>(b.size());
    if (level > e.reservoir_size) level = e.reservoir_size;
    if (level < low) low = level;
  }
  return low;
}

}  // namespace aace_test
