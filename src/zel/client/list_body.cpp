/*
 * Steps a state machine through the answer's text, hands whole items to the callback and keeps
 * only the unfinished tail between calls. Feed joins new data to that tail and calls Run, which
 * finds where a key or value ends with ValueScan, checks its size and has it parsed. Positions in
 * the current text are added to consumed_ to give error offsets in the whole answer. The first
 * error stays in err_ until NextPage clears it. Finish follows the last Feed of a page, and
 * NextPage comes before the text of a further one.
 */
#include "zel/client/list_body.h"

#include "base/format.h"
#include "base/strings.h"
#include "json/scanner.h"

namespace client {
namespace {

constexpr size_t kPartial = std::string_view::npos;

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

base::Error NoList() { return base::Error("a list holds an array of items, this answer none"); }

}  // namespace

// Strings and the nesting are followed; the value's text is checked when it
// is parsed. A value cut short keeps what was scanned of it, so that a value
// arriving in many pieces is scanned once, not once per piece.
size_t ListBodyReader::ValueScan::End(std::string_view s, size_t i) {
  char first = s[i];
  // Resumes behind the bytes already seen: after {"a":1 scanned is 6 and depth 1, so when }
  // arrives j starts at it and the end is 7.
  size_t j = i + scanned;
  if (first == '"' || first == '{' || first == '[') {
    if (scanned == 0) {
      in_string = first == '"';
      // A string's opening quote is stepped over, or it would count as the closing one; an opening
      // bracket is left for the loop to count in depth.
      j = in_string ? i + 1 : i;
    }
    for (; j < s.size(); ++j) {
      char d = s[j];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (d == '\\') {
          escaped = true;
        } else if (d == '"') {
          in_string = false;
          // At depth 0 the value itself is the string; deeper, the quote only closes a text inside
          // it.
          if (depth == 0) return Done(j + 1);
        }
      } else if (d == '"') {
        in_string = true;
      } else if (d == '{' || d == '[') {
        // Both kinds of bracket share one depth, so a mismatched pair still ends the value here
        // and is left to the parser.
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return Done(j + 1);
      }
    }
  } else {
    // A literal ends at the first delimiter; at the end of the text more of it may follow.
    for (; j < s.size(); ++j) {
      char d = s[j];
      // The delimiter is not part of the literal, so Run reads it next as its own token.
      if (d == ',' || d == '}' || d == ']' || Space(d)) return Done(j);
    }
  }
  scanned = j - i;
  return kPartial;
}

size_t ListBodyReader::ValueScan::Done(size_t end) {
  *this = {};
  return end;
}

base::Error ListBodyReader::At(base::Error err, std::string_view s, size_t at, size_t end) const {
  const json::SyntaxError* se = err.Find<json::SyntaxError>();
  if (se == nullptr) return err;
  // A literal cut short ends at its delimiter, not at the end of the answer.
  bool literal = s[at] != '"' && s[at] != '{' && s[at] != '[';
  // s[end] exists here, since a literal counts as whole only once its delimiter has been seen.
  if (literal && se->msg == "unexpected end of JSON input") return Fail("in literal", s[end], end);
  // The parser counts from the value's start: with 100 bytes consumed, a value at 10 and an offset
  // of 3, the answer's offset is 113.
  return json::MakeSyntaxError(se->msg, consumed_ + static_cast<int64_t>(at) + se->offset);
}

base::Error ListBodyReader::Fail(std::string_view what, char c, size_t at) const {
  std::string shown = c == '\'' ? "'\\''" : base::Sprintf("'%c'", c);
  // Offsets count the offending byte itself, so a wrong first byte of the answer is at 1.
  return json::MakeSyntaxError(base::Sprintf("invalid character %s %s", shown, what),
                               consumed_ + static_cast<int64_t>(at) + 1);
}

base::Error ListBodyReader::TooLong(std::string_view s, size_t at, size_t end) const {
  // A value not whole is measured by what has arrived, so an endless one fails early instead of
  // growing pending_.
  if (end == kPartial ? s.size() - at <= max_value_bytes_ : end - at <= max_value_bytes_) return {};
  switch (state_) {
    case State::kFirstItem:
    case State::kItem:
      // items_ does not count this item yet, as Run raises it only after this check.
      return base::Errorf("item %d of the list holds more than %d bytes", items_ + 1, max_value_bytes_);
    case State::kValue:
      return base::Errorf("the list's member %q holds more than %d bytes", base::Shorten(key_), max_value_bytes_);
    default:
      return base::Errorf("a key of the list holds more than %d bytes", max_value_bytes_);
  }
}

void ListBodyReader::ExpectKind(std::string_view list_kind) {
  list_kind_ = list_kind;
  item_kind_ = base::TrimSuffix(list_kind, "List");
}

base::Error ListBodyReader::Restart() {
  // An earlier "items" that was empty or null counted nothing, so there is nothing to drop and no
  // callback is needed.
  if (items_ > page_start_items_) {
    if (!on_restart_) return base::Error("the list holds \"items\" twice");
    on_restart_();
  }
  // Voided items do not use up the limit: with 500 from earlier pages and 20 from this one, the
  // count goes from 520 back to 500.
  items_ = page_start_items_;
  item_error_ = {};
  return {};
}

base::Error ListBodyReader::Item(const json::Value& item) const {
  // Only objects that name a kind can mismatch; other items are handed over.
  if (item_kind_.empty() || !item.is_object()) return {};
  std::string_view got = item.GetString({"kind"}).value_or("");
  if (got.empty() || got == item_kind_) return {};
  return base::Errorf("item %d of the list: want kind %q, got kind %q", items_, item_kind_, base::Shorten(got));
}

base::Error ListBodyReader::Member(std::string_view value) {
  if (key_ == "items") {
    // Run enters an array of "items" itself, so only other values arrive here, and of those null
    // alone is taken.
    if (value != "null") return NoList();
    if (items_seen_) BASE_RETURN_IF_ERROR(Restart());
    items_seen_ = true;
    return {};
  }
  if (key_ == "kind") {
    BASE_ASSIGN_OR_RETURN(json::Value kind, json::Parse(value));
    // Assigned even when the value is no string, so that a later "kind" replaces an earlier one in
    // that case too.
    kind_ = kind.is_string() ? kind.string_value() : std::string_view();
    return {};
  }
  if (key_ != "metadata") return json::CheckValid(value);
  BASE_ASSIGN_OR_RETURN(json::Value md, json::Parse(value));
  // A later "metadata" without a token likewise clears the earlier one.
  continue_ = std::string(md.GetString({"continue"}).value_or(""));
  return {};
}

// Moves *pos past whole tokens only. On return it stands at the token that is unfinished or
// failed, and state_ tells what was expected there, so the next call can go on from it.
base::Error ListBodyReader::Run(std::string_view s, size_t* pos) {
  size_t i = *pos;
  for (;; *pos = i) {
    while (i < s.size() && Space(s[i])) ++i;
    *pos = i;
    if (i == s.size()) return {};
    char c = s[i];
    switch (state_) {
      case State::kStart:
        if (c != '{') return Fail("looking for beginning of the list object", c, i);
        ++i;
        state_ = State::kFirstKey;
        break;
      case State::kFirstKey:
        // The closing brace is taken only right after the opening one: {} passes, while in
        // {"a":1,} the state is kKey and the brace fails.
        if (c == '}') {
          ++i;
          state_ = State::kDone;
          break;
        }
        [[fallthrough]];
      case State::kKey: {
        if (c != '"') return Fail("looking for beginning of object key string", c, i);
        size_t end = scan_.End(s, i);
        BASE_RETURN_IF_ERROR(TooLong(s, i, end));
        if (end == kPartial) return {};
        std::string_view text = s.substr(i, end - i);
        if (text.find('\\') == std::string_view::npos) {
          key_.assign(text.substr(1, text.size() - 2));
        } else {
          base::Result<json::Value> k = json::Parse(text);
          if (!k.ok()) return At(k.error(), s, i, end);
          key_.assign(k->string_value());
        }
        i = end;
        state_ = State::kColon;
        break;
      }
      case State::kColon:
        if (c != ':') return Fail("after object key", c, i);
        ++i;
        state_ = State::kValue;
        break;
      case State::kValue: {
        // The array is entered, not scanned as one value, so the size limit holds for each item
        // and not for the whole list.
        if (key_ == "items" && c == '[') {
          if (items_seen_) BASE_RETURN_IF_ERROR(Restart());
          ++i;
          items_seen_ = true;
          state_ = State::kFirstItem;
          break;
        }
        size_t end = scan_.End(s, i);
        BASE_RETURN_IF_ERROR(TooLong(s, i, end));
        if (end == kPartial) return {};
        BASE_RETURN_IF_ERROR(At(Member(s.substr(i, end - i)), s, i, end));
        i = end;
        state_ = State::kMemberEnd;
        break;
      }
      case State::kMemberEnd:
        if (c != ',' && c != '}') return Fail("after object key:value pair", c, i);
        ++i;
        state_ = c == ',' ? State::kKey : State::kDone;
        break;
      case State::kFirstItem:
        if (c == ']') {
          ++i;
          state_ = State::kMemberEnd;
          break;
        }
        [[fallthrough]];
      case State::kItem: {
        size_t end = scan_.End(s, i);
        BASE_RETURN_IF_ERROR(TooLong(s, i, end));
        if (end == kPartial) return {};
        // Counted before parsing and whatever its kind, so with a limit of 3 the fourth item fails
        // without being handed over.
        if (++items_ > max_items_) return base::Errorf("the list holds more than %d items", max_items_);
        base::Result<json::Value> item = json::Parse(s.substr(i, end - i));
        if (!item.ok()) return At(item.error(), s, i, end);
        // An item of another kind fails the page at its end, unless a later
        // "items" voids it; it is not handed over.
        if (base::Error kind = Item(*item)) {
          if (!item_error_) item_error_ = std::move(kind);
        } else {
          on_item_(*item);
        }
        i = end;
        state_ = State::kItemEnd;
        break;
      }
      case State::kItemEnd:
        if (c != ',' && c != ']') return Fail("after array element", c, i);
        ++i;
        state_ = c == ',' ? State::kItem : State::kMemberEnd;
        break;
      case State::kDone:
        // White space was skipped above, so whatever byte gets here is extra.
        return Fail("after top-level value", c, i);
    }
  }
}

base::Error ListBodyReader::Feed(std::string_view data) {
  if (err_) return err_;
  size_t pos = 0;
  // With nothing held over, the piece is read in place and only its unfinished tail is copied.
  if (pending_.empty()) {
    err_ = Run(data, &pos);
    pending_.assign(data.substr(pos));
  } else {
    // The held text must stay in front: scan_ counts its progress from the first byte of the
    // unfinished value.
    pending_.append(data);
    err_ = Run(pending_, &pos);
    pending_.erase(0, pos);
  }
  // Added only after Run, whose error offsets need the count of bytes before this text.
  consumed_ += static_cast<int64_t>(pos);
  return err_;
}

base::Error ListBodyReader::Finish() {
  if (err_) return err_;
  bool blank = pending_.find_first_not_of(" \t\n\r") == std::string::npos;
  if (state_ == State::kDone && items_seen_) {
    // A wrong kind of the list is reported ahead of a wrong kind of an item.
    if (!list_kind_.empty() && !kind_.empty() && kind_ != list_kind_) {
      err_ = base::Errorf("want kind %q, got kind %q", list_kind_, base::Shorten(kind_));
    } else {
      err_ = item_error_;
    }
    return err_;
  }
  if (state_ == State::kDone || (state_ == State::kStart && blank)) {
    err_ = NoList();
  } else {
    // The offset is the length of the whole answer, held text included.
    err_ = json::MakeSyntaxError("unexpected end of JSON input", consumed_ + static_cast<int64_t>(pending_.size()));
  }
  return err_;
}

// Keeps items_, the expected kinds and the callbacks, so that limits and item numbers run on
// across pages. The token is cleared, so Continue must be read before this call.
void ListBodyReader::NextPage() {
  state_ = State::kStart;
  items_seen_ = false;
  key_.clear();
  pending_.clear();
  scan_ = {};
  consumed_ = 0;
  continue_.clear();
  kind_.clear();
  item_error_ = {};
  page_start_items_ = items_;
  err_ = {};
}

}  // namespace client
