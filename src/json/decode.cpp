/*
 * Decodes JSON into values described at run time by rt::Type, from text or from a parsed
 * json::Value. Text is validated in full first, and the helpers then walk it without looking for
 * syntax errors, so a DecodeState must not be given unchecked text. Value picks Object, Array or
 * LiteralStore by the first byte, and these call Value again for their parts; FromValue does the
 * same for parsed documents and shares the stores for literals. A type mismatch is saved, the
 * first one only, and decoding goes on, while a returned error ends it and wins over a saved one.
 */
#include "json/decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"
#include "json/scan_tables.h"
#include "json/scanner.h"

namespace json {

namespace {

// Whether a number literal reads as a float64 (an underflow reads as zero).
// A literal without exponent of fewer digits than the largest float64 has
// is one without reading it.
bool InFloat64Range(std::string_view lit) {
  // The largest float64, about 1.8e308, has 309 digits before the point, so 308 characters without
  // an exponent stay below it. "1e400" has an exponent and is left to ParseFloat.
  if (lit.size() <= 308 && lit.find_first_of("eE") == std::string_view::npos) return true;
  return internal::ParseFloat(lit, 64).ok();
}

// With value "string", record Spec and field port the text reads "json: cannot unmarshal string
// into record field Spec.port of type ...", ending in the type's own name.
std::string TypeErrorMessage(const UnmarshalTypeError& e) {
  std::string type = e.type != nullptr ? e.type->String() : "<nil>";
  if (!e.struct_name.empty() || !e.field.empty()) {
    return "json: cannot unmarshal " + e.value + " into record field " + e.struct_name + "." + e.field +
           " of type " + type;
  }
  return "json: cannot unmarshal " + e.value + " into value of type " + type;
}

// A value of `t` on the heap, released on scope exit.
struct Temp {
  const rt::Type* t;
  void* p;
  explicit Temp(const rt::Type* type) : t(type), p(type->New()) {}
  ~Temp() { t->Delete(p); }
  // Puts a newly constructed value into the same storage, so one allocation can serve all entries
  // of a map.
  void Reset() {
    t->ops->destroy(p);
    t->ops->construct(p);
  }
  // A copy would delete the same value a second time.
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
};

// Compared by address, because Number has the same kind as ordinary text and the kind alone cannot
// tell them apart.
bool IsNumberType(const rt::Type* t) { return t == &kNumberType; }

// The width that the parse functions check against. Kinds not listed count as 64 bits, kInt, kUint
// and kUintptr among them.
int Bits(rt::Kind k) {
  switch (k) {
    case rt::Kind::kInt8:
    case rt::Kind::kUint8: return 8;
    case rt::Kind::kInt16:
    case rt::Kind::kUint16: return 16;
    case rt::Kind::kInt32:
    case rt::Kind::kUint32:
    case rt::Kind::kFloat32: return 32;
    default: return 64;
  }
}

// StoreScalarNumber has parsed the value at the width of `k`, so the narrowing casts lose nothing.
// kInt has its own case because it is stored as long long, which is a different type from int64_t
// on some platforms.
void StoreInt(rt::Kind k, void* p, int64_t v) {
  switch (k) {
    case rt::Kind::kInt8: *static_cast<int8_t*>(p) = static_cast<int8_t>(v); break;
    case rt::Kind::kInt16: *static_cast<int16_t*>(p) = static_cast<int16_t>(v); break;
    case rt::Kind::kInt32: *static_cast<int32_t*>(p) = static_cast<int32_t>(v); break;
    case rt::Kind::kInt: *static_cast<long long*>(p) = v; break;
    default: *static_cast<int64_t*>(p) = v; break;
  }
}

// The unsigned twin of StoreInt, with the same precondition on the range.
void StoreUint(rt::Kind k, void* p, uint64_t v) {
  switch (k) {
    case rt::Kind::kUint8: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
    case rt::Kind::kUint16: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v); break;
    case rt::Kind::kUint32: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v); break;
    case rt::Kind::kUint: *static_cast<unsigned long long*>(p) = v; break;
    case rt::Kind::kUintptr: *static_cast<uintptr_t*>(p) = static_cast<uintptr_t>(v); break;
    default: *static_cast<uint64_t*>(p) = v; break;
  }
}

// The number literal into the integer or float of kind k at p; false when
// the kind cannot hold it.
bool StoreScalarNumber(rt::Kind k, void* p, std::string_view item) {
  // On failure nothing is written: 300 for a kUint8 is parsed at 8 bits, refused, and the target
  // keeps its old value.
  if (rt::IsSignedInt(k)) {
    auto n = internal::ParseInt(item, Bits(k));
    if (n.ok()) StoreInt(k, p, *n);
    return n.ok();
  }
  if (rt::IsUnsignedInt(k)) {
    auto n = internal::ParseUint(item, Bits(k));
    if (n.ok()) StoreUint(k, p, *n);
    return n.ok();
  }
  int bits = Bits(k);
  // Parsed at the target's own width, so that a number which float64 holds but float32 does not is
  // refused and not turned into infinity by the cast below.
  auto n = internal::ParseFloat(item, bits);
  if (!n.ok()) return false;
  if (bits == 32) *static_cast<float*>(p) = static_cast<float>(*n);
  else *static_cast<double*>(p) = *n;
  return true;
}

// Four hex digits after "\u" at s[i]; -1 when they are not there.
int32_t GetU4(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t r = 0;
  for (size_t k = i + 2; k < i + 6; k++) {
    char c = s[k];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    r = r * 16 + d;
  }
  return r;
}

// a == b for the short texts of member names, without a library call: whole
// words, the last one overlapping the one before when the length is not a
// multiple of its size.
inline bool SameText(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  // memcpy reads the words because the names may start at any alignment.
  auto same = [&](size_t at, auto word) {
    decltype(word) u, v;
    std::memcpy(&u, x + at, sizeof u);
    std::memcpy(&v, y + at, sizeof v);
    return u == v;
  };
  if (n >= 8) {
    // For 19 bytes the loop compares the words at 0 and 8, and the last word, at 11, covers bytes
    // 11 to 18 and so repeats five of them. A name of exactly 8 bytes skips the loop.
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!same(i, uint64_t{})) return false;
    }
    return same(n - 8, uint64_t{});
  }
  // For 6 bytes these are the words at 0 and 2, which share bytes 2 and 3.
  if (n >= 4) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  for (size_t i = 0; i < n; i++) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// A JSON string literal of plain ASCII without escapes: its content is the
// text between the quotes.
bool IsPlainLiteral(std::string_view s) {
  // The caller passes text that has not been validated, so the opening quote and the length are
  // tested here. A lone quote is too short to count.
  if (s.size() < 2 || s.front() != '"') return false;
  const auto* begin = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* end = begin + s.size();
  bool high = false;
  const uint8_t* q = internal::SkipPlain(begin + 1, end, high);
  // The scan must stop on the very last byte, and that byte must be the quote. Text after the
  // closing quote, even a blank, gives false and leaves the input to the full decoder. The
  // position is compared before the byte is read, as q may equal end.
  return !high && q == end - 1 && *q == '"';
}

// A type may have text hooks without one for reading, so the unmarshal pointer is tested as well.
bool HasUnmarshalText(const rt::Type* t) {
  const rt::MarshalHooks* h = TextHooks(t);
  return h != nullptr && h->unmarshal != nullptr;
}
// The field a member name selects: exactly, or failing that (unless `exact`)
// under case folding.
const FieldInfo* FindField(const StructFields& fields, std::string_view key, bool exact) {
  // An exact match wins over any folded one, wherever it stands in the list. Among folded matches
  // the first field in list order is taken.
  if (auto it = fields.name_index.find(key); it != fields.name_index.end()) return &fields.list[it->second];
  if (exact) return nullptr;
  for (const FieldInfo& cand : fields.list) {
    if (cand.equal_fold(cand.name, key)) return &cand;
  }
  return nullptr;
}

// FindField for the members of one object in turn. Members usually come in
// field order with empty ones left out, so a few fields after the last match
// are tried before the index; `hint` follows the matches. In line in the
// member loop, where it runs once a member.
[[gnu::always_inline]] inline const FieldInfo* MatchField(const StructFields& fields, std::string_view key, bool exact,
                                                          size_t& hint) {
  const FieldInfo* f = nullptr;
  // With repeated names the window might pick another field than name_index does, so it is used
  // for unique names only. At hint 3 of 20 fields it tries 3 to 10.
  if (fields.names_unique) {
    for (size_t j = hint, stop = std::min(hint + 8, fields.list.size()); j < stop; j++) {
      if (SameText(fields.list[j].name, key)) {
        f = &fields.list[j];
        break;
      }
    }
  }
  if (f == nullptr) f = FindField(fields, key, exact);
  // The hint moves to just after the match, backwards too when the member came out of order. An
  // unknown member leaves it where it was.
  if (f != nullptr) hint = static_cast<size_t>(f - fields.list.data()) + 1;
  return f;
}

bool HasUnmarshalJSON(const rt::Type* t) {
  const rt::MarshalHooks* h = JsonHooks(t);
  return h != nullptr && h->unmarshal != nullptr;
}

}  // namespace

namespace internal {

// Three wordings: no type at all, a type whose target is null (`pointer`), and a type that is no
// pointer. The payload carries the same facts for callers that look for the error by its type.
base::Error InvalidUnmarshal(const rt::Type* type, bool pointer) {
  auto p = std::make_shared<InvalidUnmarshalError>();
  p->type = type;
  p->pointer = pointer;
  std::string msg;
  if (type == nullptr) msg = "json: Unmarshal(nil)";
  else if (pointer) msg = "json: Unmarshal(nil *" + type->String() + ")";
  else msg = "json: Unmarshal(non-pointer " + type->String() + ")";
  return base::Error(std::move(msg)).WithPayload(std::move(p));
}

base::Error CheckBeforeInvalid(std::string_view data) { return CheckValid(data); }

// The pool holds only what ReleaseTemp handed back; a temporary still in use belongs to whoever
// acquired it.
DecodeState::~DecodeState() {
  for (const PooledTemp& tp : temps_) tp.t->Delete(tp.p);
}

// Searches from the newest entry and fills the gap with the last one, so the pool keeps no order.
// The caller owns the value until it hands it to ReleaseTemp.
void* DecodeState::AcquireTemp(const rt::Type* t) {
  for (size_t i = temps_.size(); i-- > 0;) {
    if (temps_[i].t == t) {
      void* p = temps_[i].p;
      temps_[i] = temps_.back();
      temps_.pop_back();
      return p;
    }
  }
  return t->New();
}

// `zero` says that the value is already in its initial state. Otherwise it is rebuilt here, so
// that the next one to acquire it finds nothing of its former content.
void DecodeState::ReleaseTemp(const rt::Type* t, void* p, bool zero) {
  if (!zero) {
    t->ops->destroy(p);
    t->ops->construct(p);
  }
  temps_.push_back({t, p});
}

// ---- position helpers over validated input ----

void DecodeState::Init(std::string_view data) {
  // Resets what belongs to one document and leaves the pooled temporaries. It also clears lens_,
  // so SetArrayLens has to come after it.
  data_ = data;
  pos_ = 0;
  saved_ = base::Error();
  depth_ = 0;
  ctx_struct_ = nullptr;
  field_stack_.clear();
  lens_.clear();
  next_len_ = 0;
}

// The count recorded for the array that opens at `offset`, or 0 for none. Arrays are reached in
// text order, so next_len_ only moves forward; entries of arrays that were skipped are passed over
// here. With entries at 0, 5 and 20, asking for 20 steps over the first two.
inline size_t DecodeState::ArrayLenAt(size_t offset) {
  while (next_len_ < lens_.size() && lens_[next_len_].offset < offset) next_len_++;
  if (next_len_ < lens_.size() && lens_[next_len_].offset == offset) return lens_[next_len_].count;
  return 0;
}

// One past the closing quote of the string that opens at `i`, or 0 when it is not plain ASCII
// without escapes. A real end is at least i + 2, so 0 is free to mean this. For "ab" opening at 4
// the answer is 8.
inline size_t DecodeState::PlainStringEnd(size_t i) const {
  const auto* begin = reinterpret_cast<const uint8_t*>(data_.data());
  const uint8_t* end = begin + data_.size();
  bool high = false;
  const uint8_t* q = SkipPlain(begin + i + 1, end, high);
  if (high || q >= end || *q != '"') return 0;
  return static_cast<size_t>(q - begin) + 1;
}

void DecodeState::SkipWSSlow() {
  while (pos_ < data_.size() && IsSpace(data_[pos_])) pos_++;
}

// One past the literal that starts at `i`. The input is known to be valid, so true and null are
// taken as four bytes and false as five without comparing them, and a closing quote is taken to
// exist.
size_t DecodeState::LiteralEnd(size_t i) const {
  const char* d = data_.data();
  size_t n = data_.size();
  switch (d[i]) {
    case '"': {
      size_t j = i + 1;
      for (;;) {
        const void* q = std::memchr(d + j, '"', n - j);
        size_t qi = static_cast<const char*>(q) - d;
        // Count the backslashes right before the quote.
        size_t k = qi;
        while (k > j && d[k - 1] == '\\') k--;
        // An even run of backslashes consists of escaped backslashes, so the quote closes the
        // string; after an odd run the quote is itself escaped and the search goes on behind it. A
        // string ending in two backslashes therefore ends at the next quote.
        if ((qi - k) % 2 == 0) return qi + 1;
        j = qi + 1;
      }
    }
    case 't':
    case 'n': return i + 4;
    case 'f': return i + 5;
    // A number: it runs on while the bytes can belong to one. Its form was checked by the validity
    // pass.
    default: {
      size_t j = i + 1;
      while (j < n) {
        char c = d[j];
        if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
          j++;
        } else {
          break;
        }
      }
      return j;
    }
  }
}

// Both kinds of bracket share one depth count, since valid text pairs them correctly. For
// [{"a":"]"}] the depth reaches 2, the bracket inside the string is not seen, and the end comes
// after the last byte.
size_t DecodeState::SkipValue(size_t i) const {
  char c = data_[i];
  if (c != '{' && c != '[') return LiteralEnd(i);
  size_t depth = 0;
  const char* d = data_.data();
  for (;;) {
    c = d[i];
    switch (c) {
      // LiteralEnd already stands behind the string, so `continue` skips the i++ below.
      case '"': i = LiteralEnd(i); continue;
      case '{':
      case '[': depth++; break;
      case '}':
      case ']':
        if (--depth == 0) return i + 1;
        break;
      default: break;
    }
    i++;
  }
}

// *out views either `lit` or *scratch and holds only while that text is unchanged, so a caller
// that unquotes again with the same scratch must copy it first. The content of a ,string field
// also comes through here without having been validated as a literal, which is why broken quoting
// and bad escapes are answered with false.
bool DecodeState::Unquote(std::string_view lit, std::string* scratch, std::string_view* out) const {
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return false;
  std::string_view s = lit.substr(1, lit.size() - 2);
  size_t r = 0;
  while (r < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[r]);
    if (c == '\\' || c == '"' || c < ' ') break;
    if (c < 0x80) {
      r++;
      continue;
    }
    char32_t rr;
    size_t size = DecodeRune(s, r, &rr);
    // U+FFFD with size 1 is how DecodeRune marks a broken byte. A U+FFFD really present in the
    // text takes three bytes and passes.
    if (rr == 0xFFFD && size == 1) break;
    r += size;
  }
  if (r == s.size()) {
    *out = s;
    return true;
  }
  std::string& b = *scratch;
  // The part found clean is copied at once, and the slow loop goes on from r.
  b.assign(s.data(), r);
  while (r < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[r]);
    if (c == '\\') {
      r++;
      if (r >= s.size()) return false;
      switch (s[r]) {
        case '"':
        case '\\':
        case '/':
        case '\'': b.push_back(s[r]); r++; break;
        case 'b': b.push_back('\b'); r++; break;
        case 'f': b.push_back('\f'); r++; break;
        case 'n': b.push_back('\n'); r++; break;
        case 'r': b.push_back('\r'); r++; break;
        case 't': b.push_back('\t'); r++; break;
        case 'u': {
          // Back onto the backslash, where GetU4 expects the escape to begin.
          r--;
          int32_t rr = GetU4(s, r);
          if (rr < 0) return false;
          r += 6;
          if (rr >= 0xD800 && rr < 0xE000) {
            int32_t rr1 = GetU4(s, r);
            if (rr < 0xDC00 && rr1 >= 0xDC00 && rr1 < 0xE000) {
              r += 6;
              base::AppendRune(b, static_cast<char32_t>(((rr - 0xD800) << 10) + (rr1 - 0xDC00) + 0x10000));
              break;
            }
            // A half without its partner becomes U+FFFD. Only its own six characters are used up,
            // so an escape that follows is read in its own right.
            rr = 0xFFFD;
          }
          base::AppendRune(b, static_cast<char32_t>(rr));
          break;
        }
        default: return false;
      }
    } else if (c == '"' || c < ' ') {
      return false;
    } else if (c < 0x80) {
      b.push_back(static_cast<char>(c));
      r++;
    } else {
      char32_t rr;
      // A broken byte comes back as U+FFFD with size 1, so invalid UTF-8 is replaced and not
      // refused.
      r += DecodeRune(s, r, &rr);
      base::AppendRune(b, rr);
    }
  }
  *out = b;
  return true;
}

// ---- errors ----

void DecodeState::SaveError(base::Error err) {
  // Later errors are dropped: the caller gets the first mismatch, once the rest has been decoded.
  if (!saved_) saved_ = std::move(err);
}

// Adds the place to errors made with InvalidValue and passes all others through unchanged. It
// reads the field stack, so it must run before the member's name is taken off. The payload is
// attached anew so that an enclosing decode, whose hook returns this error, recognises it too.
base::Error DecodeState::HookError(base::Error err, const rt::Type* t) const {
  if (!err || err.Find<InvalidValueError>() == nullptr) return err;
  std::string where = "value";
  if (ctx_struct_ != nullptr || !field_stack_.empty()) {
    where = "record field ";
    if (ctx_struct_ != nullptr) where += ctx_struct_->name;
    where += '.';
    // The path runs from the outermost field inwards, while ctx_struct_ is the innermost record:
    // field `when` of record Meta under field `meta` reads "record field Meta.meta.when".
    for (size_t i = 0; i < field_stack_.size(); i++) {
      if (i > 0) where += '.';
      where += field_stack_[i];
    }
  }
  return base::Wrap(err, "json: cannot unmarshal into " + where + " of type " + t->String())
      .WithPayload(std::make_shared<InvalidValueError>());
}

void DecodeState::SaveTypeError(std::string value, const rt::Type* type, int64_t offset) {
  // Tested before any text is built, so a document with many mismatches pays for one message.
  if (saved_) return;
  auto p = std::make_shared<UnmarshalTypeError>();
  p->value = std::move(value);
  p->type = type;
  p->offset = offset;
  if (ctx_struct_ != nullptr || !field_stack_.empty()) {
    if (ctx_struct_ != nullptr) p->struct_name = std::string(ctx_struct_->name);
    for (size_t i = 0; i < field_stack_.size(); i++) {
      if (i > 0) p->field += '.';
      p->field += field_stack_[i];
    }
  }
  std::string msg = TypeErrorMessage(*p);
  saved_ = base::Error(std::move(msg)).WithPayload(std::move(p));
}

base::Error DecodeState::InvalidUseOfString(std::string_view item, const rt::Type* t) const {
  return base::Error("json: invalid use of ,string struct tag, trying to unmarshal " + base::Quote(item) + " into " +
                     t->String());
}

// ---- targets ----

}  // namespace internal

namespace {

// Follows pointers (allocating unset ones) and interface slots holding a
// record, stopping at a type with hooks. Decoding null stops at the first
// pointer or interface slot, which the caller then clears.
struct Reached {
  // The slot where the walk stopped and its type. At most one of the two flags is set.
  const rt::Type* t;
  void* p;
  bool json_hook;
  bool text_hook;
};

Reached Indirect(const rt::Type* t, void* p, bool decoding_null) {
  for (;;) {
    if (t->kind == rt::Kind::kInterface) {
      rt::Dyn* d = rt::AsDyn(p);
      // A filled slot is decoded into the value it holds, so that value's type decides what fits.
      // An empty slot, or null, stops here.
      if (d->has_value() && !decoding_null) {
        t = d->type();
        p = d->value();
        continue;
      }
      return {t, p, false, false};
    }
    if (t->kind == rt::Kind::kPointer) {
      if (decoding_null) return {t, p, false, false};
      void* e = t->ptr->get(p);
      // An unset pointer gets a new value to decode into, and the loop then follows it, so a
      // pointer to a pointer ends at a real value.
      if (e == nullptr) e = t->ptr->emplace(p);
      t = t->elem;
      p = e;
      continue;
    }
    if (t->num_hooks != 0) {
      // The JSON hook wins when a type has both. For null the text hook is passed over, while a
      // JSON hook is still given the null.
      if (HasUnmarshalJSON(t)) return {t, p, true, false};
      if (!decoding_null && HasUnmarshalText(t)) return {t, p, false, true};
    }
    return {t, p, false, false};
  }
}

// A map key type that member names convert to: a text, an integer, or a
// type with its own text hook.
bool IsMemberNameKey(const rt::Type* kt) {
  rt::Kind kk = kt->kind;
  return kk == rt::Kind::kString || rt::IsSignedInt(kk) || rt::IsUnsignedInt(kk) || HasUnmarshalText(kt);
}

// Indirect, with the common case (nothing to follow, no hooks) inline.
inline Reached Follow(const rt::Type* t, void* p, bool decoding_null) {
  if (t->kind != rt::Kind::kInterface && t->kind != rt::Kind::kPointer && t->num_hooks == 0) {
    return {t, p, false, false};
  }
  return Indirect(t, p, decoding_null);
}

}  // namespace

namespace internal {

// The text after the value needs no look, as the validity pass has covered the whole input.
base::Error DecodeState::Unmarshal(const rt::Type* type, void* v) {
  SkipWS();
  base::Error err = Value(type, v);
  if (err) return err;
  return saved_;
}

// Kept apart from Value so that it can run either as a direct call or on a fresh stack.
base::Error DecodeState::Nested(const rt::Type* t, void* p) {
  return data_[pos_] == '{' ? Object(t, p) : Array(t, p);
}

// Decodes the value at pos_ and leaves pos_ just behind it. A null `p` means there is no target
// and the value is skipped; `t` may then be null too, so `p` must be tested before `t` is read.
base::Error DecodeState::Value(const rt::Type* t, void* p) {
  switch (data_[pos_]) {
    case '{':
    case '[': {
      base::Error err;
      // One level in kStackHop continues on a stack of its own, so that deep nesting does not use
      // up the stack it began on. The count goes back down after the call, on errors as well.
      if (++depth_ % kStackHop != 0) {
        err = Nested(t, p);
      } else {
        struct Call {
          // The entry function takes a single pointer, so the arguments and the result travel in
          // this struct.
          DecodeState* self;
          const rt::Type* t;
          void* p;
          base::Error err;
        } call{this, t, p, {}};
        RunOnFreshStack([](void* a) {
          auto* c = static_cast<Call*>(a);
          c->err = c->self->Nested(c->t, c->p);
        }, &call);
        err = std::move(call.err);
      }
      depth_--;
      return err;
    }
    case '"':
      // A plain string into a string field: the text between the quotes is
      // the value, as LiteralStore would find it.
      if (p != nullptr && t->kind == rt::Kind::kString && t->num_hooks == 0 && !IsNumberType(t)) {
        size_t start = pos_;
        // On 0 nothing has moved yet, and the general path below reads the same string from its
        // start.
        if (size_t end = PlainStringEnd(start); end != 0) {
          pos_ = end;
          lit_end_ = end;
          static_cast<std::string*>(p)->assign(data_.data() + start + 1, end - start - 2);
          return {};
        }
      }
      [[fallthrough]];
    default: {
      size_t start = pos_;
      size_t end = LiteralEnd(start);
      pos_ = end;
      if (p == nullptr) return {};
      // The mismatch messages of the literal stores give their position from here.
      lit_end_ = end;
      return LiteralStore(data_.substr(start, end - start), t, p, false);
    }
  }
}

// The shared start of Object and Array. True: *t and *p name the target found behind pointers and
// interfaces, and pos_ is still on the bracket. False: the value is dealt with, pos_ is behind it,
// and *err is the result to return, which may be no error.
[[gnu::always_inline]] inline bool DecodeState::Open(const char* what, const rt::Type** t, void** p, base::Error* err) {
  size_t start = pos_;
  if (*p == nullptr) {
    pos_ = SkipValue(start);
    return false;
  }
  Reached r = Follow(*t, *p, false);
  if (r.json_hook) {
    // The hook is given the raw text of the whole value, brackets included, so the end has to be
    // found before the call.
    pos_ = SkipValue(start);
    *err = HookError(JsonHooks(r.t)->unmarshal(r.p, data_.substr(start, pos_ - start)), r.t);
    return false;
  }
  if (r.text_hook) {
    // A text hook reads strings only, so an object or array is a mismatch. The position counts
    // from 1 and is that of the opening bracket.
    SaveTypeError(what, *t, static_cast<int64_t>(start + 1));
    pos_ = SkipValue(start);
    return false;
  }
  *t = r.t;
  *p = r.p;
  return true;
}

base::Error DecodeState::Object(const rt::Type* t, void* p) {
  size_t start = pos_;
  if (base::Error err; !Open("object", &t, &p, &err)) return err;
  // An "any" slot takes the object as a json::Value. With discriminator settings it goes to the
  // next test, which sends all targets but records and maps to Discriminated.
  if (t->kind == rt::Kind::kAny && !opts_->discriminator_set()) {
    Generic(p);
    return {};
  }
  if (opts_->discriminator_set() && t->kind != rt::Kind::kStruct && t->kind != rt::Kind::kMap) {
    return Discriminated(t, p);
  }
  if (t->kind == rt::Kind::kStruct) return RecordMembers(t, p);
  if (t->kind == rt::Kind::kMap && IsMemberNameKey(t->key)) return MapEntries(t, p);
  // Objects that name their type (the discriminator settings) are the
  // business of the type registry's decoder; without it such a target
  // cannot take an object.
  SaveTypeError("object", t, static_cast<int64_t>(start + 1));
  pos_ = SkipValue(start);
  return {};
}

// Steps over the opening brace and onto the first name. For an empty object it steps over the
// closing brace as well and returns false, so the caller has nothing left to do.
[[gnu::always_inline]] inline bool DecodeState::FirstMember() {
  pos_++;  // '{'
  SkipWS();
  if (data_[pos_] != '}') return true;
  pos_++;
  return false;
}

// Takes pos_ from the name to the first byte of its value. The returned name may lie in scratch_,
// which the next unquoting overwrites, so it must not be read after the value is decoded. *item is
// the name as written, with its quotes.
[[gnu::always_inline]] inline std::string_view DecodeState::MemberName(std::string_view* item) {
  size_t key_start = pos_;
  size_t key_end = PlainStringEnd(key_start);
  std::string_view key;
  if (key_end != 0) {
    key = data_.substr(key_start + 1, key_end - key_start - 2);
  } else {
    key_end = LiteralEnd(key_start);
    Unquote(data_.substr(key_start, key_end - key_start), &scratch_, &key);
  }
  *item = data_.substr(key_start, key_end - key_start);
  pos_ = key_end;
  SkipWS();
  pos_++;  // ':'
  SkipWS();
  return key;
}

// Steps over the comma or the closing brace. Valid text has nothing else here, so whatever is not
// a brace is taken for the comma.
[[gnu::always_inline]] inline bool DecodeState::NextMember() {
  SkipWS();
  if (data_[pos_] == '}') {
    pos_++;
    return false;
  }
  pos_++;  // ','
  SkipWS();
  return true;
}

[[gnu::always_inline]] inline base::Error DecodeState::RecordMembers(const rt::Type* t, void* p) {
  const StructFields& fields = CachedTypeFields(t);
  // Put back after each member, so that the next one starts from the path of the enclosing record.
  // An error return leaves them as they are, since it ends the whole decoding.
  const rt::Type* orig_struct = ctx_struct_;
  size_t orig_depth = field_stack_.size();
  if (!FirstMember()) return {};
  size_t hint = 0;  // members usually come in field order
  do {
    std::string_view item;
    std::string_view key = MemberName(&item);
    const FieldInfo* f = MatchField(fields, key, opts_->exact_names, hint);
    void* sub = nullptr;
    const rt::Type* st = nullptr;
    bool destring = false;
    if (f != nullptr) {
      // A direct field lies at a fixed offset in the record. The others go through FieldTarget,
      // which may leave `sub` null; the value is then skipped like that of an unknown member.
      if (f->direct) {
        sub = static_cast<char*>(p) + f->offset;
        st = f->field_type;
      } else {
        FieldTarget(*f, t, p, &sub, &st);
      }
      destring = f->quoted && sub != nullptr;
      // The name must be on the stack while the value is decoded: SaveTypeError and HookError
      // build their path from it.
      field_stack_.push_back(f->name);
      ctx_struct_ = t;
    }
    if (destring) {
      if (base::Error err = ValueQuoted(st, sub)) return err;
    } else {
      if (base::Error err = Value(st, sub)) return err;
    }
    field_stack_.resize(orig_depth);
    ctx_struct_ = orig_struct;
  } while (NextMember());
  return {};
}

[[gnu::always_inline]] inline base::Error DecodeState::MapEntries(const rt::Type* t, void* p) {
  if (!FirstMember()) return {};
  // Entries decode into reused temporaries, moved into the map. A plain
  // string key is stored before its value: nothing about it can fail, so the
  // order of reported mismatches stays that of value first, key second.
  struct MapTemps {
    DecodeState* self;
    const rt::Type* kt;
    const rt::Type* et;
    void* key = nullptr;
    void* elem = nullptr;
    ~MapTemps() {
      // Runs on error returns too. While a value is being decoded its temporaries are out of the
      // pool, so a nested map of the same type gets others.
      if (key != nullptr) self->ReleaseTemp(kt, key);
      if (elem != nullptr) self->ReleaseTemp(et, elem);
    }
  };
  MapTemps temps{this, t->key, t->elem};
  // A text type with a hook of its own is excluded: its names must go through StoreMapKey.
  const bool plain_string_key = t->key->kind == rt::Kind::kString && !HasUnmarshalText(t->key);
  do {
    size_t key_start = pos_;
    std::string_view item;
    std::string_view key = MemberName(&item);
    if (temps.key == nullptr) temps.key = AcquireTemp(t->key);
    if (temps.elem == nullptr) {
      temps.elem = AcquireTemp(t->elem);
    } else {
      // The element must be fresh for each entry. A record decodes member by member and would
      // otherwise keep fields of the entry before it where its own text leaves them out.
      t->elem->ops->destroy(temps.elem);
      t->elem->ops->construct(temps.elem);
    }
    if (plain_string_key) {
      std::string& k = *static_cast<std::string*>(temps.key);
      k.assign(key.data(), key.size());
      if (base::Error err = Value(t->elem, temps.elem)) return err;
      // The member that names the type is not an entry of the map: its value is decoded, which
      // moves pos_ past it, and then dropped.
      bool skip_key = opts_->discriminator_set() && k == opts_->discriminator_type_field;
      if (!skip_key) t->map->insert(p, temps.key, temps.elem);
      // In a do-while loop `continue` goes to the condition, so NextMember still steps over the
      // comma or brace.
      continue;
    }
    // The key is kept past the value's decoding, which reuses scratch.
    std::string key_text(key);
    if (base::Error err = Value(t->elem, temps.elem)) return err;
    if (opts_->discriminator_set() && key_text == opts_->discriminator_type_field) continue;
    t->key->ops->destroy(temps.key);
    t->key->ops->construct(temps.key);
    bool ok = false;
    if (base::Error err = StoreMapKey(t->key, temps.key, item, key_text, key_start, &ok)) return err;
    // When the key did not convert, the mismatch is already saved and the entry is left out.
    if (ok) t->map->insert(p, temps.key, temps.elem);
  } while (NextMember());
  return {};
}

// Finds the address and type of a field by walking f.path from the record, allocating unset
// embedded pointers on the way. When one of them cannot be set, the error is saved and *sub is
// null.
void DecodeState::FieldTarget(const FieldInfo& f, const rt::Type* t, void* p, void** sub, const rt::Type** st) {
  if (f.path.size() == 1 && t->kind != rt::Kind::kPointer) {
    *sub = f.path[0]->Addr(p);
    *st = f.path[0]->type;
    return;
  }
  *sub = p;
  *st = t;
  for (size_t k = 0; k < f.path.size(); k++) {
    if ((*st)->kind == rt::Kind::kPointer) {
      void* e = (*st)->ptr->get(*sub);
      if (e == nullptr) {
        // The callers pass a record and not a pointer, so the first step never comes here and k is
        // at least 1. path[k - 1] is the embedded field that holds the pointer.
        if (!f.path[k - 1]->exported()) {
          SaveError(base::Error("json: cannot set embedded pointer to unexported struct: " + (*st)->elem->String()));
          *sub = nullptr;
          return;
        }
        e = (*st)->ptr->emplace(*sub);
      }
      *sub = e;
      *st = (*st)->elem;
    }
    *sub = f.path[k]->Addr(*sub);
    *st = f.path[k]->type;
  }
}

// Turns a member name into a key of type `kt`. A text hook gets `item`, the name with its quotes;
// the other kinds use `key_text`, already unquoted. *ok false without a returned error means that
// a mismatch was saved or the type takes no names.
base::Error DecodeState::StoreMapKey(const rt::Type* kt, void* key, std::string_view item, std::string_view key_text,
                                     size_t key_start, bool* ok) {
  *ok = false;
  if (HasUnmarshalText(kt)) {
    // Decoding the value has moved lit_end_ on. It is set to the end of the name for this call, so
    // that a message points there, and then restored.
    size_t saved_end = lit_end_;
    lit_end_ = key_start + item.size();
    base::Error err = LiteralStore(item, kt, key, true);
    lit_end_ = saved_end;
    if (err) return err;
    *ok = true;
    return {};
  }
  rt::Kind kk = kt->kind;
  if (kk == rt::Kind::kString) {
    *static_cast<std::string*>(key) = std::string(key_text);
    *ok = true;
  } else if (rt::IsSignedInt(kk) || rt::IsUnsignedInt(kk)) {
    *ok = StoreScalarNumber(kk, key, key_text);
    if (!*ok) SaveTypeError("number " + std::string(key_text), kt, static_cast<int64_t>(key_start + 1));
  }
  return {};
}

base::Error DecodeState::Array(const rt::Type* t, void* p) {
  size_t start = pos_;
  if (base::Error err; !Open("array", &t, &p, &err)) return err;
  bool seq = t->kind == rt::Kind::kSlice || t->kind == rt::Kind::kBytes;
  if (t->kind == rt::Kind::kAny) {
    Generic(p);
    if (opts_->discriminator_set()) {
      // Moved out first, because `p` is both where the list lies and where TypedGeneric writes its
      // result.
      json::Value list = std::move(*static_cast<rt::Any*>(p)->As<json::Value>());
      std::string bad;
      TypedGeneric(list, p, &bad);
      if (!bad.empty()) SaveTypeError("number " + bad, &rt::kFloat64Type, static_cast<int64_t>(pos_));
    }
    return {};
  }
  if (!seq && t->kind != rt::Kind::kArray) {
    SaveTypeError("array", t, static_cast<int64_t>(start + 1));
    pos_ = SkipValue(start);
    return {};
  }
  const rt::Type* et = t->elem;
  // A sequence starts with the elements it already holds. They are decoded into and not replaced,
  // so a record among them keeps the fields its text does not mention.
  size_t len = seq ? t->seq->size(p) : t->len;
  const size_t orig_len = len;
  if (seq) {
    // Grown to its final length at once: the elements added are zero values,
    // as they would be one by one.
    if (size_t n = ArrayLenAt(start); n > len) {
      t->seq->resize(p, n);
      len = n;
    }
  }
  size_t i = 0;
  pos_++;  // '['
  SkipWS();
  if (data_[pos_] != ']') {
    for (;;) {
      // Growth one element at a time, for an array without a recorded count.
      if (seq && i >= len) {
        t->seq->resize(p, i + 1);
        len = i + 1;
      }
      // Elements beyond a fixed array have no target and are skipped: [1,2,3] into an array of two
      // stores 1 and 2.
      void* ep = nullptr;
      if (i < len) ep = seq ? t->seq->at(p, i) : static_cast<char*>(p) + i * et->size;
      // Example of the cut below: a sequence that held 2 was grown to 10 and element 4 fails, so
      // it is cut back to max(2, 5) = 5.
      if (base::Error err = Value(et, ep)) {
        // Stopped at element i: the sequence holds what was reached.
        if (seq && len > std::max(orig_len, i + 1)) t->seq->resize(p, std::max(orig_len, i + 1));
        return err;
      }
      i++;
      SkipWS();
      if (data_[pos_] == ']') break;
      pos_++;  // ','
      SkipWS();
    }
  }
  pos_++;  // ']'
  // The text had fewer elements than the target. A sequence is shortened, while a fixed array
  // keeps its length and has the rest set to fresh values.
  if (i < len) {
    if (seq) {
      t->seq->resize(p, i);
    } else {
      for (; i < len; i++) {
        void* ep = static_cast<char*>(p) + i * et->size;
        et->ops->destroy(ep);
        et->ops->construct(ep);
      }
    }
  }
  return {};
}

// For a field with the ,string tag, whose value is a string holding the real literal: "42" in
// quotes for the number 42. A bare null is accepted too.
base::Error DecodeState::ValueQuoted(const rt::Type* t, void* p) {
  char c = data_[pos_];
  if (c == '{' || c == '[') {
    pos_ = SkipValue(pos_);
    SaveError(base::Error("json: invalid use of ,string struct tag, trying to unmarshal unquoted value into " +
                          t->String()));
    return {};
  }
  size_t start = pos_;
  size_t end = LiteralEnd(start);
  pos_ = end;
  lit_end_ = end;
  std::string_view lit = data_.substr(start, end - start);
  if (c == '"') {
    std::string_view content;
    std::string buf;
    // `content` may view `buf` or the document. Its text is then a literal of its own, still
    // unchecked, hence the `true` passed on.
    Unquote(lit, &buf, &content);
    std::string copy(content);  // LiteralStore unquotes again into scratch
    if (p == nullptr) return {};
    return LiteralStore(copy, t, p, true);
  }
  bool as_null = c == 'n';
  if (c != 'n' && c != 't' && c != 'f') {
    // A number is read as the generic value would be; one beyond the float
    // range is recorded and then stored as null.
    auto f = ParseFloat(lit, 64);
    if (!f.ok()) {
      SaveTypeError("number " + std::string(lit), &rt::kFloat64Type, static_cast<int64_t>(end + 1));
      as_null = true;
    }
  }
  if (as_null) {
    if (p == nullptr) return {};
    return LiteralStore("null", t, p, false);
  }
  // Left over here are a bare true, a bare false and a bare number within range.
  SaveError(base::Error("json: invalid use of ,string struct tag, trying to unmarshal unquoted value into " +
                        t->String()));
  return {};
}

// The one entry to the stores for literals, for text and parsed documents alike. `from_quoted`
// marks the content of a ,string field: the first letter picks the store, but nothing has checked
// the rest, so the stores compare it themselves.
base::Error DecodeState::LiteralStore(std::string_view item, const rt::Type* t0, void* p, bool from_quoted) {
  // A ,string field given as "" comes here with no text at all, so this has to precede the read of
  // the first byte.
  if (item.empty()) {
    SaveError(InvalidUseOfString(item, t0));
    return {};
  }
  char c = item[0];
  // For null the walk stops at the first pointer or interface slot, so that StoreNull clears it
  // and no value is allocated behind it.
  Reached r = Follow(t0, p, c == 'n');
  if (r.json_hook) return HookError(JsonHooks(r.t)->unmarshal(r.p, item), r.t);
  if (r.text_hook) return TextHookLiteral(item, t0, r.t, r.p, from_quoted);
  switch (c) {
    case 'n': StoreNull(item, r.t, r.p, from_quoted); return {};
    case 't':
    case 'f': StoreBool(item, r.t, r.p, from_quoted); return {};
    case '"': return StoreString(item, r.t, r.p);
    default: return StoreNumber(item, r.t, r.p, from_quoted);
  }
}

// `t0` is the declared type, used in messages, and `t` the type that has the hook. A literal of
// the wrong kind is saved and decoding goes on, but a string that cannot be unquoted ends it.
base::Error DecodeState::TextHookLiteral(std::string_view item, const rt::Type* t0, const rt::Type* t, void* p,
                                         bool from_quoted) {
  char c = item[0];
  if (c != '"') {
    if (from_quoted) {
      SaveError(InvalidUseOfString(item, t0));
      return {};
    }
    SaveTypeError(c == 't' || c == 'f' ? "bool" : "number", t0, static_cast<int64_t>(lit_end_));
    return {};
  }
  std::string_view s;
  if (!Unquote(item, &scratch_, &s)) {
    return InvalidUseOfString(item, t0);
  }
  return TextHooks(t)->unmarshal(p, s);
}

[[gnu::always_inline]] inline void DecodeState::StoreNull(std::string_view item, const rt::Type* t, void* p,
                                                          bool from_quoted) {
  // Only the first letter is known so far: quoted content such as "nope" also lands here and is
  // refused.
  if (from_quoted && item != "null") {
    SaveError(InvalidUseOfString(item, t));
    return;
  }
  switch (t->kind) {
    case rt::Kind::kInterface:
    case rt::Kind::kAny: rt::AsDyn(p)->reset(); break;
    case rt::Kind::kPointer: t->ptr->reset(p); break;
    case rt::Kind::kMap: t->map->clear(p); break;
    case rt::Kind::kSlice:
    case rt::Kind::kBytes: t->seq->resize(p, 0); break;
    // Numbers, bools, texts, records and fixed arrays have no unset state, so null leaves their
    // value as it was.
    default: break;
  }
}

[[gnu::always_inline]] inline void DecodeState::StoreBool(std::string_view item, const rt::Type* t, void* p,
                                                          bool from_quoted) {
  bool value = item[0] == 't';
  // As with null, quoted content such as "table" is caught here, having been picked by its first
  // letter.
  if (from_quoted && item != "true" && item != "false") {
    SaveError(InvalidUseOfString(item, t));
    return;
  }
  rt::Kind k = t->kind;
  if (k == rt::Kind::kBool) {
    *static_cast<bool*>(p) = value;
  } else if (k == rt::Kind::kAny && opts_->discriminator_set()) {
    TypedLiteral(item, lit_end_, p);
  } else if (k == rt::Kind::kAny) {
    static_cast<rt::Any*>(p)->Emplace<json::Value>(value);
  } else if (from_quoted) {
    SaveError(InvalidUseOfString(item, t));
  } else {
    SaveTypeError("bool", t, static_cast<int64_t>(lit_end_));
  }
}

[[gnu::always_inline]] inline base::Error DecodeState::StoreString(std::string_view item, const rt::Type* t, void* p) {
  std::string_view s;
  if (!Unquote(item, &scratch_, &s)) {
    return InvalidUseOfString(item, t);
  }
  switch (t->kind) {
    case rt::Kind::kString:
      // Number takes a string only when its content is a number literal. Anything else is returned
      // as an error and ends the decoding, unlike a plain mismatch.
      if (IsNumberType(t) && !IsNumberLiteral(s)) {
        return base::Error("json: invalid number literal, trying to unmarshal " + base::Quote(item) +
                           " into Number");
      }
      static_cast<std::string*>(p)->assign(s);
      break;
    case rt::Kind::kBytes:
    case rt::Kind::kSlice:
      // A string fits a sequence only as base64, and so only one whose elements are of kind uint8.
      if (t->elem->kind != rt::Kind::kUint8) {
        SaveTypeError("string", t, static_cast<int64_t>(lit_end_));
        break;
      }
      StoreBase64(s, t, p);
      break;
    case rt::Kind::kAny:
      if (opts_->discriminator_set()) {
        // With discriminator settings an "any" slot holds plain C++ values, here a std::string;
        // without them it holds a json::Value.
        static_cast<rt::Any*>(p)->Emplace<std::string>(s);
      } else {
        static_cast<rt::Any*>(p)->Emplace<json::Value>(s);
      }
      break;
    default: SaveTypeError("string", t, static_cast<int64_t>(lit_end_)); break;
  }
  return {};
}

void DecodeState::StoreBase64(std::string_view s, const rt::Type* t, void* p) {
  auto bytes = base::StdEncoding.Decode(s);
  // The target is not touched when the text is not base64; the error is saved and decoding goes
  // on.
  if (!bytes.ok()) {
    SaveError(bytes.error());
    return;
  }
  if (t->kind == rt::Kind::kBytes) {
    auto* v = static_cast<std::vector<uint8_t>*>(p);
    v->assign(bytes->begin(), bytes->end());
    return;
  }
  // Emptied first, so that no old element is carried over, then sized once for the result.
  t->seq->resize(p, 0);
  t->seq->resize(p, bytes->size());
  for (size_t i = 0; i < bytes->size(); i++) {
    *static_cast<uint8_t*>(t->seq->at(p, i)) = static_cast<uint8_t>((*bytes)[i]);
  }
}

[[gnu::always_inline]] inline base::Error DecodeState::StoreNumber(std::string_view item, const rt::Type* t, void* p,
                                                                   bool from_quoted) {
  char c = item[0];
  // LiteralStore sends all remaining first bytes here. Quoted content such as "abc" is an invalid
  // use of the tag.
  if (c != '-' && (c < '0' || c > '9')) {
    if (from_quoted) return InvalidUseOfString(item, t);
    return base::Error("JSON decoder out of sync - data changing underfoot?");
  }
  int64_t off = static_cast<int64_t>(lit_end_);
  rt::Kind k = t->kind;
  if (rt::IsSignedInt(k) || rt::IsUnsignedInt(k) || rt::IsFloat(k)) {
    if (!StoreScalarNumber(k, p, item)) SaveTypeError("number " + std::string(item), t, off);
  } else if (k == rt::Kind::kAny && opts_->discriminator_set()) {
    TypedLiteral(item, lit_end_, p);
  } else if (k == rt::Kind::kAny) {
    json::Value v;
    // When the number is refused, the slot keeps what it held.
    if (GenericNumber(item, lit_end_, &v)) static_cast<rt::Any*>(p)->Emplace<json::Value>(std::move(v));
  } else if (k == rt::Kind::kInterface) {
    // An interface slot without a value cannot take a number, and a mismatch is saved in either
    // case. A number beyond the float range is reported as that first.
    auto f = ParseFloat(item, 64);
    if (!f.ok()) {
      SaveTypeError("number " + std::string(item), &rt::kFloat64Type, off + 1);
      return {};
    }
    SaveTypeError("number", t, off);
  } else if (k == rt::Kind::kString && IsNumberType(t)) {
    // Number keeps the literal as written: 1.50 stays 1.50 and no digit is lost.
    static_cast<std::string*>(p)->assign(item);
  } else if (from_quoted) {
    return InvalidUseOfString(item, t);
  } else {
    SaveTypeError("number", t, off);
  }
  return {};
}

// ---- parsed documents ----

namespace {

// Whether a document part holds a number beyond the float64 range.
bool HoldsNumberOutOfRange(const json::Value& j) {
  // Stops at the first such number. Arrays and objects are searched to their full depth.
  switch (j.kind()) {
    case json::Kind::kNumber: return !InFloat64Range(j.number_text());
    case json::Kind::kArray:
      return std::any_of(j.items().begin(), j.items().end(), HoldsNumberOutOfRange);
    case json::Kind::kObject:
      return std::any_of(j.members().begin(), j.members().end(),
                         [](const json::Member& m) { return HoldsNumberOutOfRange(m.value); });
    default: return false;
  }
}

// A copy of a document part for an "any" slot; numbers keep their text, or
// become float64 values when asked, and a number beyond the float64 range
// becomes null either way, the first one named in *bad.
json::Value GenericCopy(const json::Value& j, bool as_float, std::string* bad) {
  // The usual case: with no floats asked for and every number in range, the part is returned as it
  // is. Otherwise it is rebuilt below, element by element.
  if (!as_float && !HoldsNumberOutOfRange(j)) return j;
  switch (j.kind()) {
    case json::Kind::kNumber: {
      auto f = ParseFloat(j.number_text(), 64);
      if (f.ok()) return as_float ? json::Value(*f) : j;
      if (bad->empty()) *bad = j.number_text();
      return json::Value();
    }
    case json::Kind::kArray: {
      json::Value out = json::Value::Array();
      for (const json::Value& e : j.items()) out.push_back(GenericCopy(e, as_float, bad));
      return out;
    }
    case json::Kind::kObject: {
      json::Value out = json::Value::Object();
      for (const json::Member& m : j.members()) out.Set(m.key(), GenericCopy(m.value, as_float, bad));
      return out;
    }
    default: return j;
  }
}

}  // namespace

base::Error DecodeState::UnmarshalValue(const json::Value& doc, const rt::Type* type, void* v) {
  // A parsed document has no text positions, so messages start from 0.
  lit_end_ = 0;
  base::Error err = FromValue(doc, type, v);
  if (err) return err;
  return saved_;
}

// A scalar written back as JSON text, so that LiteralStore can take it like one read from a
// document. The default case is for strings; the callers here pass no arrays or objects.
std::string DecodeState::Literal(const json::Value& j) {
  switch (j.kind()) {
    case json::Kind::kNull: return "null";
    case json::Kind::kBool: return j.bool_value() ? "true" : "false";
    case json::Kind::kNumber: return j.number_text();
    default: {
      std::string out;
      AppendQuoted(out, j.string_value(), false);
      return out;
    }
  }
}

// The counterpart of Value for a parsed document, with the same stores, saved errors and stack
// hops. There is no position to move on, so a part without a target is simply left.
base::Error DecodeState::FromValue(const json::Value& j, const rt::Type* t, void* p) {
  if (p != nullptr) {
    // A document part into a document slot is a copy.
    Reached r = Indirect(t, p, j.is_null());
    if (r.t == &kValueType) {
      *static_cast<json::Value*>(r.p) = j;
      return {};
    }
  }
  // Scalars go through their text form. Arrays and objects go on below, where the depth is
  // counted.
  if (!j.is_object() && !j.is_array()) {
    if (p == nullptr) return {};
    return LiteralStore(Literal(j), t, p, false);
  }
  base::Error err;
  if (++depth_ % kStackHop != 0) {
    err = FromNested(j, t, p);
  } else {
    struct Call {
      DecodeState* self;
      const json::Value* j;
      const rt::Type* t;
      void* p;
      base::Error err;
    } call{this, &j, t, p, {}};
    RunOnFreshStack([](void* a) {
      auto* c = static_cast<Call*>(a);
      c->err = c->self->FromNested(*c->j, c->t, c->p);
    }, &call);
    err = std::move(call.err);
  }
  depth_--;
  return err;
}

base::Error DecodeState::FromNested(const json::Value& j, const rt::Type* t0, void* p) {
  if (p == nullptr) return {};
  Reached r = Follow(t0, p, false);
  // The hook reads text, so the part is written out as JSON for it.
  if (r.json_hook) return HookError(JsonHooks(r.t)->unmarshal(r.p, j.ToString({.escape_html = false})), r.t);
  if (r.text_hook) {
    SaveTypeError(j.is_object() ? "object" : "array", t0, 0);
    return {};
  }
  if (r.t->kind == rt::Kind::kAny && j.is_array() && opts_->discriminator_set()) {
    std::string bad;
    TypedGeneric(j, r.p, &bad);
    if (!bad.empty()) SaveTypeError("number " + bad, &rt::kFloat64Type, 0);
    return {};
  }
  // Arrays under discriminator settings have returned above, so this runs when those settings are
  // off, for arrays and objects alike.
  if (r.t->kind == rt::Kind::kAny && (j.is_array() || !opts_->discriminator_set())) {
    std::string bad;
    static_cast<rt::Any*>(r.p)->Emplace<json::Value>(GenericCopy(j, opts_->numbers_as_float, &bad));
    if (!bad.empty()) SaveTypeError("number " + bad, &rt::kFloat64Type, 0);
    return {};
  }
  return j.is_object() ? ObjectFromValue(j, r.t, r.p) : ArrayFromValue(j, r.t, r.p);
}


base::Error DecodeState::ObjectFromValue(const json::Value& j, const rt::Type* t, void* p) {
  // Stays null for a map target; the member loop tells the two cases apart by it.
  const StructFields* fields = nullptr;
  switch (t->kind) {
    case rt::Kind::kMap:
      if (!IsMemberNameKey(t->key)) {
        SaveTypeError("object", t, 0);
        return {};
      }
      break;
    case rt::Kind::kStruct: fields = &CachedTypeFields(t); break;
    default: SaveTypeError("object", t, 0); return {};
  }

  const rt::Type* orig_struct = ctx_struct_;
  size_t orig_depth = field_stack_.size();
  std::unique_ptr<Temp> elem;
  size_t hint = 0;
  for (const json::Member& m : j.members()) {
    std::string_view key = m.key();
    if (fields == nullptr) {
      if (elem == nullptr) {
        // One element value serves all entries and is reset between them, as in MapEntries, so
        // that nothing carries over from one to the next.
        elem = std::make_unique<Temp>(t->elem);
      } else {
        elem->Reset();
      }
      // Value first and key second, the order in which MapEntries reports mismatches.
      if (base::Error err = FromValue(m.value, t->elem, elem->p)) return err;
      if (opts_->discriminator_set() && key == opts_->discriminator_type_field) continue;
      Temp k(t->key);
      bool ok = false;
      std::string item = Literal(json::Value(key));
      if (base::Error err = StoreMapKey(t->key, k.p, item, key, 0, &ok)) return err;
      if (ok) t->map->insert(p, k.p, elem->p);
      continue;
    }
    const FieldInfo* f = MatchField(*fields, key, opts_->exact_names, hint);
    void* sub = nullptr;
    const rt::Type* st = nullptr;
    if (f != nullptr) {
      FieldTarget(*f, t, p, &sub, &st);
      field_stack_.push_back(f->name);
      ctx_struct_ = t;
    }
    // An unknown member has null `st` and `sub`, which FromValue accepts as having no target.
    base::Error err = f != nullptr && f->quoted && sub != nullptr ? QuotedFromValue(m.value, st, sub)
                                                                  : FromValue(m.value, st, sub);
    if (err) return err;
    field_stack_.resize(orig_depth);
    ctx_struct_ = orig_struct;
  }
  return {};
}

base::Error DecodeState::ArrayFromValue(const json::Value& j, const rt::Type* t, void* p) {
  bool seq = t->kind == rt::Kind::kSlice || t->kind == rt::Kind::kBytes;
  if (!seq && t->kind != rt::Kind::kArray) {
    SaveTypeError("array", t, 0);
    return {};
  }
  const rt::Type* et = t->elem;
  std::span<const json::Value> items = j.items();
  size_t len = seq ? t->seq->size(p) : t->len;
  // The final length is known, so one resize does for both growing and shrinking. Elements already
  // there are decoded into, as in Array.
  if (seq && items.size() != len) t->seq->resize(p, items.size());
  for (size_t i = 0; i < items.size(); i++) {
    void* ep = nullptr;
    if (seq) ep = t->seq->at(p, i);
    else if (i < len) ep = static_cast<char*>(p) + i * et->size;
    if (base::Error err = FromValue(items[i], et, ep)) return err;
  }
  // Only for a fixed array longer than the list: the rest is set to fresh values.
  for (size_t i = items.size(); !seq && i < len; i++) {
    void* ep = static_cast<char*>(p) + i * et->size;
    et->ops->destroy(ep);
    et->ops->construct(ep);
  }
  return {};
}

// The counterpart of ValueQuoted. The parser has already unquoted the string, so its content goes
// to LiteralStore as it stands.
base::Error DecodeState::QuotedFromValue(const json::Value& j, const rt::Type* t, void* p) {
  switch (j.kind()) {
    case json::Kind::kString: {
      std::string content(j.string_value());
      return LiteralStore(content, t, p, true);
    }
    case json::Kind::kNull: return LiteralStore("null", t, p, false);
    case json::Kind::kNumber:
      // As in ValueQuoted, a number beyond the float range is recorded and then stored as null.
      if (!ParseFloat(j.number_text(), 64).ok()) {
        SaveTypeError("number " + j.number_text(), &rt::kFloat64Type, 0);
        return LiteralStore("null", t, p, false);
      }
      break;
    default: break;
  }
  SaveError(base::Error("json: invalid use of ,string struct tag, trying to unmarshal unquoted value into " +
                        t->String()));
  return {};
}

// ---- generic values ----

bool DecodeState::GenericNumber(std::string_view lit, size_t end, json::Value* out) {
  // Either the value as a float64 or, below, the literal's own text. On false *out is left alone.
  if (opts_->numbers_as_float) {
    auto f = ParseFloat(lit, 64);
    if (!f.ok()) {
      SaveTypeError("number " + std::string(lit), &rt::kFloat64Type, static_cast<int64_t>(end + 1));
      return false;
    }
    *out = json::Value(*f);
    return true;
  }
  // The number keeps its text, but one beyond the float64 range is the
  // mismatch the float mode records.
  if (!InFloat64Range(lit)) {
    SaveTypeError("number " + std::string(lit), &rt::kFloat64Type, static_cast<int64_t>(end + 1));
    return false;
  }
  auto v = json::Value::Number(lit);
  if (!v.ok()) return false;
  *out = std::move(*v);
  return true;
}

// Builds a json::Value from the object or array at pos_ without recursion, so
// the deepest nesting the scanner accepts fits any stack.
void DecodeState::Generic(void* out) {
  struct Frame {
    // One open array or object, with the member name whose value is being read when it is an
    // object.
    json::Value v;
    std::string key;
    bool object;
  };
  std::vector<Frame> stack;
  json::Value result;
  std::string scratch;
  // Puts a finished value into the innermost open container, or makes it the result when none is
  // open.
  auto attach = [&](json::Value v) {
    if (stack.empty()) {
      result = std::move(v);
      return;
    }
    Frame& top = stack.back();
    if (top.object) top.v.Set(top.key, std::move(v));
    else top.v.push_back(std::move(v));
  };
  auto open = [&](char c) {
    stack.push_back(Frame{c == '{' ? json::Value::Object() : json::Value::Array(), {}, c == '{'});
    pos_++;
  };
  open(data_[pos_]);
  bool expect_key = stack.back().object;
  // Each turn handles one closing bracket, one opening bracket or one scalar. For {"a":[1]} the
  // brace opens a frame, the name is kept and the list opens a second, 1 is attached to the list,
  // the list to the object under "a", and the last brace empties the stack and ends the loop.
  for (;;) {
    SkipWS();
    char c = data_[pos_];
    if (c == '}' || c == ']') {
      pos_++;
      json::Value done = std::move(stack.back().v);
      stack.pop_back();
      attach(std::move(done));
      // Tested before another byte is read, since the outermost bracket may be the last one of the
      // text.
      if (stack.empty()) break;
      SkipWS();
      if (data_[pos_] == ',') {
        pos_++;
        // The container just closed may have been a list inside an object or the reverse, so what
        // follows the comma depends on the frame now on top.
        expect_key = stack.back().object;
      }
      continue;
    }
    if (expect_key) {
      size_t end = LiteralEnd(pos_);
      std::string_view key;
      Unquote(data_.substr(pos_, end - pos_), &scratch, &key);
      // Copied into the frame, because the value's own strings reuse `scratch`.
      stack.back().key.assign(key);
      pos_ = end;
      SkipWS();
      pos_++;  // ':'
      SkipWS();
      c = data_[pos_];
      expect_key = false;
    }
    if (c == '{' || c == '[') {
      open(c);
      expect_key = stack.back().object;
      continue;
    }
    size_t start = pos_;
    size_t end = LiteralEnd(start);
    pos_ = end;
    std::string_view lit = data_.substr(start, end - start);
    json::Value v;
    switch (c) {
      case 't': v = json::Value(true); break;
      case 'f': v = json::Value(false); break;
      case 'n': break;
      case '"': {
        std::string_view s;
        Unquote(lit, &scratch, &s);
        v = json::Value(s);
        break;
      }
      // A refused number leaves `v` null, which is then attached, so the elements after it keep
      // their places.
      default: GenericNumber(lit, end, &v); break;
    }
    attach(std::move(v));
    SkipWS();
    if (data_[pos_] == ',') {
      pos_++;
      expect_key = stack.back().object;
    }
  }
  static_cast<rt::Any*>(out)->Emplace<json::Value>(std::move(result));
}

}  // namespace internal

// For use in a type's own hook: the payload is what HookError looks for before it adds the place
// to the message.
base::Error InvalidValue(std::string message) {
  return base::Error(std::move(message)).WithPayload(std::make_shared<InvalidValueError>());
}

base::Error Unmarshal(std::string_view data, const rt::Type* type, void* v, const DecodeOptions& opts) {
  // A plain literal into a text, as a type's own hook (a timestamp) hands on
  // its part, needs neither the validity pass nor a decoding state.
  if (type == &rt::kStringType && v != nullptr && IsPlainLiteral(data)) {
    static_cast<std::string*>(v)->assign(data.data() + 1, data.size() - 2);
    return {};
  }
  std::vector<internal::ArrayLen> lens;
  // The fast check says yes or no and collects the array lengths. On no, CheckValid reads the text
  // again to produce the error. This comes before the tests of the target, so malformed JSON is
  // reported ahead of a null type or pointer.
  if (!internal::FastValidCounting(data, lens)) return CheckValid(data);
  if (type == nullptr) return internal::InvalidUnmarshal(nullptr, false);
  if (v == nullptr) return internal::InvalidUnmarshal(type, true);
  internal::DecodeState d(&opts);
  d.Init(data);
  // After Init, which would clear the lengths.
  d.SetArrayLens(std::move(lens));
  return d.Unmarshal(type, v);
}

base::Error UnmarshalValue(const json::Value& doc, const rt::Type* type, void* v, const DecodeOptions& opts) {
  if (type == nullptr) return internal::InvalidUnmarshal(nullptr, false);
  if (v == nullptr) return internal::InvalidUnmarshal(type, true);
  internal::DecodeState d(&opts);
  // No text here: this sets the saved error, the depth and the field path to their start, and the
  // document is handed over as an argument.
  d.Init({});
  return d.UnmarshalValue(doc, type, v);
}

base::Error Unmarshal(std::string_view data, std::nullptr_t, const DecodeOptions&) {
  // Malformed text is reported first here too; valid text then gives the error for a null target.
  if (base::Error err = CheckValid(data)) return err;
  return internal::InvalidUnmarshal(nullptr, false);
}

}  // namespace json
