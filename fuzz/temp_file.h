// A file for targets whose parser reads a path: each input is written to
// one temporary file, made on first use and removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

class TempFile {
 public:
  // `suffix` is kept at the end of the name (".yaml", ".json").
  explicit TempFile(std::string_view suffix) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qel-fuzz-XXXXXX" + std::string(suffix);
    int fd = mkstemps(path_.data(), static_cast<int>(suffix.size()));
    if (fd < 0) std::abort();
    close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Replaces the file's bytes by `data`; the path to read.
  const std::string& Write(std::string_view data) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
    std::fclose(f);
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace fuzz
