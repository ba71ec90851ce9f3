// Stream marker, metadata blocks, frame sync search, coded numbers and the
// frame header. The marker, the metadata and the sync search read the
// caller's bytes directly; the frame header goes through the bit reader.
#include <cstring>

#include "flac/flac_internal.h"

namespace {

// Checks the framing around the audio data, in calls that build on one another. kflacd_vld_is_meta
// recognises the start, kflacd_vld_meta fills the streaminfo and reports how many bytes the
// metadata spans, kflacd_bs_search_sync leaves the reader on a plausible header with an empty
// cache, and kflacd_vld_fh decodes that header. The streaminfo has to be filled first, since the
// header may defer to it for rate, depth and blocking mode. The sync test sees four bytes and can
// match audio data by chance, so the header's CRC-8 decides.
constexpr uint8_t kMarker[4] = {0x66, 0x4C, 0x61, 0x43};

inline uint32_t be24(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Reads four bytes, which the caller must have. Besides the sync bits it rejects reserved codes,
// to cut down chance matches: FF F8 C9 18 passes with size code 4, while FF F8 C9 1E fails with
// size code 7.
bool sync_ok(const uint8_t *b) {
  if (b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return false;
  if ((b[2] >> 4) == 0 || (b[2] & 0x0F) == 15) return false;
  if ((b[3] >> 4) > 10) return false;
  const int ss = (b[3] >> 1) & 7;
  return ss != 3 && ss != 7 && (b[3] & 1) == 0;
}

// Number of continuation bytes and value bits for a coded number's first
// byte, or kNotLeadByte when the byte cannot start one.
constexpr int kNotLeadByte = -1;

int utf8_len(uint32_t first, int max_cont, uint32_t *value) {
  int cont;
  if ((first & 0xE0) == 0xC0) cont = 1;
  else if ((first & 0xF0) == 0xE0) cont = 2;
  else if ((first & 0xF8) == 0xF0) cont = 3;
  else if ((first & 0xFC) == 0xF8) cont = 4;
  else if ((first & 0xFE) == 0xFC) cont = 5;
  else if (first == 0xFE) cont = 6;
  else return kNotLeadByte;
  // With five continuation bytes a number has 31 bits and fits uint32_t. The lead byte 0xFE
  // announces six, or 36 bits, and is accepted for the 64-bit reader alone.
  if (cont > max_cont) return kNotLeadByte;
  *value = first & ((1u << (6 - cont)) - 1u);
  return cont;
}

// Each continuation byte appends six bits: C4 80 starts with 4 and gives 4 * 64 + 0 = 256. On
// failure the value is set to all ones, and the bytes read so far stay consumed.
template <typename T>
int32_t read_utf8(kcmn_bsr *r, T *value, int max_cont) {
  const uint32_t first = kcmn_bsr_read(r, 8);
  if ((first & 0x80) == 0) {
    *value = first;
    return 0;
  }
  uint32_t top = 0;
  const int cont = utf8_len(first & 0xFF, max_cont, &top);
  if (cont < 0) {
    *value = static_cast<T>(~T(0));
    return KCMN_ERR_SYNTAX;
  }
  T v = top;
  for (int i = 0; i < cont; ++i) {
    const uint32_t b = kcmn_bsr_read(r, 8);
    if ((b & 0xC0) != 0x80) {
      *value = static_cast<T>(~T(0));
      return KCMN_ERR_SYNTAX;
    }
    v = static_cast<T>((v << 6) | (b & 0x3F));
  }
  *value = v;
  return 0;
}

}  // namespace

extern "C" {

KCMN_API int32_t kflacd_vld_is_meta(const uint8_t *data, int32_t size) {
  // 42 bytes are the marker, a 4-byte block header and the 34-byte streaminfo body, which has to
  // be the first block.
  if (data == nullptr || size < 42) return 0;
  if (std::memcmp(data, kMarker, 4) != 0) return 0;
  return (data[4] & 0x7F) == 0 && be24(data + 5) == 34 ? 1 : 0;
}

// The marker is skipped, not tested. The consumed count adds up declared block lengths, so it can
// exceed size when the last block seen runs past the buffer.
KCMN_API int32_t kflacd_vld_meta(const uint8_t *data, int32_t size, kflacd_streaminfo *si,
                                 uint32_t *consumed) {
  uint32_t used = 4;
  std::memset(si, 0, sizeof *si);
  if (data != nullptr && size >= 8) {
    int64_t pos = 4;
    int64_t left = static_cast<int64_t>(size) - 4;
    for (;;) {
      const uint8_t *h = data + pos;
      const int type = h[0] & 0x7F;
      const bool last = (h[0] & 0x80) != 0;
      const uint32_t len = be24(h + 1);
      if (type == 127) {
        *consumed = used;
        return KCMN_ERR_SYNTAX;
      }
      used += 4;
      if (type == 0) {
        // left still includes this block's header, so 38 is 4 + 34.
        if (left < 38) {
          *consumed = used;
          return KCMN_ERR_TRUNCATED;
        }
        const uint8_t *b = h + 4;
        si->min_block = static_cast<uint16_t>((b[0] << 8) | b[1]);
        si->max_block = static_cast<uint16_t>((b[2] << 8) | b[3]);
        si->min_frame = be24(b + 4);
        si->max_frame = be24(b + 7);
        // The rate is the top 20 bits of three bytes: 0A C4 42 gives 0xAC44, or 44100. The low
        // bits of the third byte belong to the channel count and depth.
        si->sample_rate = be24(b + 10) >> 4;
        // 655350 is 65535 * 10, the highest rate a frame header can spell out in tens of hertz.
        if (si->sample_rate == 0 || si->sample_rate > 655350) {
          *consumed = used;
          return KCMN_ERR_SYNTAX;
        }
        si->channels = static_cast<uint8_t>(((b[12] >> 1) & 7) + 1);
        // The 5-bit depth straddles two bytes and is stored less one: a low bit of 0 followed by
        // F0 gives 15 + 1 = 16.
        si->bits = static_cast<uint8_t>((((b[12] & 1) << 4) | (b[13] >> 4)) + 1);
        si->seen = 1;
        si->fixed_block = si->max_block != 0 && si->max_block == si->min_block;
      }
      used += len;
      if (last) break;
      left -= 4 + static_cast<int64_t>(len);
      pos += 4 + static_cast<int64_t>(len);
      // A further block header needs four bytes. An oversized length makes left negative and stops
      // here too, before h could point outside the data.
      if (left <= 3) break;
    }
  }
  *consumed = used;
  return si->seen ? 0 : KCMN_ERR_SYNTAX;
}

KCMN_API int32_t kflacd_bs_search_sync(kcmn_bsr *r) {
  kcmn_bsr_skip_to_align8(r);
  const uintptr_t end = reinterpret_cast<uintptr_t>(r->last) + 1u;
  uintptr_t s = reinterpret_cast<uintptr_t>(r->next);
  // Six bytes are the shortest header: four fixed, one for the coded number and one for the CRC.
  for (; s < end && end - s >= 6; ++s) {
    if (sync_ok(reinterpret_cast<const uint8_t *>(s))) {
      r->next = reinterpret_cast<const uint8_t *>(s);
      // The cache and bit count are cleared so that the next read starts at the header's first
      // byte instead of on stale bits.
      r->cache = 0;
      r->bits = 0;
      return 0;
    }
  }
  r->next = reinterpret_cast<const uint8_t *>(end);
  r->cache = 0;
  r->bits = 0;
  return KCMN_ERR_NO_SYNC;
}

KCMN_API int32_t kflacd_bs_read_utf8_b32(kcmn_bsr *r, uint32_t *value) {
  return read_utf8<uint32_t>(r, value, 5);
}

KCMN_API int32_t kflacd_bs_read_utf8_b64(kcmn_bsr *r, uint64_t *value) {
  return read_utf8<uint64_t>(r, value, 6);
}

KCMN_API int32_t kflacd_vld_fh(kcmn_bsr *r, const kflacd_streaminfo *si, kflacd_frame_hdr *fh) {
  const int32_t start = olmk::flac::bytes_used(r);
  const uint32_t w = kcmn_bsr_read(r, 32);
  const uint32_t blocking = (w >> 16) & 1;
  const uint32_t bs_code = (w >> 12) & 0xF;
  const uint32_t rate_code = (w >> 8) & 0xF;
  const uint32_t ch_code = (w >> 4) & 0xF;
  const uint32_t size_code = (w >> 1) & 7;
  // The raw codes are stored first and replaced as they are decoded, so a header refused early
  // leaves codes in these fields, not sizes or rates.
  fh->variable = static_cast<uint8_t>(blocking);
  fh->block_size = static_cast<uint16_t>(bs_code);
  fh->sample_rate = rate_code;
  fh->channels = static_cast<uint8_t>(ch_code);
  fh->bits = static_cast<uint8_t>(size_code);

  if (si->seen && si->fixed_block && blocking) return KCMN_ERR_SYNTAX;
  // Frame and sample numbers share one coding, so this choice decides which field is filled and
  // how long a number may be.
  if (!blocking && si->fixed_block) {
    if (kflacd_bs_read_utf8_b32(r, &fh->frame_number) != 0) return KCMN_ERR_SYNTAX;
  } else {
    if (kflacd_bs_read_utf8_b64(r, &fh->sample_number) != 0) return KCMN_ERR_SYNTAX;
  }

  uint32_t block;
  // The explicit size is stored less one, so a byte of 255 means 256 samples. These bytes precede
  // any explicit rate, which fixes the order of the two steps.
  if (bs_code == 6) block = kcmn_bsr_read(r, 8) + 1;
  else if (bs_code == 7) block = kcmn_bsr_read(r, 16) + 1;
  else block = olmk::flac::kBlockSize[bs_code];
  fh->block_size = static_cast<uint16_t>(block);

  uint32_t rate;
  if (rate_code == 0) {
    if (!si->seen) return KCMN_ERR_SYNTAX;
    rate = si->sample_rate;
  } else if (rate_code == 12) {
    rate = kcmn_bsr_read(r, 8) * 1000;
  } else if (rate_code == 13) {
    rate = kcmn_bsr_read(r, 16);
  } else if (rate_code == 14) {
    rate = kcmn_bsr_read(r, 16) * 10;
  } else {
    rate = olmk::flac::kSampleRate[rate_code];
  }
  fh->sample_rate = rate;

  if (ch_code < 8) {
    fh->channels = static_cast<uint8_t>(ch_code + 1);
    fh->decorrelation = 0;
  } else {
    fh->channels = 2;
    // kflacd_vld_sfh uses this code to find the side channel and read it one bit wider.
    fh->decorrelation = static_cast<uint8_t>(ch_code);
  }
  fh->bits = size_code == 0 ? si->bits : olmk::flac::kSampleBits[size_code];

  // A header cut short must not send the CRC over bytes the caller does not have.
  if (olmk::flac::bits_available(r) < 8) return KCMN_ERR_TRUNCATED;
  // Taken before the CRC byte is read, so the sum covers the header from its first sync byte up
  // to, but not including, the stored CRC.
  const int32_t crc_pos = olmk::flac::bytes_used(r);
  const uint32_t coded = kcmn_bsr_read(r, 8);
  uint32_t crc = 0;
  for (int32_t i = start; i < crc_pos; ++i) crc = kflacd_tbl_crc8[crc ^ r->start[i]];
  return crc == coded ? 0 : KCMN_ERR_CORRUPT;
}

}  // extern "C"
