#include "bundle/archive/archive.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"

namespace bundle {
namespace {

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = base::MkdirTemp("", "archive");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_;
};

struct Entry {
  std::string name, data;
};

std::vector<Entry> SampleEntries() {
  std::string long_name = std::string(150, 'n') + ".tar.gz.FRAG-0000001";
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  return {{"node-1.tar.gz", "hello\n"},
          {long_name, big},
          {"empty.out", ""},
          {"exact.bin", std::string(512, 'x')}};
}

base::Error WriteSample(TarStream& tar) {
  for (const auto& e : SampleEntries()) {
    BASE_RETURN_IF_ERROR(tar.WriteHeader(
        {.name = e.name, .size = static_cast<int64_t>(e.data.size()), .mode = 0640,
         .mtime = base::Time::Unix(1700000000)}));
    // in two pieces, as the collectors stream it
    size_t half = e.data.size() / 2;
    BASE_RETURN_IF_ERROR(tar.Write(std::string_view(e.data).substr(0, half)));
    BASE_RETURN_IF_ERROR(tar.Write(std::string_view(e.data).substr(half)));
  }
  return base::Error();
}

// GNU tar, bsdtar and Python's tarfile all read back every entry whole.
TEST_F(ArchiveTest, ThreeReadersAgree) {
  auto w = GetTarWriter(dir_, "run.tar.gz");
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_FALSE(base::Exists(dir_ + "/run.tar.gz"));  // only the temporary name until Close
  ASSERT_FALSE(WriteSample((*w)->TarWriter()));
  ASSERT_FALSE((*w)->Close());
  std::string path = dir_ + "/run.tar.gz";
  auto st = base::Stat(path);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->mode, 0600u);
  EXPECT_EQ(base::ReadDir(dir_)->size(), 1u);  // no temporary file left

  for (std::string tool : {"tar", "bsdtar"}) {
    std::string out = dir_ + "/" + tool;
    ASSERT_FALSE(base::Mkdir(out, 0700));
    auto r = base::Run({.program = tool, .args = {"-xzf", path, "-C", out}});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->exit_code, 0) << tool << ": " << r->err;
    for (const auto& e : SampleEntries()) {
      auto got = base::ReadFile(out + "/" + e.name);
      ASSERT_TRUE(got.ok()) << tool << " " << e.name;
      EXPECT_EQ(*got, e.data) << tool << " " << e.name;
      EXPECT_EQ(base::Stat(out + "/" + e.name)->mod_time.Unix(), 1700000000);
    }
  }
  std::string py =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
      "  for m in t.getmembers():\n"
      "    assert m.isreg() and m.mode == 0o640, m\n"
      "    print(m.name, m.size, len(t.extractfile(m).read()))\n";
  auto r = base::Run({.program = "python3", .args = {"-c", py, path}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->exit_code, 0) << r->err;
  std::string want;
  for (const auto& e : SampleEntries()) {
    want += base::Sprintf("%s %d %d\n", e.name, e.data.size(), e.data.size());
  }
  EXPECT_EQ(r->out, want);
}

// GNU tar's and bsdtar's listings of `path` (empty on failure, with why).
std::string Listing(const std::string& tool, const std::string& path) {
  auto r = base::Run({.program = tool, .args = {"-tzf", path}});
  if (!r.ok()) return "<" + r.error().Message() + ">";
  if (r->exit_code != 0) return "<exit " + std::to_string(r->exit_code) + ": " + r->err + ">";
  return r->out;
}

// Cut short by a signal, the archive keeps the entries up to its last
// checkpoint, none of the one being written, and ends as both tars expect.
TEST_F(ArchiveTest, KeptCutShortAtTheLastCheckpoint) {
  const std::vector<Entry> sample = SampleEntries();
  auto w = GetTarWriter(dir_, "run.tar.gz");
  ASSERT_TRUE(w.ok());
  TarStream& tar = (*w)->TarWriter();
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(tar.WriteHeader({.name = sample[i].name, .size = static_cast<int64_t>(sample[i].data.size())}));
    ASSERT_FALSE(tar.Write(sample[i].data));
    ASSERT_FALSE(tar.Checkpoint());
  }
  // A node archive in two entries, the second cut off by the signal.
  ASSERT_FALSE(tar.WriteHeader({.name = "node-3.tar.gz.FRAG-0000001", .size = 70000}));
  ASSERT_FALSE(tar.Write(std::string(70000, 'a')));
  ASSERT_FALSE(tar.WriteHeader({.name = "node-3.tar.gz.FRAG-0000002", .size = 70000}));
  ASSERT_FALSE(tar.Write(std::string(30000, 'b')));
  EXPECT_TRUE(tar.Checkpoint());  // not whole: no checkpoint

  auto kept = (*w)->KeepCheckpointed("run.incomplete.tar.gz");
  ASSERT_TRUE(kept.ok()) << kept.error().Message();
  EXPECT_EQ(*kept, dir_ + "/run.incomplete.tar.gz");
  EXPECT_EQ(*base::ReadDir(dir_), std::vector<std::string>{"run.incomplete.tar.gz"});
  EXPECT_EQ(base::Stat(*kept)->mode, 0600u);
  const std::string want = sample[0].name + "\n" + sample[1].name + "\n";
  EXPECT_EQ(Listing("tar", *kept), want);
  EXPECT_EQ(Listing("bsdtar", *kept), want);
  auto r = base::Run({.program = "tar", .args = {"-xzOf", *kept, sample[1].name}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->out == sample[1].data);
  // Nothing more reaches the file.
  (void)tar.Write(std::string(40000, 'b'));
  EXPECT_TRUE((*w)->Close());
  EXPECT_EQ(Listing("tar", *kept), want);

  // Cut before any entry was whole (a checkpoint without one included):
  // nothing is kept, and the temporary file goes.
  auto early = GetTarWriter(dir_, "early.tar.gz");
  ASSERT_TRUE(early.ok());
  ASSERT_FALSE((*early)->TarWriter().Checkpoint());
  ASSERT_FALSE((*early)->TarWriter().WriteHeader({.name = "x", .size = 10}));
  auto kept_early = (*early)->KeepCheckpointed("early.incomplete.tar.gz");
  ASSERT_TRUE(kept_early.ok()) << kept_early.error().Message();
  EXPECT_EQ(*kept_early, "");
  EXPECT_EQ(*base::ReadDir(dir_), std::vector<std::string>{"run.incomplete.tar.gz"});

  // Closed whole first: the whole archive is what stays.
  auto whole = GetTarWriter(dir_, "whole.tar.gz");
  ASSERT_TRUE(whole.ok());
  ASSERT_FALSE((*whole)->Close());
  EXPECT_EQ(*(*whole)->KeepCheckpointed("whole.incomplete.tar.gz"), dir_ + "/whole.tar.gz");
  EXPECT_FALSE(base::Exists(dir_ + "/whole.incomplete.tar.gz"));
}

class FailingSink : public ByteWriter {
 public:
  explicit FailingSink(size_t budget) : budget_(budget) {}
  base::Error Write(std::string_view data) override {
    if (data.size() > budget_) return base::Error("write: no space left on device");
    budget_ -= data.size();
    return base::Error();
  }
  size_t budget_;
};

TEST_F(ArchiveTest, StreamErrors) {
  FailingSink sink(1 << 20);
  TarStream tar(&sink);
  EXPECT_TRUE(tar.WriteHeader({.name = "/etc/passwd", .size = 1}));
  EXPECT_TRUE(tar.WriteHeader({.name = "a/../../x", .size = 1}));
  ASSERT_FALSE(tar.WriteHeader({.name = "a", .size = 3}));
  EXPECT_EQ(tar.Write("abcd").Message(), "archive/tar: write too long");
  ASSERT_FALSE(tar.Write("ab"));
  EXPECT_EQ(tar.WriteHeader({.name = "b", .size = 1}).Message(),
            "archive/tar: missed writing 1 bytes");

  FailingSink small(600);
  TarStream tar2(&small);
  ASSERT_FALSE(tar2.WriteHeader({.name = "a", .size = 1000}));
  base::Error e = tar2.Write(std::string(1000, 'a'));
  ASSERT_TRUE(e);
  EXPECT_EQ(tar2.Close().Message(), e.Message());  // the stream stays failed
}

TEST_F(ArchiveTest, AbortLeavesNothing) {
  {
    auto w = GetTarWriter(dir_, "run.tar.gz");
    ASSERT_TRUE(w.ok());
    ASSERT_FALSE((*w)->TarWriter().WriteHeader({.name = "x", .size = 10}));
    ASSERT_FALSE((*w)->TarWriter().Write("12345"));
    // dropped without Close, as on a failed run
  }
  EXPECT_TRUE(base::ReadDir(dir_)->empty());

  auto w = GetTarWriter(dir_, "run.tar.gz");
  ASSERT_TRUE(w.ok());
  ASSERT_FALSE((*w)->TarWriter().WriteHeader({.name = "x", .size = 10}));
  EXPECT_TRUE((*w)->Close());  // the entry is short
  EXPECT_TRUE(base::ReadDir(dir_)->empty());

  EXPECT_FALSE(GetTarWriter(dir_ + "/missing", "run.tar.gz").ok());
  EXPECT_FALSE(GetTarWriter(dir_, "../escape.tar.gz").ok());
}

// The unfinished archive sits under a hidden name beside the final one, and a
// termination signal that ends the process removes it.
TEST_F(ArchiveTest, TerminationSignalRemovesTheTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          auto w = GetTarWriter(dir_, "run.tar.gz");
          if (!w.ok()) std::_Exit(2);
          const std::string temp((*w)->TempPath());
          bool hidden = base::HasPrefix(temp, dir_ + "/.run.tar.gz.") && base::HasSuffix(temp, ".part") &&
                        temp.size() == dir_.size() + std::string_view("/.run.tar.gz.01234567.part").size();
          if (!hidden || !base::Exists(temp) || (*w)->TarWriter().WriteHeader({.name = "x", .size = 10})) {
            std::_Exit(3);
          }
          raise(sig);
          std::_Exit(4);
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
    EXPECT_TRUE(base::ReadDir(dir_)->empty()) << sig;
  }
}

}  // namespace
}  // namespace bundle
