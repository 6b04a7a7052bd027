/*
 * Checks the path builder, the settings store, the feature flag file, the small file helpers and
 * the client factory through their public functions. Tests that write files work in a fresh
 * temporary directory that goes away with the test, so they share no files. The environment and
 * signals belong to the whole process: variables are cleared or restored once used, and signals
 * are raised in a forked child. Errors are compared by text, whole or by prefix where the tail
 * depends on the system.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "base/file.h"
#include "zel/zelconfig/clientcreator.h"
#include "zel/zelconfig/features.h"
#include "zel/zelconfig/paths.h"
#include "zel/zelconfig/readerwriter.h"
#include "zel/zelconfig/utils.h"

namespace {

// Owns one directory for the length of a test. The constructor dereferences the result without a
// check, so it takes for granted that the directory can be made.
struct TempDir {
  TempDir() : path(*base::MkdirTemp("", "zelconfig-test")) {}
  ~TempDir() { (void)base::RemoveAll(path); }
  std::string path;
};

TEST(PathsTest, AnswersPathsUnderTheDirectory) {
  auto c = zelconfigpaths::New("/home/u/.config/qel/zel");
  struct Case {
    base::Result<std::string> got;
    std::string want;
  } cases[] = {
      {c->GetZELCompatibilityConfigPath(), "/home/u/.config/qel/zel/compatibility/zel-compatibility.yaml"},
      {c->GetLogDirectory(), "/home/u/.config/qel/zel/logs"},
      {c->GetZELProvidersCheckSumPath(), "/home/u/.config/qel/zel/providers/providers.sha256sum"},
      {c->GetConfigDefaultsFilePath(), "/home/u/.config/qel/zel/providers/config_default.yaml"},
      {c->GetZELDirectory(), "/home/u/.config/qel/zel"},
  };
  for (auto& tc : cases) {
    ASSERT_TRUE(tc.got.ok()) << tc.got.error().Message();
    EXPECT_EQ(*tc.got, tc.want);
  }
  // The directories come as a tuple; element 1 is the bom directory.
  auto dirs = c->GetZELConfigDirectories();
  ASSERT_TRUE(dirs.ok());
  EXPECT_EQ(std::get<1>(*dirs), "/home/u/.config/qel/zel/bom");
}

TEST(PathsTest, EmptyDirectoryFailsEveryPath) {
  auto c = zelconfigpaths::New("");
  // The three results are built before the loop starts, so each path function has run even when
  // the first one fails the assertion.
  for (auto r : {c->GetLogDirectory(), c->GetZELDirectory(), c->GetZELConfigPath()}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "zel config directory is empty");
  }
}

TEST(ReaderWriterTest, PrecedenceOfSetEnvironmentAndFile) {
  TempDir dir;
  std::string file = base::JoinPath(dir.path, "settings.yaml");
  // A base::Error converts to true when something failed, so ASSERT_FALSE on a call that returns
  // one asserts success, here and in the tests below.
  ASSERT_FALSE(base::WriteFile(file, "FROM_FILE: file-value\nZT_BOTH: from-file\ncount: 3\n", 0600));
  setenv("ZT_BOTH", "from-env", 1);
  setenv("ZT_EMPTY", "", 1);
  setenv("PACKAGE_INSTALL_TIMEOUT", "5m", 1);
  unsetenv("ZT_UNSET");
  auto rwc = zelconfigreaderwriter::New(file);
  ASSERT_TRUE(rwc.ok()) << rwc.error().Message();
  auto rw = (*rwc)->ZELConfigReaderWriter();
  rw->Set("ZT_SET", "from-program");
  // The variable is set after the program's value, and Get still has to answer from-program: a
  // later change of the environment does not displace it.
  setenv("ZT_SET", "ignored", 1);

  // Lookups ignore case and treat dashes as underscores: zt_both finds ZT_BOTH and
  // package-install-timeout finds PACKAGE_INSTALL_TIMEOUT. A variable set to nothing counts as
  // set, so ZT_EMPTY succeeds. The number 3 of the file comes back as text.
  struct Case {
    std::string key;
    bool ok;
    std::string want;
  } cases[] = {
      {"ZT_SET", true, "from-program"},
      {"zt_both", true, "from-env"},
      {"ZT_EMPTY", true, ""},
      {"from_file", true, "file-value"},
      {"count", true, "3"},
      {"package-install-timeout", true, "5m"},
      {"ZT_UNSET", false, ""},
  };
  for (const auto& tc : cases) {
    auto got = rw->Get(tc.key);
    ASSERT_EQ(got.ok(), tc.ok) << tc.key;
    if (tc.ok) {
      EXPECT_EQ(*got, tc.want) << tc.key;
    } else {
      // Only the ZT_UNSET row fails, which is why its name can stand in the expected text.
      EXPECT_EQ(got.error().Message(),
                "Failed to get value for variable \"ZT_UNSET\". Please set the variable value using os env "
                "variables or using the config file");
    }
  }
  // Init replaces the store: the program's value is gone, the environment stays.
  ASSERT_FALSE(rw->Init(""));
  EXPECT_EQ(*rw->Get("ZT_SET"), "ignored");
  // Later tests in the same process would otherwise see these variables.
  for (const char* k : {"ZT_BOTH", "ZT_EMPTY", "PACKAGE_INSTALL_TIMEOUT", "ZT_SET"}) unsetenv(k);
}

TEST(ReaderWriterTest, UnreadableSettingsFileIsWrapped) {
  auto rwc = zelconfigreaderwriter::New("/nonexistent/settings.yaml");
  ASSERT_FALSE(rwc.ok());
  // rfind with position 0 can match only at the start, so this compares a prefix; the reason after
  // the last colon comes from the system.
  EXPECT_EQ(rwc.error().Message().rfind(
                "unable to initialize reader writer: Error reading configuration file \"/nonexistent/settings.yaml\": ",
                0),
            0u)
      << rwc.error().Message();
}

TEST(FeaturesTest, MembershipEnablesAndWriteTrimsKeys) {
  TempDir dir;
  auto ff = features::New(dir.path, "");
  ASSERT_TRUE(ff.ok());
  ASSERT_FALSE((*ff)->WriteFeatureFlags({{" beta ", "false"}, {"alpha", "true"}}));
  EXPECT_EQ(*base::ReadFile(base::JoinPath(dir.path, "features.json")), R"({"alpha":"true","beta":"false"})");
  struct Case {
    std::string name;
    bool enabled;
  } cases[] = {{"beta", true}, {"alpha", true}, {"gamma", false}, {" beta ", false}};
  // beta is stored with the text false and still counts as enabled: presence in the file decides.
  // Lookups do not trim, so the name with blanks is not found although it was written that way.
  for (const auto& tc : cases) {
    auto got = (*ff)->IsFeatureFlagEnabled(tc.name);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, tc.enabled) << tc.name;
  }
  EXPECT_EQ(*(*ff)->GetFeatureFlag("beta"), "false");
  EXPECT_EQ((*ff)->GetFeatureFlag("gamma").error().Message(), "feature flag gamma not set");
}

TEST(FeaturesTest, Failures) {
  TempDir dir;
  // The text is compared letter for letter, spelling included.
  EXPECT_EQ(features::New("", "").error().Message(), "featureFlagsConfigFolder connot be empty");
  auto ff = features::New(dir.path, "flags.json");
  ASSERT_TRUE(ff.ok());
  // New accepts a file that does not exist yet; its absence shows only on reading.
  EXPECT_EQ((*ff)->GetFeatureFlags().error().Message().rfind("failed to open feature flag file: ", 0), 0u);
  ASSERT_FALSE(base::WriteFile(base::JoinPath(dir.path, "flags.json"), "[1]", 0600));
  // An array is valid JSON but no map of flags, so decoding fails and not opening.
  EXPECT_EQ((*ff)->GetFeatureFlags().error().Message().rfind("failed to unmarshal feature flag json data: ", 0), 0u);
}

TEST(UtilsTest, RandomIDUsesItsAlphabet) {
  struct Case {
    int length;
    bool lower;
    std::string alphabet;
  } cases[] = {
      {8, false, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
      {200, true, "abcdefghijklmnopqrstuvwxyz0123456789"},
      {0, false, ""},
  };
  for (const auto& tc : cases) {
    std::string id = utils::GenerateRandomID(tc.length, tc.lower);
    ASSERT_EQ(id.size(), static_cast<size_t>(tc.length));
    for (char ch : id) EXPECT_NE(tc.alphabet.find(ch), std::string::npos) << id;
  }
  // Two equal draws of 16 symbols out of 62 have a chance of 1 in 62^16, so this does not fail by
  // accident in practice.
  EXPECT_NE(utils::GenerateRandomID(16, false), utils::GenerateRandomID(16, false));
}

TEST(UtilsTest, TempFileIsNewPrivateAndEmpty) {
  TempDir dir;
  auto a = utils::CreateTempFile(dir.path, "workload-kubeconfig");
  auto b = utils::CreateTempFile(dir.path, "workload-kubeconfig");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(base::BaseName(*a).rfind("workload-kubeconfig", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_FALSE(utils::DeleteFile(*a));
  EXPECT_FALSE(base::Exists(*a));
  // A second deletion reports an error: a missing file does not count as deleted.
  EXPECT_TRUE(utils::DeleteFile(*a));
}

TEST(UtilsTest, GuardedFileRemovedAtScopeEndAndOnSignal) {
  TempDir dir;
  std::string kept = base::JoinPath(dir.path, "kept");
  {
    ASSERT_FALSE(base::WriteFile(kept, "secret", 0600));
    utils::RemoveOnExit guard(kept);
    utils::RemoveOnExit moved = std::move(guard);
    // Moving hands the duty over without removing the file, although two guard objects are alive
    // here.
    EXPECT_TRUE(base::Exists(kept));
  }
  EXPECT_FALSE(base::Exists(kept));
  for (int sig : {SIGINT, SIGTERM}) {
    std::string path = base::JoinPath(dir.path, "guarded-" + std::to_string(sig));
    ASSERT_FALSE(base::WriteFile(path, "secret", 0600));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      utils::RemoveOnExit guard(path);
      raise(sig);
      // Reached only if the signal did not end the process. _exit runs no destructors, so the
      // guard cannot remove the file at scope end and hide that the signal path did nothing.
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child must still die of the signal itself; removing the file may not turn that into an
    // ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_FALSE(base::Exists(path)) << sig;
  }
}

TEST(ClientCreatorTest, BuildsEveryClient) {
  TempDir home;
  // Copied into a string, since the pointer getenv gives may not outlive the setenv that follows.
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path.c_str(), 1);
  auto clients = clientcreator::CreateAllClients(base::JoinPath(home.path, "zel"), nullptr);
  // Put back before the first assertion, so a failure cannot leave HOME on a directory that is
  // about to be removed.
  setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(clients.ok()) << clients.error().Message();
  EXPECT_EQ(*clients->zelConfigPathsClient->GetLogDirectory(), base::JoinPath(home.path, "zel/logs"));
  ASSERT_NE(clients->readerWriterConfigClient, nullptr);
  // Compares addresses: both clients must share one store of variables, so that a value set
  // through one is seen by the other.
  EXPECT_EQ(clients->readerWriterConfigClient->ZELConfigReaderWriter().get(),
            &clients->clusterCtlClient->config->Variables());
}

}  // namespace
