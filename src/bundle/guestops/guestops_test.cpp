// Retries and program runs on a fake clock over scripted managers.
#include "bundle/guestops/guestops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <thread>

#include "base/strings.h"
#include "base/time.h"
#include "bundle/log/runlog.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/HostCommunication.h"
#include "tarn25/types/types/InvalidGuestLogin.h"
#include "tarn25/types/types/TaskInProgress.h"

namespace bundle::guestops {
namespace {

template <class Detail>
base::Error Fault(Detail d) {
  tarn25::soap::Fault f;
  f.Code = "ServerFaultCode";
  f.Detail.Fault = std::move(d);
  return tarn25::soap::WrapSoapFault(f);
}

TEST(Retry, FaultsAndAttempts) {
  struct Case {
    const char* name;
    base::Error err;
    int calls;   // attempts made
    int sleeps;  // one-second waits between them
  } cases[] = {
      {"busy host every time", Fault(types::TaskInProgress()), 10, 9},
      {"host communication", Fault(types::HostCommunication()), 10, 9},
      {"credential fault", Fault(types::InvalidGuestLogin()), 1, 0},
      {"wrapped busy fault", base::Errorf("start: %w", Fault(types::TaskInProgress())), 1, 0},
      {"plain error", base::Error("connection refused"), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock;
    base::Context ctx = base::Context::WithClock(base::Context::Background(), clock);
    int calls = 0;
    base::Error err = WithRetry(ctx, kMaxAttempts, [&] {
      calls++;
      return c.err;
    });
    EXPECT_EQ(err.Message(), c.err.Message());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(clock.SleepCount(), c.sleeps);
  }
}

TEST(Retry, SucceedsAfterBusyAndStopsWhenDone) {
  base::FakeClock clock;
  base::Context ctx = base::Context::WithClock(base::Context::Background(), clock);
  int calls = 0;
  EXPECT_FALSE(WithRetry(ctx, kMaxAttempts, [&] { return ++calls < 3 ? Fault(types::TaskInProgress()) : base::Error(); }));
  EXPECT_EQ(calls, 3);

  base::Context done = base::Context::WithCancel(ctx);
  done.Cancel();
  calls = 0;
  EXPECT_TRUE(WithRetry(done, kMaxAttempts, [&] {
    calls++;
    return Fault(types::TaskInProgress());
  }));
  EXPECT_EQ(calls, 1);
}

// On the real clock: a cancel from another thread ends the one-second wait
// between attempts at once, and no further attempt is made.
TEST(Retry, CancelCutsTheWaitShort) {
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.Cancel();
  });
  auto began = std::chrono::steady_clock::now();
  int calls = 0;
  base::Error err = WithRetry(ctx, kMaxAttempts, [&] {
    calls++;
    return Fault(types::TaskInProgress());
  });
  canceller.join();
  EXPECT_TRUE(err.Is(base::ContextCanceled())) << err.Message();
  EXPECT_EQ(calls, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
}

// A guest whose program is listed `polls` times before it has ended.
class Guest : public GuestOperationsManagerIf, public ProcessManagerIf {
 public:
  int polls = 0;
  int32_t exit_code = 0;
  bool forget = false;  // the guest stops listing the process
  std::function<void()> on_poll;
  std::vector<std::string> started;  // the argument texts

  base::Result<std::unique_ptr<FileManagerIf>> GetFileManager(const base::Context&) override {
    return base::Error("no files here");
  }
  base::Result<std::unique_ptr<ProcessManagerIf>> GetProcessManager(const base::Context&) override {
    struct Ref : ProcessManagerIf {
      Guest* g;
      explicit Ref(Guest* g) : g(g) {}
      base::Result<rt::List<types::GuestProcessInfo>> ListProcesses(const base::Context& c,
                                                                    const types::BaseGuestAuthentication& a,
                                                                    const std::vector<int64_t>& p) override {
        return g->ListProcesses(c, a, p);
      }
      base::Result<int64_t> StartProgram(const base::Context& c, const types::BaseGuestAuthentication& a,
                                         const types::BaseGuestProgramSpec& s) override {
        return g->StartProgram(c, a, s);
      }
    };
    return std::unique_ptr<ProcessManagerIf>(std::make_unique<Ref>(this));
  }
  base::Result<rt::List<types::GuestProcessInfo>> ListProcesses(const base::Context&,
                                                                const types::BaseGuestAuthentication&,
                                                                const std::vector<int64_t>& pids) override {
    if (on_poll) on_poll();
    rt::List<types::GuestProcessInfo> out;
    if (forget) return out;
    types::GuestProcessInfo p;
    p.Pid = pids.at(0);
    if (polls-- <= 0) {
      p.EndTime = base::Time();
      p.ExitCode = exit_code;
    }
    out.push_back(p);
    return out;
  }
  base::Result<int64_t> StartProgram(const base::Context&, const types::BaseGuestAuthentication&,
                                     const types::BaseGuestProgramSpec& spec) override {
    if (start_error) return start_error;
    started.push_back(spec->Arguments);
    return int64_t{77};
  }
  base::Error start_error;
};

struct GuestRun {
  std::shared_ptr<Guest> guest = std::make_shared<Guest>();
  base::FakeClock clock;
  Context ctx{base::Context::WithClock(base::Context::Background(), clock)};
  VMGuestOpsClientHelper helper{guest, GetVMAuth("root", "pw")};
};

TEST(RunCmd, PollsUntilTheProgramEnds) {
  GuestRun r;
  r.guest->polls = 3;
  r.guest->exit_code = 3;
  GuestCmdResult res = r.helper.RunCmd(r.ctx, "/usr/bin/bash", {"a b", "it's", ""}, "", {});
  EXPECT_FALSE(res.Err) << res.Err.Message();
  EXPECT_EQ(res.Rc, 3);
  EXPECT_EQ(r.clock.SleepCount(), 3);
  EXPECT_EQ(r.guest->started.at(0), "'a b' 'it'\"'\"'s' '' ");
  r.guest->exit_code = 0;
  EXPECT_EQ(r.helper.RunCmd(r.ctx, "/bin/true", {}, "", {}).Rc, 0);
  EXPECT_EQ(r.guest->started.at(1), "");
}

TEST(RunCmd, FollowsAProgramWithoutATimeLimit) {
  GuestRun r;  // three hours on the fake clock
  r.guest->polls = 3 * 3600;
  r.guest->exit_code = 4;
  GuestCmdResult res = r.helper.RunCmd(r.ctx, "/bin/sleep", {"10800"}, "", {});
  EXPECT_FALSE(res.Err) << res.Err.Message();
  EXPECT_EQ(res.Rc, 4);
  EXPECT_EQ(r.clock.SleepCount(), 3 * 3600);
}

TEST(RunCmd, EndsWith255) {
  {
    GuestRun r;
    r.guest->forget = true;
    GuestCmdResult res = r.helper.RunCmd(r.ctx, "/bin/true", {}, "", {});
    EXPECT_EQ(res.Rc, 255);
    EXPECT_EQ(res.Err.Message(), "Tarvel doesn't know anything about pid 77 we created");
  }
  {
    GuestRun r;  // cancelled while polling
    r.guest->polls = 1 << 30;
    Context ctx{base::Context::WithCancel(r.ctx.cancel)};
    int n = 0;
    r.guest->on_poll = [&] {
      if (++n == 2) ctx.cancel.Cancel();
    };
    GuestCmdResult res = r.helper.RunCmd(ctx, "/bin/sleep", {"inf"}, "", {});
    EXPECT_EQ(res.Rc, 255);
    EXPECT_TRUE(res.Err.Is(base::ContextCanceled())) << res.Err.Message();
    EXPECT_EQ(n, 2);
  }
}

// The run log's console, read back.
class Console {
 public:
  Console() {
    runlog::ResetForTest();
    EXPECT_EQ(pipe2(fd_, O_NONBLOCK), 0);
    runlog::SetConsoleForTest(fd_[1], false);
  }
  ~Console() {
    runlog::SetConsoleForTest(-1, false);
    runlog::ResetForTest();
    close(fd_[0]);
    close(fd_[1]);
  }
  std::vector<std::string> Lines(std::string_view having) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_[0], buf, sizeof buf)) > 0) text_.append(buf, n);
    std::vector<std::string> out;
    for (std::string_view l : base::Split(text_, "\n")) {
      if (l.find(having) != std::string_view::npos) out.emplace_back(l);
    }
    return out;
  }

 private:
  int fd_[2];
  std::string text_;
};

TEST(RunCmd, NotesItsSpecStepByStepWithoutSecrets) {
  Console console;
  runlog::AddSecret("node-canary-pw");
  GuestRun r;
  Context node = r.ctx.WithVMID("vm-7");
  GuestCmdResult res = r.helper.RunCmd(node, "/usr/bin/bash", {"/tmp/s.sh", "node-canary-pw"}, "/tmp",
                                       {"SUDO_PASSWORD=hunter2", "TOKEN=abc=def", "PLAIN"});
  ASSERT_FALSE(res.Err) << res.Err.Message();
  std::vector<std::string> lines = console.Lines("RunCmd spec");
  ASSERT_EQ(lines.size(), 3u);
  const char* steps[] = {"RunCmd spec :&{", "RunCmd spec processManager complete :&{",
                         "RunCmd spec processManager StartProgram :&{"};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find("level=info msg=\"Generate logs " + std::string(steps[i]) + "/usr/bin/bash "),
              std::string::npos);
    EXPECT_NE(lines[i].find("'/tmp/s.sh' '[REDACTED]'  /tmp [SUDO_PASSWORD=[REDACTED] TOKEN=[REDACTED] PLAIN]}"
                            " vm_id: vm-7\""),
              std::string::npos);
    for (const char* secret : {"node-canary-pw", "hunter2", "abc"}) EXPECT_EQ(lines[i].find(secret), std::string::npos);
  }
  EXPECT_EQ(SpecText(types::GuestProgramSpec()), "&{   []}");

  // A program that cannot start notes no start, and a context without a VM id names none.
  r.guest->start_error = base::Error("refused");
  EXPECT_EQ(r.helper.RunCmd(r.ctx, "/bin/true", {}, "", {}).Rc, 255);
  EXPECT_EQ(console.Lines("RunCmd spec").size(), 5u);
  EXPECT_EQ(console.Lines("StartProgram").size(), 1u);
  EXPECT_EQ(console.Lines("/bin/true").back().find(" vm_id:"), std::string::npos);
}

}  // namespace
}  // namespace bundle::guestops
