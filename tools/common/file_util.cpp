/*
 * Moves whole files between disk and memory with C stdio and takes the extension off a path; a
 * failure comes back as a bare false.
 */
#include "common/file_util.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace olmk_tool {

bool read_file(const std::string &path, std::vector<uint8_t> &out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const std::string &path, const void *data, size_t n) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, n, f) == n;
  // fclose writes out what is still buffered, so it can fail too; calling it first closes the file
  // even after a short write.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

std::string lower_extension(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot in a directory name is no extension: "a.b/c" gives "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace olmk_tool
