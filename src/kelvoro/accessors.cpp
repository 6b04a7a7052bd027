/*
 * Holds the two accessors that change a record's maps and lists in place, creating what is absent.
 */
#include "kelvoro/accessors.h"

namespace kelvoro {

// An existing key has its value overwritten.
void SetAnnotation(v1alpha5::VirtualMachine& vm, std::string_view key, std::string_view value) {
  vm.ObjectMeta.Annotations[std::string(key)] = std::string(value);
}

void AddLocation(v1alpha5::VirtualMachineImageCache& cache, std::string_view datacenter, std::string_view datastore,
                 std::string_view profile) {
  auto& locations = cache.Spec.Locations;
  if (locations) {
    // Equality takes all three IDs, compared byte for byte, so "dc" and "DC" are two locations.
    for (const auto& l : *locations) {
      if (l.DatacenterID == datacenter && l.DatastoreID == datastore && l.ProfileID == profile) return;
    }
  } else {
    locations.emplace();
  }
  v1alpha5::VirtualMachineImageCacheLocationSpec l;
  l.DatacenterID = datacenter;
  l.ProfileID = profile;
  l.DatastoreID = datastore;
  locations->push_back(std::move(l));
}

}  // namespace kelvoro
