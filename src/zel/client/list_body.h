// Reading a Kubernetes list answer ({"kind":..,"metadata":{..},"items":[..]})
// one item at a time, as its text arrives, instead of as one document:
//
//   client::ListBodyReader r([&](const json::Value& item) { rows.AddMachine(item); });
//   BASE_RETURN_IF_ERROR(r.Feed(piece));   // any number of pieces, any split
//   BASE_RETURN_IF_ERROR(r.Finish());
//   if (!r.Continue().empty()) { r.NextPage(); ... }  // the next page's token
//
// Only the text of the item being read (and of the members around the items)
// is kept, so memory stays at one item whatever the size of the answer: an
// item, or another member, of more than max_value_bytes (kube::kMaxObjectBytes)
// fails. A list of more than max_items items (kMaxListItems), all its pages
// together, fails too, so that what the caller keeps of each (a row) stays
// bounded however small the items are. Each item is parsed on its own;
// members other than "items", "metadata" and "kind" are checked and skipped.
// An answer without an array of "items" (or "items": null, an empty list) is
// no list, and fails.
//
// A member given twice counts as its last, as in a document: an answer that
// holds "items" again voids the items of the earlier ones, which the caller
// has been handed already: OnRestart tells it to drop them (without it such
// an answer fails).
//
// Thread-safety: a reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "kube/client.h"

namespace client {

inline constexpr int64_t kMaxListItems = kube::kMaxListItems;

class ListBodyReader {
 public:
  using ItemFunc = std::function<void(const json::Value& item)>;
  using RestartFunc = std::function<void()>;

  explicit ListBodyReader(ItemFunc on_item, int64_t max_items = kMaxListItems,
                          size_t max_value_bytes = kube::kMaxObjectBytes)
      : on_item_(std::move(on_item)), max_items_(max_items), max_value_bytes_(max_value_bytes) {}

  // The list's kind ("ClusterList"): an answer that names another one, or
  // whose items (those of its last "items") name another kind than the
  // list's less "List", fails at its end, naming both kinds; an item of
  // another kind is not handed over. A kind that is empty or no string names
  // none, and is taken. Unset: kinds are not looked at.
  void ExpectKind(std::string_view list_kind);
  // Called where the answer begins its "items" again: the items handed over
  // since the page began are void.
  void OnRestart(RestartFunc on_restart) { on_restart_ = std::move(on_restart); }

  // Reads the next piece of the answer; items whose text is whole are handed
  // over before it returns. Errors (invalid JSON, an answer that is not an
  // object) stick.
  base::Error Feed(std::string_view data);
  // The answer has ended: fails when it stopped inside the object.
  base::Error Finish();
  // metadata.continue of the answer, or empty.
  const std::string& Continue() const { return continue_; }
  // Reads the next page of the same list: its items count on from the
  // pages before.
  void NextPage();

 private:
  enum class State : uint8_t {
    kStart,            // before the opening brace
    kFirstKey,         // after '{': a key or '}'
    kKey,              // after ',': a key
    kColon,            // after a key
    kValue,            // after ':'
    kMemberEnd,        // after a member: ',' or '}'
    kFirstItem,        // after '[' of "items": an item or ']'
    kItem,             // after ',' in "items"
    kItemEnd,          // after an item: ',' or ']'
    kDone,             // after the closing brace: white space only
  };

  // Where the value (or key) starting at s[i] ends, or npos while it is not
  // whole; what was scanned of a value not whole is kept for the next call,
  // which must be on the same text with more added.
  struct ValueScan {
    size_t End(std::string_view s, size_t i);
    size_t Done(size_t end);

    size_t scanned = 0;  // bytes of the value looked at
    int64_t depth = 0;
    bool in_string = false;
    bool escaped = false;
  };

  // Steps through `s` from `*pos`; stops where a token is not whole yet.
  base::Error Run(std::string_view s, size_t* pos);
  base::Error Member(std::string_view value);
  // A member "items" again: the items of this page so far are void.
  base::Error Restart();
  base::Error Item(const json::Value& item) const;
  base::Error Fail(std::string_view what, char c, size_t at) const;
  // The value (or key) s[at, end) is longer than one may be; `end` is npos
  // while it is not whole.
  base::Error TooLong(std::string_view s, size_t at, size_t end) const;
  // A syntax error of the value s[at, end) with its offset in the answer.
  base::Error At(base::Error err, std::string_view s, size_t at, size_t end) const;

  ItemFunc on_item_;
  RestartFunc on_restart_;
  std::string list_kind_, item_kind_;  // expected; empty: not checked
  std::string kind_;                   // the answer's, as its last "kind" says
  int64_t max_items_;
  size_t max_value_bytes_;
  State state_ = State::kStart;
  bool items_seen_ = false;  // an array of "items", or null
  std::string key_;       // of the member being read
  std::string pending_;   // text not consumed yet; a value not whole begins it
  ValueScan scan_;
  int64_t consumed_ = 0;  // bytes of the answer before pending_
  std::string continue_;
  int64_t items_ = 0;
  int64_t page_start_items_ = 0;  // items_ when this page began
  base::Error item_error_;        // the first item of another kind, this page
  base::Error err_;
};

}  // namespace client
