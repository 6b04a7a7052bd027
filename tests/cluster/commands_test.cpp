// The hidden commands, the common command path and the configuration as the
// executable sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "runner.h"

namespace clustertest {
namespace {

namespace fs = std::filesystem;

// Runs the built executable through RunCluster and compares exit status, standard output and
// standard error with expected texts, with no server behind it. The fixture gives a test its own
// temporary home and an environment whose HOME and QEL_CONFIG point into it. A test writes a
// configuration through Config if it needs one, then runs a command; several tests repeat that
// pair, and a run sees the configuration written last. Commands that get past the local checks
// stop when the kubeconfig named in the configuration cannot be loaded.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = TempDir();
    // QEL_CONFIG names a file that SetUp does not create, so a test that never calls Config runs
    // with a missing configuration. Tests that alter a variable copy this map first and keep env_
    // intact for their other runs.
    env_ = {{"HOME", home_}, {"PATH", "/usr/bin:/bin"}, {"QEL_CONFIG", home_ + "/qel/config.yaml"}};
    fs::create_directories(home_ + "/qel");
  }
  // Lock files, generated pages and links go with the configuration, because the tests place them
  // all below home_.
  void TearDown() override { fs::remove_all(home_); }
  // Some tests call this repeatedly, so each call has to replace the previous text completely.
  void Config(const std::string& yaml) { WriteFile(home_ + "/qel/config.yaml", yaml); }

  std::string home_;
  std::map<std::string, std::string> env_;
};

// Gives the architecture name expected in the output of info. Two kernel names are translated,
// x86_64 to amd64 for instance; another name passes through unchanged. The result describes the
// machine running the test, so the executable must be built for that same architecture.
std::string MachineArch() {
  utsname u{};
  ::uname(&u);
  std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64") return "arm64";
  return m;
}

// The output is compared as text, not as parsed JSON, so key order, spacing and the final newline
// all count. The version literal recurs in other tests of this file and has to change together
// with them.
TEST_F(ClusterTest, InfoIsOneLineOfJSON) {
  Outcome o = RunCluster({"info"}, env_);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"name\":\"cluster\",\"description\":\"Kubernetes cluster operations\","
            "\"version\":\"v3.6.1\",\"buildSHA\":\"af52e3ea5-dirty\",\"digest\":\"\","
            "\"group\":\"Run\",\"docURL\":\"\",\"completionType\":0,\"aliases\":[\"cl\",\"clusters\"],"
            "\"defaultFeatureFlags\":{\"features.cluster.allow-legacy-cluster\":false,"
            "\"features.management-cluster.package-based-cc\":true},"
            "\"pluginRuntimeVersion\":\"v1.0.1\",\"binaryArch\":\"" +
                MachineArch() + "\"}\n");
}

TEST_F(ClusterTest, DescribeVersionPostInstall) {
  EXPECT_EQ(RunCluster({"describe"}, env_).out, "Kubernetes cluster operations\n");
  EXPECT_EQ(RunCluster({"version"}, env_).out, "v3.6.1\n");
  Outcome o = RunCluster({"post-install"}, env_);
  EXPECT_EQ(o.status, 0);
  // Joining the two streams checks with one comparison that both are silent.
  EXPECT_EQ(o.out + o.err, "");
  // Positional arguments are ignored by the hidden commands.
  EXPECT_EQ(RunCluster({"version", "extra"}, env_).out, "v3.6.1\n");
}

// Goes through a missing directory, a plain file and a real directory in turn. The first run
// passes home_ as working directory, because the default docs path is relative and must not exist
// there.
TEST_F(ClusterTest, GenerateDocs) {
  // Without the default directory.
  Outcome missing = RunCluster({"generate-docs"}, env_, home_);
  EXPECT_EQ(missing.status, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the last colon is the reason for the failure and is left open.
  EXPECT_EQ(missing.err.rfind("Error: error reading docs output directory 'docs/cli/commands', "
                              "make sure directory exists or provide docs output directory as "
                              "input value to '--docs-dir' flag: ", 0), 0u) << missing.err;
  // A plain file in the directory's place.
  WriteFile(home_ + "/out", "x");
  Outcome file = RunCluster({"generate-docs", "-d", home_ + "/out"}, env_);
  EXPECT_EQ(file.status, 1);
  // Here the message ends without a colon and reason, so the whole text can be compared.
  EXPECT_EQ(file.err, "Error: error reading docs output directory '" + home_ +
                          "/out', make sure directory exists or provide docs output directory "
                          "as input value to '--docs-dir' flag\n");

  const std::string dir = home_ + "/docs";
  fs::create_directories(dir);
  Outcome ok = RunCluster({"generate-docs", "--docs-dir", dir}, env_);
  ASSERT_EQ(ok.status, 0) << ok.err;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
  // A directory iterator gives no particular order. Sorting is by bytes, where '.' comes before
  // '_', so a command's page precedes those of its subcommands; new entries in the expected list
  // must follow that order.
  std::sort(files.begin(), files.end());
  const std::vector<std::string> want = {
      "qel.md",
      "qel_cluster.md",
      "qel_cluster_available-upgrades.md",
      "qel_cluster_available-upgrades_get.md",
      "qel_cluster_create.md",
      "qel_cluster_delete.md",
      "qel_cluster_get.md",
      "qel_cluster_kubeconfig.md",
      "qel_cluster_kubeconfig_get.md",
      "qel_cluster_list.md",
      "qel_cluster_machinehealthcheck.md",
      "qel_cluster_machinehealthcheck_control-plane.md",
      "qel_cluster_machinehealthcheck_control-plane_delete.md",
      "qel_cluster_machinehealthcheck_control-plane_get.md",
      "qel_cluster_machinehealthcheck_control-plane_set.md",
      "qel_cluster_machinehealthcheck_node.md",
      "qel_cluster_machinehealthcheck_node_delete.md",
      "qel_cluster_machinehealthcheck_node_get.md",
      "qel_cluster_machinehealthcheck_node_set.md",
      "qel_cluster_node-pool.md",
      "qel_cluster_node-pool_delete.md",
      "qel_cluster_node-pool_list.md",
      "qel_cluster_node-pool_set.md",
      "qel_cluster_register-qela-jwt-authenticator.md",
      "qel_cluster_scale.md",
      "qel_cluster_support-bundler.md",
      "qel_cluster_support-bundler_create.md",
      "qel_cluster_upgrade.md",
  };
  // Equality also rejects surplus pages: the hidden commands, such as info and lint, must not get
  // one.
  EXPECT_EQ(files, want);
  std::string top = ReadFile(dir + "/qel.md");
  EXPECT_EQ(top.rfind("## qel\n\nThe main QEL CLI\n", 0), 0u) << top;
  size_t first = top.find("[qel cluster](qel_cluster.md)");
  EXPECT_NE(first, std::string::npos);
  // Searching again from just behind the first hit proves that the link occurs once.
  EXPECT_EQ(top.find("[qel cluster]", first + 1), std::string::npos);
  // The generated-file footer is expected on the page of create, but not on the two top pages.
  EXPECT_EQ(top.find("Auto generated"), std::string::npos);
  EXPECT_EQ(ReadFile(dir + "/qel_cluster.md").find("Auto generated"), std::string::npos);
  std::string create = ReadFile(dir + "/qel_cluster_create.md");
  EXPECT_NE(create.find("qel cluster create [flags]"), std::string::npos);
  EXPECT_NE(create.find("* [qel cluster](qel_cluster.md)"), std::string::npos);
  EXPECT_NE(create.find("Auto generated"), std::string::npos);
}

// A link planted at a page's path is replaced by the page; its target keeps
// its content.
TEST_F(ClusterTest, GenerateDocsDoesNotWriteThroughALink) {
  const std::string dir = home_ + "/docs", target = home_ + "/precious";
  fs::create_directories(dir);
  WriteFile(target, "keep me");
  const std::string page = dir + "/qel_cluster_create.md";
  fs::create_symlink(target, page);
  Outcome o = RunCluster({"generate-docs", "-d", dir}, env_);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(target), "keep me");
  // is_symlink looks at the path itself without following it, so this shows that the directory
  // entry was replaced.
  EXPECT_FALSE(fs::is_symlink(page));
  // Without this check, a run that merely deleted the link would pass as well.
  EXPECT_NE(ReadFile(page).find("qel cluster create [flags]"), std::string::npos);
}

TEST_F(ClusterTest, LintFindsExactlyTheKnownFindings) {
  Outcome o = RunCluster({"lint"}, env_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: the command-tree lint failed\n");
  const std::string header = "  COMMAND               LINT";
  ASSERT_EQ(o.out.rfind(header, 0), 0u) << o.out;
  // Rebuilds a table row with its padding. The widths are those of the longest cells: "upgrade
  // CLUSTER_NAME" has 20 characters and the register-qela-jwt-authenticator message 79. "cluster"
  // thus gets 13 spaces. resize would cut a longer text, so a longer finding needs new widths here
  // and in the header.
  auto row = [](std::string cmd, std::string msg) {
    cmd.resize(20, ' ');
    msg.resize(79, ' ');
    return "  " + cmd + "  " + msg + "  \n";
  };
  // Each row must occur exactly once, but their order is left open.
  for (const auto& r : {row("cluster", "unknown subcommand term support-bundler, expected standard term"),
                        row("cluster", "unknown subcommand term register-qela-jwt-authenticator, expected standard term"),
                        row("upgrade CLUSTER_NAME", "unexpected flag kr, expected standard flag"),
                        row("get CLUSTER_NAME", "unexpected flag show-v1beta1, expected standard flag")}) {
    size_t at = o.out.find(r);
    EXPECT_NE(at, std::string::npos) << r;
    EXPECT_EQ(o.out.find(r, at + 1), std::string::npos) << r;
  }
  // The line count catches an additional finding, which the row searches alone would not notice.
  int lines = 0;
  for (char c : o.out) lines += c == '\n';
  EXPECT_EQ(lines, 6);  // header, four findings, "---"
  // The header assertion above guarantees more than four characters, so the start position cannot
  // wrap around.
  EXPECT_EQ(o.out.substr(o.out.size() - 4), "---\n");
}

// No configuration is written, yet none of these runs complains about a missing context: arguments
// and flags are checked before the context is looked up.
TEST_F(ClusterTest, FrameworkErrorsAreOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"node-pool", "list"}, "Error: \"cluster node-pool list\" requires exactly 1 argument, received 0\n"},
      {{"create", "extra"}, "Error: required flag \"file\" not set\n"},
      {{"node-pool", "delete", "wc-1"}, "Error: required flag \"name\" not set\n"},
      {{"nope"}, "Error: unknown command \"nope\" for \"cluster\"\n"},
      {{"scale", "wc-1", "-w", "many"},
       "Error: invalid argument \"many\" for \"-w, --worker-machine-count\" flag: not a 32-bit integer\n"},
      {{"list", "--bogus"}, "Error: unknown flag: --bogus\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunCluster(c.args, env_);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    // The error must not bring usage text on standard output.
    EXPECT_EQ(o.out, "");
  }
}

// Both contexts are defined but only wbq is current, so its namespace ns1 drives the namespace
// rule and its path /kube/wbq shows up in the load error. The lock test also compares the file
// with this text byte for byte.
const char* kYonderlake = R"(contexts:
  - name: k8s
    contextType: kubernetes
    clusterOpts: {path: /kube/config, context: sup}
  - name: wbq
    contextType: yonderlake
    clusterOpts: {endpoint: "https://wbq.example:443/x", path: /kube/wbq, context: wbq}
    additionalMetadata:
      namespaceName: ns1
      tenantName: t1
currentContext:
  yonderlake: wbq
)";

TEST_F(ClusterTest, NamespaceRuleOfAYonderlakeContext) {
  Config(kYonderlake);
  const std::string mismatch =
      "Error: the namespace: ns1 in the current context is not the same as the input namespace: other\n";
  // Past the rule a command reaches the facade, which reads the context's
  // kubeconfig (absent here), or stops where its operation is not built yet.
  const std::string reached = "\"/kube/wbq\"";
  // The support bundler fails on its own missing argument before it would read a kubeconfig, so
  // this text is its sign of having passed the rule.
  const std::string collector_checks = "cluster name is required";
  struct Case {
    std::vector<std::string> args;
    bool mismatch;
    std::string past_the_rule;
  };
  // An explicit "default" counts like no namespace at all, while any other name must equal ns1.
  // Asking for all namespaces does not lift the rule: -A with -n other is still refused. The
  // spellings --namespace=other and -nother check that the rule sees the parsed value.
  const Case cases[] = {
      {{"list"}, false, reached},
      {{"list", "-n", "default"}, false, reached},
      {{"list", "-n", "ns1"}, false, reached},
      {{"list", "-n", "other"}, true, ""},
      {{"list", "-A"}, false, reached},
      {{"list", "-A", "-n", "other"}, true, ""},
      {{"delete", "wc-1", "--namespace=other"}, true, ""},
      {{"scale", "wc-1", "-nother", "-w", "3"}, true, ""},
      {{"scale", "wc-1", "-nns1", "-w", "3"}, false, reached},
      {{"support-bundler", "create", "-n", "other"}, true, ""},
      {{"support-bundler", "create", "-n", "ns1"}, false, collector_checks},
  };
  for (const auto& c : cases) {
    Outcome o = RunCluster(c.args, env_);
    // Cases that pass the rule fail later too, so only the error text tells the two outcomes
    // apart.
    EXPECT_EQ(o.status, 1);
    if (c.mismatch) {
      EXPECT_EQ(o.err, mismatch) << c.args[0];
    } else {
      EXPECT_NE(o.err.find(c.past_the_rule), std::string::npos) << c.args[0] << o.err;
    }
  }
  // A yonderlake context without its namespace.
  Config("contexts: [{name: w, contextType: yonderlake}]\ncurrentContext: {yonderlake: w}\n");
  Outcome o = RunCluster({"list"}, env_);
  EXPECT_EQ(o.err, "Error: it is on a non-ns context,  please switch to a qela namespace context\n");
}

TEST_F(ClusterTest, ActiveContextErrors) {
  // No configuration at all.
  Outcome none = RunCluster({"list"}, env_);
  // The configuration file does not exist at this point; that gives the same message as the
  // dangling context name below, not a file error.
  EXPECT_EQ(none.err, "Error: no current context set\n");
  // The current context names a context that does not exist.
  Config("contexts: [{name: a, contextType: kubernetes}]\ncurrentContext: {kubernetes: b}\n");
  EXPECT_EQ(RunCluster({"get", "wc-1"}, env_).err, "Error: no current context set\n");
  // A kubernetes context: no namespace rule, the command reaches the facade.
  Config("contexts: [{name: a, contextType: kubernetes, clusterOpts: {path: /k, context: c}}]\n"
         "currentContext: {kubernetes: a}\n");
  EXPECT_NE(RunCluster({"list", "-n", "anything"}, env_).err.find("failed to load kubeconfig file from \"/k\""),
            std::string::npos);
  // Without cluster options there is no supervisor to reach.
  Config("contexts: [{name: a, contextType: kubernetes}]\ncurrentContext: {kubernetes: a}\n");
  EXPECT_EQ(RunCluster({"get", "wc-1"}, env_).err,
            "Error: the context \"a\" has no cluster options (kubeconfig path and context)\n");
  // The support-bundler pre-run ignores a missing context.
  Config("");
  EXPECT_EQ(RunCluster({"support-bundler", "create"}, env_).err,
            "Error: cluster name is required (provide via --cluster flag, SUPPORT_BUNDLER_CLUSTER env "
            "var, or config file)\n");
  // The registration needs a yonderlake context.
  Config("contexts: [{name: a, contextType: kubernetes}]\ncurrentContext: {kubernetes: a}\n");
  EXPECT_EQ(RunCluster({"register-qela-jwt-authenticator", "wc-1"}, env_).err, "Error: unable to get wbq context type\n");
  Config("");
  // The same empty configuration that the support bundler tolerates stops the registration, with a
  // different message from the one for a context of the wrong type.
  EXPECT_EQ(RunCluster({"register-qela-jwt-authenticator", "wc-1"}, env_).err, "Error: no active contexts\n");
}

TEST_F(ClusterTest, MalformedConfigurationIsOneLineNamingTheFile) {
  // The key "bad" is indented by three spaces where its sibling has four, and the bracket is never
  // closed, so the YAML parser itself fails.
  Config("contexts:\n  - name: a\n   bad: [\n");
  Outcome o = RunCluster({"list"}, env_);
  EXPECT_EQ(o.status, 1);
  const std::string file = home_ + "/qel/config.yaml";
  // The prefix ends before the line number, which is left to the parser.
  EXPECT_EQ(o.err.rfind("Error: failed to construct struct from config data: " + file + ": yaml: line ", 0), 0u)
      << o.err;
  // Exactly one newline means that a parser message spanning lines has been flattened.
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  // A document of the wrong shape.
  Config("contexts: 3\n");
  // This text is valid YAML, but a number stands where a list belongs, so the failure comes from
  // the conversion step and has another prefix.
  Outcome shape = RunCluster({"list"}, env_);
  EXPECT_EQ(shape.err.rfind("Error: failed to convert node to ClientConfig: ", 0), 0u) << shape.err;
  EXPECT_EQ(std::count(shape.err.begin(), shape.err.end(), '\n'), 1);
}

TEST_F(ClusterTest, LockFileBesideTheConfigurationAndWaitForOtherHolder) {
  Config(kYonderlake);
  const std::string lock = home_ + "/qel/.qel.lock";
  // This run creates the lock file, and its error is the reference for the run that has to wait.
  Outcome first = RunCluster({"list"}, env_);
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  // The mask covers the bits for others only: 0640 would pass, 0644 would leave 4 and fail.
  EXPECT_EQ(st.st_mode & 0007, 0u);  // no access for others
  // Another process holds the lock for a while: the command waits for it.
  std::string cmd = "flock " + lock + " sleep 1.5 &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Gives flock time to take the lock; otherwise the command could get it first and not wait at
  // all.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  Outcome waited = RunCluster({"list"}, env_);
  auto took = std::chrono::steady_clock::now() - start;
  // About 1200 ms of the 1500 remain after the pause, so a bound of 800 leaves some 400 ms for
  // scheduling delays and still proves a wait.
  EXPECT_GE(took, std::chrono::milliseconds(800));
  EXPECT_EQ(waited.err, first.err);
  // QEL_CONFIG in a directory that does not exist yet: it is created.
  auto env = env_;
  env["QEL_CONFIG"] = home_ + "/new/dir/config.yaml";
  RunCluster({"list"}, env);
  EXPECT_TRUE(fs::exists(home_ + "/new/dir/.qel.lock"));
  // The configuration file itself is never written.
  EXPECT_EQ(ReadFile(home_ + "/qel/config.yaml"), kYonderlake);
}

TEST_F(ClusterTest, ConfigurationPathEdgeCases) {
  // No home directory: the lock path cannot be found, also with QEL_CONFIG set.
  auto env = env_;
  env["HOME"] = "";
  Outcome o = RunCluster({"list"}, env);
  EXPECT_EQ(o.status, 1);
  // Unlike the other failures, this one is expected without the "Error: " prefix.
  EXPECT_EQ(o.err,
            "cannot get config path while acquiring lock on qel config file, reason: could not "
            "locate local qel dir: $HOME is not defined\n");
  // QEL_CONFIG set to nothing: an empty configuration, the lock in the working directory.
  env = env_;
  env["QEL_CONFIG"] = "";
  const std::string cwd = home_ + "/work";
  fs::create_directories(cwd);
  // The lock lands in the working directory here, so the run gets one below home_ instead of
  // leaving a file wherever the tests were started.
  Outcome e = RunCluster({"list"}, env, cwd);
  EXPECT_EQ(e.err, "Error: no current context set\n");
  EXPECT_TRUE(fs::exists(cwd + "/.qel.lock"));
}

TEST_F(ClusterTest, VerboseIsAcceptedEverywhere) {
  Config(kYonderlake);
  // The namespace mismatch gives a fixed error without a kubeconfig or server, which makes the two
  // runs comparable.
  Outcome a = RunCluster({"list", "-n", "other"}, env_);
  Outcome b = RunCluster({"list", "-n", "other", "--verbose", "9"}, env_);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(a.out, b.out);
  // Also covers the flag placed before the subcommand, with its value attached.
  EXPECT_EQ(RunCluster({"--verbose=9", "version"}, env_).out, "v3.6.1\n");
}

TEST_F(ClusterTest, RuntimeLoggerThresholdWarnings) {
  auto env = env_;
  env["QEL_CLI_LOG_LEVEL"] = "abc";
  env["ORRIN_CLI_LOG_LEVEL"] = "-1";
  // Bad thresholds only warn: the command still prints its result, and the warnings come in a
  // fixed order. A negative number is as invalid as a word.
  Outcome o = RunCluster({"version"}, env);
  EXPECT_EQ(o.out, "v3.6.1\n");
  EXPECT_EQ(o.err,
            "invalid value \"abc\" for QEL_CLI_LOG_LEVEL\ninvalid value \"-1\" for ORRIN_CLI_LOG_LEVEL\n");
  env["QEL_CLI_LOG_LEVEL"] = "5";
  // An empty value counts as unset and brings no warning.
  env["ORRIN_CLI_LOG_LEVEL"] = "";
  EXPECT_EQ(RunCluster({"version"}, env).err, "");
}

}  // namespace
}  // namespace clustertest
