#include "qiz/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/base64.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "http/http.h"

namespace qiz::files {

namespace {

constexpr int kConnectTimeoutSeconds = 30;
constexpr int kTotalTimeoutSeconds = 300;
constexpr size_t kMaxHTTPBodyBytes = 64u << 20;

std::string BaseName(std::string_view p) {
  size_t i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

base::Result<std::string> AbsPath(std::string_view p) {
  std::string path(p);
  if (!IsRootPath(path)) {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return base::PathError("getwd", "", errno);
    path = std::string(buf) + "/" + path;
  }
  return base::CleanPath(path);
}

// The %XX escapes of a URL's user part decoded, as the server is to see them;
// unlike base::Unescape, a '%' that starts no escape stays as it is.
std::string Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = s[i] == '%' && i + 2 < s.size() ? base::HexDigitValue(s[i + 1]) : -1;
    int lo = hi >= 0 ? base::HexDigitValue(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Credentials in the URL travel as a Basic authorization header, so that no
// message of the HTTP client can show them.
base::Result<std::string> HTTPFetch(const std::string& url) {
  std::string shown = RedactURL(url);
  static const base::Result<std::shared_ptr<http::Client>> client = [] {
    http::ClientOptions opts;
    opts.connect_timeout = kConnectTimeoutSeconds * base::Second;
    opts.timeout = kTotalTimeoutSeconds * base::Second;
    opts.max_body_bytes = kMaxHTTPBodyBytes;
    opts.max_redirects = 10;
    return http::Client::New(opts);
  }();
  if (!client.ok()) return base::Errorf("Requesting URL '%s': %w", shown, client.error());
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return base::Error(base::Sprintf("Requesting URL '%s': unsupported scheme", shown));
  }
  http::Request req{.method = "GET", .url = url};
  // The scheme is http or https, so the cut always finds an authority.
  std::optional<base::RawAuthority> a = base::CutAuthority(url);
  if (a && !a->userinfo.empty()) {
    req.url = std::string(a->scheme).append("://").append(a->host).append(a->rest);
    base::CutResult user = base::Cut(a->userinfo.substr(0, a->userinfo.size() - 1), ":");
    std::string pair = Unescaped(user.before) + ":" + Unescaped(user.after);
    req.headers.push_back({"Authorization", "Basic " + base::StdEncoding.Encode(pair)});
  }
  base::Result<http::Response> resp = (*client)->Do(base::Context::Background(), req);
  if (!resp.ok()) {
    // The client's own line for an oversized body names the URL again; this one says it once.
    if (resp.error().Find<http::BodyTooLarge>() != nullptr) {
      return base::Error(base::Sprintf("Reading URL '%s': body exceeds %d bytes", shown, kMaxHTTPBodyBytes),
                         resp.error());
    }
    return base::Errorf("Requesting URL '%s': %w", shown, resp.error());
  }
  if (resp->status < 200 || resp->status > 299) {
    return base::Error(base::Sprintf("Requesting URL '%s': unexpected status %d", shown, resp->status));
  }
  return std::move(resp->body);
}

HTTPFetcher& Fetcher() {
  static HTTPFetcher f = HTTPFetch;
  return f;
}

}  // namespace

void SetHTTPFetcher(HTTPFetcher f) { Fetcher() = f ? std::move(f) : HTTPFetcher(HTTPFetch); }

std::string RedactURL(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t host_start = scheme + 3;
  size_t host_end = url.find_first_of("/?#", host_start);
  std::string_view authority = url.substr(host_start, host_end == std::string_view::npos ? url.npos : host_end - host_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_start)) + "xxxxx" + std::string(url.substr(host_start + at));
}

// --- sources ----------------------------------------------------------------

base::Result<std::string> StdinSource::Bytes() {
  if (err_) return err_;
  return bytes_;
}

std::shared_ptr<StdinSource> NewStdinSource() {
  // Through C's stdin: the C++ streams cost every start of the program their set-up.
  std::string data;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) data.append(buf, n);
  base::Error err;
  if (std::ferror(stdin)) err = base::Error("read /dev/stdin: input/output error");
  return std::make_shared<StdinSource>(std::move(data), err);
}

base::Result<std::string> LocalSource::Bytes() { return base::ReadFile(read_path_.empty() ? path_ : read_path_); }

std::string LocalSource::Description() const { return base::Sprintf("file '%s'", path_); }

base::Result<std::string> LocalSource::RelativePath() const {
  if (dir_.empty()) return BaseName(path_);
  auto p = AbsPath(path_);
  if (!p.ok()) return p.error();
  auto d = AbsPath(dir_);
  if (!d.ok()) return d.error();
  if (p->starts_with(*d)) {
    std::string rest = p->substr(d->size());
    if (rest.starts_with("/")) rest.erase(0, 1);
    return rest;
  }
  return base::Error(base::Sprintf("unknown relative path for %s", path_));
}

base::Result<std::string> HTTPSource::Bytes() { return Fetcher()(url_); }

std::string HTTPSource::Description() const { return base::Sprintf("HTTP URL '%s'", RedactURL(url_)); }

base::Result<std::string> HTTPSource::RelativePath() const {
  std::string_view u = url_;
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  if (u.empty()) return std::string(".");
  return BaseName(u);
}

base::Result<std::string> CachedSource::Bytes() {
  if (!fetched_) {
    fetched_ = true;
    auto r = src_->Bytes();
    if (r.ok()) {
      bytes_ = std::move(*r);
    } else {
      err_ = r.error();
    }
  }
  if (err_) return err_;
  return bytes_;
}

// --- symbolic links ---------------------------------------------------------

namespace {

std::vector<std::string> PathPieces(const std::string& p) {
  if (p == "/") return {""};
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = p.find('/', i);
    out.push_back(p.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

base::Result<bool> IsIn(const std::string& path, const std::string& dir) {
  auto p = AbsPath(path);
  if (!p.ok()) return base::Errorf("Abs path '%s': %w", path, p.error());
  auto d = AbsPath(dir);
  if (!d.ok()) return base::Errorf("Abs path '%s': %w", dir, d.error());
  auto pp = PathPieces(*p), dp = PathPieces(*d);
  if (pp.size() < dp.size()) return false;
  for (size_t i = 0; i < dp.size(); i++) {
    if (dp[i] != pp[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

constexpr int kMaxLinksWalked = 255;

// Drops the last element of a path being built ("" and "/" stay).
void DropLast(std::string& dest) {
  size_t r = dest.rfind('/');
  if (r == std::string::npos) {
    dest.clear();
  } else {
    dest.resize(r == 0 ? 1 : r);
  }
}

}  // namespace

base::Result<std::string> EvalSymlinks(std::string_view path) {
  std::string rest(path);  // what is still to walk, from i on
  std::string dest = IsRootPath(rest) ? "/" : "";
  int links = 0;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') i++;
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    if (i == j) break;
    std::string_view elem(rest.data() + i, j - i);
    if (elem == ".") {
      i = j;
      continue;
    }
    if (elem == "..") {
      size_t r = dest.rfind('/');
      std::string_view last = r == std::string::npos ? std::string_view(dest) : std::string_view(dest).substr(r + 1);
      if (dest.empty() || last == "..") {
        // Above the start of a relative path: kept.
        if (!dest.empty()) dest += '/';
        dest += "..";
      } else if (dest != "/") {
        DropLast(dest);
      }
      i = j;
      continue;
    }
    if (!dest.empty() && dest.back() != '/') dest += '/';
    dest += elem;
    struct stat st;
    if (lstat(dest.c_str(), &st) != 0) return base::PathError("lstat", dest, errno);
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode) && j < rest.size()) return base::PathError("lstat", dest + rest.substr(j), ENOTDIR);
      i = j;
      continue;
    }
    if (++links > kMaxLinksWalked) return base::PathError("readlink", dest, ELOOP);
    char buf[PATH_MAX];
    ssize_t n = readlink(dest.c_str(), buf, sizeof buf);
    if (n < 0) return base::PathError("readlink", dest, errno);
    std::string link(buf, size_t(n));
    rest = link + rest.substr(j);
    i = 0;
    if (IsRootPath(link)) {
      dest = "/";
    } else {
      DropLast(dest);
    }
  }
  return base::CleanPath(dest);
}

base::Error Symlink::IsAllowed(const SymlinkPolicy& policy, std::string* target) const {
  if (policy.AllowAll) return {};
  auto resolved_or = EvalSymlinks(path_);
  if (!resolved_or.ok()) {
    // A link to a process's anonymous pipe, as a shell's process
    // substitution hands over, resolves to no file.
    static const RE2 kPipe("lstat /proc/[0-9]+/fd/pipe:\\[[0-9]+\\]: no such file or directory", RE2::Latin1);
    if (RE2::FullMatch(resolved_or.error().Message(), kPipe)) return {};
    return base::Errorf("Eval symlink: %w", resolved_or.error());
  }
  const std::string& resolved = *resolved_or;
  for (const auto& dir : policy.AllowedDirs) {
    auto in = IsIn(resolved, dir);
    if (!in.ok()) return in.error();
    if (*in) {
      if (target) *target = resolved;
      return {};
    }
  }
  return base::Error(base::Sprintf("Expected symlink file '%s' -> '%s' to be allowed, but was not", path_, resolved));
}

// --- files ------------------------------------------------------------------

base::Result<std::shared_ptr<File>> File::NewFileFromSource(std::shared_ptr<Source> src) {
  auto rel = src->RelativePath();
  if (!rel.ok()) {
    return base::Errorf("Calculating relative path for '%s': %w", src->String(), rel.error());
  }
  auto f = std::make_shared<File>();
  f->src_ = std::move(src);
  f->rel_path_ = *rel;
  return f;
}

bool File::MatchesExt(const std::vector<std::string_view>& exts) const {
  std::string base = BaseName(RelativePath());
  return std::any_of(exts.begin(), exts.end(), [&](std::string_view e) { return base.ends_with(e); });
}

Type File::Type() const {
  if (marked_type_) return *marked_type_;
  if (MatchesExt({".yaml", ".yml"})) return Type::kYAML;
  if (MatchesExt({".star"})) return Type::kStarlark;
  if (MatchesExt({".txt"})) return Type::kText;
  return Type::kUnknown;
}

bool File::isTemplate() const {
  if (IsLibrary()) return false;
  auto t = Type();
  return t == Type::kYAML || t == Type::kText;
}

bool File::IsTemplate() const { return marked_template_ ? *marked_template_ : isTemplate(); }

bool File::IsForOutput() const {
  if (marked_for_output_) return *marked_for_output_;
  if (marked_template_ && *marked_template_) return true;
  return isTemplate();
}

bool File::IsLibrary() const {
  std::string base = BaseName(RelativePath());
  std::vector<std::string> pieces;
  size_t i = 0;
  for (;;) {
    size_t j = base.find('.', i);
    pieces.push_back(base.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (pieces.size() > 2 && pieces[pieces.size() - 2] == "lib") return true;
  return base.ends_with(".star");
}

base::Result<bool> File::OrderLess(const File& other) const {
  if (order_ == 0 || other.order_ == 0) return base::Error("Missing file order assignment");
  return order_ < other.order_;
}

base::Result<std::shared_ptr<LocalSource>> NewRegularFileLocalSource(const std::string& path, const std::string& dir,
                                                                     const struct stat& info,
                                                                     const SymlinkPolicy& policy) {
  bool link = S_ISLNK(info.st_mode);
  if (!S_ISREG(info.st_mode) && !link && !S_ISFIFO(info.st_mode)) {
    return base::Error(base::Sprintf("Expected file '%s' to be a regular file, but was not", path));
  }
  auto src = std::make_shared<LocalSource>(path, dir);
  if (link) {
    std::string target;
    if (base::Error err = Symlink(path).IsAllowed(policy, &target); err) {
      return base::Errorf("Checking symlink file '%s': %w", path, err);
    }
    if (!target.empty()) src->SetReadPath(target);
  }
  return src;
}

namespace {

base::Error Walk(const std::string& dir, const std::string& root, const SymlinkPolicy& policy,
                 std::vector<std::shared_ptr<File>>* out) {
  // Iterative, entries of a folder in name order.
  std::vector<std::string> stack{dir};
  std::vector<std::string> order;
  while (!stack.empty()) {
    std::string d = stack.back();
    stack.pop_back();
    DIR* dh = opendir(d.c_str());
    if (!dh) return base::PathError("open", d, errno);
    std::vector<std::string> names;
    while (dirent* e = readdir(dh)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dh);
    std::sort(names.begin(), names.end());
    // Subfolders are walked in place of their name: push in reverse.
    std::vector<std::string> subdirs;
    for (const auto& n : names) {
      std::string p = d.ends_with("/") ? d + n : d + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) return base::PathError("lstat", p, errno);
      if (S_ISDIR(st.st_mode)) {
        subdirs.push_back(p);
        continue;
      }
      auto src = NewRegularFileLocalSource(p, root, st, policy);
      if (!src.ok()) return src.error();
      auto f = File::NewFileFromSource(std::make_shared<CachedSource>(*src));
      if (!f.ok()) return f.error();
      out->push_back(*f);
    }
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(*it);
  }
  return {};
}

}  // namespace

base::Result<std::vector<std::shared_ptr<File>>> NewSortedFilesFromPaths(const std::vector<std::string>& paths,
                                                                         const SymlinkPolicy& policy) {
  std::vector<std::shared_ptr<File>> all;
  for (const auto& arg : paths) {
    std::vector<std::shared_ptr<File>> group;
    std::string name, path = arg;
    // A URL's own "=" (a query) is not a name assignment.
    size_t url = std::min(arg.find("http://"), arg.find("https://"));
    std::string_view head = std::string_view(arg).substr(0, url);
    size_t eqs = size_t(std::count(head.begin(), head.end(), '='));
    if (eqs > 1) {
      return base::Error(
          base::Sprintf("Expected file '%s' to only have single '=' sign to for relative path assignment", arg));
    }
    if (eqs == 1) {
      size_t eq = head.find('=');
      name = arg.substr(0, eq);
      path = arg.substr(eq + 1);
    }
    std::shared_ptr<File> single;
    if (path == "-") {
      auto f = File::NewFileFromSource(std::make_shared<CachedSource>(NewStdinSource()));
      if (!f.ok()) return f.error();
      single = *f;
    } else if (path.starts_with("http://") || path.starts_with("https://")) {
      auto f = File::NewFileFromSource(std::make_shared<CachedSource>(std::make_shared<HTTPSource>(path)));
      if (!f.ok()) return f.error();
      single = *f;
    } else {
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
        return base::Errorf("Checking file '%s': %w", path, base::PathError("lstat", path, errno));
      }
      if (S_ISDIR(st.st_mode)) {
        if (base::Error err = Walk(path, path, policy, &group); err) {
          return base::Errorf("Listing files '%s': %w", path, err);
        }
      } else {
        auto src = NewRegularFileLocalSource(path, "", st, policy);
        if (!src.ok()) return src.error();
        auto f = File::NewFileFromSource(std::make_shared<CachedSource>(*src));
        if (!f.ok()) return f.error();
        single = *f;
      }
    }
    if (single) {
      if (!name.empty()) single->MarkRelativePath(name);
      group.push_back(single);
    }
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a->RelativePath() < b->RelativePath(); });
    all.insert(all.end(), group.begin(), group.end());
  }
  for (size_t i = 0; i < all.size(); i++) all[i]->set_order(int(i + 1));
  return all;
}

// --- paths ------------------------------------------------------------------

std::pair<std::vector<std::string>, std::string> SplitPath(std::string_view path) {
  std::vector<std::string> pieces;
  size_t i = 0;
  for (;;) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) break;
    pieces.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return {pieces, std::string(path.substr(i))};
}

std::string JoinPath(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); i++) {
    if (i) out += '/';
    out += pieces[i];
  }
  return out;
}

base::Result<std::string> OutputFile::Path(const std::string& dir) const {
  std::string rel = base::CleanPath(relative_path_);
  if (IsRootPath(rel) || rel == ".." || rel.starts_with("../")) {
    return base::Error(base::Sprintf("Output file '%s' would be written outside of directory '%s'", relative_path_, dir));
  }
  return base::CleanPath(dir + "/" + rel);
}

base::Error OutputFile::Create(const std::string& dir) const {
  auto target = Path(dir);
  if (!target.ok()) return target.error();
  auto [pieces, base_name] = SplitPath(*target);
  std::string cur;
  for (size_t i = 0; i < pieces.size(); i++) {
    cur += (i ? "/" : "") + pieces[i];
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return base::PathError("mkdir", cur, errno);
  }
  int fd = open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::PathError("open", *target, errno);
  base::File f(fd, *target);
  base::Error err = f.Write(data_);
  (void)f.Close();
  return err;
}

}  // namespace qiz::files
