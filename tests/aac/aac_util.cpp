/*
 * Turns an ADTS stream into raw access units plus a decoder configuration, runs them through the
 * decoder under test and gathers PCM, errors and stream statistics. Streams and reference output
 * come from shell commands run through make_stream. Tests feed the result of split_adts to
 * decode_all, and unpack widens the PCM bytes to integers for comparison.
 */
#include "aac/aac_util.h"

#include <cstring>

#include "aac/decoder/aacd_records.h"

namespace aac_test {

const char *const kNoTools = "-aac_ms 0 -aac_is 0 -aac_pns 0 -aac_tns 0";

bool split_adts(const std::vector<uint8_t> &f, Adts &a) {
  static const uint32_t rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  0,     0,     0,     0};
  size_t pos = 0;
  while (pos + 7 <= f.size()) {
    const uint8_t *h = f.data() + pos;
    // The mask covers the rest of the sync word and the two layer bits, which must be zero; the
    // MPEG version and CRC flag may take either value.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
    // A cleared low bit means a two-byte CRC follows the seven fixed bytes.
    const size_t hdr = (h[1] & 1) ? 7 : 9;
    const unsigned profile = h[2] >> 6, sf = (h[2] >> 2) & 15, ch = ((h[2] & 1u) << 2) | (h[3] >> 6);
    const size_t len = ((h[3] & 3u) << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
    // The length includes the header, so anything shorter would give a reversed range below.
    // Frames with more than one raw data block are refused too.
    if (len < hdr || pos + len > f.size() || (h[6] & 3) != 0) return false;
    if (a.asc.empty()) {
      // Packs object type (5 bits), rate index (4) and channel configuration (4). Profile 1, index
      // 4 and 2 channels give 0x12 0x10.
      a.asc = {static_cast<uint8_t>(((profile + 1) << 3) | (sf >> 1)), static_cast<uint8_t>(((sf & 1) << 7) | (ch << 3))};
      a.rate = rates[sf];
      a.channel_config = ch;
    }
    a.units.emplace_back(f.begin() + static_cast<long>(pos + hdr), f.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  return !a.units.empty();
}

std::string make_aac(const std::string &name, int channels, int rate, const std::string &bitrate,
                     const std::string &options) {
  // The options stay unquoted so that the shell splits them into separate arguments.
  return olmk_test::make_stream(name, "sh '" + olmk_test::source_dir() + "/tests/oracle/aac/make_aac.sh' {out} " +
                                          std::to_string(channels) + " " + std::to_string(rate) + " " + bitrate +
                                          " " + options);
}

std::vector<int16_t> ffmpeg_s16(const std::string &stream) {
  // Without a slash, find_last_of returns npos and adding 1 wraps to 0, which keeps the whole
  // name.
  const std::string base = stream.substr(stream.find_last_of('/') + 1);
  std::string ref = olmk_test::make_stream(
      base + ".ffmpeg.s16", "ffmpeg -hide_banner -loglevel error -nostdin -y -c:a aac -i '" + stream + "' -f s16le {out}");
  return ref.empty() ? std::vector<int16_t>{} : olmk_test::read_s16le(ref);
}

kaacd_cfg make_cfg(uint32_t layout, uint32_t out_channels, uint32_t fmt) {
  kaacd_cfg c;
  std::memset(&c, 0, sizeof c);
  c.common.layout = layout;
  c.common.out_channels = out_channels;
  c.common.out_bytes = fmt;
  return c;
}

// A failing unit is counted and skipped, adding no PCM, while later units are still decoded. If
// creation fails, slots is left untouched.
Decoded decode_all(const Adts &a, const kaacd_cfg &cfg, std::vector<std::vector<uint8_t>> *slots) {
  Decoded d;
  kaac_init();
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  if (!h) {
    d.first_error = err;
    return d;
  }
  kaacd_decode_asi(h, a.asc.data(), static_cast<uint32_t>(a.asc.size()));
  // Each slot has room for 8 channels of 2048 samples at 3 bytes, as interleaved output puts every
  // channel in slot 0.
  std::vector<std::vector<uint8_t>> bufs(8, std::vector<uint8_t>(8 * 2048 * 3));
  if (slots) slots->assign(8, {});
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  for (const auto &u : a.units) {
    kcmn_bs_in in;
    std::memset(&in, 0, sizeof in);
    in.data = const_cast<uint8_t *>(u.data());
    in.size = static_cast<int32_t>(u.size());
    kcmn_pcm_out out;
    std::memset(&out, 0, sizeof out);
    for (int k = 0; k < 8; ++k) out.buf[k] = bufs[k].data();
    ++d.units;
    const int rc = kaacd_decode(h, &in, &out, &fi);
    if (rc != 0) {
      if (!d.first_error) d.first_error = rc;
      continue;
    }
    if (fi.consumed != u.size()) ++d.bad_consumed;
    const kaacd_work *w = h->work;
    if (!h->elem_from_stream) d.pce_list = true;
    for (int c = 0; c < w->num_ch; ++c) {
      // Sequence 2 is the eight-short-window one. Counting is per channel, so a stereo frame with
      // both channels short adds 2.
      if (w->ch[c].window_sequence == 2) {
        ++d.short_frames;
        if (w->ch[c].num_window_groups < 8) ++d.grouped_frames;
      }
      // Section codebooks are stored 16 entries apart per window group; codebook 11 is the escape
      // codebook.
      for (int g = 0; g < w->ch[c].num_window_groups; ++g)
        for (int i = 0; i < w->ics[c].num_sec[g]; ++i) d.esc_sections += w->ics[c].sect_cb[16 * g + i] == 11;
    }
    d.channels = out.channels;
    d.bits = out.bits;
    d.rate = out.sample_rate;
    if (out.interleaved) {
      d.pcm.insert(d.pcm.end(), bufs[0].begin(), bufs[0].begin() + out.bytes[0]);
    } else if (slots) {
      // Planar output is kept only when the caller passes slots; d.pcm gets nothing from it.
      for (int k = 0; k < 8; ++k)
        if (out.bytes[k]) (*slots)[k].insert((*slots)[k].end(), bufs[k].begin(), bufs[k].begin() + out.bytes[k]);
    }
  }
  kaacd_delete(h);
  return d;
}

// Takes little-endian samples of 8, 16 or 24 bits; an incomplete sample at the end is dropped.
std::vector<int32_t> unpack(const std::vector<uint8_t> &pcm, unsigned bits) {
  std::vector<int32_t> v;
  const size_t b = bits / 8;
  for (size_t i = 0; i + b <= pcm.size(); i += b) {
    if (b == 1) {
      v.push_back(static_cast<int8_t>(pcm[i]));
    } else if (b == 2) {
      v.push_back(static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8)));
    } else {
      const uint32_t u = pcm[i] | (uint32_t{pcm[i + 1]} << 8) | (uint32_t{pcm[i + 2]} << 16);
      // Shifting up puts bit 23 in the sign position, and shifting back extends it: 0xFFFFFE
      // becomes -2.
      v.push_back(static_cast<int32_t>(u << 8) >> 8);
    }
  }
  return v;
}

}  // namespace aac_test
