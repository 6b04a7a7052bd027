/*
 * Wraps POSIX file calls and reports failures as Errors that name the operation and path and
 * usually carry the errno. A File owns one descriptor; whole-file reads share a capped loop, and
 * File writes go through a loop that also remembers the first failure on standard output. The path
 * helpers at the end work on text alone and do not touch the disk. Errno has to be used or copied
 * before another call can change it, which is why several functions save it before closing or
 * checking again.
 */
#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "base/environment.h"
#include "base/part_file.h"
#include "base/strings.h"
#include "base/tempfile.h"

namespace base {

namespace {

// System calls need a terminated string, which a string_view does not promise.
std::string Str(std::string_view s) { return std::string(s); }

// A signal can interrupt an open that waits, so EINTR means try again. Any other errno is left in
// place for the caller to report.
int RetryOpen(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileInfo ToInfo(const struct stat& st) {
  FileInfo fi;
  fi.size = st.st_size;
  // Keeps the permission, setuid, setgid and sticky bits; the file type goes into the flags below.
  fi.mode = st.st_mode & 07777;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.is_regular = S_ISREG(st.st_mode);
  fi.is_symlink = S_ISLNK(st.st_mode);
  fi.mod_time = Time::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return fi;
}

// Syncing a folder makes changes to its entries, such as a rename, durable. EINVAL is let pass
// because some file systems do not support fsync on a folder.
Error SyncDir(const std::string& dir) {
  int fd = RetryOpen(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return PathError("open", dir, errno);
  Error err;
  if (::fsync(fd) != 0 && errno != EINVAL) err = PathError("sync", dir, errno);
  ::close(fd);
  return err;
}

// Deletes `name` relative to the open folder `dirfd`, children before parent; `shown` is the full
// path and serves only for messages. An entry that is already gone at the stat or unlink step
// counts as removed.
Error RemoveAllAt(int dirfd, const std::string& name, const std::string& shown) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Error();
    return PathError("lstat", shown, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return PathError("unlinkat", shown, errno);
    return Error();
  }
  // O_NOFOLLOW makes the open fail if the entry has turned into a symbolic link since the stat
  // above, so the walk does not leave the tree.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return PathError("open", shown, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // Until fdopendir succeeds the descriptor is still ours to close; afterwards closedir closes
    // it.
    int e = errno;
    ::close(fd);
    return PathError("fdopendir", shown, e);
  }
  // Names are collected before anything is deleted, since changing a folder during readdir leaves
  // it open which entries are still returned.
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // One failure does not stop the siblings from being removed. The first error is the one
  // reported, and the folder itself is tried only when there was none.
  Error first;
  for (const auto& n : names) {
    Error e = RemoveAllAt(::dirfd(d), n, shown + "/" + n);
    if (e && !first) first = e;
  }
  ::closedir(d);
  if (first) return first;
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return PathError("unlinkat", shown, errno);
  return Error();
}

}  // namespace

std::string ErrnoText(int err_no) {
  char buf[256];
  // This is the GNU form of strerror_r, which returns the text and may leave buf unused, so only
  // the returned pointer is read.
  const char* msg = ::strerror_r(err_no, buf, sizeof buf);
  std::string text = msg != nullptr ? msg : "errno " + std::to_string(err_no);
  // "No such file or directory" gets a small first letter, while a text that starts with two
  // capitals, such as an acronym, stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = ToLowerASCII(text[0]);
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err_no) {
  std::string text;
  text.reserve(op.size() + path.size() + 32);
  text.append(op);
  text.push_back(' ');
  text.append(path);
  text.append(": ");
  text.append(ErrnoText(err_no));
  return Error(std::move(text)).WithPayload(std::make_shared<OsError>(err_no, Str(op), Str(path)));
}

// Find also searches the causes, so this still works after callers have wrapped the error with
// context.
bool IsNotExist(const Error& e) {
  const OsError* p = e.Find<OsError>();
  return p != nullptr && p->err_no == ENOENT;
}

bool IsExist(const Error& e) {
  const OsError* p = e.Find<OsError>();
  // POSIX lets rmdir and rename report a non-empty folder with either of these two codes.
  return p != nullptr && (p->err_no == EEXIST || p->err_no == ENOTEMPTY);
}

bool IsPermission(const Error& e) {
  const OsError* p = e.Find<OsError>();
  return p != nullptr && (p->err_no == EACCES || p->err_no == EPERM);
}

// The source gives up its descriptor, or both destructors would close the same number.
File::File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  // Without this check, a self-assignment would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
// Zero means that no write to standard output has failed so far.
std::atomic<int> stdout_errno{0};

Error WriteFailed(int fd, std::string_view name, int err_no) {
  int none = 0;
  // The exchange succeeds only while the stored value is 0, so the first cause is kept: ENOSPC
  // followed by EPIPE stays ENOSPC.
  if (fd == STDOUT_FILENO) stdout_errno.compare_exchange_strong(none, err_no);
  return PathError("write", name, err_no);
}
}  // namespace

Error StdoutWriteError() {
  int e = stdout_errno.load();
  return e == 0 ? Error() : PathError("write", "/dev/stdout", e);
}

// Each pass drops what the kernel accepted: if 4 of 10 bytes are written, the next call offers the
// other 6. Empty data succeeds without a system call.
Error WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed(fd, name, errno);
    }
    // A write that accepts nothing would make this loop spin forever, so it is reported as an I/O
    // error.
    if (n == 0) return WriteFailed(fd, name, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error File::Write(std::string_view data) { return WriteAll(fd_, data, path_); }

namespace {
// Appends what is left to read of `fd`; stops with *over set once more than
// `max` bytes came.
Error ReadRest(int fd, const std::string& path, size_t max, std::string& out, bool* over) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) return Error();
    // Checked before appending, so `out` never grows past `max`: with a max of 10 and 8 bytes
    // held, 2 more fit and 3 do not. The returned error is empty in that case, so a caller with a
    // real limit must look at `over`.
    if (out.size() + static_cast<size_t>(n) > max) {
      *over = true;
      return Error();
    }
    out.append(buf, static_cast<size_t>(n));
  }
}
}  // namespace

Result<std::string> File::ReadAll() {
  std::string out;
  struct stat st;
  // The size is only a hint for the allocation. Files under /proc report 0 and are still read to
  // their end.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  bool over = false;
  BASE_RETURN_IF_ERROR(ReadRest(fd_, path_, SIZE_MAX, out, &over));
  return out;
}

Error File::Sync() {
  if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
  return Error();
}

Error File::Close() {
  if (fd_ < 0) return Error();
  int fd = fd_;
  // Cleared before the close, so neither a second Close nor the destructor closes the number
  // again, even after a failure.
  fd_ = -1;
  // On Linux the descriptor is already released when close reports EINTR; a retry could hit a file
  // another thread has just opened.
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return Error();
}

Result<File> Open(std::string_view path) {
  std::string p = Str(path);
  int fd = RetryOpen(p.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return PathError("open", p, errno);
  return File(fd, std::move(p));
}

Result<std::string> ReadFile(std::string_view path) {
  BASE_ASSIGN_OR_RETURN(File f, Open(path));
  return f.ReadAll();
}

namespace {

// Reads `path` up to `max_size` bytes; `streams` also admits pipes and
// character devices, read until their end like any stream.
Result<std::string> ReadCapped(std::string_view path, size_t max_size, bool streams, bool* stream_read = nullptr) {
  std::string p = Str(path);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = RetryOpen(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return PathError("open", p, errno);
  File f(fd, p);
  auto refuse = [&](std::string why) {
    return Error(p + ": " + why).WithPayload(std::make_shared<FileRefused>());
  };
  struct stat st;
  // Asks the open descriptor and not the path, so the file that is checked is the file that is
  // read.
  if (::fstat(fd, &st) != 0) return PathError("stat", p, errno);
  bool regular = S_ISREG(st.st_mode);
  bool stream = streams && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
  if (!regular && !stream) return refuse("not a regular file");
  if (stream_read != nullptr) *stream_read = stream;
  std::string too_large = "larger than " + std::to_string(max_size) + " bytes";
  // Refuses by size before reading anything; a file of exactly max_size bytes is accepted.
  if (regular && static_cast<uint64_t>(st.st_size) > max_size) return refuse(too_large);
  // Non-blocking mode was needed only for the open. Left on, a read from a pipe with no data yet
  // would fail with EAGAIN instead of waiting.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // A named FIFO that no writer has opened yet reads as empty: wait for the
  // writer as a plain open would. An anonymous pipe (/dev/stdin under a
  // shell pipeline) has had its writer from the start.
  struct statfs fs;
  if (S_ISFIFO(st.st_mode) && ::fstatfs(fd, &fs) == 0 && fs.f_type != PIPEFS_MAGIC) {
    // The timeout of -1 waits without limit, and only an interrupting signal repeats the call.
    struct pollfd pfd = {fd, POLLIN, 0};
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
  }
  std::string out;
  if (regular) out.reserve(static_cast<size_t>(st.st_size));
  // A regular file may grow while it is read; a stream has no size to check.
  bool over = false;
  BASE_RETURN_IF_ERROR(ReadRest(fd, p, max_size, out, &over));
  // Reached by a stream that passes the cap or a regular file that grew beyond it; the part
  // already read is dropped.
  if (over) return refuse(too_large);
  return out;
}

}  // namespace

Result<std::string> ReadUserFile(std::string_view path) {
  // A stream gives its bytes once, yet a command may read its file in more
  // than one step: what a stream gave is kept for the process.
  static std::mutex mu;
  // Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
  // The std::less<> comparator allows lookup by string_view without building a string.
  static std::map<std::string, Result<std::string>, std::less<>>* streams =
      new std::map<std::string, Result<std::string>, std::less<>>;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = streams->find(path); it != streams->end()) return it->second;
  }
  bool stream = false;
  Result<std::string> r = ReadCapped(path, kMaxUserFileSize, true, &stream);
  // The flag is still false if the open failed or the type was refused, so those outcomes are not
  // kept and a later call tries again. Regular files are read afresh each time.
  if (stream) {
    std::lock_guard<std::mutex> lock(mu);
    streams->emplace(std::string(path), r);
  }
  return r;
}

Result<std::string> ReadRegularFile(std::string_view path, size_t max_size) {
  return ReadCapped(path, max_size, false);
}

Result<File> Create(std::string_view path, mode_t mode) {
  std::string p = Str(path);
  // O_NOFOLLOW concerns only the last element of the path; links among the parent folders are
  // still followed.
  int fd = RetryOpen(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", p, errno);
  // The umask and an older file's mode must not widen or narrow what was asked.
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    return PathError("chmod", p, e);
  }
  return File(fd, std::move(p));
}

// Unlike Create, this does not set the mode afterwards: the umask applies to a new file, and an
// existing one keeps its mode. O_APPEND makes each write go to the current end of the file.
Result<File> OpenAppend(std::string_view path, mode_t mode) {
  std::string p = Str(path);
  int fd = RetryOpen(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", p, errno);
  return File(fd, std::move(p));
}

Error WriteFile(std::string_view path, std::string_view data, mode_t mode) {
  BASE_ASSIGN_OR_RETURN(File f, Create(path, mode));
  BASE_RETURN_IF_ERROR(f.Write(data));
  // Closed explicitly because some file systems report a failed write only at close, and the
  // destructor would discard that error.
  return f.Close();
}

Error WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode) {
  std::string p = Str(path);
  PartFile out(p, {.infix = ".tmp-"}, mode);
  Error err = out.Write(data);
  // Finish receives the outcome of the write, so success and failure both end there. The folder is
  // synced after it, once the new entry is in place.
  BASE_RETURN_IF_ERROR(out.Finish(std::move(err)));
  return SyncDir(Dir(p));
}

Error Mkdir(std::string_view path, mode_t mode) {
  std::string p = Str(path);
  if (::mkdir(p.c_str(), mode) != 0) return PathError("mkdir", p, errno);
  return Error();
}

// Recurses towards the root until it meets a folder that exists: for "/a/b/c" with only "/a"
// present, it makes "/a/b" and then "/a/b/c".
Error MkdirAll(std::string_view path, mode_t mode) {
  std::string p = Str(path);
  struct stat st;
  // stat follows links, so a link to a folder counts as an existing folder.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", p, ENOTDIR);
  }
  // Parents first.
  std::string_view trimmed = TrimRight(p, "/");
  size_t slash = trimmed.rfind('/');
  // A slash at position 0 means the parent is the root, and no slash means the working directory;
  // neither needs creating.
  if (slash != std::string_view::npos && slash > 0) {
    BASE_RETURN_IF_ERROR(MkdirAll(trimmed.substr(0, slash), mode));
  }
  if (::mkdir(p.c_str(), mode) != 0) {
    // Another process may have made the folder since the first check, which is fine. The errno is
    // saved because lstat can overwrite it.
    int e = errno;
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", p, e);
  }
  return Error();
}

Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix) {
  std::string d = dir.empty() ? TempDir() : Str(dir);
  std::string tmpl = JoinPath(d, Str(prefix) + "XXXXXX");
  // mkdtemp replaces the X characters in place, so the buffer must be writable and afterwards
  // holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) return PathError("mkdirtemp", tmpl, errno);
  return tmpl;
}

// Tries the path as a file, then as an empty folder. For a non-empty folder the rmdir error is
// reported; for a file that may not be deleted, rmdir says ENOTDIR and the unlink error is kept.
Error Remove(std::string_view path) {
  std::string p = Str(path);
  if (::unlink(p.c_str()) == 0) return Error();
  int e = errno;
  if (::rmdir(p.c_str()) == 0) return Error();
  // rmdir of a file says ENOTDIR, so any other rmdir error is the real one.
  if (errno != ENOTDIR) e = errno;
  return PathError("remove", p, e);
}

Error RemoveAll(std::string_view path) {
  std::string p = Str(path);
  if (p.empty()) return Error();
  // AT_FDCWD makes a relative path start at the working directory; an absolute one ignores it.
  return RemoveAllAt(AT_FDCWD, p, p);
}

Error Rename(std::string_view from, std::string_view to) {
  std::string a = Str(from), b = Str(to);
  if (::rename(a.c_str(), b.c_str()) != 0) {
    int e = errno;
    // The text names both paths, while the payload holds only the source.
    return Error("rename " + a + " " + b + ": " + ErrnoText(e)).WithPayload(std::make_shared<OsError>(e, "rename", a));
  }
  return Error();
}

Error Chmod(std::string_view path, mode_t mode) {
  std::string p = Str(path);
  if (::chmod(p.c_str(), mode) != 0) return PathError("chmod", p, errno);
  return Error();
}

Result<std::vector<std::string>> ReadDir(std::string_view path) {
  std::string p = Str(path);
  DIR* d = ::opendir(p.c_str());
  if (d == nullptr) return PathError("open", p, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Result<FileInfo> Stat(std::string_view path) {
  std::string p = Str(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return PathError("stat", p, errno);
  return ToInfo(st);
}

Result<FileInfo> Lstat(std::string_view path) {
  std::string p = Str(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return PathError("lstat", p, errno);
  return ToInfo(st);
}

Result<std::string> FollowLinks(std::string_view path) {
  std::string p = Str(path);
  // Each pass resolves one link. After 40 links the last pass can still find the final path; if
  // that is a link too, the loop ends and ELOOP is reported, which also stops cycles.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return PathError("lstat", p, errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return PathError("readlink", p, errno);
    // readlink adds no terminator, so its count alone marks the end of the target.
    target.resize(static_cast<size_t>(n));
    // Not cleaned: ".." in a link's target is the parent on disk, which a
    // textual clean would get wrong under a linked folder.
    p = !target.empty() && target.front() == '/' ? target : Dir(p) + "/" + target;
  }
  return PathError("open", path, ELOOP);
}

bool Exists(std::string_view path) {
  std::string p = Str(path);
  struct stat st;
  // Any lstat failure gives false, including a parent folder that may not be searched.
  return ::lstat(p.c_str(), &st) == 0;
}

bool IsDir(std::string_view path) {
  std::string p = Str(path);
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  // An empty value is treated like a missing one, so callers do not build paths from "".
  if (home == nullptr || *home == '\0') return Error("$HOME is not defined");
  return std::string(home);
}

// Keeps the elements as a stack on which ".." removes the last name. "a/./b//../c" becomes "a/c",
// and "a/.." becomes ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  for (std::string_view el : Split(path, "/")) {
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." with no name left to cancel is kept in a relative path and dropped at the root:
      // "a/../../b" gives "../b", but "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  out += Join(parts, "/");
  if (out.empty()) return ".";
  return out;
}

// A leading slash in `b` has no special meaning: "a" and "/b" give "a/b".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return CleanPath(s);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut so that "/x" gives "/" and not ".". A trailing slash counts as a
  // separator, so "a/b/" gives "a/b".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now except for a lone one, so "///" ends here as "/", while
  // "/a/b/" goes on to give "b".
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

}  // namespace base
