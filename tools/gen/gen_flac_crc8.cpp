// Prints flac/crc8_tables.cpp: the CRC-8 of every single byte for the
// polynomial x^8 + x^2 + x + 1, initial value 0, most significant bit first.
#include <cstdio>

int main() {
  std::printf("// CRC-8 of each single byte, polynomial 0x07, MSB first (tools/gen/gen_flac_crc8).\n");
  std::printf("#include \"olmkac/flac.h\"\n\nextern \"C\" {\n\nKCMN_API extern const uint8_t kflacd_tbl_crc8[256] = {");
  for (int i = 0; i < 256; ++i) {
    unsigned c = static_cast<unsigned>(i);
    for (int b = 0; b < 8; ++b) c = (c & 0x80u) ? ((c << 1) ^ 0x07u) & 0xFFu : (c << 1) & 0xFFu;
    std::printf("%s0x%02X,", i % 12 == 0 ? "\n    " : " ", c);
  }
  std::printf("\n};\n\n}  // extern \"C\"\n");
  return 0;
}
