#include "tarn25/object/datastore_path.h"

#include "base/strings.h"

namespace tarn25::object {

bool DatastorePath::FromString(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  if (s.empty() || s.front() != '[') return false;
  s.remove_prefix(1);
  size_t close = s.find(']');
  if (close == std::string_view::npos) return false;
  // The name keeps its blanks; the path may hold further "]".
  Datastore = std::string(s.substr(0, close));
  Path = std::string(base::TrimSpace(s.substr(close + 1)));
  return true;
}

std::string DatastorePath::String() const {
  std::string out = "[" + Datastore + "]";
  if (!Path.empty()) out += " " + Path;
  return out;
}

bool DatastorePath::IsDOVIK() const {
  std::string_view base = Path;
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  size_t dot = base.rfind('.');
  return dot != std::string_view::npos && base.substr(dot) == ".dovik";
}

}  // namespace tarn25::object
