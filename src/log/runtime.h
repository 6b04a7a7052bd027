// The console loggers of the plug-in runtime and of the older plug-in
// runtime: twins of the leveled logger with indicators ("[i] ", "[!] ",
// "[x] ", "[ok] "), an RFC 3339 time stamp header, a success type and
// replaceable console streams. Each takes its console threshold from its
// environment variable at start-up (QEL_CLI_LOG_LEVEL, ORRIN_CLI_LOG_LEVEL;
// default 3) and warns on standard error when the value is not a number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "log/log.h"

namespace logging::runtime {

enum class Flavour { kPlugin, kOlder };

using Stream = std::function<void(std::string_view)>;

// "[i] " for "INFO", "[!] " for "WARN", "[x] " for "ERROR", "[ok] " for
// "SUCCESS", empty for anything else.
std::string_view GetLogTypeIndicator(std::string_view log_type);

class Writer {
 public:
  explicit Writer(Flavour f) : flavour_(f) {}
  void QuietMode(bool q) { quiet_ = q; }
  void SetAuditLog(std::string path) { audit_file_ = std::move(path); }
  void SetFile(std::string path) { log_file_ = std::move(path); }
  void SetStderr(Stream s) { stderr_ = std::move(s); }
  void SetStdout(Stream s) { stdout_ = std::move(s); }
  void SetVerbosity(int32_t level) {
    if (level > ceiling_) ceiling_ = level;
  }
  void ShowTimestamp(bool on) { show_timestamp_ = on; }
  size_t Write(std::string_view header, std::string_view text, bool enabled, int32_t level,
               std::string_view log_type);

 private:
  Flavour flavour_;
  std::string log_file_;
  bool quiet_ = false;
  std::string audit_file_;
  bool show_timestamp_ = false;
  Stream stdout_, stderr_;
  int32_t ceiling_ = 4;
};

class Logger {
 public:
  Logger(Writer* writer, std::shared_ptr<int32_t> threshold) : writer_(writer), threshold_(std::move(threshold)) {}
  Logger Clone() const { return *this; }
  Logger CloneWithLevel(int32_t level) const {
    Logger l = *this;
    l.level_ = level;
    return l;
  }
  Logger V(int32_t level) const { return CloneWithLevel(level); }
  Logger WithCallDepth(int depth) const {
    Logger l = *this;
    l.call_depth_ = depth;
    return l;
  }
  Logger WithName(std::string_view name) const {
    Logger l = *this;
    l.prefix_ = prefix_.empty() ? std::string(name) : prefix_ + "/" + std::string(name);
    return l;
  }
  Logger WithValues(KeyValues kv) const {
    Logger l = *this;
    for (auto& v : kv) l.values_.push_back(std::move(v));
    return l;
  }
  void SetThreshold(std::shared_ptr<int32_t> t) { threshold_ = std::move(t); }
  bool Enabled() const { return threshold_ == nullptr || *threshold_ >= level_; }

  void Info(std::string_view msg, KeyValues kv = {}) const { Print(msg, {}, "INFO", std::move(kv)); }
  void Warning(std::string_view msg, KeyValues kv = {}) const { Print(msg, {}, "WARN", std::move(kv)); }
  void Error(const base::Error& err, std::string_view msg, KeyValues kv = {}) const {
    Print(msg, err, "ERROR", std::move(kv));
  }
  void Fatal(const base::Error& err, std::string_view msg, KeyValues kv = {}) const;
  void Success(std::string_view msg, KeyValues kv = {}) const { Print(msg, {}, "SUCCESS", std::move(kv)); }
  template <class... A>
  void Infof(std::string_view f, const A&... a) const { Print(base::Sprintf(f, a...), {}, "INFO", {}); }
  template <class... A>
  void Warningf(std::string_view f, const A&... a) const { Print(base::Sprintf(f, a...), {}, "WARN", {}); }
  template <class... A>
  void Errorf(std::string_view f, const A&... a) const { Print(base::Sprintf(f, a...), {}, "ERROR", {}); }
  template <class... A>
  void Successf(std::string_view f, const A&... a) const { Print(base::Sprintf(f, a...), {}, "SUCCESS", {}); }
  template <class... A>
  void Outputf(std::string_view f, const A&... a) const { Print(base::Sprintf(f, a...), {}, "OUTPUT", {}); }
  void Print(std::string_view msg, const base::Error& err, std::string_view log_type, KeyValues kv) const;

 private:
  Writer* writer_;
  std::shared_ptr<int32_t> threshold_;
  int32_t level_ = 0;
  std::string prefix_;
  KeyValues values_;
  int call_depth_ = 0;
};

// The start-up threshold from the variable; warns through `warn` when the
// value is not an unsigned decimal number of at most 32 bits.
int32_t ThresholdFromEnv(const char* variable, const Stream& warn);

// The process-wide loggers and writers of the two runtimes, made on first use
// (the entry point touches both at start-up).
Logger& PluginLogger();
Writer& PluginWriter();
Logger& OlderLogger();
Writer& OlderWriter();

// RFC 3339 local time to the second followed by a blank.
std::string TimestampHeader();

}  // namespace logging::runtime
