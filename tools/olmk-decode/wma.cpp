// WMA: reads an ASF file (header object with the audio stream's properties,
// data object of packets read by their own headers), gathers the audio
// stream's media objects and feeds the decoder, advancing by the bytes each
// call consumed. Options (version 3): --bytes 2|3 (16- or 24-bit output),
// --channels 1|2 (downmix), --planar (one buffer per channel).
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "olmk-decode/registry.h"
#include "olmkac/wma.h"

namespace {

using olmk_decode::Input;
using olmk_decode::Options;
using olmk_decode::Output;

const olmk_decode::OptionDef kOptions[] = {
    olmk_tool::choice_opt("--bytes", "2|3", "bytes per output sample (version 3 only)"),
    olmk_tool::flag_opt("--planar", "ask the decoder for one buffer per channel (version 3 only)"),
    olmk_tool::choice_opt("--channels", "1|2", "downmix to mono or stereo (version 3 only)"),
    olmk_tool::flag_opt("--half-rate", "decode a stream above 48 kHz at half its rate (version 3 only)"),
    {},
};

const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kStreamPropsGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kFilePropsGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAudioGuid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

uint64_t le(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

namespace olmk_decode {
namespace asf {

// Media objects of one stream put together from the fragments of data
// packets, in order. Objects that lose a fragment are counted and left out.
struct Reassembly {
  static constexpr uint32_t kMaxObject = 1u << 24;
  bool open = false;
  uint32_t number_ = 0, size_ = 0;
  std::vector<uint8_t> object;
  int lost = 0, lost_pieces = 0;
  void drop_open();
  void fragment(uint32_t number, uint32_t size, uint32_t offset, const uint8_t *data, size_t len,
                std::vector<uint8_t> &out);
};

bool packet_payloads(const uint8_t *packet, size_t size, int stream, Reassembly &ra, std::vector<uint8_t> &out);

}  // namespace asf
}  // namespace olmk_decode

namespace {

struct Stream {
  int number = -1;
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0, avg_bytes = 0, block_align = 0, options = 0, mask = 0, adv = 0;
};

bool probe(const Options &, const Input &file) {
  return file.size() >= 16 && std::memcmp(file.data(), kHeaderGuid, 16) == 0;
}

}  // namespace

namespace olmk_decode {
namespace asf {

// Reads a field whose width is given by a two-bit length type.
bool field(const uint8_t *f, size_t &p, size_t end, int type, uint32_t &v) {
  static const int widths[4] = {0, 1, 2, 4};
  const int w = widths[type & 3];
  if (p + static_cast<size_t>(w) > end) return false;
  v = static_cast<uint32_t>(le(f + p, w));
  p += static_cast<size_t>(w);
  return true;
}

void Reassembly::drop_open() {
  if (!open) return;
  ++lost;
  open = false;
  object.clear();
}

// A fragment of media object `number` at `offset`; `size` is the object's
// size from the replicated data. Complete objects go to `out` in order.
void Reassembly::fragment(uint32_t number, uint32_t size, uint32_t offset, const uint8_t *data, size_t len,
                          std::vector<uint8_t> &out) {
  if (offset == 0 && size == len) {  // whole in one payload
    drop_open();
    out.insert(out.end(), data, data + len);
    return;
  }
  if (offset == 0) {
    drop_open();
    if (size > kMaxObject) {
      ++lost;
      return;
    }
    open = true;
    number_ = number;
    size_ = size;
    object.assign(data, data + len);
  } else if (!open || number != number_ || offset != object.size()) {
    // A piece of an object whose start was lost, or a gap: the object is gone.
    if (open && number == number_) drop_open();
    else if (!open || number != number_) ++lost_pieces;
    return;
  } else {
    object.insert(object.end(), data, data + len);
  }
  if (object.size() > size_) {
    drop_open();
  } else if (object.size() == size_) {
    out.insert(out.end(), object.begin(), object.end());
    open = false;
    object.clear();
  }
}

// One data packet of `size` bytes: the payloads of stream `stream` are
// appended to `out` (through the reassembly for fragments). Returns false
// when the packet's headers do not fit in it.
bool packet_payloads(const uint8_t *f, size_t size, int stream, Reassembly &ra, std::vector<uint8_t> &out) {
  const size_t end = size;
  size_t p = 0;
  if (p >= end) return false;
  if (f[p] & 0x80) {  // error correction data
    if ((f[p] & 0x10) != 0) return false;  // opaque data: no payload parsing information follows
    p += 1 + (f[p] & 0x0F);
  }
  if (p + 2 > end) return false;
  const uint8_t flags = f[p], prop = f[p + 1];
  p += 2;
  uint32_t pkt_len = 0, seq = 0, pad = 0;
  if (!field(f, p, end, flags >> 5, pkt_len) || !field(f, p, end, flags >> 1, seq) || !field(f, p, end, flags >> 3, pad))
    return false;
  p += 6;  // send time, duration
  // An explicit packet length shorter than the packet leaves padding behind.
  size_t body_end = end;
  if (pkt_len != 0 && pkt_len < end) body_end = pkt_len;
  if (pad > body_end) return false;
  body_end -= pad;
  if (p > body_end) return false;
  uint32_t count = 1;
  int len_type = 0;
  const bool multiple = flags & 1;
  if (multiple) {
    if (p >= body_end) return false;
    count = f[p] & 0x3F;
    len_type = f[p] >> 6;
    ++p;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (p >= body_end) return false;
    const int num = f[p++] & 0x7F;
    uint32_t obj = 0, off = 0, rep = 0, len = 0;
    if (!field(f, p, body_end, prop >> 4, obj) || !field(f, p, body_end, prop >> 2, off) ||
        !field(f, p, body_end, prop, rep))
      return false;
    if (rep > body_end - p) return false;
    const uint8_t *rep_data = f + p;
    p += rep;
    if (multiple) {
      if (!field(f, p, body_end, len_type, len)) return false;
    } else {
      len = static_cast<uint32_t>(body_end - p);
    }
    if (len > body_end - p) return false;
    const uint8_t *data = f + p;
    p += len;
    if (num != stream) continue;
    if (rep == 1) {
      // Compressed payload: sub-payloads of one length byte and a whole
      // media object each.
      for (size_t q = 0; q < len;) {
        const size_t n = data[q++];
        if (n > len - q) return false;
        ra.fragment(obj, static_cast<uint32_t>(n), 0, data + q, n, out);
        q += n;
        ++obj;
      }
      continue;
    }
    // Replicated data of eight bytes or more starts with the object's size.
    const uint32_t osize = rep >= 8 ? static_cast<uint32_t>(le(rep_data, 4)) : off + len;
    ra.fragment(obj, osize, off, data, len, out);
  }
  return true;
}

}  // namespace asf
}  // namespace olmk_decode

namespace {

int decode(const Options &opt, const Input &file, Output &pcm) {
  if (file.size() < 30) return olmk_decode::refuse(opt, "ASF: the header object is cut short");
  const size_t hsize = static_cast<size_t>(le(file.data() + 16, 8));
  if (hsize > file.size() || hsize < 30) return olmk_decode::refuse(opt, "ASF: the header object's size is wrong");
  Stream st;
  uint32_t pkt_size = 0;
  for (size_t p = 30; p + 24 <= hsize;) {
    const size_t osize = static_cast<size_t>(le(file.data() + p + 16, 8));
    if (osize < 24 || p + osize > hsize) break;
    const uint8_t *o = file.data() + p;
    if (std::memcmp(o, kFilePropsGuid, 16) == 0 && osize >= 104) pkt_size = static_cast<uint32_t>(le(o + 92, 4));
    if (std::memcmp(o, kStreamPropsGuid, 16) == 0 && osize >= 78 + 18 && std::memcmp(o + 24, kAudioGuid, 16) == 0 &&
        st.number < 0) {
      size_t tsl = static_cast<size_t>(le(o + 64, 4));
      const uint8_t *w = o + 78;
      if (78 + tsl <= osize && tsl >= 18) {
        st.number = static_cast<int>(le(o + 72, 2) & 0x7F);
        st.tag = static_cast<uint16_t>(le(w, 2));
        st.channels = static_cast<uint16_t>(le(w + 2, 2));
        st.rate = static_cast<uint32_t>(le(w + 4, 4));
        st.avg_bytes = static_cast<uint32_t>(le(w + 8, 4));
        st.block_align = static_cast<uint32_t>(le(w + 12, 2));
        st.bits = static_cast<uint16_t>(le(w + 14, 2));
        size_t cb = static_cast<size_t>(le(w + 16, 2));
        if (st.tag == 0xFFFE && cb >= 22 && 18 + cb <= tsl) {
          // WAVE_FORMAT_EXTENSIBLE: channel mask and the sub-format's tag,
          // then the codec's own data.
          st.mask = static_cast<uint32_t>(le(w + 20, 4));
          st.tag = static_cast<uint16_t>(le(w + 24, 2));
          w += 22;
          cb -= 22;
          tsl -= 22;
        }
        if (18 + cb <= tsl) {
          if (st.tag == 0x160 && cb >= 4) st.options = static_cast<uint32_t>(le(w + 18 + 2, 2));
          if (st.tag == 0x161 && cb >= 6) st.options = static_cast<uint32_t>(le(w + 18 + 4, 2));
          if ((st.tag == 0x162 || st.tag == 0x163) && cb >= 18) {
            st.options = static_cast<uint32_t>(le(w + 18 + 14, 2));
            st.mask = static_cast<uint32_t>(le(w + 18 + 2, 4));
            st.adv = static_cast<uint32_t>(le(w + 18 + 16, 2));
          }
        }
      }
    }
    p += osize;
  }
  if (st.number < 0 || pkt_size == 0) return olmk_decode::refuse(opt, "ASF: no audio stream or no packet size");
  if (hsize + 50 > file.size() || std::memcmp(file.data() + hsize, kDataGuid, 16) != 0)
    return olmk_decode::refuse(opt, "ASF: no data object after the header");

  kwma_init();
  // Version 3 only: --bytes 2|3 (16- or 24-bit output), --channels 1|2
  // (downmix), --planar (one buffer per channel).
  const bool v3 = st.tag >= 0x162;
  std::string refusal;
  if (!v3 && (olmk_decode::has_option(opt, "--bytes") || olmk_decode::has_option(opt, "--planar") ||
              olmk_decode::has_option(opt, "--channels")))
    refusal = "--bytes, --channels and --planar apply to WMA version 3 streams only";
  const std::string channels_opt = v3 ? olmk_decode::option_value(opt, "--channels") : std::string();
  const bool planar = v3 && olmk_decode::has_option(opt, "--planar");
  const std::string bytes_opt = v3 ? olmk_decode::option_value(opt, "--bytes") : std::string();
  kwmad_cfg cfg{};
  cfg.layout = planar ? 0 : 1;
  cfg.out_bytes = bytes_opt.empty() ? 0u : static_cast<uint32_t>(std::atoi(bytes_opt.c_str()));
  cfg.out_channels = channels_opt.empty() ? 0u : static_cast<uint32_t>(std::atoi(channels_opt.c_str()));
  cfg.full_rate = v3 && olmk_decode::has_option(opt, "--half-rate") ? 0 : 1;
  cfg.channels = st.channels;
  cfg.sample_rate = st.rate;
  cfg.avg_bytes = st.avg_bytes;
  cfg.block_align = st.block_align;
  cfg.bits = st.bits;
  cfg.enc_options = st.options;
  cfg.channel_mask = st.mask ? st.mask : (st.channels == 1 ? 4u : 3u);
  cfg.adv_options = st.adv;
  cfg.format_tag = st.tag;
  kwmad_hdl *h = nullptr;
  if (refusal.empty()) {
    int32_t err = 0;
    h = kwmad_create(&cfg, &err);
    if (h == nullptr) {
      const char *name = st.tag == 0x160   ? "WMA version 1"
                         : st.tag == 0x161 ? "WMA version 2"
                         : st.tag == 0x162 ? "WMA Pro"
                         : st.tag == 0x163 ? "WMA Lossless"
                                           : "this codec";
      char msg[200];
      std::snprintf(msg, sizeof msg,
                    "ASF audio with format tag 0x%04X (%s, %u channels, %u Hz, %u bits): the decoder refuses it "
                    "(code %d)",
                    st.tag, name, st.channels, st.rate, st.bits, err);
      refusal = msg;
    }
  }

  // The decoder reads up to this many payload bytes per call. Payloads are
  // decoded as the packets that carry them are read: only the bytes not yet
  // consumed are held, so memory stays flat however long the file is.
  constexpr size_t kWindow = 84545;
  std::vector<uint8_t> buf(2 * KWMAD_MAX_BYTES + 64);
  std::vector<std::vector<uint8_t>> plane(8, std::vector<uint8_t>(planar ? 3 * 32768 : 0));
  kcmn_pcm_out out{};
  out.buf[0] = buf.data();
  if (planar)
    for (int c = 0; c < 8; ++c) out.buf[c] = plane[static_cast<size_t>(c)].data();
  std::vector<uint8_t> inter;
  std::vector<uint8_t> data;  // payload bytes from offset `base` of the whole payload on
  size_t base = 0, pos = 0;   // pos: the decoder's offset in the whole payload
  int idle = 0;
  bool stop = h == nullptr;
  // Decodes while at least `want` payload bytes lie ahead of pos (1: all of them).
  auto feed = [&](size_t want) {
    while (!stop && idle < 8 && pos < base + data.size() && base + data.size() - pos >= want) {
      kcmn_bs_in in{};
      in.data = data.data() + (pos - base);
      const size_t left = base + data.size() - pos;
      in.size = static_cast<int32_t>(left > kWindow ? kWindow : left);
      kcmn_frame_info info{};
      const int32_t rc = kwmad_decode(h, &in, &out, &info);
      if (rc != 0) {
        if (!pcm.unit_failed(0, "decoder error " + std::to_string(rc) + " at payload byte " + std::to_string(pos))) {
          stop = true;
          break;
        }
        kwmad_reset(h);
        pos += st.block_align - (pos % st.block_align);
        continue;
      }
      if (info.has_output) {
        pcm.unit_decoded();
        if (!pcm.format(static_cast<uint16_t>(out.channels), out.sample_rate, static_cast<uint16_t>(out.bits))) {
          stop = true;
          break;
        }
      }
      bool wrote = true;
      if (info.has_output && planar) {
        const size_t w = out.bits / 8;
        inter.clear();
        for (uint32_t i = 0; i < out.count[0]; ++i)
          for (uint32_t c = 0; c < out.channels; ++c) {
            const uint8_t *b = plane[c].data() + i * w;
            inter.insert(inter.end(), b, b + w);
          }
        wrote = pcm.write(inter.data(), inter.size());
      } else if (info.has_output) {
        wrote = pcm.write(out.buf[0], out.bytes[0]);
      }
      if (!wrote) {
        stop = true;
        break;
      }
      idle = (info.consumed == 0 && !info.has_output) ? idle + 1 : 0;
      pos += info.consumed;
    }
    // Bytes behind the decoder go, in steps so that the copying stays cheap.
    const size_t done = std::min(pos - base, data.size());
    if (stop || done >= data.size() / 2) {
      const size_t n = stop ? data.size() : done;
      data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      base += n;
    }
  };

  bool truncated = false;
  int bad_packets = 0;
  olmk_decode::asf::Reassembly ra;
  {
    const uint64_t dsize = le(file.data() + hsize + 16, 8);
    const uint64_t npkt = le(file.data() + hsize + 40, 8);
    // The data object's size (0 while unknown, as in broadcast files) or
    // else its packet count bounds the packets; objects may follow it.
    const bool sized = dsize >= 50;
    size_t dend = file.size();
    if (sized && dsize <= file.size() - hsize) dend = hsize + static_cast<size_t>(dsize);
    else if (sized) truncated = true;
    // A window is decoded only once the bytes behind it are known to stay:
    // the last partial packet of the payload is cut off at the end.
    const size_t want = kWindow + st.block_align;
    uint64_t seen = 0;
    size_t p = hsize + 50;
    for (; p + pkt_size <= dend && (sized || npkt == 0 || seen < npkt); p += pkt_size, ++seen) {
      if (!olmk_decode::asf::packet_payloads(file.data() + p, pkt_size, st.number, ra, data)) ++bad_packets;
      file.release_before(p);
      feed(want);
    }
    if (npkt != 0 && seen < npkt) truncated = true;
    if (sized && p < dend) truncated = true;
  }
  const char *in_path = opt.in_path.c_str();
  if (truncated) std::fprintf(stderr, "olmk-decode: %s: ASF: file truncated: decoding the packets it holds\n", in_path);
  if (bad_packets)
    std::fprintf(stderr, "olmk-decode: %s: ASF: %d data packets with broken headers skipped\n", in_path, bad_packets);
  if (ra.open) ++ra.lost;  // the last object never completed
  if (ra.lost || ra.lost_pieces)
    std::fprintf(stderr, "olmk-decode: %s: ASF: %d incomplete media objects left out\n", in_path,
                 ra.lost + ra.lost_pieces);
  // Whole packets only: a trailing partial packet would be read past its end.
  const size_t total = base + data.size();
  if (st.block_align != 0 && total % st.block_align != 0) {
    std::fprintf(stderr, "olmk-decode: %s: ASF: %zu bytes of a partial packet at the end left out\n", in_path,
                 total % st.block_align);
    const size_t cut = total % st.block_align;
    data.resize(data.size() > cut ? data.size() - cut : 0);
    truncated = true;
  }
  if (h == nullptr) return olmk_decode::refuse(opt, refusal);
  feed(1);
  kwmad_delete(h);
  // What decoded is written either way; the status tells that audio is missing.
  return truncated || bad_packets || ra.lost || ra.lost_pieces ? 1 : 0;
}

olmk_decode::Register reg({"wma", "WMA in ASF", 0, kOptions, probe, decode});

}  // namespace
