/*
 * Checks how unset, empty and filled TMPDIR values are read, restoring the variable after each
 * case.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace base {
namespace {

// Sets (or, with none, unsets) a variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before Put, because setenv may invalidate the pointer from getenv.
    if (const char* was = std::getenv(name)) saved_ = was;
    Put(value);
  }
  // An empty saved_ means the variable was unset before, so it is unset again.
  ~ScopedVariable() { Put(saved_); }

 private:
  void Put(const std::optional<std::string>& v) { v ? setenv(name_, v->c_str(), 1) : unsetenv(name_); }
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Environment, SetOnlyWhenNotEmpty) {
  struct {
    std::optional<std::string> value;
    bool set;
    std::string temp_dir;
  } cases[] = {
      {std::nullopt, false, "/tmp"},
      {"", false, "/tmp"},
      {"/srv/wendrel scratch", true, "/srv/wendrel scratch"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so cases do not affect each other.
    ScopedVariable v("TMPDIR", c.value);
    EXPECT_EQ(EnvSet("TMPDIR"), c.set) << c.value.value_or("(unset)");
    EXPECT_EQ(TempDir(), c.temp_dir) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace base
