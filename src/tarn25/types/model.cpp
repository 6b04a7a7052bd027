/*
 * Converts managed-object references to and from text, names performance counters, tests an error
 * for one exact fault type and lists the supported hardware versions.
 */
#include "tarn25/types/model.h"

#include "base/url.h"

namespace tarn25::types {

std::string String(const ManagedObjectReference& r) { return r.Type + ":" + r.Value; }

bool FromString(ManagedObjectReference* r, std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  r->Type = std::string(text.substr(0, colon));
  r->Value = std::string(text.substr(colon + 1));
  return true;
}

std::string Encode(const ManagedObjectReference& r) {
  // Only the value is escaped: "Datastore" and "my store/1" give "Datastore-my+store%2F1".
  return r.Type + "-" + base::Escape(r.Value, base::EscapeMode::kQueryComponent);
}

bool IsFileNotFound(const base::Error& err) {
  const HasFault* f = err.Find<HasFault>();
  // The held type itself is compared, so a FileFault or an empty slot gives false.
  return f != nullptr && f->Fault().type() == rt::TypeOf<FileNotFound>();
}

const std::vector<HardwareVersion>& SupportedHardwareVersions() {
  static const std::vector<HardwareVersion> versions = [] {
    std::vector<HardwareVersion> v;
    // These bounds repeat those in IsSupported, so a new highest version must be entered in both
    // places. Of the 19 numbers tried, 5 drops out and 18 remain.
    for (int n = 3; n <= 21; n++) {
      HardwareVersion h{static_cast<uint8_t>(n)};
      if (h.IsSupported()) v.push_back(h);
    }
    return v;
  }();
  return versions;
}

std::string Name(const PerfCounterInfo& c) {
  auto key = [](const BaseElementDescription& d) { return d ? d->Key : std::string(); };
  return key(c.GroupInfo) + "." + key(c.NameInfo) + "." + c.RollupType.value;
}

}  // namespace tarn25::types
