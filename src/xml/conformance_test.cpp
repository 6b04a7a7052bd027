// Runs the tokenizer over the W3C XML conformance cases kept in
// tests/data/xml-conformance: well-formed cases (valid and invalid ones) must
// read to the end, not-well-formed ones must fail, except the cases listed in
// skip.txt with the reason the tokenizer leaves them out. A listed case that
// starts to pass must leave the list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "xml/decoder.h"

namespace xml {
namespace {

std::string DataDir() {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/data/xml-conformance/";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when the whole document tokenizes without error.
bool Accepts(const std::string& doc, std::string* why) {
  StringReader r(doc);
  Decoder d(&r);
  for (;;) {
    auto t = d.Token();
    if (t.ok()) continue;
    if (t.error().Is(EndOfInput())) return true;
    *why = t.error().Message();
    return false;
  }
}

TEST(Conformance, W3CCases) {
  std::map<std::string, std::string> skip;
  {
    std::ifstream in(DataDir() + "skip.txt");
    ASSERT_TRUE(in) << "missing skip.txt";
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      size_t sp = line.find(' ');
      ASSERT_NE(sp, std::string::npos) << "skip line without a reason: " << line;
      skip[line.substr(0, sp)] = line.substr(sp + 1);
    }
  }
  std::ifstream manifest(DataDir() + "manifest.txt");
  ASSERT_TRUE(manifest) << "missing manifest.txt";
  int run = 0, skipped = 0;
  std::map<std::string, bool> seen;
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, id, file;
    fields >> type >> id >> file;
    seen[id] = true;
    std::string doc = ReadFile(DataDir() + file);
    std::string why;
    bool accepted = Accepts(doc, &why);
    bool want = type != "not-wf";
    if (skip.count(id)) {
      ++skipped;
      EXPECT_NE(accepted, want) << id << " passes now; remove it from skip.txt";
      continue;
    }
    ++run;
    EXPECT_EQ(accepted, want) << type << " " << id << " " << file << (accepted ? "" : ": " + why);
  }
  for (const auto& [id, reason] : skip) EXPECT_TRUE(seen.count(id)) << "skip.txt names unknown case " << id;
  EXPECT_GT(run, 700);
  std::printf("conformance: %d cases checked, %d skipped\n", run, skipped);
}

}  // namespace
}  // namespace xml
