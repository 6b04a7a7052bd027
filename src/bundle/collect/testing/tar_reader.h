// Reads back the plain tar streams the tests write: names (PAX paths
// included), sizes, modes and contents.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>

#include "base/process.h"
#include "base/strings.h"
#include "bundle/archive/archive.h"

namespace bundle::testing {

struct TarEntry {
  std::string name;
  std::string data;
  int mode = 0;
};

class MemorySink : public ByteWriter {
 public:
  base::Error Write(std::string_view d) override {
    bytes.append(d);
    return base::Error();
  }
  std::string bytes;
};

inline std::vector<TarEntry> ReadTar(const std::string& t) {
  std::vector<TarEntry> out;
  std::string pax_path;
  for (size_t pos = 0; pos + 512 <= t.size();) {
    const char* h = t.data() + pos;
    if (h[0] == '\0') break;
    std::string name(h, strnlen(h, 100));
    size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    int mode = static_cast<int>(std::strtol(std::string(h + 100, 8).c_str(), nullptr, 8));
    std::string data = t.substr(pos + 512, size);
    pos += 512 + (size + 511) / 512 * 512;
    if (h[156] == 'x') {
      size_t at = data.find(" path=");
      pax_path = data.substr(at + 6, data.find('\n', at) - at - 6);
      continue;
    }
    out.push_back({pax_path.empty() ? name : pax_path, data, mode});
    pax_path.clear();
  }
  return out;
}

// The entry names of a gzip tar archive as GNU tar lists them, sorted.
inline std::vector<std::string> ArchiveEntries(const std::string& archive) {
  auto r = base::Run({.program = "tar", .args = {"-tzf", archive}});
  std::string text = r.ok() && r->exit_code == 0 ? r->out : "";
  std::vector<std::string> out;
  for (auto n : base::Split(base::TrimSpace(text), "\n")) {
    if (!n.empty()) out.emplace_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace bundle::testing
