/*
 * Writes output to a temporary file beside path_, which gets its final name by a rename after sync
 * and close. The file is created on first need, and done_, set by success or Abort, keeps a
 * finished object from starting another.
 */
#include "base/part_file.h"

#include <unistd.h>

#include <cerrno>

#include "base/format.h"

namespace base {

PartFile::PartFile(std::string path, const PartName& name, mode_t mode)
    : path_(std::move(path)),
      prefix_("." + BaseName(path_) + std::string(name.infix)),
      suffix_(name.suffix),
      length_(name.length),
      alphabet_(name.alphabet),
      mode_(mode) {}

Error PartFile::Open() {
  if (file_) return {};
  if (done_) return Errorf("open %s: the file was already finished", path_);
  BASE_ASSIGN_OR_RETURN(
      File f, CreateTemp(Dir(path_), {.prefix = prefix_, .suffix = suffix_, .length = length_, .alphabet = alphabet_},
                         mode_, guard_));
  file_.emplace(std::move(f));
  return {};
}

Error PartFile::Write(std::string_view piece) {
  BASE_RETURN_IF_ERROR(Open());
  return file_->Write(piece);
}

Error PartFile::Truncate(int64_t length) {
  BASE_RETURN_IF_ERROR(Open());
  // ftruncate leaves the offset where it was; without the seek, the next write after a cut would
  // leave a gap of zeros.
  if (::ftruncate(file_->fd(), length) != 0 || ::lseek(file_->fd(), length, SEEK_SET) < 0) {
    return PathError("truncate", file_->path(), errno);
  }
  return {};
}

Error PartFile::FinishAs(Error err, std::string_view path) {
  // Opening here makes a file even when nothing was written. An error passed in skips every step,
  // and comes back after the abort.
  if (!err) err = Open();
  if (!err) err = file_->Sync();
  if (!err) err = file_->Close();
  if (!err) err = Rename(file_->path(), path);
  if (err) {
    Abort();
    return err;
  }
  guard_.Dismiss();
  file_.reset();
  done_ = true;
  return {};
}

void PartFile::Abort() {
  done_ = true;
  file_.reset();
  guard_ = RemoveOnExit();
}

}  // namespace base
