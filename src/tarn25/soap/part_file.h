// A download's destination file, written whole or not at all.
//
//   soap::PartFile out(path);
//   BASE_RETURN_IF_ERROR(out.Open());              // or let the first Write make it
//   base::Error err = out.Write(piece);            // ... for every piece
//   err = out.Finish(std::move(err));              // renamed over `path` only when err is empty
//
// The bytes go to a temporary beside the path (".<name>.part-XXXXXX", mode
// 0600, made by base::CreateTemp). Finish renames it over the path when the
// transfer succeeded; on every other way out, a signal that ends the process
// included, the temporary is removed and the path stays as it was.
//
// Thread-safety: one task at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/tempfile.h"

namespace tarn25::soap {

class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)) {}

  // Makes the temporary unless it is made; its creation error.
  base::Error Open();
  bool IsOpen() const { return file_.has_value(); }
  // Appends a piece, making the temporary first when needed.
  base::Error Write(std::string_view piece);
  // Ends the transfer whose outcome is `err`. Without an error the
  // temporary (made now when no byte came: an empty file) is closed and
  // renamed over the path; the result is `err`, else the first failure of
  // those steps.
  base::Error Finish(base::Error err);

 private:
  std::string path_;
  base::RemoveOnExit guard_;
  std::optional<base::File> file_;
};

}  // namespace tarn25::soap
