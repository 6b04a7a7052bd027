#include "base/terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
