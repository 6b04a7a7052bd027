// The fast validity pass: same language as the Scanner, no error details.
#include "json/scan_tables.h"
#include "json/scanner.h"

namespace json::internal {

namespace {

// With kCount, every array gets an entry in *lens (opened in document order)
// and `open` holds the entries of the arrays being scanned.
template <bool kCount>
bool Validate(std::string_view data, std::vector<ArrayLen>* lens) {
  // Works as a state machine without recursion: value expects any value, key expects a member name
  // and its colon, and after_value expects a comma, a closing bracket or the end. Nesting is held
  // in depth and kinds alone.
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(data.data());
  const uint8_t* p = begin;
  std::vector<size_t> open;
  const uint8_t* end = p + data.size();
  // One bit per open container: 1 for an object, 0 for an array.
  uint64_t kinds[(kMaxDepth + 63) / 64];
  int depth = 0;
  bool escaped = false, high = false, integer = true;

  p = SkipSpace(p, end);
value:
  if (p >= end) return false;
  switch (*p) {
    case '{':
      if (depth >= kMaxDepth) return false;
      // At depth 70 this is bit 6 of word 1. The depth check above keeps the index inside the
      // array.
      kinds[depth >> 6] |= uint64_t{1} << (depth & 63);
      depth++;
      p = SkipSpace(p + 1, end);
      if (p < end && *p == '}') {
        p++;
        depth--;
        goto after_value;
      }
      goto key;
    case '[':
      if (depth >= kMaxDepth) return false;
      // Cleared explicitly, because the array starts uninitialized and an earlier object at this
      // depth may have set the bit.
      kinds[depth >> 6] &= ~(uint64_t{1} << (depth & 63));
      depth++;
      // Records the offset of the opening bracket, with count 0 in case the array is empty.
      if constexpr (kCount) lens->push_back({static_cast<uint32_t>(p - begin), 0});
      p = SkipSpace(p + 1, end);
      if (p < end && *p == ']') {
        p++;
        depth--;
        goto after_value;
      }
      if constexpr (kCount) {
        // A non-empty array starts at 1 and each comma adds one, so [4,5,6] ends at 3. Empty
        // arrays never enter open.
        lens->back().count = 1;
        open.push_back(lens->size() - 1);
      }
      goto value;
    case '"':
      p = ScanString(p + 1, end, escaped, high);
      if (!p) return false;
      goto after_value;
    case 't':
      if (!HasLiteral(p, end, "true", 4)) return false;
      p += 4;
      goto after_value;
    case 'f':
      if (!HasLiteral(p, end, "false", 5)) return false;
      p += 5;
      goto after_value;
    case 'n':
      if (!HasLiteral(p, end, "null", 4)) return false;
      p += 4;
      goto after_value;
    // A closing bracket after a comma also lands here and is rejected, so [1,] is invalid.
    default:
      if (*p != '-' && !IsDigit(*p)) return false;
      p = ScanNumber(p, end, integer);
      if (!p) return false;
      goto after_value;
  }
key:
  if (p >= end || *p != '"') return false;
  p = ScanString(p + 1, end, escaped, high);
  if (!p) return false;
  p = SkipSpace(p, end);
  if (p >= end || *p != ':') return false;
  p = SkipSpace(p + 1, end);
  goto value;
after_value:
  p = SkipSpace(p, end);
  // Outside any container, only trailing white space may follow the value.
  if (depth == 0) return p == end;
  if (p >= end) return false;
  if (kinds[(depth - 1) >> 6] & (uint64_t{1} << ((depth - 1) & 63))) {
    if (*p == ',') {
      p = SkipSpace(p + 1, end);
      goto key;
    }
    if (*p != '}') return false;
  } else {
    if (*p == ',') {
      // The innermost open array owns this comma; nested arrays have already been popped.
      if constexpr (kCount) (*lens)[open.back()].count++;
      p = SkipSpace(p + 1, end);
      goto value;
    }
    if (*p != ']') return false;
    if constexpr (kCount) open.pop_back();
  }
  depth--;
  p++;
  goto after_value;
}

}  // namespace

bool FastValid(std::string_view data) { return Validate<false>(data, nullptr); }

bool FastValidCounting(std::string_view data, std::vector<ArrayLen>& lens) {
  lens.clear();
  // Offsets are stored in 32 bits, so longer input is validated without counts and lens stays
  // empty.
  if (data.size() > UINT32_MAX) return FastValid(data);
  return Validate<true>(data, &lens);
}

}  // namespace json::internal
