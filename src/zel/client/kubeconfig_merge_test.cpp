/*
 * Checks the kubeconfig merge from outside, by writing a target file, merging into it and reading
 * the result back, and directly on in-memory documents for cases that parsing refuses. Two fixed
 * texts, a user's file and an admin kubeconfig sharing one cluster name, serve most of the file
 * tests; generated ones serve the random, concurrent and timing tests. Files live in a temporary
 * folder for each test, and environment changes are scoped. The hook that runs between load and
 * write is process-wide, so the test that sets it clears it again.
 */
#include "zel/client/kubeconfig_merge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/process.h"
#include "zel/client/testing/test_env.h"

namespace client {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A failed load is recorded as a test failure and gives an empty kubeconfig, so the caller's later
// checks still run instead of dereferencing an error.
kube::Kubeconfig Load(const std::string& path) {
  auto cfg = kube::LoadFile(path);
  EXPECT_TRUE(cfg.ok()) << (cfg.ok() ? "" : cfg.error().Message());
  return cfg.ok() ? *cfg : kube::Kubeconfig();
}

// The target of most tests. Its wc-1 cluster shares a name with the admin kubeconfig but has
// fields that one lacks, and x-unknown stands for a member outside the known format; both must
// survive a merge.
constexpr const char* kUserFile = R"(apiVersion: v1
kind: Config
current-context: sup
preferences:
  colors: true
clusters:
- name: sup
  cluster:
    server: https://sup:6443
    certificate-authority-data: T0xE
- name: wc-1
  cluster:
    server: https://old:6443
    certificate-authority-data: T0xE
    extensions:
    - name: mine
      extension: {a: 1}
users:
- name: me
  user: {token: secret}
contexts:
- name: sup
  context: {cluster: sup, user: me, namespace: team}
extensions:
- name: tool
  extension: {setting: keep}
x-unknown: kept
)";

// The incoming side. It names another current context, and its wc-1 carries only a server, so a
// merge that replaced entries whole would lose the authority data and the extensions of the old
// wc-1.
constexpr const char* kAdmin = R"(apiVersion: v1
kind: Config
current-context: wc-1-admin@wc-1
clusters:
- name: wc-1
  cluster:
    server: https://new:6443
users:
- name: wc-1-admin
  user: {client-certificate-data: Q0VSVA==}
contexts:
- name: wc-1-admin@wc-1
  context: {cluster: wc-1, user: wc-1-admin}
)";

TEST(KubeconfigMergeTest, WithoutSwitchKeepsEverythingOfTheUserFile) {
  TempDir dir;
  std::string target = base::JoinPath(dir.path, "config");
  // Written with wider permissions on purpose, so the mode check at the end proves that the merge
  // narrows them to 0600. A base::Error is true when it holds an error, hence ASSERT_FALSE for
  // success.
  ASSERT_FALSE(base::WriteFile(target, kUserFile, 0644));
  ASSERT_FALSE(MergeKubeConfigWithoutSwitchContext(kAdmin, target));
  kube::Kubeconfig got = Load(target);
  EXPECT_EQ(got.CurrentContext(), "sup");
  // The order matters in these comparisons: entries of the target keep their places and new ones
  // are appended. wc-1 is merged where it stood, so there are two clusters, not three.
  EXPECT_EQ(got.ClusterNames(), (std::vector<std::string>{"sup", "wc-1"}));
  EXPECT_EQ(got.UserNames(), (std::vector<std::string>{"me", "wc-1-admin"}));
  EXPECT_EQ(got.ContextNames(), (std::vector<std::string>{"sup", "wc-1-admin@wc-1"}));
  // A shared cluster entry takes the new server and keeps what the new one lacks.
  EXPECT_EQ(got.Cluster("wc-1")->GetString({"server"}), "https://new:6443");
  EXPECT_EQ(got.Cluster("wc-1")->GetString({"certificate-authority-data"}), "T0xE");
  EXPECT_NE(got.Cluster("wc-1")->Find({"extensions"}), nullptr);
  EXPECT_EQ(got.doc().GetString({"x-unknown"}), "kept");
  EXPECT_EQ(got.doc().GetBool({"preferences", "colors"}), true);
  // The admin kubeconfig has no top-level extensions, so the user's single entry is left alone.
  EXPECT_EQ(got.doc().Find({"extensions"})->size(), 1u);
  EXPECT_EQ(got.User("me")->GetString({"token"}), "secret");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// kubectl, a peer reader of the format, sees every entry of both files.
TEST(KubeconfigMergeTest, KubectlReadsTheMergedFile) {
  // Depends on a program of the host, so its absence skips the test instead of failing it.
  if (!base::LookPath("kubectl").ok()) GTEST_SKIP() << "no kubectl";
  TempDir dir;
  std::string target = base::JoinPath(dir.path, "config");
  ASSERT_FALSE(base::WriteFile(target, kUserFile, 0600));
  ASSERT_FALSE(MergeKubeConfigWithoutSwitchContext(kAdmin, target));
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"config", "get-contexts", "-o", "name"}, "sup\nwc-1-admin@wc-1\n"},
      {{"config", "current-context"}, "sup\n"},
      {{"config", "view", "-o", "jsonpath={.clusters[*].name}"}, "sup wc-1"},
      {{"config", "view", "-o", "jsonpath={.clusters[?(@.name==\"wc-1\")].cluster.server}"}, "https://new:6443"},
  };
  for (const auto& tc : cases) {
    base::Command cmd{.program = "kubectl", .args = tc.args};
    // The flag makes kubectl read just this file, whatever KUBECONFIG says in the environment of
    // the test run.
    cmd.args.push_back("--kubeconfig=" + target);
    cmd.timeout = 20 * base::Second;
    auto got = base::Run(cmd);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(got->ok()) << got->err;
    EXPECT_EQ(got->out, tc.want) << tc.args[1];
  }
}

// Covers what the first test leaves out: switching the context, and targets that do not exist yet.
// A missing target receives the new kubeconfig whole, so its current context is the admin one even
// without a switch, and the switching call then answers an empty name.
TEST(KubeconfigMergeTest, SwitchAndMissingTargets) {
  TempDir dir;
  struct Case {
    std::string name;
    bool existing;
    bool switchContext;
    std::string wantCurrent;
    std::string wantAnswer;
  } cases[] = {
      {"switch into existing", true, true, "wc-1-admin@wc-1", "wc-1-admin@wc-1"},
      {"switch into missing", false, true, "wc-1-admin@wc-1", ""},
      {"keep into missing", false, false, "wc-1-admin@wc-1", ""},
  };
  for (const auto& tc : cases) {
    // Each case has its own folder. For the missing targets even the parent folders are absent, so
    // the write has to create them.
    std::string target = base::JoinPath(dir.path, tc.name + "/sub/config");
    if (tc.existing) {
      ASSERT_FALSE(base::MkdirAll(base::Dir(target), 0700));
      ASSERT_FALSE(base::WriteFile(target, kUserFile, 0600));
    }
    if (tc.switchContext) {
      auto got = MergeKubeConfigAndSwitchContext(kAdmin, target);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, tc.wantAnswer) << tc.name;
    } else {
      ASSERT_FALSE(MergeKubeConfigWithoutSwitchContext(kAdmin, target));
    }
    EXPECT_EQ(Load(target).CurrentContext(), tc.wantCurrent) << tc.name;
  }
}

TEST(KubeconfigMergeTest, FailuresLeaveTheTargetUntouched) {
  TempDir dir;
  std::string target = base::JoinPath(dir.path, "config");
  // Valid YAML, but a list at the top instead of an object, so it cannot load as a kubeconfig. The
  // first case therefore fails on the target, while the other two fail earlier, on their own
  // input, before the target is opened. The prefixes tell these apart: "kube config" for the
  // target, "kubeconfig" for the input.
  ASSERT_FALSE(base::WriteFile(target, "- just\n- a list\n", 0600));
  struct Case {
    std::string input;
    std::string prefix;
  } cases[] = {
      {kAdmin, "unable to load kube config: "},
      {"[unclosed", "unable to load kubeconfig: "},
      {"clusters:\n- {name: b}\n- {name: b}\n", "unable to load kubeconfig: duplicate name \"b\" in clusters"},
  };
  for (const auto& tc : cases) {
    base::Error err = MergeKubeConfigWithoutSwitchContext(tc.input, target);
    ASSERT_TRUE(err);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the prefix.
    EXPECT_EQ(err.Message().rfind(tc.prefix, 0), 0u) << err.Message();
    auto sw = MergeKubeConfigAndSwitchContext(tc.input, target);
    ASSERT_FALSE(sw.ok());
    EXPECT_EQ(sw.error().Message().rfind(tc.prefix, 0), 0u) << sw.error().Message();
    // Compared after both merge functions have failed, so neither of them may have written
    // anything.
    EXPECT_EQ(*base::ReadFile(target), "- just\n- a list\n");
  }
}

// A list that repeats a name (which parsing refuses, but a caller may build)
// folds into one entry per name on the first merge, into nothing as into a
// list, so a second merge changes nothing.
TEST(KubeconfigMergeTest, RepeatedNamesFoldOnTheFirstMerge) {
  // Built from JSON through the constructor, since Kubeconfig::Parse refuses a name used twice in
  // a list.
  auto doc = json::Parse(R"({"clusters":[{"name":"b","cluster":{"server":"https://a","x":"1"}},
                                          {"name":"b","cluster":{"server":"https://b"}}],
                             "users":[{"name":"u","user":{"token":"t"}},{"name":"u"}]})");
  ASSERT_TRUE(doc.ok());
  kube::Kubeconfig from(*doc);
  // The two targets take different branches of the merge: with {} the lists are absent and are
  // built from an empty array, with the other they exist and are extended in place.
  for (const char* into_text : {"{}", R"({"clusters":[{"name":"c"}],"users":[]})"}) {
    auto into_doc = json::Parse(into_text);
    ASSERT_TRUE(into_doc.ok());
    kube::Kubeconfig once(*into_doc);
    MergeKubeconfigInto(once, from);
    // Into {} only b arrives, giving 1; the other target already has c, giving 2.
    EXPECT_EQ(once.ClusterNames().size(), std::string(into_text) == "{}" ? 1u : 2u) << into_text;
    EXPECT_EQ(once.UserNames().size(), 1u) << into_text;
    const json::Value* b = once.Cluster("b");
    ASSERT_NE(b, nullptr);
    // The second b is merged over the first: its server wins, while x, which only the first has,
    // stays.
    EXPECT_EQ(b->GetString({"server"}), "https://b");
    EXPECT_EQ(b->GetString({"x"}), "1");
    // A copy is merged again, so the result of one merge can be compared with that of two.
    kube::Kubeconfig twice = once;
    MergeKubeconfigInto(twice, from);
    EXPECT_EQ(twice.doc(), once.doc()) << into_text;
  }
}

// An entry without a text name joins unless an equal one is there; equal
// as JSON values are, whatever the members' order or a number's spelling.
TEST(KubeconfigMergeTest, UnnamedEntriesJoinUnlessEqual) {
  // The counts follow from equality. In the fourth row the name 7 is a number, so that entry
  // counts as unnamed and matches its equal, while the name "7" is text and joins: 2. In the
  // fifth, three entries gain [2,1] and "y" but not the repeated [1,2] and "x": 5. In the last,
  // the unnamed user joins and the named u merges in place: 2.
  struct Case {
    const char* into;
    const char* from;
    size_t want;  // users after the merge
  } cases[] = {
      {R"([{"user":{"token":"a","n":1}}])", R"([{"user":{"n":1.0,"token":"a"}}])", 1},
      {R"([{"user":{"token":"a","n":1}}])", R"([{"user":{"token":"a","n":2}}])", 2},
      {R"([{"user":{"token":"a"}}])", R"([{"user":{"token":"a"}},{"user":{"token":"a"}}])", 1},
      {R"([{"name":7,"user":{}}])", R"([{"name":7,"user":{}},{"name":"7","user":{}}])", 2},
      {R"(["x",[1,2],null])", R"([[1,2],"x",[2,1],"y"])", 5},
      {R"([{"name":"u","user":{"token":"a"}}])", R"([{"user":{"token":"a"}},{"name":"u","user":{"x":"1"}}])", 2},
  };
  for (const Case& c : cases) {
    auto into = json::Parse(std::string(R"({"users":)") + c.into + "}");
    auto from = json::Parse(std::string(R"({"users":)") + c.from + "}");
    ASSERT_TRUE(into.ok() && from.ok()) << c.into << " " << c.from;
    kube::Kubeconfig cfg(*into);
    MergeKubeconfigInto(cfg, kube::Kubeconfig(*from));
    EXPECT_EQ(cfg.doc().Find("users")->size(), c.want) << c.into << " + " << c.from;
  }
}

// Four times the entries: about four times the work; a merge that scanned
// the list for each entry would take sixteen.
TEST(KubeconfigMergeTest, MergeGrowsLinearly) {
  // n named and n unnamed users a side; half of each in both.
  auto users = [](int n, int first) {
    // The list is filled through a reference into doc, so doc may be moved out only after the
    // loop.
    json::Value doc = json::Value::Object();
    json::Value& list = doc["users"];
    for (int i = first; i < first + n; ++i) {
      json::Value named = json::Value::Object();
      named.Set("name", "u-" + std::to_string(i));
      named["user"].Set("token", "t" + std::to_string(i));
      list.push_back(std::move(named));
      json::Value unnamed = json::Value::Object();
      unnamed["user"].Set("token", "t" + std::to_string(i));
      // The number makes the unnamed entries go through number hashing and comparison too, not
      // only text.
      unnamed["user"].Set("n", i);
      list.push_back(std::move(unnamed));
    }
    return kube::Kubeconfig(std::move(doc));
  };
  auto seconds = [&](int n) {
    // The ranges overlap by half: for n = 2000, into holds users 0 to 1999 and from holds 1000 to
    // 2999.
    kube::Kubeconfig into = users(n, 0), from = users(n, n / 2);
    double best = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
      // The merge changes its target, so each repetition starts from a new copy, made before the
      // clock starts. The best of three runs keeps a pause of the machine from deciding the
      // result.
      kube::Kubeconfig merged = into;
      auto start = std::chrono::steady_clock::now();
      MergeKubeconfigInto(merged, from);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      // The two sides cover 1.5 n different numbers, each with a named and an unnamed entry: for n
      // = 2000 that is 3000 numbers and 6000 entries.
      EXPECT_EQ(merged.doc().Find("users")->size(), static_cast<size_t>(3 * n));
    }
    return best;
  };
  double small = seconds(2000), large = seconds(8000);
  std::cout << "merge of 2000 users: " << small << " s, of 8000: " << large << " s\n";
  // The limit lies between the ratio of 4 for linear work and 16 for quadratic work, with room for
  // timing noise on either side.
  EXPECT_LT(large / small, 8.0) << small << " s at 2000, " << large << " s at 8000";
}

// One name serves as cluster, user, context and current context, so kubeconfigs made for different
// names share no entry and each merge must add exactly one context.
std::string AdminFor(const std::string& name) {
  return base::Sprintf("apiVersion: v1\nkind: Config\ncurrent-context: %s\nclusters:\n- {name: %s, cluster: {server: "
                       "'https://%s:6443'}}\nusers:\n- {name: %s, user: {token: t}}\ncontexts:\n- {name: %s, context: "
                       "{cluster: %s, user: %s}}\n",
                       name, name, name, name, name, name, name);
}

// A second merge starts while the first holds the loaded target: it waits
// for the first one's write and merges into that, so both contexts stay.
TEST(KubeconfigMergeTest, MergeRunningMeanwhileKeepsBothContexts) {
  TempDir dir;
  std::string target = base::JoinPath(dir.path, "config");
  ASSERT_FALSE(base::WriteFile(target, kUserFile, 0600));
  std::mutex mu;
  std::condition_variable cv;
  bool second_done = false;
  std::atomic<int> loads{0};
  std::thread second;
  base::Error second_err;
  // The hook runs inside the first merge, after it has read the target and while it still holds
  // the lock. That is the moment when a second, unlocked merge would read the old file and have
  // its entries overwritten.
  SetMergeLoadedHookForTest([&] {
    // The second merge calls the same hook once it has loaded the target. The counter makes that
    // call return at once, so no third merge is started; it is atomic because the calls come from
    // two threads.
    if (loads++ != 0) return;
    second = std::thread([&] {
      // The merge runs before mu is taken, so the mutex protects just the handing over of the
      // result.
      base::Error err = MergeKubeConfigWithoutSwitchContext(AdminFor("wc-b"), target);
      std::lock_guard<std::mutex> lock(mu);
      second_err = err;
      second_done = true;
      cv.notify_all();
    });
    // Without the lock the second merge ends well within this; with it, it
    // waits for the first one's write and the time simply passes.
    std::unique_lock<std::mutex> lock(mu);
    // The wait must be bounded: the first merge cannot write until this hook returns, and the
    // second cannot go on until the first has written, so waiting for second_done without a limit
    // would never end.
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return second_done; });
  });
  base::Error first = MergeKubeConfigWithoutSwitchContext(AdminFor("wc-a"), target);
  // Joined before the hook is cleared, because the second merge still reads the hook while it
  // runs, and before second_err is read.
  second.join();
  SetMergeLoadedHookForTest(nullptr);
  EXPECT_FALSE(first) << first.Message();
  EXPECT_FALSE(second_err) << second_err.Message();
  std::vector<std::string> contexts = Load(target).ContextNames();
  // Compared as sets, as the order of the contexts is not what is tested here.
  EXPECT_EQ(std::set<std::string>(contexts.begin(), contexts.end()), (std::set<std::string>{"sup", "wc-a", "wc-b"}));
  EXPECT_FALSE(base::Exists(target + ".lock"));
}

// A target that is a link (to a kubeconfig kept elsewhere) stays one; its
// target gains the entries. A link to nothing gets its target made.
TEST(KubeconfigMergeTest, LinkedTargetIsWrittenThrough) {
  TempDir dir;
  ASSERT_FALSE(base::MkdirAll(base::JoinPath(dir.path, "dotfiles"), 0700));
  std::string real = base::JoinPath(dir.path, "dotfiles/kubeconfig");
  ASSERT_FALSE(base::WriteFile(real, kUserFile, 0600));
  std::string link = base::JoinPath(dir.path, "config");
  // The link text is relative and resolves against the folder of the link, not against the working
  // directory of the test.
  ASSERT_EQ(::symlink("dotfiles/kubeconfig", link.c_str()), 0);
  ASSERT_FALSE(MergeKubeConfigWithoutSwitchContext(kAdmin, link));
  // Lstat looks at the link itself; a write that renamed its temporary file over the link would
  // leave a regular file here.
  EXPECT_TRUE(base::Lstat(link)->is_symlink);
  kube::Kubeconfig merged = Load(real);
  EXPECT_EQ(merged.CurrentContext(), "sup");
  EXPECT_NE(merged.Context("wc-1-admin@wc-1"), nullptr);

  std::string dangling = base::JoinPath(dir.path, "later");
  // Nothing exists at dotfiles/later yet, so this counts as a missing target: the new kubeconfig
  // is written whole to the place the link names, and the answer is an empty name.
  ASSERT_EQ(::symlink("dotfiles/later", dangling.c_str()), 0);
  auto context = MergeKubeConfigAndSwitchContext(kAdmin, dangling);
  ASSERT_TRUE(context.ok()) << context.error().Message();
  EXPECT_EQ(*context, "");
  EXPECT_TRUE(base::Lstat(dangling)->is_symlink);
  EXPECT_EQ(Load(base::JoinPath(dir.path, "dotfiles/later")).CurrentContext(), "wc-1-admin@wc-1");
  // The exact listing also shows that no temporary file is left beside the real ones.
  EXPECT_EQ(*base::ReadDir(base::JoinPath(dir.path, "dotfiles")), (std::vector<std::string>{"kubeconfig", "later"}));
}

TEST(KubeconfigMergeTest, DefaultTargetFollowsKUBECONFIG) {
  TempDir dir;
  std::string a = base::JoinPath(dir.path, "a"), b = base::JoinPath(dir.path, "b");
  {
    ScopedEnv env("KUBECONFIG", a + ":" + b);
    // Neither file exists at this point, so the first one listed is the answer. Once b is written
    // it becomes the first existing file and takes over, although a comes before it.
    EXPECT_EQ(getDefaultKubeConfigFile(), a);
    ASSERT_FALSE(base::WriteFile(b, kUserFile, 0600));
    EXPECT_EQ(getDefaultKubeConfigFile(), b);
    // The empty target resolves to b by the same rule, and the merge must not create a on the way.
    ASSERT_FALSE(MergeKubeConfigWithoutSwitchContext(kAdmin, ""));
    EXPECT_FALSE(base::Exists(a));
    EXPECT_EQ(Load(b).ClusterNames().size(), 2u);
  }
  // HOME points into the temporary folder, so the fallback path can be predicted and does not
  // depend on who runs the test.
  ScopedEnv home("HOME", dir.path);
  ScopedEnv none("KUBECONFIG", "");
  EXPECT_EQ(getDefaultKubeConfigFile(), base::JoinPath(dir.path, ".kube/config"));
}

TEST(KubeconfigMergeTest, PrivatePaths) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path);
  auto persistent = getZELKubeConfigPath(true);
  ASSERT_TRUE(persistent.ok()) << persistent.error().Message();
  EXPECT_EQ(*persistent, base::JoinPath(dir.path, ".kube-zel/config"));
  EXPECT_EQ(*base::ReadFile(*persistent), "");
  // The second call finds the file and must return the same path without truncating it; the
  // content written here makes a truncation visible.
  ASSERT_FALSE(base::WriteFile(*persistent, "kept", 0600));
  EXPECT_EQ(*getZELKubeConfigPath(true), *persistent);
  EXPECT_EQ(*base::ReadFile(*persistent), "kept");
  auto temp = getZELKubeConfigPath(false);
  ASSERT_TRUE(temp.ok());
  std::string name = base::BaseName(*temp);
  EXPECT_EQ(base::Dir(*temp), base::JoinPath(dir.path, ".kube-zel/tmp"));
  // 15 characters are the 7 of "config_" and 8 random ones.
  ASSERT_EQ(name.size(), 15u);
  EXPECT_EQ(name.rfind("config_", 0), 0u);
  struct stat st {};
  // The folder is checked as well as the file, since both are created by the call and must be
  // closed to other users.
  ASSERT_EQ(::stat(base::Dir(*temp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(temp->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Random kubeconfigs over a small name pool, so pairs share entries.
std::string RandomKubeconfig(std::mt19937& rng, int tag) {
  // Gives a number from 0 to n - 1, so pick(2) is true about half the time.
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  std::string out = "apiVersion: v1\nkind: Config\n";
  if (pick(2)) out += base::Sprintf("current-context: ctx-%d\n", pick(4));
  for (const char* list : {"clusters", "users", "contexts", "extensions"}) {
    int n = pick(4);
    if (n == 0) continue;
    out += base::Sprintf("%s:\n", list);
    std::set<int> used;
    for (int i = 0; i < n; ++i) {
      int id = pick(5);
      // A number drawn twice is skipped, because parsing refuses a repeated name. Draws of 3, 1, 3
      // give n-3 and n-1, so a list may be shorter than n, but never empty, as the first draw
      // always counts.
      if (!used.insert(id).second) continue;
      std::string body = std::string(list) == "clusters"   ? "cluster"
                         : std::string(list) == "users"    ? "user"
                         : std::string(list) == "contexts" ? "context"
                                                           : "extension";
      // The tag marks the side a value comes from: v-1 is from the old file, v-2 from the new one.
      // With three field names, entries present on both sides share some fields and differ in
      // others.
      out += base::Sprintf("- name: n-%d\n  %s:\n    field-%d: v-%d\n", id, body, pick(3), tag);
      if (pick(2)) out += base::Sprintf("    shared: s-%d\n", tag);
    }
  }
  return out;
}

// Every "list/name" and "list/name/field" the document holds, with the
// field's text.
std::map<std::string, std::string> Fields(const kube::Kubeconfig& cfg) {
  std::map<std::string, std::string> out;
  for (const char* list : {"clusters", "users", "contexts", "extensions"}) {
    const json::Value* l = cfg.doc().Find(list);
    if (l == nullptr || !l->is_array()) continue;
    for (const json::Value& e : l->items()) {
      std::string name(e.GetString({"name"}).value_or(""));
      // The entry gets a key of its own, so one that vanishes is noticed even if it had no fields.
      // A user n-3 with field-1: v-2 gives "users/n-3" with empty text and "users/n-3/field-1"
      // with "v-2".
      out[base::Sprintf("%s/%s", list, name)] = "";
      for (const auto& m : e.members()) {
        // Passes over "name", which is a string, and descends only into the body of the entry.
        if (!m.value.is_object()) continue;
        for (const auto& f : m.value.members()) {
          out[base::Sprintf("%s/%s/%s", list, name, f.key())] = std::string(f.value.string_value());
        }
      }
    }
  }
  return out;
}

TEST(KubeconfigMergeTest, PropertyNothingLostAndSecondMergeIsANoOp) {
  TempDir dir;
  // The fixed seed repeats the same 200 pairs on every run, so a failure can be reproduced.
  std::mt19937 rng(20251227);
  for (int round = 0; round < 200; ++round) {
    std::string target = base::JoinPath(dir.path, base::Sprintf("config-%d", round));
    std::string old = RandomKubeconfig(rng, 1), fresh = RandomKubeconfig(rng, 2);
    ASSERT_FALSE(base::WriteFile(target, old, 0600));
    kube::Kubeconfig before = Load(target);
    kube::Kubeconfig incoming = *kube::Kubeconfig::Parse(fresh);
    ASSERT_FALSE(MergeKubeConfigWithoutSwitchContext(fresh, target)) << old << "---\n" << fresh;
    kube::Kubeconfig after = Load(target);
    auto have = Fields(after);
    // Only the presence of the old keys is checked, since their values may rightly have been
    // replaced by the new side.
    for (const auto& [f, v] : Fields(before)) {
      EXPECT_TRUE(have.count(f)) << "lost " << f << "\n" << old << "---\n" << fresh;
    }
    // The new values win.
    for (const auto& [f, v] : Fields(incoming)) EXPECT_EQ(have[f], v) << f;
    EXPECT_EQ(after.CurrentContext(), before.CurrentContext());
    // The raw text is compared, so the second merge may not even reorder members or change the
    // formatting.
    std::string once = *base::ReadFile(target);
    ASSERT_FALSE(MergeKubeConfigWithoutSwitchContext(fresh, target));
    EXPECT_EQ(*base::ReadFile(target), once) << "second merge changed the file";
  }
}

TEST(KubeconfigMergeTest, CrashDuringWriteLeavesOldOrNewFileWhole) {
  TempDir dir;
  std::string target = base::JoinPath(dir.path, "config");
  // A large incoming kubeconfig, so a write takes long enough to be interrupted.
  std::string big = kAdmin;
  // The admin text has no extensions section, so one can be appended at its end. Each of the 4000
  // payloads is padded to 100 digits, which makes over 400,000 bytes to write.
  big += "extensions:\n";
  for (int i = 0; i < 4000; ++i) big += base::Sprintf("- name: e-%d\n  extension: {payload: %0100d}\n", i, i);
  std::mt19937 rng(7);
  int killedMidway = 0;
  for (int round = 0; round < 30; ++round) {
    ASSERT_FALSE(base::WriteFile(target, kUserFile, 0600));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit ends the child without running the exit handlers and buffered output it inherited
      // from the test process.
      _exit(MergeKubeConfigWithoutSwitchContext(big, target) ? 1 : 0);
    }
    // Waits from 0 to just under 20 milliseconds, so that the kill falls at different stages of
    // the merge from round to round.
    usleep(static_cast<useconds_t>(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that finished before the signal counts as exited, not signalled. Until waitpid its
    // process number cannot be reused, so the kill cannot hit another process.
    if (WIFSIGNALED(status)) ++killedMidway;
    auto text = base::ReadFile(target);
    ASSERT_TRUE(text.ok());
    // Either the old text is there byte for byte, or the file must parse and hold the complete
    // merge; a partly written file fails one of the checks below.
    if (*text == kUserFile) continue;
    kube::Kubeconfig cfg = *kube::Kubeconfig::Parse(*text);
    EXPECT_EQ(cfg.ClusterNames(), (std::vector<std::string>{"sup", "wc-1"}));
    // 4001 is the 4000 generated extensions plus the user's own "tool".
    EXPECT_EQ(cfg.doc().Find("extensions")->size(), 4001u);
  }
  // If every child had finished in time, the rounds would have shown nothing about interruption,
  // so at least one must have been killed.
  EXPECT_GT(killedMidway, 0);
}

}  // namespace
}  // namespace client
