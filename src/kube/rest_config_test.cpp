/*
 * Checks how a kubeconfig context becomes a RestConfig, and how ExecProvider runs a credential
 * plug-in. The config tests parse small YAML texts and compare the fields or the exact error
 * message. The ExecTest cases write real shell scripts to a temporary directory and run them, so
 * they need /bin/sh, and one needs python3. Each script logs its runs to a file, which lets a test
 * tell a cached credential from a new run.
 */
#include "kube/rest_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "kube/exec_credential.h"

namespace kube {
namespace {

// A parse failure is recorded but does not end the test; the empty config returned instead makes
// later lookups fail with an ordinary error.
Kubeconfig Parse(std::string_view text) {
  auto k = Kubeconfig::Parse(text);
  EXPECT_TRUE(k.ok()) << k.error().Message();
  return k.ok() ? *k : Kubeconfig();
}

// One kubeconfig serves all the cases: each context pairs a cluster and a user so as to cover one
// source of settings or one error.
TEST(RestConfig, FromContexts) {
  std::string ca = base::StdEncoding.Encode("CA PEM");
  std::string cert = base::StdEncoding.Encode("CERT PEM");
  Kubeconfig cfg = Parse(R"(
current-context: tok
clusters:
- name: c
  cluster: {server: "https://h:6443/", certificate-authority-data: )" + ca + R"(, tls-server-name: sni.test, proxy-url: "http://p:3128"}
- name: file-ca
  cluster: {server: "https://h", certificate-authority: /etc/ca.crt}
- name: insecure
  cluster: {server: "https://h", insecure-skip-tls-verify: true}
- name: both
  cluster: {server: "https://h", insecure-skip-tls-verify: true, certificate-authority: /x}
users:
- name: tok
  user: {token: abc}
- name: tokfile
  user: {tokenFile: /run/token}
- name: cert
  user: {client-certificate-data: )" + cert + R"(, client-key: /k.pem}
contexts:
- {name: tok, context: {cluster: c, user: tok}}
- {name: tokfile, context: {cluster: file-ca, user: tokfile}}
- {name: cert, context: {cluster: insecure, user: cert}}
- {name: both, context: {cluster: both, user: tok}}
- {name: nocluster, context: {cluster: gone, user: tok}}
- {name: nouser, context: {cluster: c, user: gone}}
)");
  // The empty name selects current-context, which is "tok".
  auto tok = RestConfigFor(cfg, "");
  ASSERT_TRUE(tok.ok()) << tok.error().Message();
  EXPECT_EQ(tok->context_name, "tok");
  EXPECT_EQ(tok->host, "https://h:6443");
  EXPECT_EQ(tok->tls.ca_data, "CA PEM");
  EXPECT_EQ(tok->tls.server_name, "sni.test");
  EXPECT_EQ(tok->proxy_url, "http://p:3128");
  EXPECT_EQ(tok->bearer_token, "abc");

  auto file = RestConfigFor(cfg, "tokfile");
  ASSERT_TRUE(file.ok());
  // The file need not exist: the path is carried over as text and is not opened here.
  EXPECT_EQ(file->tls.ca_file, "/etc/ca.crt");
  EXPECT_EQ(file->bearer_token_file, "/run/token");

  // Mixes inline certificate data with a key file, which shows that the two forms are read
  // independently of each other.
  auto cert_cfg = RestConfigFor(cfg, "cert");
  ASSERT_TRUE(cert_cfg.ok());
  EXPECT_TRUE(cert_cfg->tls.insecure);
  EXPECT_EQ(cert_cfg->tls.cert_data, "CERT PEM");
  EXPECT_EQ(cert_cfg->tls.key_file, "/k.pem");

  struct Bad {
    const char* context;
    const char* error;
  };
  const Bad bad[] = {
      {"missing", "context was not found for specified context: missing"},
      {"both", "specifying a root certificates file with the insecure flag is not allowed"},
      {"nocluster", "invalid configuration: context \"nocluster\" refers to cluster \"gone\", which does not exist"},
      {"nouser", "invalid configuration: context \"nouser\" refers to user \"gone\", which does not exist"},
  };
  // "both" fails on its settings, the other three on a name that leads nowhere. The messages are
  // compared in full, so rewording one breaks this test.
  for (const Bad& b : bad) {
    auto r = RestConfigFor(cfg, b.context);
    ASSERT_FALSE(r.ok()) << b.context;
    EXPECT_EQ(r.error().Message(), b.error);
  }
  // A config with no current context and no name given fails before any lookup.
  auto none = RestConfigFor(Kubeconfig(), "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "invalid configuration: no configuration has been provided");
}

// Gives each test its own directory for plug-in scripts and their run log. Script writes an
// executable file, Exec makes a config that points at it, and Runs counts how often scripts were
// started. The log is shared by all scripts of a test, so Runs is a total.
class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = base::MkdirTemp("", "qel-exec-");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  // A plug-in script; each run appends a line to <dir>/runs.
  std::string Script(const std::string& name, const std::string& body) {
    std::string p = dir_ + "/" + name;
    // The run is logged before the body starts, so a script that fails or is stopped later still
    // counts. Mode 0700 makes the file executable. WriteFile returns an error that is false on
    // success.
    EXPECT_FALSE(base::WriteFile(p, "#!/bin/sh\necho run >> " + dir_ + "/runs\n" + body, 0700));
    return p;
  }
  int Runs() {
    auto t = base::ReadFile(dir_ + "/runs");
    // A missing log means that no script has run yet, hence 0.
    return t.ok() ? static_cast<int>(std::count(t->begin(), t->end(), '\n')) : 0;
  }
  static ExecConfig Exec(const std::string& command, const std::string& version = "client.authentication.k8s.io/v1") {
    ExecConfig x;
    x.api_version = version;
    x.command = command;
    // Keeps the scripts independent of a terminal; v1 would also refuse an empty mode when read
    // from a kubeconfig.
    x.interactive_mode = "Never";
    return x;
  }
  std::string dir_;
};

// Follows one credential through caching, expiry and invalidation on a fake clock, so no real time
// has to pass.
TEST_F(ExecTest, TokenCachedUntilExpiry) {
  base::FakeClock clock(*base::ParseRFC3339("2030-01-01T00:00:00Z"));
  // The here-document's delimiter is unquoted, so the shell fills in $1 and $MY_VAR. The token
  // thus proves that arguments and environment reach the program: "arg1" and "v" give
  // "tok-arg1-v".
  Script("p", R"(cat <<JSON
{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",
 "status":{"token":"tok-$1-$MY_VAR","expirationTimestamp":"2030-01-01T00:10:00Z"}}
JSON
)");
  ExecConfig cfg = Exec(dir_ + "/p");
  cfg.args = {"arg1"};
  cfg.env = {{"MY_VAR", "v"}};
  ExecProvider q(cfg, clock);
  auto a = q.Get(base::Context::Background());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->token, "tok-arg1-v");
  // The clock now reads 00:09, one minute before the credential expires at 00:10.
  clock.Advance(9 * base::Minute);
  ASSERT_TRUE(q.Get(base::Context::Background()).ok());
  EXPECT_EQ(Runs(), 1);  // cached
  // Now 00:11, past the expiry. The script prints the same fixed time again, so the new credential
  // is already expired as well.
  clock.Advance(2 * base::Minute);
  ASSERT_TRUE(q.Get(base::Context::Background()).ok());
  EXPECT_EQ(Runs(), 2);  // expired, run again
  q.Invalidate();
  ASSERT_TRUE(q.Get(base::Context::Background()).ok());
  EXPECT_EQ(Runs(), 3);
}

// A request's deadline is not the program's: a login may take longer than
// the wait on a server. A cancel still ends it.
TEST_F(ExecTest, DeadlineDoesNotEndTheProgramButACancelDoes) {
  // Sleeps 400 ms, well beyond the 50 ms used below for both the deadline and the cancel.
  Script("slow", "sleep 0.4\necho '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"status\":{\"token\":\"t\"}}'\n");
  ExecProvider p(Exec(dir_ + "/slow"));
  auto got = p.Get(base::Context::WithTimeout(base::Context::Background(), 50 * base::Millisecond));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->token, "t");
  // Drops the token just fetched; otherwise a cached one could answer and there would be no
  // program to cancel.
  p.Invalidate();
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  // Cancels from a second thread because Get blocks while the script runs. At 50 ms the script
  // should still be asleep.
  std::thread cancel([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.Cancel();
  });
  auto r = p.Get(ctx);
  // Must come before the assertion: ASSERT_FALSE returns from the test on failure, and destroying
  // a thread that is not joined ends the process. It also keeps ctx alive until the thread is done
  // with it.
  cancel.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "exec: executable " + dir_ + "/slow: context canceled");
}

TEST_F(ExecTest, ExecInfoAndClusterInfo) {
  // The plug-in answers with its KUBERNETES_EXEC_INFO as the token.
  std::string p = Script("info", R"(python3 -c '
import json, os
print(json.dumps({"apiVersion": "client.authentication.k8s.io/v1beta1",
                  "status": {"token": os.environ["KUBERNETES_EXEC_INFO"]}}))'
)");
  // Has to match the version the script prints, since a mismatch is an error of its own.
  ExecConfig cfg = Exec(p, "client.authentication.k8s.io/v1beta1");
  cfg.provide_cluster_info = true;
  cfg.cluster = json::Value::Object();
  // Set directly on the ExecConfig, so this covers handing the cluster over, not building it from
  // a kubeconfig.
  cfg.cluster["server"] = "https://h:6443";
  cfg.cluster["config"]["k"] = "v";
  ExecProvider x(cfg);
  auto c = x.Get(base::Context::Background());
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // The token is itself a JSON text, the one the plug-in found in its environment.
  auto info = json::Parse(c->token);
  ASSERT_TRUE(info.ok()) << c->token;
  EXPECT_EQ(info->GetString({"kind"}).value_or(""), "ExecCredential");
  EXPECT_EQ(info->GetString({"apiVersion"}).value_or(""), "client.authentication.k8s.io/v1beta1");
  // The mode is "Never", so the plug-in is told that it may not prompt.
  EXPECT_EQ(info->GetBool({"spec", "interactive"}), std::optional<bool>(false));
  EXPECT_EQ(info->GetString({"spec", "cluster", "server"}).value_or(""), "https://h:6443");
  EXPECT_EQ(info->GetString({"spec", "cluster", "config", "k"}).value_or(""), "v");
}

// Each case makes Get fail in a different way, before the program starts, by its exit status or by
// what it prints.
TEST_F(ExecTest, Failures) {
  struct Case {
    const char* name;
    std::string body;  // script body; empty: a command that does not exist
    std::string mode;
    std::string want;
  };
  const Case cases[] = {
      {"missing command", "", "Never",
       "exec: executable " + dir_ + "/absent not found\n\nInstall it with: apt-get install absent"},
      {"exit status", "echo 'login failed: bad password' >&2\nexit 3\n", "Never",
       "exec: executable " + dir_ + "/s failed with exit code 3: login failed: bad password"},
      {"wrong version", R"(echo '{"apiVersion":"client.authentication.k8s.io/v1beta1","status":{"token":"t"}}')",
       "Never",
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin returned version "
       "client.authentication.k8s.io/v1beta1"},
      // A version with a line break is quoted: the message stays one line.
      {"version with a line break", R"(printf '%s' '{"apiVersion":"v1\nfake: line","status":{"token":"t"}}')", "Never",
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin returned version "
       "\"v1\\nfake: line\""},
      {"no status", R"(echo '{"apiVersion":"client.authentication.k8s.io/v1"}')", "Never",
       "exec plugin didn't return a status field"},
      {"cert without key",
       R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","status":{"clientCertificateData":"c"}}')", "Never",
       "exec plugin returned only certificate or key, not both"},
      {"interactive without a terminal", "exit 0\n", "Always",
       "exec plugin cannot support interactive mode: standard input is not a terminal"},
  };
  for (const Case& c : cases) {
    // The scripts share the name "s", so each case replaces the script of the one before.
    std::string cmd = c.body.empty() ? dir_ + "/absent" : Script("s", c.body);
    ExecConfig cfg = Exec(cmd);
    cfg.interactive_mode = c.mode;
    // Set for every case, though the expected text shows it just for the command that is not
    // found.
    cfg.install_hint = "Install it with: apt-get install absent";
    ExecProvider p(cfg);
    // Fixes the answer to the terminal check, so the "Always" case fails the same way in a console
    // and in an automated run.
    p.SetStdinIsTerminal(false);
    auto r = p.Get(base::Context::Background());
    ASSERT_FALSE(r.ok()) << c.name;
    // Compares a prefix, so a message may go on after the expected text; one that is too short
    // still fails.
    EXPECT_EQ(r.error().Message().substr(0, c.want.size()), c.want) << c.name;
  }
}

// Goes through RestConfigFor, which reaches the exec checks by way of a minimal cluster, user and
// context.
TEST(ExecConfigParse, Validation) {
  struct Case {
    const char* exec;
    const char* error;  // empty: valid
  };
  // Some rows break two rules to pin the order of the checks: the last lacks both a command and a
  // mode and must report the command, and the v1alpha1 row has no mode either but must report the
  // version.
  const Case cases[] = {
      {"{command: p, apiVersion: client.authentication.k8s.io/v1, interactiveMode: Never}", ""},
      {"{command: p, apiVersion: client.authentication.k8s.io/v1beta1}", ""},
      {"{command: p, apiVersion: client.authentication.k8s.io/v1}",
       "exec plugin: invalid configuration: interactiveMode must be specified for client.authentication.k8s.io/v1"},
      {"{command: p, apiVersion: client.authentication.k8s.io/v1, interactiveMode: Sometimes}",
       "exec plugin: invalid configuration: invalid interactiveMode \"Sometimes\""},
      {"{command: p, apiVersion: client.authentication.k8s.io/v1alpha1}",
       "exec plugin: invalid apiVersion \"client.authentication.k8s.io/v1alpha1\""},
      {"{apiVersion: client.authentication.k8s.io/v1}", "exec plugin: invalid configuration: command must be specified"},
  };
  for (const Case& c : cases) {
    // The exec text is pasted into a YAML flow mapping, so each one must be a complete {...}
    // value.
    Kubeconfig cfg = Parse(std::string("clusters: [{name: c, cluster: {server: 'https://h'}}]\n"
                                       "users: [{name: u, user: {exec: ") +
                           c.exec + "}}]\ncontexts: [{name: x, context: {cluster: c, user: u}}]\n");
    auto r = RestConfigFor(cfg, "x");
    if (*c.error == '\0') {
      // Ends the test on failure, since the next line reads the value, which exists on success
      // alone.
      ASSERT_TRUE(r.ok()) << c.exec << ": " << r.error().Message();
      EXPECT_TRUE(r->exec.has_value());
    } else {
      ASSERT_FALSE(r.ok()) << c.exec;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace kube
