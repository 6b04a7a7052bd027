/*
 * Checks the cluster helpers against a local TLS server, a temporary kubeconfig and inline Cluster
 * documents. The fetch tests share one certificate set and one server process for the whole suite,
 * and pick the server's behaviour through the path they append to its URL. The other two tests are
 * tables that need no server. Failures are compared by the start of their message, because the
 * rest comes from lower layers.
 */
#include "auth/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/base64.h"
#include "base/file.h"
#include "base/strings.h"
#include "http/testing/pki.h"

namespace auth {
namespace {

constexpr std::string_view kPath = "/api/v1/namespaces/kube-public/configmaps/gravotel-info";

// Starting the server is costly compared with a request, so it happens once per suite; the tests
// only read the shared pointers.
class GravotelFetch : public ::testing::Test {
 protected:
  // The certificates come first because the server is started with them. A fatal assertion leaves
  // this function at once, so the pointers not yet set stay null.
  static void SetUpTestSuite() {
    base::Result<http::testing::Pki> pki = http::testing::MakePki();
    ASSERT_TRUE(pki.ok()) << pki.error().Message();
    pki_ = new http::testing::Pki(*pki);
    base::Result<http::testing::Server*> s = http::testing::Server::Start(*pki_, "src/auth/testing/gravotel_server.py");
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server_ = *s;
  }
  // Releases in reverse order of creation. Deleting a null pointer does nothing, so this also
  // holds after a setup that stopped halfway.
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
  }

  // Builds a cluster entry as a kubeconfig holds it. An empty `ca_pem` leaves the field out
  // altogether, which is how the tests reach the case without any authority.
  static json::Value Entry(std::string_view server, std::string_view ca_pem) {
    json::Value e = json::Value::Object();
    e.Set("server", server);
    if (!ca_pem.empty()) e.Set("certificate-authority-data", base::StdEncoding.Encode(ca_pem));
    return e;
  }

  static http::testing::Pki* pki_;
  static http::testing::Server* server_;
};

http::testing::Pki* GravotelFetch::pki_ = nullptr;
http::testing::Server* GravotelFetch::server_ = nullptr;

// Covers how the request URL is built. In the two port cases the server text names port 1, so they
// can succeed only if the override replaces it; the last one also lacks a scheme, which the
// override has to supply.
TEST_F(GravotelFetch, RecordFromTheConfigMap) {
  // The record's cluster name echoes the path the server saw, its issuer the
  // Authorization header.
  struct Case {
    std::string server;
    std::optional<int> port;
    std::string want_path;
  } cases[] = {
      {server_->url(), std::nullopt, std::string(kPath)},
      {server_->url() + "/ ", std::nullopt, std::string(kPath)},  // no double slash
      {server_->url() + "/prefix//", std::nullopt, "/prefix" + std::string(kPath)},
      {"http://127.0.0.1:1/", server_->port(), std::string(kPath)},  // the port override makes it https
      {"127.0.0.1:1", server_->port(), std::string(kPath)},
  };
  for (const Case& c : cases) {
    auto got = GetGravotelInfoFromCluster(Entry(c.server, pki_->ca), c.port);
    // Fatal, since the lines below dereference the result and then the optional in it.
    ASSERT_TRUE(got.ok()) << c.server << ": " << got.error().Message();
    ASSERT_TRUE(got->has_value()) << c.server;
    // The echoed path shows what was really requested: "/prefix//" must arrive as "/prefix"
    // followed by the configmap path, with one slash between them.
    EXPECT_EQ((*got)->ClusterName, c.want_path);
    EXPECT_EQ((*got)->Issuer, "none");  // no credentials sent
    EXPECT_EQ((*got)->IssuerCABundleData, "Q0EK");
    EXPECT_EQ((*got)->ConciergeEndpoint, "");
  }
}

// Separates the three outcomes: no record, a record with empty fields, and an error.
TEST_F(GravotelFetch, AnswersOtherThanARecord) {
  auto missing = GetGravotelInfoFromCluster(Entry(server_->url() + "/missing", pki_->ca));
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  // A 404 is a success whose optional is empty, so callers have to check both levels.
  EXPECT_FALSE(missing->has_value());

  // A configmap without data still yields a record; its fields are just empty.
  auto nodata = GetGravotelInfoFromCluster(Entry(server_->url() + "/nodata", pki_->ca));
  ASSERT_TRUE(nodata.ok());
  ASSERT_TRUE(nodata->has_value());
  EXPECT_EQ((*nodata)->Issuer, "");

  // Each row breaks a different stage: status, body size, body parsing, certificate check,
  // certificate loading and the port override. The last row fails while its URL is parsed, so no
  // host is contacted.
  struct Case {
    std::string server;
    std::string ca;
    std::optional<int> port;
    std::string prefix;  // of the error text
  } cases[] = {
      {server_->url() + "/forbidden", pki_->ca, std::nullopt,
       "failed to get gravotel-info from the cluster. Status code: 403"},
      {server_->url() + "/big", pki_->ca, std::nullopt, "failed to read the response body: "},
      {server_->url() + "/garbled", pki_->ca, std::nullopt, "error parsing http response body: "},
      {server_->url(), pki_->other_ca, std::nullopt, "failed to get gravotel-info from the cluster: "},
      {server_->url(), "not a certificate", std::nullopt, "failed to get gravotel-info from the cluster: "},
      // No authority given: nothing is trusted, not even the system's roots.
      {server_->url(), "", std::nullopt, "failed to get gravotel-info from the cluster: "},
      {"https://h:x", pki_->ca, 443, "failed to override discovery port: parse "},
  };
  for (const Case& c : cases) {
    auto got = GetGravotelInfoFromCluster(Entry(c.server, c.ca), c.port);
    ASSERT_FALSE(got.ok()) << c.server;
    EXPECT_TRUE(base::HasPrefix(got.error().Message(), c.prefix)) << got.error().Message();
    // The status error wraps no cause, so its whole text is known and can be compared exactly.
    if (c.prefix.ends_with("403")) {
      EXPECT_EQ(got.error().Message(), c.prefix);
    }
  }
}

// One file serves the whole table. Its current context is ctx-b, which names the cluster "other";
// that cluster is not defined under "clusters", so the second row also shows that the name is
// taken from the context alone.
TEST(GetClusterNameFromKubeconfigAndContext, Table) {
  base::Result<std::string> dir = base::MkdirTemp("", "auth-kc-");
  ASSERT_TRUE(dir.ok());
  std::string path = *dir + "/config";
  // The returned error is true on failure, hence ASSERT_FALSE for a successful write.
  ASSERT_FALSE(base::WriteFile(path, R"(apiVersion: v1
kind: Config
clusters:
- name: sup
  cluster: {server: "https://10.0.0.1:6443"}
contexts:
- name: ctx-a
  context: {cluster: sup, user: u}
- name: ctx-b
  context: {cluster: other, user: u}
current-context: ctx-b
users:
- name: u
  user: {token: t}
)", 0600));
  struct Case {
    std::string path;
    const char* context;
    bool ok;
    // The expected name when `ok` is set, otherwise the start of the error message.
    std::string want;
  } cases[] = {
      {path, "ctx-a", true, "sup"},
      {path, "", true, "other"},
      {path, "nope", false, "unable to find cluster name from kubeconfig file: \"" + path + "\""},
      {*dir + "/absent", "", false, "failed to load kubeconfig file from \"" + *dir + "/absent\": "},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = GetClusterNameFromKubeconfigAndContext(c.path, c.context);
    // Fatal on a mismatch, because the branches below read either the value or the error.
    ASSERT_EQ(got.ok(), c.ok) << c.context;
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_TRUE(base::HasPrefix(got.error().Message(), c.want)) << got.error().Message();
    }
  }
  EXPECT_FALSE(base::RemoveAll(*dir));
}

// Walks through the choice of variable. In the second row both known names are present and the
// first one wins; in the third an unknown name is passed over, and a "kubernetes" value without
// the list gives an empty result, not an error.
TEST(GetFqdnVariableFromClusterObject, Table) {
  struct Case {
    const char* cluster;
    // Sets SKIP_FQDN_RESOLUTION for the row. The row using it has a valid list, so its empty
    // result can only come from the variable.
    bool skip_env;
    std::vector<std::string> want;
    const char* error_prefix;  // nullptr: success
  } cases[] = {
      {R"({"spec":{"topology":{"variables":[{"name":"kubernetes","value":{"endpointFQDNs":["a.example","b.example"]}}]}}})",
       false, {"a.example", "b.example"}, nullptr},
      {R"({"spec":{"topology":{"variables":[{"name":"kubeAPIServerFQDNs","value":["x.example"]},
                                            {"name":"kubernetes","value":{"endpointFQDNs":["a.example"]}}]}}})",
       false, {"x.example"}, nullptr},
      {R"({"spec":{"topology":{"variables":[{"name":"other","value":1},{"name":"kubernetes","value":{}}]}}})", false,
       {}, nullptr},
      {R"({"spec":{"topology":{"variables":[{"name":"kubeAPIServerFQDNs","value":["x.example"]}]}}})", true, {},
       nullptr},
      {R"({"spec":{"topology":{}}})", false, {}, nullptr},
      {R"({"spec":{}})", false, {}, nullptr},
      {R"({"spec":{"topology":{"variables":[{"name":"kubeAPIServerFQDNs","value":{"a":1}}]}}})", false, {},
       R"(failed to unmarshal fqdnvariable from value {"a":1}: )"},
      {R"({"spec":{"topology":{"variables":[{"name":"kubernetes","value":{"endpointFQDNs":"a"}}]}}})", false, {},
       R"(failed to unmarshal kubernetsvariable from value {"endpointFQDNs":"a"}: )"},
  };
  for (const Case& c : cases) {
    if (c.skip_env) {
      setenv("SKIP_FQDN_RESOLUTION", "1", 1);
    } else {
      // Clears what an earlier row or the calling environment left behind, which would empty the
      // results.
      unsetenv("SKIP_FQDN_RESOLUTION");
    }
    base::Result<json::Value> cluster = json::Parse(c.cluster);
    ASSERT_TRUE(cluster.ok());
    base::Result<std::vector<std::string>> got = GetFqdnVariableFromClusterObject(*cluster);
    if (c.error_prefix == nullptr) {
      ASSERT_TRUE(got.ok()) << c.cluster << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.cluster;
    } else {
      ASSERT_FALSE(got.ok()) << c.cluster;
      EXPECT_TRUE(base::HasPrefix(got.error().Message(), c.error_prefix)) << got.error().Message();
    }
  }
  // The environment belongs to the process, so it is cleared for tests that run later.
  unsetenv("SKIP_FQDN_RESOLUTION");
}

}  // namespace
}  // namespace auth
