/*
 * Turns log calls into lines and sends them to an audit file, a log file and the console, for two
 * process-wide pairs of logger and writer. Print flattens the message and its key-value pairs into
 * text and hands it, with a time stamp, to Write, which applies a separate test to each of the
 * three destinations. Each pair is built on first use and reads its environment variable then.
 */
#include "log/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/exit.h"
#include "base/format.h"

namespace logging::runtime {

std::string_view GetLogTypeIndicator(std::string_view t) {
  if (t == "INFO") return "[i] ";
  if (t == "WARN") return "[!] ";
  if (t == "ERROR") return "[x] ";
  if (t == "SUCCESS") return "[ok] ";
  return "";
}

std::string TimestampHeader() {
  int64_t micros = internal::NowMicros();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  // Division rounds toward zero, so a time before 1970 needs one second less: -1500000 gives -1,
  // then -2.
  if (micros % 1000000 < 0) --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  std::string zone;
  if (off == 0) {
    zone = "Z";
  } else {
    char z[24];
    long a = off < 0 ? -off : off;
    // An offset of -12600 gives a = 12600 and so "-03:30".
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    zone = z;
  }
  return std::string(buf) + zone + " ";
}

size_t Writer::Write(std::string_view header, std::string_view text, bool enabled, int32_t level,
                     std::string_view log_type) {
  std::string line = std::string(header) + std::string(text);
  // Neither file depends on enabled or quiet_, so a line hidden from the console can still be
  // kept.
  if (!audit_file_.empty() && (flavour_ == Flavour::kOlder || level < 9))
    internal::AppendToFile(audit_file_, line);
  if (level <= ceiling_ && !log_file_.empty()) internal::AppendToFile(log_file_, line);
  // Names a user or a server gave are shown on the console, never obeyed.
  std::string_view shown = show_timestamp_ && log_type != "OUTPUT" ? std::string_view(line) : text;
  if (!quiet_ && enabled) {
    std::string console = base::EscapeTerminal(shown);
    if (log_type == "OUTPUT") {
      if (stdout_) stdout_(console); else internal::WriteAll(1, console);
    } else {
      if (stderr_) stderr_(console); else internal::WriteAll(2, console);
    }
  }
  return shown.size();
}

void Logger::Print(std::string_view msg, const base::Error& err, std::string_view log_type,
                   KeyValues kv) const {
  KeyValues items = values_;
  for (auto& v : kv) items.push_back(std::move(v));
  items.emplace_back("msg");
  items.emplace_back(std::string(GetLogTypeIndicator(log_type)) + std::string(msg));
  if (err) {
    items.emplace_back("error");
    items.emplace_back(err);
  }
  std::string text;
  if (!internal::Flatten(prefix_, items, &text)) {
    // When Flatten fails, what it left in text goes out as a warning of its own, and the message
    // line below is reduced to its header and a newline.
    writer_->Write("", text + "\n", Enabled(), 0, "WARN");
    text = "\n";
  }
  writer_->Write(TimestampHeader(), text, Enabled(), level_, log_type);
}

void Logger::Fatal(const base::Error& err, std::string_view msg, KeyValues kv) const {
  Print(msg, err, "ERROR", std::move(kv));
  base::Exit(1);
}

int32_t ThresholdFromEnv(const char* variable, const Stream& warn) {
  const char* v = std::getenv(variable);
  if (v == nullptr || *v == '\0') return 3;
  std::string_view s(v);
  bool ok = s.size() <= 20;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // ok never turns true again, so later digits that wrap n cannot rescue an oversized number.
    // The largest accepted value, 4294967295, becomes -1.
    if (n > UINT32_MAX) ok = false;
  }
  if (!ok) {
    warn(base::Sprintf("invalid value %q for %s\n", s, variable));
    return 3;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(n));
}

namespace {
Stream StderrWarn() {
  return [](std::string_view s) { internal::WriteAll(2, s); };
}
}  // namespace

Writer& PluginWriter() {
  // Never deleted, so the logger's pointer to it stays valid until the process ends.
  static Writer* w = new Writer(Flavour::kPlugin);
  return *w;
}
Logger& PluginLogger() {
  static Logger* l = new Logger(
      &PluginWriter(), std::make_shared<int32_t>(ThresholdFromEnv("QEL_CLI_LOG_LEVEL", StderrWarn())));
  return *l;
}
Writer& OlderWriter() {
  static Writer* w = new Writer(Flavour::kOlder);
  return *w;
}
Logger& OlderLogger() {
  static Logger* l = new Logger(
      &OlderWriter(), std::make_shared<int32_t>(ThresholdFromEnv("ORRIN_CLI_LOG_LEVEL", StderrWarn())));
  return *l;
}

}  // namespace logging::runtime
