// Printf-style formatting with Go's verbs, for the system's messages.
//
//   std::string s = base::Sprintf("cluster %q has %d nodes", name, n);
//   base::Error e = base::Errorf("unable to read %s: %w", path, err);  // err becomes e.Cause()
//   base::Error w = base::Wrapf(err, "unable to get %s", name);         // the same, %w last
//   std::string q = base::Quote("a\tb");                               // "\"a\\tb\""
//
// Verbs, flags (- + # 0 space), widths, precisions and argument indexes
// ("%[2]d", "%*d") behave as Go's fmt does for them:
//   %v %+v   the value in its default form (%+v adds field names to records)
//   %s %q    strings, byte vectors, errors and Stringers; %q quotes as Quote
//   %x %X    integers in hex, strings and byte vectors as hex bytes, floats as hex
//   %d %b %o %O %c %U   integers;  %e %E %f %F %g %G   floats;  %t   bools
//   %p       pointers ("0x..."); %T the type name; %% a percent sign
//   %w       in Errorf, an Error argument printed like %v and kept as the cause
//            (the first %w wins when there are several)
// Mistakes print as Go prints them: "%!d(string=hi)", "%!s(MISSING)",
// "%!(EXTRA int=1)", "%!(NOVERB)", "%!v(BADINDEX)".
// Not supported: full Go-syntax output (%#v quotes strings and prints unsigned
// integers as 0x..., other values as %v) and the '#' flag on floats.
//
// Accepted arguments: bool, every integer type (char is a byte and prints as
// a number; use %c for the character), float, double, std::string,
// std::string_view, const char* and char arrays, base::Error (an empty Error
// prints "<nil>"), pointers (and unique_ptr/shared_ptr) as addresses, except
// that a pointer to a Stringer prints its text and a pointer to a record
// prints "&{...}" at the top level, std::nullptr_t, enums (as their number),
// std::vector<T> of formattable T ("[a b c]"; a vector of bytes is a Go
// []byte), std::map<K, V> ("map[a:1 b:2]"), std::optional<T> (an empty one
// prints "<nil>" for every verb),
// any type with a member `String() const` returning a string (a Stringer:
// %v %s %q %x %X print its text), and records with a hook (below).
//
// Extension hook: a record makes itself printable by declaring, in its own
// namespace (found by argument-dependent lookup),
//
//   void BaseFormatValue(base::FormatState& st, const Point& p) {
//     base::StructPrinter(st).Field("X", p.x).Field("Y", p.y);  // {1 2}, %+v: {X:1 Y:2}
//   }
//   std::string_view BaseTypeName(const Point*) { return "geom.Point"; }  // optional, for %T
//
// The hook sees the verb and flags (st.verb(), st.plus_v(), ...) and prints
// nested values with st.Value(x), which applies the same verb and flags as Go
// does for struct fields. A hook takes precedence over a String() member.
//
// %T prints Go's names for the built-in kinds: bool, int (C++ int), int8,
// int16, int64 (long, long long), uint8 (char, unsigned char), uint16,
// uint32 (unsigned), uint64, float32, float64, string, []T for vectors, *T
// for pointers and optionals, "*errors.errorString" for a base::Error and
// "<nil>" for an empty one or nullptr. A type with a BaseTypeName hook prints
// what the hook returns; any other type prints its demangled C++ name.
//
// Arguments are passed by reference and type-erased into a small array on
// the stack: no allocation per argument. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <map>
#include <memory>
#include <vector>

#include "base/error.h"

namespace base {

class FormatState;

namespace format_internal {

enum class Op { kFormat, kTypeName, kToInt };
// kFormat prints the value; kTypeName appends its type name to the state's
// scratch (false for an untyped nil); kToInt reads an integer for '*' widths.
using Thunk = bool (*)(Op, FormatState&, const void*);

struct Arg {
  const void* value;
  Thunk thunk;
};

std::string Format(std::string_view fmt, const Arg* args, size_t n);
Error FormatError(std::string_view fmt, const Arg* args, size_t n);
void AppendDemangled(std::string& out, const std::type_info& type);

template <class T>
Arg MakeArg(const T& v);

}  // namespace format_internal

// The printer's state while one argument is printed: the verb, the flags and
// the output. Hooks read it and write through it.
class FormatState {
 public:
  FormatState(const FormatState&) = delete;
  FormatState& operator=(const FormatState&) = delete;

  char32_t verb() const { return verb_; }
  bool plus() const { return f_.plus; }
  bool plus_v() const { return f_.plus_v; }  // %+v
  bool sharp() const { return f_.sharp; }
  bool sharp_v() const { return f_.sharp_v; }  // %#v
  bool minus() const { return f_.minus; }
  bool space() const { return f_.space; }
  bool zero() const { return f_.zero; }
  std::optional<int> width() const { return f_.wid_present ? std::optional<int>(f_.wid) : std::nullopt; }
  std::optional<int> precision() const {
    return f_.prec_present ? std::optional<int>(f_.prec) : std::nullopt;
  }
  // True while the value inside "%!verb(type=value)" is printed; hooks should
  // then print their plain form.
  bool erroring() const { return erroring_; }
  // 0 for an argument itself, more inside vectors, maps and records.
  int depth() const { return depth_; }

  // Raw output, no padding.
  void Write(std::string_view raw) { out_->append(raw); }
  // Text padded to the width as %s pads.
  void PadString(std::string_view s);
  // A nested value, printed with the current verb and flags.
  template <class T>
  void Value(const T& v) {
    PrintNested(format_internal::MakeArg(v));
  }

  // The built-in kinds under the current verb; the dispatch uses these and
  // hooks may too.
  void FormatBool(bool v);
  void FormatInt(int64_t v);
  void FormatUint(uint64_t v);
  void FormatFloat(double v, int bits);
  void FormatString(std::string_view v);
  void FormatBytes(std::string_view v);  // a []byte
  void FormatError(const Error& e);
  void FormatPointer(const void* p);
  void FormatNil();                      // an untyped nil
  void FormatStringer(std::string_view text);  // the text of a String() method
  // Prints "%!verb(type=value)" for the argument being printed.
  void BadVerb();

 private:
  friend std::string format_internal::Format(std::string_view, const format_internal::Arg*, size_t);
  friend Error format_internal::FormatError(std::string_view, const format_internal::Arg*, size_t);
  template <class T>
  friend bool FormatThunk(format_internal::Op, FormatState&, const void*);

  struct Flags {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    bool plus_v = false, sharp_v = false;
    bool wid_present = false, prec_present = false;
    int wid = 0, prec = 0;
  };

  class Printf;  // reads the format string of Run

  explicit FormatState(std::string* out) : out_(out) {}
  void Run(std::string_view fmt, const format_internal::Arg* args, size_t n);
  void PrintArg(const format_internal::Arg& a, char32_t verb);
  void PrintNested(const format_internal::Arg& a);
  void AppendTypeName(const format_internal::Arg& a, std::string& out);

  void Pad(std::string_view s);
  void WritePadding(int n);
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, bool upper);
  void FmtQ(std::string_view s);
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, bool upper);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
  void FmtFloat(double v, int bits, char verb, int prec);
  void Fmt0x64(uint64_t v, bool leading0x);
  void FmtStringVerb(std::string_view v, char32_t verb);
  void BadVerbNil();

  std::string* out_;
  Flags f_;
  char32_t verb_ = 'v';
  bool erroring_ = false;
  bool wrap_errs_ = false;
  int depth_ = 0;
  const format_internal::Arg* arg_ = nullptr;
  Error wrapped_;  // the first error consumed by %w in Errorf
  std::string* scratch_ = nullptr;  // kTypeName output
  int64_t int_value_ = 0;           // kToInt output
};

// Prints a record the way Go prints a struct: "{a b}", or "{Name:a Age:b}"
// under %+v. The closing brace is written on destruction.
class StructPrinter {
 public:
  explicit StructPrinter(FormatState& st) : st_(st) { st_.Write("{"); }
  ~StructPrinter() { st_.Write("}"); }
  StructPrinter(const StructPrinter&) = delete;
  StructPrinter& operator=(const StructPrinter&) = delete;

  template <class T>
  StructPrinter& Field(std::string_view name, const T& v) {
    if (!first_) st_.Write(" ");
    first_ = false;
    if (st_.plus_v() || st_.sharp_v()) {
      st_.Write(name);
      st_.Write(":");
    }
    st_.Value(v);
    return *this;
  }

 private:
  FormatState& st_;
  bool first_ = true;
};

template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_internal::Format(fmt, nullptr, 0);
  } else {
    const format_internal::Arg a[] = {format_internal::MakeArg(args)...};
    return format_internal::Format(fmt, a, sizeof...(Args));
  }
}

// An Error with the formatted text; an Error consumed by %w is its cause.
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_internal::FormatError(fmt, nullptr, 0);
  } else {
    const format_internal::Arg a[] = {format_internal::MakeArg(args)...};
    return format_internal::FormatError(fmt, a, sizeof...(Args));
  }
}

// "<formatted context>: <err text>", with err (and so its payload) as the
// cause. Wrapping success gives success.
template <class... Args>
Error Wrapf(const Error& err, std::string_view fmt, const Args&... args) {
  if (!err) return err;
  return Wrap(err, Sprintf(fmt, args...));
}

// Where the shortest text of a float leaves plain decimals for the exponent
// form: plain while the decimal exponent (d.ddd x 10^exp) is in
// [min_exp, max_exp), else "d.ddde+XX" with `exp_mark` for the e and at least
// `exp_digits` exponent digits. The default is %v's and %g's; min_exp is at
// least -8 and max_exp at most 22.
struct FloatLayout {
  int min_exp = -4;
  int max_exp = 6;
  int exp_digits = 2;
  char exp_mark = 'e';
};
// The room WriteShortestFloat needs.
inline constexpr size_t kShortestFloatRoom = 32;
// The shortest text that reads back as v (as a float32 when bits is 32), laid
// out as `layout` says; "NaN", "+Inf" and "-Inf" for the special values.
// Writes at `out` and returns the end.
char* WriteShortestFloat(char* out, double v, int bits, const FloatLayout& layout);
// The same as a string: FormatShortestFloat(1e6) is "1e+06", (0.5) is "0.5".
std::string FormatShortestFloat(double v, int bits = 64, const FloatLayout& layout = {});

// A double-quoted literal for `s`: \a \b \f \n \r \t \v \\ \" escapes, \xNN
// for bytes that are not valid UTF-8 and for ASCII controls, \uNNNN or
// \UNNNNNNNN for runes that are not printable; printable runes stay as they are.
std::string Quote(std::string_view s);
// As Quote, but every non-ASCII rune is escaped too.
std::string QuoteToASCII(std::string_view s);
// A single-quoted rune literal ('a', '\n', '\u00a0').
std::string QuoteRune(char32_t r);
// `s` made safe to show on a terminal: control characters other than the
// line feed (which the system's own messages break lines with), bytes that
// are not valid UTF-8 and the Unicode bidirectional controls (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) are escaped as Quote
// escapes them; everything else, backslashes and printable text of any
// script included, stays as it is.
std::string EscapeTerminal(std::string_view s);
// As EscapeTerminal, and the line feed escaped too: for text that must stay
// on one line, such as a list-table value or a name in a tree.
std::string EscapeTerminalLine(std::string_view s);
void AppendQuote(std::string& out, std::string_view s, bool ascii_only = false);
// True when `s` can be written as a back-quoted raw string without change.
bool CanBackquote(std::string_view s);

namespace format_internal {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsSmartPtr : std::false_type {};
template <class T, class D>
struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept HasFormatHook = requires(FormatState& st, const T& v) { BaseFormatValue(st, v); };
template <class T>
concept HasTypeNameHook = requires(const T* p) {
  { BaseTypeName(p) } -> std::convertible_to<std::string_view>;
};
template <class T>
concept IsStringer = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept IsStringLike = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
template <class T>
constexpr bool kIsCharArray =
    std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;

template <class T>
constexpr bool kAlwaysFalse = false;

template <class T>
void AppendTypeName(std::string& out) {
  if constexpr (HasTypeNameHook<T>) {
    out.append(std::string_view(BaseTypeName(static_cast<const T*>(nullptr))));
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append("bool");
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>) {
    out.append("uint8");
  } else if constexpr (std::is_integral_v<T>) {
    out.append(std::is_signed_v<T> ? "int" : "uint");
    if constexpr (!(std::is_signed_v<T> && sizeof(T) == sizeof(int))) {
      out.append(std::to_string(sizeof(T) * 8));
    }
  } else if constexpr (std::is_same_v<T, float>) {
    out.append("float32");
  } else if constexpr (std::is_floating_point_v<T>) {
    out.append("float64");
  } else if constexpr (IsStringLike<T> || kIsCharArray<T>) {
    out.append("string");
  } else if constexpr (std::is_same_v<T, Error>) {
    out.append("*errors.errorString");
  } else if constexpr (IsVector<T>::value) {
    out.append("[]");
    AppendTypeName<typename T::value_type>(out);
  } else if constexpr (IsOptional<T>::value) {
    out.append("*");
    AppendTypeName<typename T::value_type>(out);
  } else if constexpr (IsMap<T>::value) {
    out.append("map[");
    AppendTypeName<typename T::key_type>(out);
    out.append("]");
    AppendTypeName<typename T::mapped_type>(out);
  } else if constexpr (IsSmartPtr<T>::value) {
    out.append("*");
    AppendTypeName<typename T::element_type>(out);
  } else if constexpr (std::is_pointer_v<T>) {
    out.append("*");
    AppendTypeName<std::remove_cv_t<std::remove_pointer_t<T>>>(out);
  } else if constexpr (std::is_null_pointer_v<T>) {
    out.append("<nil>");
  } else {
    AppendDemangled(out, typeid(T));
  }
}

template <class T>
void FormatValue(FormatState& st, const T& v) {
  if constexpr (std::is_same_v<T, Error>) {
    st.FormatError(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    st.FormatBool(v);
  } else if constexpr (std::is_same_v<T, char>) {
    st.FormatUint(static_cast<unsigned char>(v));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      st.FormatInt(static_cast<int64_t>(v));
    } else {
      st.FormatUint(static_cast<uint64_t>(v));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    st.FormatFloat(static_cast<double>(v), sizeof(T) == sizeof(float) ? 32 : 64);
  } else if constexpr (kIsCharArray<T>) {
    st.FormatString(std::string_view(v, strnlen(v, std::extent_v<T>)));
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    if (v == nullptr) {
      st.FormatNil();
    } else {
      st.FormatString(std::string_view(v));
    }
  } else if constexpr (IsStringLike<T>) {
    st.FormatString(std::string_view(v));
  } else if constexpr (HasFormatHook<T>) {
    BaseFormatValue(st, v);
  } else if constexpr (IsStringer<T>) {
    st.FormatStringer(v.String());
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    if constexpr (std::is_same_v<E, unsigned char> || std::is_same_v<E, char>) {
      st.FormatBytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    } else {
      st.Write("[");
      bool first = true;
      for (const auto& e : v) {
        if (!first) st.Write(" ");
        first = false;
        st.Value(static_cast<const E&>(e));
      }
      st.Write("]");
    }
  } else if constexpr (IsOptional<T>::value) {
    if (v.has_value()) {
      st.Value(*v);
    } else {
      st.PadString("<nil>");
    }
  } else if constexpr (IsMap<T>::value) {
    st.Write("map[");
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) st.Write(" ");
      first = false;
      st.Value(k);
      st.Write(":");
      st.Value(val);
    }
    st.Write("]");
  } else if constexpr (IsSmartPtr<T>::value) {
    FormatValue(st, v.get());
  } else if constexpr (std::is_pointer_v<T>) {
    using E = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (IsStringer<E> || HasFormatHook<E>) {
      // As for a pointer to a record: its String() text, or "&{...}" at the top level.
      if (v == nullptr) {
        st.FormatNil();
      } else if constexpr (HasFormatHook<E>) {
        if (st.depth() == 0 && (st.verb() == 'v' || st.verb() == 's')) {
          st.Write("&");
          st.Value(*v);
        } else {
          st.FormatPointer(static_cast<const void*>(v));
        }
      } else {
        st.Value(*v);
      }
    } else {
      st.FormatPointer(static_cast<const void*>(v));
    }
  } else if constexpr (std::is_null_pointer_v<T>) {
    st.FormatNil();
  } else if constexpr (std::is_enum_v<T>) {
    st.Value(static_cast<std::underlying_type_t<T>>(v));
  } else {
    static_assert(kAlwaysFalse<T>,
                  "not formattable: give the type a BaseFormatValue hook or a String() member");
  }
}

}  // namespace format_internal

template <class T>
bool FormatThunk(format_internal::Op op, FormatState& st, const void* p) {
  const T& v = *static_cast<const T*>(p);
  switch (op) {
    case format_internal::Op::kFormat:
      format_internal::FormatValue(st, v);
      return true;
    case format_internal::Op::kTypeName:
      if constexpr (std::is_same_v<T, Error>) {
        if (!v) return false;
      } else if constexpr (std::is_null_pointer_v<T>) {
        return false;
      }
      format_internal::AppendTypeName<T>(*st.scratch_);
      return true;
    case format_internal::Op::kToInt:
      if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
          if (v > static_cast<T>(INT64_MAX)) return false;
        }
        st.int_value_ = static_cast<int64_t>(v);
        return true;
      } else {
        return false;
      }
  }
  return false;
}

template <class T>
format_internal::Arg format_internal::MakeArg(const T& v) {
  return Arg{static_cast<const void*>(&v), &FormatThunk<T>};
}

}  // namespace base
