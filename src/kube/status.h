// Failed API requests as errors.
//
//   auto pod = client->Get(ctx, kube::Pods, "ns", "web");
//   if (kube::IsNotFound(pod.error())) ...
//   if (const kube::StatusError* s = pod.error().Find<kube::StatusError>()) s->reason;
//
// A failed request becomes a base::Error whose text is the server's Status
// message word for word ("pods \"web\" not found"; an admission denial keeps
// its "denied the request"), with a StatusError payload carrying the reason,
// the HTTP code and the Status document. A message longer than
// base::kShownTextBytes is shortened (base::Shorten) in the text and in
// StatusError::message; the Status document keeps it whole. When the answer is not a Status the
// reason follows from the HTTP code and the text says what the code means.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace kube {

// Reasons as the API server writes them.
namespace reason {
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kConflict = "Conflict";
inline constexpr std::string_view kForbidden = "Forbidden";
inline constexpr std::string_view kUnauthorized = "Unauthorized";
inline constexpr std::string_view kInvalid = "Invalid";
inline constexpr std::string_view kBadRequest = "BadRequest";
inline constexpr std::string_view kMethodNotAllowed = "MethodNotAllowed";
inline constexpr std::string_view kGone = "Gone";
inline constexpr std::string_view kTimeout = "Timeout";
inline constexpr std::string_view kTooManyRequests = "TooManyRequests";
inline constexpr std::string_view kRequestEntityTooLarge = "RequestEntityTooLarge";
inline constexpr std::string_view kUnsupportedMediaType = "UnsupportedMediaType";
inline constexpr std::string_view kInternalError = "InternalError";
inline constexpr std::string_view kServiceUnavailable = "ServiceUnavailable";
inline constexpr std::string_view kUnknown = "";
}  // namespace reason

struct StatusError : base::ErrorPayload {
  std::string reason;   // one of reason::k*, or what the server sent
  int code = 0;         // HTTP status
  std::string message;  // the error's text
  json::Value status;   // the Status document (null when the answer was not one)
};

// The error for a failed answer (`http_status` >= 400, or a Status document
// with "status": "Failure").
base::Error StatusErrorFrom(int http_status, std::string_view body);

// The reason of the StatusError in `err`'s chain, or empty.
std::string_view ReasonOf(const base::Error& err);
bool IsNotFound(const base::Error& err);
bool IsAlreadyExists(const base::Error& err);
bool IsConflict(const base::Error& err);
bool IsInvalid(const base::Error& err);

}  // namespace kube
