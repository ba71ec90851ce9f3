/*
 * Finds the test inputs, runs outside tools to make streams, reads files back and measures how
 * close two runs of samples are. A stream made by a shell command lands in the work directory
 * under a fixed name, so later calls reuse it; the readers then turn it into bytes or samples for
 * the comparison functions. File and command failures are recorded as test failures and yield an
 * empty result, so a caller must still cope with an empty path or vector.
 */
#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace olmk_test {

std::string source_dir() { return OLMK_SOURCE_DIR; }
std::string shared_dir() { return OLMK_SHARED_DIR; }
std::string testdata(const std::string &rel) { return shared_dir() + "/testdata/" + rel; }
std::string tables(const std::string &rel) { return shared_dir() + "/tables/" + rel; }

std::string work_dir() {
  // The initialiser runs once per process. mkdir makes one level only, so the parent must exist; a
  // directory that is already there is simply kept.
  static std::string dir = [] {
    std::string d = OLMK_WORK_DIR;
    mkdir(d.c_str(), 0755);
    return d;
  }();
  return dir;
}

std::string work_path(const std::string &name) { return work_dir() + "/" + name; }

std::string private_work_path(const std::string &name) {
  static unsigned serial = 0;
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // The process id separates concurrent test programs and the serial separates calls within one:
  // "a.wav" in process 123 becomes "a.p123_0.wav", then "a.p123_1.wav".
  return work_path(stem + ".p" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ext);
}

int run(const std::string &cmd) {
  int rc = std::system(cmd.c_str());
  if (rc == -1) return -1;
  // A command ended by a signal has no exit status, so it is reported as 128.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

bool have_tool(const std::string &name) {
  return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::string make_stream(const std::string &name, const std::string &cmd) {
  std::string final_path = work_path(name);
  struct stat st;
  // Only the name is the cache key: a changed cmd needs a new name or an emptied work directory.
  if (stat(final_path.c_str(), &st) == 0 && st.st_size > 0) return final_path;
  // Keep the extension last so tools that pick the format by name still work.
  const std::string tmp = private_work_path(name);
  std::string c = cmd;
  // Quotes are added here, so cmd must leave {out} bare. The loop ends because the inserted path
  // contains no {out} itself.
  for (size_t p; (p = c.find("{out}")) != std::string::npos;) c.replace(p, 5, "'" + tmp + "'");
  int rc = run(c);
  if (rc != 0 || stat(tmp.c_str(), &st) != 0) {
    std::remove(tmp.c_str());
    ADD_FAILURE() << "stream maker failed (" << rc << "): " << c;
    return "";
  }
  // link() never replaces: when two tests make the same stream at once, the
  // first one wins and both go on with the same bytes.
  if (link(tmp.c_str(), final_path.c_str()) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot place " << final_path;
    std::remove(tmp.c_str());
    return "";
  }
  std::remove(tmp.c_str());
  return final_path;
}

std::vector<uint8_t> read_bytes(const std::string &path) {
  std::vector<uint8_t> v;
  if (!olmk_tool::read_file(path, v)) ADD_FAILURE() << "cannot read " << path;
  return v;
}

std::vector<uint8_t> fixture(const std::string &rel, const std::vector<uint8_t> &made) {
  const std::string path = source_dir() + "/tests/fixtures/" + rel;
  const char *w = std::getenv("OLMK_WRITE_FIXTURES");
  // In write mode the made bytes replace the fixture before it is read back; otherwise made is not
  // used.
  if (w && std::string(w) == "1") {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(made.data(), 1, made.size(), f) != made.size()) ADD_FAILURE() << "cannot write " << path;
    if (f) std::fclose(f);
  }
  return read_bytes(path);
}

std::vector<int16_t> read_s16le(const std::string &path) {
  std::vector<uint8_t> b = read_bytes(path);
  std::vector<int16_t> s(b.size() / 2);
  // Low byte first: 0xFE 0xFF gives 65534, which becomes -2. An odd last byte is dropped.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

PcmDiff compare_s16(const std::vector<int16_t> &got, const std::vector<int16_t> &ref, size_t skip) {
  PcmDiff d;
  d.length_a = got.size();
  d.length_b = ref.size();
  // Only the overlap is measured; a length mismatch shows solely in length_a and length_b.
  size_t n = got.size() < ref.size() ? got.size() : ref.size();
  double err = 0, sig = 0;
  for (size_t i = skip; i < n; ++i) {
    int64_t e = static_cast<int64_t>(got[i]) - ref[i];
    if (std::llabs(e) > d.max_abs) d.max_abs = std::llabs(e);
    err += static_cast<double>(e) * e;
    sig += static_cast<double>(ref[i]) * ref[i];
  }
  d.compared = n > skip ? n - skip : 0;
  d.rms = d.compared ? std::sqrt(err / d.compared) : 0;
  // 999 stands for no error, which also results when nothing was compared.
  d.snr_db = err > 0 ? 10 * std::log10(sig / err) : 999;
  return d;
}

double snr_db_delayed(const std::vector<int16_t> &got, const std::vector<int16_t> &ref, size_t delay, int stride,
                      int channels) {
  double sig = 0, err = 0;
  const size_t frames = ref.size() / static_cast<size_t>(channels);
  for (size_t i = 0; i < frames; ++i) {
    // delay counts frames and stride is got's samples per frame: with delay 2 and stride 2, ref
    // frame 0 meets got[4].
    const size_t gi = (i + delay) * static_cast<size_t>(stride);
    // Output that ends too early scores -100, so it fails any sensible bound.
    if (gi + static_cast<size_t>(channels) > got.size()) return -100;
    for (int c = 0; c < channels; ++c) {
      const double r = ref[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      const double d = got[gi + static_cast<size_t>(c)] - r;
      sig += r * r;
      err += d * d;
    }
  }
  return 10 * std::log10(sig / (err > 0 ? err : 1e-9));
}

std::string describe(const PcmDiff &d) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "compared %zu of %zu/%zu samples: max %lld LSB, rms %.3f LSB, snr %.1f dB",
                d.compared, d.length_a, d.length_b, static_cast<long long>(d.max_abs), d.rms, d.snr_db);
  return buf;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // Xorshift never leaves zero, so seed 0 gives the same bytes as seed 1.
  uint32_t x = seed ? seed : 1;
  for (auto &b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

}  // namespace olmk_test
