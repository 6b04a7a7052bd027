/*
 * Steps a JSON state machine one byte at a time and turns rejected text into an error with a
 * message and an offset. Next dispatches on the current state, BeginValue opens values and
 * EndValue handles what follows them, using a stack of open containers to decide which punctuation
 * is legal. Callers add to bytes before each Next and call Eof after the last byte, because a
 * top-level number has no closing byte of its own. The whole-buffer checks ask the fast pass first
 * and run the state machine just for text that pass rejects.
 */
#include "json/scanner.h"

#include <memory>

#include "base/format.h"
#include "json/scan_tables.h"

namespace json {

// Two parts of the order matter: kBeginValue must stay first, because a new Scanner
// value-initializes its state to zero, and the four kInStringEscU states must stay adjacent,
// because Next moves through them by adding one.
enum class Scanner::State : uint8_t {
  kBeginValue,
  kBeginValueOrEmpty,
  kBeginStringOrEmpty,
  kBeginString,
  kEndValue,
  kEndTop,
  kInString,
  kInStringEsc,
  kInStringEscU,
  kInStringEscU1,
  kInStringEscU12,
  kInStringEscU123,
  kNeg,
  k1,
  k0,
  kDot,
  kDot0,
  kE,
  kESign,
  kE0,
  kT,
  kTr,
  kTru,
  kF,
  kFa,
  kFal,
  kFals,
  kN,
  kNu,
  kNul,
  kError,
};

namespace {

// Stack entries, one per open container. An object's entry flips between key and value as its
// members are read, while an array's entry stays the same.
enum : uint8_t { kInObjectKey, kInObjectValue, kInArrayValue };

using internal::IsDigit;
using internal::IsHex;
using internal::IsSpace;

}  // namespace

base::Error MakeSyntaxError(std::string msg, int64_t offset) {
  // The payload takes its copy of msg before the next line moves the string away; swapping the two
  // would leave the payload without its text.
  auto payload = std::make_shared<SyntaxError>(msg, offset);
  return base::Error(std::move(msg)).WithPayload(std::move(payload));
}

std::string QuoteChar(uint8_t c) {
  // The byte stands for the rune of the same value.
  return base::QuoteRune(c);
}

// Clearing the stack keeps its capacity for the next value; ShrinkIfLarge is what releases it.
void Scanner::Reset() {
  state_ = State::kBeginValue;
  stack_.clear();
  err_ = base::Error();
  end_top_ = false;
}

// The offset is the caller's count, which already includes c: in "[1,]" the bad byte has index 3
// and is reported at 4. The error state holds until Reset.
Step Scanner::Fail(uint8_t c, const char* context) {
  state_ = State::kError;
  err_ = MakeSyntaxError("invalid character " + QuoteChar(c) + " " + context, bytes);
  return Step::kError;
}

// The depth is tested before the push, so the stack holds at most kMaxDepth entries and the next
// opening bracket fails. Here c serves just the message.
Step Scanner::PushState(uint8_t c, uint8_t ps) {
  if (stack_.size() >= static_cast<size_t>(kMaxDepth)) return Fail(c, "exceeded max depth");
  stack_.push_back(ps);
  return Step::kContinue;
}

// Needs a non-empty stack, which EndValue checks first. Closing the outermost container sets
// end_top_ at once, without waiting for another byte.
Step Scanner::PopState() {
  stack_.pop_back();
  if (stack_.empty()) {
    state_ = State::kEndTop;
    end_top_ = true;
  } else {
    state_ = State::kEndValue;
  }
  return Step::kContinue;
}

Step Scanner::BeginValue(uint8_t c) {
  if (IsSpace(c)) return Step::kSkipSpace;
  switch (c) {
    case '{':
      // The state is assigned after the push succeeds, since a failed push has already set kError
      // and that must not be overwritten.
      if (PushState(c, kInObjectKey) == Step::kError) return Step::kError;
      state_ = State::kBeginStringOrEmpty;
      return Step::kBeginObject;
    case '[':
      if (PushState(c, kInArrayValue) == Step::kError) return Step::kError;
      state_ = State::kBeginValueOrEmpty;
      return Step::kBeginArray;
    case '"':
      state_ = State::kInString;
      return Step::kBeginLiteral;
    case '-':
      state_ = State::kNeg;
      return Step::kBeginLiteral;
    // Zero gets a state that takes no further digits, so in "01" the '1' counts as a byte after
    // the value.
    case '0':
      state_ = State::k0;
      return Step::kBeginLiteral;
    case 't':
      state_ = State::kT;
      return Step::kBeginLiteral;
    case 'f':
      state_ = State::kF;
      return Step::kBeginLiteral;
    case 'n':
      state_ = State::kN;
      return Step::kBeginLiteral;
    default:
      if (c >= '1' && c <= '9') {
        state_ = State::k1;
        return Step::kBeginLiteral;
      }
      return Fail(c, "looking for beginning of value");
  }
}

// Takes the byte after a value. A number ends on the byte that follows it, so that byte is also
// read here as punctuation: in "[1,2]" the comma ends the 1 and yields kArrayValue.
Step Scanner::EndValue(uint8_t c) {
  if (stack_.empty()) {
    state_ = State::kEndTop;
    end_top_ = true;
    // The result of Fail is dropped: the value did end, so this step is kEnd and the recorded
    // error comes out of the next call to Next or Eof.
    if (!IsSpace(c)) Fail(c, "after top-level value");
    return Step::kEnd;
  }
  if (IsSpace(c)) {
    // A number may arrive here still in a digit state. Without this change the 2 in "[1 2]" would
    // extend the number instead of failing.
    state_ = State::kEndValue;
    return Step::kSkipSpace;
  }
  // A reference, so the key and value flips below edit the top entry in place. PopState removes
  // that entry, so ps must not be used afterwards.
  uint8_t& ps = stack_.back();
  switch (ps) {
    case kInObjectKey:
      if (c == ':') {
        ps = kInObjectValue;
        state_ = State::kBeginValue;
        return Step::kObjectKey;
      }
      return Fail(c, "after object key");
    case kInObjectValue:
      if (c == ',') {
        ps = kInObjectKey;
        // After a comma the state is not the "OrEmpty" one, which is why {"a":1,} is rejected;
        // arrays do the same below.
        state_ = State::kBeginString;
        return Step::kObjectValue;
      }
      if (c == '}') {
        PopState();
        return Step::kEndObject;
      }
      return Fail(c, "after object key:value pair");
    default:
      if (c == ',') {
        state_ = State::kBeginValue;
        return Step::kArrayValue;
      }
      if (c == ']') {
        PopState();
        return Step::kEndArray;
      }
      return Fail(c, "after array element");
  }
}

Step Scanner::Next(uint8_t c) {
  switch (state_) {
    case State::kBeginValue:
      return BeginValue(c);
    case State::kBeginValueOrEmpty:
      if (IsSpace(c)) return Step::kSkipSpace;
      if (c == ']') return EndValue(c);
      return BeginValue(c);
    case State::kBeginStringOrEmpty:
      if (IsSpace(c)) return Step::kSkipSpace;
      if (c == '}') {
        // A new object's entry still says key, for which EndValue accepts just a colon. Marking it
        // as value lets the brace close an empty object.
        stack_.back() = kInObjectValue;
        return EndValue(c);
      }
      [[fallthrough]];
    case State::kBeginString:
      if (IsSpace(c)) return Step::kSkipSpace;
      if (c == '"') {
        state_ = State::kInString;
        return Step::kBeginLiteral;
      }
      return Fail(c, "looking for beginning of object key string");
    case State::kEndValue:
      return EndValue(c);
    case State::kEndTop:
      if (!IsSpace(c)) Fail(c, "after top-level value");
      return Step::kEnd;
    case State::kInString:
      // A closed string at top level does not set end_top_ yet; that takes one more byte or Eof.
      // Bytes from 0x80 up pass without a UTF-8 check.
      if (c == '"') {
        state_ = State::kEndValue;
      } else if (c == '\\') {
        state_ = State::kInStringEsc;
      } else if (c < 0x20) {
        return Fail(c, "in string literal");
      }
      return Step::kContinue;
    case State::kInStringEsc:
      switch (c) {
        case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
          state_ = State::kInString;
          return Step::kContinue;
        case 'u':
          state_ = State::kInStringEscU;
          return Step::kContinue;
        default:
          return Fail(c, "in string escape code");
      }
    case State::kInStringEscU:
    case State::kInStringEscU1:
    case State::kInStringEscU12:
    case State::kInStringEscU123:
      if (!IsHex(c)) return Fail(c, "in \\u hexadecimal character escape");
      // Each hex digit advances one state, and the fourth returns to the string body.
      state_ = state_ == State::kInStringEscU123
                   ? State::kInString
                   : static_cast<State>(static_cast<uint8_t>(state_) + 1);
      return Step::kContinue;
    case State::kNeg:
      if (c == '0') {
        state_ = State::k0;
        return Step::kContinue;
      }
      if (c >= '1' && c <= '9') {
        state_ = State::k1;
        return Step::kContinue;
      }
      return Fail(c, "in numeric literal");
    case State::k1:
      if (IsDigit(c)) return Step::kContinue;
      [[fallthrough]];
    case State::k0:
      if (c == '.') {
        state_ = State::kDot;
        return Step::kContinue;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::kE;
        return Step::kContinue;
      }
      return EndValue(c);
    case State::kDot:
      if (IsDigit(c)) {
        state_ = State::kDot0;
        return Step::kContinue;
      }
      return Fail(c, "after decimal point in numeric literal");
    case State::kDot0:
      if (IsDigit(c)) return Step::kContinue;
      if (c == 'e' || c == 'E') {
        state_ = State::kE;
        return Step::kContinue;
      }
      return EndValue(c);
    // The sign is optional, so a digit is tested by the case below. Once a sign was read, a second
    // one fails there.
    case State::kE:
      if (c == '+' || c == '-') {
        state_ = State::kESign;
        return Step::kContinue;
      }
      [[fallthrough]];
    case State::kESign:
      if (IsDigit(c)) {
        state_ = State::kE0;
        return Step::kContinue;
      }
      return Fail(c, "in exponent of numeric literal");
    case State::kE0:
      if (IsDigit(c)) return Step::kContinue;
      return EndValue(c);
    case State::kT:
      if (c != 'r') return Fail(c, "in literal true (expecting 'r')");
      state_ = State::kTr;
      return Step::kContinue;
    case State::kTr:
      if (c != 'u') return Fail(c, "in literal true (expecting 'u')");
      state_ = State::kTru;
      return Step::kContinue;
    case State::kTru:
      if (c != 'e') return Fail(c, "in literal true (expecting 'e')");
      state_ = State::kEndValue;
      return Step::kContinue;
    case State::kF:
      if (c != 'a') return Fail(c, "in literal false (expecting 'a')");
      state_ = State::kFa;
      return Step::kContinue;
    case State::kFa:
      if (c != 'l') return Fail(c, "in literal false (expecting 'l')");
      state_ = State::kFal;
      return Step::kContinue;
    case State::kFal:
      if (c != 's') return Fail(c, "in literal false (expecting 's')");
      state_ = State::kFals;
      return Step::kContinue;
    case State::kFals:
      if (c != 'e') return Fail(c, "in literal false (expecting 'e')");
      state_ = State::kEndValue;
      return Step::kContinue;
    case State::kN:
      if (c != 'u') return Fail(c, "in literal null (expecting 'u')");
      state_ = State::kNu;
      return Step::kContinue;
    case State::kNu:
      if (c != 'l') return Fail(c, "in literal null (expecting 'l')");
      state_ = State::kNul;
      return Step::kContinue;
    case State::kNul:
      if (c != 'l') return Fail(c, "in literal null (expecting 'l')");
      state_ = State::kEndValue;
      return Step::kContinue;
    case State::kError:
      return Step::kError;
  }
  return Step::kError;
}

Step Scanner::Eof() {
  // Tested before end_top_, because an error after a complete value leaves both set.
  if (err_) return Step::kError;
  if (end_top_) return Step::kEnd;
  // One space ends a pending top-level literal; any other state means the
  // input stopped inside a value, whatever the space itself would provoke.
  Next(static_cast<uint8_t>(' '));
  if (end_top_ && !err_) return Step::kEnd;
  // Replaces whatever error the space caused: "nul" would otherwise complain about a space in
  // null. The space is not counted, so the offset is the input length.
  err_ = MakeSyntaxError("unexpected end of JSON input", bytes);
  state_ = State::kError;
  return Step::kError;
}

namespace {

// The byte-at-a-time check; used to describe an error the fast pass found.
base::Error SlowCheck(std::string_view data) {
  Scanner s;
  for (char c : data) {
    s.bytes++;
    if (s.Next(c) == Step::kError) return s.err();
  }
  // Catches truncated input and also an error held back by a kEnd step: for "01" the loop finishes
  // without seeing kError.
  if (s.Eof() == Step::kError) return s.err();
  return base::Error();
}

}  // namespace

bool Valid(std::string_view data) { return internal::FastValid(data); }

// Valid text costs one fast pass; rejected text is read again, up to its first error, to get the
// message and offset.
base::Error CheckValid(std::string_view data) {
  if (internal::FastValid(data)) return base::Error();
  base::Error err = SlowCheck(data);
  // Both passes accept the same texts; should they ever disagree the input is
  // still rejected rather than let through.
  if (!err) err = MakeSyntaxError("invalid JSON input", static_cast<int64_t>(data.size()));
  return err;
}

}  // namespace json
