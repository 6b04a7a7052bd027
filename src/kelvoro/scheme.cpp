/*
 * Enters a version's kinds into a scheme, followed by the standard kinds for the same group
 * version, through one shared helper. v1alpha2 then adds its conversions; v1alpha5 adds none.
 */
#include "kelvoro/scheme.h"

#include "kube/meta/register.h"

namespace kelvoro {
namespace {

// The first error ends the registration, and nothing here takes back kinds entered before it.
base::Error AddList(kube::Scheme& scheme, std::string_view version, std::span<const KindPrototype> kinds) {
  BASE_RETURN_IF_ERROR(scheme.AddKnownTypes(kGroup, version, kinds));
  return kube::meta::AddStandardKinds(scheme, kGroup, version);
}

}  // namespace

namespace v1alpha2 {

std::span<const KindPrototype> Kinds() { return kV1alpha2SchemeKinds; }

base::Error addKnownTypes(kube::Scheme& scheme) { return AddList(scheme, kVersion, Kinds()); }

base::Error AddToScheme(kube::Scheme& scheme) {
  BASE_RETURN_IF_ERROR(addKnownTypes(scheme));
  return RegisterConversions(scheme);
}
}  // namespace v1alpha2

namespace v1alpha5 {

std::span<const KindPrototype> Kinds() { return kV1alpha5SchemeKinds; }

base::Error addKnownTypes(kube::Scheme& scheme) { return AddList(scheme, kVersion, Kinds()); }

base::Error AddToScheme(kube::Scheme& scheme) { return addKnownTypes(scheme); }
}  // namespace v1alpha5

}  // namespace kelvoro
