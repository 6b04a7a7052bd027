#include "tarn25/object/datastore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tarn25::object {
namespace {

// A client of a single host or a management server that is never called.
std::shared_ptr<client::Client> Offline(const char* api_type) {
  auto c = std::make_shared<client::Client>();
  c->SoapClient = *soap::Client::New("https://h.example:8443/sdk", false);
  c->ServiceContent.About.ApiType = api_type;
  return c;
}

TEST(DatastoreTest, NoTicketFromASingleHost) {
  setenv("TESSOLY_USE_SERVICE_TICKET", "1", 1);
  types::ManagedObjectReference r;
  r.Type = "Datastore";
  r.Value = "ds-1";
  Datastore ds = NewDatastore(Offline("HostAgent"), r);
  ds.SetInventoryPath("/dc1/datastore/ds 1");
  ds.DatacenterPath = "/dc1";
  // The switch is on, yet a single host gives no ticket and is not asked for one.
  auto t = ds.ServiceTicket(base::Context::Background(), "a/b.txt", "GET");
  unsetenv("TESSOLY_USE_SERVICE_TICKET");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_FALSE(t->ticket);
  EXPECT_EQ(t->url.String(), "https://h.example:8443/folder/a/b.txt?dcPath=%2Fdc1&dsName=ds+1");

  soap::Download mine;
  mine.Method = "HEAD";
  mine.Headers = {{"X-A", "1"}};
  auto d = ds.DownloadTicket(base::Context::Background(), "f", &mine);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->second.Method, "HEAD");
  EXPECT_EQ(d->second.Headers.at("X-A"), "1");
  EXPECT_FALSE(d->second.Ticket);
  EXPECT_FALSE(d->second.Close);
  auto u = ds.UploadTicket(base::Context::Background(), "f", nullptr);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->second.Method, "PUT");
  EXPECT_EQ(u->second.Type, "application/octet-stream");
}

// TESSOLY_DATASTORE_ACCESS_SCHEME counts as it is when the URL is made, not
// as it was when the client was built; a scheme set in the client's settings
// stands in its place.
TEST(DatastoreTest, AccessSchemeIsReadWhenTheURLIsMade) {
  constexpr const char* kName = "TESSOLY_DATASTORE_ACCESS_SCHEME";
  types::ManagedObjectReference r;
  r.Type = "Datastore";
  r.Value = "ds-1";
  struct Case {
    const char* at_build;  // null: unset
    const char* at_url;
    const char* scheme;
  } cases[] = {
      {nullptr, "http", "http"},  {"http", nullptr, "https"}, {"http", "", "https"},
      {nullptr, "https", "https"}, {"https", "http", "http"}, {"http", "ftp", "ftp"},
  };
  auto set = [&](const char* value) { value != nullptr ? setenv(kName, value, 1) : unsetenv(kName); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.at_build ? c.at_build : "<unset>") + " then " + (c.at_url ? c.at_url : "<unset>"));
    set(c.at_build);
    std::shared_ptr<client::Client> api = Offline("VirtualCenter");
    Datastore ds = NewDatastore(api, r);
    set(c.at_url);
    base::URL u = ds.NewURL("a/b.txt");
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, "h.example:8443");
    EXPECT_EQ(u.path, "/folder/a/b.txt");

    soap::Settings s = api->SoapClient->Settings();
    s.DatastoreAccessScheme = "https";
    api->SoapClient->SetSettings(std::move(s));
    EXPECT_EQ(ds.NewURL("a/b.txt").scheme, "https");
    unsetenv(kName);
  }
}

}  // namespace
}  // namespace tarn25::object
