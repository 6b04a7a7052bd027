// The exclusive-canonical form of a SAML 2.0 assertion, written from its
// decoded records (a token embedded in a signed token request is digested
// in this form while it travels unchanged).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarn25::sts::internal {

namespace saml {
struct Assertion;
}  // namespace saml

// Enters the condition records under "BaseCondition",
// "del:DelegationRestrictionType" and "rsa:RenewRestrictionType" into the
// management API's type registry; done once at start-up.
void RegisterConditionTypes();

// Decodes an assertion; condition elements find their records by xsi:type
// through the type registry.
base::Error Unmarshal(std::string_view data, saml::Assertion* a);

// Writes the canonical form of the assertion `token` to `out`. A token that
// does not decode gives the decoder's error, and `out` holds the form of
// whatever was decoded.
base::Error AssertionC14N(std::string_view token, std::string* out);

}  // namespace tarn25::sts::internal
