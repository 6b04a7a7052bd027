#include "tarn25/client/client.h"

#include <gtest/gtest.h>

#include "tarn25/methods/methods.h"
#include "tarn25/types/types/RetrieveServiceContentResponse.h"

namespace tarn25::client {
namespace {

// Answers RetrieveServiceContent from a record, or fails.
class ContentTripper : public soap::RoundTripper {
 public:
  types::ServiceContent content;
  base::Error fail;
  int calls = 0;
  base::Error RoundTrip(const base::Context&, const soap::HasFault& req, soap::HasFault& res) override {
    ++calls;
    if (fail) return fail;
    if (req.Describe().name != "RetrieveServiceContent") return base::Error("unexpected " + std::string(req.Describe().name));
    static_cast<types::RetrieveServiceContentResponse*>(res.Response())->Returnval = content;
    return {};
  }
};

TEST(APIClient, ServiceContentAndKinds) {
  for (std::string api_type : {"Fernwald", "HostAgent"}) {
    auto rt = std::make_shared<ContentTripper>();
    rt->content.About.ApiType = api_type;
    types::ManagedObjectReference sm;
    sm.Type = sm.Value = "SessionManager";
    rt->content.SessionManager = sm;
    auto c = Client::New(base::Context::Background(), rt);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    EXPECT_EQ((*c)->IsVQ(), api_type == "Fernwald");
    EXPECT_EQ((*c)->SoapClient, nullptr);  // built over another kind of round tripper
    EXPECT_FALSE((*c)->Valid());
    EXPECT_EQ(rt->calls, 1);
    EXPECT_EQ(Client::Path(), "/sdk");
  }
  auto failing = std::make_shared<ContentTripper>();
  failing->fail = base::Error("ServerFaultCode: no");
  auto c = Client::New(base::Context::Background(), failing);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(), "ServerFaultCode: no");
}

TEST(APIClient, CompletesTheSoapClientsSettings) {
  struct Case {
    std::string ns, version, want_ns, want_version;
  } cases[] = {
      {"", "", "urn:tarn25", "8.0.3.0"},
      {"tarn25", "", "urn:tarn25", "8.0.3.0"},
      {"urn:other", "7.0.3.0", "urn:other", "7.0.3.0"},
  };
  for (const Case& c : cases) {
    // Nothing listens there: the settings are completed before the call fails.
    auto sc = soap::Client::New("https://127.0.0.1:1/sdk", false);
    (*sc)->Namespace = c.ns;
    (*sc)->Version = c.version;
    auto api = Client::New(base::Context::Background(), *sc);
    EXPECT_FALSE(api.ok());
    EXPECT_EQ((*sc)->Namespace, c.want_ns);
    EXPECT_EQ((*sc)->Version, c.want_version);
  }
}

}  // namespace
}  // namespace tarn25::client
