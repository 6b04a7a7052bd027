#include "bundle/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/file.h"

namespace bundle {
namespace {

TEST(Environment, FromProcessKeepsEachVariableAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> Environment::*field;
  } cases[] = {
      {"SUPPORT_BUNDLER_HOME", &Environment::CollectorHome},
      {"POWERSHELL_LOCATION", &Environment::PowerShellLocation},
      {"KUBERNETES_SERVICE_HOST", &Environment::KubernetesServiceHost},
      {"KUBERNETES_SERVICE_PORT", &Environment::KubernetesServicePort},
      {"SKIP_COLLECT_WINDOWS_EVENT", &Environment::SkipCollectWindowsEvent},
      {"SKIP_WINDOWS_MEMORY_CHECK", &Environment::SkipWindowsMemoryCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* old = getenv(c.name);
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    unsetenv(c.name);
    EXPECT_EQ(Environment::FromProcess().*c.field, std::nullopt);
    setenv(c.name, "", 1);
    EXPECT_EQ(Environment::FromProcess().*c.field, "");  // empty is not unset
    setenv(c.name, c.name, 1);
    Environment e = Environment::FromProcess();
    if (saved) {
      setenv(c.name, saved->c_str(), 1);
    } else {
      unsetenv(c.name);
    }
    EXPECT_EQ(e.*c.field, c.name);
    // No other field reads this variable.
    for (const Case& other : cases) {
      if (other.field != c.field) {
        EXPECT_NE(e.*other.field, c.name) << other.name;
      }
    }
  }
}

// HOME is read by base::HomeDir's rule, as every module reads it: an empty
// one is no home folder.
TEST(Environment, HomeFollowsTheHomeDirRule) {
  const char* old = getenv("HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> want;
  } cases[] = {{std::nullopt, std::nullopt}, {"", std::nullopt}, {"/home/someone", "/home/someone"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("<unset>"));
    if (c.home) {
      setenv("HOME", c.home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    Environment e = Environment::FromProcess();
    EXPECT_EQ(e.Home, c.want);
    EXPECT_EQ(base::HomeDir().ok(), c.want.has_value());
  }
  if (saved) {
    setenv("HOME", saved->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST(Environment, AnEmptyVariableIsNotGiven) {
  struct Case {
    std::optional<std::string> value;
    bool given;
    std::string value_or;
  } cases[] = {{std::nullopt, false, "fallback"}, {"", false, "fallback"}, {" ", true, " "}, {"0", true, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(Environment::Given(c.value), c.given);
    EXPECT_EQ(Environment::ValueOr(c.value, "fallback"), c.value_or);
  }
}

}  // namespace
}  // namespace bundle
