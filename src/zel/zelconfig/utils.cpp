/*
 * Small helpers for random names and for temporary files, whose removal can be handed to the
 * caller.
 */
#include "zel/zelconfig/utils.h"

#include <string_view>

#include "base/file.h"
#include "base/random.h"

namespace utils {

std::string GenerateRandomID(int length, bool lowerAndDigitsOnly) {
  return base::RandomText(length, lowerAndDigitsOnly ? base::kLowerAndDigits : base::kLettersAndDigits);
}

base::Result<std::string> CreateTempFile(const std::string& dir, const std::string& pattern, RemoveOnExit* guard) {
  RemoveOnExit held;
  BASE_ASSIGN_OR_RETURN(base::File f,
                        base::CreateTemp(dir, {.prefix = pattern, .length = 10, .alphabet = base::kLowerAndDigits}, 0600, held));
  // With a guard, the caller's object takes over the removal. Without one the removal is
  // dismissed, so the file outlives this call and the caller has to delete it.
  if (guard != nullptr) {
    *guard = std::move(held);
  } else {
    held.Dismiss();
  }
  return f.path();
}

base::Error DeleteFile(const std::string& path) { return base::Remove(path); }

}  // namespace utils
