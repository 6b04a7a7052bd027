/*
 * Tests the kubeconfig library against real files in a temporary folder. They cover loading and
 * merging several files, editing a file in place, writing through symbolic links, the lock file,
 * and the errors for malformed input. A base::Error that tests as false means success, so success
 * is asserted with ASSERT_FALSE or EXPECT_FALSE. Texts written through the fixture go through the
 * library and are checked as parsed fields, whole documents or raw bytes. One test exchanges a
 * file with an installed kubectl, and the last compares running times at two sizes to catch
 * merging that grows faster than its input.
 */
#include "kube/kubeconfig.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "base/file.h"
#include "base/process.h"
#include "yaml/json.h"

namespace kube {
namespace {

// Gives each test a fresh temporary folder, made before the body runs and removed with its
// contents afterwards, so tests can reuse file names such as "config" without meeting one
// another's files.
class KubeconfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = base::MkdirTemp("", "qel-kubeconfig-");
    // A fatal failure in SetUp keeps the test body from running, so no test writes below an empty
    // dir_.
    ASSERT_TRUE(d.ok());
    dir_ = *d;
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  // The name may hold folders, as in "a/config"; they are made first. A failed step is recorded as
  // a test failure, but the path is still returned because EXPECT does not leave the function.
  std::string Write(const std::string& name, std::string_view text) {
    std::string p = dir_ + "/" + name;
    EXPECT_FALSE(base::MkdirAll(base::Dir(p), 0700));
    EXPECT_FALSE(base::WriteFile(p, text, 0600));
    return p;
  }
  std::string dir_;
};

// A folder made for a kubeconfig: 0755 less the file-creation mask.
uint32_t FolderMode() {
  // The mask can be read only by setting another one, so it is set to 0 and put back at once. With
  // a mask of 022 the result is 0755, with 077 it is 0700.
  mode_t mask = umask(0);
  umask(mask);
  return 0755u & ~static_cast<uint32_t>(mask);
}

// Holds one reference of each sort that loading treats differently: relative with and without a
// folder, absolute, and a command that starts with "./". Its cluster "shared" also stands in
// kSecond with another server.
constexpr std::string_view kFirst = R"(apiVersion: v1
kind: Config
current-context: one
clusters:
- name: shared
  cluster: {server: "https://first:6443", certificate-authority: ca.crt}
- name: only-first
  cluster: {server: "https://only-first"}
users:
- name: u
  user: {client-certificate: certs/u.crt, client-key: /abs/u.key, tokenFile: tok,
         exec: {command: ./bin/plugin, apiVersion: client.authentication.k8s.io/v1}}
contexts:
- name: one
  context: {cluster: shared, user: u}
)";

// Overlaps kFirst only in the cluster "shared" and in the top-level scalars. The preferences stand
// only here, so finding them after a merge shows that later files still fill gaps. The command has
// no slash and so names a program to look up on PATH.
constexpr std::string_view kSecond = R"(apiVersion: v1
kind: Config
current-context: two
preferences: {colors: true}
clusters:
- name: shared
  cluster: {server: "https://second:6443"}
- name: only-second
  cluster: {server: "https://only-second"}
users:
- name: v
  user: {exec: {command: plugin-on-path, apiVersion: client.authentication.k8s.io/v1}}
contexts:
- name: two
  context: {cluster: only-second, user: v}
)";

TEST_F(KubeconfigTest, MergesInOrderFirstValueWins) {
  std::string a = Write("a/config", kFirst);
  std::string b = Write("b/config", kSecond);
  // The first path does not exist, so this also checks that a missing file in the list is passed
  // over without an error.
  LoadingRules rules{.precedence = {dir_ + "/missing", a, b}};
  auto merged = Load(rules);
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  struct Case {
    std::string got, want;
  };
  // Both files set current-context and the server of "shared", and the values of the earlier file
  // are expected. The entries that only the second file has must be there too.
  const Case cases[] = {
      {std::string(merged->CurrentContext()), "one"},
      {std::string(merged->Cluster("shared")->GetString({"server"}).value_or("")), "https://first:6443"},
      {std::string(merged->Cluster("only-second")->GetString({"server"}).value_or("")), "https://only-second"},
      {std::string(merged->Context("two")->GetString({"user"}).value_or("")), "v"},
      {merged->doc().Find({"preferences", "colors"}) ? "set" : "unset", "set"},
      // Relative references resolve against the folder of the file they are in.
      {std::string(merged->Cluster("shared")->GetString({"certificate-authority"}).value_or("")), dir_ + "/a/ca.crt"},
      {std::string(merged->User("u")->GetString({"client-certificate"}).value_or("")), dir_ + "/a/certs/u.crt"},
      {std::string(merged->User("u")->GetString({"client-key"}).value_or("")), "/abs/u.key"},
      {std::string(merged->User("u")->GetString({"tokenFile"}).value_or("")), dir_ + "/a/tok"},
      {std::string(merged->User("u")->GetString({"exec", "command"}).value_or("")), dir_ + "/a/bin/plugin"},
      {std::string(merged->User("v")->GetString({"exec", "command"}).value_or("")), "plugin-on-path"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // Names keep the order in which they are first met: the two of the first file, then what the
  // second adds. The second "shared" makes no further entry.
  EXPECT_EQ(merged->ClusterNames(), (std::vector<std::string>{"shared", "only-first", "only-second"}));

  // A single file keeps its references as written.
  auto one = LoadFile(a);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Cluster("shared")->GetString({"certificate-authority"}).value_or(""), "ca.crt");
}

TEST_F(KubeconfigTest, WriteTargetAndExplicitPath) {
  // Only b is written. The paths a and c must stay absent, since the rows below differ by which of
  // the listed files exist.
  std::string a = dir_ + "/a", b = Write("b", kSecond), c = dir_ + "/c";
  struct Case {
    LoadingRules rules;
    std::string want;
  };
  const Case cases[] = {
      {{.precedence = {a, b, c}}, b},            // the first that exists
      {{.precedence = {a, c}}, a},               // none exists: the first listed
      {{.precedence = {b}, .explicit_path = c}, c},  // an explicit file always
  };
  for (const Case& t : cases) EXPECT_EQ(t.rules.WriteTarget(), t.want);

  // A missing file is an error when it was named explicitly. The same path in the precedence list
  // gives an empty configuration instead, as the second load shows.
  auto missing = Load({.explicit_path = c});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("error loading config file \"" + c + "\""), std::string::npos);
  auto none = Load({.precedence = {a, c}});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->ContextNames().empty());
}

TEST_F(KubeconfigTest, ReadModifyWriteKeepsUnknownFields) {
  // The text mixes unknown fields at the top, inside an entry and inside an extension. The number
  // 12345678901234567890 is above the signed 64-bit maximum 9223372036854775807, so reading it
  // into such an integer would fail or change it.
  std::string p = Write("config", R"(apiVersion: v1
kind: Config
x-top: {keep: [1, 2, 3]}
clusters:
- name: c
  cluster:
    server: https://c
    extensions:
    - name: vendor.example/data
      extension: {nested: {n: 12345678901234567890}}
  x-entry: kept
users: []
contexts: []
current-context: ""
preferences: {}
extensions:
- name: top-ext
  extension: {a: b}
)");
  auto before = LoadFile(p);
  ASSERT_TRUE(before.ok()) << before.error().Message();
  // The callback edits the loaded configuration, and its empty error lets the change be written.
  // The context "new" does not exist yet and is created by the access, while the cluster "c" is
  // already there and is edited in place.
  ASSERT_FALSE(Modify({.precedence = {p}}, [](Kubeconfig& cfg) {
    cfg.MutableContext("new")["cluster"] = "c";
    cfg.MutableCluster("c")["insecure-skip-tls-verify"] = true;
    cfg.SetCurrentContext("new");
    return base::Error();
  }));
  auto after = LoadFile(p);
  ASSERT_TRUE(after.ok());
  // Everything from before is still there, unchanged, beside the edits.
  json::Value expected = before->doc();
  // The expectation starts from the document as it was parsed before the change and gets the same
  // three edits by hand. Comparing whole documents then also catches a field that was lost or
  // added elsewhere.
  expected["clusters"][0]["cluster"]["insecure-skip-tls-verify"] = true;
  expected["current-context"] = "new";
  json::Value ctx = json::Value::Object();
  ctx["name"] = "new";
  ctx["context"]["cluster"] = "c";
  expected["contexts"].push_back(ctx);
  EXPECT_EQ(after->doc(), expected) << after->doc().ToString();
  const json::Value* ext = after->Cluster("c")->Find("extensions");
  ASSERT_TRUE(ext != nullptr && ext->size() == 1) << after->doc().ToString();
  const json::Value* n = ext->items()[0].Find({"extension", "nested", "n"});
  ASSERT_NE(n, nullptr);
  // The digits are compared as text because a trip through a double would turn them into
  // 12345678901234567168.
  EXPECT_EQ(n->number_text(), "12345678901234567890");

  // A failing change writes nothing.
  auto text = base::ReadFile(p);
  // The callback changes the configuration before it fails, so the unchanged bytes below show that
  // the edit was dropped and not merely never made.
  EXPECT_TRUE(Modify({.precedence = {p}}, [](Kubeconfig& cfg) {
    cfg.SetCurrentContext("other");
    return base::Error("no");
  }));
  EXPECT_EQ(*base::ReadFile(p), *text);
}

// A kubeconfig that is a link stays one: its target takes the new content
// (written beside the target and renamed there), as kubectl writes.
TEST_F(KubeconfigTest, WritesAtomicallyWithMode0600ThroughLinks) {
  ASSERT_FALSE(base::MkdirAll(dir_ + "/dotfiles", 0700));
  ASSERT_FALSE(base::MkdirAll(dir_ + "/kube", 0700));
  std::string target = dir_ + "/dotfiles/kubeconfig";
  // The target starts with mode 0644, so finding 0600 afterwards shows that the write sets the
  // mode and does not take over the old one.
  ASSERT_FALSE(base::WriteFile(target, "old\n", 0644));
  std::string link = dir_ + "/kube/config";
  std::string hop = dir_ + "/kube/hop";
  // Two hops, the second relative to its link's folder.
  ASSERT_EQ(symlink("../dotfiles/kubeconfig", hop.c_str()), 0);
  ASSERT_EQ(symlink(hop.c_str(), link.c_str()), 0);
  Kubeconfig cfg;
  cfg.MutableCluster("c")["server"] = "https://c";
  ASSERT_FALSE(WriteFile(cfg, link));
  EXPECT_EQ(*base::ReadFile(target), *cfg.Serialize());
  // Lstat looks at the link itself. A rename onto the link's own path would have replaced it with
  // a plain file, and this check would then fail.
  EXPECT_TRUE(base::Lstat(link)->is_symlink);
  EXPECT_TRUE(base::Lstat(hop)->is_symlink);
  EXPECT_EQ(base::Stat(target)->mode, 0600u);
  // No temporary left behind, beside the link or the target.
  EXPECT_EQ(*base::ReadDir(dir_ + "/kube"), (std::vector<std::string>{"config", "hop"}));
  EXPECT_EQ(*base::ReadDir(dir_ + "/dotfiles"), std::vector<std::string>{"kubeconfig"});
  // A dangling link gets its target made.
  std::string dangling = dir_ + "/kube/dangling";
  ASSERT_EQ(symlink("../dotfiles/later", dangling.c_str()), 0);
  ASSERT_FALSE(WriteFile(cfg, dangling));
  EXPECT_EQ(*base::ReadFile(dir_ + "/dotfiles/later"), *cfg.Serialize());
  // A loop of links is an error, and nothing is written.
  std::string loop = dir_ + "/kube/loop";
  // The link points to itself, which symlink accepts because it does not look at its target.
  // Following it never reaches a file.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  base::Error err = WriteFile(cfg, loop);
  EXPECT_EQ(err.Message(), "open " + loop + ": too many levels of symbolic links");

  // A new file in a new folder: the folders are made as kubectl makes them.
  std::string fresh = dir_ + "/new/dir/config";
  ASSERT_FALSE(WriteFile(cfg, fresh));
  // The file's mode is 0600, while the new folders take the usual mode less the process mask. The
  // two are therefore checked against different values.
  EXPECT_EQ(base::Stat(fresh)->mode, 0600u);
  EXPECT_EQ(base::Stat(dir_ + "/new")->mode, FolderMode());
  EXPECT_EQ(base::Stat(dir_ + "/new/dir")->mode, FolderMode());
}

// The lock file kubectl uses: held by one writer at a time, gone with it
// (also when a signal ends the holder the moment the lock exists).
TEST_F(KubeconfigTest, LockIsTheFileBesideTheKubeconfig) {
  // The folder "new" does not exist yet, so taking the lock has to create it before the lock file
  // can be placed there.
  std::string path = dir_ + "/new/config";
  {
    // The lock lives until the end of this block, and its destruction removes the lock file. The
    // check after the block depends on that.
    auto lock = KubeconfigLock::Acquire(path, base::Second);
    ASSERT_TRUE(lock.ok()) << lock.error().Message();
    EXPECT_TRUE(base::Exists(path + ".lock"));
    EXPECT_EQ(base::Stat(dir_ + "/new")->mode, FolderMode());
    // The second attempt gets this clock, so its two-second timeout is measured here. The last
    // check in the block shows that it waited the whole time before giving up.
    base::FakeClock clock;
    base::Duration start = clock.Monotonic();
    auto other = KubeconfigLock::Acquire(path, 2 * base::Second, clock);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().Message(), "unable to lock kubeconfig " + path + ": " + path +
                                           ".lock exists (remove it if no other program is writing the kubeconfig)");
    EXPECT_GE(clock.Monotonic() - start, 2 * base::Second);
  }
  EXPECT_FALSE(base::Exists(path + ".lock"));
  // The signal is meant to end the process that holds the lock, so a child takes the lock and the
  // test process survives to look at the result.
  pid_t pid = fork();
  if (pid == 0) {
    // The hook raises SIGINT at the moment the file is created, before Acquire has returned a lock
    // object. No destructor can clean up then, so removal has to work from the signal path.
    base::SetCreateHookForTest([](const std::string&) { raise(SIGINT); });
    (void)KubeconfigLock::Acquire(path, base::Second);
    // Reached only if the signal did not end the child. _exit skips the exit handlers and buffered
    // output inherited from the test process, and the normal exit then fails the WIFSIGNALED
    // check.
    _exit(0);
  }
  int status = 0;
  // The child must be finished before the lock file is looked for, or the check could run while
  // the file still exists.
  waitpid(pid, &status, 0);
  // The child has to die of SIGINT itself. Cleaning up and then exiting with a code would hide the
  // interruption from the parent.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_FALSE(base::Exists(path + ".lock"));
  EXPECT_TRUE(KubeconfigLock::Acquire(path, base::Second).ok());
}

TEST_F(KubeconfigTest, RejectsMalformedFiles) {
  // In order: a list where a mapping is expected, a mapping where a list is expected, a key given
  // twice, and broken YAML syntax.
  const char* cases[] = {"- just\n- a list\n", "clusters: {not: a list}\n", "a: 1\na: 2\n", "key: [unclosed\n"};
  for (const char* text : cases) {
    std::string p = Write("bad", text);
    auto r = LoadFile(p);
    EXPECT_FALSE(r.ok()) << text;
    // EXPECT does not stop the loop, so the error is read only when there is one. rfind with
    // position 0 can match only at the start, which makes this a prefix test.
    if (!r.ok()) {
      EXPECT_EQ(r.error().Message().rfind("error loading config file", 0), 0u) << r.error().Message();
    }
  }
  // Text with nothing but blanks and comments is not malformed. It gives a configuration whose
  // kind is already filled in.
  auto empty = Kubeconfig::Parse("  \n# only a comment\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->doc().GetString({"kind"}).value_or(""), "Config");
}

// A name given twice in a list is refused, as kubectl refuses it; the same
// name in two lists is fine.
TEST_F(KubeconfigTest, RejectsRepeatedNames) {
  // The rows cover the four top-level lists and the extensions nested in a cluster. An entry
  // without a name counts as named "", so two such users clash.
  struct Case {
    std::string text, want;  // the error, "" for none
  } cases[] = {
      {"clusters:\n- {name: b, cluster: {server: 'https://a'}}\n- {name: b, cluster: {server: 'https://b'}}\n",
       R"(duplicate name "b" in clusters)"},
      {"users:\n- {name: u}\n- {name: v}\n- {name: u, user: {token: t}}\n", R"(duplicate name "u" in users)"},
      {"contexts:\n- {name: c, context: {}}\n- {name: c}\n", R"(duplicate name "c" in contexts)"},
      {"extensions:\n- {name: e, extension: {}}\n- {name: e}\n", R"(duplicate name "e" in extensions)"},
      {"clusters:\n- name: b\n  cluster:\n    extensions:\n    - {name: x}\n    - {name: x}\n",
       R"(duplicate name "x" in the extensions of clusters)"},
      {"users:\n- {user: {token: a}}\n- {user: {token: b}}\n", R"(duplicate name "" in users)"},
      {"clusters:\n- {name: b}\nusers:\n- {name: b}\ncontexts:\n- {name: b}\n", ""},
  };
  for (const Case& c : cases) {
    auto r = Kubeconfig::Parse(c.text);
    EXPECT_EQ(r.ok() ? "" : r.error().Message(), c.want) << c.text;
  }
}

// kubectl is a peer: what it writes we keep whole, and it reads what we write.
TEST_F(KubeconfigTest, KubectlInterop) {
  auto kubectl = base::LookPath("kubectl");
  if (!kubectl.ok()) GTEST_SKIP() << "kubectl is not installed";
  std::string p = dir_ + "/kc";
  auto run = [&](std::vector<std::string> args) {
    // The child gets just these variables, so kubectl works on the test's own file and takes its
    // home to be the temporary folder. The file does not exist until the first command creates it.
    std::vector<std::string> env = {"KUBECONFIG=" + p, "HOME=" + dir_, "PATH=/usr/bin:/bin"};
    base::Command cmd{.program = *kubectl, .args = std::move(args), .env = env};
    auto r = base::Run(cmd);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << r->err;
    return r.ok() ? r->out : std::string();
  };
  run({"config", "set-cluster", "k", "--server=https://k.example:6443", "--tls-server-name=k.internal",
       "--insecure-skip-tls-verify=true"});
  run({"config", "set-credentials", "ku", "--token=secret-token", "--exec-command=/bin/true",
       "--exec-api-version=client.authentication.k8s.io/v1", "--exec-arg=a1", "--exec-env=K=V"});
  run({"config", "set-context", "kc", "--cluster=k", "--user=ku", "--namespace=ns1"});
  run({"config", "set", "clusters.k.proxy-url", "http://proxy.example:3128"});
  run({"config", "use-context", "kc"});
  // Without --raw kubectl replaces tokens and other secrets with placeholders, and a damaged
  // credential would go unnoticed in the comparison.
  auto view = [&] { return json::Parse(run({"config", "view", "--raw", "-o", "json"})); };
  auto before = view();
  ASSERT_TRUE(before.ok());

  ASSERT_FALSE(Modify({.precedence = {p}}, [](Kubeconfig& cfg) {
    cfg.MutableCluster("ours")["server"] = "https://ours:6443";
    json::Value& ctx = cfg.MutableContext("ours");
    ctx["cluster"] = "ours";
    ctx["user"] = "ku";
    return base::Error();
  }));
  auto after = view();
  ASSERT_TRUE(after.ok());
  // What kubectl printed before the change, plus the two new entries, must equal what it prints
  // afterwards. The fields set by the commands above are thereby checked without being listed
  // again.
  json::Value expected = *before;
  json::Value cl = json::Value::Object();
  cl["name"] = "ours";
  cl["cluster"]["server"] = "https://ours:6443";
  expected["clusters"].push_back(cl);
  json::Value cx = json::Value::Object();
  cx["name"] = "ours";
  cx["context"]["cluster"] = "ours";
  cx["context"]["user"] = "ku";
  expected["contexts"].push_back(cx);
  // kubectl orders its lists by name when it prints them.
  json::Value sorted_contexts = json::Value::Array();
  for (const char* n : {"kc", "ours"}) {
    for (const json::Value& c : expected["contexts"].items()) {
      if (c.GetString({"name"}).value_or("") == n) sorted_contexts.push_back(c);
    }
  }
  expected["contexts"] = sorted_contexts;
  EXPECT_EQ(*after, expected) << "before: " << before->ToString() << "\nafter: " << after->ToString();
  // The change added a context but did not select it, so the one chosen by kubectl stays current.
  EXPECT_EQ(run({"config", "current-context"}), "kc\n");
  EXPECT_EQ(run({"config", "get-contexts", "-o", "name"}), "kc\nours\n");
}

// A configuration of n clusters, users and contexts named "<i>" for i from
// `first` on.
Kubeconfig Numbered(int n, int first) {
  Kubeconfig cfg;
  json::Value& doc = cfg.doc();
  for (int i = first; i < first + n; ++i) {
    std::string name = std::to_string(i);
    json::Value cluster = json::Value::Object(), user = json::Value::Object(), ctx = json::Value::Object();
    cluster["name"] = user["name"] = ctx["name"] = name;
    cluster["cluster"]["server"] = "https://wc-" + name + ":6443";
    user["user"]["token"] = "t" + name;
    ctx["context"]["cluster"] = ctx["context"]["user"] = name;
    doc["clusters"].push_back(std::move(cluster));
    doc["users"].push_back(std::move(user));
    doc["contexts"].push_back(std::move(ctx));
  }
  return cfg;
}

// The best of three runs, in seconds.
double BestSeconds(const std::function<void()>& work) {
  // The start value is larger than any real run, so the first measurement replaces it. The
  // shortest run is the one least disturbed by other load on the machine.
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Four times the entries or files: about four times the work; merges that
// looked each name up in a list would take sixteen.
TEST_F(KubeconfigTest, MergesGrowLinearly) {
  // Two configurations of n entries a list, half of the names in both.
  auto merge = [](int n) {
    // With n = 2000, a holds 0 to 1999 and b holds 1000 to 2999, so 1000 names coincide and the
    // merged list has 3000.
    Kubeconfig a = Numbered(n, 0), b = Numbered(n, n / 2);
    return BestSeconds([&] {
      // Merging changes its receiver, so each repetition starts from a new copy of a. The copy is
      // part of the measured time and is itself linear.
      Kubeconfig m = a;
      m.MergeFrom(b);
      EXPECT_EQ(m.ContextNames().size(), static_cast<size_t>(n + n / 2));
      EXPECT_EQ(m.Cluster(std::to_string(n / 2))->GetString({"server"}), "https://wc-" + std::to_string(n / 2) + ":6443");
    });
  };
  // A KUBECONFIG of n files of one entry a list, every file listed twice.
  auto load = [&](int n) {
    std::string list;
    for (int i = 0; i < n; ++i) {
      auto text = Numbered(1, i).Serialize();
      EXPECT_TRUE(text.ok());
      // The folder name carries n, so the files of the small and the large run stay apart.
      std::string p = Write("files-" + std::to_string(n) + "/" + std::to_string(i), text.value_or(""));
      list += p + ":" + p + ":";
    }
    const char* old = std::getenv("KUBECONFIG");
    // The value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv. Afterwards the pointer is only compared with null.
    std::string kept = old != nullptr ? old : "";
    setenv("KUBECONFIG", list.c_str(), 1);
    double s = BestSeconds([&] {
      LoadingRules rules = LoadingRules::FromEnvironment();
      // The list names 2n paths and ends in a colon, yet n are expected: for n = 2, "p0:p0:p1:p1:"
      // gives p0 and p1. Repeats and the empty last part are dropped.
      EXPECT_EQ(rules.precedence.size(), static_cast<size_t>(n));
      auto m = Load(rules);
      // A failure here leaves only this lambda, so the code below still restores the environment.
      ASSERT_TRUE(m.ok()) << m.error().Message();
      EXPECT_EQ(m->UserNames().size(), static_cast<size_t>(n));
    });
    // An unset variable is not the same as an empty one, so it is removed again and not set to "".
    if (old != nullptr) {
      setenv("KUBECONFIG", kept.c_str(), 1);
    } else {
      unsetenv("KUBECONFIG");
    }
    return s;
  };
  struct Row {
    const char* what;
    std::function<double(int)> seconds;
    int n;
  } rows[] = {{"merge of n entries", merge, 2000}, {"KUBECONFIG of n files", load, 400}};
  for (const Row& r : rows) {
    double small = r.seconds(r.n), large = r.seconds(4 * r.n);
    std::cout << r.what << ": " << r.n << ": " << small << " s, " << 4 * r.n << ": " << large << " s\n";
    // Fourfold input gives a ratio near 4 for linear work and near 16 for quadratic work. The
    // limit of 8 lies between them and leaves room for timing noise.
    EXPECT_LT(large / small, 8.0) << r.what << ": " << small << " s at " << r.n << ", " << large << " s at " << 4 * r.n;
  }
}

}  // namespace
}  // namespace kube
