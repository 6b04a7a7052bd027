// The methods of strings.
//
// Positions count bytes. Methods that work on characters decode UTF-8; a byte
// that starts no valid sequence reads as U+FFFD and is written back as that
// code point. ASCII text takes byte-wise fast paths.

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "starlark/builtins.h"
#include "starlark/eval.h"
#include "starlark/int.h"
#include "starlark/unpack.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace starlark {

namespace {

using R = base::Result<Value>;

// Takes finished text and does no formatting of its own, so callers build the whole message by
// concatenation first.
base::Error Errorf(std::string msg) { return base::Error(std::move(msg)); }

// The result is a view and owns nothing, so it is good only while the receiver's string is alive.
std::string_view Recv(const Builtin& b) { return StringText(b.Receiver()); }

// The loop variable is unsigned on purpose: where plain char is signed, bytes from 0x80 up would
// read as negative and pass the test. Lower and Upper use the answer to choose the byte-wise
// mapping.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Calls fn(pos) for each position of byte c in s, in order, while fn returns
// true. Reads 16 bytes at a time: the fields between separators are often
// shorter than a call to memchr is worth.
template <class F>
void ForEachByte(std::string_view s, char c, F&& fn) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  // The bound i + 16 <= n keeps the load inside s; the 0 to 15 bytes left over go to the scalar
  // loop below.
  for (; i + 16 <= n; i += 16) {
    // Bit k of the mask is set when byte i + k equals c. For "a,b," at the start of a block the
    // low bits are 1010, so ctz yields 1, then m &= m - 1 clears that bit and the next round
    // yields 3. Lowest bit first is what keeps the positions in ascending order.
    unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), needle)));
    for (; m; m &= m - 1) {
      if (!fn(i + size_t(__builtin_ctz(m)))) return;
    }
  }
#endif
  for (; i < n; i++) {
    if (p[i] == c && !fn(i)) return;
  }
}

// The number of bytes c in s.
size_t CountByte(std::string_view s, char c) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0, count = 0;
#if defined(__SSE2__)
  // Each match byte reads 0xFF, so subtracting it counts one per lane; the
  // lane sums are folded into 64-bit ones before any lane can pass 255.
  const __m128i needle = _mm_set1_epi8(c), zero = _mm_setzero_si128();
  __m128i total = zero;
  while (i + 16 <= n) {
    __m128i lanes = zero;
    // A lane gains at most 1 per round, so 255 rounds (4080 bytes) is the most a byte lane can
    // take before it would wrap to 0.
    for (size_t k = 0; k < 255 && i + 16 <= n; k++, i += 16) {
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), needle));
    }
    // The sum of absolute differences against zero adds up eight lanes into each 64-bit half, at
    // most 8 * 255 = 2040 per half and block, so the halves have ample room.
    total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
  }
  // The two 64-bit halves hold separate partial counts: the low one is read directly and the high
  // one after being moved down.
  count = size_t(_mm_cvtsi128_si64(total)) + size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  for (; i < n; i++) count += p[i] == c;
  return count;
}

// The library maps U+00DF to U+1E9E in upper and title case, which is no
// simple mapping: the sharp s has none and stays as it is.
constexpr char32_t kSharpS = 0xDF;

// ASCII is mapped by arithmetic ('A' is 65, 'a' is 97) and skips the library call. The mapping is
// one code point to one code point, so a string keeps its number of code points.
char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return char32_t(utf8proc_tolower(utf8proc_int32_t(r)));
}
char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if (r == kSharpS) return r;
  return char32_t(utf8proc_toupper(utf8proc_int32_t(r)));
}
// Differs from ToUpper for digraph letters such as U+01C6, whose title case U+01C5 is not its
// upper case U+01C4. For ASCII the two agree, hence the delegation.
char32_t ToTitle(char32_t r) {
  if (r < 0x80) return ToUpper(r);
  if (r == kSharpS) return r;
  return char32_t(utf8proc_totitle(utf8proc_int32_t(r)));
}

// A code point with other members in its case class; the sharp s is the
// lower case of U+1E9E though it maps to nothing itself.
bool IsCased(char32_t r) {
  // For ASCII this gives the same answer as comparing the mappings, at the cost of two range
  // tests.
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return r == kSharpS || ToLower(r) != r || ToUpper(r) != r || ToTitle(r) != r;
}

utf8proc_category_t Category(char32_t r) { return utf8proc_category(utf8proc_int32_t(r)); }

// Calls fn(rune, offset, size) for every code point of s.
template <class F>
void ForEachRune(std::string_view s, F&& fn) {
  // Offsets advance by the decoded size, so fn sees the start of each sequence. The loop ends only
  // because a decoded size is at least 1, also for an invalid byte.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      fn(char32_t(c), i, size_t(1));
      i++;
      continue;
    }
    base::DecodedRune r = base::DecodeRuneAt(s, i);
    fn(r.rune, i, size_t(r.size));
    i += size_t(r.size);
  }
}

// An invalid byte counts as one code point, as it does in ForEachRune: "é" in two bytes counts 1,
// and a lone 0xFF also counts 1.
size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : size_t(base::DecodeRuneAt(s, i).size);
  }
  return n;
}

// Maps every code point of s with fn.
template <class F>
std::string MapRunes(std::string_view s, F&& fn) {
  std::string out;
  // Only a first guess at the length. The output can be longer, for instance when an invalid byte
  // comes back as the three bytes of U+FFFD.
  out.reserve(s.size());
  ForEachRune(s, [&](char32_t r, size_t, size_t) { base::AppendRune(out, fn(r)); });
  return out;
}

// Allows zero arguments and supplies no destinations; an error that tests true means that the
// caller must return it.
base::Error NoArgs(const Builtin& b, Args args, Kwargs kwargs) {
  return UnpackPositionalArgs(b.Name(), args, kwargs, 0, {});
}

// --- element views --------------------------------------------------------

R StringIterableMethod(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  std::string_view name = b.Name();
  // Serves four method names and tells them apart by their letters: the last but one is 'd' in
  // "elem_ords" and "codepoint_ords", but 'm' in "elems" and 't' in "codepoints". The first letter
  // then separates code points from bytes. A new name in the method table has to fit both tests.
  bool ords = name.size() >= 2 && name[name.size() - 2] == 'd';
  bool codepoints = name[0] == 'c';
  return MakeStringIterable(b.Receiver(), ords, codepoints);
}

// --- searching --------------------------------------------------------------

// The receiver's bytes from the start and end arguments, and the start.
struct Window {
  std::string_view text;
  int start;
};

base::Result<Window> SearchWindow(const Builtin& b, std::string_view s, const Value& startv, const Value& endv) {
  base::Result<Bounds> bounds = Indices(startv, endv, int(s.size()));
  if (!bounds.ok()) return NameErr(b, bounds.error());
  // The start is kept even when the range is empty, because FindImpl adds it to the position it
  // finds. The text stays an empty view if start is not below end, which also avoids a negative
  // length in substr.
  Window w{{}, bounds->start};
  if (bounds->start < bounds->end) w.text = s.substr(size_t(bounds->start), size_t(bounds->end - bounds->start));
  return w;
}

R Count(const Builtin& b, Args args, Kwargs kwargs) {
  std::string_view sub;
  Value start, end;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&sub, &start, &end})) return err;
  BASE_ASSIGN_OR_RETURN(Window w, SearchWindow(b, Recv(b), start, end));
  // An empty substring matches before each code point and once at the end, so "abc" gives 4 and an
  // empty window gives 1. It must be handled here: the loop below advances by sub.size() and would
  // not move.
  if (sub.empty()) return MakeInt(int64_t(CountRunes(w.text)) + 1).value();
  int64_t n = 0;
  // Resuming after the whole match counts non-overlapping occurrences: "aa" in "aaaa" is found at
  // 0 and 2, giving 2.
  for (size_t pos = w.text.find(sub); pos != std::string_view::npos; pos = w.text.find(sub, pos + sub.size())) n++;
  return MakeInt(n).value();
}

// Shared by find, index, rfind and rindex. `last` picks the search direction, and `allow_missing`
// decides whether no match gives -1 or an error.
R FindImpl(const Builtin& b, Args args, Kwargs kwargs, bool last, bool allow_missing) {
  std::string_view sub;
  Value start, end;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&sub, &start, &end})) return err;
  BASE_ASSIGN_OR_RETURN(Window w, SearchWindow(b, Recv(b), start, end));
  size_t pos = last ? w.text.rfind(sub) : w.text.find(sub);
  if (pos == std::string_view::npos) {
    if (allow_missing) return Value::SmallInt(-1);
    return NameErr(b, "substring not found");
  }
  // Positions are relative to the receiver, not to the window. In "abcdef" with start 2 and end 5
  // the window is "cde"; "d" is at 1 there, so the result is 3.
  return MakeInt(int64_t(w.start) + int64_t(pos)).value();
}

R Find(const Builtin& b, Args args, Kwargs kwargs) { return FindImpl(b, args, kwargs, false, true); }
R Index(const Builtin& b, Args args, Kwargs kwargs) { return FindImpl(b, args, kwargs, false, false); }
R Rfind(const Builtin& b, Args args, Kwargs kwargs) { return FindImpl(b, args, kwargs, true, true); }
R Rindex(const Builtin& b, Args args, Kwargs kwargs) { return FindImpl(b, args, kwargs, true, false); }

// Serves both startswith and endswith; the first letter of the name, 'e' or 's', picks the test.
R StartsWith(const Builtin& b, Args args, Kwargs kwargs) {
  Value x, start = Value::None(), end = Value::None();
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&x, &start, &end})) return err;
  std::string_view s = Recv(b);
  base::Result<Bounds> bounds = Indices(start, end, int(s.size()));
  if (!bounds.ok()) return NameErr(b, bounds.error());
  // Raising the end to at least the start turns an inverted range into an empty text, which still
  // matches an empty prefix, and keeps the length from going negative.
  int e = std::max(bounds->end, bounds->start);
  std::string_view text = s.substr(size_t(bounds->start), size_t(e - bounds->start));
  bool suffix = b.Name()[0] == 'e';
  auto test = [&](std::string_view t) { return suffix ? text.ends_with(t) : text.starts_with(t); };
  std::string_view t;
  if (AsString(x, &t)) return Value::Bool(test(t));
  if (const Tuple* tup = AsTuple(x)) {
    // Elements are checked as they are reached, so a match ends the loop before later ones are
    // looked at: for "abc", ("a", 1) gives True, while (1, "a") is an error. An empty tuple gives
    // False.
    for (size_t i = 0; i < tup->size(); i++) {
      if (!AsString(tup->at(i), &t)) {
        return Errorf(std::string(b.Name()) + ": want string, got " + std::string(tup->at(i).Type()) +
                      ", for element " + std::to_string(i));
      }
      if (test(t)) return Value::True();
    }
    return Value::False();
  }
  return Errorf(std::string(b.Name()) + ": got " + std::string(x.Type()) + ", want string or tuple of string");
}

// --- format -----------------------------------------------------------------

R Format(const Builtin& b, Args args, Kwargs kwargs) {
  std::string_view s = Recv(b);
  std::string out;
  out.reserve(s.size());
  // Set by the first positional field and then fixed: "{}" selects automatic numbering and "{0}"
  // manual, and mixing them is an error. Keyword fields leave it alone, so "{} {x}" is accepted.
  enum { kUnknown, kAuto, kManual } numbering = kUnknown;
  size_t auto_index = 0;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '}') {
      // A doubled brace stands for one literal brace. This has to be tested before the error,
      // since a '}' that closes a field is consumed with the field and does not get here.
      if (i + 1 < s.size() && s[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      return Errorf("format: single '}' in format");
    }
    if (c != '{') {
      // Copies the whole run of plain text at once. The byte at i is no brace, so next is greater
      // than i and the loop makes progress.
      size_t next = s.find_first_of("{}", i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.data() + i, next - i);
      i = next;
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    // The field ends at the first '}', with no nesting: "{a{b}}" gives the field "a{b", which the
    // lookup below reports as nested.
    size_t close = s.find('}', i + 1);
    if (close == std::string_view::npos) return Errorf("format: unmatched '{' in format");
    std::string_view field = s.substr(i + 1, close - i - 1);
    i = close + 1;

    std::string_view name, conv = "s", spec;
    // Splits a field into name, conversion and spec. "x!r:>5" gives "x", "r" and ">5"; "x:>5"
    // gives "x", the default "s" and ">5". Where no colon is found, substr(0, npos) takes the
    // whole rest.
    if (size_t bang = field.find('!'); bang != std::string_view::npos) {
      name = field.substr(0, bang);
      std::string_view rest = field.substr(bang + 1);
      size_t colon = rest.find(':');
      conv = rest.substr(0, colon);
      if (colon != std::string_view::npos) spec = rest.substr(colon + 1);
    } else {
      size_t colon = field.find(':');
      name = field.substr(0, colon);
      if (colon != std::string_view::npos) spec = field.substr(colon + 1);
    }

    Value arg;
    bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
    int64_t number = 0;
    if (digits) {
      for (char d : name) {
        number = number * 10 + (d - '0');
        // Checked after each digit, so number stays far below the int64_t limit however long the
        // name is. 2147483648 is one past the limit and is looked up as a keyword instead.
        if (number > INT32_MAX) {
          digits = false;  // too large for an index: an ordinary name
          break;
        }
      }
    }
    if (name.empty()) {
      if (numbering == kManual) {
        return Errorf("format: cannot switch from manual field specification to automatic field numbering");
      }
      numbering = kAuto;
      if (auto_index >= args.size()) return Errorf("format: tuple index out of range");
      arg = args[auto_index++];
    } else if (digits) {
      if (numbering == kAuto) {
        return Errorf("format: cannot switch from automatic field numbering to manual field specification");
      }
      numbering = kManual;
      if (size_t(number) >= args.size()) return Errorf("format: tuple index out of range");
      arg = args[size_t(number)];
    } else {
      // A linear search by name. arg starts out absent and stays so if nothing matches, which is
      // how the test after the loop detects a missing keyword.
      for (const Kwarg& kw : kwargs) {
        if (StringText(kw.name) == name) {
          arg = kw.value;
          break;
        }
      }
      if (arg.IsAbsent()) {
        std::string n(name);
        // The keyword search comes first, so a keyword whose name really contains '.' or '[' is
        // still found. These tests only choose a more precise message once the search has failed.
        if (name.find('.') != std::string_view::npos) {
          return Errorf("format: attribute syntax x.y is not supported in replacement fields: " + n);
        }
        if (name.find('[') != std::string_view::npos) {
          return Errorf("format: element syntax a[i] is not supported in replacement fields: " + n);
        }
        if (name.find('{') != std::string_view::npos) return Errorf("format: nested replacement fields not supported");
        return Errorf("format: keyword " + n + " not found");
      }
    }
    if (!spec.empty()) {
      return Errorf("format spec features not supported in replacement fields: " + std::string(spec));
    }
    std::string_view text;
    // A string under "s" is added as its bare text. Other values under "s", and all values under
    // "r", go through WriteChecked, whose failure ends the whole format call.
    if (conv == "s" && AsString(arg, &text)) {
      out += text;
    } else if (conv == "s" || conv == "r") {
      if (base::Error err = WriteChecked(out, arg)) return err;
    } else {
      return Errorf("format: unknown conversion " + Quote(conv));
    }
  }
  return MakeString(out);
}

// --- predicates -------------------------------------------------------------

template <class P>
R AllRunes(const Builtin& b, Args args, Kwargs kwargs, P pred) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  std::string_view s = Recv(b);
  // An empty string fails each predicate built on this, though a plain "for all" loop would call
  // it true.
  if (s.empty()) return Value::False();
  bool ok = true;
  // Stops at the first code point that fails, since ok is part of the loop condition.
  for (size_t i = 0; i < s.size() && ok;) {
    base::DecodedRune r = base::DecodeRuneAt(s, i);
    ok = pred(r.rune);
    i += size_t(r.size);
  }
  return Value::Bool(ok);
}

R IsAlnum(const Builtin& b, Args args, Kwargs kwargs) {
  return AllRunes(b, args, kwargs, [](char32_t r) { return base::IsLetter(r) || base::IsDecimalDigit(r); });
}
R IsAlpha(const Builtin& b, Args args, Kwargs kwargs) { return AllRunes(b, args, kwargs, base::IsLetter); }
R IsDigit(const Builtin& b, Args args, Kwargs kwargs) { return AllRunes(b, args, kwargs, base::IsDecimalDigit); }
R IsSpaceMethod(const Builtin& b, Args args, Kwargs kwargs) { return AllRunes(b, args, kwargs, base::IsUnicodeSpace); }

// Whether s has a cased code point and maps to itself under fn.
template <class F>
bool CasedAndFixed(std::string_view s, F fn) {
  // Both halves are needed: "a1" is lower because it has a cased letter and maps to itself, while
  // "12" also maps to itself but has no cased letter, so islower and isupper are both false for
  // it.
  bool cased = false, fixed = true;
  ForEachRune(s, [&](char32_t r, size_t, size_t size) {
    if (IsCased(r)) cased = true;
    // An invalid byte is written back as U+FFFD, so it is never unchanged.
    if (fn(r) != r || (r == base::kRuneError && size == 1)) fixed = false;
  });
  return cased && fixed;
}

R IsLower(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  return Value::Bool(CasedAndFixed(Recv(b), ToLower));
}
R IsUpper(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  return Value::Bool(CasedAndFixed(Recv(b), ToUpper));
}

R IsTitle(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  std::string_view s = Recv(b);
  // prev_cased says whether the scan is inside a word, and result whether a cased letter has been
  // seen. "Ab Cd" passes, "AB" fails at 'B' and "ab" at 'a'; "12" runs to the end with result
  // still false.
  bool prev_cased = false, result = false;
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune ru = base::DecodeRuneAt(s, i);
    i += size_t(ru.size);
    char32_t r = ru.rune;
    auto cat = Category(r);
    // ASCII capitals have category LU themselves, so this test must stay ahead of the LU branch
    // below.
    if ((r >= 'A' && r <= 'Z') || cat == UTF8PROC_CATEGORY_LT) {
      if (prev_cased) return Value::False();
      prev_cased = result = true;
    } else if (cat == UTF8PROC_CATEGORY_LL) {
      // A lower-case letter may only continue a word. prev_cased is already true past this test
      // and need not be set again.
      if (!prev_cased) return Value::False();
      result = true;
    } else if (cat == UTF8PROC_CATEGORY_LU) {
      return Value::False();
    } else {
      prev_cased = false;
    }
  }
  return Value::Bool(result);
}

// --- case mapping -------------------------------------------------------------

R Lower(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  std::string_view s = Recv(b);
  // With no byte above 0x7F the mapping works byte by byte and needs no decoding.
  if (IsAscii(s)) return MakeString(base::ToLowerASCII(s));
  return MakeString(MapRunes(s, ToLower));
}

R Upper(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  std::string_view s = Recv(b);
  if (IsAscii(s)) return MakeString(base::ToUpperASCII(s));
  return MakeString(MapRunes(s, ToUpper));
}

R Capitalize(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  bool first = true;
  return MakeString(MapRunes(Recv(b), [&](char32_t r) {
    // `first` is captured by reference and relies on MapRunes calling the function once per code
    // point, in order. Only the first code point gets title case, even if it is no letter: "1ABC"
    // becomes "1abc".
    char32_t m = first ? ToTitle(r) : ToLower(r);
    first = false;
    return m;
  }));
}

R Title(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  bool prev_cased = false;
  return MakeString(MapRunes(Recv(b), [&](char32_t r) {
    char32_t m = prev_cased ? ToLower(r) : ToTitle(r);
    // A word starts after any uncased code point, so "they're 2nd" becomes "They'Re 2Nd": the
    // apostrophe and the digit both reset the state.
    prev_cased = IsCased(m);
    return m;
  }));
}

// --- join, split, strip, partition, replace -------------------------------------

R Join(const Builtin& b, Args args, Kwargs kwargs) {
  Value iterable;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {ArgDest::Iterable(&iterable)})) return err;
  std::string_view sep = Recv(b);
  auto bad = [](const Value& x) { return Errorf("join: in list, want string, got " + std::string(x.Type())); };
  std::span<const Value> elems;
  if (const List* l = AsList(iterable)) {
    elems = l->elems();
  } else if (const Tuple* t = AsTuple(iterable)) {
    elems = t->elems();
  } else {
    // The number of elements is not known ahead here, so the result grows as the iterator runs.
    // Lists and tuples are measured first and written once instead.
    std::string out;
    IteratorPtr it = Iterate(iterable);
    Value x;
    bool first = true;
    while (it.Next(&x)) {
      std::string_view s;
      if (!AsString(x, &s)) return bad(x);
      if (!first) out += sep;
      first = false;
      out += s;
    }
    return MakeString(out);
  }
  // The test for empty matters because size() - 1 is unsigned and would wrap. For ", " and ["a",
  // "bc"] the total is 2 * 1 + 3 = 5.
  size_t total = elems.empty() ? 0 : sep.size() * (elems.size() - 1);
  for (const Value& x : elems) {
    // Checks the types of all elements before anything is allocated, so the copy loop below can
    // call StringText without testing again.
    if (x.kind() != Kind::kString) return bad(x);
    total += StringText(x).size();
  }
  if (elems.empty()) return EmptyString();
  // A single element needs no separator and is returned as it is, without a copy.
  if (elems.size() == 1) return elems[0];
  char* d;
  Value out = StringObject::Alloc(total, &d);
  char* const end = d + total;
  for (size_t i = 0; i < elems.size(); i++) {
    if (i > 0) {
      if (sep.size() == 1) {
        *d++ = sep[0];
      } else if (!sep.empty()) {
        std::memcpy(d, sep.data(), sep.size());
        d += sep.size();
      }
    }
    std::string_view e = StringText(elems[i]);
    // The room test keeps the 8-byte store inside the result. For a last element of 3 bytes, end -
    // d is 3, so it takes the exact copy below and nothing is written past the end.
    if (e.size() <= 8 && end - d >= 8) {
      // A string's storage holds at least 8 bytes, and what this word
      // writes past the element is written again by the ones after it.
      uint64_t w;
      std::memcpy(&w, e.data(), 8);
      std::memcpy(d, &w, 8);
    } else if (!e.empty()) {
      std::memcpy(d, e.data(), e.size());
    }
    d += e.size();
  }
  return out;
}

// The code point that ends at byte `end` of s (end > 0): its start and value.
base::DecodedRune LastRune(std::string_view s, size_t end, size_t* start) {
  // A UTF-8 sequence has at most four bytes, so the search for its start goes back no further than
  // that.
  size_t lo = end > 4 ? end - 4 : 0;
  for (size_t i = end - 1;; i--) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Steps back over continuation bytes (10xxxxxx) to a byte that can start a sequence.
    if ((c & 0xC0) != 0x80 || i == lo) {
      base::DecodedRune r = base::DecodeRuneAt(s, i);
      // The sequence must end exactly at `end`. For the bytes C3 A9 A9 with end 3, the decode at 0
      // covers two bytes, so the last A9 is reported as one invalid byte starting at 2.
      if (i + size_t(r.size) == end) {
        *start = i;
        return r;
      }
      break;
    }
  }
  *start = end - 1;
  return {base::kRuneError, 1};
}

// Whitespace splitting, from the left (maxsplit < 0: all fields).
void SplitSpaceLeft(std::string_view s, int maxsplit, std::vector<Value>* out) {
  size_t i = 0, n = s.size();
  // Sets *size whether or not the code point is a space, because the loops that skip spaces and
  // those that skip text both advance by it.
  auto space_at = [&](size_t j, size_t* size) {
    unsigned char c = static_cast<unsigned char>(s[j]);
    if (c < 0x80) {
      *size = 1;
      return base::IsSpaceASCII(static_cast<char>(c));
    }
    base::DecodedRune r = base::DecodeRuneAt(s, j);
    *size = size_t(r.size);
    return base::IsUnicodeSpace(r.rune);
  };
  for (;;) {
    size_t sz = 0;
    while (i < n && space_at(i, &sz)) i += sz;
    if (i >= n) return;
    // Tested after the leading spaces are skipped, so the remainder starts at a field but keeps
    // its trailing spaces: " a b " gives ["a b "] for maxsplit 0.
    if (maxsplit >= 0 && int(out->size()) == maxsplit) {
      out->push_back(MakeString(s.substr(i)));
      return;
    }
    size_t start = i;
    while (i < n && !space_at(i, &sz)) i += sz;
    out->push_back(MakeString(s.substr(start, i - start)));
  }
}

// Whitespace splitting from the right with maxsplit >= 0.
void SplitSpaceRight(std::string_view s, int maxsplit, std::vector<Value>* out) {
  size_t end = s.size();
  auto space_before = [&](size_t j, size_t* start) { return base::IsUnicodeSpace(LastRune(s, j, start).rune); };
  for (;;) {
    size_t st = 0;
    while (end > 0 && space_before(end, &st)) end = st;
    if (end == 0) break;
    // The mirror of the left split: trailing spaces are already gone and the remainder keeps its
    // leading ones. " a b c" with maxsplit 1 yields "c", then " a b".
    if (int(out->size()) == maxsplit) {
      out->push_back(MakeString(s.substr(0, end)));
      break;
    }
    size_t i = end;
    while (i > 0 && !space_before(i, &st)) i = st;
    out->push_back(MakeString(s.substr(i, end - i)));
    end = i;
  }
  // Fields were collected from right to left, so they are put back in reading order.
  std::reverse(out->begin(), out->end());
}

// MakeString(s.substr(at, n)); a field of 2 to 8 bytes that has a word of s
// from its start is copied as that word (string storage holds at least 8
// bytes, and the terminating zero is put back after it).
Value MakeField(std::string_view s, size_t at, size_t n) {
  // The second half of the test keeps the 8-byte read inside s. Callers pass at <= s.size(), so
  // the subtraction cannot wrap. For "ab,cdefghij" with at 0 and n 2, "ab,cdefg" is copied and the
  // zero at d[2] ends the field.
  if (n < 2 || n > 8 || s.size() - at < 8) return MakeString(s.substr(at, n));
  char* d;
  Value v = StringObject::Alloc(n, &d);
  std::memcpy(d, s.data() + at, 8);
  d[n] = 0;
  return v;
}

R Split(const Builtin& b, Args args, Kwargs kwargs) {
  Value sepv = Value::None();
  int32_t maxsplit = -1;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {&sepv, &maxsplit})) return err;
  std::string_view s = Recv(b);
  // Serves split and rsplit. Direction only matters with a limit, so an rsplit without one takes
  // the left-to-right path, except that separators which overlap are then matched from the left.
  bool left = b.Name() == "split";
  std::vector<Value> out;
  if (sepv.IsNone()) {
    if (left || maxsplit < 0) {
      SplitSpaceLeft(s, maxsplit, &out);
    } else {
      SplitSpaceRight(s, maxsplit, &out);
    }
    return NewList(std::move(out));
  }
  std::string_view sep;
  if (!AsString(sepv, &sep)) return Errorf("split: got " + std::string(sepv.Type()) + " for separator, want string");
  // An empty separator would match at every position without advancing the search, so it is
  // refused before the loops.
  if (sep.empty()) return Errorf("split: empty separator");
  if (left || maxsplit < 0) {
    size_t start = 0;
    if (sep.size() == 1) {
      // Without a limit there is one more field than there are separators, so the vector is
      // allocated once at its final size.
      if (maxsplit < 0) out.reserve(CountByte(s, sep[0]) + 1);
      ForEachByte(s, sep[0], [&](size_t pos) {
        // Returning false ends the scan; start still marks the beginning of the unsplit rest,
        // which is added after the loops. With maxsplit 0 that rest is the whole string.
        if (maxsplit >= 0 && int(out.size()) == maxsplit) return false;
        out.push_back(MakeField(s, start, pos - start));
        start = pos + 1;
        return true;
      });
    } else {
      for (;;) {
        if (maxsplit >= 0 && int(out.size()) == maxsplit) break;
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) break;
        out.push_back(MakeString(s.substr(start, pos - start)));
        start = pos + sep.size();
      }
    }
    // Runs even if nothing is left: "a," split at "," gives ["a", ""], and an empty string gives
    // [""], whereas whitespace splitting gives an empty list.
    out.push_back(MakeString(s.substr(start)));
    return NewList(std::move(out));
  }
  size_t end = s.size();
  // end >= sep.size() guards the unsigned subtraction below, which makes rfind accept only matches
  // that finish at or before end. For "a,b,c" and maxsplit 1, "c" is taken, end becomes 3 and
  // "a,b" is the rest.
  while (int(out.size()) < maxsplit && end >= sep.size()) {
    size_t pos = s.rfind(sep, end - sep.size());
    if (pos == std::string_view::npos) break;
    out.push_back(MakeString(s.substr(pos + sep.size(), end - pos - sep.size())));
    end = pos;
  }
  out.push_back(MakeString(s.substr(0, end)));
  std::reverse(out.begin(), out.end());
  return NewList(std::move(out));
}

R SplitLines(const Builtin& b, Args args, Kwargs kwargs) {
  bool keepends = false;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {&keepends})) return err;
  std::string_view s = Recv(b);
  std::vector<Value> out;
  size_t start = 0;
  // Only '\n' ends a line, and a final one adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  // With keepends the newline is included, giving "a\n", "\n" and "b\n".
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(MakeString(s.substr(start)));
      break;
    }
    out.push_back(MakeString(s.substr(start, nl - start + (keepends ? 1 : 0))));
    start = nl + 1;
  }
  return NewList(std::move(out));
}

R Strip(const Builtin& b, Args args, Kwargs kwargs) {
  std::string_view chars;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {&chars})) return err;
  std::string_view s = Recv(b);
  // Serves strip, lstrip and rstrip: 'l' skips the right-hand loop, 'r' the left-hand one, and 's'
  // runs both.
  char which = b.Name()[0];
  std::u32string set;
  if (!chars.empty()) ForEachRune(chars, [&](char32_t r, size_t, size_t) { set.push_back(r); });
  auto strip = [&](char32_t r) {
    // An empty set of characters, given or left out, means Unicode whitespace. Otherwise
    // membership goes by whole code points, so a multi-byte character is not stripped in part.
    return chars.empty() ? base::IsUnicodeSpace(r) : set.find(r) != std::u32string::npos;
  };
  size_t lo = 0, hi = s.size();
  if (which != 'r') {
    while (lo < hi) {
      base::DecodedRune r = base::DecodeRuneAt(s, lo);
      if (!strip(r.rune)) break;
      lo += size_t(r.size);
    }
  }
  if (which != 'l') {
    while (hi > lo) {
      size_t st = 0;
      base::DecodedRune r = LastRune(s, hi, &st);
      // LastRune looks back without knowing lo, so a code point starting before lo must stop the
      // loop; otherwise hi could drop below lo and the length below would wrap.
      if (st < lo || !strip(r.rune)) break;
      hi = st;
    }
  }
  // Nothing was stripped, so the receiver itself is returned instead of a copy.
  if (lo == 0 && hi == s.size()) return b.Receiver();
  return MakeString(s.substr(lo, hi - lo));
}

R Partition(const Builtin& b, Args args, Kwargs kwargs) {
  std::string_view sep;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&sep})) return err;
  if (sep.empty()) return NameErr(b, "empty separator");
  std::string_view s = Recv(b);
  // Serves partition ('p', first match) and rpartition ('r', last match).
  bool first = b.Name()[0] == 'p';
  size_t pos = first ? s.find(sep) : s.rfind(sep);
  Tuple* t = Tuple::Alloc(3);
  Value result = Value::Adopt(t);
  if (pos == std::string_view::npos) {
    // Without a match the receiver goes first for partition and last for rpartition, with empty
    // strings in the other two places, so the result has three elements in either case.
    t->at(0) = first ? b.Receiver() : EmptyString();
    t->at(1) = EmptyString();
    t->at(2) = first ? EmptyString() : b.Receiver();
  } else {
    t->at(0) = MakeString(s.substr(0, pos));
    t->at(1) = MakeString(sep);
    t->at(2) = MakeString(s.substr(pos + sep.size()));
  }
  return result;
}

// Every byte `from` of a string becomes `to`: one copy and one pass over
// it, without a step per match. The string itself when nothing changes.
Value ReplaceByte(const Value& str, char from, char to) {
  std::string_view s = StringText(str);
  const size_t first = s.find(from);
  if (first == std::string_view::npos) return str;
  char* d;
  Value result = StringObject::Alloc(s.size(), &d);
  std::memcpy(d, s.data(), s.size());
  // Bytes before the first match need no change, so the pass starts there.
  size_t i = first;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(from), with = _mm_set1_epi8(to);
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i m = _mm_cmpeq_epi8(v, needle);
    // Selects per byte without a branch: m is 0xFF where the byte matches and 0 elsewhere, so
    // andnot keeps the other bytes and the and puts `to` in place of the matches.
    v = _mm_or_si128(_mm_andnot_si128(m, v), _mm_and_si128(m, with));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
  }
#endif
  for (; i < s.size(); i++) {
    if (d[i] == from) d[i] = to;
  }
  return result;
}

R Replace(const Builtin& b, Args args, Kwargs kwargs) {
  std::string_view old, repl;
  int32_t count = -1;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 2, {&old, &repl, &count})) return err;
  std::string_view s = Recv(b);
  std::string out;
  if (old.empty()) {
    // new goes at the start and after every code point.
    int64_t done = 0;
    out.reserve(s.size() + repl.size() * (s.size() + 1));
    size_t i = 0;
    for (;;) {
      // "ab" with "-" gives "-a-b-"; with count 2 it gives "-a-b", as the third insertion is over
      // the limit and the empty rest is appended. Count 0 returns the text unchanged.
      if (count < 0 || done < count) {
        out += repl;
        done++;
      } else {
        out.append(s.substr(i));
        break;
      }
      if (i >= s.size()) break;
      size_t sz = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : size_t(base::DecodeRuneAt(s, i).size);
      // Copies the original bytes, not the decoded value, so an invalid byte passes through as it
      // was.
      out.append(s.substr(i, sz));
      i += sz;
    }
    return MakeString(out);
  }
  // Calls fn for each match to replace, at most count of them.
  auto matches = [&](auto&& fn) {
    int64_t done = 0;
    auto each = [&](size_t pos) {
      if (count >= 0 && done >= count) return false;
      done++;
      fn(pos);
      return true;
    };
    if (old.size() == 1) {
      ForEachByte(s, old[0], each);
    } else {
      for (size_t pos = s.find(old); pos != std::string_view::npos && each(pos); pos = s.find(old, pos + old.size())) {}
    }
  };
  // A replacement of one byte by one byte keeps the length, so it needs no count of matches.
  // ReplaceByte has no limit, hence the test that count is negative.
  if (old.size() == 1 && repl.size() == 1 && count < 0) return ReplaceByte(b.Receiver(), old[0], repl[0]);
  size_t n = 0;
  matches([&](size_t) { n++; });
  if (n == 0) return b.Receiver();
  // Counted first, so the result is written once at its final size.
  char* d;
  // Matches do not overlap, so n * old.size() is at most s.size() and the subtraction does not
  // wrap. "a--b--c" with "--" replaced by "+" has n = 2 and 7 - 4 + 2 = 5 bytes.
  Value result = StringObject::Alloc(s.size() - n * old.size() + n * repl.size(), &d);
  size_t start = 0;
  // Copies the text between the previous match and this one, then the replacement. The copy after
  // the loop adds what follows the last match.
  matches([&](size_t pos) {
    std::memcpy(d, s.data() + start, pos - start);
    d += pos - start;
    if (!repl.empty()) std::memcpy(d, repl.data(), repl.size());
    d += repl.size();
    start = pos + old.size();
  });
  std::memcpy(d, s.data() + start, s.size() - start);
  return result;
}

// Names must be unique and in ascending byte order. Split, Strip, Partition, StartsWith and
// StringIterableMethod appear under several names and read b.Name() to choose their behaviour, so
// renaming an entry can change what it does.
constexpr Method kStringMethods[] = {
    {"capitalize", Capitalize},
    {"codepoint_ords", StringIterableMethod},
    {"codepoints", StringIterableMethod},
    {"count", Count},
    {"elem_ords", StringIterableMethod},
    {"elems", StringIterableMethod},
    {"endswith", StartsWith},
    {"find", Find},
    {"format", Format},
    {"index", Index},
    {"isalnum", IsAlnum},
    {"isalpha", IsAlpha},
    {"isdigit", IsDigit},
    {"islower", IsLower},
    {"isspace", IsSpaceMethod},
    {"istitle", IsTitle},
    {"isupper", IsUpper},
    {"join", Join},
    {"lower", Lower},
    {"lstrip", Strip},
    {"partition", Partition},
    {"replace", Replace},
    {"rfind", Rfind},
    {"rindex", Rindex},
    {"rpartition", Partition},
    {"rsplit", Split},
    {"rstrip", Strip},
    {"split", Split},
    {"splitlines", SplitLines},
    {"startswith", StartsWith},
    {"strip", Strip},
    {"title", Title},
    {"upper", Upper},
};

// The strict comparison rejects duplicates as well as misplaced names. It runs at compile time, so
// a wrongly placed entry stops the build.
constexpr bool Sorted(std::span<const Method> t) {
  for (size_t i = 1; i < t.size(); i++) {
    if (!(t[i - 1].name < t[i].name)) return false;
  }
  return true;
}
static_assert(Sorted(kStringMethods));

}  // namespace

MethodTable StringMethods() { return kStringMethods; }

}  // namespace starlark
