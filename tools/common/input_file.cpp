#include "common/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olmk_tool {

namespace {
// Pages are handed back in steps of this many bytes, not on every call.
constexpr size_t kReleaseStep = size_t{1} << 20;
}  // namespace

InputFile::~InputFile() {
  if (map_) munmap(map_, size_);
}

bool InputFile::open(const std::string &path) {
  const int fd = path == "-" ? dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void *m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) {
      ::close(fd);
      map_ = m;
      data_ = static_cast<const uint8_t *>(m);
      size_ = static_cast<size_t>(st.st_size);
      madvise(map_, size_, MADV_SEQUENTIAL);
      return true;
    }
  }
  // Not a regular file (a pipe): read it whole.
  copy_.clear();
  uint8_t buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) copy_.insert(copy_.end(), buf, buf + n);
  ::close(fd);
  if (n < 0) return false;
  data_ = copy_.data();
  size_ = copy_.size();
  return true;
}

void InputFile::view(const uint8_t *data, size_t size) {
  if (map_) munmap(map_, size_);
  map_ = nullptr;
  copy_.clear();
  data_ = data;
  size_ = size;
}

void InputFile::release_before(size_t pos) const {
  if (!map_ || pos > size_) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (pos < released_) released_ = pos / page * page;  // a new pass over the file
  if (pos < released_ + kReleaseStep) return;
  const size_t upto = pos / page * page;
  if (upto <= released_) return;
  // A private read-only mapping refills dropped pages from the file.
  madvise(static_cast<uint8_t *>(map_) + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

}  // namespace olmk_tool
