#include "common/wav_writer.h"

#include <unistd.h>

namespace olmk_tool {

namespace {

void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
void put_tag(std::vector<uint8_t> &v, const char *t) { v.insert(v.end(), t, t + 4); }

bool patch32(FILE *f, long at, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
}

// A RIFF size field holds 32 bits; longer data keeps the largest value.
constexpr size_t kOutputBuffer = size_t{1} << 18;

uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

WavWriter::~WavWriter() {
  if (f_) std::fclose(f_);
}

bool WavWriter::open(const std::string &path, bool raw) {
  path_ = path;
  raw_ = raw;
  seekable_ = path != "-";
  if (path == "-") {
    // Standard output carries the PCM alone: the WMA decoders print their
    // corruption notes on standard output, so from here on that goes to
    // standard error and the PCM to a descriptor of its own.
    std::fflush(stdout);
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return false;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || (f_ = fdopen(fd, "wb")) == nullptr) {
      ::close(fd);
      return false;
    }
  } else {
    f_ = std::fopen(path.c_str(), "wb");
  }
  // The PCM comes a frame at a time (a few KB); stdio's default buffer is
  // one block, so without a larger one every frame costs a system call.
  // glibc ignores the size unless it is handed the buffer.
  if (f_) {
    buf_.resize(kOutputBuffer);
    std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
  }
  return f_ != nullptr;
}

bool WavWriter::begin(const WavFormat &fm) {
  if (!f_ || started_) return false;
  started_ = true;
  if (raw_) return true;
  const uint16_t align = fm.block_align ? fm.block_align : static_cast<uint16_t>(fm.channels * ((fm.bits + 7u) / 8u));
  const uint32_t rate = fm.byte_rate ? fm.byte_rate : fm.sample_rate * align;
  std::vector<uint8_t> fmt;
  put16(fmt, fm.format_tag);
  put16(fmt, fm.channels);
  put32(fmt, fm.sample_rate);
  put32(fmt, rate);
  put16(fmt, align);
  put16(fmt, fm.bits);
  if (fm.format_tag != 1) {
    put16(fmt, static_cast<uint32_t>(fm.extra.size()));
    fmt.insert(fmt.end(), fm.extra.begin(), fm.extra.end());
  }
  std::vector<uint8_t> h;
  put_tag(h, "RIFF");
  riff_size_at_ = static_cast<long>(h.size());
  put32(h, 0xFFFFFFFFu);  // patched at close; a reader of an unfinished file sees "to the end"
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, static_cast<uint32_t>(fmt.size()));
  h.insert(h.end(), fmt.begin(), fmt.end());
  if (fmt.size() & 1) h.push_back(0);
  if (fm.fact) {
    put_tag(h, "fact");
    put32(h, 4);
    fact_at_ = static_cast<long>(h.size());
    put32(h, 0);
  }
  put_tag(h, "data");
  data_size_at_ = static_cast<long>(h.size());
  put32(h, 0xFFFFFFFFu);
  ok_ = std::fwrite(h.data(), 1, h.size(), f_) == h.size();
  return ok_;
}

bool WavWriter::write(const void *data, size_t n) {
  if (!f_ || !started_) return false;
  if (n && std::fwrite(data, 1, n, f_) != n) ok_ = false;
  data_bytes_ += n;
  return ok_;
}

bool WavWriter::close() {
  if (!f_) return false;
  bool ok = ok_;
  if (!raw_ && started_) {
    if (data_bytes_ & 1) ok = std::fputc(0, f_) != EOF && ok;
    if (seekable_) {
      const uint64_t header = static_cast<uint64_t>(data_size_at_) + 4;
      ok = patch32(f_, riff_size_at_, clamp32(header - 8 + data_bytes_ + (data_bytes_ & 1))) && ok;
      ok = patch32(f_, data_size_at_, clamp32(data_bytes_)) && ok;
      if (fact_at_ >= 0) ok = patch32(f_, fact_at_, fact_samples_) && ok;
    }
  }
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  return ok;
}

}  // namespace olmk_tool
