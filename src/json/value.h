// json::Value: the untyped JSON document.
//
// A Value is null, a boolean, a number, a string, an array or an object. It has
// value semantics: copying copies the whole tree. Numbers keep the text they
// were read from, so 64-bit integers survive a round trip; objects keep their
// members in insertion order and index large objects by key.
//
// Parse builds a document in one block arena owned by its root, so parsing and
// freeing are fast. Moving the root (or any value you built yourself) is a
// pointer move; moving a part out of a parsed document (`std::move(doc["spec"])`)
// copies that part, since the part's memory goes away with its document.
// A large document's arena is mapped memory the kernel may back with huge
// pages; up to 64 MiB of it stays mapped after the document is freed, for the
// next large document.
//
//   base::Result<json::Value> doc = json::Parse(R"({"kind":"Pod","spec":{"replicas":3}})");
//   if (!doc.ok()) return doc.error();            // SyntaxError payload on bad input
//   std::optional<int64_t> n = doc->GetInt64({"spec", "replicas"});   // 3
//   (*doc)["metadata"]["name"] = "web";           // creates the nested objects
//   std::string text = doc->ToString();           // compact, HTML-escaped
//   std::string pretty = doc->ToString({.indent = "  "});
//
// Strings are UTF-8; Parse replaces invalid UTF-8 in string literals by U+FFFD.
//
// Thread-safety: const methods may be called from several threads at once;
// any mutation needs exclusive access.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace json {

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array", "object".
std::string_view KindName(Kind k);

class Member;

class Value {
 public:
  Value() noexcept { Zero(); }
  Value(std::nullptr_t) noexcept { Zero(); }  // NOLINT: implicit by design
  Value(bool b) noexcept {                     // NOLINT
    Zero();
    raw_[0] = b;
    SetTag(kTagBool);
  }
  Value(int v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long long v);            // NOLINT
  Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}  // NOLINT
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}  // NOLINT
  Value(unsigned long long v);   // NOLINT
  // A float64 number; written as the shortest text that reads back the same.
  // NaN and the infinities have no JSON form and are written as null.
  Value(double v);               // NOLINT
  Value(std::string_view s) { InitString(s.data(), s.size()); }  // NOLINT
  Value(const char* s) : Value(std::string_view(s)) {}           // NOLINT
  Value(const std::string& s) : Value(std::string_view(s)) {}    // NOLINT

  // A number from its literal text; fails unless `text` is a JSON number.
  static base::Result<Value> Number(std::string_view text);
  static Value Array();   // []
  static Value Object();  // {}

  Value(const Value& other);
  Value(Value&& other) noexcept {
    if (other.InArena()) {
      MoveOutOfArena(other);
      return;
    }
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.Zero();
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (Tag() >= kTagFirstOwning) Destroy();
  }

  Kind kind() const;
  bool is_null() const { return Tag() == kTagNull; }
  bool is_bool() const { return Tag() == kTagBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return Tag() == kTagStrInline || Tag() == kTagStrHeap; }
  bool is_array() const { return Tag() == kTagArray; }
  bool is_object() const { return Tag() == kTagObject; }

  // The boolean; false for any other kind.
  bool bool_value() const { return is_bool() && raw_[0] != 0; }
  // The string's bytes; empty for any other kind.
  std::string_view string_value() const { return is_string() ? Chars() : std::string_view(); }
  // A number's text as written in JSON (the shortest float64 form for numbers
  // built from a double); empty for any other kind.
  std::string number_text() const;

  // Number conversions with range checks. An integer conversion accepts any
  // number whose value is integral and within the target's range (so 1e3 and
  // 1000.0 give 1000). Errors name the number and the target type.
  base::Result<int64_t> ToInt64() const;
  base::Result<uint64_t> ToUint64() const;
  // The nearest float64; a number beyond its range is an error.
  base::Result<double> ToDouble() const;

  // Arrays: elements. An empty span for other kinds.
  size_t size() const;  // elements of an array, members of an object, else 0
  bool empty() const { return size() == 0; }
  std::span<const Value> items() const;
  std::span<Value> items();
  // Element i of an array; i must be < size().
  const Value& operator[](size_t i) const { return items()[i]; }
  Value& operator[](size_t i) { return items()[i]; }
  Value& operator[](int i) { return items()[static_cast<size_t>(i)]; }
  const Value& operator[](int i) const { return items()[static_cast<size_t>(i)]; }
  // Appends to an array (a null value becomes an empty array first). Returns
  // the new element. No effect, and a reference to a static null, for other kinds.
  Value& push_back(Value v);
  // Room for n elements of an array (a null value becomes an empty array
  // first) or n members of an object.
  void reserve(size_t n);

  // Objects: members in insertion order. An empty span for other kinds.
  std::span<const Member> members() const;
  std::span<Member> members();
  // The member's value, or nullptr when absent or not an object.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // The member's value, created as null when absent (a null value becomes an
  // empty object first). On a non-object it returns a scratch null that is
  // not part of this value.
  Value& operator[](std::string_view key);
  Value& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  Value& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
  // Sets the member (replacing its value in place, or appending it).
  Value& Set(std::string_view key, Value v);
  // Removes the member; the others keep their order. False when absent.
  bool Erase(std::string_view key);

  // Nested lookups: each element of `path` is an object member name.
  const Value* Find(std::initializer_list<std::string_view> path) const;
  Value* Find(std::initializer_list<std::string_view> path);
  std::optional<std::string_view> GetString(std::initializer_list<std::string_view> path) const;
  std::optional<bool> GetBool(std::initializer_list<std::string_view> path) const;
  std::optional<int64_t> GetInt64(std::initializer_list<std::string_view> path) const;
  std::optional<double> GetDouble(std::initializer_list<std::string_view> path) const;
  // Sets the value at `path`, creating the objects on the way (null members
  // become objects). Fails when a non-object value is in the way.
  base::Error SetPath(std::initializer_list<std::string_view> path, Value v);
  // Removes the member at `path`; false when it is absent.
  bool ErasePath(std::initializer_list<std::string_view> path);

  // Deep equality. Objects compare regardless of member order; numbers by
  // value (1, 1.0 and 1e0 are equal).
  friend bool operator==(const Value& a, const Value& b);

  // Serialization options. Without `indent` and `prefix` the text is compact;
  // otherwise every member and element goes on its own line, which starts
  // with `prefix` and `indent` once per level (the first line has no prefix).
  struct WriteOptions {
    bool escape_html = true;   // '<', '>', '&' as \u003c, \u003e, \u0026
    bool sort_keys = false;    // object members by key (byte order) instead of insertion order
    std::string_view prefix = {};
    std::string_view indent = {};
  };
  // Appends the JSON text to `out`.
  void Write(std::string& out, const WriteOptions& opts) const;
  void Write(std::string& out) const { Write(out, WriteOptions()); }
  std::string ToString(const WriteOptions& opts) const;
  std::string ToString() const { return ToString(WriteOptions()); }

 private:
  friend class Member;
  friend class Parser;
  friend struct ValueAccess;

  enum : uint8_t {
    kTagNull,
    kTagBool,
    kTagNumInline,
    kTagNumDouble,
    kTagStrInline,
    // Tags from here on own heap memory.
    kTagNumHeap,
    kTagStrHeap,
    kTagArray,
    kTagObject,
  };
  static constexpr uint8_t kTagFirstOwning = kTagNumHeap;
  // On an owning tag: the memory belongs to the arena of the parsed document
  // this value sits in, and is released with that document, not by the value.
  // Such a value that leaves its document (moved out) takes a private copy.
  static constexpr uint8_t kArenaBit = 0x10;
  // On an array or object: its block has a Block header in front of the
  // slots. Blocks the parser sizes exactly have none (capacity = count).
  static constexpr uint8_t kHeaderBit = 0x20;
  bool InArena() const { return Tag() >= kTagFirstOwning && (raw_[15] & kArenaBit) != 0; }
  void MoveOutOfArena(Value& other) noexcept;
  // Notes that a mutable reference into this container is handed out.
  void Touch();
  static constexpr size_t kInlineMax = 15;

  uint8_t Tag() const { return raw_[15] & 0x0F; }
  void SetTag(uint8_t t) { raw_[15] = static_cast<uint8_t>((raw_[15] & 0xF0) | t); }
  void Zero() { std::memset(raw_, 0, sizeof raw_); }
  void* Ptr() const {
    void* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  void SetPtr(void* p) { std::memcpy(raw_, &p, sizeof p); }
  // Arrays and objects: the first slot in bytes 0..7 (null when there is no
  // block), the count in bytes 8..11.
  uint32_t Count() const {
    uint32_t n;
    std::memcpy(&n, raw_ + 8, sizeof n);
    return n;
  }
  void SetCount(size_t n) {
    auto c = static_cast<uint32_t>(n);
    std::memcpy(raw_ + 8, &c, sizeof c);
  }
  bool HasHeader() const { return (raw_[15] & kHeaderBit) != 0; }
  // Heap strings and numbers keep their length in bytes 8..14.
  size_t HeapSize() const {
    uint64_t w;
    std::memcpy(&w, raw_ + 8, 8);
    return static_cast<size_t>(w & 0x00FFFFFFFFFFFFFFull);
  }
  void SetHeap(void* p, size_t n, uint8_t tag) {
    SetPtr(p);
    uint64_t w = (static_cast<uint64_t>(n) & 0x00FFFFFFFFFFFFFFull) | (static_cast<uint64_t>(tag) << 56);
    std::memcpy(raw_ + 8, &w, 8);
  }
  // Inline strings and numbers: bytes 0..14, length in the high nibble of byte 15.
  std::string_view Chars() const {
    uint8_t t = Tag();
    if (t == kTagStrInline || t == kTagNumInline) {
      return std::string_view(reinterpret_cast<const char*>(raw_), raw_[15] >> 4);
    }
    return std::string_view(static_cast<const char*>(Ptr()), HeapSize());
  }
  void InitChars(const char* s, size_t n, uint8_t inline_tag, uint8_t heap_tag);
  void InitString(const char* s, size_t n) { InitChars(s, n, kTagStrInline, kTagStrHeap); }
  void Destroy() noexcept;

 public:
  // Header of a growable array or object block (defined in the implementation).
  struct Block;

 private:
  alignas(8) uint8_t raw_[16];
};

static_assert(sizeof(Value) == 16);
static_assert(std::endian::native == std::endian::little, "Value packs its tag in the high byte");

// An object member: its key and its value.
class Member {
 public:
  Member(std::string_view k, Value v) : key_(k), value(std::move(v)) {}
  std::string_view key() const { return key_.Chars(); }

 private:
  friend class Value;
  friend class Parser;
  friend struct ValueAccess;
  Value key_;

 public:
  Value value;
};

// What Parse does with a key that appears twice in one object.
enum class DuplicateKeys : uint8_t {
  kLastWins,   // the later value replaces the earlier, in the earlier's position
  kFirstWins,  // the later member is dropped
  kError,      // parsing fails with "json: duplicate key %q in object"
};

struct ParseOptions {
  // Numbers become float64 values instead of keeping their text; a literal
  // beyond the float64 range fails the parse.
  bool numbers_as_float = false;
  DuplicateKeys duplicate_keys = DuplicateKeys::kLastWins;
  // Nonzero: the most memory the document may take while it is built, its
  // nodes and the parser's work stack together, whatever the text's size (a
  // text of tiny values takes up to 24 times its size); past it the parse
  // fails with "json: the document takes more than N bytes".
  size_t max_document_bytes = 0;
  // Set: documents parsed before under the same limit (the pages of one
  // list) took this much of it; the parse adds what this one takes.
  size_t* document_bytes = nullptr;
};

// Parses exactly one JSON value (white space around it allowed). Invalid input
// gives the scanner's SyntaxError (same message and offset as CheckValid).
base::Result<Value> Parse(std::string_view data, const ParseOptions& opts = {});

// Appends `s` as a JSON string literal: '"' and '\' escaped, control bytes as
// \n, \r, \t or \u00XX, with `escape_html` also '<', '>', '&' as \u00XX;
// U+2028 and U+2029, the C1 controls (U+0080..U+009F) and the bidirectional
// controls (base::IsBidiControl) always as \uXXXX; each byte that does not
// begin a valid UTF-8 sequence as \ufffd.
void AppendQuoted(std::string& dst, std::string_view s, bool escape_html);

// Appends a finite float in the shortest form that reads back the same value
// at the given width (32 or 64 bits): fixed notation for magnitudes from 1e-6
// up to (not including) 1e21, else exponent notation such as 1e-7 or 1e+21.
void AppendFloat(std::string& dst, double v, int bits = 64);

}  // namespace json
