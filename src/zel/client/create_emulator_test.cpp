// The package and ClusterBootstrap waits through the real cluster client
// against the emulated supervisor, on a virtual clock: minutes of polling
// run in moments, and the clock shows how long each wait gave it.
#include <gtest/gtest.h>

#include <functional>

#include "base/file.h"
#include "base/time.h"
#include "clusterclient/client.h"
#include "kube/client.h"
#include "kube/kubeconfig.h"
#include "kube/rest_config.h"
#include "zel/client/create.h"
#include "kube/testing/emulator.h"
#include "zel/client/testing/test_env.h"
#include "zel/client/testing/json.h"

namespace client {
namespace {

using client::testing::Parse;

// Each case drives one wait that cannot succeed, then reads from the fake clock how long it held
// out and how often it slept. An early end, an overrun or a wrong polling pace each break one of
// the three closing checks.
TEST(CreateWaitsEmulatorTest, TimeOutsOnAVirtualClock) {
  testing::TempDir dir;
  kube::testing::EmulatedSupervisor emu;
  // Storage only: nothing reconciles by itself.
  ASSERT_FALSE(emu.Start(dir.path, {"--no-controllers"}));
  auto cfg = kube::LoadFile(emu.kubeconfig());
  ASSERT_TRUE(cfg.ok());
  auto rc = kube::RestConfigFor(*cfg, "");
  ASSERT_TRUE(rc.ok());
  auto kc = kube::Client::New(*rc);
  ASSERT_TRUE(kc.ok());
  base::Context ctx = base::Context::Background();
  ASSERT_TRUE((*kc)->CreateObject(ctx, Parse(R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":"team-a"}})"))
                  .ok());
  // An install that never reports a reconciliation.
  ASSERT_TRUE((*kc)->CreateObject(ctx, Parse(R"({"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall",
      "metadata":{"name":"wc-1-mivost","namespace":"team-a"},"spec":{"packageRef":{"refName":"mivost"}}})"))
                  .ok());

  using Run = std::function<base::Error(clusterclient::Client&)>;
  // Matches the stored install by name and namespace, so the wait finds the object and runs out on
  // its missing status, not on a missing object.
  const std::vector<PackageToWait> one = {{"wc-1-mivost", "team-a"}};
  struct Case {
    std::string name;
    Run run;
    // limit is the virtual time the wait may use and interval the pause between reads; their
    // quotient is the expected number of sleeps.
    base::Duration limit, interval;
    std::string err;
  } cases[] = {
      {"package wait limited to 10 minutes",
       [&](clusterclient::Client& cc) { return WaitForPackagesInstallation(cc, one, 10 * base::Minute); },
       10 * base::Minute, 10 * base::Second, "failure while waiting for packages to be installed: "},
      {"package wait without a limit: 25 minutes",
       [&](clusterclient::Client& cc) { return WaitForPackagesInstallation(cc, one, base::Duration()); },
       25 * base::Minute, 10 * base::Second, "failure while waiting for packages to be installed: "},
      {"ClusterBootstrap that never appears: read every 5 s for 25 minutes",
       [](clusterclient::Client& cc) { return GetClusterBootstrap(cc, "wc-1", "team-a").error(); },
       25 * base::Minute, 5 * base::Second, "error while getting ClusterBootstrap object for workload cluster: wc-1: "},
  };
  for (const Case& c : cases) {
    // A new clock and client per case, so the sleep count starts afresh and time spent by an
    // earlier case does not count.
    base::FakeClock clock;
    clusterclient::Options opts;
    opts.clock = &clock;
    auto cc = clusterclient::NewClient(emu.kubeconfig(), "", opts);
    ASSERT_TRUE(cc.ok()) << cc.error().Message();
    base::Duration start = clock.Monotonic();
    base::Error err = c.run(**cc);
    base::Duration took = clock.Monotonic() - start;
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message().substr(0, c.err.size()), c.err) << c.name << ": " << err.Message();
    EXPECT_GE(took, c.limit) << c.name;
    // One interval of slack covers a last sleep that carries the clock past the limit: with 10
    // minutes at 10 s, up to 10m10s may pass.
    EXPECT_LE(took, c.limit + c.interval) << c.name;
    // One read at once, then one after every interval.
    EXPECT_NEAR(clock.SleepCount(), c.limit / c.interval, 1) << c.name;
  }
}

}  // namespace
}  // namespace client
