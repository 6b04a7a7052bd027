// Fuzzes the flags of "cluster machinehealthcheck": each line of the input is
// one flag value (an unhealthy condition, a remediation limit, a start-up
// time-out, a match label), and the lines together are the repeated flags.
// Every value parses or fails with an error of one line; what parses holds
// what its text said; conditions applied to a list land on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "json/json.h"
#include "zel/client/machinehealthcheck.h"

namespace {

using fuzz::Check;

// An optional sign and decimal digits, the whole text.
bool DecimalInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void OneValue(const std::string& text) {
  auto cond = client::getUnhealthConditions(text);
  if (cond.ok()) {
    std::vector<std::string_view> parts = base::Split(text, ":");
    Check(parts.size() == 3 && parts[0] == cond->Type && parts[1] == cond->Status);
  } else {
    fuzz::CheckOneLine(cond.error(), text);
  }

  auto limit = client::ParseMaxUnhealthy(text);
  if (limit.ok()) {
    if (limit->is_number()) {
      Check(DecimalInteger(text));
    } else {
      Check(limit->is_string() && limit->string_value() == text && text.ends_with('%'));
      Check(!client::ValidateMaxUnhealthy(text));
    }
  } else {
    fuzz::CheckOneLine(limit.error(), text);
  }

  json::Value spec = json::Value::Object();
  base::Error err = client::setNodeStartupTimeout(spec, text);
  if (err) {
    fuzz::CheckOneLine(err, text);
  } else {
    Check(spec.GetInt64({"checks", "nodeStartupTimeoutSeconds"}).has_value());
  }
  err = client::SetMaxUnhealthy(spec, text);
  if (err) fuzz::CheckOneLine(err, text);
  Check(static_cast<bool>(err) == !limit.ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::string_view l : base::Split(in, "\n")) lines.emplace_back(l);
  for (const std::string& l : lines) OneValue(l);

  (void)client::ParseMatchLabels(lines, false);
  auto [key, value] = client::ParseMatchLabels(lines, true);
  Check(!key.empty());
  json::Value spec = json::Value::Object();
  base::Error err = client::setMatchLabels(spec, lines);
  if (err) {
    fuzz::CheckOneLine(err, in);
  } else {
    const json::Value* labels = spec.Find({"selector", "matchLabels"});
    Check(labels != nullptr && labels->is_object());
    for (const std::string& l : lines) {
      std::vector<std::string_view> parts = base::Split(l, ":");
      Check(labels->Find(base::TrimSpace(parts[0])) != nullptr);
    }
  }

  // The lines as conditions, against an old list read from the first line.
  json::Value checks = json::Value::Object();
  auto old = json::Parse(lines.front());
  const json::Value* oldChecks = old.ok() ? &*old : nullptr;
  if (oldChecks != nullptr) {
    if (const json::Value* list = oldChecks->Find("unhealthyNodeConditions")) checks.Set("unhealthyNodeConditions", *list);
  }
  std::vector<std::string> conditions(lines.begin() + (oldChecks != nullptr ? 1 : 0), lines.end());
  err = client::ApplyConditions(conditions, checks, oldChecks);
  if (err) {
    fuzz::CheckOneLine(err, in);
  } else if (!conditions.empty()) {
    // The last condition's time-out is on the list, under its type and status.
    auto parsed = client::getUnhealthConditions(conditions.back());
    Check(parsed.ok());
    const json::Value* list = checks.Find("unhealthyNodeConditions");
    Check(list != nullptr && list->is_array());
    bool found = false;
    for (const json::Value& e : list->items()) {
      found = found || (e.GetString({"type"}) == parsed->Type && e.GetString({"status"}) == parsed->Status &&
                        e.GetInt64({"timeoutSeconds"}) == parsed->TimeoutSeconds);
    }
    Check(found);
  }
  return 0;
}
