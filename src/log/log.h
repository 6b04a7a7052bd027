// The leveled logger: one process-wide logger and writer through which the
// commands, the cluster client and the workload-cluster operations report.
//
//   logging::Info("Workload cluster created", {"name", "wc-1"});
//   logging::V(4).Infof("Using the Kr version '%s' ", v);
//   logging::Error(err, "failed");
//
// One call makes one line: a header ("I1215 09:03:12.004512 file.cpp:57] ")
// and a text ("[prefix] message: error key=<JSON>\n"). The writer sends the
// text alone to the console (standard error; standard output for "OUTPUT")
// when the logger is enabled at its level and quiet mode is off; the whole
// line to the log file and, as a JSON record, to the channel when the level
// is at most the file-verbosity ceiling (4, only ever raised); and every line
// to the audit file.
//
// Files are opened for appending (mode 0600, never through a symbolic link)
// and closed again for every line. Nothing is locked and no task is started:
// a channel send holds the caller until the receiver takes the record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace logging {

// A value of a key/value item: absent, switch, integer, number, text, error,
// list, map, or a value without a JSON form (its text is kept for messages).
class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kError, kList, kMap, kNoJSON };
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::kBool), b_(b) {}
  Value(int v) : kind_(Kind::kInt), i_(v) {}
  Value(long v) : kind_(Kind::kInt), i_(v) {}
  Value(long long v) : kind_(Kind::kInt), i_(v) {}
  Value(unsigned v) : kind_(Kind::kUint), u_(v) {}
  Value(unsigned long v) : kind_(Kind::kUint), u_(v) {}
  Value(unsigned long long v) : kind_(Kind::kUint), u_(v) {}
  Value(double v) : kind_(Kind::kDouble), d_(v) {}
  Value(const char* s) : kind_(Kind::kString), s_(s) {}
  Value(std::string_view s) : kind_(Kind::kString), s_(s) {}
  Value(std::string s) : kind_(Kind::kString), s_(std::move(s)) {}
  Value(base::Error e) : kind_(Kind::kError), e_(std::move(e)) {}
  Value(std::vector<Value> list) : kind_(Kind::kList), list_(std::move(list)) {}
  Value(std::map<std::string, Value> map) : kind_(Kind::kMap), map_(std::move(map)) {}
  // A value that has no JSON form, such as a function.
  static Value NoJSON(std::string text);

  Kind kind() const { return kind_; }
  bool IsString() const { return kind_ == Kind::kString; }
  const std::string& str() const { return s_; }
  const base::Error& error() const { return e_; }
  // The value's default text form, as the "%v" verb prints it.
  std::string Text() const;
  // Compact JSON with <, > and & escaped; false when there is no JSON form.
  bool JSON(std::string* out) const;

 private:
  Kind kind_ = Kind::kNull;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  base::Error e_;
  std::vector<Value> list_;
  std::map<std::string, Value> map_;
};

using KeyValues = std::vector<Value>;

// The JSON text of a string with <, > and & escaped.
std::string JSONString(std::string_view s);

// The place a log call was written. As a default argument, Where::current()
// names the caller (the built-ins are read where the default is used); it
// needs no <source_location>, which the fuzz build's compiler lacks.
class Where {
 public:
  static constexpr Where current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return Where(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return static_cast<unsigned>(line_); }

 private:
  constexpr Where(const char* file, int line) : file_(file), line_(line) {}
  const char* file_;
  int line_;
};

// A format text and the place it was written.
struct Format {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  Format(const S& f, Where l = Where::current()) : text(f), loc(l) {}
  std::string_view text;
  Where loc;
};

using Channel = std::function<void(std::string)>;

class LoggerImpl {
 public:
  virtual ~LoggerImpl() = default;
  virtual std::unique_ptr<LoggerImpl> Clone() const = 0;
  virtual std::unique_ptr<LoggerImpl> CloneWithLevel(int32_t level) const = 0;
  virtual bool Enabled() const = 0;
  virtual void Error(const base::Error& err, std::string_view msg, KeyValues kv = {},
                     Where w = Where::current()) const = 0;
  virtual void Fatal(const base::Error& err, std::string_view msg, KeyValues kv = {},
                     Where w = Where::current()) const = 0;
  virtual void Info(std::string_view msg, KeyValues kv = {}, Where w = Where::current()) const = 0;
  template <class... A>
  void Infof(Format f, const A&... a) const { Print(base::Sprintf(f.text, a...), {}, "INFO", {}, f.loc); }
  template <class... A>
  void Outputf(Format f, const A&... a) const { Print(base::Sprintf(f.text, a...), {}, "OUTPUT", {}, f.loc); }
  virtual void Print(std::string_view msg, const base::Error& err, std::string_view log_type,
                     KeyValues kv, Where w = Where::current()) const = 0;
  virtual void SetThreshold(std::shared_ptr<int32_t> threshold) = 0;
  virtual std::unique_ptr<LoggerImpl> V(int32_t level) const = 0;
  virtual void Warning(std::string_view msg, KeyValues kv = {}, Where w = Where::current()) const = 0;
  template <class... A>
  void Warningf(Format f, const A&... a) const { Print(base::Sprintf(f.text, a...), {}, "WARN", {}, f.loc); }
  virtual std::unique_ptr<LoggerImpl> WithCallDepth(int depth) const = 0;
  virtual std::unique_ptr<LoggerImpl> WithName(std::string_view name) const = 0;
  virtual std::unique_ptr<LoggerImpl> WithValues(KeyValues kv) const = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void QuietMode(bool quiet) = 0;
  virtual void SendProgressUpdate(std::string_view status, std::string_view current_phase,
                                  const std::vector<std::string>& phases) = 0;
  virtual void SetAuditLog(std::string path) = 0;
  virtual void SetChannel(Channel ch) = 0;
  virtual void SetFile(std::string path) = 0;
  virtual void SetVerbosity(int32_t level) = 0;
  virtual size_t Write(std::string_view header, std::string_view text, bool enabled, int32_t level,
                       std::string_view log_type) = 0;
};

std::unique_ptr<LoggerImpl> NewLogger();
std::unique_ptr<Writer> NewWriter();

// The process-wide logger and writer.
LoggerImpl& Default();
Writer& DefaultWriter();

void Info(std::string_view msg, KeyValues kv = {}, Where w = Where::current());
void Error(const base::Error& err, std::string_view msg, KeyValues kv = {}, Where w = Where::current());
void Warning(std::string_view msg, KeyValues kv = {}, Where w = Where::current());
template <class... A>
void Infof(Format f, const A&... a) { Default().Print(base::Sprintf(f.text, a...), {}, "INFO", {}, f.loc); }
template <class... A>
void Warningf(Format f, const A&... a) { Default().Print(base::Sprintf(f.text, a...), {}, "WARN", {}, f.loc); }
std::unique_ptr<LoggerImpl> V(int32_t level);
void SetFile(std::string path);
void SetAuditLog(std::string path);
void SetChannel(Channel ch);
void QuietMode(bool quiet);
void SetVerbosity(int32_t level);
void ForceWriteToStdErr(std::string_view bytes);

// The structured-logging sink over a logger (the adapter handed to libraries).
class LogrSink {
 public:
  explicit LogrSink(std::unique_ptr<LoggerImpl> l) : logger_(std::move(l)) {}
  void Init(int call_depth) { logger_ = logger_->WithCallDepth(call_depth); }
  bool Enabled(int level) const { return logger_->V(level)->Enabled(); }
  void Info(int level, std::string_view msg, KeyValues kv, Where w = Where::current()) const {
    logger_->V(level)->Info(msg, std::move(kv), w);
  }
  void Error(const base::Error& err, std::string_view msg, KeyValues kv,
             Where w = Where::current()) const {
    logger_->Error(err, msg, std::move(kv), w);
  }
  LogrSink WithValues(KeyValues kv) const { return LogrSink(logger_->WithValues(std::move(kv))); }
  LogrSink WithName(std::string_view name) const { return LogrSink(logger_->WithName(name)); }

 private:
  std::unique_ptr<LoggerImpl> logger_;
};
LogrSink GetLogr();

// Line pieces, exposed for the runtime loggers and tests.
namespace internal {
// The text of an item list: prefix, message, error and pairs; false and the
// problem text when the list cannot be rendered.
bool Flatten(std::string_view prefix, const KeyValues& items, std::string* out);
// "I1215 09:03:12.004512 file.cpp:57] "
std::string Header(std::string_view log_type, const Where& loc);
// Appends one line to a file, or ends the process as the failure says.
void AppendToFile(const std::string& path, std::string_view line);
void WriteAll(int fd, std::string_view text);
// Replaces the clock for tests (nullptr restores it).
void SetClockForTest(std::function<int64_t()> unix_micros);
int64_t NowMicros();
}  // namespace internal

}  // namespace logging
