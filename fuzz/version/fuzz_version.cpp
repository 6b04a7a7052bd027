// Fuzzes release versions as the supervisor lists them (v1.30.1+build.1-fips.1):
// two texts, one per line, parse or fail with one line; a strict version
// written out again parses equal; the release order is irreflexive and
// asymmetric; label prefixes and the name form keep the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apis/version.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"

namespace {

using fuzz::Check;
namespace version = apis::version;

std::string Text(const version::Semantic& s) {
  std::string out = std::to_string(s.major) + "." + std::to_string(s.minor) + "." + std::to_string(s.patch);
  if (!s.pre.empty()) out += "-" + s.pre;
  if (!s.build.empty()) out += "+" + s.build;
  return out;
}

void One(std::string_view text) {
  auto strict = version::ParseStrict(text);
  if (strict.ok()) {
    Check(strict->Compare(*strict) == 0);
    auto again = version::ParseStrict(Text(*strict));
    Check(again.ok());
    Check(again->major == strict->major && again->minor == strict->minor && again->patch == strict->patch &&
          again->pre == strict->pre && again->build == strict->build);
    Check(again->Compare(*strict) == 0);
    auto with_v = version::ParseStrict(version::WithV(Text(*strict)));
    Check(with_v.ok() && with_v->Compare(*strict) == 0);
  } else {
    fuzz::CheckOneLine(strict.error(), text);
  }

  auto v = version::ParseSemantic(text);
  if (v.ok()) {
    Check(!v->LessThan(&*v));
    Check(!v->LessThan(nullptr) && version::LessThan(nullptr, &*v));
  } else {
    fuzz::CheckOneLine(v.error(), text);
  }

  auto prefixes = version::Prefixes(text);
  Check(prefixes.size() <= text.size());
  for (const auto& [p, value] : prefixes) Check(text.starts_with(p) && !p.empty() && value.empty());
  if (!text.empty()) Check(prefixes.count(std::string(text)) == 1);

  // The name form cannot tell "-" + "---" from "---" + "-"; versions hold neither.
  if (text.find("---") == std::string_view::npos && text.find("-+") == std::string_view::npos) {
    std::string name = version::ToNameForm(text);
    Check(name.find('+') == std::string::npos);
    Check(version::FromNameForm(name) == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view a = in.substr(0, nl);
  std::string_view b = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  One(a);
  if (nl == std::string_view::npos) return 0;
  One(b);
  auto sa = version::ParseStrict(a), sb = version::ParseStrict(b);
  if (sa.ok() && sb.ok()) Check(sa->Compare(*sb) == -sb->Compare(*sa));
  auto va = version::ParseSemantic(a), vb = version::ParseSemantic(b);
  if (va.ok() && vb.ok()) Check(!(va->LessThan(&*vb) && vb->LessThan(&*va)));
  return 0;
}
