/*
 * Collects the pieces in a temporary that Open makes once, then closes and renames it in Finish.
 */
#include "tarn25/soap/part_file.h"

namespace tarn25::soap {

base::Error PartFile::Open() {
  if (file_) return {};
  BASE_ASSIGN_OR_RETURN(base::File f,
                        base::CreateTemp(base::Dir(path_), {.prefix = "." + base::BaseName(path_) + ".part-"}, 0600, guard_));
  file_.emplace(std::move(f));
  return {};
}

base::Error PartFile::Write(std::string_view piece) {
  BASE_RETURN_IF_ERROR(Open());
  return file_->Write(piece);
}

base::Error PartFile::Finish(base::Error err) {
  if (err) return err;  // the guard removes the temporary
  BASE_RETURN_IF_ERROR(Open());
  BASE_RETURN_IF_ERROR(file_->Close());
  BASE_RETURN_IF_ERROR(base::Rename(file_->path(), path_));
  // Comes last, so that a failed Close or Rename still leaves the guard to remove the temporary.
  guard_.Dismiss();
  return {};
}

}  // namespace tarn25::soap
