#include "base/terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace base {
namespace {

TEST(YesNo, OnlyYConfirms) {
  struct {
    const char* input;
    bool want;
  } cases[] = {
      {"y\n", true}, {"Y\n", true}, {"  y \r\n", true}, {"y", true},      {"yes\n", false},
      {"n\n", false}, {"\n", false}, {"", false},        {"yy\n", false}, {"x\ny\n", false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(ReadYesNo(in), c.want) << c.input;
  }
  std::istringstream in("y\n");
  std::ostringstream out;
  EXPECT_TRUE(AskYesNo(in, out, "Delete cluster 'a'?"));
  EXPECT_EQ(out.str(), "Delete cluster 'a'? [y/N]: ");
  std::istringstream in2("n\n");
  std::ostringstream out2;
  EXPECT_FALSE(AskYesNo(in2, out2, "Delete cluster 'a\x1b[8m\u202e'?"));
  EXPECT_EQ(out2.str(), "Delete cluster 'a\\x1b[8m\\u202e'? [y/N]: ");
}

TEST(Terminal, DetectsPipesAndPtys) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(IsTerminal(p[0]));
  close(p[0]);
  close(p[1]);
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(IsTerminal(slave));
  close(master);
  close(slave);
}

TEST(Password, FromPipeReadsLine) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(write(in[1], "s3cret\r\nrest", 12), 12);
  close(in[1]);
  auto pw = ReadPassword(in[0], out[1], "Password: ");
  ASSERT_TRUE(pw.ok());
  EXPECT_EQ(*pw, "s3cret");
  close(out[1]);
  char buf[64];
  ssize_t n = read(out[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Password: \n");
  close(in[0]);
  close(out[0]);
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  // Everything the prompt wrote, as the master side sees it.
  std::string Drain() {
    std::string s;
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    char buf[256];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    fcntl(master_, F_SETFL, flags);
    return s;
  }
  // Runs the prompt and types `keys` once it is shown (the echo is off by
  // then, as for a person typing); returns the result and what was shown.
  Result<std::string> Type(std::string_view prompt, std::string_view keys, std::string* shown) {
    Result<std::string> pw = Error("not run");
    std::thread reader([&] { pw = ReadPassword(slave_, slave_, prompt); });
    char buf[256];
    while (shown->find(prompt) == std::string::npos) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      shown->append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    reader.join();
    *shown += Drain();
    return pw;
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(PtyTest, MasksEachCharacterAndRestoresMode) {
  termios before;
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  // "pässx", backspace, "w", Enter gives "pässw".
  std::string shown;
  auto pw = Type("VQPassword: ", "p\xC3\xA4ssx\x7Fw\r", &shown);
  ASSERT_TRUE(pw.ok()) << pw.error().Message();
  EXPECT_EQ(*pw, "p\xC3\xA4ssw");
  EXPECT_EQ(shown, "VQPassword: *****\b \b*\r\n");
  termios after;
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PtyTest, InterruptAndEOFRestoreMode) {
  termios before;
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  std::string shown;
  auto pw = Type("P: ", "ab\x03", &shown);
  ASSERT_FALSE(pw.ok());
  EXPECT_EQ(pw.error().Message(), "interrupted");
  termios after;
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  shown.clear();
  pw = Type("P: ", "\x04", &shown);
  ASSERT_FALSE(pw.ok());
  EXPECT_EQ(pw.error().Message(), "EOF");
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// A pipe standing in for a terminal: what a progress line wrote so far.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(p_, O_NONBLOCK | O_CLOEXEC), 0);
    opts_ = {.fd = p_[1], .terminal = true, .clock = &clock_, .tick = Duration(), .columns = 40};
  }
  void TearDown() override {
    ::close(p_[0]);
    ::close(p_[1]);
  }
  std::string Screen() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  int p_[2];
  FakeClock clock_;
  ProgressOptions opts_;
};

TEST_F(ProgressTest, DrawsInPlaceWithElapsedTimeAndDetail) {
  const std::string erase = "\r\x1b[K";
  {
    ProgressLine line("Waiting for the control plane", opts_);
    EXPECT_EQ(Screen(), "\rWaiting for the control plane (0s)\x1b[K");
    clock_.Advance(65 * Second + 900 * Millisecond);
    line.Redraw();
    EXPECT_EQ(Screen(), "\rWaiting for the control plane (1m5s)\x1b[K");
    // Control bytes become blanks; the line is cut to the width less one.
    line.SetDetail("2 of 3\nready");
    EXPECT_EQ(Screen(), "\rWaiting for the control plane (1m5s): 2\x1b[K");
    line.Set("Up");
    line.SetDetail("\t\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    std::string s = Screen();
    // Two draws; the second is cut before a multi-byte character, never in it.
    std::string last = s.substr(s.rfind('\r'));
    EXPECT_EQ(last.substr(0, 13), "\rUp (1m5s):  ");
    EXPECT_LE(last.size(), 1 + 39 + 3u);
    EXPECT_EQ((last.size() - 1 - 12 - 3) % 2, 0u) << last;

    // A log line goes above the line, which comes back under it.
    ASSERT_FALSE(WriteAbove(p_[1], "a log line\n", "log"));
    EXPECT_EQ(Screen(), erase + "a log line\n" + last);

    // A newer line takes the place; the older one returns when it goes.
    {
      ProgressLine inner([] { return std::string("Collecting: 1 of 2"); }, opts_);
      EXPECT_EQ(Screen(), "\rCollecting: 1 of 2 (0s)\x1b[K");
      line.Redraw();  // not the one shown: nothing
      EXPECT_EQ(Screen(), "");
    }
    EXPECT_EQ(Screen(), erase + last);
  }
  EXPECT_EQ(Screen(), erase);  // erased when it goes
  ASSERT_FALSE(WriteAbove(p_[1], "plain\n", "log"));
  EXPECT_EQ(Screen(), "plain\n");
}

// A cluster or node name with a direction mark or a C1 control is shown,
// not obeyed; its escape byte became a blank before.
TEST_F(ProgressTest, NamesAreShownEscaped) {
  opts_.columns = 80;
  ProgressLine line("Waiting for cluster prod-1\x1b[31mRED\u202e\u009b2J\xff", opts_);
  EXPECT_EQ(Screen(), "\rWaiting for cluster prod-1 [31mRED\\u202e\\u009b2J\\xff (0s)\x1b[K");
}

TEST_F(ProgressTest, NothingWithoutATerminalAndTicksOnItsOwn) {
  opts_.terminal = false;
  {
    ProgressLine line("Waiting", opts_);
    line.SetDetail("x");
    line.Redraw();
    EXPECT_FALSE(line.shown());
    ASSERT_FALSE(WriteAbove(p_[1], "log\n", "log"));
  }
  EXPECT_EQ(Screen(), "log\n");
  // Not a terminal by detection either.
  {
    ProgressLine line("Waiting", {.fd = p_[1], .tick = Millisecond});
    EXPECT_FALSE(line.shown());
  }
  EXPECT_EQ(Screen(), "");

  // The ticker redraws on its own with the real clock.
  opts_ = {.fd = p_[1], .terminal = true, .tick = 5 * Millisecond, .columns = 80};
  {
    ProgressLine line("Waiting", opts_);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  std::string s = Screen();
  EXPECT_GE(std::count(s.begin(), s.end(), '\r'), 4) << s;
  EXPECT_TRUE(s.ends_with("\r\x1b[K"));
}

}  // namespace
}  // namespace base
