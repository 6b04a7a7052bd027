#include "tarn25/debug/debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/file.h"
#include "base/strings.h"
#include "rt/descriptor.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/AcquireCloneTicketResponse.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::debug {

namespace {

constexpr std::string_view kMask = "********";

// What the catalogue marks secret, as the scrubber matches it.
struct Secrets {
  std::set<std::string, std::less<>> elements;  // local names masked wherever they stand
  std::set<std::pair<std::string, std::string>, std::less<>> pairs;  // (parent, child) local names
  std::set<std::string, std::less<>> json;      // member names
};

// Member names too common to mask everywhere: they are masked only under
// the elements their secret records stand as.
bool Common(std::string_view name) { return name == "value" || name == "key" || name == "returnval"; }

const rt::Type* Record(const rt::Type* t) {
  while (t != nullptr && (t->kind == rt::Kind::kPointer || t->kind == rt::Kind::kSlice ||
                          t->kind == rt::Kind::kArray || t->kind == rt::Kind::kInterface ||
                          t->kind == rt::Kind::kMap)) {
    t = t->elem;
  }
  return t != nullptr && t->kind == rt::Kind::kStruct ? t : nullptr;
}

Secrets BuildSecrets() {
  Secrets s;
  s.elements = {"password", "vqsessioncookie", "assertion"};
  s.json = {"password"};
  // Every record the registry reaches, with the element names it stands under.
  std::map<const rt::Type*, std::set<std::string>> parents;
  std::vector<const rt::Type*> todo;
  auto visit = [&](const rt::Type* t, std::string element) {
    t = Record(t);
    if (t == nullptr) return;
    auto [it, fresh] = parents.try_emplace(t);
    if (!element.empty()) it->second.insert(std::move(element));
    if (fresh) todo.push_back(t);
  };
  for (size_t i = 0; i < types::kTypes.size; ++i) {
    visit(types::kTypes.entries[i].type, base::ToLowerASCII(types::kTypes.entries[i].name));
  }
  // Replies that no registered record holds.
  visit(rt::TypeOf<types::AcquireCloneTicketResponse>(), "acquirecloneticketresponse");
  std::vector<std::pair<const rt::Type*, std::string>> common;  // (record, member) to qualify later
  while (!todo.empty()) {
    const rt::Type* t = todo.back();
    todo.pop_back();
    for (uint32_t i = 0; i < t->num_fields; ++i) {
      const rt::Field& f = t->fields[i];
      std::string xml = base::ToLowerASCII(f.xml_name.empty() ? f.name : f.xml_name);
      if (f.has(rt::kSecret)) {
        if (Common(xml)) {
          common.emplace_back(t, xml);
        } else {
          s.elements.insert(xml);
        }
        std::string member = base::ToLowerASCII(f.json_name);
        if (!member.empty() && !Common(member)) s.json.insert(std::move(member));
      }
      visit(f.type, f.embedded() ? std::string() : xml);
    }
  }
  for (const auto& [record, member] : common) {
    for (const std::string& parent : parents[record]) s.pairs.emplace(parent, member);
    // Method replies are not registered: any record may stand as a reply's value.
    s.pairs.emplace("returnval", member);
  }
  return s;
}

const Secrets& SecretTable() {
  static const Secrets s = BuildSecrets();
  return s;
}

// The trace files' rules: the catalogue's secrets and the session headers.
const base::ScrubRules& TraceRules() {
  static const base::ScrubRules rules{
      .mask = std::string(kMask),
      .headers = {"authorization", "cookie", "set-cookie", "halvex-api-session-id"},
      .secret_element =
          [](std::string_view local, std::string_view parent) {
            const Secrets& s = SecretTable();
            return s.elements.count(local) != 0 ||
                   s.pairs.count(std::pair<std::string, std::string>(parent, local)) != 0;
          },
      .secret_member = [](std::string_view member) { return SecretTable().json.count(member) != 0; },
      // Guest transfer and datastore addresses carry their tokens in the query.
      .url_queries = true,
  };
  return rules;
}

base::ScrubKind KindOf(bool headers) { return headers ? base::ScrubKind::kHeaders : base::ScrubKind::kMarkup; }

std::shared_ptr<Provider>& Installed() {
  static std::shared_ptr<Provider> p;
  return p;
}

class FileWriter : public WriteCloser {
 public:
  FileWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)), scrub_(name_.ends_with("headers")) {}
  ~FileWriter() override { (void)Close(); }
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return base::Error("trace file " + name_ + " is closed");
    return base::WriteAll(fd_, scrub_.Write(data), name_);
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return {};
    base::Error err = base::WriteAll(fd_, scrub_.Finish(), name_);
    ::close(fd_);
    fd_ = -1;
    return err;
  }

 private:
  std::mutex mu_;
  int fd_;
  std::string name_;
  Scrubber scrub_;
};

}  // namespace

Scrubber::Scrubber(bool headers) : scrub_(&TraceRules(), KindOf(headers)) {}

std::string Scrub(std::string_view data, bool headers) { return base::Scrub(TraceRules(), KindOf(headers), data); }

void SetProvider(std::shared_ptr<Provider> p) {
  if (Installed()) Installed()->Flush();
  Installed() = std::move(p);
}

bool Enabled() { return Installed() != nullptr; }

std::shared_ptr<WriteCloser> NewFile(std::string_view name) {
  std::shared_ptr<Provider> p = Installed();
  return p ? p->NewFile(name) : nullptr;
}

std::shared_ptr<WriteCloser> NewFileWriterCloser(int fd, std::string name) {
  return std::make_shared<FileWriter>(fd, std::move(name));
}

std::shared_ptr<WriteCloser> FileProvider::NewFile(std::string_view name) {
  std::string path = Path + "/" + std::string(name);
  // Traces hold what a session sends: private to the user, and never through a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  auto f = NewFileWriterCloser(fd, std::string(name));
  std::lock_guard lock(mu_);
  files_.push_back(f);
  return f;
}

void FileProvider::Flush() {
  std::lock_guard lock(mu_);
  for (auto& f : files_) (void)f->Close();  // traces are best effort
  files_.clear();
}

}  // namespace tarn25::debug
