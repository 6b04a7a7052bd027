// The temporary user against the emulated management server: made and
// removed whole, undone when a later step fails, a left-over user handled
// with the operator's answer, and logins that keep credentials out of URLs.
#include "bundle/tarnclient/tarnclient.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"
#include "tarn25/object/authorization.h"
#include "tarn25/session/keepalive/keepalive.h"
#include "emulator.h"

namespace bundle {
namespace {

using tarn25::testing::Emulator;

constexpr char kUser[] = "jov-support-bundler-user-wc-ns";
constexpr char kRole[] = "jov-support-bundler-guestops-role-wc-ns";
constexpr char kPassword[] = "Tmp-9x!Qw2#zRt5%Lm8k";

class TarnClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = Emulator::Start({"--cert", "ca-signed", "--user", "administrator@wendrel.local:Op-Canary-1"});
    ASSERT_TRUE(e.ok()) << e.error().Message();
    emu_ = e->release();
  }
  static void TearDownTestSuite() { delete emu_; }
  void SetUp() override {
    cfg_.VqIP = "127.0.0.1:" + std::to_string(emu_->port());
    cfg_.User = "administrator@wendrel.local";
    cfg_.Password = "Op-Canary-1";
    cfg_.DomainName = "wendrel.local";
    cfg_.CAFilePath = emu_->ca_pem_file();
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
  }
  void TearDown() override {
    // Whatever a case left goes, so the next one starts clean.
    (void)RemoveUserAccount(ctx_, Opts(), kUser, RoleId());
  }

  // The temporary user's traces on the server: "user", "group", "role", "permission".
  std::vector<std::string> State() {
    std::vector<std::string> out;
    auto st = emu_->Control("GET", "/_control/identity");
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return out;
    if (st->Find({"users", kUser}) != nullptr) out.push_back("user");
    if (const json::Value* g = st->Find({"groups", "ServiceProviderUsers"})) {
      for (const json::Value& m : g->items()) {
        if (m.string_value() == kUser) out.push_back("group");
      }
    }
    for (const json::Value& r : (*st)["roles"].items()) {
      if (r.GetString({"name"}) == kRole) out.push_back("role");
    }
    for (const json::Value& p : (*st)["permissions"].items()) {
      if (p.GetString({"principal"}) == std::string(kUser) + "@wendrel.local") out.push_back("permission");
    }
    return out;
  }
  int32_t RoleId() {
    auto st = emu_->Control("GET", "/_control/identity");
    if (!st.ok()) return 0;
    for (const json::Value& r : (*st)["roles"].items()) {
      if (r.GetString({"name"}) == kRole) return static_cast<int32_t>(r.GetInt64({"id"}).value_or(0));
    }
    return 0;
  }
  void Fault(const std::string& method, const std::string& fault) {
    ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                              "{\"method\": \"" + method + "\", \"fault\": \"" + fault + "\"}")
                    .ok());
  }
  // A prompt whose input holds `answers`.
  UserPrompt Answers(const std::string& answers) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    close(in[1]);
    out_fd_ = out[0];
    return UserPrompt{in[0], out[1]};
  }
  std::string Screen(const UserPrompt& p) {
    close(p.out_fd);
    close(p.in_fd);
    std::string s;
    char buf[512];
    for (ssize_t n; (n = read(out_fd_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(out_fd_);
    return s;
  }

  static Emulator* emu_;
  Context ctx_;
  UserAccountOptions Opts() const { return UserAccountOptionsOf(cfg_); }

  BundlerCfg cfg_;
  int out_fd_ = -1;
};

Emulator* TarnClientTest::emu_ = nullptr;

TEST_F(TarnClientTest, UserIsMadeWholeLogsInWithItsPasswordAndIsRemovedWhole) {
  auto role = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword);
  ASSERT_TRUE(role.ok()) << role.error().Message();
  EXPECT_EQ(*role, RoleId());
  EXPECT_EQ(State(), (std::vector<std::string>{"user", "group", "role", "permission"}));
  auto st = emu_->Control("GET", "/_control/identity");
  EXPECT_EQ(st->GetString({"users", kUser, "password"}), kPassword);

  // The user logs in with its own password; the operator's does not open it.
  auto c = NewTarnClient(ctx_, cfg_.VqIP, std::string(kUser) + "@wendrel.local", kPassword, false, cfg_.CAFilePath);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  auto wrong = NewTarnClient(ctx_, cfg_.VqIP, std::string(kUser) + "@wendrel.local", cfg_.Password, false,
                             cfg_.CAFilePath);
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(base::HasPrefix(wrong.error().Message(), "unable to create tessoly client with vqIp: " + cfg_.VqIP +
                                                           ", vqUname: " + kUser + "@wendrel.local, insecureFlag: "
                                                           "false cacert :" + cfg_.CAFilePath + ". Error: "))
      << wrong.error().Message();

  ASSERT_FALSE(RemoveUserAccount(ctx_, Opts(), kUser, *role));
  EXPECT_TRUE(State().empty());
}

// The client's credentials are proved by a first login, whose session ends;
// the one kept is made through the keep-alive handler, which then pings.
TEST_F(TarnClientTest, ClientLogsInOutAndInAgainThroughTheKeepAlive) {
  auto methods = [&](int64_t since) {
    std::vector<std::string> out;
    auto log = emu_->Control("GET", "/_control/requests?since=" + std::to_string(since));
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const json::Value& e : (*log)["items"].items()) {
      std::string m(e.GetString({"method"}).value_or(""));
      if (m == "Login" || m == "Logout") out.push_back(m);
    }
    return out;
  };
  const std::string who = "vqIp: " + cfg_.VqIP + ", vqUname: " + cfg_.User + ", insecureFlag: false";
  struct Case {
    const char* name;
    std::string rule;  // injected before the call; empty: none
    std::string want;  // the error's start; empty: a client
    std::vector<std::string> calls;
  } cases[] = {
      {"made", "", "", {"Login", "Logout", "Login"}},
      {"logout refused", R"({"method": "Logout", "fault": "NotAuthenticated"})",
       "unable to logout from Moltrix with " + who + ". Error: ServerFaultCode: ", {"Login", "Logout"}},
      {"second login refused", R"({"method": "Login", "skip": 1, "fault": "InvalidLogin"})",
       "unable to login to Moltrix with " + who + ". Error: ServerFaultCode: ", {"Login", "Logout", "Login"}},
      {"first login refused", R"({"method": "Login", "fault": "InvalidLogin"})",
       "unable to create tessoly client with " + who + " cacert :" + cfg_.CAFilePath + ". Error: ", {"Login"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
    if (!c.rule.empty()) {
      ASSERT_TRUE(emu_->Control("POST", "/_control/faults", c.rule).ok());
    }
    int64_t since = emu_->RequestCount().value_or(0);
    auto got = NewTarnClient(ctx_, cfg_.VqIP, cfg_.User, cfg_.Password, false, cfg_.CAFilePath);
    EXPECT_EQ(methods(since), c.calls);
    if (!c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::HasPrefix(got.error().Message(), c.want)) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    auto ka = std::dynamic_pointer_cast<tarn25::session::keepalive::HandlerSOAP>((*got)->Client.API->RoundTripper);
    ASSERT_NE(ka, nullptr);
    EXPECT_TRUE(ka->Running());
    auto active = (*got)->Client.SessionManager->SessionIsActive(ctx_.cancel);
    ASSERT_TRUE(active.ok()) << active.error().Message();
    EXPECT_TRUE(*active);
  }
}

TEST_F(TarnClientTest, HalfMadeUserIsUndone) {
  struct Case {
    const char* method;
    const char* fault;
    const char* want;
  } cases[] = {
      {"AddAuthorizationRole", "InvalidArgument", "Error while granting perms to user account"},
      {"SetEntityPermissions", "NoPermission", "NoPermission"},
      {"AddUsersToLocalGroup", "SsoAdminFaultNoSuchPrincipalFault", "ServerFaultCode"},
      {"FindPersonUser", "SsoFaultNotAuthenticated", "error finding user"},
  };
  for (const Case& c : cases) {
    Fault(c.method, c.fault);
    auto role = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword, Answers(""));
    ASSERT_FALSE(role.ok()) << c.method;
    EXPECT_NE(role.error().Message().find(c.want), std::string::npos) << c.method << ": " << role.error().Message();
    EXPECT_TRUE(State().empty()) << c.method << " left " << base::Join(State(), ", ");
  }
}

TEST_F(TarnClientTest, LeftOverUserIsRemovedOnlyWithConsentAndTheRunStops) {
  ASSERT_TRUE(CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword).ok());
  const std::string stop = "the bundle collection was interrupted due to the presence of user account";

  UserPrompt p = Answers("no\n");
  auto r = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword, p);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find(stop), std::string::npos) << r.error().Message();
  EXPECT_EQ(State().size(), 4u);
  Screen(p);

  // An answer in other letter case or abbreviated is asked again; the input's end counts as no.
  p = Answers("YES\ny\n");
  r = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword, p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(State().size(), 4u);
  std::string asked = Screen(p);
  size_t again = 0;
  for (size_t at = 0; (at = asked.find("Enter Valid Input (yes/no): ", at)) != std::string::npos; ++at) ++again;
  EXPECT_EQ(again, 2u) << asked;

  p = Answers("maybe\nyes\n");
  r = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword, p);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find(stop), std::string::npos) << r.error().Message();
  EXPECT_TRUE(State().empty()) << base::Join(State(), ", ");
  std::string screen = Screen(p);
  EXPECT_NE(screen.find("Do you want to delete the user account (yes/no)?"), std::string::npos) << screen;
}

// A termination signal (the context cancelled) while a request of the set-up
// is on its way: the server finishes it after the delay, and what it made
// must still go; the run log names what is taken back, and only that.
TEST_F(TarnClientTest, InterruptedSetUpLeavesNothingWhenTheServerFinishesLater) {
  const std::string user = std::string("user ") + kUser;
  const std::string role = std::string("role ") + kRole;
  const std::string all = std::string("the permission of ") + kUser + "@wendrel.local, " + user + " and " + role;
  struct Case {
    const char* method;  // delayed; none: the signal came before the set-up began
    std::string removed;
  } cases[] = {
      {nullptr, ""},
      {"CreateLocalPersonUser", user},
      {"FindPersonUser", user},
      {"AddAuthorizationRole", user + " and " + role},
      {"SetEntityPermissions", all},
      {"AddUsersToLocalGroup", all},
  };
  auto dir = base::MkdirTemp("", "tarn");
  ASSERT_TRUE(dir.ok());
  const std::string log = *dir + "/run.log";
  for (const Case& c : cases) {
    const std::string name = c.method ? c.method : "before the set-up";
    constexpr double kDelay = 1.5;
    Context ctx;
    ctx.cancel = base::Context::WithCancel(base::Context::Background());
    std::thread signal;
    if (c.method) {
      ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                                base::Sprintf("{\"method\": \"%s\", \"delay\": %v}", c.method, kDelay))
                      .ok());
      signal = std::thread([&] {
        // The rule is used up once the request is in the server's hands.
        for (int i = 0; i < 400; ++i) {
          auto rules = emu_->Control("GET", "/_control/faults");
          if (rules.ok() && (*rules)["items"].items().empty()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ctx.cancel.Cancel();
      });
    } else {
      ctx.cancel.Cancel();
    }
    (void)base::RemoveAll(log);
    ASSERT_FALSE(runlog::SetFilePath(log));
    auto t0 = std::chrono::steady_clock::now();
    auto role_id = CreateUserAccount(ctx, Opts(), kUser, kRole, kPassword, Answers(""));
    if (signal.joinable()) signal.join();
    (void)runlog::SetFilePath("");
    EXPECT_FALSE(role_id.ok()) << name;
    // Whatever the server still does with the request is done by now.
    if (c.method) std::this_thread::sleep_until(t0 + std::chrono::milliseconds(static_cast<int>(kDelay * 1000) + 500));
    EXPECT_TRUE(State().empty()) << name << " left " << base::Join(State(), ", ");
    std::string text = *base::ReadFile(log);
    const std::string said = "Interrupted: removing ";
    if (c.removed.empty()) {
      EXPECT_EQ(text.find(said), std::string::npos) << name << ": " << text;
    } else {
      EXPECT_NE(text.find(said + c.removed + " before exiting..."), std::string::npos) << name << ": " << text;
    }
  }
  (void)base::RemoveAll(*dir);
}

// A role of this command's name without its user (an earlier run's left-over):
// the operator is asked, as for a left-over user; the run stops either way, and
// after the removal the next run goes through.
TEST_F(TarnClientTest, LeftOverRoleIsRemovedOnlyWithConsent) {
  auto op = NewTarnClient(ctx_, cfg_.VqIP, cfg_.User, cfg_.Password, false, cfg_.CAFilePath);
  ASSERT_TRUE(op.ok());
  ASSERT_TRUE(tarn25::object::NewAuthorizationManager((*op)->Client.API)
                  .AddRole(ctx_.cancel, kRole, {"System.View"})
                  .ok());
  const std::string stop = "the bundle collection was interrupted due to the presence of role '" + std::string(kRole);

  UserPrompt p = Answers("no\n");
  auto r = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword, p);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find(stop), std::string::npos) << r.error().Message();
  EXPECT_EQ(State(), std::vector<std::string>{"role"});
  std::string screen = Screen(p);
  EXPECT_NE(screen.find("Do you want to delete the role (yes/no)?"), std::string::npos) << screen;

  p = Answers("yes\n");
  r = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword, p);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find(stop), std::string::npos) << r.error().Message();
  EXPECT_TRUE(State().empty()) << base::Join(State(), ", ");
  Screen(p);

  r = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(State().size(), 4u);
}

TEST_F(TarnClientTest, RemovalGoesOnWithoutThePermission) {
  auto role = CreateUserAccount(ctx_, Opts(), kUser, kRole, kPassword);
  ASSERT_TRUE(role.ok());
  auto op = NewTarnClient(ctx_, cfg_.VqIP, cfg_.User, cfg_.Password, false, cfg_.CAFilePath);
  ASSERT_TRUE(op.ok());
  ASSERT_FALSE(tarn25::object::NewAuthorizationManager((*op)->Client.API)
                   .RemoveEntityPermission(ctx_.cancel, (*op)->Client.API->ServiceContent.RootFolder,
                                           std::string(kUser) + "@wendrel.local", false));
  EXPECT_EQ(State(), (std::vector<std::string>{"user", "group", "role"}));
  EXPECT_FALSE(RemoveUserAccount(ctx_, Opts(), kUser, *role));
  EXPECT_TRUE(State().empty()) << base::Join(State(), ", ");
}

TEST_F(TarnClientTest, AddressesAndTrustAreChecked) {
  for (const char* bad : {"admin:pw@vq.test", "vq.test/other", "vq.test?x=1", "", "vq.test#f"}) {
    auto u = SdkURL(bad);
    EXPECT_FALSE(u.ok()) << bad;
  }
  auto u = SdkURL("vq.test:8443");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->String(), "https://vq.test:8443/sdk");
  auto with_user = base::URL::Parse("https://admin:pw@127.0.0.1:1/sdk");
  ASSERT_TRUE(with_user.ok());
  EXPECT_FALSE(NewClient(ctx_.cancel, *with_user, true, "", std::nullopt).ok());

  auto c = NewTarnClient(ctx_, cfg_.VqIP, cfg_.User, cfg_.Password, false, "/nonexistent/ca.pem");
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().Message().find("failed to set root CA /nonexistent/ca.pem"), std::string::npos)
      << c.error().Message();
  // Without the CA the server's certificate is not trusted.
  EXPECT_FALSE(NewTarnClient(ctx_, cfg_.VqIP, cfg_.User, cfg_.Password, false, "").ok());
}

}  // namespace
}  // namespace bundle
