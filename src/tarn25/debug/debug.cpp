#include "tarn25/debug/debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "base/file.h"
#include "rt/descriptor.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/AcquireCloneTicketResponse.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::debug {

namespace {

constexpr std::string_view kMask = "********";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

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
  for (size_t i = 0; i < types::kTypes.size; ++i) visit(types::kTypes.entries[i].type, Lower(types::kTypes.entries[i].name));
  // Replies that no registered record holds.
  visit(rt::TypeOf<types::AcquireCloneTicketResponse>(), "acquirecloneticketresponse");
  std::vector<std::pair<const rt::Type*, std::string>> common;  // (record, member) to qualify later
  while (!todo.empty()) {
    const rt::Type* t = todo.back();
    todo.pop_back();
    for (uint32_t i = 0; i < t->num_fields; ++i) {
      const rt::Field& f = t->fields[i];
      std::string xml = Lower(f.xml_name.empty() ? f.name : f.xml_name);
      if (f.has(rt::kSecret)) {
        if (Common(xml)) {
          common.emplace_back(t, xml);
        } else {
          s.elements.insert(xml);
        }
        if (!f.json_name.empty() && !Common(Lower(f.json_name))) s.json.insert(Lower(f.json_name));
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

std::string_view LocalName(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

bool IsSecretElement(std::string_view local, const std::string& parent) {
  const Secrets& s = SecretTable();
  std::string l = Lower(local);
  return s.elements.count(l) != 0 || s.pairs.count(std::pair<std::string, std::string>(parent, l)) != 0;
}

const char* kSecretHeaders[] = {"authorization", "cookie", "set-cookie", "halvex-api-session-id"};

// The end of the JSON string starting at `open` (a quote), or npos.
size_t StringEnd(std::string_view s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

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

std::string Scrubber::Write(std::string_view data) {
  pending_.append(data);
  return Take(false);
}

std::string Scrubber::Finish() { return Take(true); }

// Emits what is known to hold no unfinished secret and keeps the rest.
std::string Scrubber::Take(bool final) {
  std::string out;
  std::string_view s = pending_;
  size_t i = 0;
  if (headers_) {
    while (i < s.size()) {
      size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos && !final) break;
      std::string_view line = s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i + 1);
      size_t colon = line.find(':');
      bool secret = false;
      if (colon != std::string_view::npos) {
        std::string name = Lower(line.substr(0, colon));
        secret = std::find(std::begin(kSecretHeaders), std::end(kSecretHeaders), name) != std::end(kSecretHeaders);
      }
      if (secret) {
        out.append(line.substr(0, colon + 1)).append(" ").append(kMask);
        if (line.ends_with("\r\n")) {
          out.append("\r\n");
        } else if (line.ends_with("\n")) {
          out.append("\n");
        }
      } else {
        out.append(line);
      }
      i += line.size();
    }
    pending_.erase(0, i);
    return out;
  }
  while (i < s.size()) {
    size_t next = s.find_first_of("<\"", i);
    if (next == std::string_view::npos) {
      out.append(s.substr(i));
      i = s.size();
      break;
    }
    out.append(s.substr(i, next - i));
    i = next;
    if (s[i] == '<') {
      size_t close = s.find('>', i);
      if (close == std::string_view::npos) break;  // the tag is not complete yet
      std::string_view tag = s.substr(i, close - i + 1);
      if (tag.size() < 3 || tag[1] == '/' || tag[1] == '?' || tag[1] == '!' || tag[tag.size() - 2] == '/') {
        out.append(tag);
        i = close + 1;
        continue;
      }
      size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
      std::string_view qname = tag.substr(1, name_end - 1);
      std::string_view local = LocalName(qname);
      if (!IsSecretElement(local, parent_)) {
        parent_ = Lower(local);
        out.append(tag);
        i = close + 1;
        continue;
      }
      std::string end_tag = "</" + std::string(qname) + ">";
      size_t end = s.find(end_tag, close + 1);
      if (end == std::string_view::npos) {
        if (!final) break;  // the secret's end has not arrived
        out.append(tag).append(kMask);
        i = s.size();
        break;
      }
      out.append(tag).append(kMask).append(end_tag);
      i = end + end_tag.size();
      continue;
    }
    // A quote: perhaps a JSON member name.
    size_t key_end = StringEnd(s, i);
    if (key_end == std::string_view::npos) {
      if (!final) break;
      out.append(s.substr(i));
      i = s.size();
      break;
    }
    std::string_view key = s.substr(i + 1, key_end - i - 1);
    size_t j = key_end + 1;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) ++j;
    bool is_member = j < s.size() && s[j] == ':';
    if (j >= s.size() && !final) break;  // whether a ':' follows is not known yet
    if (!is_member || SecretTable().json.count(Lower(key)) == 0) {
      out.append(s.substr(i, key_end + 1 - i));
      i = key_end + 1;
      continue;
    }
    size_t v = j + 1;
    while (v < s.size() && (s[v] == ' ' || s[v] == '\t' || s[v] == '\r' || s[v] == '\n')) ++v;
    if (v >= s.size()) {
      if (!final) break;
      out.append(s.substr(i));
      i = s.size();
      break;
    }
    size_t value_end;
    if (s[v] == '"') {
      value_end = StringEnd(s, v);
      if (value_end == std::string_view::npos) {
        if (!final) break;
        value_end = s.size() - 1;
      }
    } else {
      value_end = s.find_first_of(",}]", v);
      if (value_end == std::string_view::npos) {
        if (!final) break;
        value_end = s.size();
      }
      --value_end;
    }
    out.append(s.substr(i, v - i)).append("\"").append(kMask).append("\"");
    i = value_end + 1;
  }
  pending_.erase(0, i);
  if (final) {
    out.append(pending_);
    pending_.clear();
  }
  return out;
}

std::string Scrub(std::string_view data, bool headers) {
  Scrubber s(headers);
  std::string out = s.Write(data);
  out.append(s.Finish());
  return out;
}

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
