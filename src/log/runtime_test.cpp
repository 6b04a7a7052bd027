/*
 * Checks the runtime loggers by their visible results: the threshold parsed from an environment
 * variable, the indicator and stream chosen for a log type, and what reaches the log and audit
 * files. Lambdas that append to local strings replace the console streams, so the text can be
 * compared exactly, while the files go to a directory named after the process id. The second test
 * builds up one writer step by step, so its order matters: the files are set after the first
 * console checks, and time stamps come last.
 */
#include "log/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace logging::runtime {
namespace {

TEST(RuntimeLoggerTest, ThresholdFromEnvironment) {
  struct Case {
    const char* value;
    int32_t threshold;
    bool warns;
  };
  const Case cases[] = {{nullptr, 3, false}, {"", 3, false}, {"5", 5, false}, {"0", 0, false},
                        {"abc", 3, true},    {"-1", 3, true}, {"5 ", 3, true}, {"+5", 3, true},
                        {"4294967296", 3, true}, {"4294967295", -1, false}};
  for (const auto& c : cases) {
    // Every case sets or clears the variable itself, so none inherits the value of the case
    // before.
    if (c.value) setenv("QEL_CLI_LOG_LEVEL", c.value, 1); else unsetenv("QEL_CLI_LOG_LEVEL");
    std::string warning;
    EXPECT_EQ(ThresholdFromEnv("QEL_CLI_LOG_LEVEL", [&](std::string_view s) { warning += s; }), c.threshold)
        << (c.value ? c.value : "unset");
    EXPECT_EQ(warning, c.warns ? "invalid value \"" + std::string(c.value) + "\" for QEL_CLI_LOG_LEVEL\n" : "");
  }
  unsetenv("QEL_CLI_LOG_LEVEL");
}

TEST(RuntimeLoggerTest, IndicatorsAndRouting) {
  for (auto [type, ind] : std::vector<std::pair<std::string, std::string>>{
           {"INFO", "[i] "}, {"WARN", "[!] "}, {"ERROR", "[x] "}, {"SUCCESS", "[ok] "}, {"OUTPUT", ""}, {"X", ""}})
    EXPECT_EQ(GetLogTypeIndicator(type), ind);
  Writer w(Flavour::kPlugin);
  std::string out, err;
  w.SetStdout([&](std::string_view s) { out += s; });
  w.SetStderr([&](std::string_view s) { err += s; });
  Logger l(&w, std::make_shared<int32_t>(3));
  l.Success("done");
  l.Outputf("%s!", "text");
  l.Errorf("bad %d", 1);
  // Level 4 is above the threshold of 3, so this adds nothing to err.
  l.V(4).Info("hidden");
  EXPECT_EQ(err, "[ok] done\n[x] bad 1\n");
  EXPECT_EQ(out, "text!\n");
  err.clear();
  l.Errorf("context %s not found", "prod-1\x1b]0;x\a\u2066");
  EXPECT_EQ(err, "[x] context prod-1\\x1b]0;x\\a\\u2066 not found\n");
  err.clear();

  auto dir = std::filesystem::temp_directory_path() / ("rt-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  w.SetFile((dir / "f.log").string());
  w.SetAuditLog((dir / "a.log").string());
  l.V(4).Info("four");
  // The file ceiling starts at 4, so level 5 misses the log file but still reaches the audit log,
  // which here stops below 9.
  l.V(5).Info("five");
  l.V(9).Info("nine");
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string file = slurp(dir / "f.log");
  EXPECT_NE(file.find(" [i] four\n"), std::string::npos);
  EXPECT_EQ(file.find("five"), std::string::npos);
  std::string audit = slurp(dir / "a.log");
  EXPECT_NE(audit.find("five"), std::string::npos);
  EXPECT_EQ(audit.find("nine"), std::string::npos);  // the plug-in runtime keeps level 9 out

  Writer older(Flavour::kOlder);
  older.SetStderr([](std::string_view) {});
  older.SetAuditLog((dir / "o.log").string());
  Logger ol(&older, std::make_shared<int32_t>(3));
  // The level that the other flavour drops is kept here, though the threshold of 3 hides it from
  // the console.
  ol.V(9).Info("nine");
  EXPECT_NE(slurp(dir / "o.log").find("nine"), std::string::npos);

  // Time stamps on the console for everything but output.
  w.ShowTimestamp(true);
  err.clear();
  out.clear();
  l.Info("stamped");
  l.Outputf("plain");
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \[i\] stamped\n)")))
      << err;
  EXPECT_EQ(out, "plain\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace logging::runtime
