/*
 * Reads WAVE files held in memory and builds new ones. Reading walks the RIFF chunks, fills a
 * WavInfo from the fmt chunk and records where the data lies; parse_wav then copies the data out
 * by that location. Writing assembles the whole file in one vector, so its sizes are known before
 * write_file gets it in a single call.
 */
#include "common/wav.h"

#include <cstring>

#include "common/file_util.h"

namespace olmk_tool {

bool parse_wav_fmt(const uint8_t *p, size_t n, WavInfo &out) {
  if (n < 16) return false;
  out.format_tag = rd16le(p);
  out.channels = rd16le(p + 2);
  out.sample_rate = rd32le(p + 4);
  out.byte_rate = rd32le(p + 8);
  out.block_align = rd16le(p + 12);
  out.bits_per_sample = rd16le(p + 14);
  out.fmt_extra.clear();
  if (n >= 18) {
    size_t cb = rd16le(p + 16);
    // With n = 20 and a stated extension of 22 bytes, cb drops to 2, so the copy stays inside the
    // chunk.
    if (cb > n - 18) cb = n - 18;
    out.fmt_extra.assign(p + 18, p + 18 + cb);
  }
  // An extensible header's extra bytes open with two of valid bits and four of channel mask, so
  // the sub-format GUID starts at byte 6; its first two bytes are the tag.
  if (out.format_tag == 0xFFFE && out.fmt_extra.size() >= 8) out.ext_format = rd16le(out.fmt_extra.data() + 6);
  return true;
}

bool parse_wav_header(const uint8_t *f, size_t size, WavInfo &out) {
  if (size < 12 || std::memcmp(f, "RIFF", 4) != 0 || std::memcmp(f + 8, "WAVE", 4) != 0) return false;
  bool have_fmt = false, have_data = false;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t *h = f + pos;
    uint32_t len = rd32le(h + 4);
    size_t body = pos + 8;
    size_t avail = size - body;
    size_t n = len > avail ? avail : len;  // tolerate a data chunk cut short
    if (std::memcmp(h, "fmt ", 4) == 0 && parse_wav_fmt(f + body, n, out)) {
      have_fmt = true;
    } else if (std::memcmp(h, "data", 4) == 0) {
      out.data_offset = body;
      out.data_size = n;
      have_data = true;
    }
    // Chunks are padded to even length, but the stated size leaves the pad out: a 5-byte body puts
    // the next header 8 + 6 = 14 bytes after this one.
    pos = body + n + (n & 1);
  }
  return have_fmt && have_data;
}

bool parse_wav(const std::vector<uint8_t> &f, WavInfo &out) {
  if (!parse_wav_header(f.data(), f.size(), out)) return false;
  out.data.assign(f.begin() + static_cast<long>(out.data_offset),
                  f.begin() + static_cast<long>(out.data_offset + out.data_size));
  return true;
}

static void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
static void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
static void put_tag(std::vector<uint8_t> &v, const char *t) { v.insert(v.end(), t, t + 4); }

bool write_wav(const std::string &path, uint16_t format_tag, uint16_t channels, uint32_t rate, uint16_t bits,
               uint16_t block_align, uint32_t byte_rate, const std::vector<uint8_t> &extra,
               const std::vector<uint8_t> &data, const std::vector<uint8_t> &fact) {
  std::vector<uint8_t> fmt;
  put16(fmt, format_tag);
  put16(fmt, channels);
  put32(fmt, rate);
  put32(fmt, byte_rate);
  put16(fmt, block_align);
  put16(fmt, bits);
  // PCM keeps the bare 16-byte fmt body; other tags get the extension size even when extra is
  // empty, which makes 18.
  if (format_tag != 1) {
    put16(fmt, static_cast<uint32_t>(extra.size()));
    fmt.insert(fmt.end(), extra.begin(), extra.end());
  }
  std::vector<uint8_t> out;
  put_tag(out, "RIFF");
  put32(out, 0);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, static_cast<uint32_t>(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  if (fmt.size() & 1) out.push_back(0);
  if (!fact.empty()) {
    put_tag(out, "fact");
    put32(out, static_cast<uint32_t>(fact.size()));
    out.insert(out.end(), fact.begin(), fact.end());
  }
  put_tag(out, "data");
  put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  // The RIFF size leaves out its own tag and size field: PCM with 4 data bytes and no fact chunk
  // makes a 48-byte file and stores 40.
  uint32_t riff = static_cast<uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &riff, 4);  // little-endian host assumed by the tools
  return write_file(path, out.data(), out.size());
}

bool write_pcm_wav(const std::string &path, uint16_t channels, uint32_t rate, uint16_t bits,
                   const std::vector<uint8_t> &data) {
  uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  return write_wav(path, 1, channels, rate, bits, align, rate * align, {}, data);
}

}  // namespace olmk_tool
