// Parse: JSON text straight into a Value tree, in one pass without recursion.
#include <cstdlib>
#include <vector>

#include "json/number.h"
#include "json/scan_tables.h"
#include "json/scanner.h"
#include "json/value.h"
#include "json/value_internal.h"

namespace json {

namespace internal {

namespace {

int HexVal(uint8_t c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The \uXXXX unit at p (p[0] == '\\', p[1] == 'u'), or -1.
int32_t GetU4(const uint8_t* p, const uint8_t* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int32_t r = 0;
  for (int i = 2; i < 6; i++) {
    if (!IsHex(p[i])) return -1;
    r = r * 16 + HexVal(p[i]);
  }
  return r;
}

}  // namespace

void UnquoteInto(const uint8_t* p, const uint8_t* end, std::string& out) {
  while (p < end) {
    uint8_t c = *p;
    if (c == '\\') {
      uint8_t e = p[1];
      switch (e) {
        case 'b': out += '\b'; p += 2; continue;
        case 'f': out += '\f'; p += 2; continue;
        case 'n': out += '\n'; p += 2; continue;
        case 'r': out += '\r'; p += 2; continue;
        case 't': out += '\t'; p += 2; continue;
        case 'u': {
          int32_t r = GetU4(p, end);
          p += 6;
          if (r >= 0xD800 && r < 0xE000) {
            int32_t r2 = GetU4(p, end);
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
              p += 6;
            } else {
              r = 0xFFFD;
            }
          }
          AppendUtf8(out, static_cast<uint32_t>(r));
          continue;
        }
        default:  // '"', '\\', '/'
          out += static_cast<char>(e);
          p += 2;
          continue;
      }
    }
    if (c < 0x80) {
      const uint8_t* run = p;
      while (p < end && *p < 0x80 && *p != '\\') p++;
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      continue;
    }
    int n = base::RuneSeqLen(p, static_cast<size_t>(end - p));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      p++;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      p += n;
    }
  }
}

}  // namespace internal

using internal::IsDigit;
using internal::SkipSpace;
using VA = ValueAccess;

class Parser {
 public:
  Parser(std::string_view data, const ParseOptions& opts)
      : begin_(reinterpret_cast<const uint8_t*>(data.data())),
        end_(begin_ + data.size()),
        data_(data),
        opts_(opts) {}

  ~Parser() {
    for (size_t i = 0; i < sp_; i++) stack_[i].~Value();
    std::free(stack_block_);
    delete arena_;
  }

  base::Result<Value> Run();

 private:
  // A new slot on the work stack; the caller constructs a Value in it.
  Value* Push() {
    if (sp_ == cap_) Grow();
    return stack_ + sp_++;
  }
  void Grow() {
    size_t ncap = cap_ ? cap_ * 2 : 64;
    if (arena_->budget != 0) {
      if (arena_->taken() + ncap * sizeof(Value) > arena_->budget) throw DocumentTooLarge();
      arena_->outside = ncap * sizeof(Value);
    }
    // The root takes the stack over, and a new one holds the root alone.
    if (ncap * sizeof(Value) > stack_bytes_) stack_bytes_ = ncap * sizeof(Value);
    // Values own no self-pointers, so moving their bytes relocates them. Room
    // for a block header stays in front, so the root can take the stack over.
    void* p = std::realloc(stack_block_, sizeof(Value::Block) + ncap * sizeof(Value));
    if (!p) throw std::bad_alloc();
    stack_block_ = p;
    stack_ = reinterpret_cast<Value*>(static_cast<Value::Block*>(p) + 1);
    cap_ = ncap;
  }
  void* TakeSlots(uint8_t tag, size_t start, size_t n, bool root, bool header);
  void* TakeStack(size_t n, size_t bytes);
  const uint8_t* String(const uint8_t* p, Value* slot);
  const uint8_t* OtherString(const uint8_t* p, Value* slot);
  const uint8_t* Number(const uint8_t* p, Value* slot);
  // The container whose slots start at `start` replaces them on the work
  // stack. `root`: it is the document's root, which gets a header. False when
  // it is too large.
  bool CloseArray(size_t start, bool root);
  bool CloseObject(size_t start, bool root);
  bool Dedupe(Value& obj);
  void UniqueIndexed(Value& obj);
  void Repeated(Member& kept, Member& later);
  base::Error SyntaxFailure();

  const uint8_t* begin_;
  const uint8_t* end_;
  std::string_view data_;
  const ParseOptions& opts_;
  Arena* arena_ = nullptr;  // handed to the root container at the end
  void* stack_block_ = nullptr;
  Value* stack_ = nullptr;
  size_t sp_ = 0, cap_ = 0;
  size_t stack_bytes_ = 0;  // of the work stack at its largest
  std::string buf_;
  base::Error range_error_;
  base::Error dup_error_;
  base::Error too_large_;
};

// Most keys and many values are short plain ASCII strings: one 16-byte load
// finds the closing quote and becomes the inline value.
[[gnu::always_inline]] inline const uint8_t* Parser::String(const uint8_t* p, Value* slot) {
#if defined(__SSE2__)
  const uint8_t* body = p + 1;
  if (end_ - body >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body));
    const int stop = internal::StopMask(v);
    if (stop != 0) {
      const int n = __builtin_ctz(static_cast<unsigned>(stop));
      if (body[n] == '"' && (_mm_movemask_epi8(v) & ((1 << n) - 1)) == 0) {
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)), index);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), _mm_and_si128(v, keep));
        VA::SetInlineString(*slot, static_cast<size_t>(n));
        return body + n + 1;
      }
    }
  }
#endif
  return OtherString(p, slot);
}

const uint8_t* Parser::OtherString(const uint8_t* p, Value* slot) {
  bool escaped = false, high = false;
  const uint8_t* body = p + 1;
  const uint8_t* q = internal::ScanString(body, end_, escaped, high);
  if (!q) {
    new (slot) Value();
    return nullptr;
  }
  const uint8_t* body_end = q - 1;
  new (slot) Value();
  if (!escaped && (!high || internal::ValidUtf8(body, body_end))) {
    VA::InitCharsIn(*slot, arena_, reinterpret_cast<const char*>(body),
                    static_cast<size_t>(body_end - body), false);
  } else {
    buf_.clear();
    internal::UnquoteInto(body, body_end, buf_);
    VA::InitCharsIn(*slot, arena_, buf_.data(), buf_.size(), false);
  }
  return q;
}

const uint8_t* Parser::Number(const uint8_t* p, Value* slot) {
  new (slot) Value();
  if (opts_.numbers_as_float) {
    double d;
    bool in_range;
    const uint8_t* q = internal::ScanFloat64(p, end_, d, in_range);
    if (!q) return nullptr;
    if (in_range) {
      VA::InitDouble(*slot, d);
    } else if (!range_error_) {
      range_error_ = base::Error("json: cannot unmarshal number " +
                                 std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p)) +
                                 " into value of type float64");
    }
    return q;
  }
  bool integer = true;
  const uint8_t* q = internal::ScanNumber(p, end_, integer);
  if (!q) return nullptr;
  VA::InitCharsIn(*slot, arena_, reinterpret_cast<const char*>(p), static_cast<size_t>(q - p), true);
  return q;
}

// The slots of a closing container, moved off the work stack: into the
// arena, or for the root (whose slots are the whole stack) the stack itself,
// which becomes the root's heap block, uncopied.
[[gnu::always_inline]] inline void* Parser::TakeSlots(uint8_t tag, size_t start, size_t n, bool root, bool header) {
  const size_t bytes = n * VA::SlotSize(tag);
  if (root && start == 0) return TakeStack(n, bytes);
  void* slots = header ? VA::NewBlock(tag, n, arena_, true) : arena_->Alloc(bytes);
  // One element or member is the common case; a fixed size copies inline.
  if (bytes == sizeof(Value)) {
    std::memcpy(slots, stack_ + start, sizeof(Value));
  } else if (bytes == sizeof(Member)) {
    std::memcpy(slots, stack_ + start, sizeof(Member));
  } else {
    std::memcpy(slots, stack_ + start, bytes);
  }
  return slots;
}

void* Parser::TakeStack(size_t n, size_t bytes) {
  void* block = std::realloc(stack_block_, sizeof(Value::Block) + bytes);
  if (!block) throw std::bad_alloc();
  auto* b = static_cast<Value::Block*>(block);
  *b = Value::Block{static_cast<uint32_t>(n), false, false, nullptr, nullptr};
  stack_block_ = nullptr;
  stack_ = nullptr;
  sp_ = cap_ = 0;
  return b + 1;
}

[[gnu::always_inline]] inline bool Parser::CloseArray(size_t start, bool root) {
  size_t n = sp_ - start;
  if (n > kMaxElements) {
    too_large_ = base::Error("json: array with more than 4294967295 elements");
    return false;
  }
  void* slots = n ? TakeSlots(VA::kArray, start, n, root, root) : nullptr;
  sp_ = start;
  Value* v = Push();
  VA::InitEmpty(v, VA::kArray);
  if (n) VA::SetSlots(*v, slots, n, root, true);
  return true;
}

[[gnu::always_inline]] inline bool Parser::CloseObject(size_t start, bool root) {
  size_t n = (sp_ - start) / 2;
  if (n > kMaxElements) {
    too_large_ = base::Error("json: object with more than 4294967295 members");
    return false;
  }
  // Only objects that need an index (and the root) carry a header.
  const bool header = root || n > VA::kIndexMin;
  // Keys and values alternate on the stack as they do in a member.
  static_assert(sizeof(Member) == 2 * sizeof(Value));
  void* slots = n ? TakeSlots(VA::kObject, start, n, root, header) : nullptr;
  sp_ = start;
  Value* v = Push();
  VA::InitEmpty(v, VA::kObject);
  if (n) VA::SetSlots(*v, slots, n, header, true);
  // A failed policy leaves its error for the end: a syntax error later in the
  // text takes precedence.
  if (n > 1) Dedupe(*v);
  return true;
}

// Finds repeated keys and applies the duplicate-key policy. False when the
// policy is to fail.
bool Parser::Dedupe(Value& obj) {
  Member* m = VA::Members(obj);
  const size_t n = VA::Count(obj);
  if (n < 2) return true;
  if (n > VA::kIndexMin) {
    UniqueIndexed(obj);
    return !dup_error_;
  }
  // A key's length and first byte pick one of 64 bits; only a repeated bit
  // calls for comparing keys.
  uint64_t seen = 0;
  bool clash = false;
  for (size_t i = 0; i < n && !clash; i++) {
    std::string_view k = m[i].key();
    uint64_t bit = uint64_t{1} << ((k.size() * 7 + (k.empty() ? 0 : static_cast<uint8_t>(k[0]))) & 63);
    clash = (seen & bit) != 0;
    seen |= bit;
  }
  if (!clash) return true;
  // A few members: each is compared with those kept before it.
  size_t out = 0;
  for (size_t i = 0; i < n; i++) {
    size_t prev = 0;
    while (prev < out && !VA::SameKey(VA::Key(m[prev]), VA::Key(m[i]))) prev++;
    if (prev < out) {
      Repeated(m[prev], m[i]);
      continue;
    }
    if (out != i) {
      std::memcpy(static_cast<void*>(m + out), m + i, sizeof(Member));
      std::memset(static_cast<void*>(m + i), 0, sizeof(Member));
    }
    out++;
  }
  VA::SetCount(obj, out);
  return !dup_error_;
}

// One pass over the members builds the index and keeps one member per key:
// each is looked up among those kept before it, so that a repeat costs the
// same however many members came before, and the kept ones close up over
// those that go.
void Parser::UniqueIndexed(Value& obj) {
  Member* m = VA::Members(obj);
  const size_t n = VA::Count(obj);
  Value::Block* b = VA::Header(obj);
  size_t slots = 32;
  while (slots < n * 2) slots <<= 1;
  VA::FreeIndex(b);
  const size_t bytes = (slots + 1) * sizeof(uint32_t);
  auto* index = static_cast<Value::Block::Index*>(VA::Allocate(arena_, bytes));
  std::memset(static_cast<void*>(index), 0, bytes);
  index->mask = static_cast<uint32_t>(slots - 1);
  b->index = index;
  b->index_in_arena = true;
  size_t out = 0;
  for (size_t i = 0; i < n; i++) {
    size_t h = VA::Hash(VA::Chars(VA::Key(m[i]))) & index->mask;
    while (index->slots[h] != 0 && !VA::SameKey(VA::Key(m[index->slots[h] - 1]), VA::Key(m[i]))) {
      h = (h + 1) & index->mask;
    }
    if (index->slots[h] != 0) {
      Repeated(m[index->slots[h] - 1], m[i]);
      continue;
    }
    if (out != i) {
      std::memcpy(static_cast<void*>(m + out), m + i, sizeof(Member));
      std::memset(static_cast<void*>(m + i), 0, sizeof(Member));
    }
    index->slots[h] = static_cast<uint32_t>(out + 1);
    out++;
  }
  VA::SetCount(obj, out);
  if (out <= VA::kIndexMin) VA::FreeIndex(b);  // as small objects go: without one
}

// The later member of a repeated key goes, once the policy has had its say.
void Parser::Repeated(Member& kept, Member& later) {
  if (opts_.duplicate_keys == DuplicateKeys::kError) {
    if (!dup_error_) {
      std::string q = "\"";
      for (char c : later.key()) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      q += '"';
      dup_error_ = base::Error("json: duplicate key " + q + " in object");
    }
  } else if (opts_.duplicate_keys == DuplicateKeys::kLastWins) {
    VA::Relocate(kept.value, later.value);
  }
  later.~Member();
  std::memset(static_cast<void*>(&later), 0, sizeof(Member));
}

base::Error Parser::SyntaxFailure() {
  base::Error err = CheckValid(data_);
  if (!err) err = MakeSyntaxError("invalid JSON input", static_cast<int64_t>(data_.size()));
  return err;
}

base::Result<Value> Parser::Run() {
  // Open containers, innermost last: where each one's slots start on the
  // work stack, shifted up a bit whose value tells an object (1) from an
  // array.
  std::vector<uint64_t> frames(64);
  size_t depth = 0;
  const uint8_t* p = SkipSpace(begin_, end_);
  const uint8_t* const end = end_;
  arena_ = new Arena(data_.size() < (size_t{1} << 20) ? data_.size() : (size_t{1} << 20));
  if (opts_.max_document_bytes != 0) {
    const size_t before = opts_.document_bytes != nullptr ? *opts_.document_bytes : 0;
    if (before >= opts_.max_document_bytes) throw DocumentTooLarge();
    arena_->budget = opts_.max_document_bytes - before;
  }

value:
  if (p >= end) return SyntaxFailure();
  switch (*p) {
    case '{':
    case '[': {
      if (depth >= static_cast<size_t>(kMaxDepth)) return SyntaxFailure();
      const bool object = *p == '{';
      p = SkipSpace(p + 1, end);
      if (p < end && *p == (object ? '}' : ']')) {
        p++;
        VA::InitEmpty(Push(), object ? VA::kObject : VA::kArray);
        goto after_value;
      }
      if (depth == frames.size()) frames.resize(depth * 2);
      frames[depth++] = (uint64_t{sp_} << 1) | object;
      if (object) goto key;
      goto value;
    }
    case '"':
      p = String(p, Push());
      if (!p) return SyntaxFailure();
      goto after_value;
    case 't':
      if (!internal::HasLiteral(p, end, "true", 4)) return SyntaxFailure();
      new (Push()) Value(true);
      p += 4;
      goto after_value;
    case 'f':
      if (!internal::HasLiteral(p, end, "false", 5)) return SyntaxFailure();
      new (Push()) Value(false);
      p += 5;
      goto after_value;
    case 'n':
      if (!internal::HasLiteral(p, end, "null", 4)) return SyntaxFailure();
      new (Push()) Value();
      p += 4;
      goto after_value;
    default:
      if (*p != '-' && !IsDigit(*p)) return SyntaxFailure();
      p = Number(p, Push());
      if (!p) return SyntaxFailure();
      goto after_value;
  }
key:
  if (p >= end || *p != '"') return SyntaxFailure();
  p = String(p, Push());
  if (!p) return SyntaxFailure();
  p = SkipSpace(p, end);
  if (p >= end || *p != ':') return SyntaxFailure();
  p = SkipSpace(p + 1, end);
  goto value;
after_value:
  p = SkipSpace(p, end);
  if (depth == 0) {
    if (p != end) return SyntaxFailure();
    if (range_error_) return range_error_;
    if (dup_error_) return dup_error_;
    sp_ = 0;
    Value out;
    std::memcpy(static_cast<void*>(&out), stack_, sizeof(Value));
    arena_->budget = 0;  // the document is built: edits are not held to the limit
    if (opts_.document_bytes != nullptr) *opts_.document_bytes += arena_->taken() + stack_bytes_;
    if ((out.is_array() || out.is_object()) && VA::InArena(out)) {
      VA::MakeRoot(out, arena_);  // the root now owns the arena
      arena_ = nullptr;
      return out;
    }
    if (VA::InArena(out)) {
      Value copy(static_cast<const Value&>(out));  // a lone long string or number
      VA::Relocate(out, copy);
    }
    return out;
  }
  if (p >= end) return SyntaxFailure();
  {
    const uint64_t frame = frames[depth - 1];
    if (frame & 1) {
      if (*p == ',') {
        p = SkipSpace(p + 1, end);
        goto key;
      }
      if (*p != '}') return SyntaxFailure();
      depth--;
      if (!CloseObject(frame >> 1, depth == 0)) return too_large_;
    } else {
      if (*p == ',') {
        p = SkipSpace(p + 1, end);
        goto value;
      }
      if (*p != ']') return SyntaxFailure();
      depth--;
      if (!CloseArray(frame >> 1, depth == 0)) return too_large_;
    }
  }
  p++;
  goto after_value;
}

base::Result<Value> Parse(std::string_view data, const ParseOptions& opts) {
  Parser parser(data, opts);
  try {
    return parser.Run();
  } catch (const DocumentTooLarge&) {
    return base::Error("json: the document takes more than " + std::to_string(opts.max_document_bytes) + " bytes");
  }
}

}  // namespace json
