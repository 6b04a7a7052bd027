/*
 * Exercises the logger with a pipe in place of the console and a run log in a temporary folder.
 * The logger's state is shared by the whole process, so the fixture resets it before and after
 * each test. Tests log some lines, then compare what arrived on each side. Reading the console
 * empties the pipe, so a later read sees only newer lines, while the file keeps growing.
 */
#include "bundle/log/runlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/file.h"
#include "base/strings.h"

namespace bundle::runlog {
namespace {

class RunlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    // Non-blocking, because this process keeps the write end open: a blocking read on the emptied
    // pipe would wait for ever instead of ending the loop in Console().
    ASSERT_EQ(pipe2(pipe_, O_NONBLOCK), 0);
    SetConsoleForTest(pipe_[1], false);
    auto d = base::MkdirTemp("", "runlog");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
  }
  void TearDown() override {
    // The logger is moved off the pipe before its ends are closed, or a later line could go to a
    // closed or reused descriptor.
    SetConsoleForTest(-1, false);
    ResetForTest();
    close(pipe_[0]);
    close(pipe_[1]);
    (void)base::RemoveAll(dir_);
  }
  // Reads until the pipe is empty, when read returns -1, and hands back everything logged since
  // the last call.
  std::string Console() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_[0], buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }
  int pipe_[2];
  std::string dir_;
};

// The cases pin where a masked value ends: at a space, a tab or the byte 0xA0. They also show that
// an empty value still gets the mark, and that the keyword is found inside a longer word.
TEST_F(RunlogTest, RedactsAfterKeywords) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"run SUDO_PASSWORD=hunter2 next", "run SUDO_PASSWORD=[REDACTED] next"},
      {"ends SUDO_PASSWORD=", "ends SUDO_PASSWORD=[REDACTED]"},
      {"SUDO_PASSWORD=a\tSUDO_PASSWORD=b", "SUDO_PASSWORD=[REDACTED]\tSUDO_PASSWORD=[REDACTED]"},
      {"x SUDO_PASSWORD_ENCODED=aGk= y", "x SUDO_PASSWORD_ENCODED=[REDACTED] y"},
      {"XSUDO_PASSWORD=v\xA0rest", "XSUDO_PASSWORD=[REDACTED]\xA0rest"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.in), c.want) << c.in;
}

TEST_F(RunlogTest, RedactsRegisteredSecretsByValue) {
  AddSecret("canary-Pa55");
  // The next check finds the middle line on its own, which works only because each line is
  // registered besides the whole value.
  AddSecret("-----BEGIN KEY-----\nQUJDREVGR0g=\n-----END KEY-----\n");
  AddSecret("ab");  // too short to mask safely
  EXPECT_EQ(Redact("login with canary-Pa55 failed"), "login with [REDACTED] failed");
  EXPECT_EQ(Redact("key line QUJDREVGR0g= leaked"), "key line [REDACTED] leaked");
  EXPECT_EQ(Redact("ab stays"), "ab stays");
}

TEST_F(RunlogTest, LevelsAndTextFormat) {
  std::string path = dir_ + "/run.log";
  // Reaches neither output: debug is below the console's level, and no file is open yet.
  Debug("before the file %d", 1);
  // A base::Error is true when it holds a failure, so ASSERT_FALSE here means the file was opened.
  ASSERT_FALSE(SetFilePath(path));
  Infof("plain_word");
  Debug("debug %s", "only in file");
  Fatalf("also debug");
  Errorln("with break");
  Fatalln("fatal goes on");
  GenerateLogsWithContext("stage", Context{}.WithVMID("vm-1"));
  Warnf("pw SUDO_PASSWORD=s3cret");

  std::string console = Console();
  EXPECT_EQ(console.find("before the file"), std::string::npos);
  EXPECT_EQ(console.find("only in file"), std::string::npos);
  EXPECT_NE(console.find("level=info msg=plain_word\n"), std::string::npos);
  // In the text form the newline added by Errorln stays in the message, quoted as \n, and the
  // line's real newline follows the closing quote.
  EXPECT_NE(console.find("level=error msg=\"with break\\n\"\n"), std::string::npos);
  EXPECT_NE(console.find("level=fatal msg=\"fatal goes on\\n\""), std::string::npos);
  EXPECT_NE(console.find("msg=\"Generate logs stage vm_id: vm-1\""), std::string::npos);

  auto file = base::ReadFile(path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->find("before the file"), std::string::npos);
  EXPECT_NE(file->find("level=debug msg=\"debug only in file\""), std::string::npos);
  EXPECT_NE(file->find("level=debug msg=\"also debug\""), std::string::npos);
  EXPECT_NE(file->find("SUDO_PASSWORD=[REDACTED]"), std::string::npos);
  EXPECT_EQ(file->find("s3cret"), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(file->rfind("time=\"", 0), 0u);
  auto st = base::Stat(path);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->mode, 0600u);

  // The pipe was emptied above, so the next read can find this debug line only if the new level
  // took effect.
  SetLevel(Level::kTrace);
  Debug("now on console");
  EXPECT_NE(Console().find("now on console"), std::string::npos);
}

// Each line carries the local time of the logger's clock, in both forms.
// A server's text of any size is one line of bounded size on the console
// and in the run log, masked before it is cut.
TEST_F(RunlogTest, HugeTextsAreShortened) {
  std::string path = dir_ + "/run.log";
  ASSERT_FALSE(SetFilePath(path));
  AddSecret("canary-Pa55");
  // "failed: " takes 8 bytes, so kLine - 8 further bytes fill the limit exactly. In the first case
  // the message is 8 + 100000 + 4 = 100012 bytes, of which kLine are kept. In the second, kLine -
  // 5 bytes come before the secret, so 5 bytes of "[REDACTED]" fit; the other 5 and the 1000 y's
  // make up the 1005 reported.
  const size_t kLine = base::kShownLineBytes;
  struct Case {
    std::string name, text, want;  // want: the message as the line shows it
  } cases[] = {
      {"plain", std::string(100000, 'x') + "TAIL",
       "failed: " + std::string(kLine - 8, 'x') + "... (" + std::to_string(100012 - kLine) + " more bytes)"},
      // The cut falls inside the secret: it is masked first.
      {"a secret across the cut", std::string(kLine - 13, 'x') + "canary-Pa55" + std::string(1000, 'y'),
       "failed: " + std::string(kLine - 13, 'x') + "[REDA... (1005 more bytes)"},
      {"within the limit", std::string(kLine - 8, 'x'), "failed: " + std::string(kLine - 8, 'x')},
  };
  for (const Case& c : cases) {
    Errorf("failed: %s", c.text);
    for (const std::string& out : {Console(), *base::ReadFile(path)}) {
      // The file still holds the earlier cases' lines, so only the text from the last stamp on is
      // checked.
      std::string line = out.substr(out.rfind("time=\""));
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.name;
      EXPECT_NE(line.find("msg=\"" + c.want + "\"\n"), std::string::npos) << c.name << ": " << line.substr(0, 200);
      // Five bytes fit before the cut, so cutting before masking would have left exactly "canar"
      // in the line.
      EXPECT_EQ(line.find("canar"), std::string::npos) << c.name;
    }
  }
}

TEST_F(RunlogTest, StampsLinesWithTheClocksLocalTime) {
  // Runs in a child process, so the changed time zone and clock do not reach other tests. A POSIX
  // TZ offset has its sign reversed: "UTC-2" is two hours ahead of UTC. The start, 22:13:20 UTC on
  // 14 November 2023, therefore shows as 00:13:20 on the 15th, and 61 seconds later it is
  // 00:14:21. The half second does not appear in the stamp.
  EXPECT_EXIT(
      {
        setenv("TZ", "UTC-2", 1);
        tzset();
        base::FakeClock clock(base::Time::Unix(1700000000, 500000000));
        SetClockForTest(clock);
        Infof("first");
        clock.Advance(61 * base::Second);
        SetConsoleForTest(pipe_[1], true);
        Infof("second");
        std::string got = Console();
        ResetForTest();
        bool ok = got.rfind("time=\"2023-11-15T00:13:20+02:00\" level=info msg=first\n", 0) == 0 &&
                  got.find("m[2023-11-15T00:14:21+02:00] second") != std::string::npos;
        if (!ok) fprintf(stderr, "%s", got.c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// From the interrupt's note on only the clean-up is heard: lines of a thread
// inside a CleanupLines scope, whichever thread it is; the others are
// dropped on both outputs. LogToFile reaches the run log alone, or the
// console while there is none.
TEST_F(RunlogTest, AfterTheInterruptOnlyTheCleanupIsHeard) {
  LogToFile(Level::kError, "no run log yet");
  EXPECT_NE(Console().find("level=error msg=\"no run log yet\""), std::string::npos);
  const std::string path = dir_ + "/run.log";
  ASSERT_FALSE(SetFilePath(path));
  EXPECT_EQ(FilePath(), path);
  LogToFile(Level::kError, "for the run log");
  Infof("before");
  Interrupted("stopping...");
  Infof("collecting more");
  // Each thread is joined at once, so the order of the lines is fixed and can be checked below.
  std::thread([] {
    CleanupLines heard;
    Infof("removing from node-1");
  }).join();
  std::thread([] { Errorf("late node error"); }).join();
  {
    CleanupLines heard;
    Errorf("could not remove from node-2");
  }
  Infof("after the clean-up scope");
  const std::string console = Console();
  const std::string file = *base::ReadFile(path);
  for (const std::string& out : {console, file}) {
    size_t at = 0;
    for (std::string_view want : {"msg=before", "msg=\"Generate logs stopping...\"", "msg=\"removing from node-1\"",
                                  "msg=\"could not remove from node-2\""}) {
      // The search starts at the previous match, so the lines must also appear in this order.
      // After a miss the position stays, and the remaining texts are still looked for.
      size_t next = out.find(want, at);
      EXPECT_NE(next, std::string::npos) << want << " in\n" << out;
      at = next == std::string::npos ? at : next;
    }
    for (std::string_view gone : {"collecting more", "late node error", "after the clean-up scope"}) {
      EXPECT_EQ(out.find(gone), std::string::npos) << gone;
    }
  }
  EXPECT_EQ(console.find("for the run log"), std::string::npos);
  EXPECT_NE(file.find("level=error msg=\"for the run log\""), std::string::npos);
  // The reset lifts the interrupt but keeps the pipe as the console, which is why the next line
  // can be read back.
  ResetForTest();
  EXPECT_EQ(FilePath(), "");
  Infof("heard again");
  EXPECT_NE(Console().find("heard again"), std::string::npos);
}

TEST_F(RunlogTest, TerminalFormatAndOpenFailure) {
  SetConsoleForTest(pipe_[1], true);
  Warnf("short");
  std::string line = Console();
  EXPECT_EQ(line.rfind("\x1b[33mWARN\x1b[0m[", 0), 0u) << line;
  // "short" is 5 bytes, padded with 39 spaces to 44; the last space comes from the line format.
  EXPECT_NE(line.find("] short" + std::string(39, ' ') + " \n"), std::string::npos) << line;

  // A name from outside is shown on the terminal as the run log shows it;
  // text in another script stays.
  ASSERT_FALSE(SetFilePath(dir_ + "/run.log"));
  // Carries a colour sequence and U+202E, which reverses the text direction. Both must come out as
  // visible escapes, while accented and Japanese letters pass unchanged.
  Errorln("cluster prod-1\x1b[31mRED\u202e in équipe-東京");
  line = Console();
  EXPECT_NE(line.find("] cluster prod-1\\x1b[31mRED\\u202e in équipe-東京 \n"), std::string::npos) << line;
  EXPECT_EQ(line.find("\x1b[31mRED"), std::string::npos) << line;
  EXPECT_NE(base::ReadFile(dir_ + "/run.log")->find("msg=\"cluster prod-1\\x1b[31mRED\\u202e in équipe-東京\\n\""),
            std::string::npos);

  // The parent folder does not exist, so the open fails whatever rights the test runs with.
  base::Error e = SetFilePath(dir_ + "/missing/run.log");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("error opening log file: ", 0), 0u);
}

}  // namespace
}  // namespace bundle::runlog
