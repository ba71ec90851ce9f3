// Internal helpers shared by the PCM and ADPCM codecs: where the decoders put
// their samples for each output configuration, and the count checks that
// keep every byte count inside the 32-bit fields of kcmn_pcm_out.
#pragma once

#include <cstdint>
#include <cstring>

#include "olmkac/exports/pcm.h"

namespace olmk::pcm {

// The largest per-slot byte count a kcmn_pcm_out can report.
constexpr uint64_t kMaxSlotBytes = 0xFFFFFFFFull;

// Output of a decoder whose coded data has one channel (G.711, G.726, mono
// IMA and Microsoft ADPCM blocks): duplicated into two channels when the
// configuration asks for two, interleaved in buf[0] or planar in buf[1] and
// buf[2] (the copy into buf[2] is made by finish()).
class MonoOut {
 public:
  MonoOut(const kcmn_cfg &cfg, kcmn_pcm_out *out) : cfg_(cfg), out_(out) {
    two_ = cfg.out_channels == 2;
    dup_ = two_ && cfg.layout == 1;
    dst_ = static_cast<int16_t *>(two_ && !dup_ ? out->buf[1] : out->buf[0]);
  }
  // 0 when n samples per channel can be delivered; -10 when their byte
  // counts would not fit the record's 32-bit fields, -4 when a buffer the
  // configuration needs is missing.
  int check(uint64_t n) const {
    if ((dup_ ? 4 * n : 2 * n) > kMaxSlotBytes) return KCMN_ERR_CORRUPT;
    if (n == 0) return 0;
    return dst_ != nullptr && !(two_ && !dup_ && out_->buf[2] == nullptr) ? 0 : KCMN_ERR_ARG;
  }
  bool duplicating() const { return dup_; }
  int16_t *dst() const { return dst_; }
  void put(int32_t s) {
    const int16_t v = static_cast<int16_t>(s);
    *dst_++ = v;
    if (dup_) *dst_++ = v;
  }
  // Fills the PCM record for n samples per channel; the samples are in place.
  void finish(uint64_t n) const {
    const uint32_t n32 = static_cast<uint32_t>(n);
    if (two_ && !dup_) {
      if (n) std::memcpy(out_->buf[2], out_->buf[1], 2 * n);
      out_->count[1] = out_->count[2] = n32;
      out_->bytes[1] = out_->bytes[2] = 2 * n32;
      out_->interleaved = 0;
      out_->channels = 2;
    } else if (dup_) {
      out_->count[0] = 2 * n32;
      out_->bytes[0] = 4 * n32;
      out_->interleaved = 1;
      out_->channels = 2;
    } else {
      out_->count[0] = n32;
      out_->bytes[0] = 2 * n32;
      out_->interleaved = cfg_.layout == 1 ? 1 : 0;
      out_->channels = 1;
    }
    out_->bits = 16;
  }

 private:
  const kcmn_cfg &cfg_;
  kcmn_pcm_out *out_;
  bool two_ = false, dup_ = false;
  int16_t *dst_ = nullptr;
};

// Output of a decoder whose coded data has two channels (stereo IMA and
// Microsoft ADPCM blocks): planar, interleaved, or averaged to one channel.
class StereoOut {
 public:
  StereoOut(const kcmn_cfg &cfg, kcmn_pcm_out *out) : cfg_(cfg), out_(out) {
    mix_ = cfg.out_channels == 1;
    planar_ = !mix_ && cfg.layout == 0;
    if (planar_) {
      l_ = static_cast<int16_t *>(out->buf[1]);
      r_ = static_cast<int16_t *>(out->buf[2]);
    } else {
      l_ = static_cast<int16_t *>(out->buf[0]);
    }
  }
  int check(uint64_t n) const {
    if ((mix_ || planar_ ? 2 * n : 4 * n) > kMaxSlotBytes) return KCMN_ERR_CORRUPT;
    if (n == 0) return 0;
    return l_ != nullptr && (!planar_ || r_ != nullptr) ? 0 : KCMN_ERR_ARG;
  }
  void put(int32_t left, int32_t right) {
    if (mix_) {
      *l_++ = static_cast<int16_t>((left + right) >> 1);
    } else if (planar_) {
      *l_++ = static_cast<int16_t>(left);
      *r_++ = static_cast<int16_t>(right);
    } else {
      *l_++ = static_cast<int16_t>(left);
      *l_++ = static_cast<int16_t>(right);
    }
  }
  void finish(uint64_t n) const {
    const uint32_t n32 = static_cast<uint32_t>(n);
    if (mix_) {
      out_->count[0] = n32;
      out_->bytes[0] = 2 * n32;
      out_->interleaved = cfg_.layout == 1 ? 1 : 0;
      out_->channels = 1;
    } else if (planar_) {
      out_->count[1] = out_->count[2] = n32;
      out_->bytes[1] = out_->bytes[2] = 2 * n32;
      out_->interleaved = 0;
      out_->channels = 2;
    } else {
      out_->count[0] = 2 * n32;
      out_->bytes[0] = 4 * n32;
      out_->interleaved = 1;
      out_->channels = 2;
    }
    out_->bits = 16;
  }

 private:
  const kcmn_cfg &cfg_;
  kcmn_pcm_out *out_;
  bool mix_ = false, planar_ = false;
  int16_t *l_ = nullptr, *r_ = nullptr;
};

}  // namespace olmk::pcm
