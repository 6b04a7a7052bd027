#include "tarn25/find/error.h"

#include <memory>

#include "base/format.h"

namespace tarn25::find {
namespace {

template <class P>
base::Error With(std::string text, std::shared_ptr<P> p) {
  return base::Error(std::move(text)).WithPayload(std::move(p));
}

}  // namespace

base::Error NotFoundError::New(std::string kind, std::string path) {
  auto p = std::make_shared<NotFoundError>();
  p->kind = std::move(kind);
  p->path = std::move(path);
  return With(base::Sprintf("%s '%s' not found", p->kind, p->path), p);
}

base::Error MultipleFoundError::New(std::string kind, std::string path) {
  auto p = std::make_shared<MultipleFoundError>();
  p->kind = std::move(kind);
  p->path = std::move(path);
  return With(base::Sprintf("path '%s' resolves to multiple %ss", p->path, p->kind), p);
}

base::Error DefaultNotFoundError::New(std::string kind) {
  auto p = std::make_shared<DefaultNotFoundError>();
  p->kind = std::move(kind);
  return With(base::Sprintf("no default %s found", p->kind), p);
}

base::Error DefaultMultipleFoundError::New(std::string kind) {
  auto p = std::make_shared<DefaultMultipleFoundError>();
  p->kind = std::move(kind);
  return With(base::Sprintf("default %s resolves to multiple instances, please specify", p->kind), p);
}

}  // namespace tarn25::find
