#include "auth/auth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "base/process.h"
#include "json/value.h"

namespace auth {
namespace {

json::Value Entry(std::string_view server) {
  json::Value e = json::Value::Object();
  e.Set("server", server);
  e.Set("certificate-authority-data", base::StdEncoding.Encode("-----BEGIN CERTIFICATE-----\nMIIB\n"));
  e.Set("tls-server-name", "kept.example");
  return e;
}

gravotelinfo::GravotelInfo Info() {
  gravotelinfo::GravotelInfo info;
  info.Issuer = "https://issuer.example";
  info.IssuerCABundleData = "SVNTVUVSLUNB";
  return info;
}

std::vector<std::string> Args(const kube::Kubeconfig& cfg, std::string_view user) {
  std::vector<std::string> out;
  const json::Value* u = cfg.User(user);
  if (u == nullptr) return out;
  for (const json::Value& a : u->Find({"exec", "args"})->items()) out.emplace_back(a.string_value());
  return out;
}

class EnvGuard {
 public:
  EnvGuard() {
    unsetenv("QEL_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER");
    unsetenv("ORRIN_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER");
  }
  ~EnvGuard() {
    unsetenv("QEL_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER");
    unsetenv("ORRIN_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER");
  }
};

TEST(GetQelGravotelKubeconfig, ShapeOfTheDocument) {
  EnvGuard env;
  json::Value entry = Entry("https://10.0.0.5:6443");
  base::Result<kube::Kubeconfig> cfg = GetQelGravotelKubeconfig(entry, Info(), "wc-1", "ns-1", "aud-1", "");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();

  EXPECT_EQ(cfg->ClusterNames(), std::vector<std::string>{"ns-1-wc-1"});
  EXPECT_EQ(cfg->UserNames(), std::vector<std::string>{"qel-cli-ns-1-wc-1"});
  EXPECT_EQ(cfg->ContextNames(), std::vector<std::string>{"qel-cli-ns-1-wc-1@ns-1-wc-1"});
  EXPECT_EQ(cfg->CurrentContext(), "qel-cli-ns-1-wc-1@ns-1-wc-1");
  EXPECT_EQ(*cfg->Cluster("ns-1-wc-1"), entry);  // the entry as given, with what it carries

  json::Value want_ctx = json::Value::Object();
  want_ctx.Set("cluster", "ns-1-wc-1");
  want_ctx.Set("user", "qel-cli-ns-1-wc-1");
  EXPECT_EQ(*cfg->Context("qel-cli-ns-1-wc-1@ns-1-wc-1"), want_ctx);

  const json::Value& user = *cfg->User("qel-cli-ns-1-wc-1");
  ASSERT_EQ(user.size(), 1u);
  const json::Value& exec = *user.Find("exec");
  EXPECT_EQ(exec.GetString({"apiVersion"}), "client.authentication.k8s.io/v1beta1");
  EXPECT_EQ(exec.GetString({"command"}), "qel");
  EXPECT_TRUE(exec.Find("env")->is_array());
  EXPECT_TRUE(exec.Find("env")->empty());
  EXPECT_EQ(exec.GetBool({"provideClusterInfo"}), false);
  EXPECT_EQ(exec.Find("installHint"), nullptr);
  EXPECT_EQ(exec.Find("interactiveMode"), nullptr);
  EXPECT_EQ(cfg->doc().GetString({"kind"}), "Config");
  EXPECT_TRUE(cfg->doc().Find("preferences")->empty());

  std::vector<std::string> want = {
      "gravotel-auth",
      "login",
      "--enable-concierge",
      "--concierge-authenticator-name=zel-jwt-authenticator",
      "--concierge-authenticator-type=jwt",
      "--concierge-is-cluster-scoped=true",
      "--concierge-endpoint=https://10.0.0.5:6443",
      "--concierge-ca-bundle-data=" + std::string(entry.GetString({"certificate-authority-data"}).value()),
      "--issuer=https://issuer.example",
      "--scopes=offline_access,openid,gravotel:request-audience,username,groups",
      "--ca-bundle-data=SVNTVUVSLUNB",
      "--request-audience=aud-1",
  };
  EXPECT_EQ(Args(*cfg, "qel-cli-ns-1-wc-1"), want);

  // The file form reads back as the same document.
  base::Result<std::string> text = cfg->Serialize();
  ASSERT_TRUE(text.ok());
  base::Result<kube::Kubeconfig> back = kube::Kubeconfig::Parse(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->doc(), cfg->doc());
}

TEST(GetQelGravotelKubeconfig, ConciergeEndpointTakesTheFqdn) {
  EnvGuard env;
  struct Case {
    const char* server;
    const char* fqdn;
    const char* want;
  } cases[] = {
      {"https://10.0.0.5:6443", "wc-1.example.com", "--concierge-endpoint=https://wc-1.example.com:6443"},
      {"https://10.0.0.5:6443", "", "--concierge-endpoint=https://10.0.0.5:6443"},
      {"https://10.0.0.5", "wc-1.example.com", "--concierge-endpoint=https://wc-1.example.com:"},
      {"not a url:/", "", "--concierge-endpoint=not a url:/"},
      {"https://[fd00::5]:6443", "wc-1.example.com", "--concierge-endpoint=https://wc-1.example.com:6443"},
      // An address in the FQDN's place: in brackets, so that the port stays apart.
      {"https://10.0.0.5:6443", "fd00::10", "--concierge-endpoint=https://[fd00::10]:6443"},
  };
  for (const Case& c : cases) {
    json::Value entry = Entry(c.server);
    base::Result<kube::Kubeconfig> cfg = GetQelGravotelKubeconfig(entry, Info(), "wc-1", "ns-1", "a", c.fqdn);
    ASSERT_TRUE(cfg.ok()) << c.server;
    EXPECT_EQ(Args(*cfg, "qel-cli-ns-1-wc-1")[6], c.want);
    EXPECT_EQ(cfg->Cluster("ns-1-wc-1")->GetString({"server"}), c.server);
  }
  base::Result<kube::Kubeconfig> bad = GetQelGravotelKubeconfig(Entry("https://h:x"), Info(), "wc-1", "ns-1", "a", "f");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            R"(unable parse the conciergeEndpoint https://h:x: parse "https://h:x": invalid port ":x" after host)");
}

TEST(GravotelKubeconfigByCLIType, SkipBrowserFollowsTheFlavoursVariable) {
  struct Case {
    const char* flavour;
    const char* qel_env;    // nullptr: unset
    const char* orrin_env;  // nullptr: unset
    bool skip;
  } cases[] = {
      {"qel", "1", nullptr, true},
      {"qel", "", nullptr, false},
      {"qel", nullptr, "1", false},
      {"orrin", nullptr, "1", true},
      {"orrin", "1", nullptr, false},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    if (c.qel_env) setenv("QEL_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER", c.qel_env, 1);
    if (c.orrin_env) setenv("ORRIN_CLI_GRAVOTEL_AUTH_LOGIN_SKIP_BROWSER", c.orrin_env, 1);
    base::Result<kube::Kubeconfig> cfg =
        gravotelKubeconfigByCLIType(Entry("https://h:6443"), Info(), "wc-1", "ns-1", "a", "", c.flavour);
    ASSERT_TRUE(cfg.ok());
    std::string user = std::string(c.flavour) + "-cli-ns-1-wc-1";
    std::vector<std::string> args = Args(*cfg, user);
    ASSERT_EQ(args.size(), c.skip ? 13u : 12u) << c.flavour;
    EXPECT_EQ(args.back() == "--skip-browser", c.skip);
    EXPECT_EQ(cfg->User(user)->GetString({"exec", "command"}), c.flavour);
    EXPECT_EQ(cfg->CurrentContext(), user + "@ns-1-wc-1");
  }
}

TEST(GetQelGravotelKubeconfigForWBQ, NamesAndArguments) {
  ClusterGravotelInfoForWBQ cluster;
  cluster.ClusterInfo = Entry("https://10.0.0.5:6443");
  cluster.CapiCluster["metadata"]["name"] = "wc-1";
  cluster.CapiCluster["metadata"]["uid"] = "0b1c-uid";
  std::string ca(cluster.ClusterInfo.GetString({"certificate-authority-data"}).value());

  struct Case {
    const char* ca_bytes;
    const char* fqdn;
    std::vector<std::string> want;
  } cases[] = {
      {"", "",
       {"qela-auth", "login", "--concierge-endpoint=https://10.0.0.5:6443", "--qelaEndpoint=https://qela.example",
        "--concierge-ca-bundle-data=" + ca, "--qela-tenant-name=tenant-a", "--workload-cluster-uuid=0b1c-uid",
        "--workload-cluster-name=wc-1"}},
      {"sup-ca", "wc.example",
       {"qela-auth", "login", "--concierge-endpoint=https://wc.example:6443", "--qelaEndpoint=https://qela.example",
        "--concierge-ca-bundle-data=" + ca, "--qela-tenant-name=tenant-a", "--workload-cluster-uuid=0b1c-uid",
        "--workload-cluster-name=wc-1", "--qela-ca-certificate=" + base::StdEncoding.Encode("sup-ca")}},
  };
  for (const Case& c : cases) {
    WBQInformation info{.QelaTenantName = "tenant-a",
                        .QelaFqdn = "https://qela.example",
                        .CertificateAuthorityData = c.ca_bytes,
                        .Namespace = "ns-1"};
    base::Result<kube::Kubeconfig> cfg = GetQelGravotelKubeconfigForWBQ(cluster, info, c.fqdn);
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->ClusterNames(), std::vector<std::string>{"wc-1-ns-1"});
    EXPECT_EQ(cfg->CurrentContext(), "qel-cli-wc-1-ns-1@wc-1-ns-1");
    EXPECT_EQ(Args(*cfg, "qel-cli-wc-1-ns-1"), c.want);
    EXPECT_EQ(cfg->User("qel-cli-wc-1-ns-1")->GetString({"exec", "command"}), "qel");
  }
}

// The real kubectl reads the file form and sees the same user and context.
TEST(GetQelGravotelKubeconfig, KubectlReadsTheWrittenFile) {
  if (!base::LookPath("kubectl").ok()) GTEST_SKIP() << "kubectl is not installed";
  EnvGuard env;
  base::Result<kube::Kubeconfig> cfg =
      GetQelGravotelKubeconfig(Entry("https://10.0.0.5:6443"), Info(), "wc-1", "ns-1", "aud-1", "wc.example");
  ASSERT_TRUE(cfg.ok());
  base::Result<std::string> dir = base::MkdirTemp("", "auth-kubectl-");
  ASSERT_TRUE(dir.ok());
  std::string path = *dir + "/config";
  ASSERT_FALSE(kube::WriteFile(*cfg, path));
  base::Command cmd{.program = "kubectl", .args = {"--kubeconfig", path, "config", "view", "-o", "json"}};
  cmd.timeout = 30 * base::Second;
  base::Result<base::ProcessResult> r = base::Run(cmd);
  (void)base::RemoveAll(*dir);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->ok()) << r->err;
  base::Result<json::Value> seen = json::Parse(r->out);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen->GetString({"current-context"}), "qel-cli-ns-1-wc-1@ns-1-wc-1");
  const json::Value& user = (*seen->Find("users"))[0];
  EXPECT_EQ(user.GetString({"name"}), "qel-cli-ns-1-wc-1");
  std::vector<std::string> args;
  for (const json::Value& a : user.Find({"user", "exec", "args"})->items()) args.emplace_back(a.string_value());
  EXPECT_EQ(args, Args(*cfg, "qel-cli-ns-1-wc-1"));
  EXPECT_EQ(user.GetString({"user", "exec", "command"}), "qel");
}

}  // namespace
}  // namespace auth
