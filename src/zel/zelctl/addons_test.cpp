// The facade's own part of the addon operations, over a recording fake of
// the operations client: questions, notices, file checks and row order.
#include <gtest/gtest.h>

#include <deque>

#include "base/file.h"
#include "log/log.h"
#include "zel/client/testing/test_env.h"
#include "zel/zelconfig/paths.h"
#include "zel/zelctl/facade.h"

namespace zelctl {
namespace {

using client::testing::TempDir;

// Stands in for the operations client. Operations that change something append one line to calls
// and succeed, so a test can compare exactly what reached the client. Listings return fixed rows
// or what the test put in available, and the describe operations fail with "unused".
class FakeAddons final : public client::AddonClient {
 public:
  std::vector<std::string> calls;
  std::vector<client::AvailableAddonInfo> available;

  base::Error CreateAddonInstall(const client::CreateAddonInstallOptions& o) override {
    // The recorded text is the chosen option fields joined by single spaces. An install of a1 on
    // wc, version 1.0, with v.yaml becomes "install a1 wc 1.0 v.yaml", and the tests compare that
    // string whole, so changing a field or its order here breaks them.
    return Call("install " + o.AddonName + " " + o.ClusterName + " " + o.Version + " " + o.ConfigFile);
  }
  base::Result<client::AvalAddonDescription> DescribeAvalAddon(const client::DescribeAvalAddonOptions&) override {
    return base::Error("unused");
  }
  base::Result<std::vector<client::AddonObjectInfo>> ListAddonObjects() override {
    // The rows are out of order on purpose, both by namespace and by name within ns2, so a listing
    // passed through unsorted would fail ListingsAreSorted.
    return std::vector<client::AddonObjectInfo>{{"b", "ns2", "", ""}, {"a", "ns2", "", ""}, {"z", "ns1", "", ""}};
  }
  base::Result<std::vector<client::AddonRepositoryInfo>> ListAddonRepositories() override {
    return std::vector<client::AddonRepositoryInfo>{};
  }
  base::Result<std::vector<client::AvailableAddonInfo>> ListAvailableAddons(
      const client::GetAvailableAddonOptions&) override {
    return available;
  }
  base::Result<std::vector<client::InstalledAddonInfo>> ListInstalledAddons(
      const client::ListInstalledAddonOptions&) override {
    return std::vector<client::InstalledAddonInfo>{};
  }
  base::Result<std::vector<client::InstalledAddonRepoInfo>> ListInstalledAddonRepos() override {
    return std::vector<client::InstalledAddonRepoInfo>{};
  }
  base::Result<client::InstalledAddonDescription> DescribeInstalledAddon(
      const client::DescribeInstalledAddonOptions&) override {
    return base::Error("unused");
  }
  base::Error DeleteInstalledAddon(const client::InstalledAddonOptions& o) override {
    return Call("delete " + o.AddonName);
  }
  base::Error RegisterAddonRepository(const client::RegisterRepositoryOptions& o) override {
    return Call("register " + o.Name + " " + o.Namespace);
  }
  base::Error DeleteAddonRepository(const client::DeleteAddonRepositoryOptions& o) override {
    return Call("delete-repo " + o.Name);
  }
  base::Result<client::addons::AddonRepository> DescribeAddonRepository(
      const client::DescribeAddonRepositoryOptions&) override {
    return base::Error("unused");
  }
  base::Result<client::addons::AddonRepositoryInstall> DescribeInstalledRepo(
      const client::DescribeInstalledRepoOptions&) override {
    return base::Error("unused");
  }
  base::Error UpdateRepositoryInstall(const client::UpdateRepositoryInstallOptions& o) override {
    return Call("update-repo " + o.Name + " " + o.RepositoryName);
  }
  base::Error ResetRepositoryInstall(const client::ResetRepositoryInstallOptions& o) override {
    return Call("reset-repo " + o.Name);
  }
  base::Error UpdateAddonInstall(const client::UpdateAddonInstallOptions& o) override {
    // Only the force flag is added to the name; the version is not recorded, so an expectation on
    // "update a1 force" says nothing about which version was passed.
    return Call("update " + o.AddonName + (o.Force ? " force" : ""));
  }
  base::Error MigratePackageInstall(const client::MigratePKGIOptions& o) override {
    return Call("migrate " + o.PkgiName + " " + o.AddonName);
  }

 private:
  base::Error Call(std::string what) {
    calls.push_back(std::move(what));
    // A default-constructed Error means success, which is why the tests check success with
    // EXPECT_FALSE or ASSERT_FALSE on the returned value.
    return {};
  }
};

// Wires a Facade to the fake, scripted answers and a log capture. The callbacks hold a pointer to
// this object, so it has to stay where it was built. The facade is declared last and so destroyed
// first, while the answers and counter its callback uses still exist.
struct Fixture {
  TempDir dir;
  // Shared with the facade, so a test can read the recorded calls and change the canned rows after
  // the facade is built.
  std::shared_ptr<FakeAddons> ops = std::make_shared<FakeAddons>();
  std::deque<std::string> answers;
  int questions = 0;
  std::vector<std::string> logged;
  std::unique_ptr<Facade> facade;

  Fixture() {
    FacadeParts p;
    p.configDir = dir.path;
    p.addonClient = ops;
    p.zelConfigPathsClient = zelconfigpaths::New(dir.path);
    p.readLine = [this]() -> std::optional<std::string> {
      // Counted before the queue is checked, so a question that finds no scripted answer still
      // shows up in the total. An empty queue gives nullopt, meaning no line could be read.
      ++questions;
      if (answers.empty()) return std::nullopt;
      std::string a = answers.front();
      answers.pop_front();
      return a;
    };
    facade = std::make_unique<Facade>(std::move(p));
    logging::QuietMode(true);
    // The log channel is global and this callback writes into the fixture, so the destructor must
    // unset it before the logged lines are destroyed.
    logging::SetChannel([this](std::string line) { logged.push_back(line); });
  }
  ~Fixture() {
    logging::SetChannel(nullptr);
    logging::SetAuditLog("");
    logging::QuietMode(false);
  }
  // Searches for a substring in everything logged since the fixture was built. The lines are not
  // cleared between steps, so a match may come from an earlier step of the same test.
  bool Logged(const std::string& text) {
    for (const std::string& l : logged) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(FacadeAddonsTest, QuestionsGateEveryChange) {
  Fixture f;
  struct Case {
    std::string name;
    std::function<base::Error(Facade&)> run;
    std::string call;
  } cases[] = {
      {"install", [](Facade& z) { return z.InstallAddon({"a1", "wc", "ns", "v.yaml", "1.0", "", false}); },
       "install a1 wc 1.0 v.yaml"},
      {"delete", [](Facade& z) { return z.DeleteAddon({"a1", "wc", "ns", false}); }, "delete a1"},
      {"update", [](Facade& z) { return z.UpdateAddon({"a1", "wc", "ns", "", "2.0", "", false, true}); },
       "update a1 force"},
      {"delete repository", [](Facade& z) { return z.DeleteAddonRepository({"r", false}); }, "delete-repo r"},
      {"reset", [](Facade& z) { return z.ResetInstallRepo({"ri", false}); }, "reset-repo ri"},
      {"point", [](Facade& z) { return z.UpdateRepoInstall({"ri", "r", false}); }, "update-repo ri r"},
  };
  for (const Case& c : cases) {
    // All cases share one fixture; without this the call recorded by the previous case would fail
    // the empty check below.
    f.ops->calls.clear();
    f.answers = {"n"};
    EXPECT_EQ(c.run(*f.facade).Message(), "aborted") << c.name;
    EXPECT_TRUE(f.ops->calls.empty()) << c.name;
    // The padding shows that spaces around the answer are ignored.
    f.answers = {" y "};
    EXPECT_FALSE(c.run(*f.facade)) << c.name;
    // Comparing the whole list also proves that an accepted question leads to one call, not
    // several.
    EXPECT_EQ(f.ops->calls, std::vector<std::string>{c.call}) << c.name;
  }
  EXPECT_TRUE(f.Logged("Addon 'a1' is being installed in the cluster wc"));
  EXPECT_TRUE(f.Logged("AddonRepositoryInstall 'ri' is being updated "));
}

TEST(FacadeAddonsTest, MigrationQuestions) {
  Fixture f;
  // Asked: all three, since neither a version nor a values file is given.
  f.answers = {"y", "y", "n"};
  // Two yes answers followed by a no must still leave the client untouched, so nothing may be
  // changed before the last question is answered.
  EXPECT_EQ(f.facade->MigratePkgi({"p", "", "a1", "", "", "wc", "ns", "", false}).Message(), "aborted");
  EXPECT_EQ(f.questions, 3);
  EXPECT_TRUE(f.ops->calls.empty());
  // With a version and a file only the last one is asked.
  f.questions = 0;
  f.answers = {"y"};
  ASSERT_FALSE(f.facade->MigratePkgi({"p", "", "a1", "1.0", "", "wc", "ns", "v.yaml", false}));
  EXPECT_EQ(f.questions, 1);
  // Skipped prompts are logged instead.
  f.questions = 0;
  ASSERT_FALSE(f.facade->MigratePkgi({"p", "", "a1", "", "", "wc", "ns", "", true}));
  // No answers are left in the queue here, so a prompt that was not skipped would raise the count
  // to 1.
  EXPECT_EQ(f.questions, 0);
  EXPECT_TRUE(f.Logged("No --version or --addon-release-name provided. Data values will NOT be validated"));
  EXPECT_TRUE(f.Logged("No --config-file specified. Using data values from the legacy PackageInstall resource."));
  EXPECT_TRUE(f.Logged("Migrating the installed PackageInstall 'p' for cluster 'wc'. Proceeding automatically (--yes flag set)."));
  // The list is not cleared during this test: the two entries come from the second and third runs,
  // and the aborted first run adds none.
  EXPECT_EQ(f.ops->calls, (std::vector<std::string>{"migrate p a1", "migrate p a1"}));
}

TEST(FacadeAddonsTest, RegistrationFileChecks) {
  Fixture f;
  // Every call overwrites the same repo.yaml, so a returned path must be used before the next
  // call. The write is checked with EXPECT because ASSERT cannot be used in a lambda that returns
  // a value.
  auto file = [&](const std::string& text) {
    std::string path = base::JoinPath(f.dir.path, "repo.yaml");
    EXPECT_FALSE(base::WriteFile(path, text, 0600));
    return path;
  };
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"kind: AddonRepository\nmetadata: {name: r, namespace: default}\n",
       "the add-on repository Namespace can only be halvex-system-jov-public"},
      {"kind: ConfigMap\nmetadata: {name: r}\n", "the add-on repository Name cannot be empty"},
      {"kind: AddonRepository\nmetadata: {namespace: halvex-system-jov-public}\n",
       "the add-on repository Name cannot be empty"},
      {"a: [\n", "input file "},
  };
  for (const Case& c : cases) {
    std::string msg = f.facade->RegisterRepository({file(c.text), true}).Message();
    // Only the start of the message is compared, since the error for unparsable YAML carries more
    // text after "input file ". A message shorter than the expected text simply compares unequal.
    EXPECT_EQ(msg.substr(0, c.want.size()), c.want) << c.text;
  }
  EXPECT_EQ(f.facade->RegisterRepository({"", true}).Message(), "ConfigFile cannot be empty");
  // Covers all five rejected registrations above: the checks must fail before the client is
  // called.
  EXPECT_TRUE(f.ops->calls.empty());
  // The first AddonRepository document is the one named.
  ASSERT_FALSE(f.facade->RegisterRepository(
      {file("kind: ConfigMap\nmetadata: {name: c}\n---\nkind: AddonRepository\n"
            "metadata: {name: r, namespace: halvex-system-jov-public}\n"),
       true}));
  EXPECT_EQ(f.ops->calls, std::vector<std::string>{"register r halvex-system-jov-public"});
}

TEST(FacadeAddonsTest, ListingsAreSorted) {
  Fixture f;
  // Release and name orders disagree, and rel-1 appears twice. Sorting by name first would put
  // "rel-3 a" ahead of "rel-1 c", so the expected list fixes release as the first key and name as
  // the second.
  f.ops->available = {{"b", "", "1", "rel-2"}, {"a", "", "2", "rel-1"}, {"a", "", "1", "rel-3"}, {"c", "", "9", "rel-1"}};
  auto rows = f.facade->GetAvailableAddons({""});
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r.AddonReleaseName + " " + r.AddonName);
  EXPECT_EQ(got, (std::vector<std::string>{"rel-1 a", "rel-1 c", "rel-2 b", "rel-3 a"}));
  auto objects = f.facade->GetAddonObjects();
  ASSERT_TRUE(objects.ok());
  got.clear();
  for (const auto& r : *objects) got.push_back(r.Namespace + " " + r.AddonName);
  EXPECT_EQ(got, (std::vector<std::string>{"ns1 z", "ns2 a", "ns2 b"}));
}

}  // namespace
}  // namespace zelctl
