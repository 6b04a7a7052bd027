/*
 * Runs the configuration code against real files, locks and child processes inside a temporary
 * home folder. The ConfigTest fixture resets the environment and deletes the .config tree before a
 * test, so a test writes just the files its case needs and reads them back through the functions
 * under test. The cases go from path lookup and contexts through the namespace rule, feature flags
 * and refused files to the older configuration and its merging, and end with lock contention
 * between and within processes.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/exit.h"
#include "config/config.h"
#include "config/contexthelpers.h"
#include "config/lock.h"
#include "config/older.h"
#include "config/yamldoc.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// One home for the whole process: the lock paths are fixed at their first use.
const fs::path& Home() {
  // The lambda runs at the first call only: it clears what an earlier process with the same id may
  // have left, makes the folder, and later calls just return the path.
  static const fs::path home = [] {
    fs::path p = fs::temp_directory_path() / ("config-test-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return home;
}

// The home goes when the tests end.
class RemoveHome : public ::testing::Environment {
 public:
  // Builds the path again instead of calling Home(), which would first create the folder if no
  // test had used it.
  void TearDown() override { fs::remove_all(fs::temp_directory_path() / ("config-test-" + std::to_string(::getpid()))); }
};
// GoogleTest takes ownership of the environment, so the new needs no delete here. The variable
// exists to have the registration run during static initialisation, before main.
[[maybe_unused]] ::testing::Environment* const kRemoveHome = ::testing::AddGlobalTestEnvironment(new RemoveHome);

// The parent folders are made each time because SetUp removes them. The stream is a temporary, so
// the file is flushed and closed when the statement ends, before the code under test opens it.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Variables inherited from the shell that starts the tests could lead the reads to files outside
  // the test home, so they are cleared. HOME is set anew for each test because a test may change
  // it.
  void SetUp() override {
    setenv("HOME", Home().c_str(), 1);
    unsetenv("QEL_CONFIG");
    for (const char* v : {"ORRIN_CONFIG", "ORRIN_CONFIG_NEXT_GEN", "ORRIN_CONFIG_METADATA"}) unsetenv(v);
    // This takes the lock files under .config away as well, so a test cannot rely on one made by
    // the test before it.
    fs::remove_all(Home() / ".config");
  }
  fs::path QelFile() const { return Home() / ".config/qel/config.yaml"; }
  fs::path Orrin(const char* name) const { return Home() / ".config/orrin" / name; }
};

TEST_F(ConfigTest, PathsAndMissingFiles) {
  EXPECT_EQ(*LocalDir(), (Home() / ".config/qel").string());
  EXPECT_EQ(*ClientConfigPath(), QelFile().string());
  setenv("QEL_CONFIG", "/elsewhere/c.yaml", 1);
  EXPECT_EQ(*ClientConfigPath(), "/elsewhere/c.yaml");
  // Set but empty differs from unset: the empty path is returned as it is, with no fallback to the
  // default file.
  setenv("QEL_CONFIG", "", 1);
  EXPECT_EQ(*ClientConfigPath(), "");
  // QEL_CONFIG is still set at this point, so the error shows that HOME is required even when the
  // file is named directly.
  setenv("HOME", "", 1);
  EXPECT_EQ(ClientConfigPath().error().Message(), "could not locate local qel dir: $HOME is not defined");
  setenv("HOME", Home().c_str(), 1);
  unsetenv("QEL_CONFIG");
  // No file: no contexts.
  auto all = GetAllActiveContextsMap();
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(GetContext("x").error().Message(), "context x not found");
  EXPECT_EQ(GetContext("").error().Message(), "context name cannot be empty");
  // A comment alone parses without giving a document, which must count as an empty configuration
  // and not as a malformed one.
  Write(QelFile(), "# only a comment\n");
  EXPECT_TRUE(GetAllActiveContextsMap()->empty());
  EXPECT_EQ(contexthelpers::GetActiveContext().error().Message(), "no current context set");
}

TEST_F(ConfigTest, ContextsAndCurrentContextPerType) {
  // Two contexts share the name a, one item is null, and unknown keys stand both at the top and
  // inside a context. None of these may fail the read.
  Write(QelFile(), R"(contexts:
  - name: a
    contextType: kubernetes
    clusterOpts: {endpoint: e1, path: /p1, context: c1}
  - null
  - name: a
    contextType: kubernetes
    clusterOpts: {path: /p2}
  - name: w
    contextType: yonderlake
    additionalMetadata: {namespaceName: ns-1, num: 5, t: true}
    extra: ignored
currentContext:
  kubernetes: a
  yonderlake: w
unknownTopLevel: [1, 2]
)");
  auto a = GetContext("a");
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->ClusterOpts->Path, "/p1");  // the first of two with the same name
  EXPECT_EQ(a->ClusterOpts->Endpoint, "e1");
  auto all = GetAllActiveContextsMap();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at("yonderlake").Name, "w");
  // Both types have a current context here, and the checks that follow show that the yonderlake
  // one, w, is returned.
  auto active = contexthelpers::GetActiveContext();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(*contexthelpers::GetWBQNamespaceFromContext(*active), "ns-1");
  // The metadata holds a number and a boolean, and ValueText turns them into the texts "5" and
  // "true".
  EXPECT_EQ(ValueText(*active->AdditionalMetadata.Find("num")), "5");
  EXPECT_EQ(ValueText(*active->AdditionalMetadata.Find("t")), "true");
  EXPECT_EQ(contexthelpers::GetWBQNamespaceFromContext(all->at("kubernetes")).error().Message(),
            "it is on a non-ns context,  please switch to a qela namespace context");
  auto cfg = ReadClientConfig();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->GetActiveContext("kubernetes")->Name, "a");
  EXPECT_EQ(cfg->GetActiveContext("other").error().Message(), "no current context set for type \"other\"");
  // A name that no context has is accepted here and fails only on lookup. GetAllActiveContextsMap
  // then leaves the type out without an error, so its size drops from 2 to 1.
  EXPECT_TRUE(cfg->SetActiveContext("kubernetes", "zz"));
  EXPECT_EQ(cfg->GetActiveContext("kubernetes").error().Message(),
            "unable to get current context: could not find context \"zz\"");
  EXPECT_EQ(cfg->GetAllActiveContextsMap().size(), 1u);
  // The file is never rewritten by a read.
  auto before = fs::last_write_time(QelFile());
  EXPECT_TRUE(GetContext("a").ok());
  EXPECT_EQ(fs::last_write_time(QelFile()), before);
}

TEST_F(ConfigTest, NamespaceRuleMatrix) {
  Context w;
  w.ContextType = "yonderlake";
  w.AdditionalMetadata.Set("namespaceName", "ns1");
  Context k;
  k.ContextType = "kubernetes";
  // given goes in through ns, and want is what ns must hold afterwards or, when fails is set, the
  // error message.
  struct Case {
    const Context* ctx;
    std::string given;
    bool all;
    std::string want;  // namespace afterwards, or the error
    bool fails;
  };
  const std::string mismatch =
      "the namespace: ns1 in the current context is not the same as the input namespace: other";
  // In a yonderlake context an empty or "default" input becomes ns1, unless all is set, which
  // leaves it as given. A different name is an error with or without all, and the comparison minds
  // case, so NS1 does not match ns1. In a kubernetes context the input passes through unchanged.
  const Case cases[] = {
      {&w, "", false, "ns1", false},      {&w, "default", false, "ns1", false},
      {&w, "ns1", false, "ns1", false},   {&w, "other", false, mismatch, true},
      {&w, "", true, "", false},          {&w, "default", true, "default", false},
      {&w, "other", true, mismatch, true}, {&w, "NS1", false, "the namespace: ns1 in the current context is not the same as the input namespace: NS1", true},
      {&k, "", false, "", false},         {&k, "default", false, "default", false},
      {&k, "x", true, "x", false},
  };
  for (const auto& c : cases) {
    std::string ns = c.given;
    base::Error e = contexthelpers::validateAndSetNamespace(*c.ctx, &ns, c.all);
    if (c.fails) {
      EXPECT_EQ(e.Message(), c.want);
    } else {
      EXPECT_FALSE(e) << e.Message();
      EXPECT_EQ(ns, c.want) << c.given;
    }
  }
  // Without a namespaceName in its metadata a yonderlake context has nothing to fill in, so even
  // an empty input is an error.
  Context bare;
  bare.ContextType = "yonderlake";
  std::string ns;
  EXPECT_EQ(contexthelpers::validateAndSetNamespace(bare, &ns, false).Message(),
            "it is on a non-ns context,  please switch to a qela namespace context");
}

TEST_F(ConfigTest, FeatureFlags) {
  Write(QelFile(), "clientOptions:\n  features:\n    cluster:\n      a: TRUE\n      b: \"yes\"\n      c: \"\"\n      d: false\n      e: \"0\"\n"
                   "      y: yes\n      o: off\n      n: ~\n      on: 1\n    y: {n: True}\n  env: {K: v, on: yes}\n");
  auto cfg = ReadClientConfig();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  // An empty err means that the call must succeed and give value; otherwise only the message is
  // compared and value is not used.
  struct Case {
    std::string path;
    bool value;
    std::string err;
  };
  // A missing flag, an empty text and a null all read as false without an error, while a text that
  // is no boolean to the parser is an error instead of false. The path is checked as well:
  // cluster.x has too few parts, and feature.cluster.a has three but the wrong first one.
  const Case cases[] = {
      {"features.cluster.a", true, ""},
      {"features.cluster.b", false, "error converting features.cluster.b entry 'yes' to boolean value: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"features.cluster.c", false, ""},
      {"features.cluster.d", false, ""},
      {"features.cluster.e", false, ""},
      // Unquoted texts are read as written, and so are keys such as on, y, n.
      {"features.cluster.y", false, "error converting features.cluster.y entry 'yes' to boolean value: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"features.cluster.o", false, "error converting features.cluster.o entry 'off' to boolean value: strconv.ParseBool: parsing \"off\": invalid syntax"},
      {"features.cluster.n", false, ""},
      {"features.cluster.on", true, ""},
      {"features.y.n", true, ""},
      {"features.cluster.missing", false, ""},
      {"features.other.a", false, ""},
      {"cluster.x", false, "unable to parse feature name config parameter into three parts [cluster.x]  (was expecting features.<plugin>.<feature>)"},
      {"feature.cluster.a", false, "unsupported feature config path parameter [feature] (was expecting 'features.<plugin>.<feature>')"},
  };
  for (const auto& c : cases) {
    auto r = cfg->IsConfigFeatureActivated(c.path);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << r.error().Message();
      EXPECT_EQ(*r, c.value) << c.path;
    } else {
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
  EXPECT_TRUE(cfg->IsFeatureFlagSet("cluster", "a"));
  // The key c is in the file, but its empty text counts as not set.
  EXPECT_FALSE(cfg->IsFeatureFlagSet("cluster", "c"));
  EXPECT_EQ(cfg->GetEnvConfigurations()->at("K"), "v");
  EXPECT_EQ(cfg->GetEnvConfigurations()->at("on"), "yes");
  // In a record that was never filled, asking for the flags gives an error, whereas the
  // environment settings are just an empty optional.
  ClientConfig empty;
  EXPECT_EQ(empty.GetAllFeatureFlags().error().Message(), "not found");
  EXPECT_FALSE(empty.GetEnvConfigurations().has_value());
}

TEST_F(ConfigTest, MalformedAndWrongShapes) {
  // The list is never closed, so the parser itself fails. The message is compared up to "yaml: ",
  // which fixes the order of prefix, path and reason but not the parser's wording.
  Write(QelFile(), "contexts: [\n");
  auto bad = GetAllActiveContextsMap();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("failed to construct struct from config data: " + QelFile().string() + ": yaml: ", 0), 0u)
      << bad.error().Message();
  // The first three parse but have the wrong shape, and the last repeats a key. Whatever the
  // reason, the message has to stay on one line.
  for (const char* doc : {"- a\n- b\n", "contexts: 3\n", "currentContext: [a]\n", "a: 1\na: 2\n"}) {
    Write(QelFile(), doc);
    auto r = GetAllActiveContextsMap();
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error().Message().find('\n'), std::string::npos);
  }
  // The syntax is good and only the type is wrong, so the failure comes from the conversion step
  // and carries that step's prefix.
  Write(QelFile(), "contexts: 3\n");
  EXPECT_EQ(GetContext("x").error().Message().rfind("failed to convert node to ClientConfig: ", 0), 0u);
}

TEST_F(ConfigTest, RefusesWhatIsNotARegularFileOfSaneSize) {
  const std::string path = QelFile().string();
  struct {
    const char* name;
    // Called once the folder has been emptied and made again, to put something unsuitable where
    // the configuration file belongs.
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, path + ": not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", QelFile()); }, path + ": not a regular file"},
      {"folder", [&] { fs::create_directory(QelFile()); }, path + ": not a regular file"},
      {"too large",
       [&] {
         Write(QelFile(), "contexts: []\n");
         // One byte over the limit, reached by extending the file instead of writing that much
         // text. The limit is 16 << 20 = 16777216, the number in the expected message.
         fs::resize_file(QelFile(), internal::kMaxConfigFileSize + 1);
       },
       path + ": larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home() / ".config");
    fs::create_directories(QelFile().parent_path());
    c.plant();
    // A watchdog opens the FIFO for writing should the read block on it.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, rescued = false;
    // Opening a FIFO for reading blocks until a writer appears. Should the read do that, the
    // watchdog opens the other end after 3 seconds, and the test fails with a message instead of
    // hanging. O_NONBLOCK keeps the watchdog from blocking in its turn: with no reader on the FIFO
    // its open fails at once.
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> l(mu);
      // The predicate covers a read that ends before the watchdog starts waiting: done is already
      // true then, and the missed notification does not matter.
      if (cv.wait_for(l, std::chrono::seconds(3), [&] { return done; })) return;
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      rescued = fd >= 0;
      if (fd >= 0) ::close(fd);
    });
    auto r = GetAllActiveContextsMap();
    {
      std::lock_guard<std::mutex> l(mu);
      done = true;
    }
    cv.notify_one();
    // The join has to come before rescued is read, as that variable is written without the mutex
    // being used on this side. It also has to come before the first ASSERT, which may return from
    // the test: destroying a thread that is still joinable ends the process.
    watchdog.join();
    EXPECT_FALSE(rescued) << "the read blocked";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.error);
    // The lock was let go: a sound file reads at once.
    fs::remove_all(QelFile());
    Write(QelFile(), "contexts: []\n");
    EXPECT_TRUE(GetAllActiveContextsMap().ok());
  }
}

TEST_F(ConfigTest, ReadOnlyLockFileAndFailuresThroughExitHook) {
  Write(QelFile(), "");
  ASSERT_TRUE(GetAllActiveContextsMap().ok());  // fixes the lock path
  const fs::path lock = Home() / ".config/qel/.qel.lock";
  fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Other users may enter these folders but not write in them, so such a user can neither write
  // the existing lock file nor put a new one in its place.
  fs::permissions(Home(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  for (const fs::path& d : {Home() / ".config", Home() / ".config/qel"}) {
    fs::permissions(d, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  // In a child, as another user when running as root: the lock file may only be read.
  EXPECT_EXIT(
      {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(99);
        std::exit(GetAllActiveContextsMap().ok() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");

  // A lock that cannot be taken stops through the hook, with the reason.
  fs::remove(lock);
  fs::create_directory(lock);  // a folder cannot be opened as the lock file
  // The throwing hook turns the stop into an exception, so its status and reason can be checked
  // without losing the test process. The hook is shared by the whole process, which is why the old
  // one is put back below.
  base::ExitHook old = base::SetExitHook(&base::ThrowingExitHook);
  try {
    (void)GetAllActiveContextsMap();
    ADD_FAILURE() << "no stop";
  } catch (const base::ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.why, "cannot acquire lock for qel config file, reason: open " + lock.string() + ": is a directory");
  }
  base::SetExitHook(old);
  fs::remove(lock);
}

TEST_F(ConfigTest, OlderConfiguration) {
  // No file exists yet: the result is an empty configuration, and the flag reads as false without
  // an error.
  auto cfg = older::GetClientConfig();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_FALSE(*cfg->IsConfigFeatureActivated("features.cluster.allow-legacy-cluster"));

  // This file supplies the flags and the current server, and the next one the contexts; the checks
  // below show which parts of each survive the merge.
  Write(Orrin("config.yaml"), "clientOptions:\n  features:\n    cluster: {allow-legacy-cluster: \"true\", offval: \"off\", f: \"False\"}\n"
                              "contexts: [{name: ignored, target: kubernetes}]\ncurrent: s1\n");
  Write(Orrin("config-ng.yaml"), "contexts:\n  - name: k\n    target: kubernetes\n    clusterOpts: {isManagementCluster: true}\ncurrentContext: {kubernetes: k}\n");
  cfg = older::GetClientConfig();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_TRUE(*cfg->IsConfigFeatureActivated("features.cluster.allow-legacy-cluster"));
  EXPECT_FALSE(*cfg->IsConfigFeatureActivated("features.cluster.f"));
  EXPECT_EQ(cfg->IsConfigFeatureActivated("features.cluster.offval").error().Message().rfind("error converting features.cluster.offval entry 'off'", 0), 0u);
  ASSERT_EQ(cfg->KnownContexts.size(), 1u);  // the contexts of config.yaml are not taken
  EXPECT_EQ(cfg->KnownContexts[0]->ContextType, "kubernetes");  // from its target
  EXPECT_TRUE(cfg->KnownContexts[0]->IsManagementCluster());
  EXPECT_EQ(cfg->GetAllActiveContextsMap().size(), 1u);
  EXPECT_EQ(cfg->CurrentServer, "s1");
  EXPECT_EQ(cfg->GetAllCurrentContextsMap().count("kubernetes"), 1u);
  // The name s1 is kept although no server has it; only the lookup of the server fails.
  EXPECT_EQ(cfg->GetCurrentServer().error().Message(), "current server \"s1\" not found");
  EXPECT_TRUE(*older::NewFeatureFlagClient(*cfg)->IsConfigFeatureActivated("features.cluster.allow-legacy-cluster"));
  // The reads above must have left one lock file for each of the three configuration files.
  for (const char* lock : {".orrin.lock", ".orrin-config-ng.lock", ".orrin-metadata.lock"})
    EXPECT_TRUE(fs::exists(Orrin(lock))) << lock;

  // Unified: only the next-generation file.
  Write(Orrin(".config-metadata.yaml"), "configMetadata:\n  settings:\n    useUnifiedConfig: TRUE\n");
  EXPECT_TRUE(*older::UseUnifiedConfig());
  cfg = older::GetClientConfig();
  ASSERT_TRUE(cfg.ok());
  // The flag is still in config.yaml, but unified mode leaves that file out, so it now reads as
  // false.
  EXPECT_FALSE(*cfg->IsConfigFeatureActivated("features.cluster.allow-legacy-cluster"));
  Write(Orrin(".config-metadata.yaml"), "configMetadata:\n  settings:\n    useUnifiedConfig: \"yes\"\n");
  EXPECT_FALSE(*older::UseUnifiedConfig());
  EXPECT_EQ(older::IsConfigMetadataSettingsEnabled("other").error().Message(), "not found");
  EXPECT_EQ(older::IsConfigMetadataSettingsEnabled("").error().Message(), "key cannot be empty");

  // A key in both files is a duplicate key of the merged document.
  Write(Orrin("config-ng.yaml"), "clientOptions: {}\n");
  // The switch was last written as "yes", which does not turn unified mode on, so both files are
  // read and their top-level keys meet in one document.
  cfg = older::GetClientConfig();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().Message(),
            "failed to convert node to ClientConfig: yaml: mapping key \"clientOptions\" already defined");
}

TEST_F(ConfigTest, OlderScalarsAsWritten) {
  Write(Orrin("config.yaml"), "clientOptions:\n  features:\n    cluster: {flag: \"true\", off: off}\n");
  // The switch is a text: only a case-insensitive "true" turns it on.
  struct Switch {
    const char* value;
    bool unified;
  } switches[] = {{"TRUE", true}, {"\"TRUE\"", true}, {"True", true}, {"yes", false}, {"\"yes\"", false},
                  {"on", false},  {"~", false}};
  for (const auto& c : switches) {
    Write(Orrin(".config-metadata.yaml"), std::string("configMetadata:\n  settings:\n    useUnifiedConfig: ") + c.value + "\n");
    auto unified = older::UseUnifiedConfig();
    ASSERT_TRUE(unified.ok()) << c.value;
    EXPECT_EQ(*unified, c.unified) << c.value;
    auto cfg = older::GetClientConfig();
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    // Merged mode takes the flags of config.yaml.
    EXPECT_EQ(*cfg->IsConfigFeatureActivated("features.cluster.flag"), !c.unified) << c.value;
  }
  fs::remove(Orrin(".config-metadata.yaml"));
  auto cfg = older::GetClientConfig();
  ASSERT_TRUE(cfg.ok());
  // With the metadata file gone the two files are merged again. Both the key off and its unquoted
  // value stay texts, so the flag is found by that name and its value is refused as a text.
  EXPECT_EQ(cfg->IsConfigFeatureActivated("features.cluster.off").error().Message(),
            "error converting features.cluster.off entry 'off' to boolean value: strconv.ParseBool: parsing \"off\": invalid syntax");

  // The boolean of a context reads YAML 1.1 booleans; a quoted text is no boolean.
  struct Flag {
    const char* value;
    bool want;
    bool fails;
  } flags[] = {{"yes", true, false}, {"on", true, false},  {"TRUE", true, false}, {"off", false, false},
               {"n", false, false},  {"~", false, false},  {"\"true\"", false, true}, {"maybe", false, true}};
  for (const auto& c : flags) {
    // The unquoted yes appears in three roles: as the name it must stay a text, as the metadata
    // value t it must become a boolean, and in isManagementCluster it is one of the values tried.
    // The quotes keep "007" a text, while a plain 5 becomes a number.
    Write(Orrin("config-ng.yaml"), std::string("contexts:\n- name: yes\n  target: kubernetes\n  clusterOpts: {isManagementCluster: ") +
                                       c.value + "}\n  additionalMetadata: {n: 5, t: yes, q: \"007\", on: x}\n");
    cfg = older::GetClientConfig();
    if (c.fails) {
      ASSERT_FALSE(cfg.ok()) << c.value;
      EXPECT_EQ(cfg.error().Message(), "failed to convert node to ClientConfig: yaml: unmarshal errors: cannot unmarshal !!str into bool");
      continue;
    }
    ASSERT_TRUE(cfg.ok()) << c.value << ": " << cfg.error().Message();
    ASSERT_EQ(cfg->KnownContexts.size(), 1u);
    const Context& k = *cfg->KnownContexts[0];
    EXPECT_EQ(k.IsManagementCluster(), c.want) << c.value;
    EXPECT_EQ(k.Name, "yes");
    // Metadata values keep their YAML kinds; its keys are as written.
    EXPECT_TRUE(k.AdditionalMetadata.Find("n")->is_number());
    EXPECT_TRUE(k.AdditionalMetadata.Find("t")->bool_value());
    EXPECT_EQ(k.AdditionalMetadata.Find("q")->string_value(), "007");
    EXPECT_EQ(ValueText(*k.AdditionalMetadata.Find("on")), "x");
  }
}

TEST_F(ConfigTest, LockHeldByAnotherProcessTimesOut) {
  Write(QelFile(), "");
  // Fix the lock path for this process, then let another process hold it.
  ASSERT_TRUE(GetAllActiveContextsMap().ok());
  const std::string lock = (Home() / ".config/qel/.qel.lock").string();
  pid_t holder = ::fork();
  // The child becomes the flock command, which holds the lock while sleep runs for 5 seconds. If
  // the command cannot be started, _exit leaves without running the exit handlers copied from the
  // test process.
  if (holder == 0) {
    ::execlp("flock", "flock", lock.c_str(), "sleep", "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Gives the child time to take the lock; a read that came first would succeed, and the expected
  // exit would not happen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // About 300 + 200 ms have passed when this wait runs out, well within the 5 seconds for which
  // the lock is held.
  SetLockTimeoutForTest(std::chrono::milliseconds(200));
  // The stop ends the process, so the read runs in a child of its own, where the exit status and
  // the message can be observed.
  EXPECT_EXIT(GetAllActiveContextsMap(), ::testing::ExitedWithCode(1),
              "cannot acquire lock for qel config file, reason: timeout waiting for lock");
  // With a longer limit the read waits until the holder ends.
  ::kill(holder, SIGTERM);
  int st = 0;
  ::waitpid(holder, &st, 0);
  // The flock command starts sleep as its own child, which inherits the open lock file, so the
  // lock can outlast the signal by the rest of the 5 seconds. The longer limit lets the read wait
  // for that.
  SetLockTimeoutForTest(std::chrono::minutes(10));
  EXPECT_TRUE(GetAllActiveContextsMap().ok());
}

TEST_F(ConfigTest, LockWaitLimit) {
  const std::string lock = (Home() / "late.lock").string();
  auto held = getFileLockWithTimeOut(lock, std::chrono::milliseconds(1000));
  ASSERT_TRUE(held.ok());
  // The request comes from the process that already holds the lock and must still time out, so the
  // lock has to work between two holders in one process too.
  auto second = getFileLockWithTimeOut(lock, std::chrono::milliseconds(50));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "timeout waiting for lock");
  held->Release();
  // held is still in scope, so it is the explicit Release that makes this attempt succeed.
  auto third = getFileLockWithTimeOut(lock, std::chrono::milliseconds(1000));
  ASSERT_TRUE(third.ok());
  // A folder that cannot be made is reported as it is.
  auto bad = getFileLockWithTimeOut((Home() / "late.lock" / "x.lock").string(), std::chrono::milliseconds(10));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message(), "timeout waiting for lock");
}

TEST(YamlDocTest, Kinds) {
  // The printed text shows the kind given to each value: 1 is a number, True a boolean, ~ null,
  // and both the quoted x and the plain two are texts. The alias *x is written out in full under
  // i.
  auto doc = internal::DecodeYAMLDocument("a: 1\nb: True\nc: ~\nd: 'x'\ne: [1, two]\nf: &x {g: h}\ni: *x\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  ASSERT_TRUE(doc->has_value());
  EXPECT_EQ((*doc)->ToString(), "{\"a\":1,\"b\":true,\"c\":null,\"d\":\"x\",\"e\":[1,\"two\"],\"f\":{\"g\":\"h\"},\"i\":{\"g\":\"h\"}}");
  // Three outcomes are kept apart: a document, success without a document, and an error, here for
  // a key given twice.
  EXPECT_FALSE(internal::DecodeYAMLDocument("# nothing\n")->has_value());
  EXPECT_FALSE(internal::DecodeYAMLDocument("a: 1\na: 2\n").ok());
}

}  // namespace
}  // namespace config
