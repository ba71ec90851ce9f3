// Helpers for the tests: where things are, running the stream-making tools,
// and comparing PCM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/wav.h"

namespace olmk_test {

std::string source_dir();                       // the repository
std::string shared_dir();                       // ../shared: testdata/ and tables/
std::string testdata(const std::string &rel);   // shared_dir()/testdata/rel
std::string tables(const std::string &rel);     // shared_dir()/tables/rel
std::string work_dir();                         // build/testwork, created on demand
std::string work_path(const std::string &name); // work_dir()/name
// work_path(name) with this process's id and a serial number before the
// extension: an output file no other test (nor another call here) writes or
// reads at the same time. The caller removes it when done.
std::string private_work_path(const std::string &name);

// Runs a shell command; returns its exit status (0 = success).
int run(const std::string &cmd);
// True when a program is on PATH.
bool have_tool(const std::string &name);

// Makes work_path(name) by running cmd with "{out}" replaced by a temporary
// path, then moving it into place, so tests running in parallel never see a
// half-written file; when two make the same name at once, the first one's
// bytes are kept for both. Returns the final path, or "" when cmd failed.
std::string make_stream(const std::string &name, const std::string &cmd);

std::vector<uint8_t> read_bytes(const std::string &path);
// The committed fixture tests/fixtures/REL as bytes; with OLMK_WRITE_FIXTURES=1
// it is first remade from `made`. Tests compare it with what they make.
std::vector<uint8_t> fixture(const std::string &rel, const std::vector<uint8_t> &made);
std::vector<int16_t> read_s16le(const std::string &path);

// Error figures of a decoded signal against a reference, in LSB.
struct PcmDiff {
  size_t compared = 0;
  size_t length_a = 0, length_b = 0;
  int64_t max_abs = 0;
  double rms = 0;
  double snr_db = 0;  // reference energy over error energy
};
PcmDiff compare_s16(const std::vector<int16_t> &got, const std::vector<int16_t> &ref, size_t skip = 0);
std::string describe(const PcmDiff &d);
// Signal-to-error ratio in dB of the first `channels` of got (`stride`
// interleaved channels, running `delay` frames behind) against ref
// (`channels` interleaved); -100 when got ends before ref does.
double snr_db_delayed(const std::vector<int16_t> &got, const std::vector<int16_t> &ref, size_t delay, int stride,
                      int channels);

// The low 32 bits of v as a signed value: the two's-complement wrap that the
// library's fixed-point code performs explicitly, for reference forms.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Deterministic pseudo-random bytes for robustness tests.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

}  // namespace olmk_test

// Skips the current test when a stream-making tool is missing. CI installs
// every tool, so a skip only happens on a bare developer machine.
#define OLMK_REQUIRE_TOOL(name)                                   \
  do {                                                            \
    if (!olmk_test::have_tool(name)) GTEST_SKIP() << name " is not installed"; \
  } while (0)
