/*
 * Turns a log call into text and hands it to whichever of the console, log file, channel and audit
 * file are on. A Logger joins its stored pairs with those of the call, has internal::Header and
 * internal::Flatten build the line, and passes it to the process-wide writer. The level is judged
 * twice: the logger compares it with its threshold for the console, and WriterImpl compares it
 * with its ceiling for the log file and channel. A log or audit file that cannot be written ends
 * the process.
 */
#include "log/log.h"

#include "base/exit.h"
#include "base/file.h"
#include "base/format.h"
#include "base/terminal.h"
#include "json/value.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace logging {

Value Value::NoJSON(std::string text) {
  Value v;
  v.kind_ = Kind::kNoJSON;
  v.s_ = std::move(text);
  return v;
}

std::string Value::Text() const {
  switch (kind_) {
    case Kind::kNull: return "<nil>";
    case Kind::kBool: return b_ ? "true" : "false";
    case Kind::kInt: return std::to_string(i_);
    case Kind::kUint: return std::to_string(u_);
    case Kind::kDouble: return base::Sprintf("%v", d_);
    case Kind::kString:
    case Kind::kNoJSON: return s_;
    case Kind::kError: return e_ ? e_.Message() : "<nil>";
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < list_.size(); ++i) out += (i ? " " : "") + list_[i].Text();
      return out + "]";
    }
    // std::map iterates in key order, so the text does not depend on the order of insertion: b=2
    // and a=1 give map[a:1 b:2].
    case Kind::kMap: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : map_) {
        out += (first ? "" : " ") + k + ":" + v.Text();
        first = false;
      }
      return out + "]";
    }
  }
  return {};
}

std::string JSONString(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s, true);
  return out;
}

// Appends to out and may leave a part behind when it returns false: the list [1, NaN] has already
// added "[1," by then. A caller must drop the text on false, as Flatten does with its local
// string.
bool Value::JSON(std::string* out) const {
  switch (kind_) {
    case Kind::kNull: *out += "null"; return true;
    case Kind::kBool: *out += b_ ? "true" : "false"; return true;
    case Kind::kInt: *out += std::to_string(i_); return true;
    case Kind::kUint: *out += std::to_string(u_); return true;
    case Kind::kDouble:
      // JSON has no number for NaN or the infinities.
      if (!std::isfinite(d_)) return false;
      *out += base::Sprintf("%v", d_);
      return true;
    case Kind::kString: *out += JSONString(s_); return true;
    // The message of an error is not in its JSON. Flatten prints it only for the pair whose key is
    // "error".
    case Kind::kError: *out += e_ ? "{}" : "null"; return true;
    case Kind::kNoJSON: return false;
    case Kind::kList:
      *out += "[";
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i) *out += ",";
        if (!list_[i].JSON(out)) return false;
      }
      *out += "]";
      return true;
    case Kind::kMap: {
      *out += "{";
      bool first = true;
      for (const auto& [k, v] : map_) {
        if (!first) *out += ",";
        *out += JSONString(k) + ":";
        if (!v.JSON(out)) return false;
        first = false;
      }
      *out += "}";
      return true;
    }
  }
  return false;
}

namespace internal {
namespace {
// Holds the replacement clock for tests; while it is empty, NowMicros reads the system clock.
std::function<int64_t()>& Clock() {
  static std::function<int64_t()> clock;
  return clock;
}
}  // namespace

void SetClockForTest(std::function<int64_t()> unix_micros) { Clock() = std::move(unix_micros); }

int64_t NowMicros() {
  if (Clock()) return Clock()();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void WriteAll(int fd, std::string_view text) {
  // A log line that cannot be written has nowhere better to go. It passes
  // above a progress line on the terminal.
  (void)base::WriteAbove(fd, text, fd == 1 ? "/dev/stdout" : "/dev/stderr");
}

// Pulls the msg and error pairs to the front and keeps the others in order of first appearance.
// Prefix "a" with k=1, msg="m", k=2 gives "[a] m k=2". out is replaced in either case, by the line
// on true and by the problem text on false.
bool Flatten(std::string_view prefix, const KeyValues& items, std::string* out) {
  if (items.size() % 2 != 0) {
    *out = "log entry cannot have odd number off keyAndValues";
    return false;
  }
  std::string msg;
  base::Error err;
  std::vector<std::string> keys;
  // Points into items, which the caller keeps alive for the whole call, so no value is copied.
  std::map<std::string, const Value*> values;
  for (size_t i = 0; i < items.size(); i += 2) {
    const Value& k = items[i];
    const Value& v = items[i + 1];
    if (!k.IsString()) {
      *out = "WARNING: key is not a string: " + k.Text();
      return false;
    }
    const std::string& key = k.str();
    if (key == "msg") {
      if (!v.IsString()) {
        *out = "WARNING: the msg value is not of type string: " + v.Text();
        return false;
      }
      msg = v.str();
    } else if (key == "error") {
      // An empty error is refused as well. Print adds this pair only for a real error, so an empty
      // one comes from the caller's own pairs.
      if (v.kind() != Value::Kind::kError || !v.error()) {
        *out = "WARNING: the error value is not of type error: " + v.Text();
        return false;
      }
      err = v.error();
    } else {
      // A repeated key keeps its first place but takes its last value: a=1, b=2, a=3 prints as a=3
      // b=2.
      if (!values.count(key)) keys.push_back(key);
      values[key] = &v;
    }
  }
  std::string text;
  if (!prefix.empty()) text += "[" + std::string(prefix) + "] ";
  text += msg;
  if (err) {
    if (!msg.empty()) text += ": ";
    text += err.Message();
  }
  for (const auto& key : keys) {
    std::string json;
    if (!values[key]->JSON(&json)) {
      *out = "Failed to marshal " + values[key]->Text() + ": json: unsupported value";
      return false;
    }
    text += " " + key + "=" + json;
  }
  // A message that already ends its line gets no second newline, unless pairs follow it.
  if (text.empty() || text.back() != '\n') text += '\n';
  *out = std::move(text);
  return true;
}

std::string Header(std::string_view log_type, const Where& loc) {
  int64_t micros = NowMicros();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  int64_t us = micros % 1000000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 microsecond
  // gives second 0 and -1, corrected to second -1 and 999999.
  if (us < 0) us += 1000000, --secs;
  std::tm tm{};
  // Local time, so the header follows the process's time zone.
  localtime_r(&secs, &tm);
  std::string file = loc.file_name() != nullptr ? loc.file_name() : "";
  int line = static_cast<int>(loc.line());
  if (file.empty()) {
    file = "???";
    line = 1;
  }
  size_t slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%c%02d%02d %02d:%02d:%02d.%06lld ",
                log_type.empty() ? '?' : log_type[0], tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<long long>(us));
  return buf + file + ":" + std::to_string(line) + "] ";
}

// Failures are written straight to standard error instead of being logged, because a log call
// would come back here with the same path.
void AppendToFile(const std::string& path, std::string_view line) {
  size_t slash = path.rfind('/');
  // A bare file name, or one directly under the root, has no folder to create.
  if (slash != std::string::npos && slash > 0) {
    std::string dir = path.substr(0, slash);
    if (base::MkdirAll(dir, 0700)) {
      WriteAll(2, base::EscapeTerminal("Unable to create log directory: " + dir));
      base::Exit(1);
    }
  }
  auto file = base::OpenAppend(path, 0600);
  if (!file.ok()) {
    WriteAll(2, base::EscapeTerminal(file.error().Message()));
    base::Exit(1);
  }
  base::Error e = file->Write(line);
  // Close runs even after a failed write, but its error counts only when the write gave none, so
  // the first failure is the one shown.
  if (base::Error closed = file->Close(); !e) e = closed;
  if (e) {
    WriteAll(2, base::EscapeTerminal(e.Message()));
    base::Exit(1);
  }
}

}  // namespace internal

namespace {

// Reads the type back from the first letter of the line, which is normally the header's. An OUTPUT
// line starts with O and so becomes UNKNOWN, and a line without a header is judged by its own
// text.
std::string ChannelLogType(std::string_view line) {
  switch (line.empty() ? '\0' : line[0]) {
    case 'E': return "ERROR";
    case 'F': return "FATAL";
    case 'I': return "INFO";
    case 'W': return "WARN";
    default: return "UNKNOWN";
  }
}

class WriterImpl final : public Writer {
 public:
  void QuietMode(bool quiet) override { quiet_ = quiet; }
  void SetAuditLog(std::string path) override { audit_file_ = std::move(path); }
  void SetChannel(Channel ch) override { channel_ = std::move(ch); }
  void SetFile(std::string path) override { log_file_ = std::move(path); }
  void SetVerbosity(int32_t level) override {
    if (level > ceiling_) ceiling_ = level;
  }
  void SendProgressUpdate(std::string_view status, std::string_view current_phase,
                          const std::vector<std::string>& phases) override {
    if (!channel_) return;
    std::string data;
    // Adds one member, with a comma before it unless it is the first; json must already be
    // encoded.
    auto add = [&](std::string_view name, const std::string& json) {
      data += (data.empty() ? "" : ",") + JSONString(name) + ":" + json;
    };
    if (!status.empty()) add("status", JSONString(status));
    if (!current_phase.empty()) add("currentPhase", JSONString(current_phase));
    if (!phases.empty()) {
      std::string list = "[";
      for (size_t i = 0; i < phases.size(); ++i) list += (i ? "," : "") + JSONString(phases[i]);
      add("totalPhases", list + "]");
    }
    channel_("{\"type\":\"progress\",\"data\":{" + data + "}}");
  }
  // enabled governs the console alone, and level the log file and channel alone, so a line hidden
  // on the console can still reach the files. The result is the length of text, whichever outputs
  // took it.
  size_t Write(std::string_view header, std::string_view text, bool enabled, int32_t level,
               std::string_view log_type) override {
    std::string line = std::string(header) + std::string(text);
    if (!audit_file_.empty()) internal::AppendToFile(audit_file_, line);
    if (level <= ceiling_) {
      if (!log_file_.empty()) internal::AppendToFile(log_file_, line);
      if (channel_) {
        std::string data;
        if (!line.empty()) data = "\"message\":" + JSONString(line) + ",";
        data += "\"logType\":" + JSONString(ChannelLogType(line));
        channel_("{\"type\":\"log\",\"data\":{" + data + "}}");
      }
    }
    // Names a user or a server gave are shown on the console, never obeyed.
    if (!quiet_ && enabled) internal::WriteAll(log_type == "OUTPUT" ? 1 : 2, base::EscapeTerminal(text));
    return text.size();
  }

 private:
  std::string log_file_;
  Channel channel_;
  bool quiet_ = false;
  std::string audit_file_;
  // Until SetVerbosity raises this, lines of level 5 and above skip the log file and the channel.
  int32_t ceiling_ = 4;
};

// Deriving a logger copies it: the copy has its own level, prefix and pairs but points to the same
// threshold cell. SetThreshold swaps the pointer of one logger only, so copies made earlier keep
// the cell they had, or none.
class Logger final : public LoggerImpl {
 public:
  std::unique_ptr<LoggerImpl> Clone() const override { return std::make_unique<Logger>(*this); }
  // Sets the level and does not add to it: V(2) on a logger of level 3 gives level 2.
  std::unique_ptr<LoggerImpl> CloneWithLevel(int32_t level) const override {
    auto l = std::make_unique<Logger>(*this);
    l->level_ = level;
    return l;
  }
  std::unique_ptr<LoggerImpl> V(int32_t level) const override { return CloneWithLevel(level); }
  std::unique_ptr<LoggerImpl> WithCallDepth(int depth) const override {
    auto l = std::make_unique<Logger>(*this);
    l->call_depth_ = depth;
    return l;
  }
  std::unique_ptr<LoggerImpl> WithName(std::string_view name) const override {
    auto l = std::make_unique<Logger>(*this);
    l->prefix_ = prefix_.empty() ? std::string(name) : prefix_ + "/" + std::string(name);
    return l;
  }
  std::unique_ptr<LoggerImpl> WithValues(KeyValues kv) const override {
    auto l = std::make_unique<Logger>(*this);
    for (auto& v : kv) l->values_.push_back(std::move(v));
    return l;
  }
  void SetThreshold(std::shared_ptr<int32_t> threshold) override { threshold_ = std::move(threshold); }
  // With no cell every level is enabled. A threshold of 1 lets levels 0 and 1 through and stops 2.
  bool Enabled() const override { return threshold_ == nullptr || *threshold_ >= level_; }
  void Info(std::string_view msg, KeyValues kv, Where w) const override {
    Print(msg, {}, "INFO", std::move(kv), w);
  }
  void Warning(std::string_view msg, KeyValues kv, Where w) const override {
    Print(msg, {}, "WARN", std::move(kv), w);
  }
  void Error(const base::Error& err, std::string_view msg, KeyValues kv, Where w) const override {
    Print(msg, err, "ERROR", std::move(kv), w);
  }
  void Fatal(const base::Error& err, std::string_view msg, KeyValues kv, Where w) const override {
    Print(msg, err, "ERROR", std::move(kv), w);
    base::Exit(1);
  }
  // The order of the items decides who wins in Flatten, where the last value of a key counts. The
  // call's pairs come after the stored ones and override them, and the msg and err arguments come
  // last, so they override pairs of those names.
  void Print(std::string_view msg, const base::Error& err, std::string_view log_type, KeyValues kv,
             Where w) const override {
    KeyValues items = values_;
    for (auto& v : kv) items.push_back(std::move(v));
    items.emplace_back("msg");
    items.emplace_back(std::string(msg));
    if (err) {
      items.emplace_back("error");
      items.emplace_back(err);
    }
    std::string header = internal::Header(log_type, w);
    std::string text;
    if (!internal::Flatten(prefix_, items, &text)) {
      // Pairs that cannot be rendered give two writes: the problem text without a header at level
      // 0, which is always within the ceiling, and then the header with an empty text at the
      // logger's own level.
      DefaultWriter().Write("", text + "\n", Enabled(), 0, "WARN");
      text = "\n";  // the emptied entry still ends its line
    }
    DefaultWriter().Write(header, text, Enabled(), level_, log_type);
  }

 private:
  std::shared_ptr<int32_t> threshold_;
  int32_t level_ = 0;
  std::string prefix_;
  KeyValues values_;
  int call_depth_ = 0;
};

}  // namespace

std::unique_ptr<LoggerImpl> NewLogger() { return std::make_unique<Logger>(); }
std::unique_ptr<Writer> NewWriter() { return std::make_unique<WriterImpl>(); }

LoggerImpl& Default() {
  // Released and never destroyed, so the reference stays valid while other statics are torn down
  // at exit.
  static LoggerImpl* logger = NewLogger().release();
  return *logger;
}

Writer& DefaultWriter() {
  static Writer* writer = NewWriter().release();
  return *writer;
}

void Info(std::string_view msg, KeyValues kv, Where w) { Default().Info(msg, std::move(kv), w); }
void Error(const base::Error& err, std::string_view msg, KeyValues kv, Where w) {
  Default().Error(err, msg, std::move(kv), w);
}
void Warning(std::string_view msg, KeyValues kv, Where w) {
  Default().Warning(msg, std::move(kv), w);
}
std::unique_ptr<LoggerImpl> V(int32_t level) { return Default().CloneWithLevel(level); }
void SetFile(std::string path) { DefaultWriter().SetFile(std::move(path)); }
void SetAuditLog(std::string path) { DefaultWriter().SetAuditLog(std::move(path)); }
void SetChannel(Channel ch) { DefaultWriter().SetChannel(std::move(ch)); }
void QuietMode(bool quiet) { DefaultWriter().QuietMode(quiet); }
// Gives the default logger a new cell, so loggers derived from it earlier keep their old
// threshold. A lower level quiets the console but not the files: after 9 and then 0, the log file
// still takes lines up to level 9.
void SetVerbosity(int32_t level) {
  Default().SetThreshold(std::make_shared<int32_t>(level));
  DefaultWriter().SetVerbosity(level);
}
// Writes the bytes as they are: no quiet mode, no escaping and no copy in the files.
void ForceWriteToStdErr(std::string_view bytes) { internal::WriteAll(2, bytes); }

// The sink holds a copy of the default logger with the threshold cell of this moment, so call
// SetVerbosity first if the sink is to follow it.
LogrSink GetLogr() { return LogrSink(Default().WithCallDepth(2)); }

}  // namespace logging
