// The demo tools as a user meets them: options before or after the file
// names, refusals of bad command lines before any decoding, the exit status
// and the one-line summary of failed access units, and WAVE files whose
// sizes are right although they were written while decoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/file_util.h"
#include "common/mpeg_framing.h"
#include "common/wav.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The starting status of -1 equals none of the exit codes the tests expect (0, 1 and 2), so a
// Result that was not filled in cannot pass for a finished run.
struct Result {
  int status = -1;  // exit status, 128 when the tool did not exit normally
  std::string err;  // what it wrote to stderr
};

// Quotes a path for the shell, so spaces and other special characters in it reach the tool
// unchanged. The string must not hold a single quote itself, since that would end the quoting
// early.
std::string q(const std::string &s) { return "'" + s + "'"; }

// Test programs run in parallel: each run gets its own message file.
Result run_tool(const std::string &tool, const std::string &args) {
  // The process id keeps two test programs apart and the serial number keeps two runs of one
  // program apart: process 4711 writes cli_stderr_4711_0.txt, then cli_stderr_4711_1.txt.
  static int serial = 0;
  const std::string err =
      olmk_test::work_path("cli_stderr_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".txt");
  Result r;
  // args goes to the shell as it stands, so it can carry several options at once and the caller
  // has to quote the paths in it. Only stderr is captured here; a test that needs standard output
  // builds its own command for olmk_test::run.
  r.status = olmk_test::run(q(tool) + " " + args + " 2>" + q(err));
  const Bytes e = olmk_test::read_bytes(err);
  r.err.assign(e.begin(), e.end());
  std::remove(err.c_str());
  return r;
}

Result decode(const std::string &args) { return run_tool(OLMK_DECODE_TOOL, args); }

// Written under a private name, then renamed: a test running at the same
// time never sees half a file.
std::string write_bytes(const std::string &name, const Bytes &b) {
  // The temporary file lies in the same directory as the final one, so the rename stays within one
  // file system and replaces an older copy in a single step.
  const std::string p = olmk_test::work_path(name), tmp = p + "." + std::to_string(getpid());
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one. The path is therefore returned even when writing failed, with the
  // test already marked as failed.
  EXPECT_TRUE(olmk_tool::write_file(tmp, b.data(), b.size()));
  EXPECT_EQ(std::rename(tmp.c_str(), p.c_str()), 0);
  return p;
}

// A length beyond the end is clamped, so cut(b, n) with n above b.size() gives a full copy instead
// of reading past the data.
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }

// Copies of the sample streams, one per format, made cheaply.
struct Samples {
  // These are plain paths; they still need q() before they go into a command line.
  std::string mpeg, aac, flac, wma, alaw;
};

const Samples &samples() {
  // Built once per process, on the first call, and shared by the tests after that. When ffmpeg is
  // missing, make_stream gives an empty alaw path while the other members stay usable, so a test
  // that uses alaw has to ask for ffmpeg first.
  static Samples s = [] {
    Samples x;
    x.mpeg = write_bytes("cli_l2.mp2", olmk_test::read_bytes(olmk_test::testdata("mpeg_audio/l2-fl13.bit")));
    x.aac = olmk_test::testdata("aac/gst_BBB_32k_heaacv2.adts.aac");
    x.flac = olmk_test::testdata("flac/subset_01_-_blocksize_4096.flac");
    x.wma = olmk_test::testdata("wma/quodlibet_silence-1.wma");
    x.alaw = olmk_test::make_stream("cli_alaw.wav",
                                    "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i "
                                    "'sine=frequency=500:duration=0.5' -ac 1 -ar 8000 -c:a pcm_alaw {out}");
    return x;
  }();
  return s;
}

TEST(DecodeCli, OptionsBeforeOrAfterTheFilesGiveTheSameOutput) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Samples &s = samples();
  struct Case {
    std::string in, opts;
  };
  const Case cases[] = {{s.mpeg, "--channels 2"},
                        {s.aac, "--channels 1"},
                        {s.flac, "--bytes 2"},
                        {s.wma, "--keep-going"},
                        {s.alaw, "--planar --channels 2"}};
  for (const auto &c : cases) {
    const std::string a = olmk_test::work_path("cli_order_a.raw"), b = olmk_test::work_path("cli_order_b.raw");
    const Result before = decode(c.opts + " --raw " + q(c.in) + " " + q(a));
    // The equals sign turns the flag --raw into an option with a value, which must be refused with
    // status 2. The output compared below comes from the after2 run, not from this one.
    const Result after = decode(q(c.in) + " " + q(b) + " --raw=" + " " + c.opts);
    ASSERT_EQ(before.status, 0) << c.in << ": " << before.err;
    EXPECT_EQ(after.status, 2) << "a flag with a value is refused";
    const Result after2 = decode(q(c.in) + " " + q(b) + " " + c.opts + " --raw");
    ASSERT_EQ(after2.status, 0) << c.in << ": " << after2.err;
    // Both files keep their names from one case to the next. The two ASSERTs on the status come
    // before this read, so output left by an earlier case is not compared in place of a failed
    // run's.
    const Bytes x = olmk_test::read_bytes(a), y = olmk_test::read_bytes(b);
    // Two empty files would compare equal, so the comparison below means something only once the
    // output is known to hold samples.
    EXPECT_FALSE(x.empty()) << c.in;
    EXPECT_EQ(x, y) << c.in;
  }
}

TEST(DecodeCli, WaveSizesArePatchedAfterStreaming) {
  const Samples &s = samples();
  for (const std::string &in : {s.mpeg, s.flac}) {
    const std::string raw = olmk_test::work_path("cli_sz.raw"), wav = olmk_test::work_path("cli_sz.wav");
    // The raw output serves as the reference: the WAVE file made next from the same input must
    // carry exactly these bytes in its data chunk.
    ASSERT_EQ(decode(q(in) + " " + q(raw) + " --raw").status, 0);
    ASSERT_EQ(decode(q(in) + " " + q(wav)).status, 0);
    const Bytes r = olmk_test::read_bytes(raw), w = olmk_test::read_bytes(wav);
    olmk_tool::WavInfo info;
    ASSERT_TRUE(olmk_tool::parse_wav(w, info));
    EXPECT_EQ(info.data, r) << in;
    // The RIFF size at byte 4 counts what follows the first 8 bytes. The data size sits at byte 40
    // when a 16-byte fmt chunk is directly followed by the data chunk: 12 + 8 + 16 + 4 = 40. With
    // 1000 bytes of PCM the file has 1044 bytes and the two fields read 1036 and 1000. A longer
    // header would move the second field and break the check below.
    EXPECT_EQ(olmk_tool::rd32le(&w[4]), w.size() - 8) << in;
    EXPECT_EQ(olmk_tool::rd32le(&w[40]), r.size()) << in;
    // A pipe in and out: the same samples.
    const std::string piped = olmk_test::work_path("cli_sz_pipe.raw");
    // The shell returns the status of the last command in a pipe, so the 0 expected here is the
    // decoder's, not that of cat.
    ASSERT_EQ(olmk_test::run("cat " + q(in) + " | " + q(OLMK_DECODE_TOOL) + " - - --raw >" + q(piped)), 0);
    EXPECT_EQ(olmk_test::read_bytes(piped), r) << in;
  }
}

// The WMA decoders print a note on standard output where they meet a
// corrupt bit stream: PCM written to standard output stays free of it.
TEST(DecodeCli, LibraryNotesStayOutOfPcmOnStandardOutput) {
  Bytes lossless = olmk_test::read_bytes(olmk_test::testdata("wma/taglib_lossless.wma"));
  ASSERT_GT(lossless.size(), 1000u);
  // Overwrites 64 bytes from the middle on and leaves the length as it is. The size check above
  // keeps the range inside the file: with 1001 bytes it would cover 500 to 563.
  std::fill(lossless.begin() + static_cast<long>(lossless.size() / 2),
            lossless.begin() + static_cast<long>(lossless.size() / 2 + 64), 0x55);
  const std::string in = q(write_bytes("cli_notes.wma", lossless));
  const std::string file = olmk_test::work_path("cli_notes.raw"), piped = olmk_test::work_path("cli_notes_pipe.raw"),
                    err = olmk_test::work_path("cli_notes.err");
  // The status is not checked because the input is damaged on purpose; what counts is the PCM,
  // which the second run must reproduce. Both runs need --keep-going so that they go on past the
  // damage in the same way.
  decode(in + " " + q(file) + " --raw --keep-going");
  olmk_test::run(q(OLMK_DECODE_TOOL) + " " + in + " - --raw --keep-going >" + q(piped) + " 2>" + q(err));
  const Bytes e = olmk_test::read_bytes(err);
  // Shows that the note really was printed in this run. Without it, the comparison below would
  // pass even if the damage had gone unnoticed and there had been nothing to keep out of the PCM.
  EXPECT_NE(std::string(e.begin(), e.end()).find("corruption"), std::string::npos);
  const Bytes f = olmk_test::read_bytes(file);
  EXPECT_FALSE(f.empty());
  EXPECT_EQ(olmk_test::read_bytes(piped), f);
}

// Frame starts of an MPEG audio stream.
std::vector<size_t> mpeg_frames(const Bytes &f) {
  std::vector<size_t> at;
  olmk_tool::mpa::Header h;
  // Steps from header to header without searching for a sync word, so the stream must begin with a
  // frame and the list ends at the first place where no header parses. A length of 0, as
  // free-format headers give, also ends it; otherwise pos would stand still.
  for (size_t pos = 0; olmk_tool::mpa::parse_header(f.data() + pos, f.size() - pos, h) && h.length; pos += h.length)
    at.push_back(pos);
  return at;
}

// Access units of an ADTS stream.
std::vector<std::pair<size_t, size_t>> adts_frames(const Bytes &f) {
  std::vector<std::pair<size_t, size_t>> at;
  for (size_t pos = 0; pos + 7 <= f.size();) {
    // The 13-bit frame length, header included, is spread over three bytes: 2 bits, 8 bits and 3
    // bits. A length of 2500 is stored as 1, 56 and 4, since 2048 + 56 * 8 + 4 = 2500.
    const size_t len = ((f[pos + 3] & 3u) << 11) | (size_t{f[pos + 4]} << 3) | (f[pos + 5] >> 5);
    // A length below the 7 bytes of the header cannot be right, and a length of 0 would keep the
    // loop at the same position for ever.
    if (len < 7) break;
    // The length is taken from the header without a check against the end of f, so the last entry
    // may reach past it. An entry followed by another one lies wholly inside.
    at.emplace_back(pos, len);
    pos += len;
  }
  return at;
}

// Each line: a command line, the exit status and a piece of the message.
TEST(DecodeCli, RefusalsAndFailuresTable) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Samples &s = samples();
  const std::string out = q(olmk_test::work_path("cli_table.wav"));
  const Bytes flac = olmk_test::read_bytes(s.flac);
  Bytes flac_damaged = flac;
  // XOR with a nonzero value is sure to change each of these 400 bytes, which filling with a
  // constant would not be. The file has to be at least 200400 bytes long.
  for (size_t i = 200000; i < 200400; ++i) flac_damaged[i] ^= 0x5A;
  const std::string flac_bad = q(write_bytes("cli_damaged.flac", flac_damaged));
  // A FLAC file starts with 4 bytes of marker, a 4-byte block header and 34 bytes of STREAMINFO,
  // 42 in all, so 30 bytes end inside the stream's description. The cut at 300000 bytes below
  // keeps that description and ends among the audio frames.
  const std::string flac_cut = q(write_bytes("cli_cut.flac", cut(flac, 30)));
  const std::string flac_cut_mid = q(write_bytes("cli_cut_mid.flac", cut(flac, 300000)));
  const std::string ima = olmk_test::make_stream(
      "cli_ima.wav",
      "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i 'sine=frequency=500:duration=0.5' "
      "-ac 2 -ar 8000 -c:a adpcm_ima_wav {out}");
  const Bytes ima_bytes = olmk_test::read_bytes(ima);
  // Taking 100 bytes off the end leaves the last block incomplete; it is the one failed unit in
  // the "1 of 4" that the table expects with --keep-going.
  const std::string ima_cut = q(write_bytes("cli_cut_ima.wav", cut(ima_bytes, ima_bytes.size() - 100)));
  const Bytes alaw = olmk_test::read_bytes(s.alaw);
  // Even the shortest usual WAVE header takes 44 bytes, so 40 leave no sample data at all.
  const std::string alaw_cut = q(write_bytes("cli_cut.wav", cut(alaw, 40)));
  // MPEG audio: Layer III side information of frame 10 made impossible
  // (big_values above 288); a stream cut inside a frame.
  const Bytes l3_clean = olmk_test::read_bytes(olmk_test::testdata("mpeg_audio/l3-he_44khz.bit"));
  Bytes l3 = l3_clean;
  const std::vector<size_t> at = mpeg_frames(l3);
  // The exact count is part of the "1 of 410" message in the table, and it makes the indexes 10
  // and 15 below valid.
  ASSERT_EQ(at.size(), 410u);
  // Starts 4 bytes in, so the frame header survives and the frames behind it are still found. The
  // tool counts access units from 1, hence index 10 here is unit 11 in the messages.
  std::fill(l3.begin() + static_cast<long>(at[10] + 4), l3.begin() + static_cast<long>(at[10] + 20), 0xFF);
  const std::string mp3_bad = q(write_bytes("cli_damaged.mp3", l3));
  // Keeps 100 bytes of the frame at index 15, the figure in the "(100 of" message. Such an
  // incomplete last frame is reported but still gives status 0.
  const std::string mp3_cut = q(write_bytes("cli_cut.mp3", cut(l3_clean, at[15] + 100)));
  const std::string mp3_junk = q(write_bytes("cli_junk.mp3", olmk_test::random_bytes(5000, 3)));
  // AAC: one raw data block overwritten; a stream cut inside a frame.
  Bytes adts = olmk_test::read_bytes(s.aac);
  const auto units = adts_frames(adts);
  ASSERT_GT(units.size(), 10u);
  // Leaves the first 9 bytes alone, which cover the 7-byte header and a CRC if there is one, so
  // the length stays readable and the following units keep their places. The range ends inside the
  // buffer because more units follow. Index 5 is unit 6 in the messages.
  std::fill(adts.begin() + static_cast<long>(units[5].first + 9),
            adts.begin() + static_cast<long>(units[5].first + units[5].second), 0xFF);
  const std::string aac_bad = q(write_bytes("cli_damaged.aac", adts));
  // The file is read again because adts has been damaged by now; the offsets in units still hold
  // for the clean bytes. The 20 bytes kept of the last frame appear in its message.
  const std::string aac_cut = q(write_bytes("cli_cut.aac", cut(olmk_test::read_bytes(s.aac), units[8].first + 20)));
  const std::string wma_cut =
      q(write_bytes("cli_cut.wma", cut(olmk_test::read_bytes(s.wma), olmk_test::read_bytes(s.wma).size() / 2)));
  // WMA: 3000 bytes of noise in the middle of a version 2 stream.
  const std::string wma2 =
      olmk_test::make_stream("cli_v2.wma",
                             "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i "
                             "'sine=frequency=440:duration=4:sample_rate=16000' -c:a wmav2 -b:a 32k {out}");
  Bytes wma_bytes = olmk_test::read_bytes(wma2);
  // Makes room for the noise: with 8001 bytes the copy below would run from 4000 to 6999. It
  // overwrites in place, so the file keeps its length.
  ASSERT_GT(wma_bytes.size(), 8000u);
  const Bytes noise = olmk_test::random_bytes(3000, 5);
  std::copy(noise.begin(), noise.end(), wma_bytes.begin() + static_cast<long>(wma_bytes.size() / 2));
  const std::string wma_bad = q(write_bytes("cli_damaged.wma", wma_bytes));
  // Quoted for use in the table. The file behind pcm holds A-law, which is why its rows expect
  // messages about G.711 and not about plain PCM.
  const std::string mpeg = q(s.mpeg), aac = q(s.aac), fl = q(s.flac), wma = q(s.wma), pcm = q(s.alaw);
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // Status 2 stands for a command line refused on its own terms, 1 for input that is refused or
  // has failed units, and 0 also covers a last frame cut short. Decoding on with --keep-going does
  // not turn a 1 into a 0. The --planar row for WMA expects 1 because that refusal depends on the
  // stream's version, which is known only after reading it.
  const Case cases[] = {
      // Bad command lines, for every format: exit 2 before the file is read.
      {"--frobnicate " + mpeg + " " + out, 2, "unknown option --frobnicate"},
      {aac + " " + out + " -x", 2, "unknown option -x"},
      {fl + " --no-such " + out, 2, "unknown option --no-such"},
      {wma + " " + out + " --gapless", 2, "unknown option --gapless"},
      {"--bits=16 " + pcm + " " + out, 2, "unknown option --bits"},
      {aac + " " + out + " --channels", 2, "--channels wants a value"},
      {fl + " " + out + " --bytes 9", 2, "--bytes wants"},
      {pcm + " " + out + " --g726 48", 2, "--g726 wants 16|24|32|40"},
      {wma + " " + out + " --bytes x", 2, "--bytes wants"},
      {mpeg + " " + out + " --channels=-1", 2, "--channels wants"},
      {mpeg, 2, "wants an input and an output file"},
      {mpeg + " " + out + " extra", 2, "wants two file names"},
      // Options of another format.
      {mpeg + " " + out + " --sbr-mode 1", 2, "--sbr-mode does not apply to MPEG audio"},
      {aac + " " + out + " --8bit", 2, "--8bit does not apply to AAC"},
      {fl + " " + out + " --planar", 2, "--planar does not apply to FLAC"},
      {wma + " " + out + " --8bit", 2, "--8bit does not apply to WMA"},
      {pcm + " " + out + " --bytes 2", 2, "--bytes does not apply to G.711"},
      {pcm + " " + out + " --channels 0", 2, "--channels wants a number 1..2"},
      {wma + " " + out + " --planar", 1, "version 3 streams only"},
      // Streams refused or cut short, damaged access units.
      {mp3_bad + " " + out, 1, "access unit 11 failed: MPEG audio frame at byte"},
      {mp3_bad + " " + out, 1, "decoding stopped at the failed access unit 11 (--keep-going decodes on)"},
      {"--keep-going " + mp3_bad + " " + out, 1, "1 of 410 access units failed; silence written in their place"},
      {mp3_cut + " " + out, 0, "the stream ends inside its last frame (100 of"},
      {mp3_junk + " " + out + " --mpeg", 1, "MPEG audio: no frame found"},
      {aac_bad + " " + out, 1, "decoding stopped at the failed access unit 6"},
      {aac_bad + " " + out + " --keep-going", 1, "access units failed; silence written in their place"},
      {aac_cut + " " + out, 0, "the stream ends inside its last frame (20 of"},
      {wma_cut + " " + out, 1, "ASF: file truncated"},
      {wma_bad + " " + out, 1, "data packets with broken headers skipped"},
      {flac_cut + " " + out, 1, "FLAC"},
      {flac_cut_mid + " " + out, 1, "access unit 41 failed: decoder error -9"},
      {ima_cut + " " + out, 1, "the data ends inside a block"},
      {ima_cut + " " + out + " --keep-going", 1, "1 of 4 access units failed; their audio is left out"},
      {alaw_cut + " " + out, 1, "the WAVE file is cut short"},
      {q(olmk_test::make_stream("cli_pcm16.wav",
                                "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i "
                                "'sine=duration=0.1' -c:a pcm_s16le {out}")) +
           " " + out,
       1, "WAVE format tag 0x0001 (plain PCM, which needs no decoding) is not supported"},
      {flac_bad + " " + out, 1, "decoding stopped at the failed access unit"},
      {flac_bad + " " + out + " --keep-going", 1, "access units failed; silence written in their place"},
      {q(olmk_test::work_path("cli_missing.mp3")) + " " + out, 1, "cannot read"},
  };
  for (const auto &c : cases) {
    const Result r = decode(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    // A sanitizer report can come with a nonzero status that the row expects anyway, so its text
    // is looked for separately.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

TEST(EncodeCli, CommandLinesTable) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string src = olmk_test::make_stream(
      "cli_enc_src.wav",
      "ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i 'sine=frequency=700:duration=0.3' "
      "-ac 2 -ar 8000 -c:a pcm_s16le {out}");
  const std::string a = olmk_test::work_path("cli_enc_a.wav"), b = olmk_test::work_path("cli_enc_b.wav");
  // The same settings in two forms, options first with separate values and options last with
  // equals signs, must give identical files.
  ASSERT_EQ(run_tool(OLMK_ENCODE_TOOL, "--codec ima --block 256 " + q(src) + " " + q(a)).status, 0);
  ASSERT_EQ(run_tool(OLMK_ENCODE_TOOL, q(src) + " " + q(b) + " --block=256 --codec=ima").status, 0);
  EXPECT_EQ(olmk_test::read_bytes(a), olmk_test::read_bytes(b));
  olmk_tool::WavInfo w;
  ASSERT_TRUE(olmk_tool::parse_wav(olmk_test::read_bytes(a), w));
  // Holds only if the data consists of whole 256-byte blocks, the last one included, which shows
  // that the block size reached the encoder.
  EXPECT_EQ(w.data.size() % 256, 0u);

  const Bytes pcm = olmk_test::read_bytes(src);
  // The body of the fmt chunk starts at byte 20 and takes at least 16 bytes, so a cut at 30 leaves
  // 10 of them.
  const std::string cut_src = q(write_bytes("cli_enc_cut.wav", cut(pcm, 30)));
  const std::string in = q(src), out = q(olmk_test::work_path("cli_enc_out.wav"));
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // The two --block rows for ima fail at different stages: 4 lies outside 8..32768 and is refused
  // as a command line with status 2, while 259 lies inside that range and is turned down later
  // with status 1. The g726-32 row also gives 1, as the source's two channels are known only once
  // it has been read.
  const Case cases[] = {
      {in + " " + out, 2, "--codec is required"},
      {in + " " + out + " --codec opus", 2, "--codec wants alaw|mulaw"},
      {in + " " + out + " --codec", 2, "--codec wants a value"},
      {in + " " + out + " --codec ima --block 4", 2, "--block wants a number 8..32768"},
      {in + " " + out + " --codec alaw --block 256", 2, "--block does not apply to --codec alaw"},
      {in + " " + out + " --codec alaw --quality 3", 2, "unknown option --quality"},
      {in + " " + out + " --codec alaw --bitrate 64000", 2, "--bitrate does not apply to --codec alaw"},
      {in + " " + out + " --codec aac --bitrate 3", 2, "--bitrate wants a number 8000..320000"},
      {in + " --codec alaw", 2, "wants an input and an output file"},
      {in + " " + out + " --codec g726-32", 1, "G.726 encodes mono only"},
      {in + " " + out + " --codec ima --block 259", 1, "--block: 8 to 32768 bytes per block"},
      {cut_src + " " + out + " --codec alaw", 1, "the fmt chunk is cut short"},
      {q(olmk_test::work_path("cli_enc_missing.wav")) + " " + out + " --codec alaw", 1, "cannot read"},
  };
  for (const auto &c : cases) {
    const Result r = run_tool(OLMK_ENCODE_TOOL, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(DecodeCli, HelpListsEveryOptionWithItsFormats) {
  const std::string path = olmk_test::work_path("cli_help.txt");
  // Run directly because the help text goes to standard output, which run_tool does not capture.
  ASSERT_EQ(olmk_test::run(q(OLMK_DECODE_TOOL) + " --help >" + q(path)), 0);
  const Bytes b = olmk_test::read_bytes(path);
  const std::string help(b.begin(), b.end());
  // The names are listed by hand, so a new option is covered here only after it has been added.
  for (const char *opt : {"--raw", "--keep-going", "--verbose", "--channels", "--planar", "--8bit", "--no-gapless",
                          "--mpeg", "--bytes", "--g726", "--sbr-mode", "--format"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  // Pins the wording of a range that differs by format. The pcm-wave part matches the row in
  // RefusalsAndFailuresTable that refuses --channels 0 with "1..2", so the two have to change
  // together.
  EXPECT_NE(help.find("for: aac 0..2, flac 0..2, pcm-wave 1..2"), std::string::npos) << help;
}

}  // namespace
