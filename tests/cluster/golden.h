// Helpers of the integration tests: golden files
// (tests/cluster/testdata/<dir>/<name>, rewritten instead of compared when
// QEL_UPDATE_GOLDEN is set) and the emulator's request log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json/value.h"
#include "runner.h"
#include "supervisor.h"

namespace clustertest {

inline std::string GoldenFile(const std::string& dir, const std::string& name) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/cluster/testdata/" + dir + "/" + name;
}

inline void CheckGoldenFile(const std::string& dir, const std::string& name, const std::string& got) {
  const std::string path = GoldenFile(dir, name);
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, got);
  }
  EXPECT_EQ(got, ReadFile(path)) << "golden " << path;
}

// What `pick` gives for each logged request, in order; empty answers are
// left out.
inline std::vector<std::string> LoggedRequests(const Supervisor& sup,
                                               const std::function<std::string(const json::Value&)>& pick) {
  std::vector<std::string> out;
  auto log = json::Parse(sup.Control("GET", "/_fake/requests?since=0"));
  EXPECT_TRUE(log.ok());
  if (!log.ok() || log->Find("items") == nullptr) return out;
  for (const json::Value& r : log->Find("items")->items()) {
    std::string s = pick(r);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace clustertest
