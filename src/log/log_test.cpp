/*
 * Checks log lines from their pairs to their outputs: Flatten and Header directly, then whole
 * calls by what reaches standard error, standard output, the files and the channel. The fixture
 * fixes the clock and time zone so that headers can be compared exactly. The default logger and
 * writer are shared by the process, so TearDown clears the files, the channel and quiet mode. The
 * verbosity carries over from one test to the next.
 */
#include "base/exit.h"
#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace logging {
namespace {

namespace fs = std::filesystem;

// Collects what is written on a file descriptor while it lives.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    // The descriptor is part of the name, so captures of 1 and 2 can live at the same time without
    // sharing a file.
    path_ = fs::temp_directory_path() / ("log-capture-" + std::to_string(::getpid()) + "-" + std::to_string(fd));
    // Keeps the original target open, so that the destructor can put it back.
    saved_ = ::dup(fd);
    int f = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(f, fd);
    ::close(f);
  }
  // Opens the file anew at each call, so it works while the capture is still on. It must be called
  // before the destructor, which removes the file.
  std::string Text() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ~Capture() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    fs::remove(path_);
  }

 private:
  int fd_;
  int saved_;
  fs::path path_;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("log-test-" + std::to_string(::getpid()));
    // Clears leftovers but does not create the folder. Tests that need it beforehand make it
    // themselves; elsewhere the first logged line creates it through AppendToFile.
    fs::remove_all(dir_);
    // Header uses localtime_r, so the zone has to be fixed for the expected hour to hold on any
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // 15 December 2026, 09:03:12.004512 UTC.
    internal::SetClockForTest([] { return int64_t{1797325392} * 1000000 + 4512; });
  }
  void TearDown() override {
    internal::SetClockForTest(nullptr);
    SetFile("");
    SetAuditLog("");
    SetChannel(nullptr);
    QuietMode(false);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(LogTest, Rendering) {
  struct Case {
    std::string prefix;
    KeyValues items;
    std::string text;
  };
  base::Error boom("boom");
  // Among the rows, a repeated k keeps only its last value, an empty msg leaves no ": " before the
  // error, and the map prints a before z although z is given first.
  const Case cases[] = {
      {"", {"msg", "m"}, "m\n"},
      {"", {"msg", "failed", "error", boom}, "failed: boom\n"},
      {"", {"msg", "", "error", boom}, "boom\n"},
      {"", {"k", 1, "s", "a<b", "msg", "m"}, "m k=1 s=\"a\\u003cb\"\n"},
      {"", {"k", 1, "k", 2, "msg", "m"}, "m k=2\n"},
      {"a/b", {"msg", "m"}, "[a/b] m\n"},
      {"", {"msg", "m\n"}, "m\n"},
      {"", {"msg", ""}, "\n"},
      {"", {"l", Value(std::vector<Value>{1, "x"}), "m", Value(std::map<std::string, Value>{{"z", true}, {"a", nullptr}}), "msg", "x"},
       "x l=[1,\"x\"] m={\"a\":null,\"z\":true}\n"},
      {"", {"msg", "first", "msg", "second"}, "second\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_TRUE(internal::Flatten(c.prefix, c.items, &text));
    EXPECT_EQ(text, c.text);
  }
  // The first five rows fail while the pairs are read; the last passes that stage and fails only
  // when its value is turned into JSON.
  const std::pair<KeyValues, std::string> problems[] = {
      {{"k"}, "log entry cannot have odd number off keyAndValues"},
      {{1, "v"}, "WARNING: key is not a string: 1"},
      {{"msg", 3}, "WARNING: the msg value is not of type string: 3"},
      {{"error", "x"}, "WARNING: the error value is not of type error: x"},
      {{"error", base::Error()}, "WARNING: the error value is not of type error: <nil>"},
      {{"f", Value::NoJSON("func")}, "Failed to marshal func: json: unsupported value"},
  };
  for (const auto& [items, want] : problems) {
    std::string text;
    EXPECT_FALSE(internal::Flatten("", items, &text));
    EXPECT_EQ(text, want);
  }
}

Where Caller(Where w = Where::current()) { return w; }

TEST_F(LogTest, HeaderNamesTheCaller) {
  Where here = Where::current();
  EXPECT_EQ(internal::Header("INFO", here),
            "I1215 09:03:12.004512 log_test.cpp:" + std::to_string(here.line()) + "] ");
  EXPECT_EQ(internal::Header("OUTPUT", here).substr(0, 1), "O");
  // As a default argument it names the line of the call, not of the callee.
  Where called = Caller();
  // The call stands five lines below the one that set here, so a line added or removed between
  // them changes this number.
  EXPECT_EQ(called.line(), here.line() + 5);
  EXPECT_EQ(std::string(called.file_name()), std::string(here.file_name()));
}

// Needs the starting state of the default logger and writer, no threshold and a ceiling of 4, so
// it must run before any test in the same process that calls SetVerbosity.
TEST_F(LogTest, RoutingByLevel) {
  const std::string file = (dir_ / "sub" / "cli.log").string();
  const std::string audit = (dir_ / "audit" / "wc-1.log").string();
  std::vector<std::string> channel;
  SetFile(file);
  SetAuditLog(audit);
  SetChannel([&](std::string r) { channel.push_back(std::move(r)); });
  std::string err_text, out_text;
  int line = 0;
  {
    Capture err(2), out(1);
    // Has to stay directly above the Info call, whose line number the expected header contains.
    line = __LINE__ + 1;
    Info("hello", {"k", "v"});
    V(5)->Info("deep");  // before SetVerbosity: console yes, file no (ceiling 4), audit yes
    Default().Outputf("out %d", 7);
    SetVerbosity(0);
    V(3)->Warning("quiet");  // console threshold 0: not on the console; file yes
    Error(base::Error("boom"), "failed");
    // With the msg pair that Print adds, the list has three items, an odd number, so this one call
    // writes a problem line and then a header with an empty text.
    Info("odd", {"k"});
    // Read inside the block, because leaving it removes the capture files.
    err_text = err.Text();
    out_text = out.Text();
  }
  std::string header = "I1215 09:03:12.004512 log_test.cpp:" + std::to_string(line) + "] ";
  EXPECT_EQ(err_text, "hello k=\"v\"\ndeep\nfailed: boom\nlog entry cannot have odd number off keyAndValues\n\n");
  EXPECT_EQ(out_text, "out 7\n");
  std::string log = Slurp(file);
  // The 12 is the length of the text: hello, a space, k="v" and the newline are 5 + 1 + 5 + 1.
  EXPECT_EQ(log.substr(0, header.size() + 12), header + "hello k=\"v\"\n");
  EXPECT_EQ(log.find("deep"), std::string::npos);
  EXPECT_NE(log.find("O1215 09:03:12.004512 log_test.cpp:"), std::string::npos);
  EXPECT_NE(log.find("] quiet\n"), std::string::npos);
  EXPECT_NE(log.find("\nE1215 09:03:12.004512 log_test.cpp:"), std::string::npos);
  std::string a = Slurp(audit);
  EXPECT_NE(a.find("] deep\n"), std::string::npos);
  // Six calls give seven lines, since the odd list writes two.
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 7);
  // One less than the audit file: the level 5 line is above the ceiling. The problem line of the
  // odd list is therefore record 4, and its empty entry record 5.
  ASSERT_EQ(channel.size(), 6u);
  EXPECT_EQ(channel[0], "{\"type\":\"log\",\"data\":{\"message\":" + JSONString(header + "hello k=\"v\"\n") +
                            ",\"logType\":\"INFO\"}}");
  EXPECT_NE(channel[1].find("\"logType\":\"UNKNOWN\""), std::string::npos);  // OUTPUT
  EXPECT_EQ(channel[4], "{\"type\":\"log\",\"data\":{\"message\":\"log entry cannot have odd number off "
                        "keyAndValues\\n\",\"logType\":\"UNKNOWN\"}}");
  // Files are private.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // AppendToFile created this folder for the first line.
  ASSERT_EQ(::stat((dir_ / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A message that quotes a name from outside: the console shows the controls
// and direction marks escaped; the files keep the message as it was.
TEST_F(LogTest, ConsoleShowsControlsEscaped) {
  const std::string file = (dir_ / "e.log").string();
  SetFile(file);
  std::string err_text, out_text;
  {
    Capture err(2), out(1);
    Info("Workload cluster 'prod-1\x1b[31mRED\u202e' is being scaled");
    Default().Outputf("%s", "équipe-東京\r");
    err_text = err.Text();
    out_text = out.Text();
  }
  EXPECT_EQ(err_text, "Workload cluster 'prod-1\\x1b[31mRED\\u202e' is being scaled\n");
  EXPECT_EQ(out_text, "équipe-東京\\r\n");
  EXPECT_NE(Slurp(file).find("] Workload cluster 'prod-1\x1b[31mRED\u202e' is being scaled\n"), std::string::npos);
}

TEST_F(LogTest, QuietModeAndForcedStderr) {
  const std::string file = (dir_ / "q.log").string();
  SetFile(file);
  std::string text;
  {
    Capture err(2);
    QuietMode(true);
    Info("silent");
    // Passes quiet mode, which holds the Info line back from the console but not from the log
    // file.
    ForceWriteToStdErr("prompt: ");
    QuietMode(false);
    text = err.Text();
  }
  EXPECT_EQ(text, "prompt: ");
  EXPECT_NE(Slurp(file).find("] silent\n"), std::string::npos);
}

TEST_F(LogTest, CeilingIsOnlyRaised) {
  // A writer of its own starts with a ceiling of 4, whatever earlier tests set on the default one.
  auto w = NewWriter();
  const std::string file = (dir_ / "c.log").string();
  fs::create_directories(dir_);
  w->SetFile(file);
  w->SetVerbosity(6);
  // Ignored, because the ceiling is already 6: the line of level 6 is written and the one of level
  // 7 is not. Both pass enabled as false, which keeps them off the console only.
  w->SetVerbosity(2);
  w->Write("H ", "six\n", false, 6, "INFO");
  w->Write("H ", "seven\n", false, 7, "INFO");
  EXPECT_EQ(Slurp(file), "H six\n");
  std::vector<std::string> ch;
  w->SetChannel([&](std::string r) { ch.push_back(r); });
  w->SendProgressUpdate("running", "p1", {"p1", "p2"});
  // Empty fields are left out, so the record still goes out but with an empty data object.
  w->SendProgressUpdate("", "", {});
  EXPECT_EQ(ch, (std::vector<std::string>{
                    "{\"type\":\"progress\",\"data\":{\"status\":\"running\",\"currentPhase\":\"p1\","
                    "\"totalPhases\":[\"p1\",\"p2\"]}}",
                    "{\"type\":\"progress\",\"data\":{}}"}));
}

TEST_F(LogTest, LoggersShareOrOwnTheirThreshold) {
  auto logger = NewLogger();
  // The copy takes the missing threshold with it, so the SetThreshold below does not reach it.
  auto copied_before = logger->V(2);  // no threshold cell: enabled at every level
  logger->SetThreshold(std::make_shared<int32_t>(1));
  EXPECT_TRUE(copied_before->Enabled());
  EXPECT_FALSE(logger->V(2)->Enabled());
  EXPECT_TRUE(logger->V(1)->Enabled());
  auto shared = logger->V(0);
  EXPECT_TRUE(shared->Enabled());
  // Each step returns a new logger that owns its prefix and pairs, so the temporaries may die at
  // the end of this statement.
  auto named = logger->WithName("a")->WithName("b")->WithValues({"k", 1});
  std::string text;
  {
    Capture err(2);
    named->Info("m", {"j", 2});
    text = err.Text();
  }
  EXPECT_EQ(text, "[a/b] m k=1 j=2\n");
}

TEST_F(LogTest, StructuredLoggingSink) {
  const std::string file = (dir_ / "logr.log").string();
  SetFile(file);
  // Comes before GetLogr, since the sink copies the default logger together with its current
  // threshold.
  SetVerbosity(2);
  LogrSink sink = GetLogr().WithName("capi").WithValues({"cluster", "wc-1"});
  EXPECT_TRUE(sink.Enabled(2));
  EXPECT_FALSE(sink.Enabled(3));
  std::string text;
  {
    Capture err(2);
    int line = __LINE__ + 1;
    sink.Info(1, "reconciled", {"n", 2});
    sink.Info(3, "too deep", {});
    sink.Error(base::Error("boom"), "failed", {});
    // The line number leaves the block behind a bar and is split off again below; the captured
    // text has no bar of its own.
    text = err.Text() + "|" + std::to_string(line);
  }
  EXPECT_EQ(text.substr(0, text.find('|')),
            "[capi] reconciled cluster=\"wc-1\" n=2\n[capi] failed: boom cluster=\"wc-1\"\n");
  std::string log = Slurp(file);
  std::string line = text.substr(text.find('|') + 1);
  // The header names the code that called the sink.
  EXPECT_NE(log.find("log_test.cpp:" + line + "] [capi] reconciled"), std::string::npos) << log;
  EXPECT_NE(log.find("] [capi] too deep"), std::string::npos);  // level 3 is within the ceiling 4
  SetVerbosity(9);
}

TEST_F(LogTest, LogFileIsNeverOpenedThroughALink) {
  fs::create_directories(dir_);
  const std::string target = (dir_ / "target").string();
  const std::string link = (dir_ / "link.log").string();
  std::ofstream(target) << "";
  fs::create_symlink(target, link);
  // The statement runs in a child process, so its SetFile does not change the writer here. The
  // pattern is matched against what the child wrote to standard error.
  EXPECT_EXIT(
      {
        SetFile(link);
        Info("x");
      },
      ::testing::ExitedWithCode(1), "open .*link.log");
  // The open was refused before a byte could pass through the link.
  EXPECT_EQ(Slurp(target), "");
}

TEST_F(LogTest, UncreatableDirectoryEndsTheProcess) {
  fs::create_directories(dir_);
  // A plain file stands where the log path needs a folder, so creating the folder fails.
  std::ofstream(dir_ / "file") << "x";
  const std::string bad = (dir_ / "file" / "x.log").string();
  EXPECT_EXIT(
      {
        SetAuditLog(bad);
        Info("x");
      },
      ::testing::ExitedWithCode(1), "Unable to create log directory: .*file");
  // The stop goes through the exit hook, which a test may replace.
  base::ExitHook old = base::SetExitHook(&base::ThrowingExitHook);
  SetAuditLog(bad);
  // With the throwing hook, base::Exit leaves by an exception and the stop can be checked without
  // a child process.
  try {
    Info("x");
    ADD_FAILURE() << "no stop";
  } catch (const base::ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  // Cleared before the old hook returns, so a later log call cannot end the test process over this
  // path.
  SetAuditLog("");
  base::SetExitHook(old);
}

// The failure line quotes the path the user gave: shown, not obeyed.
TEST_F(LogTest, FailureLinesShowThePathEscaped) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file\x1b[31m\u202e") << "x";
  base::ExitHook old = base::SetExitHook(&base::ThrowingExitHook);
  SetAuditLog((dir_ / "file\x1b[31m\u202e" / "x.log").string());
  ::testing::internal::CaptureStderr();
  try {
    Info("x");
    ADD_FAILURE() << "no stop";
  } catch (const base::ExitCalled&) {
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  SetAuditLog("");
  base::SetExitHook(old);
  // The audit file is tried before the console, so the message "x" never appears. The failure text
  // is written as it is, without a newline.
  EXPECT_EQ(err, "Unable to create log directory: " + dir_.string() + "/file\\x1b[31m\\u202e");
}

}  // namespace
}  // namespace logging
