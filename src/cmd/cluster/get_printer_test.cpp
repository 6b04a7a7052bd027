/*
 * Builds small object trees from JSON documents, prints them and compares the result with exact
 * text, display widths or running times. Ages are counted back from one fixed time, so the printed
 * texts don't depend on the clock. Colour is a decision of the whole process: the test of the
 * automatic decision starts this binary again as a child, where a namespace-scope initialiser
 * prints the fixture and leaves before main. Other tests whose text depends on colour set it
 * themselves first, because the setting of an earlier test stays in force.
 */
#include "cmd/cluster/get_printer.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/strings.h"
#include "cmd/cluster/colors.h"
#include "json/value.h"

namespace cluster {
namespace {

// Variables at namespace scope in one file are initialised from top to bottom, so this has to stay
// above kChild, whose initialiser already prints with it.
const base::Time kNow = base::Time::Date(2024, 6, 1, 12, 0, 0, 0, 0);

// Turns an age into the timestamp the printer later subtracts from kNow: Ago(119 * Second) is
// 11:58:01 on the same day and comes back as "119s" in the SINCE column.
std::string Ago(base::Duration d) { return kNow.Add(-d).FormatRFC3339(); }

// A v1beta1 condition under status.deprecated.v1beta1 (typed) or status (provider).
json::Value V1Beta1(std::string type, std::string status, std::string severity, std::string reason,
                    std::string message, base::Duration ago) {
  json::Value c = json::Value::Object();
  c["type"] = type;
  c["status"] = status;
  // An empty argument leaves its key out altogether, so the printer meets a missing field. V1Beta2
  // below differs: it writes reason and message even when they are empty, and has no severity.
  if (!severity.empty()) c["severity"] = severity;
  if (!reason.empty()) c["reason"] = reason;
  if (!message.empty()) c["message"] = message;
  c["lastTransitionTime"] = Ago(ago);
  return c;
}

json::Value V1Beta2(std::string type, std::string status, std::string reason, std::string message,
                    base::Duration ago) {
  json::Value c = json::Value::Object();
  c["type"] = type;
  c["status"] = status;
  c["reason"] = reason;
  c["message"] = message;
  c["lastTransitionTime"] = Ago(ago);
  return c;
}

json::Value Doc(std::string api_version, std::string kind, std::string name) {
  json::Value d = json::Value::Object();
  d["apiVersion"] = api_version;
  d["kind"] = kind;
  d["metadata"]["name"] = name;
  d["metadata"]["namespace"] = "team-a";
  // Kind and name together make the uid, so the Cluster and the DemoCluster that are both called
  // prod-1 keep different ones. Two objects of one kind in the same tree need different names for
  // that to hold.
  d["metadata"]["uid"] = kind + "/" + name;
  return d;
}

tree::ObjectPtr Typed(std::string kind, std::string name, std::vector<json::Value> v1beta1,
                      std::vector<json::Value> v1beta2 = {}) {
  json::Value d = Doc("cluster.x-k8s.io/v1beta2", kind, name);
  // The path comes into being with the first condition pushed. With both lists empty the document
  // has no status at all, which is how the tests get objects without readiness.
  for (auto& c : v1beta1) d["status"]["deprecated"]["v1beta1"]["conditions"].push_back(std::move(c));
  for (auto& c : v1beta2) d["status"]["conditions"].push_back(std::move(c));
  return tree::Object::Typed(std::move(d));
}

tree::ObjectPtr Provider(std::string kind, std::string name, std::vector<json::Value> v1beta1) {
  json::Value d = Doc("infrastructure.cluster.x-k8s.io/v1beta1", kind, name);
  // The conditions go straight under status here, the place where Typed puts its v1beta2 list, so
  // it is the document's kind and not the path that tells the two formats apart.
  for (auto& c : v1beta1) d["status"]["conditions"].push_back(std::move(c));
  return tree::Object::Unstructured(std::move(d));
}

// A cluster with its infrastructure, a control plane with a deleted machine
// and one whose conditions are all shown, and five equal workers.
tree::ObjectTree Fixture() {
  using base::Hour;
  using base::Minute;
  using base::Second;
  tree::ObjectPtr cluster = Typed("Cluster", "prod-1", {V1Beta1("Ready", "True", "", "", "", 50 * Hour)});
  // The filter names one machine, so the golden text has condition rows under prod-1-cp-a and
  // nowhere else. Grouping has to be on for the five workers to fold into one row.
  tree::ObjectTree t = tree::NewObjectTree(cluster, {.ShowOtherConditions = "Machine/prod-1-cp-a", .Grouping = true});
  t.Add(cluster, Provider("DemoCluster", "prod-1", {V1Beta1("Ready", "True", "", "", "", 9 * Hour)}),
        {tree::ObjectMetaName("ClusterInfrastructure")});
  // One byte over the message limit: of the 101 bytes, 100 are printed and followed by " ...".
  // That makes the message column 104 wide, so the 100 bytes of prod-1-cp-b are shown whole with
  // four spaces of padding.
  tree::ObjectPtr cp = Typed("KubeadmControlPlane", "prod-1-cp",
                             {V1Beta1("Ready", "False", "Warning", "ScalingUp", std::string(101, 'x'), 150 * Second)});
  // The control plane groups its children too, yet its two machines differ in readiness and stay
  // on rows of their own in the golden text.
  t.Add(cluster, cp, {tree::ObjectMetaName("ControlPlane"), tree::GroupingObject(true)});
  // The two condition lists feed different rows. The machine's own row takes the v1beta1 Ready,
  // which has no reason; the rows beneath it come from the v1beta2 list, where Ready appears again
  // with its reason. The two-line Paused message makes the printer continue the tree's vertical
  // bar on a line without a name.
  tree::ObjectPtr cp_a = Typed("Machine", "prod-1-cp-a", {V1Beta1("Ready", "True", "", "", "", 119 * Second)},
                               {V1Beta2("Ready", "True", "Ready", "", 119 * Second),
                                V1Beta2("Paused", "True", "Paused", "line one\nline two", 10 * Minute),
                                V1Beta2("Deleting", "False", "NotDeleting", "", 185 * Minute)});
  t.Add(cp, cp_a);
  t.Add(cp_a, Provider("DemoMachine", "prod-1-cp-a", {V1Beta1("Ready", "False", "Info", "Booting", "", 3 * Minute)}),
        {tree::ObjectMetaName("MachineInfrastructure")});
  // The two lists disagree on purpose of the check: the row must read Unknown, Error from v1beta1
  // and not False from v1beta2.
  tree::ObjectPtr cp_b = Typed("Machine", "prod-1-cp-b",
                               {V1Beta1("Ready", "Unknown", "Error", "Deleting", std::string(100, 'y'), 200 * 24 * Hour)},
                               {V1Beta2("Ready", "False", "Deleting", "", 200 * 24 * Hour)});
  // The deletion time is what puts "!! DELETED !!" in front of the name; the age of the deletion
  // itself is not printed.
  cp_b->doc()["metadata"]["deletionTimestamp"] = Ago(Minute);
  t.Add(cp, cp_b);
  // A virtual object has no conditions, and its row shows the bare name "Workers" without a kind
  // in front and with every other cell blank.
  tree::ObjectPtr workers = tree::VirtualObject("team-a", "WorkerGroup", "Workers");
  t.Add(cluster, workers);
  tree::ObjectPtr md = Typed("MachineDeployment", "prod-1-md", {V1Beta1("Ready", "True", "", "", "", 3 * Hour)});
  t.Add(workers, md, {tree::GroupingObject(true)});
  // Added out of order, so that "See w-1, w-2, ..." in the golden text proves the group sorts its
  // names before it shows the first two.
  for (std::string name : {"w-5", "w-3", "w-1", "w-4", "w-2"}) {
    t.Add(md, Typed("Machine", name, {V1Beta1("Ready", "True", "", "", "", 3 * Hour)},
                    {V1Beta2("Ready", "True", "Ready", "", 3 * Hour)}));
  }
  return t;
}

// The tree as it reads without colour; every line is padded to its columns.
const std::string kGolden = std::string() +
    "NAME                                                   READY    SEVERITY  REASON       SINCE  MESSAGE                                                                                                 \n" +
    "Cluster/prod-1                                         True                            2d2h                                                                                                           \n" +
    "├─ClusterInfrastructure - DemoCluster/prod-1           True                            9h                                                                                                             \n" +
    "├─ControlPlane - KubeadmControlPlane/prod-1-cp         False    Warning   ScalingUp    2m30s  " + std::string(100, 'x') + " ...\n" +
    "│ ├─Machine/prod-1-cp-a                                True                            119s                                                                                                           \n" +
    "│ │ │           ├─Ready                                True               Ready        119s                                                                                                           \n" +
    "│ │ │           ├─Paused                               True               Paused       10m    line one                                                                                                \n" +
    "│ │ │           │                                                                             line two                                                                                                \n" +
    "│ │ │           └─Deleting                             False              NotDeleting  3h5m                                                                                                           \n" +
    "│ │ └─MachineInfrastructure - DemoMachine/prod-1-cp-a  False    Info      Booting      3m                                                                                                             \n" +
    "│ └─!! DELETED !! Machine/prod-1-cp-b                  Unknown  Error     Deleting     200d   " + std::string(100, 'y') + "    \n" +
    "└─Workers                                                                                                                                                                                             \n" +
    "  └─MachineDeployment/prod-1-md                        True                            3h                                                                                                             \n" +
    "    └─5 Machines...                                                                           See w-1, w-2, ...                                                                                       \n";

// Removes colour sequences, which start with ESC and "[" and end at the next "m". The inner loop
// stops on the "m" and the outer step moves past it: in "\x1b[31mRED" the next byte looked at is
// "R". An unfinished sequence drops the rest of the text. Sequences that end in another letter are
// not handled, so this suits colour codes alone.
std::string StripEscapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The markers cut the tree out of whatever else the child may print. The end marker is written
// last, so finding both shows that the whole tree went out.
constexpr std::string_view kBegin = "<<tree>>", kEnd = "<<end>>";

// In the child process that ColourDecision starts, print the tree with the
// process's own colour decision before any test runs, then leave.
const bool kChild = [] {
  // RunChild sets this variable for the child. In an ordinary run it is absent, kChild becomes
  // false and the tests go on as usual.
  if (std::getenv("QEL_GET_PRINTER_CHILD") == nullptr) return false;
  tree::ObjectTree t = Fixture();
  std::cout << kBegin << TreeView(t, t.GetRoot(), kNow) << kEnd << std::flush;
  // Leaving here keeps the child from reaching ColourDecision and starting children of its own.
  // _exit runs no destructors and flushes no streams, hence the explicit flush on the line before.
  _exit(0);
}();

// Runs this test binary as the child on a pseudo-terminal (or a pipe) with
// the given environment and returns what it printed between the markers.
std::string RunChild(bool terminal, const std::vector<std::pair<std::string, std::string>>& env) {
  int fd = -1;
  pid_t pid;
  if (terminal) {
    struct termios tio {};
    // Raw mode switches off output processing. Without it the terminal would turn each line feed
    // into a carriage return and a line feed, and the text would not match kGolden.
    cfmakeraw(&tio);
    pid = forkpty(&fd, nullptr, &tio, nullptr);
  } else {
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    pid = fork();
    if (pid == 0) {
      // Only standard output is redirected to the pipe; that the child's output is no terminal is
      // the very condition under test.
      dup2(p[1], STDOUT_FILENO);
      close(p[0]);
    } else {
      // The parent must drop its copy of the writing end, or read would wait forever for an end of
      // file that cannot come while a writer is still open.
      close(p[1]);
      fd = p[0];
    }
  }
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // From here to execl this is the child, so the changes leave the test process's own
    // environment alone. NO_COLOR and TERM first get known values, whatever shell started the
    // tests; the case's variables follow and may override them, as TERM=dumb does.
    setenv("QEL_GET_PRINTER_CHILD", "1", 1);
    unsetenv("NO_COLOR");
    setenv("TERM", "xterm", 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // A fresh start of the same binary is needed because a forked copy would inherit any colour
    // decision this process has already taken. execl returns only on failure; the child then exits
    // without markers and the caller gets "no tree in: ".
    execl("/proc/self/exe", "get_printer_child", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    // The output is read to its end before waitpid. The other way round, a child with more output
    // than the pipe or terminal buffers would block in its write while the parent waited for it. A
    // pipe ends with 0, a terminal with an error, and both stop the loop.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // This only collects the finished child. Its exit status is ignored, since the markers decide
  // whether the run succeeded.
  waitpid(pid, nullptr, 0);
  size_t b = out.find(kBegin), e = out.find(kEnd);
  if (b == std::string::npos || e == std::string::npos) return "no tree in: " + out;
  return out.substr(b + kBegin.size(), e - b - kBegin.size());
}

TEST(GetPrinter, ColourDecision) {
  struct Case {
    std::string name;
    bool terminal;
    std::vector<std::pair<std::string, std::string>> env;
    bool colour;
  };
  // The first case is the plain terminal, and the others change one thing each: a variable, the
  // terminal type, or the terminal itself. So a failure points at the rule that broke.
  const Case cases[] = {
      {"terminal", true, {}, true},
      {"NO_COLOR", true, {{"NO_COLOR", "1"}}, false},
      {"dumb terminal", true, {{"TERM", "dumb"}}, false},
      {"redirected", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = RunChild(c.terminal, c.env);
    // With the escapes removed, the coloured output must equal the plain one byte for byte. This
    // catches padding that counts escape bytes as visible width.
    EXPECT_EQ(StripEscapes(out), kGolden);
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colour);
    if (c.colour) {
      // The group row: bold white name, green status, gray message.
      EXPECT_NE(out.find("\x1b[37;1m5 Machines...\x1b[0;22m"), std::string::npos);
      EXPECT_NE(out.find("\x1b[90mSee w-1, w-2, ...\x1b[0m"), std::string::npos);
      // The expected bytes are spelled out because Red() and its like would follow this process's
      // colour decision and not the child's. Here the marker is red and the name bold, while the
      // kind between them stays plain.
      EXPECT_NE(out.find("\x1b[31m!! DELETED !!\x1b[0m Machine/\x1b[1mprod-1-cp-b\x1b[22m"), std::string::npos);
      EXPECT_NE(out.find("\x1b[33mWarning\x1b[0m"), std::string::npos);
      EXPECT_NE(out.find("\x1b[36mPaused\x1b[0m"), std::string::npos);
    }
  }
}

// Rows of single objects, with colour on.
TEST(GetPrinter, ConditionColours) {
  // The wanted texts below are made by Sprint while the cases are being built, so colour has to be
  // on before that and not just before TreeView.
  SetColorEnabledForTest(true);
  struct Case {
    std::string name;
    json::Value cond;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  // For a condition that is not True the severity picks the colour: False is yellow with Warning
  // but white with Info, and Unknown with Error is red. Status, severity and reason share it.
  cases.push_back({"false warning is yellow", V1Beta1("Ready", "False", "Warning", "R", "", base::Second),
                   {Yellow().Sprint("False"), Yellow().Sprint("Warning"), Yellow().Sprint("R")}});
  cases.push_back({"false info is white", V1Beta1("Ready", "False", "Info", "R", "", base::Second),
                   {White().Sprint("False"), White().Sprint("Info")}});
  cases.push_back({"unknown error is red", V1Beta1("Ready", "Unknown", "Error", "R", "", base::Second),
                   {Red().Sprint("Unknown"), Red().Sprint("Error")}});
  cases.push_back({"true is green", V1Beta1("Ready", "True", "", "", "", base::Second), {Green().Sprint("True")}});
  // The line break right after the hundredth byte rules out both a " ..." and padding: this
  // message is the widest cell of its column. The fixture has the other side of the limit, with
  // 101 bytes.
  cases.push_back({"exactly 100 bytes shown whole", V1Beta1("Ready", "True", "", "", std::string(100, 'm'), base::Second),
                   {std::string(100, 'm') + "\n"}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree::ObjectPtr root = Typed("Cluster", "c", {std::move(c.cond)});
    tree::ObjectTree t = tree::NewObjectTree(root, {});
    std::string out = TreeView(t, root, kNow);
    for (const std::string& w : c.want) EXPECT_NE(out.find(w), std::string::npos) << w << " in " << out;
  }
  // Without a Ready condition every cell is empty (gray).
  tree::ObjectPtr bare = Typed("Cluster", "c", {});
  tree::ObjectTree t = tree::NewObjectTree(bare, {});
  SetColorEnabledForTest(false);
  std::string out = TreeView(t, bare, kNow);
  // The name cell is nine columns wide, more than its heading, so it needs no padding. After it
  // come five blank cells as wide as READY, SEVERITY, REASON, SINCE and MESSAGE, each with a
  // two-space gap before it: 41 spaces in all.
  EXPECT_EQ(out.substr(out.find('\n') + 1), "Cluster/c" + std::string(2 + 5 + 2 + 8 + 2 + 6 + 2 + 5 + 2 + 7, ' ') + "\n");
}

TEST(GetPrinter, V1Beta1ConditionRows) {
  SetColorEnabledForTest(false);
  tree::ObjectPtr root =
      Typed("Cluster", "c",
            {V1Beta1("Ready", "True", "", "", "", base::Second), V1Beta1("Zeta", "True", "", "", "", base::Second),
             V1Beta1("Alpha", "False", "Info", "Wait", "", base::Second)});
  // V1Beta1 makes the extra rows come from the v1beta1 list. Ready is left out there because the
  // object's own row already shows it, and the others are sorted by type: Alpha comes before Zeta
  // although it was added after it.
  tree::ObjectTree t = tree::NewObjectTree(root, {.ShowOtherConditions = "all", .V1Beta1 = true});
  std::string out = TreeView(t, root, kNow);
  EXPECT_EQ(out,
            "NAME                 READY  SEVERITY  REASON  SINCE  MESSAGE\n"
            "Cluster/c            True                     1s            \n"
            "            ├─Alpha  False  Info      Wait    1s            \n"
            "            └─Zeta   True                     1s            \n");
}

// Names, reasons and messages from the server with terminal controls, a
// direction mark, line breaks and East Asian text: shown escaped, the names
// and reasons on one line, a message keeping its own lines, and every line
// of the table as wide as the others.
TEST(GetPrinter, ServerTextsAreShownEscaped) {
  SetColorEnabledForTest(false);
  tree::ObjectPtr root = Typed("Cluster", "prod-1\x1b[31mRED\u202e",
                               {V1Beta1("Ready", "False", "Warn\x1b[5ming", "Scaling\nUp", "wait\u2066\x1b[2J", base::Second)});
  tree::ObjectTree t = tree::NewObjectTree(root, {.ShowOtherConditions = "all"});
  // The two East Asian characters take two columns each, so padding by bytes or by characters
  // would shift this row. The line break in the name becomes a visible \n, whereas the one in the
  // message below starts a new table line.
  tree::ObjectPtr m = Typed("Machine", "東京-\u202d1\n2", {},
                            {V1Beta2("Ready\x1b[8m", "True", "Rea\u009bdy", "one\x07\ntwo\u200f", base::Second)});
  t.Add(root, m);
  std::string out = TreeView(t, root, kNow);
  EXPECT_EQ(out,
            "NAME                             READY  SEVERITY        REASON       SINCE  MESSAGE          \n"
            "Cluster/prod-1\\x1b[31mRED\\u202e  False  Warn\\x1b[5ming  Scaling\\nUp  1s     wait\\u2066\\x1b[2J\n"
            "└─Machine/東京-\\u202d1\\n2                                                                    \n"
            "              └─Ready\\x1b[8m     True                   Rea\\u009bdy  1s     one\\a            \n"
            "                                                                            two\\u200f        \n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  size_t width = std::string::npos;
  // The final line break is cut off first, or Split would add an empty last line whose width of 0
  // fails the check. The heading line sets the width for the rest.
  for (std::string_view line : base::Split(std::string_view(out).substr(0, out.size() - 1), "\n")) {
    if (width == std::string::npos) width = component::DisplayWidth(line);
    EXPECT_EQ(component::DisplayWidth(line), width) << line;
  }
}

TEST(GetPrinter, Since) {
  using base::Hour;
  using base::Minute;
  using base::Second;
  struct Case {
    base::Duration d;
    std::string want;
  };
  // A time up to one second ahead of now still reads "0s"; two seconds ahead is invalid. Seconds
  // are kept up to 119 s at least, while 150 s reads "2m30s". A zero remainder is dropped, so 72
  // hours is "3d" but 50 hours "2d2h". A year counts as 365 days, which makes 3 * 365 + 10 days
  // "3y10d".
  const Case cases[] = {
      {-2 * Second, "<invalid>"}, {-Second, "0s"},          {-Second / 2, "0s"},     {119 * Second, "119s"},
      {150 * Second, "2m30s"},    {9 * Minute, "9m"},       {600 * Second, "10m"},   {185 * Minute, "3h5m"},
      {3 * Hour, "3h"},           {9 * Hour, "9h"},         {50 * Hour, "2d2h"},     {72 * Hour, "3d"},
      {200 * 24 * Hour, "200d"},  {(3 * 365 + 10) * 24 * Hour, "3y10d"},            {base::kMaxDuration, "292y"},
  };
  for (const Case& c : cases) EXPECT_EQ(Since(c.d), c.want) << c.d.Nanoseconds();
  // A zero time lies further back than a duration can hold, so the difference stops at the longest
  // duration and prints like kMaxDuration above.
  EXPECT_EQ(Since(kNow.Sub(base::Time())), "292y");
}

TEST(GetPrinter, Prefixes) {
  struct Case {
    std::string in, print, multiline;
  };
  // PrintPrefix keeps the last branch and turns the ones before it into a bar or blanks: "└─├─"
  // becomes "  ├─". MultilinePrefix takes that result and prepares the continuation lines: a last
  // "├─" becomes "│ ", since more siblings follow, and a last "└─" is dropped. An empty prefix
  // gives "?".
  const Case cases[] = {
      {"", "", "?"},
      {"├─", "├─", "│ "},
      {"└─", "└─", ""},
      {"├─├─└─", "│ │ └─", "│ │ "},
      {"└─├─", "  ├─", "  │ "},
      {"├─└─└─├─", "│     ├─", "│     │ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PrintPrefix(c.in), c.print);
    EXPECT_EQ(MultilinePrefix(PrintPrefix(c.in)), c.multiline);
  }
}

TEST(GetPrinter, SummaryTable) {
  struct Case {
    SummaryRow row;
    size_t lines;
  };
  const Case cases[] = {
      {{"prod-1", "team-a", "running", "3/3", "3/3", "v1.30.1", "v1.30.1---build.1"}, 2},
      {{}, 1},
  };
  for (const Case& c : cases) {
    std::string out;
    PrintSummary([&](std::string_view s) { out += s; }, c.row);
    // The heading is printed in either case; the empty name of the second case takes away just the
    // row, which leaves one line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(c.lines)) << out;
    EXPECT_NE(out.find("KUBERNETESRELEASE"), std::string::npos);
    if (!c.row.name.empty()) {
      EXPECT_NE(out.find("v1.30.1---build.1"), std::string::npos);
    }
  }
}

TEST(GetPrinter, DescriptionWithAndWithoutTree) {
  SetColorEnabledForTest(false);
  SummaryRow row{"prod-1", "team-a", "running", "3/3", "3/3", "v1.30.1", "v1.30.1---build.1"};
  std::string summary;
  PrintSummary([&](std::string_view s) { summary += s; }, row);
  tree::ObjectTree t = Fixture();
  struct Case {
    const tree::ObjectTree* tree;
    bool has_cluster;
    std::string want;
  };
  // The tree needs both a tree pointer and a found cluster; if either is lacking, only the summary
  // reaches the output. The "Details:" line and the warning go through the logger, so neither
  // belongs in the wanted text.
  const Case cases[] = {
      {&t, true, summary + kGolden},
      {&t, false, summary},
      {nullptr, true, summary},
  };
  for (const Case& c : cases) {
    std::string out;
    PrintDescription([&](std::string_view s) { out += s; }, row, c.tree, c.has_cluster, kNow);
    EXPECT_EQ(out, c.want);
  }
}

// One machine's long reason widens its column for every row: the lines go
// out one by one, so the printer never holds the whole table (here 67 lines
// of a quarter MiB).
TEST(GetPrinter, WideColumnIsWrittenLineByLine) {
  SetColorEnabledForTest(false);
  // 256 << 10 is 262144 bytes. Reasons are not cut at 100 bytes as messages are, so this one cell
  // pads the other 66 lines to more than a quarter MiB each, about 17 MiB for the whole table.
  const std::string wide(256 << 10, 'r');
  tree::ObjectPtr cluster = Typed("Cluster", "c", {V1Beta1("Ready", "True", "", "", "", base::Hour)});
  tree::ObjectTree t = tree::NewObjectTree(cluster, {});
  tree::ObjectPtr md = Typed("MachineDeployment", "md", {});
  t.Add(cluster, md);
  for (int i = 0; i < 64; ++i) {
    t.Add(md, Typed("Machine", "m-" + std::to_string(i),
                    {V1Beta1("Ready", "False", "Info", i == 7 ? wide : "R", "", base::Hour)}));
  }
  size_t largest = 0;
  std::string line;
  std::vector<size_t> widths;  // display widths: a box character is three bytes wide one column
  WriteTreeView(
      [&](std::string_view s) {
        largest = std::max(largest, s.size());
        // A piece may end anywhere in a line, so the unfinished tail waits in `line` for the next
        // call: "ab\ncd" followed by "ef\n" gives the lines "ab" and "cdef".
        for (size_t nl; (nl = s.find('\n')) != std::string_view::npos; s.remove_prefix(nl + 1)) {
          line += s.substr(0, nl);
          widths.push_back(component::DisplayWidth(line));
          line.clear();
        }
        line += s;
      },
      t, cluster, kNow);
  // One long cell may arrive whole, but nothing larger. Since a padded line is wider than that
  // cell, the check fails as soon as a full line is gathered before it is written.
  EXPECT_LE(largest, std::max(wide.size(), component::PieceWriter::kPiece));
  EXPECT_TRUE(line.empty());
  // The heading, the cluster, the deployment and 64 machines. It is an ASSERT because the next
  // checks read widths[0].
  ASSERT_EQ(widths.size(), 67u);
  EXPECT_GT(widths[0], wide.size());
  EXPECT_EQ(std::count(widths.begin(), widths.end(), widths[0]), 67);
}

// Machines under one deployment; the table's work grows with the rows.
double TreeViewSeconds(int machines) {
  tree::ObjectPtr cluster = Typed("Cluster", "c", {V1Beta1("Ready", "True", "", "", "", base::Hour)});
  // Grouping stays off, so each machine keeps its own row and the count below is the machines plus
  // the heading, the cluster and the deployment.
  tree::ObjectTree t = tree::NewObjectTree(cluster, {});
  tree::ObjectPtr md = Typed("MachineDeployment", "md", {});
  t.Add(cluster, md);
  for (int i = 0; i < machines; ++i) {
    t.Add(md, Typed("Machine", "m-" + std::to_string(i),
                    {V1Beta1("Ready", i % 2 ? "True" : "False", "Info", "R" + std::to_string(i % 7), "", base::Hour)}));
  }
  // The fastest of three runs counts, which keeps a pause caused by other load on the machine out
  // of the ratio. The tree is built once, outside the measured time.
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    auto start = std::chrono::steady_clock::now();
    std::string out = TreeView(t, cluster, kNow);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), machines + 3);
  }
  return best;
}

TEST(GetPrinter, TreeViewGrowsLinearly) {
  SetColorEnabledForTest(true);
  // Four times the machines should take about four times as long, or about five with the sort (the
  // logarithm grows by a quarter from 250 to 1000). The limit of 8 leaves room for noise.
  double small = TreeViewSeconds(250), large = TreeViewSeconds(1000);
  std::cout << "tree view of 250 machines: " << small << " s, of 1000: " << large << " s\n";
  // Sorting the children adds a logarithm; a quadratic printer would take sixteen times as long.
  EXPECT_LT(large / small, 8.0);
}

// The tree as `get --show-group-members` builds it: the machines of one
// state join one group, which the view shows in one row. Built and printed.
double GroupedTreeViewSeconds(int machines) {
  std::vector<tree::ObjectPtr> ms;
  for (int i = 0; i < machines; ++i) {
    // Named from the highest number down, so the group receives its members in an unfavourable
    // order and has to sort them.
    ms.push_back(Typed("Machine", "m-" + std::to_string(machines - i), {},
                       {V1Beta2("Ready", "True", "Ok", "", base::Hour), V1Beta2("Available", "True", "Ok", "", base::Hour)}));
  }
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    tree::ObjectPtr cluster = Typed("Cluster", "c", {V1Beta1("Ready", "True", "", "", "", base::Hour)});
    // The clock starts before the tree is built, because the machines join their group during Add
    // and that work must be measured as well as the printing.
    auto start = std::chrono::steady_clock::now();
    tree::ObjectTree t = tree::NewObjectTree(cluster, {.Grouping = true});
    tree::ObjectPtr md = Typed("MachineDeployment", "md", {});
    t.Add(cluster, md, {tree::GroupingObject(true)});
    for (const tree::ObjectPtr& m : ms) t.Add(md, m);
    std::string out = TreeView(t, cluster, kNow);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_NE(out.find(std::to_string(machines) + " Machines..."), std::string::npos);
    // Names are ordered as text and not as numbers, which puts m-10 ahead of m-2.
    EXPECT_NE(out.find("See m-1, m-10, ..."), std::string::npos);
  }
  return best;
}

TEST(GetPrinter, GroupedTreeViewGrowsLinearly) {
  SetColorEnabledForTest(false);
  double small = GroupedTreeViewSeconds(2000), large = GroupedTreeViewSeconds(8000);
  std::cout << "grouped tree view of 2000 machines: " << small << " s, of 8000: " << large << " s\n";
  EXPECT_LT(large / small, 8.0) << small << " s at 2000, " << large << " s at 8000";
}

}  // namespace
}  // namespace cluster
