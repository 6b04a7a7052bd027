// A document file mapped read-only, as a command-line tool reads its input:
// the page cache's pages are mapped in place, so the document's bytes are
// neither copied nor zero-filled before the decoder reads them.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace bench {

class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) data_ = std::string_view(static_cast<const char*>(p), static_cast<size_t>(st.st_size));
    }
    close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (!data_.empty()) munmap(const_cast<char*>(data_.data()), data_.size());
  }
  // The file's bytes; empty when it could not be read.
  std::string_view view() const { return data_; }

 private:
  std::string_view data_;
};

}  // namespace bench
