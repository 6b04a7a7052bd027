// The statuses that hold a GenericStatus inline answer the message
// operations with those of that GenericStatus: their wire form is exactly
// its wire form, and none of their other fields takes part.
#pragma once

#include "packaging/dorvctrl_pb.h"
#include "packaging/install_v1alpha1.h"

namespace packaging::pb {

template <class S>
concept HoldsGenericStatus =
    std::is_base_of_v<dorvctrl::v1alpha1::GenericStatus, S> && !std::is_same_v<S, dorvctrl::v1alpha1::GenericStatus>;

template <HoldsGenericStatus S>
const dorvctrl::v1alpha1::GenericStatus& Generic(const S& s) {
  return s;
}
template <HoldsGenericStatus S>
dorvctrl::v1alpha1::GenericStatus& Generic(S& s) {
  return s;
}

template <HoldsGenericStatus S>
size_t Size(const S& s) {
  return Size(Generic(s));
}
template <HoldsGenericStatus S>
base::Result<size_t> MarshalToSizedBuffer(const S& s, std::span<uint8_t> buf) {
  return MarshalToSizedBuffer(Generic(s), buf);
}
template <HoldsGenericStatus S>
base::Result<size_t> MarshalTo(const S& s, std::span<uint8_t> buf) {
  return MarshalTo(Generic(s), buf);
}
template <HoldsGenericStatus S>
base::Result<std::string> Marshal(const S& s) {
  return Marshal(Generic(s));
}
template <HoldsGenericStatus S>
base::Error Unmarshal(S& s, std::span<const uint8_t> in) {
  return Unmarshal(Generic(s), in);
}
template <HoldsGenericStatus S>
std::string String(const S* s) {
  return String(s == nullptr ? nullptr : &Generic(*s));
}
template <HoldsGenericStatus S>
void Reset(S& s) {
  Reset(Generic(s));
}
template <HoldsGenericStatus S>
DescriptorRef Descriptor(const S& s) {
  return Descriptor(Generic(s));
}

}  // namespace packaging::pb
