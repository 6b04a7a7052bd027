/*
 * Turns a failed HTTP answer into an error with a StatusError payload, and classifies errors by
 * that payload's reason. The body is tried as a Status document first; a table keyed by code then
 * fills in whatever reason or message is still empty. The Is... predicates all go through
 * ReasonOf, so they depend on the reason text and not on the code.
 */
#include "kube/status.h"

#include <memory>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"

namespace kube {

namespace {

struct CodeReason {
  int code;
  std::string_view reason;
  std::string_view text;
};

// What an answer without a Status means.
constexpr CodeReason kByCode[] = {
    {400, reason::kBadRequest, "the server rejected our request for an unknown reason"},
    {401, reason::kUnauthorized, "the server has asked for the client to provide credentials"},
    {403, reason::kForbidden, "the server does not allow access to the requested resource"},
    {404, reason::kNotFound, "the server could not find the requested resource"},
    {405, reason::kMethodNotAllowed, "the server does not allow this method on the requested resource"},
    {409, reason::kConflict, "the server reported a conflict"},
    {410, reason::kGone, "the server has asked for the client to restart the request"},
    {413, reason::kRequestEntityTooLarge, "the server has rejected the request because it is too large"},
    {415, reason::kUnsupportedMediaType, "the server responded with the status code 415 but did not return more information"},
    {422, reason::kInvalid, "the server rejected our request due to an error in our request"},
    {429, reason::kTooManyRequests, "the server has received too many requests and has asked us to try again later"},
    {500, reason::kInternalError, "an error on the server has prevented the request from succeeding"},
    {503, reason::kServiceUnavailable, "the server is currently unable to handle the request"},
    {504, reason::kTimeout, "the server was unable to return a response in the time allotted, but may still be processing the request"},
};

const StatusError* Payload(const base::Error& err) { return err.Find<StatusError>(); }

}  // namespace

base::Error StatusErrorFrom(int http_status, std::string_view body) {
  auto p = std::make_shared<StatusError>();
  p->code = http_status;
  auto doc = json::Parse(body);
  // Valid JSON of another kind is not taken as a Status: the payload's document stays null and the
  // reason comes from the table.
  if (doc.ok() && doc->is_object() && doc->GetString({"kind"}).value_or("") == "Status") {
    p->status = *doc;
    p->reason = std::string(doc->GetString({"reason"}).value_or(""));
    // The whole message stays in the Status document; the error's text, its beginning.
    p->message = base::Shorten(doc->GetString({"message"}).value_or(""));
    // The field is a 32-bit integer: a code it cannot hold leaves the HTTP
    // status, never a wrapped one (4294967700 would read as 404).
    std::optional<int64_t> code = doc->GetInt64({"code"});
    std::optional<int32_t> narrow = code ? base::CheckedCast<int32_t>(*code) : std::nullopt;
    // A code in the body overrides the HTTP status, and 0 counts as absent. This has to happen
    // before the table lookup, which uses the final code: a body with code 409 and no reason
    // becomes a Conflict even under HTTP 500.
    if (narrow && *narrow != 0) p->code = *narrow;
  }
  for (const CodeReason& c : kByCode) {
    if (c.code != p->code) continue;
    // What the server sent is kept; the table only fills gaps, so a 409 with reason
    // "AlreadyExists" does not turn into a Conflict.
    if (p->reason.empty()) p->reason = std::string(c.reason);
    if (p->message.empty()) {
      p->message = std::string(c.text);
      // A short plain-text answer says more than the generic text alone.
      if (!doc.ok() && !body.empty() && body.size() < 512) p->message += base::Sprintf(" (%q)", body);
    }
  }
  // Reached with an empty message only for codes outside the table, such as 418. The reason may
  // then stay empty, and at most 512 bytes of the body are quoted.
  if (p->message.empty()) {
    p->message = base::Sprintf("an error on the server (%q) has prevented the request from succeeding", body.substr(0, 512));
  }
  // Copied, because the payload keeps its own message while the error takes this text.
  std::string text = p->message;
  return base::Error(std::move(text)).WithPayload(std::move(p));
}

// The view points into the payload's string, so it must not outlive that payload. Without a
// StatusError it is empty, which matches none of the predicates below.
std::string_view ReasonOf(const base::Error& err) {
  const StatusError* p = Payload(err);
  return p ? std::string_view(p->reason) : std::string_view();
}

bool IsNotFound(const base::Error& err) { return ReasonOf(err) == reason::kNotFound; }
bool IsAlreadyExists(const base::Error& err) { return ReasonOf(err) == reason::kAlreadyExists; }
bool IsConflict(const base::Error& err) { return ReasonOf(err) == reason::kConflict; }
bool IsInvalid(const base::Error& err) { return ReasonOf(err) == reason::kInvalid; }

}  // namespace kube
