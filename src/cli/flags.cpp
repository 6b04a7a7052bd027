/*
 * Turns flag text into typed variables and keeps the flags of a command in a set. The FlagSet
 * methods write the default into the caller's variable, wrap its address in a FlagValue of the
 * right kind and register it through Var, which records the default as text. Later Flag::Set
 * passes the user's text to that value, which checks it, writes to the variable and reports any
 * error. The variables belong to the caller and must outlive the flags bound to them. Usages
 * prints the recorded defaults, so it does not depend on what has been parsed since.
 */
#include <algorithm>
#include <climits>
#include <limits>
#include <optional>

#include "base/numbers.h"
#include "cli/cli.h"

namespace cli {
namespace {

// Accepts just the listed spellings, so "yes" and "tRUE" fail. On failure *out keeps its old
// value, which lets BoolValue pass its target directly.
bool ParseBool(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue)
    if (s == t) return *out = true, true;
  for (auto f : kFalse)
    if (s == f) return *out = false, true;
  return false;
}

// Fails when the text is not a number or lies outside lo to hi, and leaves *out untouched in that
// case.
bool ParseInt(std::string_view s, long long lo, long long hi, long long* out) {
  std::optional<int64_t> v = base::ParseIntIn(s, lo, hi);
  if (v) *out = *v;
  return v.has_value();
}

// Comma-separated fields; a field that starts with a double quote runs to
// the closing quote, and "" inside it stands for one quote.
base::Result<std::vector<std::string>> SplitFields(std::string_view s) {
  std::vector<std::string> out;
  // Empty text means no fields at all, not one empty field.
  if (s.empty()) return out;
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      for (;;) {
        if (i >= s.size()) return base::Error("unterminated quoted field");
        if (s[i] == '"') {
          // A doubled quote adds one quote and stays inside the field, while a single one closes
          // it. The quoted text "a""b" therefore yields a"b.
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += s[i++];
      }
      // After the closing quote there must be a comma or the end of the text.
      if (i < s.size() && s[i] != ',') return base::Error("extraneous text after a quoted field");
    } else {
      size_t comma = s.find(',', i);
      size_t stop = comma == std::string_view::npos ? s.size() : comma;
      field = std::string(s.substr(i, stop - i));
      // A quote is accepted as the first character of a field, where it opens quoting, but not in
      // the middle of an unquoted one.
      if (field.find('"') != std::string::npos) return base::Error("bare quote in a field");
      i = stop;
    }
    out.push_back(std::move(field));
    if (i >= s.size()) return out;
    // If the comma was the last character, i now equals the size and the next round adds an empty
    // field: "a," gives "a" and "".
    ++i;  // the comma
  }
}

// Fields written back the way SplitFields reads them, in brackets.
std::string JoinFields(const std::vector<std::string>& v) {
  // Quotes just the items that hold a comma or a quote: the items a and b,c give [a,"b,c"]. An
  // empty list gives "[]", which HasZeroDefault looks for.
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    if (v[i].find_first_of(",\"") == std::string::npos) {
      out += v[i];
      continue;
    }
    out += '"';
    for (char c : v[i]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += '"';
  }
  return out + "]";
}

// Takes any text, the empty one included, so Set cannot report an error.
class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    *p_ = std::string(text);
    return base::Error();
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
};

class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    if (!ParseBool(text, p_)) return base::Error("not a boolean (true or false)");
    return base::Error();
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }

 private:
  bool* p_;
};

// One class for several integer widths: the limits of T bound what ParseInt accepts, so the cast
// back to T loses nothing. For int32_t, 2147483648 is refused with the complaint text and the
// variable keeps its value.
template <typename T>
class IntValue : public FlagValue {
 public:
  IntValue(T* p, std::string type, std::string complaint)
      : p_(p), type_(std::move(type)), complaint_(std::move(complaint)) {}
  base::Error Set(std::string_view text) override {
    long long v = 0;
    if (!ParseInt(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &v))
      return base::Error(complaint_);
    *p_ = static_cast<T>(v);
    return base::Error();
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return type_; }

 private:
  T* p_;
  std::string type_, complaint_;
};

class DurationValue : public FlagValue {
 public:
  explicit DurationValue(Duration* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    BASE_ASSIGN_OR_RETURN(*p_, base::ParseDuration(text));
    return base::Error();
  }
  std::string String() const override { return p_->String(); }
  std::string Type() const override { return "duration"; }

 private:
  Duration* p_;
};

// A list whose first use replaces the default and later uses append; `split`
// decides whether one use holds one item or comma-separated fields.
class ListValue : public FlagValue {
 public:
  ListValue(std::vector<std::string>* p, bool split) : p_(p), split_(split) {}
  base::Error Set(std::string_view text) override {
    std::vector<std::string> items;
    if (split_) {
      // A parse error returns from here, before the list or used_ changes, so a bad use leaves the
      // default in place.
      BASE_ASSIGN_OR_RETURN(items, SplitFields(text));
    } else {
      items.emplace_back(text);
    }
    // With the default [a], the uses "b" and "c,d" give [b,c,d] when split is on. The first use
    // drops the default and the second one appends.
    if (!used_) p_->clear();
    used_ = true;
    p_->insert(p_->end(), items.begin(), items.end());
    return base::Error();
  }
  std::string String() const override { return JoinFields(*p_); }
  std::string Type() const override { return split_ ? "strings" : "stringArray"; }

 private:
  std::vector<std::string>* p_;
  bool split_;
  bool used_ = false;
};

// Reads key=value fields with the same rule as ListValue: the first use that parses replaces the
// default and later ones add to it. A later use of an existing key overwrites its value.
class StringMapValue : public FlagValue {
 public:
  explicit StringMapValue(std::map<std::string, std::string>* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    BASE_ASSIGN_OR_RETURN(std::vector<std::string> fields, SplitFields(text));
    // Fields are collected here first, so one bad field rejects the whole text and leaves the
    // bound map as it was.
    std::map<std::string, std::string> parsed;
    for (const auto& f : fields) {
      size_t eq = f.find('=');
      if (eq == std::string::npos) return base::Error("\"" + f + "\" must be formatted as key=value");
      // Splits at the first "=", so "k=a=b" stores "a=b" under "k". A key repeated within one text
      // keeps its last value.
      parsed[f.substr(0, eq)] = f.substr(eq + 1);
    }
    if (!used_) p_->clear();
    used_ = true;
    for (auto& [k, v] : parsed) (*p_)[k] = std::move(v);
    return base::Error();
  }
  std::string String() const override {
    std::vector<std::string> pairs;
    for (const auto& [k, v] : *p_) pairs.push_back(k + "=" + v);
    return JoinFields(pairs);
  }
  std::string Type() const override { return "stringToString"; }

 private:
  std::map<std::string, std::string>* p_;
  bool used_ = false;
};

// Compares the exact text, case included, and lists the allowed words in the error. It reports the
// type "string", so its default is shown in quotes like that of a plain string.
class EnumValue : public FlagValue {
 public:
  EnumValue(std::string* p, std::vector<std::string> allowed) : p_(p), allowed_(std::move(allowed)) {}
  base::Error Set(std::string_view text) override {
    if (std::find(allowed_.begin(), allowed_.end(), text) == allowed_.end()) {
      std::string list;
      for (const auto& a : allowed_) list += (list.empty() ? "" : ", ") + a;
      return base::Error("must be one of: " + list);
    }
    *p_ = std::string(text);
    return base::Error();
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
  std::vector<std::string> allowed_;
};

// Holds a number that grows by one per use or is set outright. From 0, two uses without a value
// give 2, and a later use with the value 5 sets it to 5.
class CountValue : public FlagValue {
 public:
  explicit CountValue(int* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    if (text == "+1") {
      // Checked before the increment, because overflowing a signed int is undefined behaviour.
      if (*p_ == INT_MAX) return base::Error("count out of range");
      ++*p_;
      return base::Error();
    }
    long long v = 0;
    if (!ParseInt(text, 0, INT_MAX, &v)) return base::Error("not a count (a number from 0)");
    *p_ = static_cast<int>(v);
    return base::Error();
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "count"; }

 private:
  int* p_;
};

}  // namespace

// Sets changed after the value has accepted the text, so a rejected value does not satisfy the
// required flag check in Command::ExecuteCommand.
base::Error Flag::Set(std::string_view text) {
  BASE_RETURN_IF_ERROR(value->Set(text));
  changed = true;
  return base::Error();
}

// Boolean flags show no type in the usage, as they are normally given without a value.
std::string Flag::TypeName() const { return IsBool() ? "" : Type(); }

// Tells Usages when a default is not worth printing. The string test comes before the list of zero
// forms because a string default of "0" or "false" is real text and should be shown.
bool Flag::HasZeroDefault() const {
  if (def_value.empty()) return true;
  if (Type() == "string") return false;
  return def_value == "false" || def_value == "0" || def_value == "0s" || def_value == "[]";
}

// Registers a flag and returns a reference that stays valid as the set grows, since each Flag has
// its own allocation. Names are not compared with those already present.
Flag& FlagSet::Var(std::shared_ptr<FlagValue> value, std::string name, std::string shorthand,
                   std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  // Captures the default from the bound variable, so the variable must already hold it when Var is
  // called. It must also come before the pointer is moved into the flag.
  f->def_value = value->String();
  f->value = std::move(value);
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::String(std::string* p, std::string name, std::string shorthand, std::string def,
                      std::string usage) {
  *p = std::move(def);
  return Var(std::make_shared<StringValue>(p), std::move(name), std::move(shorthand),
             std::move(usage));
}

Flag& FlagSet::Bool(bool* p, std::string name, std::string shorthand, bool def,
                    std::string usage) {
  *p = def;
  Flag& f =
      Var(std::make_shared<BoolValue>(p), std::move(name), std::move(shorthand), std::move(usage));
  // This is the text ParseFlags passes to Set when the flag appears without a value.
  f.no_opt_value = "true";
  return f;
}

Flag& FlagSet::Int32(int32_t* p, std::string name, std::string shorthand, int32_t def,
                     std::string usage) {
  *p = def;
  return Var(std::make_shared<IntValue<int32_t>>(p, "int32", "not a 32-bit integer"),
             std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::Int(int* p, std::string name, std::string shorthand, int def, std::string usage) {
  *p = def;
  return Var(std::make_shared<IntValue<int>>(p, "int", "not an integer"), std::move(name),
             std::move(shorthand), std::move(usage));
}

Flag& FlagSet::Int64(int64_t* p, std::string name, std::string shorthand, int64_t def,
                     std::string usage) {
  *p = def;
  return Var(std::make_shared<IntValue<int64_t>>(p, "int64", "not a 64-bit integer"),
             std::move(name), std::move(shorthand), std::move(usage));
}

// Inside FlagSet the plain name Duration means this method, so the type needs its cli:: prefix.
Flag& FlagSet::Duration(cli::Duration* p, std::string name, std::string shorthand,
                        cli::Duration def, std::string usage) {
  *p = def;
  return Var(std::make_shared<DurationValue>(p), std::move(name), std::move(shorthand),
             std::move(usage));
}

// Splits each use at commas: "a,b" adds two items.
Flag& FlagSet::StringSlice(std::vector<std::string>* p, std::string name, std::string shorthand,
                           std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  return Var(std::make_shared<ListValue>(p, true), std::move(name), std::move(shorthand),
             std::move(usage));
}

// Keeps each use as one item, so "a,b" stays whole and commas need no quoting.
Flag& FlagSet::StringArray(std::vector<std::string>* p, std::string name, std::string shorthand,
                           std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  return Var(std::make_shared<ListValue>(p, false), std::move(name), std::move(shorthand),
             std::move(usage));
}

Flag& FlagSet::StringToString(std::map<std::string, std::string>* p, std::string name,
                              std::string shorthand, std::map<std::string, std::string> def,
                              std::string usage) {
  *p = std::move(def);
  return Var(std::make_shared<StringMapValue>(p), std::move(name), std::move(shorthand),
             std::move(usage));
}

// The default is stored without being compared with the allowed words; that check applies to text
// passed to Set.
Flag& FlagSet::Enum(std::string* p, std::string name, std::string shorthand, std::string def,
                    std::vector<std::string> allowed, std::string usage) {
  *p = std::move(def);
  return Var(std::make_shared<EnumValue>(p, std::move(allowed)), std::move(name),
             std::move(shorthand), std::move(usage));
}

Flag& FlagSet::Count(int* p, std::string name, std::string shorthand, std::string usage) {
  *p = 0;
  Flag& f =
      Var(std::make_shared<CountValue>(p), std::move(name), std::move(shorthand), std::move(usage));
  // Must match the text CountValue::Set tests for, or a bare use of the flag would be parsed as an
  // ordinary number instead of being counted.
  f.no_opt_value = "+1";
  return f;
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

// Flags without a shorthand store an empty string, so without this guard an empty query would
// return the first of them.
Flag* FlagSet::LookupShort(std::string_view shorthand) const {
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_)
    if (f->shorthand == shorthand) return f.get();
  return nullptr;
}

// Returns borrowed pointers in name order; the set keeps its flags in the order of registration.
std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

// Adds to the flags already here and does not replace them. A copied Flag shares its value object
// with the source, so setting either one writes to the same variable.
void FlagSet::CopyFrom(const FlagSet& other) {
  for (const auto& f : other.flags_) flags_.push_back(std::make_unique<Flag>(*f));
}

// Works in two passes, because the widest head must be known before any line can be padded. Hidden
// flags are skipped first and do not widen the column.
std::string FlagSet::Usages(const std::vector<Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (Flag* f : flags) {
    if (f->hidden) continue;
    // Both forms put 8 characters before the name, so long names line up with or without a
    // shorthand.
    std::string head = f->shorthand.empty() ? "      --" + f->name
                                            : "  -" + f->shorthand + ", --" + f->name;
    std::string type = f->TypeName();
    if (!type.empty()) head += " " + type;
    std::string usage = f->usage;
    if (!f->HasZeroDefault()) {
      if (f->Type() == "string") {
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
    // The widest head gets 3 blanks. With a width of 24, a head of 12 characters gets 24 - 12 + 3
    // = 15, so both descriptions start in the same column.
    out.append(width - head.size() + 3, ' ');
    out += usage;
    out += '\n';
  }
  return out;
}

}  // namespace cli
