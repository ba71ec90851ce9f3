// Decoded PCM of a fixed set of streams, one or more per family, pinned by a
// hash. A speed change must leave every sample as it was; a fix that changes
// output on purpose updates the affected rows in its own commit that says why.
//
// Rows on the shared test streams always run. Rows on streams made here by
// Debian's encoders also pin the hash of the encoded stream: when another
// encoder version makes different bytes, the row is skipped (its output hash
// would mean nothing), never silently re-recorded.
//
// To print the current hashes of every row as table lines:
//   OLMK_PCM_HASH_PRINT=1 build/olmk_test_common --gtest_filter='PcmHash*'
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// FNV-1a over the bytes, with the length beside it: "LENGTH:HASH".
std::string fingerprint(const std::vector<uint8_t> &b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t v : b) {
    h ^= v;
    h *= 0x100000001b3ull;
  }
  char s[48];
  std::snprintf(s, sizeof s, "%zu:%016" PRIx64, b.size(), h);
  return s;
}

enum class Source { kShared, kMade };

struct Row {
  const char *name;
  Source source;
  // kShared: path under testdata/. kMade: the command that makes the stream
  // ({src} is the repository, {out} the stream); name carries the extension.
  const char *where;
  const char *options;  // olmk-decode options beside --raw
  const char *stream;   // kMade: fingerprint of the encoded stream
  const char *pcm;      // fingerprint of the decoded PCM
};

#define MPEG(f) "mpeg_audio/" f
const Row kRows[] = {
    // MPEG audio: compliance streams of every layer, MPEG-2 low rates.
    {"l1-fl1", Source::kShared, MPEG("l1-fl1.bit"), "--mpeg", "", "75264:922e2a79557ebce3"},
    {"l1-fl8", Source::kShared, MPEG("l1-fl8.bit"), "--mpeg", "", "75264:d9b4a643c4a79a23"},
    {"l2-fl10", Source::kShared, MPEG("l2-fl10.bit"), "--mpeg", "", "225792:81bf9ba2e2854a4d"},
    {"l2-fl16", Source::kShared, MPEG("l2-fl16.bit"), "--mpeg", "", "290304:d433e979c942df91"},
    {"l2-test32", Source::kShared, MPEG("l2-test32.bit"), "--mpeg", "", "290304:5403eb94237c1410"},
    {"l3-compl", Source::kShared, MPEG("l3-compl.bit"), "--mpeg", "", "497664:0ef31bcb72612359"},
    {"l3-he_mode", Source::kShared, MPEG("l3-he_mode.bit"), "--mpeg", "", "525312:b8b5c82adfc9ce12"},
    {"l3-si_huff", Source::kShared, MPEG("l3-si_huff.bit"), "--mpeg", "", "172800:4d1311115c205eab"},
    {"l3-sin1k0db", Source::kShared, MPEG("l3-sin1k0db.bit"), "--mpeg", "", "1460736:b4458a598734a986"},
    {"l3-test45", Source::kShared, MPEG("l3-test45.bit"), "--mpeg", "", "1893888:661a20687dc8ced1"},
    {"M2L3_bitrate_22_all", Source::kShared, MPEG("M2L3_bitrate_22_all.bit"), "--mpeg", "", "548352:9aee9f6b87c8252f"},
    {"M2L3_compl24", Source::kShared, MPEG("M2L3_compl24.bit"), "--mpeg", "", "244224:c82502a8d75adeb6"},
    // Sources of the streams made here come from ffmpeg's generators, which
    // repeat exactly (sox dithers its output at random).
    {"pcmh_src44k.wav", Source::kMade, "sh '{src}/tests/oracle/pcm/streams.sh' source 2 44100 2 {out}", "", "", ""},
    {"pcmh_src48k.wav", Source::kMade, "sh '{src}/tests/oracle/pcm/streams.sh' source 2 48000 2 {out}", "", "", ""},
    {"pcmh_l3_44k_j128.mp3", Source::kMade, "lame --quiet -m j -b 128 {work}/pcmh_src44k.wav {out}", "",
     "33017:b285394cba7612cd", "352800:149fffd89965b20e"},
    {"pcmh_l3_22k_m_vbr.mp3", Source::kMade, "lame --quiet -m m -V 4 --resample 22050 {work}/pcmh_src44k.wav {out}", "",
     "12275:0f4e3686aff8d175", "88200:01d5358335b2ae42"},
    {"pcmh_l2_48k_s192.mp2", Source::kMade, "twolame --quiet -m s -b 192 {work}/pcmh_src48k.wav {out}", "--mpeg",
     "48384:4fa206d99104a0de", "387072:0e8ce8540f9779e2"},
    // AAC: the HE-AAC v2 shared streams, LC and LTP made here.
    {"heaacv2-shaka", Source::kShared, "aac/shaka_id3-metadata_heaacv2.adts.aac", "", "", "958464:04f0b067642022ae"},
    {"heaacv2-bbb", Source::kShared, "aac/gst_BBB_32k_heaacv2.adts.aac", "", "", "376832:cc470805e5a25532"},
    {"aac_lc_2_44k_128k.aac", Source::kMade, "sh '{src}/tests/oracle/aac/make_aac.sh' {out} 2 44100 128k", "",
     "32579:16b4112c20b6dddf", "360448:ffaef49eaa885196"},
    {"aac_lc_1_22k_48k.m4a", Source::kMade, "sh '{src}/tests/oracle/aac/make_aac.sh' {out} 1 22050 48k", "",
     "13493:e2415aeafe80cdb2", "90112:958a5eb3744d0172"},
    {"aac_ltp_2_44k_96k.aac", Source::kMade,
     "sh '{src}/tests/oracle/aac/make_aac.sh' {out} 2 44100 96k -strict -2 -profile:a aac_ltp -aac_ltp 1", "",
     "24747:5e2d9b3bd470677e", "360448:77f8c089d4790532"},
    // FLAC: 16-bit, 24-bit, high orders, many channels, predictor edge cases.
    {"flac-subset01", Source::kShared, "flac/subset_01_-_blocksize_4096.flac", "", "", "1234800:d3a2023e407903c6"},
    {"flac-subset11", Source::kShared, "flac/subset_11_-_partition_order_8.flac", "", "", "972296:5869b49c8a4ddbc1"},
    {"flac-subset17", Source::kShared, "flac/subset_17_-_all_fixed_orders.flac", "", "", "938056:22d37a406edf17b3"},
    {"flac-subset28", Source::kShared, "flac/subset_28_-_high_resolution_audio,_default_settings.flac", "", "",
     "5028216:46d94cee6348a5ef"},
    {"flac-subset31", Source::kShared, "flac/subset_31_-_high_resolution_audio,_using_only_32nd_order_predictors.flac",
     "", "", "4607280:ed2d19a651cc4280"},
    {"flac-subset43", Source::kShared, "flac/subset_43_-_8_channels_(7.1).flac", "", "", "7016480:17078f79336846ab"},
    {"flac-subset61", Source::kShared, "flac/subset_61_-_predictor_overflow_check,_16-bit.flac", "", "",
     "454494:b87ab46658d3d319"},
    {"flac-subset63", Source::kShared, "flac/subset_63_-_predictor_overflow_check,_24-bit.flac", "", "",
     "681741:068a83df755db797"},
    // WMA: version 2 and Lossless shared files, versions 1 and 2 made here.
    {"wma2-issue29", Source::kShared, "wma/quodlibet_issue_29.wma", "--keep-going", "", "141312:e376a36d373dd471"},
    {"wmal-taglib", Source::kShared, "wma/taglib_lossless.wma", "", "", "626224:25ebfe280bb1c31d"},
    {"wma_v1_2_44k.wma", Source::kMade, "sh '{src}/tests/oracle/wma/make_wma.sh' {out} wmav1 2 44100 128k", "",
     "35704:0fbf240c5e19388f", "352256:cd6a42f1caa778d8"},
    {"wma_v2_2_44k.wma", Source::kMade, "sh '{src}/tests/oracle/wma/make_wma.sh' {out} wmav2 2 44100 128k", "",
     "35744:bf858a0cca291a57", "352256:ee106bfb7b772201"},
    {"wma_v2_1_22k.wma", Source::kMade, "sh '{src}/tests/oracle/wma/make_wma.sh' {out} wmav2 1 22050 32k", "",
     "10144:a3b21a3cd0da43de", "88064:8725c7d7ba28b663"},
    // Low rate stereo: its bands take the noise substitution.
    {"wma_v2_2_44k_32k.wma", Source::kMade, "sh '{src}/tests/oracle/wma/make_wma.sh' {out} wmav2 2 44100 32k", "",
     "10144:c9d67d87dcf33fb1", "352256:2f7149045a234dad"},
    // PCM family: G.711, G.726 at every rate, IMA and Microsoft ADPCM.
    {"pcmh_src8k.wav", Source::kMade, "sh '{src}/tests/oracle/pcm/streams.sh' source 1 8000 2 {out}", "", "", ""},
    {"pcmh_alaw.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src8k.wav {out} -c:a pcm_alaw", "",
     "16092:a34f47d09e29c5ca", "32000:47b6535f30183dac"},
    {"pcmh_mulaw.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src8k.wav {out} -c:a pcm_mulaw", "",
     "16092:25dc243c30cddc7c", "32000:157fdf31902ace70"},
    {"pcmh_g726_16.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src8k.wav {out} -c:a g726 -code_size 2", "",
     "4092:379ada6e6312a0ea", "32000:21059d3ab8bce925"},
    {"pcmh_g726_24.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src8k.wav {out} -c:a g726 -code_size 3", "",
     "6092:d82056451d05a7b2", "32000:e834ffae195c4442"},
    {"pcmh_g726_32.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src8k.wav {out} -c:a g726 -code_size 4", "",
     "8092:c37109de1a4e3596", "32000:ba5db1c8ae43f54a"},
    {"pcmh_g726_40.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src8k.wav {out} -c:a g726 -code_size 5", "",
     "10092:01e0b6793ce64afa", "32000:9236ce8963975f71"},
    {"pcmh_src22k.wav", Source::kMade, "sh '{src}/tests/oracle/pcm/streams.sh' source 2 22050 2 {out}", "", "", ""},
    {"pcmh_ima.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src22k.wav {out} -c:a adpcm_ima_wav", "",
     "45150:53f3578adf826803", "178816:61d96ab53814ca18"},
    {"pcmh_ms.wav", Source::kMade,
     "sh '{src}/tests/oracle/pcm/streams.sh' ffmpeg {work}/pcmh_src22k.wav {out} -c:a adpcm_ms", "",
     "45180:c1216cfb7194dddc", "178112:d4991be6720f0958"},
};
#undef MPEG

std::string substitute(std::string s, const std::string &key, const std::string &value) {
  for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
  return s;
}

bool printing() { return std::getenv("OLMK_PCM_HASH_PRINT") != nullptr; }

// Rows print by name in failure messages.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class PcmHash : public ::testing::TestWithParam<Row> {};

TEST_P(PcmHash, DecodedSamplesUnchanged) {
  const Row &r = GetParam();
  std::string in;
  std::string stream_fp;
  if (r.source == Source::kShared) {
    in = olmk_test::testdata(r.where);
  } else {
    OLMK_REQUIRE_TOOL("ffmpeg");
    OLMK_REQUIRE_TOOL("sox");
    OLMK_REQUIRE_TOOL("lame");
    OLMK_REQUIRE_TOOL("twolame");
    // Sources shared by several rows are made by whichever row needs them first.
    for (const Row &dep : kRows) {
      if (dep.source != Source::kMade || std::string(r.where).find(dep.name) == std::string::npos) continue;
      ASSERT_FALSE(olmk_test::make_stream(dep.name, substitute(substitute(dep.where, "{src}", olmk_test::source_dir()),
                                                               "{work}", olmk_test::work_dir()))
                       .empty());
    }
    in = olmk_test::make_stream(
        r.name, substitute(substitute(r.where, "{src}", olmk_test::source_dir()), "{work}", olmk_test::work_dir()));
    ASSERT_FALSE(in.empty());
    stream_fp = fingerprint(olmk_test::read_bytes(in));
  }
  // Source WAVE files are inputs of other rows; their own decode is not pinned.
  if (std::string(r.name).find("_src") != std::string::npos) return;

  const std::string out = olmk_test::work_path(std::string("pcmhash_") + r.name + ".raw");
  std::remove(out.c_str());
  const int rc =
      olmk_test::run("'" OLMK_DECODE_TOOL "' '" + in + "' '" + out + "' --raw " + r.options + " 2>/dev/null");
  const std::string pcm_fp = fingerprint(olmk_test::read_bytes(out));
  if (printing()) std::printf("ROW %s stream=\"%s\" pcm=\"%s\" rc=%d\n", r.name, stream_fp.c_str(), pcm_fp.c_str(), rc);
  // The shared version 2 file ends inside a packet: it decodes, and the tool says it was truncated.
  EXPECT_EQ(rc, std::string(r.name) == "wma2-issue29" ? 1 : 0) << r.name;
  if (r.source == Source::kMade && stream_fp != r.stream)
    GTEST_SKIP() << r.name << ": this machine's encoder makes another stream (" << stream_fp << ", pinned " << r.stream
                 << "); its decode is not pinned here";
  EXPECT_EQ(pcm_fp, r.pcm) << r.name << ": decoded PCM changed";
}

std::string row_name(const ::testing::TestParamInfo<Row> &info) {
  std::string n;
  for (const char *p = info.param.name; *p; ++p) n += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Streams, PcmHash, ::testing::ValuesIn(kRows), row_name);

}  // namespace
