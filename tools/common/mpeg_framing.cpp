/*
 * Finds MPEG audio frames by walking from header to header, without decoding any sound. A header
 * gives its frame's length, and a matching header must sit exactly that far on, which tells a real
 * frame from a chance sync pattern. Free-format headers carry no bit rate, so their length is
 * measured once as a base, which the caller keeps and hands to frame_length for each later frame.
 * The content probe leaves out the tags at both ends, searches for a first frame and then follows
 * the chain. No state is kept between calls.
 */
#include "common/mpeg_framing.h"

#include <cstring>
#include <initializer_list>

namespace olmk_tool {
namespace mpa {

namespace {

uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Bit rates in kbit/s by bit-rate index: MPEG-1 Layers I, II, III, then
// MPEG-2/2.5 Layer I and Layers II/III.
const uint16_t kKbps[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// Frames that must chain for a stream to be recognised by its content.
constexpr int kProbeRun = 3;
// Junk allowed in front of the first frame when probing.
constexpr size_t kProbeSlack = 4096;

}  // namespace

// Reserved field values are refused before h is written, so a false result leaves h as it was.
bool parse_header(const uint8_t *p, size_t left, Header &h) {
  if (left < 4) return false;
  const uint32_t w = be32(p);
  const int version = static_cast<int>((w >> 19) & 3), layer_bits = static_cast<int>((w >> 17) & 3);
  const int bi = static_cast<int>((w >> 12) & 15), fs = static_cast<int>((w >> 10) & 3);
  if ((w >> 21) != 0x7FF || version == 1 || layer_bits == 0 || bi == 15 || fs == 3) return false;
  if (version == 0 && layer_bits != 1) return false;  // MPEG-2.5 is Layer III only
  h.word = w;
  h.version = version;
  h.layer = 4 - layer_bits;
  h.bitrate_index = bi;
  h.fs_index = fs;
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  h.sample_rate = kRates[fs] >> (version == 3 ? 0 : (version == 2 ? 1 : 2));
  h.padding = static_cast<int>((w >> 9) & 1);
  h.mode = static_cast<int>((w >> 6) & 3);
  h.channels = h.mode == 3 ? 1 : 2;
  h.crc = ((w >> 16) & 1) == 0;
  h.samples = h.layer == 1 ? 384 : (h.layer == 2 || version == 3 ? 1152 : 576);
  const int row = version == 3 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  const uint32_t bps = uint32_t{kKbps[row][bi]} * 1000;
  if (bi == 0) {
    h.length = 0;
  } else if (h.layer == 1) {
    h.length = (12 * bps / h.sample_rate + static_cast<uint32_t>(h.padding)) * 4;
  } else {
    const uint32_t slots = h.layer == 3 && version != 3 ? 72 : 144;
    // 128 kbit/s MPEG-1 Layer III at 44100 Hz: 144 * 128000 / 44100 rounds down to 417 bytes, 418
    // with padding.
    h.length = slots * bps / h.sample_rate + static_cast<uint32_t>(h.padding);
  }
  return true;
}

bool same_stream(const Header &a, const Header &b) {
  return a.version == b.version && a.layer == b.layer && a.fs_index == b.fs_index &&
         (a.bitrate_index == 0) == (b.bitrate_index == 0);
}

uint32_t side_info_end(const Header &h) {
  if (h.layer != 3) return 4 + (h.crc ? 2 : 0);
  const uint32_t side = h.version == 3 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
  return 4 + (h.crc ? 2 : 0) + side;
}

uint32_t frame_length(const Header &h, uint32_t free_base) {
  if (h.bitrate_index != 0) return h.length;
  if (free_base == 0) return 0;
  return free_base + static_cast<uint32_t>(h.padding) * (h.layer == 1 ? 4 : 1);
}

uint32_t free_format_base(const uint8_t *data, size_t size, size_t pos, const Header &first) {
  if (first.bitrate_index != 0) return 0;
  const size_t pad = static_cast<size_t>(first.padding) * (first.layer == 1 ? 4 : 1);
  // Starting behind the header and side information keeps bytes in there from passing for the next
  // sync word.
  const size_t min_len = side_info_end(first) + 1;
  for (size_t d = min_len; d <= kMaxFreeFrame && pos + d + 4 <= size; ++d) {
    const uint8_t *p = data + pos + d;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) continue;
    Header next;
    if (!parse_header(p, size - pos - d, next) || !same_stream(first, next)) continue;
    if (d <= pad) continue;
    // The distance includes the first frame's padding: a padded Layer III frame whose successor is
    // 419 bytes on gives a base of 418. The next frame then adds its own padding to that base.
    const uint32_t base = static_cast<uint32_t>(d - pad);
    // The frame after it confirms the length, when the data reaches it.
    const size_t after = pos + d + frame_length(next, base);
    if (after + 4 <= size) {
      Header third;
      // A failed confirmation means the match at d was chance, so the search goes on with longer
      // distances.
      if (!parse_header(data + after, size - after, third) || !same_stream(first, third)) continue;
    }
    return base;
  }
  return 0;
}

size_t id3v2_size(const uint8_t *data, size_t size) {
  size_t pos = 0;
  while (pos + 10 <= size && std::memcmp(data + pos, "ID3", 3) == 0) {
    const uint8_t *h = data + pos;
    const size_t n =
        (size_t(h[6] & 0x7F) << 21) | (size_t(h[7] & 0x7F) << 14) | (size_t(h[8] & 0x7F) << 7) | (h[9] & 0x7F);
    // The size holds 7 bits per byte and leaves out the 10-byte header and the optional footer:
    // size bytes 0, 0, 2, 1 mean 257, so the tag takes 267 bytes, or 277 with a footer. A size
    // that runs past the data is cut to it at the return.
    pos += 10 + n + ((h[5] & 0x10) ? 10 : 0);
  }
  return pos < size ? pos : size;
}

size_t audio_end(const uint8_t *data, size_t size, size_t begin) {
  size_t end = size;
  // The ID3v1 tag goes first because it is the very last thing in a file; only then does an APE
  // footer in front of it line up with end.
  if (end >= begin + 128 && std::memcmp(data + end - 128, "TAG", 3) == 0) end -= 128;
  if (end >= begin + 32 && std::memcmp(data + end - 32, "APETAGEX", 8) == 0) {
    const uint8_t *t = data + end - 32;
    const size_t n = t[12] | (size_t(t[13]) << 8) | (size_t(t[14]) << 16) | (size_t(t[15]) << 24);
    const bool header = (t[23] & 0x80) != 0;
    // The stored size counts the items and the footer but not the header: 200 with the header flag
    // set takes 232 bytes off.
    const size_t total = n + (header ? 32 : 0);
    // A size larger than the bytes present would wrap around below begin, so it leaves no audio at
    // all.
    end = total <= end - begin ? end - total : begin;
  }
  return end;
}

bool tag_at(const uint8_t *p, size_t left) {
  return (left >= 3 && std::memcmp(p, "TAG", 3) == 0) || (left >= 8 && std::memcmp(p, "APETAGEX", 8) == 0);
}

bool find_first_frame(const uint8_t *data, size_t size, size_t from, size_t limit, Frame &out, uint32_t &free_base) {
  // limit bounds where a frame may start, not where it ends, and a frame at limit itself still
  // counts.
  for (size_t pos = from; pos + 4 <= size && pos <= limit; ++pos) {
    if (data[pos] != 0xFF || (data[pos + 1] & 0xE0) != 0xE0) continue;
    Header h;
    if (!parse_header(data + pos, size - pos, h)) continue;
    uint32_t base = 0;
    if (h.bitrate_index == 0) {
      base = free_format_base(data, size, pos, h);
      if (base == 0) continue;
    }
    const uint32_t len = frame_length(h, base);
    const size_t next = pos + len;
    // Without a following header a frame is accepted only if the data or the audio stops right
    // behind it; one cut short by the end of the data is passed over.
    if (next != size && !(next < size && tag_at(data + next, size - next))) {
      Header n;
      if (next + 4 > size || !parse_header(data + next, size - next, n) || !same_stream(h, n)) continue;
    }
    out.pos = pos;
    out.length = len;
    out.header = h;
    free_base = base;
    return true;
  }
  return false;
}

bool looks_like_mpeg_audio(const uint8_t *data, size_t whole) {
  const size_t start = id3v2_size(data, whole);
  const size_t size = audio_end(data, whole, start);
  Frame f;
  uint32_t base = 0;
  if (!find_first_frame(data, size, start, start + kProbeSlack, f, base)) return false;
  size_t pos = f.pos + f.length;
  // The search has already placed the first frame, so two more are checked here. pos never exceeds
  // size, which keeps size - pos from wrapping.
  for (int n = 1; n < kProbeRun; ++n) {
    if (pos == size || tag_at(data + pos, size - pos)) return true;  // a short file that ends on a frame
    Header h;
    if (!parse_header(data + pos, size - pos, h) || !same_stream(f.header, h)) return false;
    const uint32_t len = frame_length(h, base);
    if (len == 0 || pos + len > size) return false;
    pos += len;
  }
  return true;
}

InfoFrame parse_info_frame(const uint8_t *frame, size_t length, const Header &h) {
  InfoFrame info;
  if (h.layer != 3) return info;
  // The offset is taken without the CRC and then also tried 2 bytes on, whatever the CRC bit says:
  // 36 and 38 for MPEG-1 stereo.
  const size_t at = side_info_end(h) - (h.crc ? 2 : 0);
  // Xing/Info, in place of the first frame's main data.
  for (size_t x : {at, at + 2}) {
    if (x + 8 > length) continue;
    const uint8_t *p = frame + x;
    if (std::memcmp(p, "Xing", 4) != 0 && std::memcmp(p, "Info", 4) != 0) continue;
    info.found = info.xing = true;
    const uint32_t flags = be32(p + 4);
    size_t q = x + 8;
    if (flags & 1) {
      // The frame is still reported as found when it ends before the count; frames then stays 0.
      if (q + 4 > length) return info;
      info.frames = be32(frame + q);
      q += 4;
    }
    // Optional fields follow one another only when flagged, so each one present moves the LAME
    // tag: with all four, q ends 120 bytes behind the "Xing" mark.
    if (flags & 2) q += 4;    // bytes
    if (flags & 4) q += 100;  // seek table
    if (flags & 8) q += 4;    // quality
    // LAME tag: 9 bytes of encoder name, then the fields up to the 24 bits
    // of delay and padding at offset 21.
    if (q + 24 <= length && (std::memcmp(frame + q, "LAME", 4) == 0 || std::memcmp(frame + q, "Lavc", 4) == 0 ||
                             std::memcmp(frame + q, "Lavf", 4) == 0)) {
      const uint8_t *d = frame + q + 21;
      info.has_lame = true;
      // Two 12-bit numbers share three bytes: 0x24 0x03 0xE8 gives a delay of 0x240 = 576 and a
      // padding of 0x3E8 = 1000.
      info.delay = (static_cast<uint32_t>(d[0]) << 4) | (d[1] >> 4);
      info.padding = (static_cast<uint32_t>(d[1] & 15) << 8) | d[2];
    }
    return info;
  }
  // VBRI (Fraunhofer) sits 32 bytes behind the header.
  if (36 + 18 <= length && std::memcmp(frame + 36, "VBRI", 4) == 0) {
    info.found = true;
    // The VBRI place does not depend on side information, unlike Xing; its frame count is 14 bytes
    // into the tag.
    info.frames = be32(frame + 36 + 14);
  }
  return info;
}

}  // namespace mpa
}  // namespace olmk_tool
