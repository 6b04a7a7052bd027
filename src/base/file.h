// Files and folders, with the care credentials need: files are created with
// an exact mode and opened without following a symbolic link, and rewrites
// replace the file atomically so a crash leaves the old or the new content,
// never a mix.
//
//   BASE_RETURN_IF_ERROR(base::WriteFileAtomic(path, kubeconfig, 0600));
//   BASE_ASSIGN_OR_RETURN(std::string text, base::ReadFile(path));
//
// Errors read as "<op> <path>: <reason>", e.g. "open /x/y: permission
// denied", and carry an OsError payload with the errno; IsNotExist and
// friends test it.
//
// Functions are thread-safe; a File is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"

namespace base {

struct OsError : ErrorPayload {
  OsError(int e, std::string o, std::string p) : err_no(e), op(std::move(o)), path(std::move(p)) {}
  int err_no;
  std::string op;
  std::string path;
};

// "<op> <path>: <reason for errno>" with an OsError payload.
Error PathError(std::string_view op, std::string_view path, int err_no);

// Writes all of `data` to `fd`, retrying short and interrupted writes; a
// failure is PathError("write", name, errno).
Error WriteAll(int fd, std::string_view data, std::string_view name);
// The first failed write to standard output (descriptor 1) through
// WriteAll, or an empty error. Output is written from many places that cannot
// report a failure; the program checks this before it ends with success.
Error StdoutWriteError();
// The reason text for an errno, lower-case as in "no such file or directory".
std::string ErrnoText(int err_no);
bool IsNotExist(const Error& e);
bool IsExist(const Error& e);
bool IsPermission(const Error& e);

// An open file descriptor, closed on destruction.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Writes all of `data` (retrying short writes).
  Error Write(std::string_view data);
  Result<std::string> ReadAll();
  Error Sync();
  Error Close();

 private:
  int fd_ = -1;
  std::string path_;
};

Result<std::string> ReadFile(std::string_view path);

// Marks the refusals of ReadRegularFile (as against a file that could not be
// opened or read).
struct FileRefused : ErrorPayload {};
// As ReadFile, but only a regular file (a symbolic link to one is followed)
// of at most `max_size` bytes: anything else is refused without blocking or
// reading on ("<path>: not a regular file", "<path>: larger than N bytes",
// with a FileRefused payload).
Result<std::string> ReadRegularFile(std::string_view path, size_t max_size);
// The most a file that a user names is read to (cluster, node-pool and
// settings files, kubeconfigs and the files they name).
inline constexpr size_t kMaxUserFileSize = size_t{16} << 20;
// As ReadRegularFile(path, kMaxUserFileSize), but a pipe or a character
// device is read too, as a stream to its end with the same cap, so that
// "-f /dev/stdin" takes a piped manifest and /dev/zero fails at the cap. A
// named pipe waits for its writer. A stream is read once per process: a
// later read of the same path gives the same bytes (or the same refusal).
Result<std::string> ReadUserFile(std::string_view path);
// Opens for reading; a symbolic link at `path` is followed.
Result<File> Open(std::string_view path);
// Creates or truncates `path` for writing with exactly `mode` (an existing
// file gets the mode too), refusing a symbolic link at `path`.
Result<File> Create(std::string_view path, mode_t mode);
// Opens `path` for appending, creating it with `mode`, refusing a symbolic link.
Result<File> OpenAppend(std::string_view path, mode_t mode);
// Create, write, close.
Error WriteFile(std::string_view path, std::string_view data, mode_t mode);
// Writes a temporary file with `mode` in the folder of `path`, syncs it,
// renames it over `path` and syncs the folder. On failure the temporary is
// removed and `path` is untouched. A symbolic link at `path` is replaced by
// the file, not followed.
Error WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode);

Error Mkdir(std::string_view path, mode_t mode);
// Creates `path` and any missing parents with `mode`; an existing folder is fine.
Error MkdirAll(std::string_view path, mode_t mode);
// A new folder "<dir>/<prefix>XXXXXX" with mode 0700 (dir empty: $TMPDIR or /tmp).
Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix);
Error Remove(std::string_view path);
// Removes `path` and everything below it without following links; a missing
// path is not an error.
Error RemoveAll(std::string_view path);
Error Rename(std::string_view from, std::string_view to);
Error Chmod(std::string_view path, mode_t mode);
// The names in a folder, sorted, without "." and "..".
Result<std::vector<std::string>> ReadDir(std::string_view path);

struct FileInfo {
  int64_t size = 0;
  mode_t mode = 0;  // permission bits (07777)
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;
  Time mod_time;
};
// Stat follows a final symbolic link; Lstat describes the link itself.
Result<FileInfo> Stat(std::string_view path);
Result<FileInfo> Lstat(std::string_view path);
// The path a write through `path` reaches: while `path` is a symbolic link,
// its target (a relative one taken from the link's folder). Stops at the
// first path that is not a link, which need not exist; more than 40 links
// fail with "too many levels of symbolic links".
Result<std::string> FollowLinks(std::string_view path);
// True when something exists at `path` (a dangling link counts).
bool Exists(std::string_view path);
bool IsDir(std::string_view path);

// $HOME; an error when it is not set.
Result<std::string> HomeDir();
// The shortest equivalent path: repeated and trailing slashes, "." and
// resolvable ".." elements removed; "" becomes ".".
std::string CleanPath(std::string_view path);
// The elements joined with "/" and cleaned; empty elements are skipped.
std::string JoinPath(std::string_view a, std::string_view b);
// The folder part of a path ("." when there is none) and the last element.
std::string Dir(std::string_view path);
std::string BaseName(std::string_view path);

}  // namespace base
