/*
 * Guards the library's public surface from three sides: the headers have to work from C, the
 * records have to keep their binary layout, and the shared library may export only names with a
 * known prefix. The last check runs nm into a work file and parses it line by line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "olmkac/exports/common.h"
#include "support/test_support.h"

extern "C" int olmk_c_header_probe(void);

TEST(PublicHeaders, CompileAsC) { EXPECT_EQ(olmk_c_header_probe(), 17); }

TEST(PublicHeaders, RecordLayouts) {
  EXPECT_EQ(sizeof(kcmn_cfg), 16u);
  EXPECT_EQ(sizeof(kcmn_frame_info), 32u);
  EXPECT_EQ(offsetof(kcmn_pcm_out, buf), 64u);
  // Written with sizeof(void *) so that it holds for either pointer size: 192 with 8-byte
  // pointers, 160 with 4-byte ones.
  EXPECT_EQ(offsetof(kcmn_pcm_out, channels), 64u + 8 * sizeof(void *) + 64u);
  EXPECT_EQ(offsetof(kcmn_bs_in, size), 16u);
}

// Every name the shared library exports carries a family prefix; internals stay hidden.
TEST(SharedLibrary, ExportsOnlyFamilyNames) {
  OLMK_REQUIRE_TOOL("nm");
  std::string out = olmk_test::work_path("exports.txt");
  ASSERT_EQ(olmk_test::run("nm -D --defined-only '" OLMK_SHARED_LIB "' > '" + out + "'"), 0);
  FILE *f = std::fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[512];
  int names = 0;
  bool saw_reader = false;
  const char *prefixes[] = {"kcmn_", "kxpcm", "kmp123", "kaac", "kflac", "kwma", "dnmix_"};
  while (std::fgets(line, sizeof line, f)) {
    char addr[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) != 3) continue;
    std::string n = name;
    size_t at = n.find('@');
    // nm may append a symbol version after an @, which is cut off so that the comparison with
    // kcmn_bsr_read sees the bare name.
    if (at != std::string::npos) n = n.substr(0, at);
    if (n.empty() || n[0] == '_' || std::string(type) == "A") continue;  // linker symbols
    bool ok = false;
    for (const char *p : prefixes) ok = ok || n.rfind(p, 0) == 0;
    EXPECT_TRUE(ok) << "exported without a family prefix: " << n;
    ++names;
    saw_reader = saw_reader || n == "kcmn_bsr_read";
  }
  std::fclose(f);
  // Without a minimum count and one known name, an empty or unparsed listing would pass, as the
  // loop would have checked nothing.
  EXPECT_GT(names, 20);
  EXPECT_TRUE(saw_reader);
}
