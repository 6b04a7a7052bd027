// json-conformance DIR: runs every case file of a JSON parser test suite.
// Files named y_* must parse, n_* must be rejected, i_* may go either way
// (but must not crash or hang). Prints each failure, then "N passed, N failed".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "json/scanner.h"
#include "json/value.h"

namespace {

bool ReadFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: json-conformance DIR\n";
    return 2;
  }
  // Every entry that looks like a case must be a readable file: a link loop
  // or any other failure stops the run with one line, not a crash.
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator it(argv[1], ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 2 || name[1] != '_' || (name[0] != 'y' && name[0] != 'n' && name[0] != 'i')) continue;
    bool regular = it->is_regular_file(ec);
    if (ec) {
      std::cerr << "json-conformance: " << it->path().string() << ": " << base::ErrnoText(ec.value()) << "\n";
      return 1;
    }
    if (regular) files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "json-conformance: " << argv[1] << ": " << base::ErrnoText(ec.value()) << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());
  int passed = 0, failed = 0;
  for (const auto& path : files) {
    std::string name = path.filename().string();
    std::string data;
    if (!ReadFile(path, data)) {
      std::cout << "FAIL " << name << ": unreadable\n";
      failed++;
      continue;
    }
    base::Result<json::Value> v = json::Parse(data);
    bool valid = json::Valid(data);
    std::string why;
    if (valid != v.ok()) why = "validator and parser disagree";
    if (why.empty() && v.ok()) {
      // What was parsed must read back as the same document.
      base::Result<json::Value> again = json::Parse(v->ToString());
      if (!again.ok() || !(*again == *v)) why = "round trip changed the document";
    }
    if (why.empty() && name[0] == 'y' && !v.ok()) why = "rejected: " + v.error().Message();
    if (why.empty() && name[0] == 'n' && v.ok()) why = "accepted invalid input";
    if (why.empty()) {
      passed++;
    } else {
      std::cout << "FAIL " << name << ": " << why << "\n";
      failed++;
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
