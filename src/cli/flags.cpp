#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/cli.h"

namespace cli {
namespace {

bool ParseBool(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue)
    if (s == t) return *out = true, true;
  for (auto f : kFalse)
    if (s == f) return *out = false, true;
  return false;
}

bool ParseInt(std::string_view s, long long lo, long long hi, long long* out) {
  if (s.empty()) return false;
  std::string text(s);
  const char* begin = text.c_str();
  if (*begin == ' ' || *begin == '\t' || *begin == '\n') return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  if (errno != 0 || end == begin || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

base::Error Flag::Set(std::string_view value) {
  switch (kind) {
    case FlagKind::kString:
      *static_cast<std::string*>(target_) = std::string(value);
      break;
    case FlagKind::kBool: {
      bool b = false;
      if (!ParseBool(value, &b)) return base::Error("not a boolean (true or false)");
      *static_cast<bool*>(target_) = b;
      break;
    }
    case FlagKind::kInt32: {
      long long v = 0;
      if (!ParseInt(value, INT32_MIN, INT32_MAX, &v)) return base::Error("not a 32-bit integer");
      *static_cast<int32_t*>(target_) = static_cast<int32_t>(v);
      break;
    }
    case FlagKind::kInt: {
      long long v = 0;
      if (!ParseInt(value, INT_MIN, INT_MAX, &v)) return base::Error("not an integer");
      *static_cast<int*>(target_) = static_cast<int>(v);
      break;
    }
    case FlagKind::kDuration: {
      auto d = base::ParseDuration(value);
      if (!d.ok()) return d.error();
      *static_cast<Duration*>(target_) = *d;
      break;
    }
  }
  changed = true;
  return base::Error();
}

std::string Flag::Value() const {
  switch (kind) {
    case FlagKind::kString: return *static_cast<const std::string*>(target_);
    case FlagKind::kBool: return *static_cast<const bool*>(target_) ? "true" : "false";
    case FlagKind::kInt32: return std::to_string(*static_cast<const int32_t*>(target_));
    case FlagKind::kInt: return std::to_string(*static_cast<const int*>(target_));
    case FlagKind::kDuration: return static_cast<const Duration*>(target_)->String();
  }
  return {};
}

std::string_view Flag::TypeName() const {
  switch (kind) {
    case FlagKind::kString: return "string";
    case FlagKind::kBool: return "";
    case FlagKind::kInt32: return "int32";
    case FlagKind::kInt: return "int";
    case FlagKind::kDuration: return "duration";
  }
  return "";
}

bool Flag::HasZeroDefault() const {
  switch (kind) {
    case FlagKind::kString: return def_value.empty();
    case FlagKind::kBool: return def_value == "false";
    case FlagKind::kInt32:
    case FlagKind::kInt: return def_value == "0";
    case FlagKind::kDuration: return def_value == "0s";
  }
  return true;
}

Flag& FlagSet::Add(void* p, FlagKind kind, std::string name, std::string shorthand,
                   std::string def, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  f->def_value = std::move(def);
  f->kind = kind;
  f->target_ = p;
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::String(std::string* p, std::string name, std::string shorthand, std::string def,
                      std::string usage) {
  *p = def;
  return Add(p, FlagKind::kString, std::move(name), std::move(shorthand), std::move(def),
             std::move(usage));
}

Flag& FlagSet::Bool(bool* p, std::string name, std::string shorthand, bool def,
                    std::string usage) {
  *p = def;
  return Add(p, FlagKind::kBool, std::move(name), std::move(shorthand), def ? "true" : "false",
             std::move(usage));
}

Flag& FlagSet::Int32(int32_t* p, std::string name, std::string shorthand, int32_t def,
                     std::string usage) {
  *p = def;
  return Add(p, FlagKind::kInt32, std::move(name), std::move(shorthand), std::to_string(def),
             std::move(usage));
}

Flag& FlagSet::Int(int* p, std::string name, std::string shorthand, int def, std::string usage) {
  *p = def;
  return Add(p, FlagKind::kInt, std::move(name), std::move(shorthand), std::to_string(def),
             std::move(usage));
}

Flag& FlagSet::Duration(cli::Duration* p, std::string name, std::string shorthand,
                        cli::Duration def, std::string usage) {
  *p = def;
  return Add(p, FlagKind::kDuration, std::move(name), std::move(shorthand), def.String(),
             std::move(usage));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

Flag* FlagSet::LookupShort(std::string_view shorthand) const {
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_)
    if (f->shorthand == shorthand) return f.get();
  return nullptr;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

bool FlagSet::HasAvailable() const {
  for (const auto& f : flags_)
    if (!f->hidden) return true;
  return false;
}

void FlagSet::CopyFrom(const FlagSet& other) {
  for (const auto& f : other.flags_) flags_.push_back(std::make_unique<Flag>(*f));
}

std::string FlagSet::Usages(const std::vector<Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (Flag* f : flags) {
    if (f->hidden) continue;
    std::string head = f->shorthand.empty() ? "      --" + f->name
                                            : "  -" + f->shorthand + ", --" + f->name;
    if (!f->TypeName().empty()) head += " " + std::string(f->TypeName());
    std::string usage = f->usage;
    if (!f->HasZeroDefault()) {
      if (f->kind == FlagKind::kString) {
        usage += " (default \"" + f->def_value + "\")";
      } else {
        usage += " (default " + f->def_value + ")";
      }
    }
    width = std::max(width, head.size());
    lines.emplace_back(std::move(head), std::move(usage));
  }
  std::string out;
  for (const auto& [head, usage] : lines) {
    out += head;
    out.append(width - head.size() + 3, ' ');
    out += usage;
    out += '\n';
  }
  return out;
}

}  // namespace cli
