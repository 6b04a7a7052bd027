// Masking secrets in text on its way into logs and traces. The rules say
// what is secret and what stands in its place; a Scrubber applies them to
// one stream of one kind.
//
//   base::ScrubRules log{.mask = "[REDACTED]", .keywords = {"SUDO_PASSWORD="}, .values = {"hunter22"}};
//   base::Scrub(log, base::ScrubKind::kText, "SUDO_PASSWORD=x y hunter22");  // "SUDO_PASSWORD=[REDACTED] y [REDACTED]"
//
//   base::ScrubRules trace{.mask = "********", .headers = {"authorization"}};
//   base::Scrubber s(&trace, base::ScrubKind::kHeaders);
//   out.append(s.Write(piece));  // as pieces arrive
//   out.append(s.Finish());
//
// Of each kind of text, these rules count:
//   kText     the value after each keyword, up to white space, then every
//             listed value wherever it stands (in the order given: list the
//             longer ones first so they are masked whole);
//   kHeaders  the value of each header line whose lower-case name is listed;
//   kMarkup   the text of XML elements that `secret_element` names (by local
//             name and the local name of the last start tag before it, both
//             lower case) and the values of JSON members that `secret_member`
//             names (lower case); with `url_queries`, also the query (and a
//             password) of every http or https URL that stands as the whole
//             text between two tags or as a whole JSON string, as MaskedURL
//             masks it: where a server hands out a transfer address with its
//             one-use token.
// A secret split over several writes is masked whole; text is held back only
// while it may still be part of one (a kText stream is held until Finish).
//
// The rules are read, never changed, by a Scrubber; it serves one thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct ScrubRules {
  std::string mask;
  std::vector<std::string> keywords{};
  std::vector<std::string> values{};
  std::vector<std::string> headers{};
  std::function<bool(std::string_view local, std::string_view parent)> secret_element = nullptr;
  std::function<bool(std::string_view member)> secret_member = nullptr;
  bool url_queries = false;
};

enum class ScrubKind { kText, kHeaders, kMarkup };

class Scrubber {
 public:
  // `rules` must outlive the scrubber.
  Scrubber(const ScrubRules* rules, ScrubKind kind) : rules_(rules), kind_(kind) {}
  // The text that can be written now.
  std::string Write(std::string_view data);
  // The rest, at the end of the stream (an unfinished secret stays masked).
  std::string Finish();

 private:
  std::string Take(bool final);
  std::string TakeHeaders(bool final);
  std::string TakeMarkup(bool final);
  std::string TakeText();
  const ScrubRules* rules_;
  ScrubKind kind_;
  std::string pending_;
  std::string parent_;  // local name of the last start tag seen
};

// A whole text scrubbed.
std::string Scrub(const ScrubRules& rules, ScrubKind kind, std::string_view text);

// The text of a URL for errors and logs, its secrets masked: the password
// of its user information, and everything after its first "?" (where a
// transfer address that a server hands out carries its one-use token),
// each become "********". Text that is no URL is masked alike.
std::string MaskedURL(std::string_view url);

}  // namespace base
