/*
 * Checks the shortening of endpoints on its own, and getWBQInforamtion against real files in a
 * temporary folder named after the process id. The fixture writes two kubeconfig files and a
 * client configuration, then points HOME and QEL_CONFIG at the folder, because the code under test
 * finds its configuration through these variables. The tests differ only in the context record
 * they pass in.
 */
#include "cmd/cluster/wbq.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "config/config.h"

namespace cluster {
namespace {

TEST(WBQTest, EndpointToFqdn) {
  struct Case {
    std::string endpoint, want;
  } cases[] = {
      {"https://qela.example.com:8443/some/path?x=1", "https://qela.example.com:8443"},
      {"https://10.0.0.5", "https://10.0.0.5"},
      {"http://[::1]:443/", "http://[::1]:443"},
  };
  for (const Case& c : cases) {
    auto got = EndpointToFqdn(c.endpoint);
    ASSERT_TRUE(got.ok()) << c.endpoint << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // The port is not a number, so the parse fails. rfind with position 0 can match only at the
  // start, which leaves the parser's own reason after the last colon unchecked.
  auto bad = EndpointToFqdn("https://host:port/");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("Unable parse the qel context cluster endpoint: https://host:port/: ", 0),
            0u)
      << bad.error().Message();
}

class WBQContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wbq-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The cluster named other comes first and has data of its own, so code that took the first
    // entry instead of the one sup-ctx names would return other-ca and fail the test.
    Write("kubeconfig",
          "apiVersion: v1\nkind: Config\nclusters:\n"
          "- name: other\n  cluster:\n    server: https://o\n    certificate-authority-data: " +
              base::StdEncoding.Encode("other-ca") +
              "\n- name: sup\n  cluster:\n    server: https://s\n    certificate-authority-data: " +
              base::StdEncoding.Encode("the-ca") +
              "\ncontexts:\n- name: sup-ctx\n  context:\n    cluster: sup\n    user: u\n"
              "users:\n- name: u\n  user:\n    token: t\n");
    // This one loads without error but lists no clusters, which leads to the "failed to get
    // cluster information" branch.
    Write("empty-kubeconfig", "apiVersion: v1\nkind: Config\n");
    // Only the parent context is in the file; the child contexts are built in memory by Context().
    Write("config.yaml",
          "contexts:\n"
          "  - name: tenant\n    contextType: yonderlake\n"
          "    additionalMetadata:\n      tenantName: acme\n");
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("QEL_CONFIG", (dir_ / "config.yaml").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Leaves the metadata empty, so that each test adds just the keys its case depends on. The first
  // argument is a file name inside dir_, not a path.
  config::Context Context(const std::string& kubeconfig, const std::string& endpoint) {
    config::Context c;
    c.Name = "ns-ctx";
    c.ContextType = "yonderlake";
    c.ClusterOpts = config::ClusterServer{.Endpoint = endpoint, .Path = (dir_ / kubeconfig).string(),
                                          .Context = "sup-ctx"};
    return c;
  }

  std::filesystem::path dir_;
};

TEST_F(WBQContextTest, TenantFromParentFqdnFromItself) {
  config::Context c = Context("kubeconfig", "https://child.example:443/path");
  c.AdditionalMetadata.Set("namespaceName", "ns-1");
  // The child's own tenantName must lose to the parent's acme, while the endpoint and the
  // namespace must still come from the child.
  c.AdditionalMetadata.Set("tenantName", "own");
  c.AdditionalMetadata.Set("parentContextName", "tenant");
  auto info = getWBQInforamtion(c);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->QelaTenantName, "acme");
  EXPECT_EQ(info->QelaFqdn, "https://child.example:443");
  EXPECT_EQ(info->CertificateAuthorityData, "the-ca");
  EXPECT_EQ(info->Namespace, "ns-1");
}

// Each context stops at a different step: no_clusters while its kubeconfig is read, lost_parent at
// the parent lookup, and no_ns, which passes both, at the namespace.
TEST_F(WBQContextTest, Failures) {
  config::Context no_ns = Context("kubeconfig", "https://x");
  config::Context no_clusters = Context("empty-kubeconfig", "https://x");
  no_clusters.AdditionalMetadata.Set("namespaceName", "ns-1");
  config::Context lost_parent = no_ns;
  lost_parent.AdditionalMetadata.Set("namespaceName", "ns-1");
  lost_parent.AdditionalMetadata.Set("parentContextName", "gone");
  struct Case {
    config::Context ctx;
    std::string want;
  } cases[] = {
      {no_ns, "it is on a non-ns context,  please switch to a qela namespace context"},
      {no_clusters, "failed to get cluster information"},
      {lost_parent, "context gone not found"},
  };
  for (const Case& c : cases) {
    auto info = getWBQInforamtion(c.ctx);
    ASSERT_FALSE(info.ok()) << c.want;
    // The whole message is compared, so getWBQInforamtion has to hand these errors on without
    // wrapping them.
    EXPECT_EQ(info.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace cluster
