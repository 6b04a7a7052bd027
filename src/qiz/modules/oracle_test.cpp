// Differential tests against CPython: address text and URL escaping.
#include <gtest/gtest.h>

#include <random>

#include "base/process.h"
#include "qiz/modules/modules.h"
#include "starlark/eval.h"
#include "starlark/thread.h"

namespace qiz::modules {
namespace {

// Each input line is hex; the script prints one answer per line.
constexpr const char* kOracle = R"(
import ipaddress, sys, urllib.parse
for line in sys.stdin:
    kind, _, data = line.rstrip("\n").partition(" ")
    b = bytes.fromhex(data)
    if kind == "ip":
        print(ipaddress.IPv6Address(b))
    elif kind == "seg":
        print(urllib.parse.quote(b, safe="$&+:=@"))
    else:
        print(urllib.parse.quote_plus(b, safe=""))
)";

// Writes two lowercase digits per byte, high half first, so 0x0f becomes "0f". Reading as unsigned
// char keeps bytes from 0x80 up from becoming negative indexes.
std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The full eight-group text of 16 bytes, which the parser must read.
std::string FullIPv6(const std::string& b) {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) out += ':';
    // Two bytes always give four digits, so leading zeros stay and no group is shortened: bytes 00
    // 01 become "0001". The argument must hold 16 bytes.
    out += Hex(b.substr(size_t(2 * i), 2));
  }
  return out;
}

// Both lookups are dereferenced directly, so the module and the member must exist.
Value Member(const StringDict& table, const char* module, const char* name) {
  return *starlark::GetAttr(*table.Find(module), name);
}

TEST(OracleTest, AgreesWithCPython) {
  // A fixed seed gives the same inputs in every run, so a failure can be repeated.
  std::mt19937 rng(20261226);
  std::vector<std::pair<std::string, std::string>> inputs;  // kind, bytes
  for (int i = 0; i < 400; ++i) {
    std::string b(16, '\0');
    // Mostly zero groups, so that runs of zeros of every length occur.
    for (int g = 0; g < 8; ++g) {
      // Two groups in three stay zero. In the others the high byte is zero about half the time,
      // which also exercises leading zeros inside a group.
      if (rng() % 3 == 0) {
        b[size_t(2 * g)] = char(rng() % 2 ? rng() : 0);
        b[size_t(2 * g + 1)] = char(rng());
      }
    }
    if (b.compare(0, 12, std::string(10, '\0') + "\xff\xff") == 0) b[0] = 1;  // mapped ones print dotted here
    inputs.emplace_back("ip", b);
  }
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 11, so empty text is tested as well.
    std::string s(rng() % 12, '\0');
    // About one character in four is an arbitrary byte, which need not be valid UTF-8; the rest
    // come from the 19 listed characters.
    for (char& c : s) c = char(rng() % 4 == 0 ? rng() : " /?;,$&+:=@-._~aZ9%"[rng() % 19]);
    inputs.emplace_back(i % 2 ? "seg" : "query", s);
  }

  std::string in;
  // Empty text sends just the kind and a space. The script then prints an empty line, which keeps
  // answers and inputs in step.
  for (const auto& [kind, b] : inputs) in += kind + " " + (b.empty() ? "" : Hex(b)) + "\n";
  base::Result<base::ProcessResult> py = base::Run({.program = "python3", .args = {"-c", kOracle}, .input = in});
  ASSERT_TRUE(py.ok()) << py.error().Message();
  ASSERT_TRUE(py->ok()) << py->err;

  starlark::Thread thread;
  Value parse = Member(IPTable(), "ip", "parse_addr");
  Value seg = Member(URLTable(), "url", "path_segment_encode");
  Value query = Member(URLTable(), "url", "query_param_value_encode");
  // A view into the process output, used up line by line; py must outlive the loop.
  std::string_view want = py->out;
  for (const auto& [kind, b] : inputs) {
    size_t nl = want.find('\n');
    ASSERT_NE(nl, std::string_view::npos);
    std::string expected(want.substr(0, nl));
    want.remove_prefix(nl + 1);
    base::Result<Value> got = base::Error("not run");
    if (kind == "ip") {
      Value text = starlark::MakeString(FullIPv6(b));
      base::Result<Value> addr = starlark::Call(thread, parse, {&text, 1}, {});
      ASSERT_TRUE(addr.ok()) << FullIPv6(b);
      // The address's "string" member is itself a function, called here to get the text that is
      // compared.
      got = starlark::Call(thread, *starlark::GetAttr(*addr, "string"), {}, {});
    } else {
      Value text = starlark::MakeString(b);
      got = starlark::Call(thread, kind == "seg" ? seg : query, {&text, 1}, {});
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(starlark::StringText(*got), expected) << kind << " " << Hex(b);
  }
}

}  // namespace
}  // namespace qiz::modules
