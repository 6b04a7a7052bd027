#include "tarn25/fault/fault.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/format.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/ManagedObjectNotFound.h"
#include "tarn25/types/types/NoPermission.h"
#include "tarn25/types/types/NotAuthenticated.h"
#include "tarn25/types/types/SystemError.h"

namespace tarn25::fault {
namespace {

using types::BaseMethodFault;

base::Error SoapFault(const rt::Any& detail) {
  soap::Fault f;
  f.Code = "ServerFaultCode";
  f.String = "denied";
  f.Detail.Fault = detail;
  return soap::WrapSoapFault(f);
}

// A typed fault whose faultCause holds `cause`.
template <class F>
F CausedBy(const BaseMethodFault& cause) {
  F f;
  types::LocalizedMethodFault& l = f.FaultCause.emplace();
  l.Fault = cause;
  return f;
}

struct Localized : types::HasLocalizedMethodFault {
  types::LocalizedMethodFault f;
  const types::LocalizedMethodFault& GetLocalizedMethodFault() const override { return f; }
};

struct MatchesEverything : Matcher {
  bool IsFault(const rt::Type*) const override { return true; }
};

TEST(Fault, Is) {
  const rt::Type* not_auth = rt::TypeOf<types::NotAuthenticated>();
  const rt::Type* no_perm = rt::TypeOf<types::NoPermission>();
  base::Error soap_err = SoapFault(types::NotAuthenticated());
  auto localized = std::make_shared<Localized>();
  localized->f.Fault = types::NotAuthenticated();
  struct Case {
    std::string name;
    base::Error err;
    const rt::Type* target;
    bool want;
  } cases[] = {
      {"soap fault", soap_err, not_auth, true},
      {"wrapped soap fault", base::Wrap(soap_err, "login"), not_auth, true},
      {"soap fault through %w", base::Errorf("call failed: %w", base::Wrap(soap_err, "x")), not_auth, true},
      {"soap fault without detail", SoapFault(rt::Any()), not_auth, false},
      {"api fault", soap::WrapTarnFault(types::ManagedObjectNotFound()), rt::TypeOf<types::ManagedObjectNotFound>(),
       true},
      {"in a fault's cause", soap::WrapTarnFault(CausedBy<types::SystemError>(types::NotAuthenticated())), not_auth,
       true},
      {"in a cause's cause",
       SoapFault(CausedBy<types::SystemError>(CausedBy<types::SystemError>(types::NotAuthenticated()))), not_auth, true},
      {"empty cause", soap::WrapTarnFault(types::SystemError()), not_auth, false},
      {"the type it extends", soap_err, no_perm, false},
      {"a type extending it", SoapFault(types::NoPermission()), not_auth, false},
      {"second of joined errors", base::Error::Aggregate({base::Error("a"), base::Wrap(soap_err, "b")}), not_auth, true},
      {"none of joined errors", base::Error::Aggregate({base::Error("a"), base::Error("b")}), not_auth, false},
      {"plain error", base::Error("NotAuthenticated"), not_auth, false},
      {"localized fault", base::Error("x").WithPayload(localized), not_auth, true},
      {"localized fault first", base::Wrap(soap_err, "y").WithPayload(localized), no_perm, false},
      {"matcher", base::Error("x").WithPayload(std::make_shared<MatchesEverything>()), no_perm, true},
      {"holder under a newer payload", soap_err.WithPayload(std::make_shared<soap::EmptyReply>()), not_auth, true},
      {"no error", base::Error(), not_auth, false},
      {"no target", base::Error("x"), nullptr, false},
      {"neither", base::Error(), nullptr, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Is(c.err, c.target), c.want) << c.name;

  EXPECT_TRUE(Is<types::NotAuthenticated>(soap_err));
  EXPECT_FALSE(Is<types::NoPermission>(soap_err));
  // A target value matches by its type, whatever its contents.
  types::NotAuthenticated other;
  other.PrivilegeId = "Sessions.Terminate";
  EXPECT_TRUE(Is(soap_err, BaseMethodFault(other)));
  EXPECT_TRUE(Is(base::Error(), BaseMethodFault()));
  EXPECT_FALSE(Is(soap_err, BaseMethodFault()));
}

}  // namespace
}  // namespace tarn25::fault
