// A file written whole or not at all: downloads, the support-bundle archive,
// base::WriteFileAtomic.
//
//   base::PartFile out(path);
//   BASE_RETURN_IF_ERROR(out.Open());              // or let the first Write make it
//   base::Error err = out.Write(piece);            // ... for every piece
//   err = out.Finish(std::move(err));              // renamed over `path` only when err is empty
//
// The bytes go to a temporary beside the path (".<name>.part-XXXXXX" unless a
// PartName says otherwise), made by base::CreateTemp: created exclusively,
// never through a symbolic link, with the constructor's mode (0600 unless
// told) whatever the umask, and guarded by a base::RemoveOnExit from before
// it exists. Finish syncs, closes and renames
// it over the path when the writing succeeded; on every other way out (a
// failed step, Abort, the destructor without a Finish, a termination signal
// that ends the process) the temporary is removed and the path stays as it
// was. Once finished or aborted, no byte reaches a file any more.
//
// A writer that stops early may keep a shorter file under another name:
//
//   BASE_RETURN_IF_ERROR(out.Truncate(length));    // back to a length it had; writes go on there
//   err = out.FinishAs(std::move(err), kept_path); // as Finish, under `kept_path`
//
// Thread-safety: one task at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/random.h"
#include "base/tempfile.h"

namespace base {

// The temporary's name: ".", the path's last element, `infix`, `length`
// symbols drawn from `alphabet`, then `suffix`.
struct PartName {
  std::string_view infix = ".part-";
  std::string_view suffix = {};
  int length = 6;
  std::string_view alphabet = kLettersAndDigits;
};

class PartFile {
 public:
  explicit PartFile(std::string path, const PartName& name = {}, mode_t mode = 0600);
  PartFile(PartFile&&) noexcept = default;
  PartFile& operator=(PartFile&&) noexcept = default;

  // Makes the temporary unless it is made; its creation error, or an error
  // once the file was finished or aborted.
  Error Open();
  bool IsOpen() const { return file_.has_value(); }
  // Appends a piece, making the temporary first when needed.
  Error Write(std::string_view piece);
  // Cuts the temporary back to `length` bytes; the next piece goes there.
  Error Truncate(int64_t length);
  // Ends the writing whose outcome is `err`. Without an error the temporary
  // (made now when no byte came: an empty file) is synced, closed and
  // renamed over the path; the result is `err`, else the first failure of
  // those steps, and on any error the temporary is removed.
  Error Finish(Error err) { return FinishAs(std::move(err), path_); }
  // As Finish, but the file ends under `path` instead.
  Error FinishAs(Error err, std::string_view path);
  // Closes and removes the temporary; the path stays as it was.
  void Abort();

  const std::string& path() const { return path_; }
  // The temporary's path while it exists, else empty.
  const std::string& TempPath() const { return guard_.path(); }

 private:
  std::string path_;
  std::string prefix_;
  std::string suffix_;
  int length_;
  std::string alphabet_;
  mode_t mode_;
  bool done_ = false;
  RemoveOnExit guard_;
  std::optional<File> file_;
};

}  // namespace base
