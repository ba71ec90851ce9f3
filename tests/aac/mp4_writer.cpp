/*
 * Builds a complete MP4 file in memory, from the innermost boxes outwards. Buf collects big-endian
 * fields, box() and descriptor() put a size in front of a finished body, and cat() joins siblings.
 * write_mp4() fills the boxes that do not depend on file position first, then assembles moov
 * twice, because the chunk offset inside it depends on its own size. The result is ftyp, moov and
 * one mdat holding the units back to back.
 */
#include "aac/mp4_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace aac_test {

namespace {

struct Buf {
  std::vector<uint8_t> b;
  void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v);
  }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
  void bytes(const std::vector<uint8_t> &v) { b.insert(b.end(), v.begin(), v.end()); }
  void fourcc(const char *t) { b.insert(b.end(), t, t + 4); }
};

// The size field includes its own 8 header bytes, so a 4-byte body gives 12.
std::vector<uint8_t> box(const char *type, const std::vector<uint8_t> &body) {
  Buf o;
  o.u32(static_cast<uint32_t>(8 + body.size()));
  o.fourcc(type);
  o.bytes(body);
  return o.b;
}

// Empty parts add nothing, which is how an absent udta drops out of moov.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

void matrix(Buf &o) {
  const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) o.u32(v);
}

// The size is a single byte whose high bit would mean continuation, so bodies must stay below 128
// bytes; with the nesting below that allows an asc of up to 104.
std::vector<uint8_t> descriptor(uint8_t tag, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> d = {tag, static_cast<uint8_t>(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

}  // namespace

std::vector<uint8_t> write_mp4(const std::vector<uint8_t> &asc, const std::vector<std::vector<uint8_t>> &units,
                               uint32_t rate, uint32_t spf, uint16_t channels, uint32_t itunes_delay) {
  const uint32_t n = static_cast<uint32_t>(units.size());
  // Widened before multiplying, so long streams do not overflow; 100 units of 1024 at 48000 give
  // 2133 ms. rate must not be 0.
  const uint64_t samples = uint64_t{n} * spf;
  const uint32_t ms = static_cast<uint32_t>(samples * 1000 / rate);

  Buf ftyp;
  ftyp.fourcc("M4A ");
  ftyp.u32(0);
  ftyp.fourcc("isom");
  ftyp.fourcc("M4A ");
  ftyp.fourcc("mp42");

  Buf mvhd;
  mvhd.zeros(12);
  // The movie timescale is 1000, so mvhd and tkhd carry ms, while mdhd counts samples at rate.
  mvhd.u32(1000);
  mvhd.u32(ms);
  mvhd.u32(0x10000);
  mvhd.u16(0x100);
  mvhd.zeros(10);
  matrix(mvhd);
  mvhd.zeros(24);
  mvhd.u32(2);

  Buf tkhd;
  tkhd.u32(7);
  tkhd.zeros(8);
  tkhd.u32(1);
  tkhd.zeros(4);
  tkhd.u32(ms);
  tkhd.zeros(8);
  tkhd.u16(0);
  tkhd.u16(0);
  tkhd.u16(0x100);
  tkhd.zeros(2);
  matrix(tkhd);
  tkhd.zeros(8);

  Buf mdhd;
  mdhd.zeros(12);
  mdhd.u32(rate);
  mdhd.u32(static_cast<uint32_t>(samples));
  // Language code "und", packed as three 5-bit letters.
  mdhd.u16(0x55C4);
  mdhd.u16(0);

  Buf hdlr;
  hdlr.zeros(8);
  hdlr.fourcc("soun");
  hdlr.zeros(12);
  const std::string name = "SoundHandler";
  hdlr.b.insert(hdlr.b.end(), name.begin(), name.end());
  hdlr.u8(0);

  Buf smhd;
  smhd.zeros(8);
  Buf url;
  // Flag 1 says the media is in this same file, so no URL follows.
  url.u32(1);
  Buf dref;
  dref.u32(0);
  dref.u32(1);
  dref.bytes(box("url ", url.b));

  Buf dcd;  // DecoderConfigDescriptor
  dcd.u8(0x40);
  dcd.u8(0x15);
  dcd.zeros(3);
  dcd.u32(0);
  dcd.u32(0);
  dcd.bytes(descriptor(5, asc));
  Buf esd;
  esd.u16(1);
  esd.u8(0);
  esd.bytes(descriptor(4, dcd.b));
  esd.bytes(descriptor(6, {2}));
  Buf esds;
  esds.u32(0);
  esds.bytes(descriptor(3, esd.b));

  Buf mp4a;
  mp4a.zeros(6);
  mp4a.u16(1);
  mp4a.zeros(8);
  mp4a.u16(channels);
  mp4a.u16(16);
  mp4a.zeros(4);
  // 16.16 fixed point has room for rates up to 65535; mdhd carries the rate in full.
  mp4a.u32(rate << 16);
  mp4a.bytes(box("esds", esds.b));
  Buf stsd;
  stsd.u32(0);
  stsd.u32(1);
  stsd.bytes(box("mp4a", mp4a.b));

  Buf stts;
  stts.u32(0);
  stts.u32(1);
  stts.u32(n);
  stts.u32(spf);
  Buf stsc;
  stsc.u32(0);
  stsc.u32(1);
  stsc.u32(1);
  stsc.u32(n);
  stsc.u32(1);
  Buf stsz;
  stsz.u32(0);
  // A common size of 0 means that one size per unit follows.
  stsz.u32(0);
  stsz.u32(n);
  for (const auto &u : units) stsz.u32(static_cast<uint32_t>(u.size()));

  // The chunk offset depends on the size of moov, which holds it: build
  // moov once with a placeholder, then again with the offset.
  auto moov_with = [&](uint32_t offset) {
    // The offset always takes four bytes, so both passes yield a moov of equal size.
    Buf stco;
    stco.u32(0);
    stco.u32(1);
    stco.u32(offset);
    const auto stbl = box("stbl", cat({box("stsd", stsd.b), box("stts", stts.b), box("stsc", stsc.b),
                                       box("stsz", stsz.b), box("stco", stco.b)}));
    const auto minf = box("minf", cat({box("smhd", smhd.b), box("dinf", box("dref", dref.b)), stbl}));
    const auto mdia = box("mdia", cat({box("mdhd", mdhd.b), box("hdlr", hdlr.b), minf}));
    const auto trak = box("trak", cat({box("tkhd", tkhd.b), mdia}));
    std::vector<uint8_t> udta;
    if (itunes_delay) {
      char text[80];
      // The delay must not exceed samples, or the unsigned difference wraps. For 102400 samples
      // and a delay of 2112 the last field ends in 187C0.
      std::snprintf(text, sizeof text, " 00000000 %08X %08X %016llX", itunes_delay, 0u,
                    static_cast<unsigned long long>(samples - itunes_delay));
      Buf mean, item_name, data, meta, mhdlr;
      mean.u32(0);
      const std::string apple = "com.apple.iTunes", smpb = "iTunSMPB";
      mean.b.insert(mean.b.end(), apple.begin(), apple.end());
      item_name.u32(0);
      item_name.b.insert(item_name.b.end(), smpb.begin(), smpb.end());
      data.u32(1);
      data.u32(0);
      data.b.insert(data.b.end(), text, text + std::strlen(text));
      const auto item = box("----", cat({box("mean", mean.b), box("name", item_name.b), box("data", data.b)}));
      mhdlr.zeros(8);
      mhdlr.fourcc("mdir");
      mhdlr.fourcc("appl");
      mhdlr.zeros(9);
      meta.u32(0);
      meta.bytes(box("hdlr", mhdlr.b));
      meta.bytes(box("ilst", item));
      udta = box("udta", box("meta", meta.b));
    }
    return box("moov", cat({box("mvhd", mvhd.b), trak, udta}));
  };
  const auto head = box("ftyp", ftyp.b);
  const size_t moov_size = moov_with(0).size();
  // The 8 skips the mdat header: with a 28-byte ftyp and a 600-byte moov the first unit starts at
  // 636.
  const auto moov = moov_with(static_cast<uint32_t>(head.size() + moov_size + 8));
  std::vector<uint8_t> data;
  for (const auto &u : units) data.insert(data.end(), u.begin(), u.end());
  return cat({head, moov, box("mdat", data)});
}

}  // namespace aac_test
