// Fuzzes the client-side property filter: a wanted value (a shell pattern,
// a number, a boolean) and a retrieved text, separated by a NUL byte. A
// malformed pattern matches nothing, a text written as a quoted pattern
// matches itself, "*" matches any text without "/", and a filter takes a
// property whose text is the wanted text or matches its pattern, in time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tarn25/property/match.h"

namespace {

using fuzz::Check;
namespace property = tarn25::property;
namespace types = tarn25::types;

std::string Quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += '\\';
    out += c;
  }
  return out;
}

types::DynamicProperty Prop(std::string name, rt::Any value) {
  types::DynamicProperty p;
  p.Name = std::move(name);
  p.Val = std::move(value);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view pattern = in.substr(0, nul);
  std::string_view text = nul == std::string_view::npos ? in : in.substr(nul + 1);

  bool well_formed = property::PatternWellFormed(pattern);
  bool hit = property::PatternMatch(pattern, text);
  if (!well_formed) Check(!hit);
  Check(property::PatternMatch(Quoted(text), text));
  Check(property::PatternMatch("*", text) == (text.find('/') == std::string_view::npos));

  property::Match m{{"name", rt::Any(std::string(pattern))}};
  Check(m.Property(Prop("name", rt::Any(std::string(text)))) == (pattern == text || pattern == "*" || hit));
  Check(!m.Property(Prop("other", rt::Any(std::string(text)))));
  // Wanted text read as the retrieved value's kind.
  (void)m.Property(Prop("name", rt::Any(int32_t{42})));
  (void)m.Property(Prop("name", rt::Any(int64_t{-7})));
  (void)m.Property(Prop("name", rt::Any(true)));
  (void)m.Property(Prop("name", rt::Any(1.5)));
  return 0;
}
