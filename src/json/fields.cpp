/*
 * Works out which members of a record take part in JSON, and supplies the number parsing, name
 * matching and stack switching that typed encoding and decoding rely on. TypeFields walks a type's
 * descriptor level by level, settles name conflicts by sorting, and has FillPath resolve each
 * surviving member to its descriptor fields. CachedTypeFields keeps that result per type, so
 * threads share one list that is not changed after it is stored. FoldFunc picks a matcher per
 * member name, so the cost of full Unicode folding falls only on names that need it. The
 * descriptors at the end make Number and Value usable as ordinary member types.
 */
#include "json/fields.h"

#include <pthread.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "json/scanner.h"

namespace json {

// ---- helpers ----

namespace internal {

size_t DecodeRune(std::string_view s, size_t i, char32_t* r) {
  // i must not exceed s.size(), or substr throws. The loops in this file stay below it and advance
  // by the returned length.
  base::DecodedRune d = base::DecodeRune(s.substr(i));
  *r = d.rune;
  return d.size;
}

namespace {

base::Error NumError(std::string_view fn, std::string_view s, std::string_view what) {
  return base::Error("strconv." + std::string(fn) + ": parsing " + base::Quote(s) + ": " + std::string(what));
}

}  // namespace

base::Result<uint64_t> ParseUint(std::string_view s, int bits) {
  uint64_t v = 0;
  base::NumberError e = base::ParseUint64(s, &v);
  if (e == base::NumberError::kSyntax) return NumError("ParseUint", s, "invalid syntax");
  // A shift by 64 is undefined, so that width is handled apart. For 8 bits the limit is 255: "256"
  // parses as a 64-bit number and is then refused here as out of range.
  uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  if (e == base::NumberError::kRange || v > max) return NumError("ParseUint", s, "value out of range");
  return v;
}

base::Result<int64_t> ParseInt(std::string_view s, int bits) {
  int64_t v = 0;
  base::NumberError e = base::ParseInt64(s, &v);
  if (e == base::NumberError::kSyntax) return NumError("ParseInt", s, "invalid syntax");
  // For 8 bits this is 127, and the lower bound -max - 1 is -128. Writing the bound that way also
  // reaches INT64_MIN without overflow.
  int64_t max = bits >= 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
  if (e == base::NumberError::kRange || v > max || v < -max - 1) return NumError("ParseInt", s, "value out of range");
  return v;
}

base::Result<double> ParseFloat(std::string_view s, int bits) {
  char small[64];
  std::string big;
  const char* z;
  // strtof and strtod need a terminating zero, which a string_view does not promise. Text of up to
  // 63 characters is copied to the stack, longer text to the heap.
  if (s.size() < sizeof small) {
    std::memcpy(small, s.data(), s.size());
    small[s.size()] = 0;
    z = small;
  } else {
    big.assign(s);
    z = big.c_str();
  }
  char* end = nullptr;
  double v;
  if (bits == 32) {
    // Parsing directly at float width rounds once; going through double and narrowing could round
    // twice and end on a neighbouring value.
    v = std::strtof(z, &end);
  } else {
    v = std::strtod(z, &end);
  }
  // The whole text must be consumed, so "1x" fails, and so does text with a zero byte inside,
  // where parsing stops early. Leading space needs its own test because strtod skips it silently.
  if (s.empty() || end != z + s.size() || base::IsSpaceASCII(s[0])) {
    return NumError("ParseFloat", s, "invalid syntax");
  }
  // An infinite result means overflow unless the text spelled it out: "1e400" is out of range,
  // while "inf" contains an i and is accepted.
  bool text_inf = s.find_first_of("iI") != std::string_view::npos;
  if (std::isinf(v) && !text_inf) return NumError("ParseFloat", s, "value out of range");
  return v;
}

namespace {

struct HopArgs {
  void (*fn)(void*);
  void* arg;
};

void* HopMain(void* a) {
  auto* h = static_cast<HopArgs*>(a);
  h->fn(h->arg);
  return nullptr;
}

}  // namespace

void RunOnFreshStack(void (*fn)(void*), void* arg) {
  // Lives in this frame while the new thread reads it, which is valid only because every path that
  // starts a thread joins it before returning.
  HopArgs h{fn, arg};
  pthread_attr_t attr;
  pthread_t th;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kHopStackSize) == 0 && pthread_create(&th, &attr, &HopMain, &h) == 0;
    // The attributes are needed only while the thread is being created, so they are released
    // whether or not that worked.
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    // fn runs exactly once on either path. Here it uses the caller's stack; on the other path it
    // runs on another thread, where it does not see the caller's thread_local values.
    fn(arg);
    return;
  }
  pthread_join(th, nullptr);
}

}  // namespace internal

// ---- tags ----

std::pair<std::string_view, std::string_view> ParseTag(std::string_view tag) {
  // Both results are views into tag, which must outlive them. "id,omitempty,string" gives "id" and
  // "omitempty,string"; ",string" gives an empty name that still has its options.
  size_t comma = tag.find(',');
  if (comma == std::string_view::npos) return {tag, {}};
  return {tag.substr(0, comma), tag.substr(comma + 1)};
}

bool TagOptionsContain(std::string_view options, std::string_view word) {
  while (!options.empty()) {
    size_t comma = options.find(',');
    std::string_view opt = options.substr(0, comma);
    // Whole options are compared, so "omit" does not match "omitempty".
    if (opt == word) return true;
    if (comma == std::string_view::npos) break;
    options = options.substr(comma + 1);
  }
  return false;
}

bool IsValidTag(std::string_view name) {
  if (name.empty()) return false;
  // Quotes, backslash and comma are missing from this list. TypeFields puts names between quotes
  // without escaping them in name_non_esc, so admitting a quote or backslash here would produce
  // broken JSON.
  static constexpr std::string_view kPunct = "!#$%&()*+-./:;<=>?@[]^_{|}~ ";
  size_t i = 0;
  while (i < name.size()) {
    char32_t c;
    i += internal::DecodeRune(name, i, &c);
    // The range test must come before the cast: U+0121 cut to one byte would be 0x21, an
    // exclamation mark.
    if (c < 0x80 && kPunct.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (!base::IsLetter(c) && !base::IsDecimalDigit(c)) return false;
  }
  return true;
}

// ---- case-insensitive matching ----

namespace {

// Clears the bit that separates ASCII cases, 0x61 to 0x41. It also merges pairs that are not
// letters, such as { and [, so users of it must know that one side is a letter.
constexpr uint8_t kCaseMask = static_cast<uint8_t>(~0x20);
// The Kelvin sign and the long s are the two runes outside ASCII that fold to ASCII letters, k and
// s.
constexpr char32_t kKelvin = 0x212A;
constexpr char32_t kSmallLongEss = 0x017F;

// A representative of the rune's simple case-folding orbit.
char32_t FoldRune(char32_t r) {
  if (r == 0x130 || r == 0x131) return r;  // dotted and dotless i fold only to themselves
  // Going up and then down brings variants together: the long s becomes S and then s, and the
  // Greek final sigma ends as the ordinary small sigma.
  auto up = utf8proc_toupper(static_cast<utf8proc_int32_t>(r));
  return static_cast<char32_t>(utf8proc_tolower(up));
}

bool EqualFoldGeneral(std::string_view s, std::string_view t) {
  size_t i = 0, j = 0;
  while (i < s.size() && j < t.size()) {
    char32_t sr, tr;
    i += internal::DecodeRune(s, i, &sr);
    j += internal::DecodeRune(t, j, &tr);
    if (sr == tr) continue;
    // With the smaller rune in sr, tr below 0x80 means both are ASCII, and a match can only be an
    // upper-case sr with its lower-case tr.
    if (tr < sr) std::swap(sr, tr);
    if (tr < 0x80) {
      if (sr >= 'A' && sr <= 'Z' && tr == sr + 'a' - 'A') continue;
      return false;
    }
    if (FoldRune(sr) == FoldRune(tr)) continue;
    return false;
  }
  return i == s.size() && j == t.size();
}

// Expects an ASCII name in s, while the key t may contain other runes. Lengths are not compared
// first, because a Kelvin sign in the key takes three bytes where the name has one.
bool EqualFoldRight(std::string_view s, std::string_view t) {
  size_t j = 0;
  for (char c : s) {
    uint8_t sb = static_cast<uint8_t>(c);
    if (j >= t.size()) return false;
    uint8_t tb = static_cast<uint8_t>(t[j]);
    if (tb < 0x80) {
      if (sb != tb) {
        // The name's byte must be a letter before the masked values are compared; otherwise [ in a
        // name would match { in a key.
        uint8_t upper = sb & kCaseMask;
        if (upper >= 'A' && upper <= 'Z') {
          if (upper != (tb & kCaseMask)) return false;
        } else {
          return false;
        }
      }
      j++;
      continue;
    }
    char32_t tr;
    size_t n = internal::DecodeRune(t, j, &tr);
    switch (sb) {
      case 's':
      case 'S':
        if (tr != kSmallLongEss) return false;
        break;
      case 'k':
      case 'K':
        if (tr != kKelvin) return false;
        break;
      default:
        return false;
    }
    j += n;
  }
  // The name is used up; a key with bytes left over is longer and does not match.
  return j == t.size();
}

bool AsciiEqualFold(std::string_view s, std::string_view t) {
  // Names sent here are ASCII without k or s, so no multi-byte rune can match one of their letters
  // and equal strings have equal length.
  if (s.size() != t.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    uint8_t sb = static_cast<uint8_t>(s[i]), tb = static_cast<uint8_t>(t[i]);
    if (sb == tb) continue;
    if ((sb >= 'a' && sb <= 'z') || (sb >= 'A' && sb <= 'Z')) {
      if ((sb & kCaseMask) != (tb & kCaseMask)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool SimpleLetterEqualFold(std::string_view s, std::string_view t) {
  if (s.size() != t.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    // No letter test is needed, since the name holds only ASCII letters: a byte that masks to a
    // value from A to Z is itself a letter.
    if ((static_cast<uint8_t>(s[i]) & kCaseMask) != (static_cast<uint8_t>(t[i]) & kCaseMask)) return false;
  }
  return true;
}

}  // namespace

FoldFn FoldFunc(std::string_view name) {
  bool non_letter = false, special = false;
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b >= 0x80) return &EqualFoldGeneral;
    uint8_t upper = b & kCaseMask;
    if (upper < 'A' || upper > 'Z') {
      non_letter = true;
    } else if (upper == 'K' || upper == 'S') {
      special = true;
    }
  }
  // Tested before non_letter because a name can be both. "user_id" has an s and an underscore, and
  // only EqualFoldRight handles the two together.
  if (special) return &EqualFoldRight;
  if (non_letter) return &AsciiEqualFold;
  return &SimpleLetterEqualFold;
}

// ---- field selection ----

namespace {

bool IsQuotable(const rt::Type* t) {
  // Goes by kind, so a named string such as Number qualifies too.
  rt::Kind k = t->kind;
  return k == rt::Kind::kBool || rt::IsSignedInt(k) || rt::IsUnsignedInt(k) || rt::IsFloat(k) ||
         k == rt::Kind::kString;
}

const rt::Type* FollowPointer(const rt::Type* t) {
  // Removes one pointer level and leaves a named pointer type as it is.
  return (t->kind == rt::Kind::kPointer && !t->named()) ? t->elem : t;
}

// A type whose JSON hooks say so is written under omitempty whatever it holds.
bool NeverEmpty(const rt::Type* t) {
  const rt::MarshalHooks* h = JsonHooks(t);
  return h != nullptr && h->never_empty;
}

struct Queued {
  std::vector<int> index;
  const rt::Type* typ;
};

bool ByIndexLess(const FieldInfo& a, const FieldInfo& b) {
  // Compares position by position, which gives declaration order: {0,1} comes before {1}, and a
  // path comes before its own extensions.
  for (size_t i = 0; i < a.index.size(); i++) {
    if (i >= b.index.size()) return false;
    if (a.index[i] != b.index[i]) return a.index[i] < b.index[i];
  }
  return a.index.size() < b.index.size();
}

void FillPath(const rt::Type* t, FieldInfo& f) {
  const rt::Type* cur = t;
  for (int i : f.index) {
    // Embedded records may be held through pointers, so each step looks through one before
    // indexing. The declared type of the last field is kept unchanged in field_type.
    cur = FollowPointer(cur);
    const rt::Field* rf = &cur->fields[i];
    f.path.push_back(rf);
    cur = rf->type;
  }
  f.field_type = cur;
  if (f.path.size() == 1 && f.path[0]->base == nullptr && t->kind != rt::Kind::kPointer) {
    f.direct = true;
    f.offset = f.path[0]->offset;
  }
}

}  // namespace

StructFields TypeFields(const rt::Type* t) {
  std::vector<Queued> current, next{{{}, t}};
  std::unordered_map<const rt::Type*, int> count, next_count;
  std::unordered_set<const rt::Type*> visited;
  std::vector<FieldInfo> fields;

  while (!next.empty()) {
    current.swap(next);
    next.clear();
    // count now tells how often each type was reached at the level being scanned, and next_count
    // starts afresh for the level below.
    count.swap(next_count);
    next_count.clear();

    for (const Queued& q : current) {
      // Each type is scanned once, at its shallowest level. This ends the walk for records that
      // embed themselves through pointers.
      if (!visited.insert(q.typ).second) continue;
      for (uint32_t i = 0; i < q.typ->num_fields; i++) {
        const rt::Field& sf = q.typ->fields[i];
        if (sf.embedded()) {
          const rt::Type* et = FollowPointer(sf.type);
          // An unexported embedded record still goes on, because its exported members can be
          // promoted.
          if (!sf.exported() && et->kind != rt::Kind::kStruct) continue;
        } else if (!sf.exported()) {
          continue;
        }
        if (sf.has(rt::kJsonSkip)) continue;
        // An unusable tag name is treated as no name, so the field's own name applies while the
        // tag's options stay in force.
        std::string name = IsValidTag(sf.json_name) ? std::string(sf.json_name) : std::string();
        std::vector<int> index = q.index;
        index.push_back(static_cast<int>(i));
        const rt::Type* ft = FollowPointer(sf.type);
        bool quoted = sf.has(rt::kJsonString) && IsQuotable(ft);

        if (!name.empty() || !sf.embedded() || ft->kind != rt::Kind::kStruct) {
          FieldInfo f;
          // Must be read before the next line moves name away.
          f.tag = !name.empty();
          f.name = name.empty() ? std::string(sf.name) : std::move(name);
          f.index = std::move(index);
          f.typ = ft;
          f.omit_empty = sf.has(rt::kJsonOmitEmpty) && !NeverEmpty(sf.type);
          f.omit_zero = sf.has(rt::kJsonOmitZero);
          f.quoted = quoted;
          f.equal_fold = FoldFunc(f.name);
          std::string esc;
          HTMLEscape(esc, f.name);
          f.name_esc_html = "\"" + esc + "\":";
          f.name_non_esc = "\"" + f.name + "\":";
          fields.push_back(f);
          // A type embedded several times at this level is scanned only once, so a second copy
          // stands in for the others. It has the same depth and tag, which makes the conflict rule
          // below drop both; two copies are enough for that.
          if (count[q.typ] > 1) fields.push_back(std::move(f));
          continue;
        }
        // A type is queued once per level, however often it occurs; the repeats are only counted.
        if (++next_count[ft] == 1) next.push_back({std::move(index), ft});
      }
    }
  }

  // Within one name the strongest candidate comes first: smaller depth, then tagged before
  // untagged. The index only makes the order definite.
  std::sort(fields.begin(), fields.end(), [](const FieldInfo& a, const FieldInfo& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.index.size() != b.index.size()) return a.index.size() < b.index.size();
    if (a.tag != b.tag) return a.tag;
    return ByIndexLess(a, b);
  });

  StructFields out;
  for (size_t i = 0, advance; i < fields.size(); i += advance) {
    for (advance = 1; i + advance < fields.size() && fields[i + advance].name == fields[i].name; advance++) {
    }
    // Comparing the first two is enough after the sort. Depths 1 and 2 keep the first, as do a
    // tagged and an untagged field at depth 1; two untagged fields at depth 1 drop the whole
    // group, deeper ones included.
    if (advance > 1 && fields[i].index.size() == fields[i + 1].index.size() && fields[i].tag == fields[i + 1].tag) {
      continue;  // a conflict at equal depth: neither is used
    }
    out.list.push_back(std::move(fields[i]));
  }
  // Restores declaration order for output. It has to precede the loop below, because name_index
  // stores positions in the final list.
  std::sort(out.list.begin(), out.list.end(), ByIndexLess);
  for (size_t i = 0; i < out.list.size(); i++) {
    FillPath(t, out.list[i]);
    out.name_index.emplace(out.list[i].name, static_cast<int>(i));
  }
  out.names_unique = out.name_index.size() == out.list.size();
  return out;
}

namespace {
constinit const rt::CacheSlot kFieldsSlot;
}  // namespace

const StructFields& CachedTypeFields(const rt::Type* t) {
  if (const void* p = kFieldsSlot.Get(t)) return *static_cast<const StructFields*>(p);
  // Built before anything is published, so two threads may both do the work on first use. A stored
  // list is not freed here, which keeps the returned reference valid.
  auto* fresh = new StructFields(TypeFields(t));
  const void* kept = kFieldsSlot.Put(t, fresh);
  if (kept != fresh) delete fresh;  // another thread stored first; its list stays
  return *static_cast<const StructFields*>(kept);
}

// ---- Number and the described codec types ----

base::Result<double> Number::Float64() const { return internal::ParseFloat(value, 64); }
base::Result<int64_t> Number::Int64() const { return internal::ParseInt(value, 64); }

namespace {

base::Result<std::string> MarshalValueJSON(const void* v) { return static_cast<const Value*>(v)->ToString(); }

base::Error UnmarshalValueJSON(void* v, std::string_view text) {
  auto r = Parse(text);
  // Returns before the assignment, so text that does not parse leaves the target value unchanged.
  if (!r.ok()) return r.error();
  *static_cast<Value*>(v) = std::move(*r);
  return {};
}

// With constinit the tables are ready before any dynamic initialisation runs, so other static
// objects can use these types.
constinit const rt::MarshalHooks kValueJson{.marshal = &MarshalValueJSON, .unmarshal = &UnmarshalValueJSON};
constinit const rt::CodecHooks kValueHooks[] = {{kCodecName, &kValueJson}};

}  // namespace

constinit rt::Type kNumberType{.kind = rt::Kind::kString,
                               .size = sizeof(Number),
                               .align = alignof(Number),
                               .name = "Number",
                               .pkg = "json",
                               .ops = &rt::ops::kValue<Number>};
// No fields are listed; conversion goes through the hooks. num_hooks must match the length of
// kValueHooks.
constinit rt::Type kValueType{.kind = rt::Kind::kStruct,
                              .size = sizeof(Value),
                              .align = alignof(Value),
                              .name = "Value",
                              .pkg = "json",
                              .ops = &rt::ops::kValue<Value>,
                              .hooks = kValueHooks,
                              .num_hooks = 1};

}  // namespace json
