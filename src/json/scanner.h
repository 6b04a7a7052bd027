// JSON scanning: validity, compaction, indentation and HTML escaping.
//
// The scanner accepts exactly the JSON grammar of RFC 8259 (objects and arrays
// nest at most kMaxDepth levels deep) and reports the first syntax error with
// its byte offset:
//
//   base::Error err = json::CheckValid(text);
//   if (auto* se = err.Find<json::SyntaxError>()) {
//     // se->msg == "invalid character ']' looking for beginning of value"
//     // se->offset == number of bytes read when the error was seen
//   }
//
//   std::string out;
//   json::Indent(out, R"({"a":[1,2]})", "", "  ");
//
// `Scanner` is the byte-at-a-time state machine; callers that must find where a
// top-level value ends inside a stream step it one byte at a time. Whole-buffer
// callers should use CheckValid, which runs a faster equivalent pass and falls
// back to the state machine only to describe an error.
//
// Thread-safety: the free functions may be called from any thread; a Scanner
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace json {

// Objects and arrays nest at most this deep; opening one more is a syntax error.
inline constexpr int kMaxDepth = 10000;

// Payload of every syntax error. The error's message is `msg`; `offset` is the
// number of input bytes consumed when the error was detected (the index of the
// offending byte plus one, or the input length at the end of input).
struct SyntaxError : base::ErrorPayload {
  SyntaxError(std::string m, int64_t off) : msg(std::move(m)), offset(off) {}
  std::string msg;
  int64_t offset = 0;
};

// A syntax error value: message `msg` with a SyntaxError payload.
base::Error MakeSyntaxError(std::string msg, int64_t offset);

// What one input byte means. The order matters: kSkipSpace, kEnd and kError
// compare greater than every structural result.
enum class Step : uint8_t {
  kContinue,      // a byte inside a literal, or one that needs no action
  kBeginLiteral,  // first byte of a string, number, true, false or null
  kBeginObject,   // {
  kObjectKey,     // the colon after an object key
  kObjectValue,   // the comma after an object member
  kEndObject,     // }
  kBeginArray,    // [
  kArrayValue,    // the comma after an array element
  kEndArray,      // ]
  kSkipSpace,     // insignificant white space
  kEnd,           // the byte after a complete top-level value
  kError,         // a syntax error; see err()
};

// The byte-at-a-time JSON state machine.
//
//   json::Scanner s;
//   for (char c : data) { s.bytes++; if (s.Next(c) == json::Step::kError) return s.err(); }
//   if (s.Eof() == json::Step::kError) return s.err();
//
// `bytes` is counted by the caller and becomes the offset of a syntax error.
class Scanner {
 public:
  Scanner() = default;

  // Back to the start of a top-level value (bytes is left alone).
  void Reset();
  // The step result for one byte.
  Step Next(uint8_t c);
  Step Next(char c) { return Next(static_cast<uint8_t>(c)); }
  // The step result for the end of input.
  Step Eof();

  // The top-level value has ended; only white space may follow.
  bool end_top() const { return end_top_; }
  // The recorded syntax error, or success.
  const base::Error& err() const { return err_; }
  // Frees a nesting stack grown beyond 1024 entries (before pooling).
  void ShrinkIfLarge() {
    if (stack_.capacity() > 1024) std::vector<uint8_t>().swap(stack_);
  }
  // Current nesting depth.
  size_t depth() const { return stack_.size(); }

  int64_t bytes = 0;

  enum class State : uint8_t;

 private:
  Step Fail(uint8_t c, const char* context);
  Step PushState(uint8_t c, uint8_t ps);
  Step PopState();
  Step EndValue(uint8_t c);
  Step BeginValue(uint8_t c);

  State state_{};
  bool end_top_ = false;
  std::vector<uint8_t> stack_;
  base::Error err_;
};

// Success when `data` is exactly one JSON value (white space around it allowed),
// else the SyntaxError the byte-at-a-time scanner reports. The typed decoder
// calls this before decoding.
base::Error CheckValid(std::string_view data);

// True when `data` is exactly one valid JSON value.
bool Valid(std::string_view data);

// Appends `src` without insignificant white space to `dst`. With `escape_html`,
// '<', '>', '&', U+2028 and U+2029 are written as \u escapes as well. On a syntax
// error `dst` is left exactly as it was and the error is returned.
base::Error Compact(std::string& dst, std::string_view src, bool escape_html = false);

// Appends `src` to `dst` with one member or element per line: each line after
// the first starts with `prefix` and then `indent` once per nesting level.
// Empty objects and arrays stay "{}" and "[]". On a syntax error `dst` is left
// exactly as it was and the error is returned.
base::Error Indent(std::string& dst, std::string_view src, std::string_view prefix,
                   std::string_view indent);

// Appends `src` to `dst` with '<', '>', '&', U+2028 and U+2029 replaced by \u
// escapes, so the JSON text is safe inside an HTML <script> element.
void HTMLEscape(std::string& dst, std::string_view src);

// The byte as syntax error messages show it, in single quotes: 'x', '"',
// '\'', '\n', '\x01', '\u0080', 'é'.
std::string QuoteChar(uint8_t c);

}  // namespace json
