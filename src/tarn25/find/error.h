// The finder's errors. Callers tell them apart by their payload type:
//
//   auto vm = finder.VirtualMachine(ctx, "web*");
//   if (!vm.ok() && vm.error().Find<find::MultipleFoundError>()) ... ask which one
#pragma once

#include <string>

#include "base/error.h"

namespace tarn25::find {

// "%s '%s' not found"
struct NotFoundError : base::ErrorPayload {
  std::string kind, path;
  static base::Error New(std::string kind, std::string path);
};
// "path '%s' resolves to multiple %ss"
struct MultipleFoundError : base::ErrorPayload {
  std::string kind, path;
  static base::Error New(std::string kind, std::string path);
};
// "no default %s found"
struct DefaultNotFoundError : base::ErrorPayload {
  std::string kind;
  static base::Error New(std::string kind);
};
// "default %s resolves to multiple instances, please specify"
struct DefaultMultipleFoundError : base::ErrorPayload {
  std::string kind;
  static base::Error New(std::string kind);
};

}  // namespace tarn25::find
