// An in-memory node for collector tests: files, folders and a script hook,
// behind the NodeCommunicator interface; every call is recorded.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "bundle/collect/collector.h"
#include "bundle/communicator.h"

namespace bundle::testing {

// Simulates a remote node in memory, so that collector code can run against it and a test can then
// look at what it did. A test fills a shared state with files, folders and failures to inject, and
// hands it to a communicator, which answers from that state and logs calls in order. Downloads
// copy the content out under the mutex and return a reader that no longer touches the state. The
// mutex guards files, folders and the call log; the protocol name is read without it, so set that
// before other threads start.
struct FakeNodeState {
  std::mutex mu;
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::vector<std::string> calls;  // "exec <cmd> <args...>", "upload <path>", "rm <paths>", ...
  // Runs a command the node does not know itself; gives its exit code.
  std::function<int(FakeNodeState&, const std::string&, const std::vector<std::string>&)> on_exec;
  std::string protocol = "ssh";
  // The default is the largest size_t, which no content reaches, so downloads then end normally.
  size_t fail_download_after = static_cast<size_t>(-1);  // a read error after this many bytes
  std::string upload_error;                              // every upload fails with it
  std::string rm_error;                                  // every "rm -rf" fails with it
};

class FakeReader : public Reader {
 public:
  FakeReader(std::string data, size_t fail_after) : data_(std::move(data)), fail_after_(fail_after) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // This check comes before the end of data: with 10 bytes and a limit of 10, the read after the
    // last byte fails instead of returning 0.
    if (pos_ >= fail_after_) return base::Error("SCP download failed: connection reset");
    // With 10 bytes, a limit of 4 and a buffer of 8, the first read gives 4 bytes and the next one
    // fails. With a limit of 20 the data runs out first and further reads give 0.
    size_t k = std::min({n, data_.size() - pos_, fail_after_ - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  base::Error Close() override { return base::Error(); }

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t fail_after_;
};

class FakeNode : public NodeCommunicator {
 public:
  explicit FakeNode(std::shared_ptr<FakeNodeState> s) : s_(std::move(s)) {}

  base::Result<bool> CheckFileExists(const Context&, std::string_view path) override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->calls.push_back("test " + std::string(path));
    return s_->files.count(std::string(path)) > 0;
  }
  base::Result<std::unique_ptr<Reader>> DownloadFile(const Context&, std::string_view path) override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->calls.push_back("download " + std::string(path));
    auto it = s_->files.find(std::string(path));
    std::string data = it == s_->files.end() ? "" : it->second;
    // A missing file still opens; its limit of 0 makes the first Read fail.
    size_t fail = it == s_->files.end() ? 0 : s_->fail_download_after;
    return std::unique_ptr<Reader>(new FakeReader(data, fail));
  }
  ExecResult ExecuteCommand(const Context&, std::string_view command,
                            const std::vector<std::string>& args, std::string_view) override {
    // The lock stays held while on_exec runs, so the hook must use the state it is given directly:
    // locking mu again, or calling a node method that locks it, would deadlock.
    std::unique_lock<std::mutex> l(s_->mu);
    std::string cmd(command);
    s_->calls.push_back("exec " + cmd + (args.empty() ? "" : " " + base::Join(args, " ")));
    if (cmd == kMkdir && args.size() == 3) {
      // An existing folder gives exit code 1, so a caller can tell a fresh folder from a taken
      // one.
      if (s_->dirs.count(args[2])) return {1, base::Error()};
      s_->dirs.insert(args[2]);
      return {0, base::Error()};
    }
    if (cmd == kRmdir && args.size() == 1) {
      std::string prefix = args[0] + "/";
      for (const auto& [p, _] : s_->files) {
        if (base::HasPrefix(p, prefix)) return {1, base::Error()};
      }
      return {s_->dirs.erase(args[0]) ? 0 : 1, base::Error()};
    }
    if (cmd == kRm && !args.empty() && args[0] == "-rf") {
      if (!s_->rm_error.empty()) return {255, base::Error(s_->rm_error)};
      for (size_t i = 1; i < args.size(); ++i) {
        const std::string& p = args[i];
        // The added slash keeps siblings: removing /tmp/a takes /tmp/a/x but leaves /tmp/ab.
        std::erase_if(s_->files, [&](const auto& f) { return f.first == p || base::HasPrefix(f.first, p + "/"); });
        std::erase_if(s_->dirs, [&](const std::string& d) { return d == p || base::HasPrefix(d, p + "/"); });
      }
      return {0, base::Error()};
    }
    if (cmd == "/usr/bin/cat" && args.size() == 1) return {s_->files.count(args[0]) ? 0 : 1, base::Error()};
    // The hook is reached only by commands that no branch above has answered; without a hook they
    // succeed with 0.
    if (s_->on_exec) return {s_->on_exec(*s_, cmd, args), base::Error()};
    return {0, base::Error()};
  }
  std::string GetProtocolName() const override { return s_->protocol; }
  ExecResult RemoveFiles(const Context&, const std::vector<std::string>& paths) override {
    // An empty list returns before the log, so it leaves no entry.
    if (paths.empty()) return {0, base::Error()};
    std::lock_guard<std::mutex> l(s_->mu);
    s_->calls.push_back("rm " + base::Join(paths, " "));
    for (const auto& p : paths) {
      // Paths are matched exactly, unlike in "rm -rf": entries below a removed folder stay.
      s_->files.erase(p);
      s_->dirs.erase(p);
    }
    return {0, base::Error()};
  }
  base::Error UploadFile(const Context&, std::string_view content, std::string_view path,
                         int64_t perms) override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->calls.push_back(base::Sprintf("upload %s %o", path, perms));
    // The attempt is already logged here, but a failed upload leaves any earlier content of the
    // path as it was.
    if (!s_->upload_error.empty()) return base::Error(s_->upload_error);
    s_->files[std::string(path)] = std::string(content);
    return base::Error();
  }
  base::Error Close() override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->calls.push_back("close");
    return base::Error();
  }

 private:
  std::shared_ptr<FakeNodeState> s_;
};

}  // namespace bundle::testing
