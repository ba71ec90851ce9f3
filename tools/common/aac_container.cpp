/*
 * Finds the AAC access units in an ADTS stream or an MP4 file and records each as an offset and
 * size into the caller's buffer, without copying audio. The ADTS path skips leading ID3 tags, then
 * adts_next goes from header to header and searches for the next plausible one when the chain
 * breaks. The MP4 path is one recursive walk: boxes of a track fill cur, the first audio track
 * with a decoder config becomes chosen, and its sample tables are expanded at once. Box order
 * matters, since trex and moof boxes count only after a track has been chosen.
 */
#include "common/aac_container.h"

#include <algorithm>
#include <cstring>

namespace olmk_tool {

namespace {

// These readers check no bounds; the caller must have made sure that 2, 4 or 8 bytes are there.
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t be64(const uint8_t *p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

void say(std::string *why, const char *msg) {
  if (why) *why = msg;
}

// ---- ADTS ----

struct AdtsHeader {
  size_t len = 0, hdr = 0;
  unsigned profile = 0, sf = 0, chcfg = 0, blocks = 1;
  bool crc = false;
};

// Checks the header alone: h.len may still run past the data, which callers must test themselves.
bool adts_header(const uint8_t *d, size_t size, size_t pos, AdtsHeader &h) {
  if (pos > size || size - pos < 7) return false;
  const uint8_t *p = d + pos;
  // The mask leaves out the MPEG version bit and the CRC bit, so F0, F1, F8 and F9 all pass as
  // second byte.
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;  // sync, layer 0
  h.crc = (p[1] & 1) == 0;
  h.profile = p[2] >> 6;
  h.sf = (p[2] >> 2) & 15;
  h.chcfg = ((p[2] & 1u) << 2) | (p[3] >> 6);
  h.len = ((p[3] & 3u) << 11) | (uint32_t{p[4]} << 3) | (p[5] >> 5);
  h.blocks = (p[6] & 3u) + 1;
  // With a CRC, one block gives 7 + 2 = 9 bytes; three blocks give 7 + 6 = 13, for two 16-bit
  // positions and the CRC.
  h.hdr = 7 + (h.crc ? 2 * h.blocks : 0);  // one CRC, or block positions and a CRC
  // Requiring len above hdr leaves at least one payload byte, so len - hdr cannot wrap and a
  // reader stepping by len moves forward.
  return h.sf < 13 && h.len > h.hdr;
}

// A header whose frame ends at the end of the data or at another header.
bool adts_confirmed(const uint8_t *d, size_t size, size_t pos, AdtsHeader &h) {
  if (!adts_header(d, size, pos, h)) return false;
  if (pos + h.len == size) return true;
  AdtsHeader next;
  // One to six bytes left after the frame cannot hold a header, so such a frame is not confirmed.
  return pos + h.len < size && adts_header(d, size, pos + h.len, next);
}

// Next confirmed header at or after from, or size when there is none.
size_t adts_resync(const uint8_t *d, size_t size, size_t from) {
  AdtsHeader h;
  for (size_t q = from; q + 7 <= size; ++q)
    if (d[q] == 0xFF && adts_confirmed(d, size, q, h)) return q;
  return size;
}

// ---- MP4 ----

struct Box {
  const uint8_t *body = nullptr, *end = nullptr;
  char type[5] = {0};
};

// The box at p, or false when it does not fit before end.
bool box_at(const uint8_t *p, const uint8_t *end, Box &b) {
  if (end - p < 8) return false;
  uint64_t size = be32(p);
  size_t hdr = 8;
  if (size == 1) {
    if (end - p < 16) return false;
    size = be64(p + 8);
    hdr = 16;
  } else if (size == 0) {
    size = static_cast<uint64_t>(end - p);
  }
  // A size below the header length would put end before body and could stall a loop over sibling
  // boxes, so it ends the list like a box that does not fit.
  if (size < hdr || size > static_cast<uint64_t>(end - p)) return false;
  std::memcpy(b.type, p + 4, 4);
  b.body = p + hdr;
  b.end = p + size;
  return true;
}

bool is(const Box &b, const char *t) { return std::memcmp(b.type, t, 4) == 0; }

// What one trak box yields. The table pointers lead into the file buffer, at the version and flags
// that open each box body, and stay null until the box is seen. A media_time of -1 means no edit
// gave a start.
struct TrackBoxes {
  uint32_t id = 0, timescale = 0;
  bool audio = false;
  std::vector<uint8_t> asc;
  int64_t media_time = -1;
  uint64_t segment_duration = 0;
  const uint8_t *stsz = nullptr, *stsz_end = nullptr;
  const uint8_t *stsc = nullptr, *stsc_end = nullptr;
  const uint8_t *stco = nullptr, *stco_end = nullptr;
  bool co64 = false;
};

// Reads a length of 7 bits per byte, at most four bytes, with the top bit set on those that have a
// successor, and leaves p behind it. 81 05 gives (1 << 7) | 5 = 133.
size_t desc_len(const uint8_t *&p, const uint8_t *end) {
  size_t n = 0;
  for (int i = 0; i < 4 && p < end; ++i) {
    const uint8_t b = *p++;
    n = (n << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return n;
}

// ES_Descriptor > DecoderConfigDescriptor > DecoderSpecificInfo.
void esds(const uint8_t *p, const uint8_t *end, std::vector<uint8_t> &asc) {
  p += 4;  // version and flags
  while (end - p >= 2) {
    const uint8_t tag = *p++;
    const size_t n = desc_len(p, end);
    // Tags 3 and 4 enclose the descriptors that follow, so just their fixed fields are stepped
    // over and the loop goes on inside them; other tags are skipped whole by their length.
    if (tag == 3) {
      if (end - p < 3) return;
      const uint8_t flags = p[2];
      p += 3;
      if (flags & 0x80) p += 2;
      if ((flags & 0x40) && p < end) p += 1 + *p;
      if (flags & 0x20) p += 2;
      continue;
    }
    if (tag == 4) {
      p += 13;
      continue;
    }
    if (tag == 5) {
      if (n <= static_cast<size_t>(end - p) && n > 0) asc.assign(p, p + n);
      return;
    }
    if (n > static_cast<size_t>(end - p)) return;
    p += n;
  }
}

struct Mp4 {
  const uint8_t *base;
  size_t size;
  AacTrack &out;
  TrackBoxes cur, chosen;
  bool have = false;
  uint32_t movie_timescale = 0;
  uint32_t trex_size = 0;  // default sample size of the chosen track's fragments
  // Fragment state.
  uint32_t frag_default_size = 0;
  uint64_t frag_base = 0, frag_next = 0;
  bool frag_track = false;

  Mp4(const uint8_t *d, size_t n, AacTrack &t) : base(d), size(n), out(t) {}

  void sample_entry(const uint8_t *s, const uint8_t *e) {
    // Sample entry: 8 bytes of box header, 8 of reserved and reference, then
    // the audio fields (28 bytes, 16 or 36 more in QuickTime versions 1 and 2).
    Box b;
    if (!box_at(s, e, b) || !(is(b, "mp4a") || is(b, "enca")) || b.end - b.body < 28) return;
    const uint16_t version = be16(b.body + 8);
    const size_t skip = 28 + (version == 1 ? 16 : (version == 2 ? 36 : 0));
    if (static_cast<size_t>(b.end - b.body) < skip) return;
    // The child boxes go back through walk, so an esds here or inside a QuickTime wave box ends up
    // in cur.asc.
    walk(b.body + skip, b.end, 0);
  }

  // Joins three tables: stsz has the sample sizes, stsc the samples per chunk, stco or co64 the
  // chunk offsets. Samples of a chunk lie back to back, so each offset is the previous one plus
  // its size.
  void track_units() {
    const TrackBoxes &t = chosen;
    if (!t.stsz || !t.stsc || !t.stco) return;
    // A nonzero value is the size of every sample, and no size table is read then.
    const uint32_t fixed = be32(t.stsz + 4);
    uint64_t n = be32(t.stsz + 8);
    // A count no file of this size could hold is cut to what it can.
    const uint64_t room = fixed ? size / fixed : static_cast<uint64_t>(t.stsz_end - t.stsz - 12) / 4;
    if (n > room) n = room;
    // Entry counts are cut to the whole entries the box can hold, so a false count does not lead
    // reads past its end.
    const uint64_t n_stsc = std::min<uint64_t>(be32(t.stsc + 4), static_cast<uint64_t>(t.stsc_end - t.stsc - 8) / 12);
    const size_t w = t.co64 ? 8 : 4;
    const uint64_t n_chunks = std::min<uint64_t>(be32(t.stco + 4), static_cast<uint64_t>(t.stco_end - t.stco - 8) / w);
    uint64_t sample = 0, entry = 0;
    // Chunks count from 1 in stsc but c counts from 0, hence c + 1 in the test. With entries
    // (first chunk 1, 3 samples) and (first chunk 4, 2 samples), c = 0 to 2 take 3 samples each
    // and c = 3 moves on to 2.
    for (uint64_t c = 0; c < n_chunks && sample < n; ++c) {
      while (entry + 1 < n_stsc && be32(t.stsc + 8 + 12 * (entry + 1)) <= c + 1) ++entry;
      if (n_stsc == 0) break;
      const uint32_t per = be32(t.stsc + 8 + 12 * entry + 4);
      const uint8_t *q = t.stco + 8 + w * c;
      uint64_t off = w == 8 ? be64(q) : be32(q);
      for (uint32_t k = 0; k < per && sample < n; ++k, ++sample) {
        const uint32_t sz = fixed ? fixed : be32(t.stsz + 12 + 4 * sample);
        // Written as a subtraction so that off + sz cannot overflow. The first sample outside the
        // file ends the list; those before it stay.
        if (off > size || sz > size - off) return;
        out.units.push_back({static_cast<size_t>(off), sz, 1, 0});
        off += sz;
      }
    }
  }

  // Must run before the trun boxes of its traf: it decides whether they belong to the chosen track
  // and sets their base offset and default sample size.
  void tfhd(const uint8_t *b, const uint8_t *e, uint64_t moof_start) {
    frag_track = false;
    if (e - b < 8) return;
    const uint32_t flags = be32(b) & 0xFFFFFF;
    if (be32(b + 4) != chosen.id) return;
    frag_track = true;
    const uint8_t *p = b + 8;
    frag_base = moof_start;
    frag_default_size = trex_size;
    if (flags & 0x1) {
      if (e - p < 8) return;
      frag_base = be64(p);
      p += 8;
    }
    // Description index and default duration, 4 bytes each when present, come before the default
    // size.
    if (flags & 0x2) p += 4;
    if (flags & 0x8) p += 4;
    if ((flags & 0x10) && e - p >= 4) frag_default_size = be32(p);
    frag_next = frag_base;
  }

  void trun(const uint8_t *b, const uint8_t *e) {
    if (!frag_track || e - b < 8) return;
    const uint32_t flags = be32(b) & 0xFFFFFF;
    uint64_t n = be32(b + 4);
    const uint8_t *p = b + 8;
    uint64_t off = frag_next;
    if (flags & 0x1) {
      if (e - p < 4) return;
      // The offset is signed: with frag_base 1000 and FFFFFFF0 (-16), sign extension and wrapping
      // 64-bit addition give 984.
      off = frag_base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(be32(p))));
      p += 4;
    }
    if (flags & 0x4) p += 4;
    // Each of duration, size, flags and composition offset takes 4 bytes when its flag is set.
    // Flags 0x301 give records of 8 bytes with the size at byte 4, after the duration.
    const size_t per = 4u * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) + ((flags >> 11) & 1));
    if (p > e) return;
    // Without per-sample records the box length sets no limit on n, so the file size divided by
    // the default size does.
    const uint64_t room = per ? static_cast<uint64_t>(e - p) / per : (frag_default_size ? size / frag_default_size : 0);
    if (n > room) n = room;
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t *q = p + per * i;
      if (flags & 0x100) q += 4;
      const uint32_t sz = (flags & 0x200) ? be32(q) : frag_default_size;
      if (off > size || sz > size - off || sz == 0) break;
      out.units.push_back({static_cast<size_t>(off), sz, 1, 0});
      off += sz;
    }
    // A later run without its own data offset continues here.
    frag_next = off;
    out.fragmented = true;
  }

  void walk(const uint8_t *p, const uint8_t *end, int depth) {
    if (depth > 16) return;
    Box b;
    while (box_at(p, end, b)) {
      const uint8_t *c = b.body, *e = b.end;
      const ptrdiff_t n = e - c;
      if (is(b, "moov") || is(b, "mdia") || is(b, "minf") || is(b, "stbl") || is(b, "edts") || is(b, "mvex") ||
          is(b, "wave") || is(b, "udta") || is(b, "ilst")) {
        walk(c, e, depth + 1);
      } else if (is(b, "trak")) {
        cur = TrackBoxes();
        walk(c, e, depth + 1);
        // Decided after the whole trak is read, because handler, config and tables may come in any
        // order inside it.
        if (!have && cur.audio && !cur.asc.empty()) {
          chosen = cur;
          have = true;
          track_units();
        }
      } else if (is(b, "mvhd") && n >= 20) {
        movie_timescale = be32(c + (c[0] == 1 ? 20 : 12));
      } else if (is(b, "tkhd") && n >= 24) {
        cur.id = be32(c + (c[0] == 1 ? 20 : 12));
      } else if (is(b, "mdhd") && n >= 24) {
        // Version 1 has 64-bit creation and modification times, which moves this field from byte
        // 12 to byte 20.
        cur.timescale = be32(c + (c[0] == 1 ? 20 : 12));
      } else if (is(b, "hdlr") && n >= 12) {
        cur.audio = std::memcmp(c + 8, "soun", 4) == 0;
      } else if (is(b, "elst") && n >= 8 && be32(c + 4) >= 1) {
        // The first edit: an empty edit (media time -1) only delays, the
        // next one gives the start.
        const bool v1 = c[0] == 1;
        const size_t w = v1 ? 20 : 12;
        const uint64_t count = std::min<uint64_t>(be32(c + 4), static_cast<uint64_t>(n - 8) / w);
        for (uint64_t i = 0; i < count; ++i) {
          const uint8_t *q = c + 8 + w * i;
          const uint64_t dur = v1 ? be64(q) : be32(q);
          // Signed conversion turns FFFFFFFF into -1, the mark of an empty edit. Edits (500, -1)
          // and (90000, 1024) give media_time 1024 and segment_duration 90000.
          const int64_t mt = v1 ? static_cast<int64_t>(be64(q + 8)) : static_cast<int32_t>(be32(q + 4));
          if (mt < 0) continue;
          cur.media_time = mt;
          cur.segment_duration = dur;
          break;
        }
      } else if (is(b, "stsd") && n >= 8) {
        sample_entry(c + 8, e);
      } else if (is(b, "esds")) {
        esds(c, e, cur.asc);
      } else if (is(b, "stsz") && n >= 12) {
        cur.stsz = c;
        cur.stsz_end = e;
      } else if (is(b, "stsc") && n >= 8) {
        cur.stsc = c;
        cur.stsc_end = e;
      } else if ((is(b, "stco") || is(b, "co64")) && n >= 8) {
        cur.stco = c;
        cur.stco_end = e;
        cur.co64 = is(b, "co64");
      } else if (is(b, "trex") && n >= 20) {
        if (have && be32(c + 4) == chosen.id) trex_size = be32(c + 16);
      } else if (is(b, "meta") && n >= 4) {
        // Full box in MP4, plain in QuickTime: its children start at a box.
        Box first;
        walk(box_at(c + 4, e, first) && (is(first, "hdlr") || is(first, "ilst")) ? c + 4 : c, e, depth + 1);
      } else if (is(b, "----")) {
        itunes(c, e);
      } else if (is(b, "moof") && have) {
        // p still points at the header of the moof box, the default base for its data offsets.
        const uint64_t moof_start = static_cast<uint64_t>(p - base);
        Box t;
        for (const uint8_t *q = c; box_at(q, e, t); q = t.end) {
          if (!is(t, "traf")) continue;
          Box u;
          for (const uint8_t *r = t.body; box_at(r, t.end, u); r = u.end) {
            if (is(u, "tfhd")) tfhd(u.body, u.end, moof_start);
            if (is(u, "trun")) trun(u.body, u.end);
          }
        }
      }
      p = e;
    }
  }

  // iTunes gapless note: "----" with name iTunSMPB and a data box whose text
  // holds hex words: 0, delay, padding, sample count.
  void itunes(const uint8_t *c, const uint8_t *e) {
    Box b;
    bool smpb = false;
    for (const uint8_t *q = c; box_at(q, e, b); q = b.end) {
      // The name has to come before the data box, since smpb is tested when data is met.
      if (is(b, "name") && b.end - b.body >= 12 && std::memcmp(b.body + 4, "iTunSMPB", 8) == 0) smpb = true;
      if (is(b, "data") && smpb && b.end - b.body > 8) {
        uint64_t word[4] = {0, 0, 0, 0};
        // Index of the word being read; -1 until the first hex digit.
        int k = -1;
        bool in_word = false;
        for (const uint8_t *s = b.body + 8; s < b.end && k < 4; ++s) {
          const char ch = static_cast<char>(*s);
          const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
          if (!hex) {
            in_word = false;
            continue;
          }
          if (!in_word && ++k >= 4) break;
          in_word = true;
          const uint64_t v = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
          word[k] = (word[k] << 4) | v;
        }
        // Fewer than four words leave the output untouched. For "00000000 00000840 000001C0
        // 0000000000002710" the delay is 2112 and the sample count 10000.
        if (k >= 3) {
          out.itunes_delay = word[1];
          out.itunes_samples = word[3];
        }
      }
    }
  }
};

}  // namespace

size_t id3v2_size(const uint8_t *d, size_t size) {
  if (size < 10 || std::memcmp(d, "ID3", 3) != 0 || d[3] == 0xFF || d[4] == 0xFF) return 0;
  if ((d[6] | d[7] | d[8] | d[9]) & 0x80) return 0;
  // Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, to which the 10-byte header and an
  // optional 10-byte footer are added.
  const size_t n = (size_t{d[6]} << 21) | (size_t{d[7]} << 14) | (size_t{d[8]} << 7) | d[9];
  const size_t total = 10 + n + ((d[5] & 0x10) ? 10 : 0);
  return total <= size ? total : 0;
}

bool is_adts(const uint8_t *d, size_t size) {
  size_t pos = 0, tag;
  while ((tag = id3v2_size(d + pos, size - pos)) != 0) pos += tag;
  AdtsHeader h;
  return adts_header(d, size, pos, h);
}

bool is_mp4(const uint8_t *d, size_t size) {
  static const char *const kFirst[] = {"ftyp", "moov", "moof", "styp"};
  for (const char *t : kFirst)
    if (size >= 8 && std::memcmp(d + 4, t, 4) == 0) return true;
  return false;
}

const char *const kNoAdtsFrame = "no ADTS frame found";

size_t adts_begin(const uint8_t *d, size_t size, AacTrack &t) {
  size_t pos = 0, tag;
  while ((tag = id3v2_size(d + pos, size - pos)) != 0) pos += tag;
  t.id3_bytes = pos;
  return pos;
}

// Gives the frame at pos and moves pos past it. On false pos is size, so a further call returns
// false too.
bool adts_next(const uint8_t *d, size_t size, size_t &pos, AacTrack &t, AacUnit &u) {
  AdtsHeader h;
  while (pos + 7 <= size) {
    if (!adts_header(d, size, pos, h)) {
      const size_t q = adts_resync(d, size, pos + 1);
      if (q >= size) break;  // trailing bytes that hold no frame (a tag, say)
      ++t.resyncs;
      pos = q;
      continue;
    }
    size_t len = h.len;
    if (pos + len > size) {  // a cut last frame is dropped
      t.cut_bytes = size - pos;
      t.cut_length = len;
      break;
    }
    AdtsHeader next;
    if (pos + len < size && !adts_header(d, size, pos + len, next)) {
      // The length points at no frame: if a frame starts within reach, the
      // length was wrong and this frame ends there.
      const size_t q = adts_resync(d, size, pos + h.hdr + 1);
      // For a length of 400 the new start must lie less than 8992 bytes from pos; otherwise the
      // stated length stands.
      if (q < size && q < pos + 2 * len + 8192) {
        ++t.resyncs;
        len = q - pos;
      }
    }
    if (t.asc.empty()) {
      const unsigned aot = h.profile + 1;
      // Two bytes made from the first frame only: 5 bits object type, 4 bits rate index, 4 bits
      // channels. Profile 1, index 4 and 2 channels give 12 10.
      t.asc = {static_cast<uint8_t>((aot << 3) | (h.sf >> 1)), static_cast<uint8_t>(((h.sf & 1) << 7) | (h.chcfg << 3))};
    }
    u = AacUnit{};
    u.offset = pos + h.hdr;
    u.size = len - h.hdr;
    u.blocks = static_cast<uint8_t>(h.blocks);
    // A single block has its CRC within hdr, already skipped; with several blocks, 2 bytes follow
    // each block in the payload.
    u.crc_after_block = h.crc && h.blocks > 1 ? 2 : 0;
    pos += len;
    return true;
  }
  pos = size;
  return false;
}

bool split_adts(const uint8_t *d, size_t size, AacTrack &t, std::string *why) {
  size_t pos = adts_begin(d, size, t);
  for (AacUnit u; adts_next(d, size, pos, t, u);) t.units.push_back(u);
  if (t.units.empty()) say(why, kNoAdtsFrame);
  return !t.units.empty();
}

bool split_mp4(const uint8_t *d, size_t size, AacTrack &t, std::string *why) {
  Mp4 m(d, size, t);
  // The walk appends to t.units itself through out; the remaining track fields are copied
  // afterwards.
  m.walk(d, d + size, 0);
  if (!m.have) {
    say(why, "no AAC audio track (mp4a with an AudioSpecificConfig) found");
    return false;
  }
  t.asc = m.chosen.asc;
  t.media_time = m.chosen.media_time;
  t.segment_duration = m.chosen.segment_duration;
  t.media_timescale = m.chosen.timescale;
  t.movie_timescale = m.movie_timescale;
  if (t.units.empty()) say(why, "the AAC track has no samples");
  return !t.units.empty();
}

}  // namespace olmk_tool
