// Registration of the VM-service API group "kelvoro.halvex.com" in a
// Kubernetes scheme.
//
//   kube::Scheme scheme;
//   base::Error err = kelvoro::v1alpha2::AddToScheme(scheme);  // 18 kinds, 210 conversions
//
// v1alpha5 is the conversion hub: its AddToScheme exists for completeness,
// the shared scheme registers only v1alpha2, whose conversion functions name
// the hub records as their other side.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "kelvoro/v1alpha2_fwd.h"
#include "kelvoro/v1alpha5_fwd.h"
#include "kube/scheme.h"

namespace kelvoro {

// Both versions' kGroup, kVersion and kGroupVersion come from their
// definition files.
inline constexpr std::string_view kGroup = v1alpha5::kGroup;

// One entry of a version's kind list: the prototype's kind name and record type.
using KindPrototype = rt::KnownType;

namespace v1alpha2 {
// The 18 kinds and list kinds in registration order.
std::span<const KindPrototype> Kinds();
// The kinds of Kinds(), then the group version's standard kinds.
base::Error addKnownTypes(kube::Scheme& scheme);
// The 210 conversion functions between v1alpha2 and the hub.
base::Error RegisterConversions(kube::Scheme& scheme);
// addKnownTypes, then RegisterConversions; stops at the first error.
base::Error AddToScheme(kube::Scheme& scheme);
}  // namespace v1alpha2

namespace v1alpha5 {
// The 28 kinds and list kinds in registration order.
std::span<const KindPrototype> Kinds();
base::Error addKnownTypes(kube::Scheme& scheme);
base::Error AddToScheme(kube::Scheme& scheme);
}  // namespace v1alpha5

}  // namespace kelvoro
