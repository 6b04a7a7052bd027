/*
 * Turns HTTP answers into errors with StatusErrorFrom and checks what a caller can read back: the
 * message, the reason, the code, and the payload found through a wrapped error. Two tables drive
 * the one test, the first over whole bodies and the second over the code field alone. The checks
 * after them cover a very long message and the predicates that ask for one reason.
 */
#include "kube/status.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace kube {
namespace {

TEST(StatusError, DecodesTheServersStatus) {
  struct Case {
    int code;
    std::string body;
    std::string_view reason;
    std::string message;
  };
  // The 400 row carries an empty reason, which counts as absent: the code decides the reason,
  // while the message still comes from the body. Among the fallback rows, a plain text body is
  // quoted in the message, but an empty body and {} add nothing to it.
  const Case cases[] = {
      {404, R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"configmaps \"x\" not found","reason":"NotFound","code":404})",
       reason::kNotFound, "configmaps \"x\" not found"},
      {409, R"({"kind":"Status","status":"Failure","message":"Operation cannot be fulfilled on configmaps \"x\": the object has been modified; please apply your changes to the latest version and try again","reason":"Conflict","code":409})",
       reason::kConflict,
       "Operation cannot be fulfilled on configmaps \"x\": the object has been modified; please apply your changes to "
       "the latest version and try again"},
      {400, R"({"kind":"Status","status":"Failure","message":"admission webhook \"v.example\" denied the request: no","reason":"","code":400})",
       reason::kBadRequest, "admission webhook \"v.example\" denied the request: no"},
      {422, R"({"kind":"Status","message":"X.y \"n\" is invalid: spec: Required value","reason":"Invalid","code":422})",
       reason::kInvalid, "X.y \"n\" is invalid: spec: Required value"},
      {403, R"({"kind":"Status","message":"forbidden: nope","reason":"Forbidden","code":403})", reason::kForbidden,
       "forbidden: nope"},
      // Answers that are not a Status fall back on the HTTP code.
      {401, "Unauthorized", reason::kUnauthorized,
       "the server has asked for the client to provide credentials (\"Unauthorized\")"},
      {404, "", reason::kNotFound, "the server could not find the requested resource"},
      {503, "{}", reason::kServiceUnavailable, "the server is currently unable to handle the request"},
      {418, "teapot", reason::kUnknown, "an error on the server (\"teapot\") has prevented the request from succeeding"},
  };
  for (const Case& c : cases) {
    base::Error e = StatusErrorFrom(c.code, c.body);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), c.message) << c.body;
    EXPECT_EQ(ReasonOf(e), c.reason) << c.body;
    base::Error wrapped = base::Wrap(e, "unable to get cluster");
    EXPECT_EQ(ReasonOf(wrapped), c.reason) << "wrapping keeps the payload";
    // Stops the test on null, since the next check dereferences the same lookup.
    ASSERT_NE(wrapped.Find<StatusError>(), nullptr);
    EXPECT_EQ(wrapped.Find<StatusError>()->code, c.code);
  }
  // The Status's code stands for the HTTP status when a 32-bit integer holds
  // it; any other code leaves the HTTP status.
  struct CodeCase {
    int http;
    // JSON text spliced in without quotes, so a row can hold a number too large for int, a
    // fraction, or a string that brings its own quotes.
    std::string code;
    int want;
    std::string_view reason;
  };
  // Both limits of a 32-bit integer are accepted and the value one past each is refused.
  // 18446744073709552020 is 2^64 + 404, so cutting it down to 64 or 32 bits would give a false
  // NotFound.
  const CodeCase codes[] = {
      {500, "404", 404, reason::kNotFound},
      {500, "0", 500, reason::kInternalError},
      {500, "2147483647", 2147483647, reason::kUnknown},
      {500, "-2147483648", -2147483648, reason::kUnknown},
      {500, "2147483648", 500, reason::kInternalError},
      {500, "-2147483649", 500, reason::kInternalError},
      {500, "4294967700", 500, reason::kInternalError},  // 404 once wrapped to 32 bits
      {503, "4294967296", 503, reason::kServiceUnavailable},
      {500, "18446744073709552020", 500, reason::kInternalError},
      {500, "404.5", 500, reason::kInternalError},
      {500, "\"404\"", 500, reason::kInternalError},
  };
  for (const CodeCase& c : codes) {
    // The body has no reason field, so the reason shows which code won: HTTP 500 with 404 in the
    // body gives kNotFound, and with 2147483648 it stays kInternalError.
    base::Error e = StatusErrorFrom(c.http, R"({"kind":"Status","status":"Failure","message":"m","code":)" + c.code + "}");
    ASSERT_NE(e.Find<StatusError>(), nullptr);
    EXPECT_EQ(e.Find<StatusError>()->code, c.want) << c.code;
    EXPECT_EQ(ReasonOf(e), c.reason) << c.code;
    EXPECT_EQ(IsNotFound(e), c.want == 404) << c.code;
  }

  // A message of any size stays one readable text; the Status document keeps it whole.
  const std::string huge(200000, 'x');
  base::Error big = StatusErrorFrom(
      422, R"({"kind":"Status","message":")" + huge + R"(TAIL","reason":"Invalid","code":422})");
  // The 4 counts the bytes of TAIL: the message is 200004 bytes long, and the suffix tells how
  // many of them lie beyond base::kShownTextBytes.
  EXPECT_EQ(big.Message(), std::string(base::kShownTextBytes, 'x') + "... (" +
                               std::to_string(huge.size() + 4 - base::kShownTextBytes) + " more bytes)");
  EXPECT_TRUE(IsInvalid(big));
  EXPECT_EQ(big.Find<StatusError>()->status.GetString({"message"}).value_or(""), huge + "TAIL");
  base::Error nf = StatusErrorFrom(404, "");
  EXPECT_TRUE(IsNotFound(nf));
  EXPECT_FALSE(IsConflict(nf) || IsAlreadyExists(nf) || IsInvalid(nf));
  // The predicates go by the payload, so an error made from the same words alone is not a
  // NotFound.
  EXPECT_FALSE(IsNotFound(base::Error("configmaps \"x\" not found")));
}

}  // namespace
}  // namespace kube
