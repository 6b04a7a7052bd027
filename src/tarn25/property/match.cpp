#include "tarn25/property/match.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/format.h"
#include "base/numbers.h"
#include "rt/descriptor.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/CustomFieldStringValue.h"

namespace tarn25::property {

namespace {

// A signed decimal cut to `bits`: a parse failure is 0, a value out of
// range the extreme of its sign.
int64_t ParseInt(std::string_view s, int bits) {
  int64_t max = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
  int64_t min = -max - 1;
  int64_t v = 0;
  switch (base::ParseInt64(s, &v)) {
    case base::NumberError::kNone: return std::clamp(v, min, max);
    case base::NumberError::kRange: return s[0] == '-' ? min : max;
    case base::NumberError::kSyntax: break;
  }
  return 0;
}

double ParseFloat(const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return 0;
  return v;  // out of range: HUGE_VAL with its sign
}

bool ParseBool(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True";
}

int64_t IntOf(const rt::Type* t, const void* v) {
  switch (t->kind) {
    case rt::Kind::kInt16: return *static_cast<const int16_t*>(v);
    case rt::Kind::kInt32: return *static_cast<const int32_t*>(v);
    default: return *static_cast<const int64_t*>(v);
  }
}

// The element list of an array wrapper ("ArrayOfX" whose first member is the list).
const rt::Field* WrapperList(const rt::Type* t) {
  if (t->kind != rt::Kind::kStruct || !t->name.starts_with("ArrayOf") || t->num_fields == 0) return nullptr;
  const rt::Field* f = &t->fields[0];
  return f->type->kind == rt::Kind::kSlice && f->type->seq ? f : nullptr;
}

// One class character, `\` quoting the next; false at the pattern's end.
bool ClassChar(std::string_view& p, char* c) {
  if (p.empty()) return false;
  if (p[0] == '\\') {
    if (p.size() < 2) return false;
    *c = p[1];
    p.remove_prefix(2);
    return true;
  }
  *c = p[0];
  p.remove_prefix(1);
  return true;
}

// Matches a class at the start of `p` (after "["); advances past "]".
// *ok becomes false for a class that does not end.
bool MatchClass(std::string_view& p, char c, bool* ok) {
  bool neg = !p.empty() && p[0] == '^';
  if (neg) p.remove_prefix(1);
  bool hit = false;
  for (bool first = true;; first = false) {
    if (!p.empty() && p[0] == ']' && !first) {
      p.remove_prefix(1);
      return hit != neg;
    }
    char lo = 0, hi = 0;
    if (!ClassChar(p, &lo)) break;
    hi = lo;
    if (p.size() >= 2 && p[0] == '-' && p[1] != ']') {
      p.remove_prefix(1);
      if (!ClassChar(p, &hi)) break;
    }
    if (lo <= c && c <= hi) hit = true;
  }
  *ok = false;
  return false;
}

// Checks the whole pattern is well formed.
bool WellFormed(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '\\') {
      if (p.size() < 2) return false;
      p.remove_prefix(2);
    } else if (p[0] == '[') {
      p.remove_prefix(1);
      bool ok = true;
      MatchClass(p, '\0', &ok);
      if (!ok) return false;
    } else {
      p.remove_prefix(1);
    }
  }
  return true;
}

// Matches the pattern element at the start of `p` against `c`; advances
// past it on a match.
bool MatchOne(std::string_view& p, char c) {
  std::string_view q = p;
  char k = q[0];
  if (k == '?' || k == '[') {
    if (c == '/') return false;
    q.remove_prefix(1);
    bool ok = true;
    if (k == '[' && !MatchClass(q, c, &ok)) return false;
  } else {
    if (k == '\\') q.remove_prefix(1);
    if (q[0] != c) return false;
    q.remove_prefix(1);
  }
  p = q;
  return true;
}

// When what follows the last star fails, only that star takes one more
// character (never a "/"): an earlier star gains nothing by moving, as the
// text between them matched already. The work stays within the product of
// the two lengths, where trying every split for every star grew
// exponentially with the number of stars.
bool Glob(std::string_view p, std::string_view s) {
  bool star = false;
  std::string_view star_p, star_s;  // after the last star, and its text
  for (;;) {
    if (!p.empty() && p[0] == '*') {
      p.remove_prefix(1);
      star = true;
      star_p = p;
      star_s = s;
      continue;
    }
    if (p.empty() && s.empty()) return true;
    if (!p.empty() && !s.empty() && MatchOne(p, s[0])) {
      s.remove_prefix(1);
      continue;
    }
    if (!star || star_s.empty() || star_s[0] == '/') return false;
    star_s.remove_prefix(1);
    p = star_p;
    s = star_s;
  }
}

}  // namespace

bool PatternMatch(std::string_view pattern, std::string_view text) {
  return WellFormed(pattern) && Glob(pattern, text);
}

bool PatternWellFormed(std::string_view pattern) { return WellFormed(pattern); }

std::vector<std::string> Match::Keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : m_) out.push_back(k);
  return out;
}

bool Match::Matches(const rt::Any& wanted, const rt::Type* t, const void* v) const {
  if (wanted.type() == t && t->ops->equal(wanted.value(), v)) return true;
  if (const rt::Field* list = WrapperList(t)) {
    const void* seq = list->Addr(v);
    const rt::Type* st = list->type;
    size_t n = st->seq->size(seq);
    for (size_t i = 0; i < n; ++i) {
      if (Matches(wanted, st->elem, st->seq->at(const_cast<void*>(seq), i))) return true;
    }
    return false;
  }
  const std::string* want = wanted.As<std::string>();
  if (want == nullptr) return false;
  std::string text;
  switch (t->kind) {
    case rt::Kind::kBool: return ParseBool(*want) == *static_cast<const bool*>(v);
    case rt::Kind::kInt16: return ParseInt(*want, 16) == IntOf(t, v);
    case rt::Kind::kInt32: return ParseInt(*want, 32) == IntOf(t, v);
    case rt::Kind::kInt64: return ParseInt(*want, 64) == IntOf(t, v);
    case rt::Kind::kFloat32: return static_cast<float>(ParseFloat(*want)) == *static_cast<const float*>(v);
    case rt::Kind::kFloat64: return ParseFloat(*want) == *static_cast<const double*>(v);
    case rt::Kind::kString: text = *static_cast<const std::string*>(v); break;
    case rt::Kind::kStruct:
      if (t == rt::TypeOf<types::CustomFieldStringValue>()) {
        const auto* cf = static_cast<const types::CustomFieldStringValue*>(v);
        text = base::Sprintf("%d:%s", cf->Key, cf->Value);
      } else if (t == rt::TypeOf<types::ManagedObjectReference>()) {
        text = types::String(*static_cast<const types::ManagedObjectReference*>(v));
      } else {
        return false;
      }
      break;
    default: return false;
  }
  return *want == "*" || PatternMatch(*want, text);
}

bool Match::Property(const types::DynamicProperty& p) const {
  auto it = m_.find(p.Name);
  if (it == m_.end() || !p.Val) return false;
  return Matches(it->second, p.Val.type(), p.Val.value());
}

bool Match::List(const rt::List<types::DynamicProperty>& props) const {
  if (props.size() != m_.size()) return false;
  for (const auto& p : props) {
    if (!Property(p)) return false;
  }
  return true;
}

bool Match::AnyList(const rt::List<types::DynamicProperty>& props) const {
  for (const auto& p : props) {
    if (Property(p)) return true;
  }
  return false;
}

std::vector<types::ManagedObjectReference> Match::ObjectContent(const rt::List<types::ObjectContent>& c) const {
  std::vector<types::ManagedObjectReference> out;
  for (const auto& oc : c) {
    if (List(oc.PropSet)) out.push_back(oc.Obj);
  }
  return out;
}

std::vector<types::ManagedObjectReference> Match::AnyObjectContent(const rt::List<types::ObjectContent>& c) const {
  std::vector<types::ManagedObjectReference> out;
  for (const auto& oc : c) {
    if (AnyList(oc.PropSet)) out.push_back(oc.Obj);
  }
  return out;
}

}  // namespace tarn25::property
