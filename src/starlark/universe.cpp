// The universal names: None, True, False and the built-in functions.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "starlark/builtins.h"
#include "starlark/eval.h"
#include "starlark/int.h"
#include "starlark/thread.h"
#include "starlark/unpack.h"
#include "base/utf8.h"

namespace starlark {

namespace {

using R = base::Result<Value>;

// Takes finished text: no % placeholders are expanded, so callers join the pieces with + first.
base::Error Errorf(std::string msg) { return base::Error(std::move(msg)); }

std::string Name(const Builtin& b) { return std::string(b.Name()); }

// This message has no colon after the name, unlike the other helpers: "chr does not accept keyword
// arguments".
base::Error NoKeywords(const Builtin& b) { return Errorf(Name(b) + " does not accept keyword arguments"); }

// The wanted count is text rather than a number, so that a caller can pass "at most 1" or "exactly
// 1" as well as "1".
base::Error WantArgs(const Builtin& b, size_t got, std::string_view want) {
  return Errorf(Name(b) + ": got " + std::to_string(got) + " arguments, want " + std::string(want));
}

// For built-ins that take a plain value and find out only from Iterate that it has no iterator.
// Those that unpack through ArgDest::Iterable get a similar message that also names the parameter.
base::Error NotIterable(const Builtin& b, const Value& x) {
  return Errorf(Name(b) + ": got " + std::string(x.Type()) + ", want iterable");
}

// The elements of an iterable, with room reserved when its length is known.
std::vector<Value> Collect(const Value& iterable) {
  // Lists and tuples are copied straight from their storage and everything else is drained through
  // an iterator. The result is a separate vector, so callers may reorder it without changing the
  // argument. The iterator is not tested for null, so the argument must already be known to be
  // iterable.
  std::vector<Value> out;
  if (const List* l = AsList(iterable)) return l->elems();
  if (const Tuple* t = AsTuple(iterable)) return std::vector<Value>(t->elems().begin(), t->elems().end());
  // Len is negative when the length is unknown; converting that to size_t would ask for a huge
  // reservation, hence the test for n > 0.
  int n = Len(iterable);
  if (n > 0) out.reserve(size_t(n));
  IteratorPtr it = Iterate(iterable);
  Value x;
  while (it.Next(&x)) out.push_back(std::move(x));
  return out;
}

// Stops at the first false element and leaves the rest unread. An empty iterable never enters the
// loop and gives True. ArgDest::Iterable has already rejected values that cannot be iterated, so
// the iterator is used without a test.
R All(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {ArgDest::Iterable(&x)})) return err;
  IteratorPtr it = Iterate(x);
  Value e;
  while (it.Next(&e)) {
    if (!e.Truth()) return Value::False();
  }
  return Value::True();
}

// The mirror of All: the first true element decides, and an empty iterable gives False.
R Any(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {ArgDest::Iterable(&x)})) return err;
  IteratorPtr it = Iterate(x);
  Value e;
  while (it.Next(&e)) {
    if (e.Truth()) return Value::True();
  }
  return Value::False();
}

R Bool(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  // With a minimum of 0 arguments the unpacking may leave x untouched, so this initial value is
  // what makes bool() return False.
  Value x = Value::False();
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {&x})) return err;
  return Value::Bool(x.Truth());
}

R Chr(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (!kwargs.empty()) return NoKeywords(b);
  if (args.size() != 1) return WantArgs(b, args.size(), "1");
  base::Result<int32_t> i = AsInt32(args[0]);
  if (!i.ok()) return Errorf("chr: got " + std::string(args[0].Type()) + ", want int");
  if (*i < 0) return Errorf("chr: Unicode code point " + std::to_string(*i) + " out of range (<0)");
  if (*i > 0x10FFFF) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%X", unsigned(*i));
    return Errorf(std::string("chr: Unicode code point U+") + buf + " out of range (>0x10FFFF)");
  }
  std::string s;
  // A surrogate passes the range checks above, since only negative values and those over 0x10FFFF
  // are refused. chr(55296), which is 0xD800, yields the replacement character U+FFFD.
  base::AppendRune(s, char32_t(*i));
  return MakeString(s);
}

R DictFn(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (args.size() > 1) return WantArgs(b, args.size(), "at most 1");
  Value d = NewDict(kwargs.size());
  // The positional argument and the keywords go through one call, and keywords win on equal keys:
  // dict({'a': 1}, a=2) gives {"a": 2}. An absent Value stands for no positional argument.
  if (base::Error err = UpdateDict(*AsDict(d), args.empty() ? Value() : args[0], kwargs)) {
    return base::Wrap(err, Name(b));
  }
  return d;
}

R Dir(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (!kwargs.empty()) return NoKeywords(b);
  if (args.size() != 1) return WantArgs(b, args.size(), "1");
  std::vector<Value> names;
  // A value without attributes gives an empty list, not an error, so dir(1) is [].
  if (args[0].Has(kHasAttrs)) {
    std::vector<std::string> attrs = args[0].object()->AttrNames();
    std::sort(attrs.begin(), attrs.end());
    names.reserve(attrs.size());
    for (const std::string& a : attrs) names.push_back(MakeString(a));
  }
  return NewList(std::move(names));
}

R Enumerate(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value iterable;
  int32_t start = 0;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&iterable, &start})) return err;
  IteratorPtr it = Iterate(iterable);
  // The iterable was unpacked as a plain value, so this null test is what rejects enumerate(1).
  if (!it) return NotIterable(b, iterable);
  std::vector<Value> out;
  if (int n = Len(iterable); n > 0) out.reserve(size_t(n));
  Value x;
  // The counter is 64 bits wide although start is 32: a start of 2147483647 must go on to
  // 2147483648 for the second element without overflowing.
  int64_t i = start;
  while (it.Next(&x)) out.push_back(MakePair(MakeInt(i++).value(), std::move(x)));
  return NewList(std::move(out));
}

// The line of print and fail: the arguments separated by sep.
base::Result<std::string> JoinArgs(const Builtin& b, Kwargs kwargs, Args args) {
  std::string_view sep = " ";
  // The positional list is passed as empty because those arguments are the text to print; only
  // keywords are unpacked here, and sep is the only one accepted.
  if (base::Error err = UnpackArgs(b.Name(), {}, kwargs, {{"sep?", &sep}})) return err;
  std::string line;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) line += sep;
    std::string_view s;
    // Strings at the top level are added without quotes, while other values use their printed
    // form, where nested strings keep quotes. print('a', [2, 'x']) therefore gives a [2, "x"].
    if (AsString(args[i], &s)) {
      line += s;
    } else {
      BASE_RETURN_IF_ERROR(WriteChecked(line, args[i]));
    }
  }
  return line;
}

// Never returns a value: the joined line becomes the error that stops the program. A bad sep or an
// argument that cannot be printed gives its own error, without the "fail: " prefix.
R Fail(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  BASE_ASSIGN_OR_RETURN(std::string line, JoinArgs(b, kwargs, args));
  return Errorf("fail: " + line);
}

R Getattr(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value object, dflt;
  std::string_view name;
  // The third destination is optional. If the caller omits it dflt stays absent, which differs
  // from None: getattr(1, 'x', None) returns None, while getattr(1, 'x') is an error.
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 2, {&object, &name, &dflt})) return err;
  if (object.Has(kHasAttrs)) {
    base::Result<Value> v = object.object()->Attr(name);
    // Attr has three outcomes: an error, a present value, or success with an absent value, which
    // means there is no such attribute. A default replaces both the error and the absent value.
    if (!v.ok()) {
      if (dflt.IsPresent()) return dflt;
      return NameErr(b, v.error());
    }
    if (v->IsPresent()) return std::move(v).value();
  }
  if (dflt.IsPresent()) return dflt;
  return Errorf("getattr: " + std::string(object.Type()) + " has no ." + std::string(name) + " field or method");
}

R Hasattr(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value object;
  std::string_view name;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 2, {&object, &name})) return err;
  if (!object.Has(kHasAttrs)) return Value::False();
  base::Result<Value> v = object.object()->Attr(name);
  if (v.ok()) return Value::Bool(v->IsPresent());
  // Attr failed, which does not settle whether the attribute exists, so the answer comes from the
  // list of names. An attribute that is listed but cannot be read still counts as present.
  std::vector<std::string> names = object.object()->AttrNames();
  return Value::Bool(std::find(names.begin(), names.end(), name) != names.end());
}

R Hash(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  std::string_view s;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&s})) return err;
  // Computes h = 31 * h + unit over UTF-16 code units, not UTF-8 bytes. For 'abc' that is 97, then
  // 31 * 97 + 98 = 3105, then 31 * 3105 + 99 = 96354. Unsigned arithmetic is needed because longer
  // strings wrap modulo 2^32.
  uint32_t h = 0;
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune r = base::DecodeRuneAt(s, i);
    i += size_t(r.size);
    if (r.rune <= 0xFFFF) {
      h = 31 * h + uint32_t(r.rune);
    } else {
      // Code points above 0xFFFF count as two units, a surrogate pair. For U+1F600, c is 0xF600,
      // hi is 0xD83D and lo is 0xDE00, so the hash is 31 * 55357 + 56832 = 1772899.
      uint32_t c = uint32_t(r.rune) - 0x10000;
      uint32_t hi = 0xD800 + (c >> 10), lo = 0xDC00 + (c & 0x3FF);
      h = 31 * (31 * h + hi) + lo;
    }
  }
  // The wrapped 32 bits are read as a signed number, so the hash of a string can be negative.
  return MakeInt(int32_t(h)).value();
}

R LenFn(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&x})) return err;
  if (const Range* r = AsRange(x)) return MakeInt(r->len()).value();  // may exceed the 32-bit range
  int n = Len(x);
  if (n < 0) return Errorf("len: value of type " + std::string(x.Type()) + " has no len");
  return Value::SmallInt(n);
}

R ListFn(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {ArgDest::Iterable(&x)})) return err;
  if (x.IsAbsent()) return NewList();
  return NewList(Collect(x));
}

// Serves both min and max; the name the built-in was registered under selects the comparison.
// Keeps the best element so far in extremum and its key in extkey, so the key function runs once
// for each element.
R MinMax(Thread& thread, const Builtin& b, Args args, Kwargs kwargs) {
  if (args.empty()) return Errorf(Name(b) + " requires at least one positional argument");
  Value key;
  if (base::Error err = UnpackArgs(b.Name(), {}, kwargs, {{"key?", ArgDest::Callable(&key)}})) return err;
  Token op = b.Name() == "max" ? Token::GT : Token::LT;
  // A single argument is itself the collection, and several are packed into a tuple: max([1, 3,
  // 2]) and max(1, 3, 2) take the same path from here. min(1) fails below because an int has no
  // iterator.
  Value coll = args.size() == 1 ? args[0] : Tuple::Make(args);
  IteratorPtr it = Iterate(coll);
  if (!it) return Errorf(Name(b) + ": " + std::string(coll.Type()) + " value is not iterable");
  Value extremum;
  if (!it.Next(&extremum)) return NameErr(b, "argument is an empty sequence");
  Value extkey = extremum;
  if (key.IsPresent()) {
    BASE_ASSIGN_OR_RETURN(extkey, Call(thread, key, Args(&extremum, 1), {}));
  }
  Value x;
  while (it.Next(&x)) {
    Value k = x;
    if (key.IsPresent()) {
      BASE_ASSIGN_OR_RETURN(k, Call(thread, key, Args(&x, 1), {}));
    }
    // True when k beats extkey in the chosen direction, so for min it means smaller. The
    // comparison is strict, which keeps the first of several elements with equal keys.
    bool greater;
    if (k.IsSmallInt() && extkey.IsSmallInt()) {
      int32_t a = k.SmallIntValue(), e = extkey.SmallIntValue();
      greater = op == Token::GT ? a > e : a < e;
    } else {
      base::Result<bool> c = Compare(op, k, extkey);
      if (!c.ok()) return NameErr(b, c.error());
      greater = *c;
    }
    if (greater) {
      extremum = std::move(x);
      extkey = std::move(k);
    }
  }
  return extremum;
}

R Ord(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (!kwargs.empty()) return NoKeywords(b);
  if (args.size() != 1) return WantArgs(b, args.size(), "1");
  std::string_view s;
  if (!AsString(args[0], &s)) return Errorf("ord: got " + std::string(args[0].Type()) + ", want string");
  if (!s.empty()) {
    base::DecodedRune r = base::DecodeRuneAt(s, 0);
    // One rune that spans the whole string means exactly one code point. Anything else falls
    // through to the loop, which counts the code points for the message.
    if (size_t(r.size) == s.size()) return Value::SmallInt(int32_t(r.rune));
  }
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) i += size_t(base::DecodeRuneAt(s, i).size);
  return Errorf("ord: string encodes " + std::to_string(n) + " Unicode code points, want 1");
}

R Print(Thread& thread, const Builtin& b, Args args, Kwargs kwargs) {
  BASE_ASSIGN_OR_RETURN(std::string line, JoinArgs(b, kwargs, args));
  // The hook gets the line without a newline and must add its own; the fallback to standard error
  // adds one here.
  if (thread.Print) {
    thread.Print(thread, line);
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return Value::None();
}

R Repr(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&x})) return err;
  base::Result<std::string> text = ToStringChecked(x);
  if (!text.ok()) return text.error();
  return MakeString(*text);
}

R Reversed(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {ArgDest::Iterable(&x)})) return err;
  std::vector<Value> elems = Collect(x);
  std::reverse(elems.begin(), elems.end());
  return NewList(std::move(elems));
}

R SetFn(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {ArgDest::Iterable(&x)})) return err;
  // Only a hint for the initial capacity: duplicates may leave the set smaller, and an unknown
  // length counts as 0.
  int n = x.IsPresent() ? Len(x) : 0;
  Value s = NewSet(n > 0 ? size_t(n) : 0);
  if (x.IsAbsent()) return s;
  IteratorPtr it = Iterate(x);
  Value e;
  while (it.Next(&e)) {
    // An element that cannot be hashed, such as a list, ends the whole call, and the partly filled
    // set is dropped.
    if (base::Error err = AsSet(s)->Insert(e)) return NameErr(b, err);
  }
  return s;
}

// Orders values by "<" as Compare does, with fast paths for ints and strings.
// A failing comparison counts as false and is remembered.
struct Less {
  // A pointer, because std::stable_sort copies its comparator: all copies must report into the one
  // variable that Sorted tests afterwards.
  base::Error* err;
  bool operator()(const Value& x, const Value& y) const {
    if (x.IsSmallInt() && y.IsSmallInt()) return x.SmallIntValue() < y.SmallIntValue();
    if (x.kind() == Kind::kString && y.kind() == Kind::kString) return StringText(x) < StringText(y);
    base::Result<bool> r = Compare(Token::LT, x, y);
    if (!r.ok()) {
      *err = r.error();
      // The sort cannot be stopped from here, so it runs on with this answer and its result is
      // thrown away by the caller.
      return false;
    }
    return *r;
  }
};

R Sorted(Thread& thread, const Builtin& b, Args args, Kwargs kwargs) {
  Value iterable, key;
  bool reverse = false;
  base::Error err = UnpackArgs(b.Name(), args, kwargs,
                               {{"iterable", ArgDest::Iterable(&iterable)},
                                {"key?", ArgDest::Callable(&key)},
                                {"reverse?", &reverse}});
  if (err) return err;
  std::vector<Value> elems = Collect(iterable);
  // err is known to be empty at this point and is reused to collect comparison failures.
  Less less{&err};
  if (key.IsAbsent()) {
    if (reverse) {
      // Descending order swaps the operands instead of reversing a sorted result, because
      // reversing would also turn round the order of equal elements.
      std::stable_sort(elems.begin(), elems.end(), [&](const Value& x, const Value& y) { return less(y, x); });
    } else {
      std::stable_sort(elems.begin(), elems.end(), less);
    }
  } else {
    // All keys are computed before sorting, in element order and once each. An error from the key
    // function returns at once, before any comparison.
    std::vector<Value> keys;
    keys.reserve(elems.size());
    for (const Value& e : elems) {
      BASE_ASSIGN_OR_RETURN(Value k, Call(thread, key, Args(&e, 1), {}));
      keys.push_back(std::move(k));
    }
    // Sorts indices into keys and elems, so the two stay matched. For ['bb', 'a', 'cc', 'd'] with
    // key=len the keys are 2, 1, 2, 1 and the order becomes 1, 3, 0, 2, giving a, d, bb, cc.
    std::vector<uint32_t> order(elems.size());
    std::iota(order.begin(), order.end(), 0u);
    if (reverse) {
      std::stable_sort(order.begin(), order.end(), [&](uint32_t i, uint32_t j) { return less(keys[j], keys[i]); });
    } else {
      std::stable_sort(order.begin(), order.end(), [&](uint32_t i, uint32_t j) { return less(keys[i], keys[j]); });
    }
    std::vector<Value> sorted;
    sorted.reserve(elems.size());
    // Each index occurs once in order, so no element is moved from twice.
    for (uint32_t i : order) sorted.push_back(std::move(elems[i]));
    elems.swap(sorted);
  }
  // Must come after both kinds of sort: a failed comparison, as in sorted([1, 'a']), shows up only
  // here.
  if (err) return err;
  return NewList(std::move(elems));
}

R Str(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (!kwargs.empty()) return NoKeywords(b);
  if (args.size() != 1) return WantArgs(b, args.size(), "exactly 1");
  // A string is returned as it is, without the quotes that repr adds.
  if (args[0].kind() == Kind::kString) return args[0];
  if (args[0].IsSmallInt()) {
    // The longest 32-bit value, -2147483648, has 11 characters. to_chars writes no terminating
    // zero, so the length is taken from the end pointer.
    char buf[16];
    char* end = std::to_chars(buf, buf + sizeof buf, args[0].SmallIntValue()).ptr;
    return MakeString(std::string_view(buf, size_t(end - buf)));
  }
  base::Result<std::string> text = ToStringChecked(args[0]);
  if (!text.ok()) return text.error();
  return MakeString(*text);
}

R TupleFn(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {ArgDest::Iterable(&x)})) return err;
  if (x.IsAbsent()) return Tuple::Empty();
  // A tuple is handed back itself rather than rebuilt.
  if (x.kind() == Kind::kTuple) return x;
  return Tuple::Make(Collect(x));
}

R Type(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (!kwargs.empty()) return NoKeywords(b);
  if (args.size() != 1) return WantArgs(b, args.size(), "exactly 1");
  return MakeString(args[0].Type());
}

// Makes one tuple per row and stops with the shortest argument. If every length is known the
// number of rows is fixed beforehand; otherwise rows are built until some iterator ends.
R Zip(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (!kwargs.empty()) return NoKeywords(b);
  size_t cols = args.size();
  std::vector<IteratorPtr> iters;
  iters.reserve(cols);
  // Becomes the smallest known length: zip([1, 2], {3: 4}) sees 2, then 1, and makes the single
  // row (1, 3).
  int rows = -1;  // open
  bool known = true;
  for (size_t i = 0; i < cols; i++) {
    IteratorPtr it = Iterate(args[i]);
    if (!it) {
      return Errorf("zip: argument #" + std::to_string(i + 1) + " is not iterable: " + std::string(args[i].Type()));
    }
    iters.push_back(std::move(it));
    int n = Len(args[i]);
    if (n < 0) {
      known = false;
    } else if (rows < 0 || n < rows) {
      rows = n;
    }
  }
  std::vector<Value> out;
  // Must precede the reservation below: without arguments rows is still -1 and known is still
  // true.
  if (cols == 0) return NewList();
  if (known) {
    out.reserve(size_t(rows));
    for (int r = 0; r < rows; r++) {
      Tuple* t = Tuple::Alloc(cols);
      Value row = Value::Adopt(t);
      for (size_t c = 0; c < cols; c++) {
        // Fills the slot if an iterator ends before its reported length, so that no row holds an
        // absent value.
        if (!iters[c].Next(&t->at(c))) t->at(c) = Value::None();
      }
      out.push_back(std::move(row));
    }
  } else {
    for (;;) {
      Tuple* t = Tuple::Alloc(cols);
      // row owns the tuple from here on, so leaving the loop with a half-filled row releases it.
      Value row = Value::Adopt(t);
      bool done = false;
      for (size_t c = 0; c < cols && !done; c++) done = !iters[c].Next(&t->at(c));
      if (done) break;
      out.push_back(std::move(row));
    }
  }
  return NewList(std::move(out));
}

}  // namespace

// Converts before appending, so out is unchanged when the conversion fails.
base::Error WriteChecked(std::string& out, const Value& v) {
  base::Result<std::string> s = ToStringChecked(v);
  if (!s.ok()) return s.error();
  out += *s;
  return {};
}

const StringDict& UniversalNames() {
  // Built on the first call and shared by later ones; initialization of a static local is
  // thread-safe. The dictionary is allocated with new and never deleted, so the returned reference
  // stays valid until the process ends.
  static const StringDict* universe = [] {
    auto* u = new StringDict{
        {"None", Value::None()},
        {"True", Value::True()},
        {"False", Value::False()},
    };
    struct Entry {
      const char* name;
      base::Result<Value> (*fn)(Thread&, const Builtin&, Args, Kwargs);
    };
    // max and min share a function that tells them apart by the registered name, so renaming
    // either entry affects its behaviour.
    static constexpr Entry kBuiltins[] = {
        {"all", All},           {"any", Any},         {"bool", Bool},        {"chr", Chr},
        {"dict", DictFn},       {"dir", Dir},         {"enumerate", Enumerate}, {"fail", Fail},
        {"float", BuiltinFloat}, {"getattr", Getattr}, {"hasattr", Hasattr}, {"hash", Hash},
        {"int", BuiltinInt},    {"len", LenFn},       {"list", ListFn},      {"max", MinMax},
        {"min", MinMax},        {"ord", Ord},         {"print", Print},      {"range", BuiltinRange},
        {"repr", Repr},         {"reversed", Reversed}, {"set", SetFn},      {"sorted", Sorted},
        {"str", Str},           {"tuple", TupleFn},   {"type", Type},        {"zip", Zip},
    };
    for (const Entry& e : kBuiltins) {
      Value v = NewBuiltin(e.name, e.fn);
      Immortalize(v);
      u->Set(e.name, std::move(v));
    }
    return u;
  }();
  return *universe;
}

}  // namespace starlark
