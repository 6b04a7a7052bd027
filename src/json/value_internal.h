// Internal layout of arrays and objects, shared by the Value implementation
// files. Not part of the library's interface.
#pragma once

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "json/value.h"

namespace json {

// Bump allocator of one parsed document. Blocks are never freed one by one;
// the document's root owns the arena and releases it whole. Not thread-safe:
// it is only used while the document is being built or mutated.
class Arena {
 public:
  // A first chunk of kHeapBytes or more means a large document: its chunks
  // are mapped from the start, as its values would soon outgrow the heap.
  explicit Arena(size_t first_chunk)
      : next_size_(first_chunk < 4096 ? 4096 : first_chunk > kMaxChunk ? kMaxChunk : first_chunk),
        heap_bytes_(first_chunk >= kHeapBytes ? kHeapBytes : 0) {}
  // Set once a mutable reference into the document has been handed out: from
  // then on the document may hold heap parts that must be freed one by one.
  bool dirty = false;
  // While a document is parsed under a limit: the most its chunks and
  // `outside` bytes (the parser's work stack) may take together; zero: no
  // limit. A chunk past it throws DocumentTooLarge.
  size_t budget = 0;
  size_t outside = 0;
  // The bytes of every chunk so far.
  size_t taken() const { return taken_; }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();
  void* Alloc(size_t n) {
    n = (n + 7) & ~size_t{7};
    if (static_cast<size_t>(end_ - cur_) < n) NewChunk(n);
    void* p = cur_;
    cur_ += n;
    return p;
  }

 private:
  // Heap chunks stay below the allocator's mmap threshold, so memory that a
  // freed document gave back is reused instead of being mapped (and faulted)
  // anew.
  static constexpr size_t kMaxChunk = size_t{64} << 10;
  // A document that outgrows this much heap gets mapped chunks from then on,
  // which the kernel can back with huge pages: one page fault per huge page
  // instead of one per page.
  static constexpr size_t kHeapBytes = size_t{1} << 20;
  static constexpr size_t kFirstMapped = size_t{2} << 20;
  static constexpr size_t kMaxMapped = size_t{64} << 20;
  struct Chunk {
    Chunk* next;
    size_t mapped;  // bytes of the mapping; 0 for a heap chunk
  };
  void NewChunk(size_t n);
  void Use(Chunk* c, size_t bytes) {
    head_ = c;
    cur_ = reinterpret_cast<char*>(c + 1);
    end_ = reinterpret_cast<char*>(c) + bytes;
  }
  Chunk* head_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  size_t next_size_;
  size_t heap_bytes_;
  size_t mapped_size_ = kFirstMapped;
  size_t taken_ = 0;
};

// Thrown while a document is parsed, past its ParseOptions::max_document_bytes;
// Parse turns it into an error.
struct DocumentTooLarge {};

// Header in front of the slots (Values of an array, Members of an object) of
// a block that can grow, has a member index or owns its document's arena.
// Objects with more than kIndexMin members have an open-addressing index of
// member positions (slot value = position + 1, 0 = empty).
struct Value::Block {
  struct Index {
    uint32_t mask;
    uint32_t slots[1];  // mask + 1 slots
  };
  uint32_t cap;
  bool in_arena;        // the block is memory of a document arena
  bool index_in_arena;
  Index* index;
  Arena* arena;         // the arena of the document whose root this is
};

// Containers count their elements in 32 bits.
inline constexpr size_t kMaxElements = UINT32_MAX;

struct ValueAccess {
  static constexpr size_t kIndexMin = 16;

  static void* Allocate(Arena* arena, size_t n) {
    if (arena) return arena->Alloc(n);
    void* p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static constexpr size_t SlotSize(uint8_t tag) { return tag == Value::kTagArray ? sizeof(Value) : sizeof(Member); }
  // Room for `cap` slots of an array or object, from `arena` or (when it is
  // null) the heap, with a header or (arena only) without. Returns the first slot.
  static void* NewBlock(uint8_t tag, size_t cap, Arena* arena, bool header) {
    if (cap > kMaxElements) {
      throw std::length_error(tag == Value::kTagArray ? "json: array too large" : "json: object too large");
    }
    size_t bytes = cap * SlotSize(tag);
    if (!header) return arena->Alloc(bytes);
    auto* b = static_cast<Value::Block*>(Allocate(arena, sizeof(Value::Block) + bytes));
    *b = Value::Block{static_cast<uint32_t>(cap), arena != nullptr, false, nullptr, nullptr};
    return b + 1;
  }
  static Value::Block* Header(const Value& v) { return static_cast<Value::Block*>(v.Ptr()) - 1; }
  static size_t Cap(const Value& v) { return v.HasHeader() ? Header(v)->cap : v.Count(); }
  static Value::Block::Index* IndexOf(const Value& v) { return v.HasHeader() ? Header(v)->index : nullptr; }
  static void FreeIndex(Value::Block* b) {
    if (!b->index_in_arena) std::free(b->index);
    b->index = nullptr;
    b->index_in_arena = false;
  }
  // Releases what a block holds apart from the slots' values.
  static void FreeBlock(const Value& v) {
    if (!v.HasHeader()) return;  // exact blocks are arena memory
    Value::Block* b = Header(v);
    FreeIndex(b);
    if (!b->in_arena) std::free(b);
  }
  // Makes `v` (its tag set) the container of `n` slots at `slots`.
  static void SetSlots(Value& v, void* slots, size_t n, bool header, bool arena_member) {
    uint8_t flags = static_cast<uint8_t>(v.Tag() | (header ? Value::kHeaderBit : 0) | (arena_member ? Value::kArenaBit : 0));
    v.Zero();
    v.SetPtr(slots);
    v.SetCount(n);
    v.raw_[15] = flags;
  }
  // Moves the slots of an array or object into a heap block with a header
  // and room for `cap` of them, dropping the member index; a document root
  // keeps its arena.
  static void Regrow(Value& v, size_t cap);
  static Value* Items(const Value& v) { return static_cast<Value*>(v.Ptr()); }
  static Member* Members(const Value& v) { return static_cast<Member*>(v.Ptr()); }
  static size_t Count(const Value& v) { return v.Count(); }
  static void SetCount(Value& v, size_t n) { v.SetCount(n); }
  static bool HasHeader(const Value& v) { return v.HasHeader(); }
  // Makes an arena container (with a header) the owner of its arena: the
  // document root.
  static void MakeRoot(Value& v, Arena* arena) {
    v.raw_[15] &= static_cast<uint8_t>(~Value::kArenaBit);
    Header(v)->arena = arena;
  }
  static bool InArena(const Value& v) { return v.InArena(); }
  // A string or number text stored in `arena` (inline when short).
  static void InitCharsIn(Value& v, Arena* arena, const char* s, size_t n, bool number) {
    uint8_t inline_tag = number ? Value::kTagNumInline : Value::kTagStrInline;
    uint8_t heap_tag = number ? Value::kTagNumHeap : Value::kTagStrHeap;
    if (n <= Value::kInlineMax) {
      v.InitChars(s, n, inline_tag, heap_tag);
      return;
    }
    char* p = static_cast<char*>(arena->Alloc(n));
    std::memcpy(p, s, n);
    v.SetHeap(p, n, heap_tag | Value::kArenaBit);
  }
  // An empty array or object (by tag) in the unconstructed slot `to`.
  static void InitEmpty(Value* to, uint8_t tag) {
    new (to) Value();
    to->SetTag(tag);
  }
  // Makes `v`, whose bytes hold a string of n <= 15 bytes followed by zeros,
  // that inline string.
  static void SetInlineString(Value& v, size_t n) {
    v.raw_[15] = static_cast<uint8_t>((n << 4) | Value::kTagStrInline);
  }
  // Moves the bytes of `from` over `to` (both in the same document).
  static void Relocate(Value& to, Value& from) {
    to.~Value();
    std::memcpy(static_cast<void*>(&to), &from, sizeof(Value));
    from.Zero();
  }
  static Value& Key(Member& m) { return m.key_; }
  static const Value& Key(const Member& m) { return m.key_; }
  static std::string_view Chars(const Value& v) { return v.Chars(); }
  static void InitNumberText(Value& v, const char* s, size_t n) {
    v.InitChars(s, n, Value::kTagNumInline, Value::kTagNumHeap);
  }
  static void InitDouble(Value& v, double d) {
    v.Zero();
    std::memcpy(v.raw_, &d, sizeof d);
    v.SetTag(Value::kTagNumDouble);
  }
  static const uint8_t* Raw(const Value& v) { return v.raw_; }
  static uint8_t TagOf(const Value& v) { return v.Tag(); }
  static constexpr uint8_t kNull = Value::kTagNull, kBool = Value::kTagBool,
                           kNumInline = Value::kTagNumInline, kNumDouble = Value::kTagNumDouble,
                           kStrInline = Value::kTagStrInline, kNumHeap = Value::kTagNumHeap,
                           kStrHeap = Value::kTagStrHeap, kArray = Value::kTagArray,
                           kObject = Value::kTagObject;
  static bool IsInlineChars(const Value& v) {
    return v.Tag() == Value::kTagStrInline || v.Tag() == Value::kTagNumInline;
  }
  static bool IsDouble(const Value& v) { return v.Tag() == Value::kTagNumDouble; }
  static double Double(const Value& v) {
    double d;
    std::memcpy(&d, v.raw_, sizeof d);
    return d;
  }
  // Keys compare equal when their bytes do; inline keys are zero-padded, so
  // two inline keys are equal exactly when their raw bytes are.
  static bool SameKey(const Value& a, const Value& b) {
    if (a.Tag() == Value::kTagStrInline && b.Tag() == Value::kTagStrInline) {
      return std::memcmp(a.raw_, b.raw_, 16) == 0;
    }
    return a.Chars() == b.Chars();
  }
  // Builds (or rebuilds) the index of an object with more than kIndexMin
  // members (and a header), in `arena` or the heap. Returns the position of
  // the first duplicate key found (the later one) or SIZE_MAX; with
  // `stop_at_duplicate` false, duplicates are left unindexed.
  static size_t BuildIndex(Value& obj, bool stop_at_duplicate, Arena* arena = nullptr);
  static uint64_t Hash(std::string_view s);
};

}  // namespace json
