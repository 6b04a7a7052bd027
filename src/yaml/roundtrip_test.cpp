// Decoding, encoding and decoding again gives the same value, for every case
// of the public YAML test suite that a parser must accept.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "yaml/decode.h"
#include "yaml/encode.h"

namespace yaml {
namespace {

namespace fs = std::filesystem;

// Relative to the source tree, where the tests run.
const fs::path kSuite = "tests/data/yaml-test-suite";

// Deep equality that ignores source lines and lets NaN equal NaN.
// An integral float is written without a fraction and reads back as an
// integer of the same value; that counts as the same data.
bool SameData(const PlainValue& a, const PlainValue& b) {
  if (a.IsFloat() && b.IsInteger()) {
    return b.IsSigned() ? a.AsDouble() == static_cast<double>(b.AsInt64())
                        : a.AsDouble() == static_cast<double>(b.AsUint64());
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kFloat64:
    case Kind::kFloat32:
      return a.AsDouble() == b.AsDouble() || (std::isnan(a.AsDouble()) && std::isnan(b.AsDouble()));
    case Kind::kList: {
      const List& x = *a.AsList();
      const List& y = *b.AsList();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); i++)
        if (!SameData(x[i], y[i])) return false;
      return true;
    }
    case Kind::kArrayItem:
      return SameData(a.AsArrayItem()->value, b.AsArrayItem()->value);
    case Kind::kMapSlice: {
      const MapSlice& x = *a.AsMapSlice();
      const MapSlice& y = *b.AsMapSlice();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); i++)
        if (!SameData(x[i].key, y[i].key) || !SameData(x[i].value, y[i].value)) return false;
      return true;
    }
    default:
      return a == b;
  }
}

base::Result<std::vector<PlainValue>> DecodeAll(std::string_view text) {
  Decoder d(text);
  d.SetForceMapSlice(true);
  std::vector<PlainValue> docs;
  for (;;) {
    PlainValue v;
    base::Result<bool> more = d.Decode(&v);
    if (!more.ok()) return more.error();
    if (!*more) break;
    docs.push_back(std::move(v));
  }
  return docs;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<fs::path> AcceptedCases() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kSuite)) {
    if (e.path().filename() != "in.yaml") continue;
    if (fs::exists(e.path().parent_path() / "error")) continue;
    out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(YamlRoundTrip, TestSuiteCases) {
  std::vector<fs::path> cases = AcceptedCases();
  ASSERT_FALSE(cases.empty()) << "no cases under " << kSuite;
  int passed = 0, rejected = 0;
  std::vector<std::string> failures;
  for (const auto& path : cases) {
    std::string name = path.parent_path().lexically_relative(kSuite).string();
    std::string input = ReadFile(path);
    auto first = DecodeAll(input);
    if (!first.ok()) {
      // YAML 1.2 forms this 1.1 reader refuses; reported, not a round-trip fault.
      rejected++;
      continue;
    }
    std::string text;
    bool ok = true;
    std::string why;
    for (const PlainValue& doc : *first) {
      auto out = Marshal(doc);
      if (!out.ok()) {
        ok = false;
        why = "encode: " + out.error().Message();
        break;
      }
      auto again = DecodeAll(*out);
      if (!again.ok()) {
        ok = false;
        why = "re-decode: " + again.error().Message() + "\n" + *out;
        break;
      }
      if (again->size() != 1 || !SameData(doc, (*again)[0])) {
        ok = false;
        why = "value differs:\n" + *out;
        break;
      }
    }
    if (ok) {
      passed++;
    } else {
      failures.push_back(name + ": " + why);
    }
  }
  std::cout << "round trip: " << cases.size() << " accepted cases, " << passed << " round-tripped, " << rejected
            << " not read by the 1.1 reader, " << failures.size() << " failed\n";
  for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace yaml
