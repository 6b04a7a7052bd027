/*
 * Moves the arguments of a built-in call into C++ variables, checking count, names and types on
 * the way. UnpackArgs and UnpackArgsList match positional and keyword arguments against named
 * parameters, while UnpackPositionalArgs refuses keywords and checks only a minimum and maximum
 * count. Both ways end in ArgDest::Unpack, which tests one value and writes it through the stored
 * pointer. Its errors say only what was got and wanted; the callers put the function and parameter
 * in front. Destinations are written one by one, so after an error some may already be set.
 */
#include "starlark/unpack.h"

#include <string>
#include <vector>

#include "starlark/int.h"

namespace starlark {

namespace {

base::Error Want(const Value& v, std::string_view want) {
  std::string msg = "got ";
  msg += v.Type();
  msg += ", want ";
  msg += want;
  return base::Error(std::move(msg));
}

// The parameter positions that have received an argument: a mask below 64
// parameters, a vector beyond.
class IntSet {
 public:
  explicit IntSet(size_t n) {
    // With 64 or more parameters the vector is never empty, so big_.empty() tells the two forms
    // apart and mask_ is shifted by at most 62.
    if (n >= 64) big_.assign(n, false);
  }
  // Marks i; reports whether it was marked already.
  bool Set(size_t i) {
    if (big_.empty()) {
      bool was = (mask_ >> i) & 1;
      mask_ |= uint64_t(1) << i;
      return was;
    }
    bool was = big_[i];
    big_[i] = true;
    return was;
  }
  bool Get(size_t i) const { return big_.empty() ? ((mask_ >> i) & 1) != 0 : bool(big_[i]); }

 private:
  uint64_t mask_ = 0;
  std::vector<bool> big_;
};

// Strips the mark of an optional parameter: "key?" becomes "key", the name a caller writes.
std::string_view BareName(std::string_view name) {
  if (!name.empty() && name.back() == '?') name.remove_suffix(1);
  return name;
}

std::string Prefix(std::string_view fnname) {
  std::string s(fnname);
  s += ": ";
  return s;
}

}  // namespace

// The kind decides both the test and the type that p_ is cast to, so the two must agree. On a
// mismatch nothing is written, and the variable keeps its earlier value.
base::Error ArgDest::Unpack(const Value& v) const {
  switch (kind_) {
    case kAny:
      *static_cast<Value*>(p_) = v;
      return {};
    case kText: {
      // The destination receives a view and not a copy, so it must not outlive the string it
      // points into.
      std::string_view s;
      if (!AsString(v, &s)) return Want(v, "string");
      *static_cast<std::string_view*>(p_) = s;
      return {};
    }
    case kBoolean:
      if (!v.IsBool()) return Want(v, "bool");
      *static_cast<bool*>(p_) = v.IsTrue();
      return {};
    case kInt32: {
      if (v.IsSmallInt()) {
        *static_cast<int32_t*>(p_) = v.SmallIntValue();
        return {};
      }
      base::Result<int32_t> i = AsInt32(v);
      if (!i.ok()) return i.error();
      *static_cast<int32_t*>(p_) = *i;
      return {};
    }
    case kListPtr:
      if (List* l = AsList(v)) {
        *static_cast<List**>(p_) = l;
        return {};
      }
      return Want(v, "list");
    case kDictPtr:
      if (Dict* d = AsDict(v)) {
        *static_cast<Dict**>(p_) = d;
        return {};
      }
      return Want(v, "dict");
    case kIterableValue:
      if (!v.Has(kIterable)) return Want(v, "iterable");
      *static_cast<Value*>(p_) = v;
      return {};
    case kCallableValue:
      if (!v.Has(kCallable)) return Want(v, "callable");
      *static_cast<Value*>(p_) = v;
      return {};
    case kOfKind:
      if (v.kind() != want_kind_) return Want(v, want_);
      *static_cast<Value*>(p_) = v;
      return {};
  }
  return {};
}

base::Error UnpackArgs(std::string_view fnname, Args args, Kwargs kwargs, std::initializer_list<ArgParam> plist) {
  return UnpackArgsList(fnname, args, kwargs, std::span<const ArgParam>(plist.begin(), plist.size()));
}

base::Error UnpackArgsList(std::string_view fnname, Args args, Kwargs kwargs, std::span<const ArgParam> params) {
  size_t n = params.size();
  if (args.size() > n) {
    return base::Error(Prefix(fnname) + "got " + std::to_string(args.size()) + " arguments, want at most " +
                       std::to_string(n));
  }
  IntSet defined(n);
  for (size_t i = 0; i < args.size(); i++) {
    // Positional arguments fill the first parameters in order; marking them lets the keyword loop
    // detect a second value for the same one.
    defined.Set(i);
    if (base::Error err = params[i].dest.Unpack(args[i])) {
      return base::Wrap(err, Prefix(fnname) + "for parameter " + std::string(BareName(params[i].name)));
    }
  }
  for (const Kwarg& kw : kwargs) {
    std::string_view name = StringText(kw.name);
    size_t i = 0;
    while (i < n && BareName(params[i].name) != name) i++;
    if (i == n) return base::Error(Prefix(fnname) + "unexpected keyword argument " + Quote(name));
    // Catches a keyword that repeats a positional argument, as in sorted([1], iterable=[2]), as
    // well as a repeated keyword.
    if (defined.Set(i)) {
      return base::Error(Prefix(fnname) + "got multiple values for keyword argument " + Quote(name));
    }
    if (base::Error err = params[i].dest.Unpack(kw.value)) {
      return base::Wrap(err, Prefix(fnname) + "for parameter " + Quote(name));
    }
  }
  for (size_t i = args.size(); i < n; i++) {
    std::string_view name = params[i].name;
    // The check for missing arguments ends at the first optional parameter, so required ones must
    // be listed before it.
    if (!name.empty() && name.back() == '?') break;
    if (!defined.Get(i)) return base::Error(Prefix(fnname) + "missing argument for " + std::string(name));
  }
  return {};
}

base::Error UnpackPositionalArgs(std::string_view fnname, Args args, Kwargs kwargs, int min,
                                 std::initializer_list<ArgDest> dlist) {
  std::span<const ArgDest> dests(dlist.begin(), dlist.size());
  if (!kwargs.empty()) return base::Error(Prefix(fnname) + "unexpected keyword arguments");
  size_t max = dests.size();
  size_t n = args.size();
  if (n < size_t(min) || n > max) {
    bool few = n < size_t(min);
    std::string msg = Prefix(fnname) + "got " + std::to_string(n) + " arguments, want ";
    // With min 1 and max 2, no arguments gives "want at least 1" and three give "want at most 2".
    // When the two are equal the bare number is enough.
    if (size_t(min) < max) msg += few ? "at least " : "at most ";
    msg += std::to_string(few ? size_t(min) : max);
    return base::Error(std::move(msg));
  }
  for (size_t i = 0; i < n; i++) {
    if (base::Error err = dests[i].Unpack(args[i])) {
      return base::Wrap(err, Prefix(fnname) + "for parameter " + std::to_string(i + 1));
    }
  }
  return {};
}

}  // namespace starlark
