#include "tarn25/session/keepalive/keepalive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tarn25/methods/methods.h"
#include "tarn25/session/session.h"
#include "tarn25/session/testing/manual_clock.h"
#include "tarn25/types/types/CloneSession.h"
#include "tarn25/types/types/Login.h"
#include "tarn25/types/types/LoginByToken.h"
#include "tarn25/types/types/LoginExtensionByCertificate.h"
#include "tarn25/types/types/Logout.h"

namespace tarn25::session {
namespace {

using testing::ManualClock;

// Answers every call with `fail` (none: success) and counts the calls.
class FakeRT : public soap::RoundTripper {
 public:
  base::Error RoundTrip(const base::Context&, const soap::HasFault&, soap::HasFault&) override {
    ++calls;
    return fail;
  }
  std::atomic<int> calls{0};
  base::Error fail;
};

template <class Body, class Req>
base::Error Call(soap::RoundTripper& rt) {
  Req req;
  Body in, out;
  in.Req = &req;
  return rt.RoundTrip(base::Context::Background(), in, out);
}

// Waits (in real time, briefly) until `cond` holds.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

struct Fixture {
  ManualClock clock;
  std::shared_ptr<FakeRT> rt = std::make_shared<FakeRT>();
  std::atomic<int> pings{0};
  base::Error ping_fail;
  soap::RoundTripper* ping_rt = nullptr;
  std::shared_ptr<keepalive::HandlerSOAP> h;

  explicit Fixture(base::Duration idle) {
    h = KeepAliveHandler(rt, idle, [this](soap::RoundTripper& wrapped) {
      ping_rt = &wrapped;
      ++pings;
      return ping_fail;
    }, &clock);
  }
  base::Error Login() { return Call<methods::LoginBody, types::Login>(*h); }
  base::Error Logout() { return Call<methods::LogoutBody, types::Logout>(*h); }
};

TEST(KeepAliveTest, PingsAtTheIntervalAfterALogin) {
  Fixture f{base::Duration()};  // 0: ten minutes
  ASSERT_FALSE(f.Login());
  EXPECT_TRUE(f.h->Running());
  f.clock.Advance(9 * base::Minute);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.pings, 0);
  f.clock.Advance(base::Minute);
  ASSERT_TRUE(Eventually([&] { return f.pings == 1; }));
  EXPECT_EQ(f.ping_rt, f.rt.get());  // the ping gets the wrapped round tripper
  ASSERT_TRUE(f.clock.AwaitWaiter(2));  // the interval counts from the ping's end
  f.clock.Advance(10 * base::Minute);
  ASSERT_TRUE(Eventually([&] { return f.pings == 2; }));
  ASSERT_FALSE(f.Logout());
  EXPECT_FALSE(f.h->Running());
  f.clock.Advance(30 * base::Minute);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.pings, 2);
}

TEST(KeepAliveTest, OnlySuccessfulLoginsStartOneTask) {
  Fixture f(base::Minute);
  f.rt->fail = base::Error("InvalidLogin");
  EXPECT_TRUE(f.Login());
  EXPECT_FALSE(f.h->Running());
  EXPECT_TRUE((Call<methods::CloneSessionBody, types::CloneSession>(*f.h)));
  f.rt->fail = base::Error();
  EXPECT_FALSE((Call<methods::CloneSessionBody, types::CloneSession>(*f.h)));
  EXPECT_FALSE(f.h->Running());
  ASSERT_FALSE(f.Login());
  ASSERT_FALSE(f.Login());
  f.clock.Advance(base::Minute);
  ASSERT_TRUE(Eventually([&] { return f.pings == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.pings, 1);  // one task, not two
}

TEST(KeepAliveTest, EveryLoginMethodStartsThePingsAndNoOtherCall) {
  struct Case {
    const char* name;
    base::Error (*call)(soap::RoundTripper&);
    bool starts;
  } cases[] = {
      {"Login", Call<methods::LoginBody, types::Login>, true},
      {"LoginByToken", Call<methods::LoginByTokenBody, types::LoginByToken>, true},
      {"LoginExtensionByCertificate",
       Call<methods::LoginExtensionByCertificateBody, types::LoginExtensionByCertificate>, true},
      {"CloneSession", Call<methods::CloneSessionBody, types::CloneSession>, false},
  };
  for (const Case& c : cases) {
    Fixture f(base::Minute);
    ASSERT_FALSE(c.call(*f.h)) << c.name;
    EXPECT_EQ(f.h->Running(), c.starts) << c.name;
    EXPECT_FALSE(f.Logout()) << c.name;
    EXPECT_FALSE(f.h->Running()) << c.name;
  }
}

TEST(KeepAliveTest, ALogoutStopsThePingsEvenWhenRefused) {
  Fixture f(base::Minute);
  ASSERT_FALSE(f.Login());
  f.rt->fail = base::Error("NotAuthenticated");
  EXPECT_TRUE(f.Logout());
  EXPECT_FALSE(f.h->Running());
  f.clock.Advance(5 * base::Minute);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.pings, 0);
}

TEST(KeepAliveTest, AFailedPingEndsThePingingUntilTheNextLogin) {
  Fixture f(base::Minute);
  ASSERT_FALSE(f.Login());
  f.ping_fail = base::Error("NotAuthenticated");
  f.clock.Advance(base::Minute);
  ASSERT_TRUE(Eventually([&] { return !f.h->Running(); }));
  f.clock.Advance(5 * base::Minute);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.pings, 1);
  f.ping_fail = base::Error();
  ASSERT_FALSE(f.Login());
  EXPECT_TRUE(f.h->Running());
  f.clock.Advance(base::Minute);
  ASSERT_TRUE(Eventually([&] { return f.pings == 2; }));
  EXPECT_FALSE(f.Logout());
}

TEST(KeepAliveTest, LocaleRule) {
  EXPECT_EQ(LocaleFrom(nullptr), "en_US");
  EXPECT_EQ(LocaleFrom(""), "en_US");
  EXPECT_EQ(LocaleFrom("_"), "");
  EXPECT_EQ(LocaleFrom("de_DE"), "de_DE");
  // The logins take the rule's answer for the client's record.
  soap::Settings s;
  EXPECT_EQ(Locale(s), "en_US");
  s.Locale = "_";
  EXPECT_EQ(Locale(s), "");
  s.Locale = "de_DE";
  EXPECT_EQ(Locale(s), "de_DE");
}

}  // namespace
}  // namespace tarn25::session
