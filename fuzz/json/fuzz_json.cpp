// Fuzz target for the JSON scanner and the untyped document: the fast
// validator, the byte-at-a-time scanner and the parser must agree on every
// input (same errors), and what parses must survive a write/parse round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "json/scanner.h"
#include "json/value.h"

namespace {

using fuzz::Check;

base::Error StepByStep(std::string_view data) {
  json::Scanner s;
  s.Reset();
  for (char c : data) {
    s.bytes++;
    if (s.Next(c) == json::Step::kError) return s.err();
  }
  if (s.Eof() == json::Step::kError) return s.err();
  return base::Error();
}

int64_t OffsetOf(const base::Error& e) {
  const json::SyntaxError* se = e.Find<json::SyntaxError>();
  Check(se != nullptr);
  return se->offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  base::Error slow = StepByStep(data);
  base::Error fast = json::CheckValid(data);
  Check(static_cast<bool>(slow) == static_cast<bool>(fast));
  Check(json::Valid(data) == !fast);
  base::Result<json::Value> v = json::Parse(data);
  if (fast) {
    Check(fast.Message() == slow.Message() && OffsetOf(fast) == OffsetOf(slow));
    Check(!v.ok() && v.error().Message() == fast.Message() && OffsetOf(v.error()) == OffsetOf(fast));
    std::string dst = "x";
    Check(json::Compact(dst, data).Message() == fast.Message() && dst == "x");
    Check(json::Indent(dst, data, ">", " ").Message() == fast.Message() && dst == "x");
    return 0;
  }
  Check(v.ok());
  // Write and read back: same document, and the text is stable.
  std::string text = v->ToString();
  base::Result<json::Value> again = json::Parse(text);
  Check(again.ok() && *again == *v && again->ToString() == text);
  std::string plain = v->ToString({.escape_html = false});
  base::Result<json::Value> again_plain = json::Parse(plain);
  Check(again_plain.ok() && *again_plain == *v);
  // The direct indented writer and Indent over the compact text agree.
  std::string indented;
  Check(!json::Indent(indented, text, "", "\t"));
  Check(indented == v->ToString({.prefix = "", .indent = "\t"}));
  // Compact keeps the document.
  std::string compact;
  Check(!json::Compact(compact, data, size % 2 == 0));
  base::Result<json::Value> from_compact = json::Parse(compact);
  Check(from_compact.ok() && *from_compact == *v);
  // Copies are deep and equal.
  json::Value copy = *v;
  Check(copy == *v && copy.ToString() == text);
  // The float64 mode accepts the same texts unless a number is out of range.
  json::ParseOptions floats;
  floats.numbers_as_float = true;
  base::Result<json::Value> f = json::Parse(data, floats);
  if (f.ok()) {
    base::Result<json::Value> f2 = json::Parse(f->ToString(), floats);
    Check(f2.ok() && *f2 == *f);
  } else {
    Check(f.error().Find<json::SyntaxError>() == nullptr);
  }
  return 0;
}
